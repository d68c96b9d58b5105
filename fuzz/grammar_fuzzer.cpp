// Each input is a grammar text, up to its first zero byte (as a caller's string ends there). It is compiled with the
// rule paths kept and stripped, asking for the word order and the phonology rules, and read as a word's
// pronunciation against a fixed names object; it is also the word itself beside a fixed pronunciation, since words
// come from grammar texts. Besides the sanitizers' checks, each call must keep the promises a caller builds on: a
// network or an error code, never both, and nothing handed out on failure; a network whose lists agree in both
// directions and stay inside it, whose labels lie in its pool; a pronunciation of phones of the names object with
// the word's marker last. A grammar that parses is then compiled to the end (every word spoken by phones its
// letters choose, phones with context units, both network forms), and an emitted network must pass the check the
// decoders run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kve/kve_recognizer.h"
#include "kve/kve_recognizer_names.h"
#include "kve/kve_recognizer_search.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/ContextNames.h"

namespace {

void require(bool promise)
{
    if (!promise)
        std::abort();
}

bool listed(const uint32_t *list, uint32_t count, uint32_t value)
{
    for (uint32_t k = 0; k < count; ++k)
        if (list[k] == value)
            return true;
    return false;
}

// A text of the pool: it starts inside the pool and ends there.
void requirePoolText(const grammarNet *net, uint32_t offset)
{
    require(offset < net->poolLength);
    require(std::memchr(net->pool + offset, 0, net->poolLength - offset) != nullptr);
}

// The error record's text is terminated and the code says what the result says.
void requireOutcome(const void *result, const grError &error)
{
    require(std::memchr(error.text, 0, GR_ERROR_TEXT) != nullptr);
    require((result != nullptr) == (error.code == 0));
}

// Lists agree in both directions and name nodes or markers only; with a word marker last, the phones may list it as
// their successor without it listing them back.
void requireLinked(const grammarNet *net, bool markerLast)
{
    const uint32_t n = net->nNodes;
    require(n != 0 && net->nodes != nullptr);
    for (uint32_t k = 0; k < n; ++k) {
        const grammarNode &node = net->nodes[k];
        require((node.nSucc == 0) == (node.succ == nullptr) && (node.nPred == 0) == (node.pred == nullptr));
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            require(s <= n);
            const bool toMarker = markerLast && s == n - 1;
            require(s == n || toMarker || listed(net->nodes[s].pred, net->nodes[s].nPred, k));
        }
        for (uint32_t e = 0; e < node.nPred; ++e) {
            const uint32_t p = node.pred[e];
            require(p == GRAMMAR_START_MARKER || p < n);
            require(p == GRAMMAR_START_MARKER || listed(net->nodes[p].succ, net->nodes[p].nSucc, k));
        }
    }
    if (net->nameOffset != GRAMMAR_NO_NAME)
        requirePoolText(net, net->nameOffset);
}

void compileGrammar(const char *text, int32_t keepLabelPaths, uint32_t *code)
{
    grError error;
    widorder *order = nullptr;
    grPhonology *phonology = nullptr;
    grammarNet *net = parseGrammar(text, keepLabelPaths, &order, &phonology, &error);
    requireOutcome(net, error);
    *code = error.code;
    if (net == nullptr) {
        require(order == nullptr && phonology == nullptr);
        return;
    }
    requireLinked(net, false);
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        // Empty nodes are joined out: every node is a word or a reference's copy of one.
        require(net->nodes[k].flags == GRAMMAR_TEXT);
        requirePoolText(net, net->nodes[k].label);
        const char *label = reinterpret_cast<const char *>(net->pool + net->nodes[k].label);
        require(keepLabelPaths != 0 || std::strchr(label, ',') == nullptr);
    }
    if (order != nullptr) {
        require(order->count != 0 && order->chars != 0 && order->text[order->chars - 1] == 0);
        for (uint32_t k = 0; k < order->count; ++k)
            require(order->offsets[k] < order->chars);
    }
    if (phonology != nullptr) {
        require(phonology->count != 0);
        for (uint32_t k = 0; k < phonology->count; ++k) {
            const uint16_t kind = phonology->kinds[k];
            require(phonology->rules[k] != nullptr);
            require(kind == GRAMMAR_PHONOLOGY_IGNORE || kind == GRAMMAR_PHONOLOGY_REWRITE ||
                    kind == GRAMMAR_PHONOLOGY_OPTIONAL);
        }
    }
    widorderFree(order);
    grPhonologyFree(phonology);
    freeGrammar(net);
}

// Phones a b c e l o s t y n k x and the boundary ".pau", temporary phones tq (resolved, 2..7 frames) and tu
// (unresolved); the names the seed pronunciations use.
struct FixedNames {
    std::vector<nnNamesEntry> entries;
    std::vector<nnNamesMap> maps;
    std::vector<uint8_t> text;
    std::vector<int32_t> unitNames = {0};
    std::vector<uint8_t> unitText = {'u', '0', 0};
    nnNames names{};

    FixedNames()
    {
        struct Phone {
            const char *name;
            uint16_t minDur, maxDur;
        };
        const Phone phones[] = {{"a", 2, 10}, {"b", 3, 12}, {"c", 1, 5}, {"e", 2, 9}, {"l", 2, 9},
                                {"o", 2, 9},  {"s", 2, 9},  {"t", 2, 9}, {"y", 2, 9}, {"n", 2, 9},
                                {"k", 2, 9},  {"x", 4, 20}, {".pau", 1, 1}};
        for (const Phone &p : phones) {
            nnNamesEntry e;
            std::memset(&e, 0, sizeof(e));
            e.value0 = static_cast<uint16_t>(entries.empty() ? 0 : NAMES_NO_ID);
            e.value1 = static_cast<uint16_t>(entries.size());
            e.value2 = p.minDur;
            e.value3 = p.maxDur;
            e.nameOffset = static_cast<int32_t>(text.size());
            text.insert(text.end(), p.name, p.name + std::strlen(p.name) + 1);
            entries.push_back(e);
        }
        const nnNamesMap temporary[] = {{0, 0, 2, 7}, {0, 1, 0, 0}};
        const char *temporaryNames[] = {"tq", "tu"};
        for (size_t k = 0; k < 2; ++k) {
            nnNamesMap m = temporary[k];
            m.value = static_cast<int32_t>(text.size());
            text.insert(text.end(), temporaryNames[k], temporaryNames[k] + std::strlen(temporaryNames[k]) + 1);
            maps.push_back(m);
        }
        names.entryCount = static_cast<uint16_t>(entries.size());
        names.entries = entries.data();
        names.mapCount = static_cast<uint16_t>(maps.size());
        names.maps = maps.data();
        names.textALength = static_cast<uint32_t>(text.size());
        names.textA = text.data();
        names.extraValue = static_cast<uint16_t>(entries.size() - 1);
        names.phoneCount = 1;
        names.phoneValues = unitNames.data();
        names.textBLength = static_cast<uint32_t>(unitText.size());
        names.textB = unitText.data();
        names.firstAliasId = 1;
    }
};

void readPronunciation(const char *pronunciation, const char *word, uint16_t acousticModel)
{
    static const FixedNames fixed;
    grError error;
    grammarNet *net = parseWordPronunciation(pronunciation, word, &fixed.names, acousticModel, &error);
    requireOutcome(net, error);
    if (net == nullptr)
        return;
    requireLinked(net, true);
    const uint32_t n = net->nNodes;
    require(n >= 2);
    const grammarNode &marker = net->nodes[n - 1];
    require(marker.flags == GRAMMAR_TEXT && marker.nSucc == 0 && marker.nPred == 0);
    requirePoolText(net, marker.label);
    require(std::strcmp(reinterpret_cast<const char *>(net->pool + marker.label), word) == 0);
    require(net->nameOffset != GRAMMAR_NO_NAME &&
            std::strcmp(reinterpret_cast<const char *>(net->pool + net->nameOffset), word) == 0);
    for (uint32_t k = 0; k + 1 < n; ++k) {
        const grammarNode &phone = net->nodes[k];
        require(phone.flags == GRAMMAR_PHONE && phone.acousticModel == acousticModel);
        require(phone.label < static_cast<uint32_t>(fixed.names.entryCount) + fixed.names.mapCount);
        // The word-end split leaves a word-final phone leading nowhere else.
        require(!listed(phone.succ, phone.nSucc, n - 1) || phone.nSucc == 1);
    }
    freeGrammar(net);
}

// Phones p0 .. p11 with left, middle and right units over two context classes, and the pause.
struct CompileNames {
    nnNames *names;
    CompileNames()
    {
        std::vector<context_names::ContextPhone> phones;
        for (int p = 0; p < 12; ++p)
            phones.push_back({"p" + std::to_string(p), static_cast<uint16_t>(20 + p), static_cast<uint16_t>(90 + p)});
        phones.push_back({".pau", 10, 300});
        names = context_names::contextNames(phones, 2);
    }
    ~CompileNames() { namesFree(names); }
};

// A pronunciation of the word: a phone for each of its first bytes, with an alternative for longer words.
std::string pronunciationOf(const std::string &word)
{
    std::string out;
    for (size_t k = 0; k < word.size() && k < 4; ++k)
        out += (k ? " p" : "p") + std::to_string(static_cast<uint8_t>(word[k]) % 12);
    if (word.size() > 2)
        out += "|p" + std::to_string(word.size() % 12);
    return out.empty() ? "p0" : out;
}

void compileToNetwork(const char *text)
{
    static const CompileNames fixed;
    grError error;
    grammarNet *grammar = parseGrammar(text, 0, nullptr, nullptr, &error);
    if (grammar == nullptr || grammar->nNodes > 64) {
        freeGrammar(grammar);
        return;
    }
    std::vector<grammarNet *> prons;
    std::vector<std::string> words;
    for (uint32_t k = 0; k < grammar->nNodes; ++k) {
        std::string word = reinterpret_cast<const char *>(grammar->pool + grammar->nodes[k].label);
        word = word.substr(0, word.find('%'));
        bool known = false;
        for (const std::string &w : words)
            known = known || w == word;
        if (known)
            continue;
        words.push_back(word);
        grammarNet *p = parseWordPronunciation(pronunciationOf(word).c_str(), word.c_str(), fixed.names, 0, &error);
        if (p != nullptr)
            prons.push_back(p);
    }
    nnNames *models[1] = {fixed.names};
    for (int32_t atStart : {0, 1}) {
        grammarNet *net = expandGrammar(grammar, prons.data(), static_cast<uint32_t>(prons.size()), 0, atStart,
                                        &error);
        requireOutcome(net, error);
        if (net != nullptr && applyPhoneModels(net, models, atStart, &error) == 1) {
            requireOutcome(net, error);
            const int16_t offset = atStart != 0 ? 0 : 32767;
            searchfC *search = emitSearchNet(net, models, 1, offset, nullptr, nullptr, 0, &error, 10.0f, 0.0f, -1.0f);
            requireOutcome(search, error);
            require(search == nullptr || searchNetValid(search) == 1);
            freeSearchNet(search);
        }
        freeGrammar(net);
    }
    for (grammarNet *p : prons)
        freeGrammar(p);
    freeGrammar(grammar);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string text = raw.substr(0, raw.find('\0'));
    uint32_t kept = 0, stripped = 0;
    compileGrammar(text.c_str(), 1, &kept);
    compileGrammar(text.c_str(), 0, &stripped);
    // Cutting the rule paths cannot fail where keeping them did not.
    require(kept == stripped);
    compileToNetwork(text.c_str());
    readPronunciation(text.c_str(), "word", 0);
    readPronunciation("a [b] | tq,3,4", text.c_str(), 2);
    return 0;
}
