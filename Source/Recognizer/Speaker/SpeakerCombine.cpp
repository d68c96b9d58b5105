// Combined searches: once a user's own trigger word is enrolled, its one-word search is joined with the search that
// already runs, so that one decoder over one acoustic model spots the fixed phrases and the user's word alike. The
// word's search may first be cut down to the units it uses, which keeps the joined model small. The joined decoder
// gets a names object of its own that carries only what a spotting decoder reads of one: the phones with their
// default durations and the temporary phones, merged by name.
#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/None.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_network_join.h>
#include <kve/kve_recognizer_networks.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace SpeakerCombine {

// The combined object's units: one output and the three special outputs, all named "#". A spotting decoder names
// no state by them; they only keep the object's unit ranges whole.
constexpr uint16_t kOutputs = 1;
constexpr uint16_t kSpecialOutputs = 3;

// The name at offset in a pool, or null when the offset does not start a NUL-terminated name inside it.
const char *nameAt(const uint8_t *pool, uint32_t length, int64_t offset)
{
    if (pool == nullptr || offset < 0 || offset >= length ||
        std::memchr(pool + offset, 0, length - static_cast<size_t>(offset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(pool + offset);
}

struct Phone {
    std::string name;
    uint16_t minDur;
    uint16_t maxDur;
};

struct TemporaryPhone {
    std::string name;
    uint16_t mapped;
    uint16_t minDur;
    uint16_t maxDur;
};

int32_t findPhone(const std::vector<Phone> &phones, const char *name)
{
    for (size_t i = 0; i < phones.size(); ++i)
        if (phones[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

// The phone a temporary phone maps to, by name; its index as text when the object has no such phone.
std::string mappedName(const nnNames &names, uint16_t mapped)
{
    if (mapped < names.entryCount)
        return reinterpret_cast<const char *>(names.textA) + names.entries[mapped].nameOffset;
    return std::to_string(mapped);
}

// A phone of the second object merged into the combined phone of the same name: durations widen to cover both,
// and a phone without durations takes the second's. A second phone without a minimum leaves the minimum alone.
void mergeDurations(Phone &combined, uint16_t minDur, uint16_t maxDur)
{
    if (combined.minDur != 0 && combined.maxDur != 0) {
        if (minDur != 0)
            combined.minDur = std::min(combined.minDur, minDur);
        combined.maxDur = std::max(combined.maxDur, maxDur);
    } else if (combined.minDur == 0 && combined.maxDur == 0) {
        combined.minDur = minDur;
        combined.maxDur = maxDur;
    }
}

template <typename T>
T *newBlock(size_t count)
{
    if (count == 0)
        return nullptr;
    auto *block = static_cast<T *>(dbMalloc(count * sizeof(T)));
    if (block != nullptr)
        std::memset(static_cast<void *>(block), 0, count * sizeof(T));
    return block;
}

// The names object of the phones and temporary phones, with the four "#" units.
nnNames *buildNames(const std::vector<Phone> &phones, const std::vector<TemporaryPhone> &temporary, uint16_t pause)
{
    if (phones.size() > UINT16_MAX || temporary.size() > UINT16_MAX)
        return nullptr;
    size_t poolBytes = 0;
    for (const Phone &p : phones)
        poolBytes += p.name.size() + 1;
    for (const TemporaryPhone &t : temporary)
        poolBytes += t.name.size() + 1;
    if (poolBytes > INT32_MAX)
        return nullptr;
    nnNames *names = newBlock<nnNames>(1);
    if (names == nullptr)
        return nullptr;
    const uint32_t units = kOutputs + kSpecialOutputs;
    names->entries = newBlock<nnNamesEntry>(phones.size());
    names->maps = newBlock<nnNamesMap>(temporary.size());
    names->textA = newBlock<uint8_t>(poolBytes);
    names->phoneValues = newBlock<int32_t>(units);
    names->textB = newBlock<uint8_t>(2);
    if ((!phones.empty() && names->entries == nullptr) || (!temporary.empty() && names->maps == nullptr) ||
        (poolBytes != 0 && names->textA == nullptr) || names->phoneValues == nullptr || names->textB == nullptr) {
        namesFree(names);
        return nullptr;
    }
    names->entryCount = static_cast<uint16_t>(phones.size());
    names->mapCount = static_cast<uint16_t>(temporary.size());
    names->textALength = static_cast<uint32_t>(poolBytes);
    uint32_t offset = 0;
    const auto append = [names, &offset](const std::string &name) {
        std::memcpy(names->textA + offset, name.c_str(), name.size() + 1);
        const uint32_t at = offset;
        offset += static_cast<uint32_t>(name.size() + 1);
        return static_cast<int32_t>(at);
    };
    for (size_t i = 0; i < phones.size(); ++i) {
        nnNamesEntry &entry = names->entries[i];
        entry.value2 = phones[i].minDur;
        entry.value3 = phones[i].maxDur;
        entry.nameOffset = append(phones[i].name);
    }
    for (size_t j = 0; j < temporary.size(); ++j) {
        nnNamesMap &map = names->maps[j];
        map.value = append(temporary[j].name);
        map.first = temporary[j].mapped;
        map.second = temporary[j].minDur;
        map.third = temporary[j].maxDur;
    }
    names->textB[0] = '#';
    names->textBLength = 2;
    names->phoneCount = static_cast<uint16_t>(units);
    names->firstAliasId = kOutputs;
    names->trailingIdCount = kSpecialOutputs;
    names->extraValue = pause;
    return names;
}

// The temporary phones of one object that are in use, mapped to the combined phones by name; false, with the reason
// on standard output, when a mapped phone is missing. The second object's temporary phones named as a combined
// phone are dropped: the phone itself stands for them.
bool addTemporaryPhones(const nnNames &names, bool second, const std::vector<Phone> &phones,
                        std::vector<TemporaryPhone> &temporary)
{
    for (uint32_t j = 0; j < names.mapCount; ++j) {
        const nnNamesMap &map = names.maps[j];
        if (map.third == 0)
            continue;
        const char *own = nameAt(names.textA, names.textALength, map.value);
        if (own == nullptr)
            return false;
        const std::string mapped = mappedName(names, map.first);
        const int32_t at = map.first < names.entryCount ? findPhone(phones, mapped.c_str()) : -1;
        if (at < 0) {
            if (second)
                speakerPrint("Error: can't find phone '%s' mapped to '%s' in combinedNames\n", own, mapped.c_str());
            else
                speakerPrint("Error: can't find mapped phone '%s' in combinedNames\n", mapped.c_str());
            return false;
        }
        if (second && findPhone(phones, own) >= 0)
            continue;
        temporary.push_back({own, static_cast<uint16_t>(at), map.second, map.third});
    }
    return true;
}

// What the joining reads of a search handle's decoder: the names objects it checked the network against, its trace
// flags and parity mode, and the five search settings a decoder made for the same word should run with.
struct DecoderSettings {
    const nnNames *names = nullptr;
    uint32_t trace = 0;
    uint8_t parityMode = 0;
    int16_t weight = 0;
    int16_t maxBeam = 0;
    int16_t absFloor = INT16_MIN; // an N-best decoder keeps no floor below which a token dies
    int16_t shortPenalty = 0;
    int16_t longPenalty = 0;
};

// The settings of a decoder of either kind, which keep them in fields of the same names.
template <typename Decoder> DecoderSettings settingsOf(const Decoder &decoder)
{
    DecoderSettings settings;
    settings.names = decoder.net != nullptr && decoder.net->NNN != 0 && decoder.names != nullptr ? decoder.names[0]
                                                                                                  : nullptr;
    settings.trace = decoder.trace;
    settings.parityMode = decoder.parityMode;
    settings.weight = decoder.weight;
    settings.maxBeam = decoder.maxBeam;
    if constexpr (requires { decoder.absFloor; })
        settings.absFloor = decoder.absFloor;
    settings.shortPenalty = decoder.shortPenalty;
    settings.longPenalty = decoder.longPenalty;
    return settings;
}

DecoderSettings decoderSettings(const qhvSearch_t &search)
{
    if (search.fast != nullptr)
        return settingsOf(*search.fast);
    if (search.nbest != nullptr)
        return settingsOf(*search.nbest);
    return DecoderSettings{};
}

bool fail(const char *message)
{
    speakerPrint("%s", message);
    return false;
}

// The checks every form makes before it builds anything, in the order their messages are documented.
bool inputsUsable(const qhvSearch_t *first, const qhvSearch_t *second, const void *decoderOut, const void *modelOut)
{
    if (first != nullptr && first->net == nullptr)
        return fail("Error: first search ROM object is NULL\n");
    if (second == nullptr)
        return fail("Error: second search is NULL\n");
    if (second->net == nullptr)
        return fail("Error: second search ROM object is NULL\n");
    if (decoderSettings(*second).names == nullptr)
        return fail("Error: second search names object is NULL\n");
    if (decoderOut == nullptr || modelOut == nullptr)
        return fail("Error: no place for the combined search\n");
    return true;
}

// The second search cut down to the units it uses: its names object pruned to them and its network re-indexed onto
// the pruned object by unit name. `full` keeps the unpruned copy that the model's rows are found by.
struct PrunedSearch {
    nnNames *full = nullptr;
    searchfC *net = nullptr;
    nnNames **pruned = nullptr;

    PrunedSearch() = default;
    PrunedSearch(const PrunedSearch &) = delete;
    PrunedSearch &operator=(const PrunedSearch &) = delete;
    ~PrunedSearch()
    {
        if (pruned != nullptr)
            namesFree(pruned[0]);
        dbFree(pruned);
        freeSearchNet(net);
        namesFree(full);
    }
    const nnNames *names() const { return pruned != nullptr ? pruned[0] : nullptr; }
};

bool pruneSecond(const qhvSearch_t &second, PrunedSearch &out)
{
    out.full = namesClone(decoderSettings(second).names);
    if (out.full == nullptr)
        return fail("Error creating cloned names object\n");
    out.net = cloneSearchNet(second.net);
    if (out.net == nullptr)
        return fail("Error creating cloned search\n");
    out.pruned = pruneNamesAndNet(&out.full, 1, nullptr, 0, nullptr, 0, &out.net, 1, nullptr, 0, nullptr, 0);
    if (out.pruned == nullptr || out.pruned[0] == nullptr || out.net->NNN == 0)
        return fail("Error creating pruned search\n");
    // Outputs are matched by unit name; the network's checksum and output count follow the pruned object.
    rebindSearchNames(out.net, out.full, out.pruned[0]);
    if (out.net->blockCrc[0] != namesCrc(out.pruned[0]))
        return fail("Error creating pruned search\n");
    return true;
}

// What a form has built so far; whatever is still held on the way out is freed.
struct Joined {
    nnNames *names = nullptr;
    searchfC *net = nullptr;
    fastSearch *decoder = nullptr;

    Joined() = default;
    Joined(const Joined &) = delete;
    Joined &operator=(const Joined &) = delete;
    ~Joined()
    {
        if (decoder != nullptr) {
            fastSearchFreeWithNet(decoder);
        } else {
            freeSearchNet(net);
            namesFree(names);
        }
    }
};

// Steps shared by every form once the models are joined: the combined names object, the joined network and a
// spotting decoder over them that owns both. secondNames and secondNet are the second search's own or pruned ones.
bool joinSearches(const qhvSearch_t *first, const qhvSearch_t &second, const nnNames *secondNames,
                  const searchfC *secondNet, const char *wordsArg, const char *markupArg, uint16_t delayMs,
                  Joined &out)
{
    out.names = first != nullptr ? combineNames(secondNames, decoderSettings(*first).names) : namesClone(secondNames);
    if (out.names == nullptr)
        return false;
    grError error{};
    out.net = concatSearch(first != nullptr ? first->net : nullptr, secondNet, wordsArg, markupArg, &error);
    if (out.net == nullptr || out.net->NNN == 0) {
        // The join's own reason tells the host which of the two searches to change.
        if (error.code != 0)
            speakerPrint("%s\n", error.text);
        return fail("internal error: concatSearch() failed\n");
    }
    out.net->blockCrc[0] = namesCrc(out.names);
    const DecoderSettings settings = decoderSettings(second);
    nnNames *names[1] = {out.names};
    fastSearch *decoder =
        initFastSearch(out.net, names, settings.trace, settings.parityMode, delayMs, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    if (decoder == nullptr)
        return fail("internal error: initFastSearch() on combined search failed\n");
    out.decoder = decoder;
    decoder->ownedNames = out.names;
    decoder->weight = settings.weight;
    decoder->maxBeam = settings.maxBeam;
    decoder->absFloor = settings.absFloor;
    decoder->shortPenalty = settings.shortPenalty;
    decoder->longPenalty = settings.longPenalty;
    // A network without the spotting flag refuses the switch; its decoder then reports the best phrase at a time.
    configureFastSearch(decoder, 1, 1, 0);
    // The beam starts from the settings just taken over.
    resetFastSearch(decoder, 0);
    return true;
}

// The deep-net forms hand out the joined net itself, taken out of its evaluator. When it cannot be taken, the decoder
// made for it is freed as well, so that the failed call leaves nothing behind and the caller's outputs untouched.
dnnS8Net *takeJoinedNet(dnnEvaluator *joined, fastSearch *decoder)
{
    auto *net = static_cast<dnnS8Net *>(dnnGetC(joined, 1));
    dnnDestroy(joined);
    if (net == nullptr) {
        speakerPrint("internal error: dnnGetC()\n");
        fastSearchFreeWithNet(decoder);
    }
    return net;
}

// The model side of a join, one per kind of acoustic model: `join` makes the joined model (the word's model cut to the
// pruned search's units when pruned is given, after the first search's model when there is a first search), `drop`
// frees it, and `handOut` turns it into what the caller receives once the decoder is made.
struct CnnModels {
    static cnnC *join(const qhvSearch_t *first, const cnnC *firstModel, const cnnC *secondModel,
                      const PrunedSearch *pruned, uint32_t concatParam)
    {
        cnnC *prunedModel = nullptr;
        if (pruned != nullptr) {
            prunedModel =
                secondModel != nullptr ? pruneFindCategory(secondModel, pruned->full, pruned->names()) : nullptr;
            if (prunedModel == nullptr) {
                fail("Error pruning network\n");
                return nullptr;
            }
        }
        // Without a first search only the second's outputs are scored; a first search needs its own model.
        const cnnC *wordModel = pruned != nullptr ? prunedModel : secondModel;
        cnnC *model = nullptr;
        if (wordModel != nullptr && (first == nullptr || firstModel != nullptr))
            model = concatCnnC(first != nullptr ? firstModel : nullptr, wordModel, first != nullptr ? concatParam : 0);
        cnnFree(prunedModel);
        if (model == nullptr)
            fail("internal error: concatCnnC failed\n");
        return model;
    }
    static void drop(cnnC *model) { cnnFree(model); }
    static cnnC *handOut(cnnC *model, fastSearch *) { return model; }
};

struct DnnModels {
    static dnnEvaluator *join(const qhvSearch_t *first, const dnnS8Net *firstNet, const dnnS8Net *secondNet,
                              const PrunedSearch *pruned, uint16_t concatParam)
    {
        // The evaluators only read the nets they wrap; they do not own them.
        dnnEvaluator *wordNet =
            secondNet != nullptr ? dnnEvalCreate(const_cast<dnnS8Net *>(secondNet), nullptr, nullptr) : nullptr;
        if (pruned != nullptr) {
            dnnEvaluator *cut = nullptr;
            const int32_t code = wordNet != nullptr ? dnnPruneOutputs(wordNet, pruned->full, pruned->names(), &cut) : 1;
            dnnDestroy(wordNet);
            wordNet = cut;
            if (code != 0 || wordNet == nullptr) {
                dnnDestroy(wordNet);
                fail("internal error: pruning deep net\n");
                return nullptr;
            }
        }
        dnnEvaluator *firstWrap = first != nullptr && firstNet != nullptr
                                      ? dnnEvalCreate(const_cast<dnnS8Net *>(firstNet), nullptr, nullptr)
                                      : nullptr;
        dnnEvaluator *joined = nullptr;
        if (wordNet != nullptr && (first == nullptr || firstWrap != nullptr))
            joined = dnnConcat(firstWrap, wordNet, first != nullptr ? concatParam : 0);
        dnnDestroy(firstWrap);
        dnnDestroy(wordNet);
        if (joined == nullptr)
            fail("internal error: dnnConcat failed\n");
        return joined;
    }
    static void drop(dnnEvaluator *joined) { dnnDestroy(joined); }
    static dnnS8Net *handOut(dnnEvaluator *joined, fastSearch *decoder) { return takeJoinedNet(joined, decoder); }
};

// Every form of the join: the inputs checked, the second search pruned when asked, the models joined, then the
// searches joined under one decoder. On any failure nothing built is left behind and the outputs stay untouched.
template <typename Models, typename Model, typename Param>
int32_t combine(const qhvSearch_t *first, const qhvSearch_t *second, const Model *firstModel, const Model *secondModel,
                const char *wordsArg, const char *markupArg, fastSearch **decoderOut, Model **modelOut,
                uint16_t delayMs, Param concatParam, bool prune)
{
    if (!inputsUsable(first, second, decoderOut, modelOut))
        return 0;
    PrunedSearch pruned;
    if (prune && !pruneSecond(*second, pruned))
        return 0;
    auto *model = Models::join(first, firstModel, secondModel, prune ? &pruned : nullptr, concatParam);
    if (model == nullptr)
        return 0;
    Joined joined;
    if (!joinSearches(first, *second, prune ? pruned.names() : decoderSettings(*second).names,
                      prune ? pruned.net : second->net, wordsArg, markupArg, delayMs, joined)) {
        Models::drop(model);
        return 0;
    }
    fastSearch *decoder = joined.decoder;
    joined.decoder = nullptr;
    joined.net = nullptr;
    joined.names = nullptr;
    Model *handed = Models::handOut(model, decoder);
    if (handed == nullptr)
        return 0;
    *decoderOut = decoder;
    *modelOut = handed;
    return 1;
}

} // namespace SpeakerCombine

extern "C" {

nnNames *combineNames(const nnNames *firstNames, const nnNames *secondNames)
{
    using namespace SpeakerCombine;
    if (firstNames == nullptr)
        return namesClone(secondNames);
    if (namesValid(firstNames) == 0 || (secondNames != nullptr && namesValid(secondNames) == 0))
        return nullptr;
    std::vector<Phone> phones;
    uint16_t pause = kNone16;
    const auto nameOf = [](const nnNames &names, uint32_t i) {
        return reinterpret_cast<const char *>(names.textA) + names.entries[i].nameOffset;
    };
    for (uint32_t i = 0; i < firstNames->entryCount; ++i) {
        const nnNamesEntry &entry = firstNames->entries[i];
        if (pause == kNone16 && std::strcmp(nameOf(*firstNames, i), ".pau") == 0)
            pause = static_cast<uint16_t>(phones.size());
        phones.push_back({nameOf(*firstNames, i), entry.value2, entry.value3});
    }
    for (uint32_t i = 0; secondNames != nullptr && i < secondNames->entryCount; ++i) {
        const nnNamesEntry &entry = secondNames->entries[i];
        const char *name = nameOf(*secondNames, i);
        const int32_t at = findPhone(phones, name);
        if (at >= 0) {
            mergeDurations(phones[static_cast<size_t>(at)], entry.value2, entry.value3);
            continue;
        }
        if (phones.size() >= UINT16_MAX)
            return nullptr;
        if (pause == kNone16 && std::strcmp(name, ".pau") == 0)
            pause = static_cast<uint16_t>(phones.size());
        phones.push_back({name, entry.value2, entry.value3});
    }
    std::vector<TemporaryPhone> temporary;
    if (!addTemporaryPhones(*firstNames, false, phones, temporary) ||
        (secondNames != nullptr && !addTemporaryPhones(*secondNames, true, phones, temporary)))
        return nullptr;
    return buildNames(phones, temporary, pause);
}

int32_t combineCnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const cnnC *firstModel,
                         const cnnC *secondModel, const char *wordsArg, const char *markupArg, fastSearch **decoderOut,
                         cnnC **modelOut, uint16_t delayMs, uint32_t concatParam)
{
    using namespace SpeakerCombine;
    return combine<CnnModels>(first, second, firstModel, secondModel, wordsArg, markupArg, decoderOut, modelOut,
                              delayMs, concatParam, false);
}

int32_t combinePrunedCnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const cnnC *firstModel,
                               const cnnC *secondModel, const char *wordsArg, const char *markupArg,
                               fastSearch **decoderOut, cnnC **modelOut, uint16_t delayMs, uint32_t concatParam)
{
    using namespace SpeakerCombine;
    return combine<CnnModels>(first, second, firstModel, secondModel, wordsArg, markupArg, decoderOut, modelOut,
                              delayMs, concatParam, true);
}

int32_t combineDnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const dnnS8Net *firstNet,
                         const dnnS8Net *secondNet, const char *wordsArg, const char *markupArg,
                         fastSearch **decoderOut, dnnS8Net **netOut, uint16_t delayMs, uint16_t concatParam)
{
    using namespace SpeakerCombine;
    return combine<DnnModels>(first, second, firstNet, secondNet, wordsArg, markupArg, decoderOut, netOut,
                              delayMs, concatParam, false);
}

int32_t combinePrunedDnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const dnnS8Net *firstNet,
                               const dnnS8Net *secondNet, const char *wordsArg, const char *markupArg,
                               fastSearch **decoderOut, dnnS8Net **netOut, uint16_t delayMs, uint16_t concatParam)
{
    using namespace SpeakerCombine;
    return combine<DnnModels>(first, second, firstNet, secondNet, wordsArg, markupArg, decoderOut, netOut,
                              delayMs, concatParam, true);
}

} // extern "C"
