// Compiled search networks: the converters between the stored versions, the copies, the check a decoder runs on a
// network before it sweeps it, the bound on stamps along a path and the names bookkeeping (rebinding, CRCs).
//
// Records of every version are laid out as the object-file reader lays out a decoded record: the record and each
// non-empty array a block of its own from dbMalloc, an empty array null. The registered type's free walker therefore
// releases a converted record exactly as it releases one read from a file.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace search_net {
namespace {

// A new zero-filled record, or null without memory.
template <typename T> T *newRecord()
{
    T *record = static_cast<T *>(dbMalloc(sizeof(T)));
    if (record != nullptr)
        std::memset(record, 0, sizeof(T));
    return record;
}

// *to becomes a fresh copy of count elements, or null for a zero count or an absent source. False without memory.
template <typename T> bool copyArray(T **to, const T *from, uint64_t count)
{
    *to = nullptr;
    if (count == 0 || from == nullptr)
        return true;
    if (count > SIZE_MAX / sizeof(T))
        return false;
    *to = static_cast<T *>(dbMalloc(static_cast<size_t>(count * sizeof(T))));
    if (*to == nullptr)
        return false;
    std::memcpy(*to, from, static_cast<size_t>(count * sizeof(T)));
    return true;
}

// Frees a record through its registered type: every array its fields hold, then the record.
void discardRecord(const char *typeName, void *record)
{
    const containerDescriptor *type = nullptr;
    if (containerFind(nullptr, typeName, &type) == 0)
        containerFree(nullptr, type, record);
    dbFree(record);
}

// A new record of type To filled from net by fill (false when a copy found no memory, the record then freed through
// typeName); null for a null net or without memory.
template <typename To, typename From, typename Fill> To *convert(const From *net, const char *typeName, Fill fill)
{
    if (net == nullptr)
        return nullptr;
    To *record = newRecord<To>();
    if (record == nullptr)
        return nullptr;
    if (fill(record, net))
        return record;
    discardRecord(typeName, record);
    return nullptr;
}

// The fields every stored version has (all but the models, whose entries differ).
template <typename To, typename From> bool copyCommon(To *to, const From *from)
{
    to->nModels = from->nModels;
    to->nStart = from->nStart;
    to->nFinal = from->nFinal;
    to->nStartScores = from->nStartScores;
    to->nMarkers = from->nMarkers;
    to->nWordMarkers = from->nWordMarkers;
    to->nOutputs = from->nOutputs;
    to->NNN = from->NNN;
    to->S = from->S;
    to->nLoopStates = from->nLoopStates;
    to->nArcs = from->nArcs;
    to->namePoolSize = from->namePoolSize;
    to->framePeriod = from->framePeriod;
    to->nExtra = from->nExtra;
    return copyArray(&to->blockStart, from->blockStart, from->NNN) &&
           copyArray(&to->blockCrc, from->blockCrc, from->NNN) &&
           copyArray(&to->markerName, from->markerName, from->nMarkers) &&
           copyArray(&to->namePool, from->namePool, from->namePoolSize) &&
           copyArray(&to->stateModel, from->stateModel, from->S) &&
           copyArray(&to->succCount, from->succCount, from->S) &&
           copyArray(&to->predCount, from->predCount, from->S) &&
           copyArray(&to->arcStart, from->arcStart, from->S) && copyArray(&to->arcs, from->arcs, from->nArcs) &&
           copyArray(&to->startStates, from->startStates, from->nStart) &&
           copyArray(&to->finalStates, from->finalStates, from->nFinal) &&
           copyArray(&to->startScores, from->startScores, from->nStartScores) &&
           copyArray(&to->extra, from->extra, from->nExtra);
}

// Flags and floors: versions 11 on.
template <typename To, typename From> bool copyFloors(To *to, const From *from)
{
    to->flags = from->flags;
    to->nFloors = from->nFloors;
    return copyArray(&to->stateFloor, from->stateFloor, from->nFloors);
}

// Final values: versions 12 on.
template <typename To, typename From> bool copyFinalValues(To *to, const From *from)
{
    to->nFinalValues = from->nFinalValues;
    return copyArray(&to->finalValues, from->finalValues, from->nFinalValues);
}

// The word map: versions 13 on.
template <typename To, typename From> bool copyWordMap(To *to, const From *from)
{
    to->nWordMap = from->nWordMap;
    return copyArray(&to->wordMap, from->wordMap, from->nWordMap);
}

// The model entries of one form in the other: the older form has no verification output, the model's own serves.
searchModel modelEntry(const usearch_amodel &a)
{
    return searchModel{a.minDur, a.maxDur, a.output, a.output, a.bias};
}

usearch_amodel modelEntry(const searchModel &a)
{
    return usearch_amodel{a.minDur, a.maxDur, a.output, a.bias};
}

// The models of the same form copied, or of the other form converted entry by entry.
template <typename To, typename From> bool copyModels(To *to, const From *from)
{
    to->models = nullptr;
    if (from->nModels == 0 || from->models == nullptr)
        return true;
    if constexpr (std::is_same_v<std::remove_pointer_t<decltype(to->models)>,
                                 std::remove_cv_t<std::remove_pointer_t<decltype(from->models)>>>) {
        return copyArray(&to->models, from->models, from->nModels);
    } else {
        using Model = std::remove_pointer_t<decltype(to->models)>;
        to->models = static_cast<Model *>(dbMalloc(sizeof(Model) * from->nModels));
        if (to->models == nullptr)
            return false;
        for (uint32_t m = 0; m < from->nModels; ++m)
            to->models[m] = modelEntry(from->models[m]);
        return true;
    }
}

// What every version has: the common fields and the models.
template <typename To, typename From> bool fillUpTo11(To *to, const From *from)
{
    return copyCommon(to, from) && copyModels(to, from);
}

// Versions 12 on, the word map aside: flags, floors and final values too.
template <typename To, typename From> bool fillFrom12(To *to, const From *from)
{
    return fillUpTo11(to, from) && copyFloors(to, from) && copyFinalValues(to, from);
}

// Versions 13 and 14, which share one record.
bool fill13(usearch_searchfC13 *to, const usearch_searchfC13 *from)
{
    to->nAltMap = from->nAltMap;
    return fillFrom12(to, from) && copyWordMap(to, from) && copyArray(&to->altMap, from->altMap, from->nAltMap);
}

// Every word marker stands for itself.
bool identityWordMap(usearch_searchfC13 *to, uint16_t nWordMarkers)
{
    to->nWordMap = nWordMarkers;
    if (nWordMarkers == 0)
        return true;
    to->wordMap = static_cast<uint16_t *>(dbMalloc(sizeof(uint16_t) * nWordMarkers));
    if (to->wordMap == nullptr)
        return false;
    for (uint32_t w = 0; w < nWordMarkers; ++w)
        to->wordMap[w] = static_cast<uint16_t>(w);
    return true;
}

// Version 12 has no word map: only the identity (or none) can be dropped without changing what a spot reports.
bool wordMapIsIdentity(const usearch_searchfC13 *net)
{
    if (net->nWordMap == 0)
        return true;
    if (net->wordMap == nullptr)
        return false;
    for (uint32_t w = 0; w < net->nWordMap; ++w)
        if (net->wordMap[w] != w)
            return false;
    return true;
}

// ---- the network check ----

constexpr size_t faultSize = 160;

// Writes the broken rule into why (a line without its end) and answers true, for a network a sweep may not run.
bool faultAt(char *why, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool faultAt(char *why, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, faultSize, format, args);
    va_end(args);
    return true;
}

// True when a non-zero count has no array.
bool missing(const void *array, uint64_t count)
{
    return count != 0 && array == nullptr;
}

bool arraysFault(const searchfC *net, char *why)
{
    const struct {
        const char *name;
        const void *array;
        uint64_t count;
    } arrays[] = {
        {"blockStart", net->blockStart, net->NNN},       {"blockCrc", net->blockCrc, net->NNN},
        {"models", net->models, net->nModels},           {"markerName", net->markerName, net->nMarkers},
        {"namePool", net->namePool, net->namePoolSize},  {"stateModel", net->stateModel, net->S},
        {"succCount", net->succCount, net->S},           {"predCount", net->predCount, net->S},
        {"arcStart", net->arcStart, net->S},             {"arcs", net->arcs, net->nArcs},
        {"startStates", net->startStates, net->nStart},  {"finalStates", net->finalStates, net->nFinal},
        {"startScores", net->startScores, net->nStartScores},
        {"finalValues", net->finalValues, net->nFinalValues},
        {"stateFloor", net->stateFloor, net->nFloors},   {"extra", net->extra, net->nExtra},
        {"wordMap", net->wordMap, net->nWordMap},
    };
    for (const auto &a : arrays)
        if (missing(a.array, a.count))
            return faultAt(why, "Search network: %s has %llu entries but no array.", a.name,
                           static_cast<unsigned long long>(a.count));
    return false;
}

// An optional table holds either nothing or one entry per partner.
bool partnerFault(const char *name, uint64_t count, const char *partner, uint64_t partnerCount, char *why)
{
    if (count == 0 || count == partnerCount)
        return false;
    return faultAt(why, "Search network: %s has %llu entries for %llu %s.", name,
                   static_cast<unsigned long long>(count), static_cast<unsigned long long>(partnerCount), partner);
}

bool outputsFault(const searchfC *net, char *why)
{
    if (net->nOutputs < 3)
        return faultAt(why, "Search network: %u outputs, fewer than the 3 special ones.", net->nOutputs);
    for (uint32_t k = 0; k < net->NNN; ++k) {
        const uint32_t start = net->blockStart[k];
        if (k == 0 && start != 0)
            return faultAt(why, "Search network: names block 0 starts at output %u, not 0.", start);
        if (k > 0 && start < net->blockStart[k - 1])
            return faultAt(why, "Search network: names block %u starts at output %u, below the block before it.", k,
                           start);
        if (start >= net->nOutputs)
            return faultAt(why, "Search network: names block %u starts at output %u of %u.", k, start, net->nOutputs);
    }
    for (uint32_t m = 0; m < net->nModels; ++m)
        if (net->models[m].output >= net->nOutputs)
            return faultAt(why, "Search network: model %u uses output %u of %u.", m, net->models[m].output,
                           net->nOutputs);
    return false;
}

// One state's arc list: within the arcs, predecessors below S, successors below S + nMarkers, chain counts only where
// the neighbouring state exists, and no predecessor at or below a state that is not a loop state unless a loop state.
bool stateFault(const searchfC *net, uint32_t s, char *why)
{
    const uint32_t S = net->S;
    if (net->stateModel[s] >= net->nModels)
        return faultAt(why, "Search network: state %u names model %u of %u.", s, net->stateModel[s], net->nModels);
    const bool predChain = net->predCount[s] == SEARCH_CHAIN;
    const bool succChain = net->succCount[s] == SEARCH_CHAIN;
    if (predChain && uint64_t(s) + 1 >= S)
        return faultAt(why, "Search network: state %u has a chain predecessor but no state above it.", s);
    if (succChain && s == 0)
        return faultAt(why, "Search network: state 0 has a chain successor but no state below it.");
    const uint64_t first = search_arcs::firstArc(net, s);
    const uint64_t next = search_arcs::firstSuccessor(net, s);
    const uint64_t end = next + search_arcs::storedSuccessors(net, s);
    if (end > net->nArcs)
        return faultAt(why, "Search network: arcs of state %u end at %llu, beyond %u arcs.", s,
                       static_cast<unsigned long long>(end), net->nArcs);
    for (uint64_t i = first; i < next; ++i) {
        const uint32_t q = net->arcs[i];
        if (q >= S)
            return faultAt(why, "Search network: state %u has predecessor %u of %u states.", s, q, S);
        if (s >= net->nLoopStates && q <= s && q >= net->nLoopStates)
            return faultAt(why, "Search network: state %u is no loop state but has predecessor %u at or below it.", s,
                           q);
    }
    for (uint64_t i = next; i < end; ++i) {
        const uint32_t t = net->arcs[i];
        if (uint64_t(t) >= uint64_t(S) + net->nMarkers)
            return faultAt(why, "Search network: state %u has successor %u beyond %u states and %u markers.", s, t, S,
                           net->nMarkers);
    }
    return false;
}

bool statesFault(const searchfC *net, char *why)
{
    if (net->nLoopStates > net->S)
        return faultAt(why, "Search network: %u loop states of %u states.", net->nLoopStates, net->S);
    for (uint32_t s = 0; s < net->S; ++s)
        if (stateFault(net, s, why))
            return true;
    return false;
}

bool endsFault(const searchfC *net, char *why)
{
    for (uint32_t k = 0; k < net->nStart; ++k) {
        if (net->startStates[k] >= net->S)
            return faultAt(why, "Search network: start state %u of %u states.", net->startStates[k], net->S);
        if (k > 0 && net->startStates[k] >= net->startStates[k - 1])
            return faultAt(why, "Search network: start state %u follows %u; starts must decrease.", net->startStates[k],
                           net->startStates[k - 1]);
    }
    for (uint32_t k = 0; k < net->nFinal; ++k)
        if (net->finalStates[k] >= net->S)
            return faultAt(why, "Search network: final state %u of %u states.", net->finalStates[k], net->S);
    return false;
}

bool markersFault(const searchfC *net, char *why)
{
    if (net->nWordMarkers > net->nMarkers)
        return faultAt(why, "Search network: %u word markers of %u markers.", net->nWordMarkers, net->nMarkers);
    for (uint32_t m = 0; m < net->nMarkers; ++m) {
        const uint32_t at = net->markerName[m];
        if (at >= net->namePoolSize || std::memchr(net->namePool + at, 0, net->namePoolSize - at) == nullptr)
            return faultAt(why, "Search network: marker %u name at %u is not terminated in a pool of %u bytes.", m, at,
                           net->namePoolSize);
    }
    for (uint32_t w = 0; w < net->nWordMap; ++w)
        if (net->wordMap[w] >= net->nWordMarkers)
            return faultAt(why, "Search network: word map entry %u is %u of %u word markers.", w, net->wordMap[w],
                           net->nWordMarkers);
    return false;
}

// The broken rule of the first fault found, or false for a network a decoder may run.
bool networkFault(const searchfC *net, char *why)
{
    if (net == nullptr)
        return faultAt(why, "Search network: none given.");
    if (arraysFault(net, why) || partnerFault("startScores", net->nStartScores, "start states", net->nStart, why) ||
        partnerFault("finalValues", net->nFinalValues, "final states", net->nFinal, why) ||
        partnerFault("stateFloor", net->nFloors, "states", net->S, why) ||
        partnerFault("wordMap", net->nWordMap, "word markers", net->nWordMarkers, why) || outputsFault(net, why) ||
        statesFault(net, why) || endsFault(net, why) || markersFault(net, why))
        return true;
    if (!(net->framePeriod > 0.0f) || !std::isfinite(net->framePeriod))
        return faultAt(why, "Search network: frame period %g is not positive and finite.",
                       static_cast<double>(net->framePeriod));
    return false;
}

// ---- paths and names ----

// The stamps of the kind that leaving state s makes: one state stamp, or its word or other marker entries.
uint32_t stampsLeaving(const searchfC *net, uint32_t s, uint32_t kind)
{
    if (kind == STAMP_STATE)
        return 1;
    uint32_t entries = 0;
    const uint32_t *succ = search_arcs::successors(net, s, entries);
    uint32_t count = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t t = succ[i];
        if (t >= net->S && ((t - net->S < net->nWordMarkers) == (kind == STAMP_WORD)))
            ++count;
    }
    return count;
}

// The name of a global output of the names object at block start 0: unit o below the output count, the unit past
// the aliases for a special output; null beyond the units or for an offset outside text B.
const char *outputName(const nnNames *names, uint32_t o)
{
    const uint32_t unit = o < names->firstAliasId ? o : o + names->aliasCount;
    if (unit >= names->phoneCount)
        return nullptr;
    const int32_t at = names->phoneValues[unit];
    if (at < 0 || uint32_t(at) >= names->textBLength ||
        std::memchr(names->textB + at, 0, names->textBLength - uint32_t(at)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(names->textB + at);
}

uint32_t outputCount(const nnNames *names)
{
    return uint32_t(names->firstAliasId) + names->trailingIdCount;
}

// The output of newNames named as output o of oldNames, or o itself when none is.
uint16_t rebindOutput(const nnNames *oldNames, const nnNames *newNames, uint16_t o)
{
    const char *name = outputName(oldNames, o);
    if (name == nullptr)
        return o;
    const uint32_t count = outputCount(newNames);
    for (uint32_t n = 0; n < count; ++n) {
        const char *candidate = outputName(newNames, n);
        if (candidate != nullptr && std::strcmp(candidate, name) == 0)
            return static_cast<uint16_t>(n);
    }
    return o;
}

} // namespace
} // namespace search_net

extern "C" {

usearch_searchfC11 *convertSearch10to11(const usearch_searchfC10 *net)
{
    return search_net::convert<usearch_searchfC11>(net, "usearch/searchfC11", [](auto *to, const auto *from) {
        return search_net::fillUpTo11(to, from);
    });
}

usearch_searchfC12 *convertSearch11to12(const usearch_searchfC11 *net)
{
    return search_net::convert<usearch_searchfC12>(net, "usearch/searchfC12", [](auto *to, const auto *from) {
        return search_net::fillUpTo11(to, from) && search_net::copyFloors(to, from);
    });
}

usearch_searchfC13 *convertSearch12to13(const usearch_searchfC12 *net)
{
    return search_net::convert<usearch_searchfC13>(net, "usearch/searchfC13", [](auto *to, const auto *from) {
        return search_net::fillFrom12(to, from) && search_net::identityWordMap(to, from->nWordMarkers);
    });
}

usearch_searchfC14 *convertSearch13to14(const usearch_searchfC13 *net)
{
    return copySearchNet13(net);
}

searchfC *convertSearch14to15(const usearch_searchfC14 *net)
{
    return search_net::convert<searchfC>(net, "usearch/searchfC15", [](auto *to, const auto *from) {
        to->svThreshold = -1024;
        return search_net::fillFrom12(to, from) && search_net::copyWordMap(to, from);
    });
}

usearch_searchfC14 *convertSearch15to14(const searchfC *net)
{
    return search_net::convert<usearch_searchfC14>(net, "usearch/searchfC14", [](auto *to, const auto *from) {
        return search_net::fillFrom12(to, from) && search_net::copyWordMap(to, from);
    });
}

usearch_searchfC13 *convertSearch14to13(const usearch_searchfC14 *net)
{
    // Version 13 readers do not know the short-duration term of the spot decision.
    if (net != nullptr && (net->flags & SEARCH_SHORT_AT_SPOT) != 0)
        return nullptr;
    return search_net::convert<usearch_searchfC13>(net, "usearch/searchfC13", search_net::fill13);
}

usearch_searchfC12 *convertSearch13to12(const usearch_searchfC13 *net)
{
    if (net != nullptr && !search_net::wordMapIsIdentity(net))
        return nullptr;
    return search_net::convert<usearch_searchfC12>(net, "usearch/searchfC12", [](auto *to, const auto *from) {
        return search_net::fillFrom12(to, from);
    });
}

usearch_searchfC13 *copySearchNet13(const usearch_searchfC13 *net)
{
    return search_net::convert<usearch_searchfC13>(net, "usearch/searchfC13", search_net::fill13);
}

usearch_searchfC14 *copySearchNet14(const usearch_searchfC14 *net)
{
    return search_net::convert<usearch_searchfC14>(net, "usearch/searchfC14", search_net::fill13);
}

void freeSearchNet(searchfC *net)
{
    if (net != nullptr)
        search_net::discardRecord("usearch/searchfC15", net);
}

int32_t searchNetValid(const searchfC *net)
{
    char why[search_net::faultSize];
    if (!search_net::networkFault(net, why))
        return 1;
    std::printf("%s\n", why);
    return 0;
}

uint32_t searchOutputSlots(const searchfC *net)
{
    if (net == nullptr || (net->nModels > 0 && net->models == nullptr))
        return 0;
    uint32_t slots = net->nOutputs;
    for (uint32_t m = 0; m < net->nModels; ++m) {
        const searchModel &model = net->models[m];
        if (uint32_t(model.svOutput) + 2 > slots)
            slots = uint32_t(model.svOutput) + 2;
        // Flag bit 5 also marks the output nOutputs - 3 + output of every visited state.
        if ((net->flags & SEARCH_SECOND_OUTPUTS) != 0 && net->nOutputs >= 3 &&
            uint32_t(net->nOutputs) - 3 + model.output + 1 > slots)
            slots = uint32_t(net->nOutputs) - 3 + model.output + 1;
    }
    return slots;
}

int32_t maxPathStamps(const searchfC *net, uint32_t kind)
{
    char why[search_net::faultSize];
    if (net == nullptr || kind > STAMP_STATE || search_net::networkFault(net, why))
        return -1;
    int32_t longest[3];
    longestPathStamps(net, longest);
    return longest[kind];
}

void longestPathStamps(const searchfC *net, int32_t *longest)
{
    for (uint32_t kind = 0; kind < 3; ++kind)
        longest[kind] = net->nLoopStates > 0 ? -1 : 0;
    if (net->nLoopStates > 0 || net->S == 0)
        return;
    // most[3 s + kind]: the most stamps of the kind on a path from a start state into s, -1 when no path reaches s.
    // Every predecessor of a state has a higher number, so one downward pass sees each predecessor before the state.
    int64_t *most = static_cast<int64_t *>(dbMalloc(sizeof(int64_t) * 3 * net->S));
    if (most == nullptr) {
        longest[0] = longest[1] = longest[2] = -1;
        return;
    }
    uint32_t nextStart = 0;
    for (uint32_t s = net->S; s-- > 0;) {
        int64_t best[3] = {-1, -1, -1};
        if (nextStart < net->nStart && net->startStates[nextStart] == s) {
            best[0] = best[1] = best[2] = 0;
            ++nextStart;
        }
        uint32_t count = 0;
        uint32_t chain = 0;
        const uint32_t *pred = search_arcs::predecessors(net, s, count, chain);
        for (uint32_t i = 0; i < count; ++i) {
            const int64_t *before = most + 3 * size_t{pred[i]};
            for (uint32_t kind = 0; kind < 3; ++kind)
                best[kind] = before[kind] > best[kind] ? before[kind] : best[kind];
        }
        for (uint32_t kind = 0; kind < 3; ++kind)
            most[3 * size_t{s} + kind] =
                best[kind] < 0 ? -1 : best[kind] + search_net::stampsLeaving(net, s, kind);
    }
    for (uint32_t kind = 0; kind < 3; ++kind) {
        int64_t result = 0;
        for (uint32_t k = 0; k < net->nFinal; ++k) {
            const int64_t at = most[3 * size_t{net->finalStates[k]} + kind];
            result = at > result ? at : result;
        }
        longest[kind] = result > INT32_MAX ? INT32_MAX : static_cast<int32_t>(result);
    }
    dbFree(most);
}

int32_t rebindSearchNames(searchfC *net, const nnNames *oldNames, const nnNames *newNames)
{
    if (net == nullptr || net->NNN < 1 || net->blockCrc == nullptr || (net->nModels > 0 && net->models == nullptr) ||
        !namesValid(oldNames) || !namesValid(newNames))
        return 0;
    const uint32_t newOutputs = search_net::outputCount(newNames);
    if (newOutputs > UINT16_MAX)
        return 0;
    // A second-bank verification output keeps its place behind the outputs; the bank must still fit 16 bits.
    for (uint32_t m = 0; m < net->nModels; ++m)
        if (net->models[m].svOutput >= net->nOutputs &&
            uint32_t(net->models[m].svOutput) - net->nOutputs + newOutputs > UINT16_MAX)
            return 0;
    for (uint32_t m = 0; m < net->nModels; ++m) {
        searchModel &model = net->models[m];
        const uint16_t output = search_net::rebindOutput(oldNames, newNames, model.output);
        if (model.svOutput >= net->nOutputs)
            model.svOutput = static_cast<uint16_t>(uint32_t(model.svOutput) - net->nOutputs + newOutputs);
        else if (model.svOutput == model.output)
            model.svOutput = output;
        else
            model.svOutput = search_net::rebindOutput(oldNames, newNames, model.svOutput);
        model.output = output;
    }
    net->blockCrc[0] = namesCrc(newNames);
    net->nOutputs = static_cast<uint16_t>(newOutputs);
    return 0;
}

int32_t storeNamesCrcs(searchfC *net, nnNames *const *names, uint32_t count)
{
    if (net == nullptr || names == nullptr || count != net->NNN || (count > 0 && net->blockCrc == nullptr))
        return 0;
    // The checksum assumes a well-formed object: store nothing when one given is not.
    for (uint32_t k = 0; k < count; ++k)
        if (names[k] != nullptr && !namesValid(names[k]))
            return 0;
    for (uint32_t k = 0; k < count; ++k)
        if (names[k] != nullptr && net->blockCrc[k] != NAMES_CRC_UNCHECKED)
            net->blockCrc[k] = namesCrc(names[k]);
    return 1;
}

} // extern "C"
