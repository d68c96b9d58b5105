// Grammar texts compiled end to end (parse, pronunciations, expansion, phone models with context units, emission)
// into search networks, and the networks run: the word sequences along the emitted network's marker paths against
// the grammar language read independently, frames that speak one sequence (laid out by a script from the network's
// own models) spotted by the fast decoder and ranked first by the N-best decoder, loops that repeat words, and
// results named by the grammar's word order.
#include <gtest/gtest.h>

#include "Recognizer/Search/ContextNames.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"
#include "Utils/FileTestDir.h"
#include "Recognizer/Grammar/GrammarLanguageCases.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_grammar.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace grammar_compile_test {

using context_names::ContextPhone;
using grammar_language_cases::Sequence;

constexpr int16_t kSpoken = 2048;
constexpr int16_t kSilent = -4000;
constexpr int16_t kReference = 1024;

const std::vector<ContextPhone> kPhones = {{"AA", 30, 200}, {"B", 30, 200},  {"EH", 30, 200}, {"G", 30, 200},
                                           {"IY", 30, 200}, {"N", 30, 200},  {"OW", 30, 200}, {"S", 30, 200},
                                           {"T", 30, 200},  {"Y", 30, 200}, {".pau", 10, 1000}};

// Pronunciations by spoken text; "nota#" words sound like nothing else in the grammars below.
const std::map<std::string, std::string> kPronunciations = {
    {"a", "AA"},         {"b", "B IY"},   {"c", "S IY"},  {"yes", "Y EH S"},      {"no", "N OW"},
    {"go", "G OW"},      {"stop", "S T AA B"},           {"nota#yes", "T OW T"}, {"yeah", "Y EH|Y AA"},
};

std::string spokenPart(const std::string &label)
{
    return label.substr(0, label.find_first_of("%,"));
}

// The names object every test compiles against; its first special output is the spotting reference.
struct Names {
    nnNames *names = context_names::contextNames(kPhones, 3, 3);
    ~Names() { namesFree(names); }
};

// One grammar compiled end to end; net is null on failure, with the error kept.
struct Compiled {
    nnNames *names;
    grammarNet *grammar = nullptr;
    widorder *order = nullptr;
    searchfC *net = nullptr;
    grError error{};

    // The fast decoder stamps a word as its token leaves the word's first unit; the N-best decoder (the network
    // without start scores) names a result by the word marker of the final state it ends in, so its words are marked
    // at their ends.
    Compiled(const std::string &text, nnNames *n, int16_t startScoreOffset, uint16_t flags = 0) : names(n)
    {
        const int32_t atStart = startScoreOffset != 32767 ? 1 : 0;
        grammar = parseGrammar(text.c_str(), 0, &order, nullptr, &error);
        if (grammar == nullptr)
            return;
        std::vector<grammarNet *> prons;
        std::set<std::string> done;
        bool ok = true;
        for (uint32_t i = 0; i < grammar->nNodes && ok; ++i) {
            if ((grammar->nodes[i].flags & GRAMMAR_TEXT) == 0)
                continue;
            const std::string word = spokenPart(reinterpret_cast<const char *>(grammar->pool +
                                                                               grammar->nodes[i].label));
            if (!done.insert(word).second)
                continue;
            const auto found = kPronunciations.find(word);
            if (found == kPronunciations.end())
                continue; // left to the expansion to refuse
            grammarNet *p = parseWordPronunciation(found->second.c_str(), word.c_str(), names, 0, &error);
            ok = p != nullptr;
            if (ok)
                prons.push_back(p);
        }
        const uint32_t count = static_cast<uint32_t>(prons.size());
        grammarNet *expanded = ok ? expandGrammar(grammar, prons.data(), count, 0, atStart, &error) : nullptr;
        nnNames *models[1] = {names};
        if (expanded != nullptr && applyPhoneModels(expanded, models, atStart, &error) == 1)
            net = emitSearchNet(expanded, models, 1, startScoreOffset, nullptr, nullptr, flags, &error, 10.0f, 0.0f,
                                -1.0f);
        freeGrammar(expanded);
        for (grammarNet *p : prons)
            freeGrammar(p);
    }
    ~Compiled()
    {
        freeSearchNet(net);
        widorderFree(order);
        freeGrammar(grammar);
    }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
};

// The successor entries of state s (states, and S + marker).
std::vector<uint32_t> successors(const searchfC *net, uint32_t s)
{
    if (net->succCount[s] == SEARCH_CHAIN)
        return {s - 1};
    uint32_t count = 0;
    const uint32_t *succ = search_arcs::successors(net, s, count);
    return std::vector<uint32_t>(succ, succ + count);
}

std::string markerName(const searchfC *net, uint32_t m)
{
    return reinterpret_cast<const char *>(net->namePool + net->markerName[m]);
}

// The word sequences of at most maxWords words that paths from a start state to a final state spell with the word
// markers of their states.
std::set<Sequence> markerSequences(const searchfC *net, size_t maxWords)
{
    std::set<std::pair<uint32_t, Sequence>> seen;
    std::vector<std::pair<uint32_t, Sequence>> work;
    const auto enter = [&](uint32_t s, Sequence words) {
        for (uint32_t e : successors(net, s))
            if (e >= net->S && e - net->S < net->nWordMarkers)
                words.push_back(markerName(net, e - net->S));
        if (words.size() <= maxWords && seen.insert({s, words}).second)
            work.push_back({s, words});
    };
    for (uint32_t k = 0; k < net->nStart; ++k)
        enter(net->startStates[k], {});
    const std::set<uint32_t> finals(net->finalStates, net->finalStates + net->nFinal);
    std::set<Sequence> out;
    while (!work.empty()) {
        const auto [s, words] = work.back();
        work.pop_back();
        if (finals.count(s) != 0)
            out.insert(words);
        for (uint32_t t : successors(net, s))
            if (t < net->S)
                enter(t, words);
    }
    return out;
}

// The network as the frame script reads it.
void writeNetwork(const searchfC *net, const std::string &path)
{
    std::ofstream out(path);
    out << "{\"S\": " << net->S << ", \"wordMarkers\": " << net->nWordMarkers << ", \"models\": [";
    for (uint32_t m = 0; m < net->nModels; ++m)
        out << (m ? ", " : "") << "[" << net->models[m].output << ", " << int(net->models[m].minDur) << ", "
            << int(net->models[m].maxDur) << "]";
    out << "], \"stateModel\": [";
    for (uint32_t s = 0; s < net->S; ++s)
        out << (s ? ", " : "") << net->stateModel[s];
    out << "], \"succ\": [";
    for (uint32_t s = 0; s < net->S; ++s) {
        out << (s ? ", " : "") << "[";
        const std::vector<uint32_t> succ = successors(net, s);
        for (size_t i = 0; i < succ.size(); ++i)
            out << (i ? ", " : "") << succ[i];
        out << "]";
    }
    out << "], \"markers\": [";
    for (uint32_t m = 0; m < net->nMarkers; ++m)
        out << (m ? ", " : "") << "\"" << markerName(net, m) << "\"";
    out << "], \"starts\": [";
    for (uint32_t k = 0; k < net->nStart; ++k)
        out << (k ? ", " : "") << net->startStates[k];
    out << "], \"finals\": [";
    for (uint32_t k = 0; k < net->nFinal; ++k)
        out << (k ? ", " : "") << net->finalStates[k];
    out << "]}\n";
}

// The favoured output of each frame that speaks the words through the network; empty when no path spells them.
std::vector<uint16_t> framesFor(const searchfC *net, const Sequence &words)
{
    kvetest::ScratchDir dir;
    const std::string path = dir.path() + "/net.json";
    writeNetwork(net, path);
    std::vector<std::string> args{path};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<uint16_t> frames;
    for (double v : kvetest::runOracle("grammar_frames.py", args))
        frames.push_back(static_cast<uint16_t>(v));
    // One frame more in the final state, so that its token is settled when the decoders are asked.
    if (!frames.empty())
        frames.push_back(frames.back());
    return frames;
}

// The fast decoder's stamp of the utterance start (under start scores) leads its word record.
constexpr uint16_t kUtteranceStart = 65535;

// Word marker names of a path record, the utterance start left out.
Sequence namesOf(const searchfC *net, const pathRecord *words)
{
    Sequence out;
    for (uint32_t k = 0; words != nullptr && k < words->count; ++k)
        if (words->id[k] != kUtteranceStart)
            out.push_back(words->id[k] < net->nWordMarkers ? markerName(net, words->id[k]) : "?");
    return out;
}

// Every output silent but the favoured one; the spotting reference (the first special output) between the two, so
// that only a path through favoured outputs rises above it.
void fill(const searchfC *net, int16_t *scores, uint32_t slots, uint16_t favoured)
{
    for (uint32_t o = 0; o < slots; ++o)
        scores[o] = kSilent;
    scores[net->nOutputs - 3] = kReference;
    scores[favoured] = kSpoken;
}

// The best word sequence of the fast decoder after the frames.
Sequence fastBest(const searchfC *net, nnNames *names, const std::vector<uint16_t> &frames)
{
    nnNames *models[1] = {names};
    fastSearch *f = initFastSearch(net, models, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return {"<no decoder>"};
    for (uint16_t o : frames) {
        fill(net, f->outputScore, f->outputSlots, o);
        updateFastSearch(f);
    }
    pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
    int32_t total = 0, normalised = 0;
    getFastSearchResult(f, &words, &markers, &states, &total, &normalised, 0);
    Sequence out = namesOf(net, words);
    freeFastSearch(f);
    return out;
}

// The words of the fast decoder's spots while the frames go in (a network compiled for spotting); empty when none
// was reported.
Sequence fastSpot(const searchfC *net, nnNames *names, const std::vector<uint16_t> &frames)
{
    nnNames *models[1] = {names};
    fastSearch *f = initFastSearch(net, models, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return {"<no decoder>"};
    Sequence spotted;
    for (uint16_t o : frames) {
        fill(net, f->outputScore, f->outputSlots, o);
        updateFastSearch(f);
        int32_t limit = 32767;
        pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
        if (checkPhrasespot(f, &limit, 0, &words, &markers, &states) == 1)
            spotted = namesOf(net, words);
    }
    freeFastSearch(f);
    return spotted;
}

// The N-best decoder's results, best first.
std::vector<Sequence> nbestRanks(const searchfC *net, nnNames *names, const std::vector<uint16_t> &frames)
{
    nnNames *models[1] = {names};
    nbestSearch *n = initNbestSearch(net, models, 0, 3, 0, 7.99f, 1000.0f, 0.5f, 0.05f);
    EXPECT_NE(n, nullptr);
    if (n == nullptr)
        return {};
    for (uint16_t o : frames) {
        fill(net, n->outputScore, n->outputSlots, o);
        updateNbestSearch(n);
    }
    std::vector<Sequence> out;
    int32_t total = 0;
    for (int k = 0; k < 3; ++k) {
        pathRecord *words = nullptr;
        getNbestSearchResult(n, &words, nullptr, nullptr, &total);
        if (total == 0)
            break;
        out.push_back(namesOf(net, words));
        total = -1;
    }
    freeNbestSearch(n);
    return out;
}

TEST(GrammarCompile, MarkerPathsSpellTheGrammarsLanguage)
{
    constexpr int kCases = 60;
    constexpr size_t kMaxLength = 4;
    Names names;
    const auto cases = grammar_language_cases::readLanguageCases(39, kCases, kMaxLength);
    ASSERT_EQ(cases.size(), size_t{kCases});
    int compiled = 0;
    for (const grammar_language_cases::LanguageCase &c : cases) {
        if (!c.compiles)
            continue;
        for (int16_t offset : {int16_t{0}, int16_t{32767}}) {
            Compiled g(c.grammar, names.names, offset);
            ASSERT_NE(g.net, nullptr) << c.grammar << ": " << g.error.text;
            EXPECT_EQ(searchNetValid(g.net), 1) << c.grammar;
            EXPECT_EQ(markerSequences(g.net, kMaxLength), c.spoken) << c.grammar;
        }
        ++compiled;
    }
    EXPECT_GT(compiled, kCases / 2);
}

// Frames laid out from the network's own models for one of its sentences: the fast decoder's best path and the
// N-best decoder's first result name that sentence.
TEST(GrammarCompile, SpokenSequencesAreRecognised)
{
    // spotted: the sentence is the phrase a spotting decoder reports (no shorter sentence ends inside it).
    struct Case {
        const char *grammar;
        Sequence said;
        bool spotted;
    };
    const Case cases[] = {
        {"$g = yes | no;", {"no"}, true},
        {"$g = yes | no;", {"yes"}, true},
        {"$g = go [a] (b | c);", {"go", "c"}, true},
        {"$g = go [a] (b | c);", {"go", "a", "b"}, true},
        {"$n = yes | no; $g = go $n stop;", {"go", "no", "stop"}, true},
        {"$g = <yes | no>;", {"yes", "no", "no", "yes"}, false},
        {"$g = go {a} stop;", {"go", "a", "a", "a", "stop"}, true},
        {"$g = yeah | no;", {"yeah"}, true},
        {"$g = yes | nota#yes | no;", {"nota#yes"}, false},
    };
    Names names;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.grammar);
        Compiled fast(c.grammar, names.names, 0);
        Compiled nbest(c.grammar, names.names, 32767);
        ASSERT_NE(fast.net, nullptr) << fast.error.text;
        ASSERT_NE(nbest.net, nullptr) << nbest.error.text;
        std::vector<uint16_t> frames = framesFor(fast.net, c.said);
        ASSERT_FALSE(frames.empty()) << "no path spells the words";
        EXPECT_EQ(fastBest(fast.net, names.names, frames), c.said);
        if (c.spotted) {
            Compiled spotting(c.grammar, names.names, 0, SEARCH_SPOTTING);
            ASSERT_NE(spotting.net, nullptr) << spotting.error.text;
            EXPECT_EQ(fastSpot(spotting.net, names.names, framesFor(spotting.net, c.said)), c.said);
        }
        frames = framesFor(nbest.net, c.said);
        ASSERT_FALSE(frames.empty());
        const std::vector<Sequence> ranks = nbestRanks(nbest.net, names.names, frames);
        ASSERT_FALSE(ranks.empty());
        EXPECT_EQ(ranks[0], c.said);
    }
}

// A word table of the network's word markers, in marker order, as the host keeps it for the result parser.
struct MarkerTable {
    std::vector<uint16_t> nameIndex, textOffset;
    std::vector<uint8_t> text;
    resultWordTable table{};
    explicit MarkerTable(const searchfC *net)
    {
        for (uint32_t m = 0; m < net->nWordMarkers; ++m) {
            nameIndex.push_back(static_cast<uint16_t>(m));
            textOffset.push_back(static_cast<uint16_t>(text.size()));
            const std::string name = markerName(net, m);
            text.insert(text.end(), name.begin(), name.end());
            text.push_back(0);
        }
        table = {static_cast<uint16_t>(nameIndex.size() + 1), nameIndex.data(),
                 static_cast<uint16_t>(textOffset.size()), textOffset.data(), static_cast<uint32_t>(text.size()),
                 text.data()};
    }
};

TEST(GrammarCompile, ResultsNameTheWordOrderIds)
{
    Names names;
    Compiled g("$g = yes%Y | no%N; widorder: Y N;", names.names, 0);
    ASSERT_NE(g.net, nullptr) << g.error.text;
    const MarkerTable markers(g.net);
    grError error{};
    resultParserRecord *parser = resultParser(&markers.table, g.order, &error);
    g.order = nullptr; // taken over by the parser
    ASSERT_NE(parser, nullptr) << error.text;

    const std::vector<uint16_t> frames = framesFor(g.net, {"yes%Y"});
    ASSERT_FALSE(frames.empty());
    nnNames *models[1] = {names.names};
    fastSearch *f = initFastSearch(g.net, models, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    ASSERT_NE(f, nullptr);
    for (uint16_t o : frames) {
        fill(g.net, f->outputScore, f->outputSlots, o);
        updateFastSearch(f);
    }
    pathRecord *words = nullptr, *markerRecord = nullptr, *states = nullptr;
    int32_t total = 0, normalised = 0;
    // The utterance start, then the word.
    ASSERT_EQ(getFastSearchResult(f, &words, &markerRecord, &states, &total, &normalised, 0), 2u);
    pathRecord *result = resultWordsCreate(parser, words);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->count, 2u);
    EXPECT_EQ(result->id[0], RESULT_WORD_UNKNOWN);
    EXPECT_STREQ(result->name[0], "");
    EXPECT_EQ(result->id[1], 0u);
    EXPECT_STREQ(result->name[1], "Y");
    freePathRecord(result);
    freeFastSearch(f);
    resultParserFree(parser);
}

TEST(GrammarCompile, CompileFailuresNameTheirCause)
{
    Names names;
    struct Case {
        const char *grammar;
        uint32_t code;
    };
    const Case cases[] = {
        {"$g = nota#yes | no;", 31}, // a "nota#" word whose word is missing
        {"$g = unknown;", 5},        // a word without a pronunciation
    };
    for (const Case &c : cases) {
        Compiled g(c.grammar, names.names, 0);
        EXPECT_EQ(g.net, nullptr) << c.grammar;
        EXPECT_EQ(g.error.code, c.code) << c.grammar << ": " << g.error.text;
    }
}

} // namespace grammar_compile_test
