// Making searches for a recognizer: a stored network of any version from 12 up, upgraded and put on the decoder its
// form calls for; taking them apart; the phrases a search spots and the words behind verification outputs.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace SearchCreate {

using RecognizerRecord::fail;

// Texts of the reader name the file call, whichever creator runs.
constexpr const char *kFromFile = "qhvSearchCreateFromFile";
// The call name for the static creator's own checks. The shared decoder start reports under it
// too.
constexpr const char *kFromStatic = "qhvSearchCreateFromStatic";
// The long-duration probability given to spotting networks: always for static ones, and for file
// ones whose raw record gives none or a negative value.
constexpr float kSpotLongProbability = 0.05f;

// The names objects of the members' models in member order, padded with nulls to the network's block count.
uint32_t nameSlots(const qhvRecog_t *recog, uint32_t blocks)
{
    // At least one slot, and at least as many as both the network's blocks and the members.
    // Example: 2 blocks and 3 members give 3; no members and 0 blocks give 1.
    return std::max<uint32_t>(std::max<uint32_t>(blocks, recog->memberCount), 1);
}

nnNames **memberNames(const qhvRecog_t *recog, uint32_t blocks)
{
    const uint32_t n = nameSlots(recog, blocks);
    // The caller frees the list with dbFree; the names objects themselves are not copied here.
    auto *names = static_cast<nnNames **>(dbMalloc(sizeof(nnNames *) * n));
    if (names == nullptr)
        return nullptr;
    for (uint32_t k = 0; k < n; ++k) {
        // Without a members list, slot 0 falls back to the recognizer itself and the other slots
        // stay null.
        const qhvRecog_t *member = recog->members != nullptr && k < recog->memberCount ? recog->members[k]
                                   : k == 0                                             ? recog
                                                                                        : nullptr;
        names[k] = member != nullptr && member->rom != nullptr ? member->rom->names : nullptr;
    }
    return names;
}

// The checksums of the n names objects of memberNames, each taken once in the life of its recognizer; null when
// one of them is missing or fails namesValid (the decoder then checks and reports it) or memory runs out.
uint32_t *memberCrcs(qhvRecog_t *recog, nnNames *const *names, uint32_t n)
{
    // A failed allocation ends the loop at once and returns null.
    auto *crcs = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t) * n));
    for (uint32_t k = 0; crcs != nullptr && k < n; ++k) {
        qhvRecog_t *member = recog->members != nullptr && k < recog->memberCount ? recog->members[k]
                             : k == 0                                             ? recog
                                                                                  : nullptr;
        // A slot with no member or no names gets checksum 0.
        if (member == nullptr || names[k] == nullptr) {
            crcs[k] = 0;
            continue;
        }
        // The checksum is cached per recognizer together with the names object it was taken from.
        // It is recomputed only when that object changes.
        if (member->crcNames != names[k]) {
            // One invalid object drops all the checksums. The decoder then receives null.
            if (namesValid(names[k]) == 0) {
                dbFree(crcs);
                return nullptr;
            }
            member->namesCrc = namesCrc(names[k]);
            member->crcNames = names[k];
        }
        crcs[k] = member->namesCrc;
    }
    return crcs;
}

// An upgraded copy of the stored network, version 15; the intermediate versions are freed. Null without memory.
searchfC *upgrade(qhvSession_t *session, const char *name, const void *stored)
{
    const containerDescriptor *type13 = nullptr;
    const containerDescriptor *type14 = nullptr;
    // Both older descriptors must be found before any conversion, because they are needed to free
    // the intermediates. If either lookup fails the result is null.
    if (containerFind(session, "usearch/searchfC13", &type13) != 0 ||
        containerFind(session, "usearch/searchfC14", &type14) != 0)
        return nullptr;
    // isOldNetwork has already limited the name to versions 12, 13 and 14, so its last character
    // selects the step at which the chain starts.
    char version = name[std::strlen(name) - 1];
    usearch_searchfC13 *v13 = nullptr;
    usearch_searchfC14 *v14 = nullptr;
    if (version == '2')
        v13 = convertSearch12to13(static_cast<const usearch_searchfC12 *>(stored));
    const usearch_searchfC13 *from13 = version == '3' ? static_cast<const usearch_searchfC13 *>(stored) : v13;
    // Each conversion feeds the next; a null at any step leaves the rest null.
    if (version != '4' && from13 != nullptr)
        v14 = convertSearch13to14(from13);
    const usearch_searchfC14 *from14 = version == '4' ? static_cast<const usearch_searchfC14 *>(stored) : v14;
    searchfC *net = from14 != nullptr ? convertSearch14to15(from14) : nullptr;
    // Only the copies made here are freed, each through its descriptor and then as a block. The
    // stored object stays with the record list.
    if (v13 != nullptr) {
        containerFree(session, type13, v13);
        dbFree(v13);
    }
    if (v14 != nullptr) {
        containerFree(session, type14, v14);
        dbFree(v14);
    }
    return net;
}

bool isOldNetwork(const char *name)
{
    return std::strcmp(name, "usearch/searchfC12") == 0 || std::strcmp(name, "usearch/searchfC13") == 0 ||
           std::strcmp(name, "usearch/searchfC14") == 0;
}

// What the records after the network gave: the long-duration probability and the spotting delay.
struct SearchExtras {
    // -1 means the records gave no probability. The creator replaces any negative value with its
    // default.
    float longProbability = -1.0f;
    bool haveDelay = false;
    uint16_t delay = 0;
    // Only the first raw record is read; later ones are skipped.
    bool haveRaw = false;
};

// The network of the records (null when there is none) and what follows it; false with the reason.
bool walkRecords(qhvSession_t *session, objectListNode *list, searchfC **net, SearchExtras &extras)
{
    for (objectListNode *node = list; node != nullptr; node = node->next) {
        const char *name = containerName(node->object->type);
        if (name == nullptr)
            continue;
        bool isRaw = std::strcmp(name, "raw") == 0;
        if (*net != nullptr && !isRaw)
            return fail(session, kFromFile, "Unsupported search type") != 0;
        if (isRaw) {
            const auto *record = static_cast<const raw *>(node->object->instance);
            if (extras.haveRaw || record == nullptr)
                continue;
            extras.haveRaw = true;
            // The floats are read whole: a record that ends inside one is malformed.
            if (record->byteCount % 4 != 0 && record->byteCount < 8)
                return fail(session, kFromFile, "invalid size of raw search record") != 0;
            // Four bytes give only the probability; eight or more also give the delay.
            if (record->byteCount >= 4) {
                std::memcpy(&extras.longProbability, record->bytes, sizeof(float));
            }
            if (record->byteCount >= 8) {
                float delay;
                std::memcpy(&delay, record->bytes + 4, sizeof delay);
                extras.haveDelay = true;
                // The delay goes through the same conversion as the PS_DELAY setting.
                extras.delay = RecognizerRecord::delaySetting(delay);
            }
        } else if (isOldNetwork(name)) {
            *net = upgrade(session, name, node->object->instance);
            if (*net == nullptr)
                return fail(session, kFromFile, "out of memory") != 0;
        } else if (std::strcmp(name, "usearch/searchfC15") == 0) {
            *net = static_cast<searchfC *>(node->object->instance);
            // The version-15 network is taken over from its record. Clearing the instance keeps
            // freeObjectList from freeing it.
            node->object->instance = nullptr;
        }
    }
    return true;
}

qhvSearch_t *newSearch(const qhvRecog_t *recog)
{
    // The block is zeroed, and the three special values start at the model's own values, which is
    // sensitivity 0.5.
    auto *search = static_cast<qhvSearch_t *>(dbMalloc(sizeof(qhvSearch_t)));
    if (search == nullptr)
        return nullptr;
    std::memset(search, 0, sizeof *search);
    search->garbage = recog->rom->garbage;
    search->any = recog->rom->any;
    search->nota = recog->rom->nota;
    return search;
}

void freeNames(qhvSearch_t *search)
{
    // Null entries are passed to namesFree as they stand.
    for (uint32_t k = 0; k < search->nameCount; ++k)
        namesFree(search->names[k]);
    dbFree(search->names);
    search->names = nullptr;
    search->nameCount = 0;
}

// Gives the search copies of the count names objects and puts them in their places: its decoder keeps them and
// names its results from them, and the search outlives the recognizers it was made for. An object that fails
// namesValid is left in place, not copied, for the decoder to refuse in its own words. False without memory.
bool copyNames(qhvSearch_t *search, nnNames **names, uint32_t count)
{
    // nameCount is set before any cloning, so freeNames can clear a set that stopped partway.
    search->names = static_cast<nnNames **>(dbMalloc(sizeof(nnNames *) * count));
    if (search->names == nullptr)
        return false;
    std::fill_n(search->names, count, nullptr);
    search->nameCount = count;
    for (uint32_t k = 0; k < count; ++k) {
        if (names[k] == nullptr || namesValid(names[k]) == 0)
            continue;
        search->names[k] = namesClone(names[k]);
        if (search->names[k] == nullptr)
            return false;
        // The decoder is handed the search's clone in place of the recognizer's object.
        names[k] = search->names[k];
    }
    return true;
}

// Puts the network on its decoder. false with the reason (the network stays the caller's).
bool startDecoder(qhvSession_t *session, const char *call, qhvRecog_t *recog, qhvSearch_t *search, searchfC *net,
                  uint16_t nbest, float longProbability, uint32_t traceFlags, bool fromFile)
{
    // Spotting networks are the ones with start scores.
    nnNames **names = memberNames(recog, net->NNN);
    if (names == nullptr)
        return fail(session, call, "out of memory") != 0;
    const uint32_t nameCount = nameSlots(recog, net->NNN);
    // The checksums are taken of the recognizers' own objects, once in their lives.
    uint32_t *crcs = net->startScores != nullptr ? memberCrcs(recog, names, nameCount) : nullptr;
    // On failure the partial copies, the checksums and the slot list are all freed.
    if (!copyNames(search, names, nameCount)) {
        freeNames(search);
        dbFree(crcs);
        dbFree(names);
        return fail(session, call, "out of memory") != 0;
    }
    const qhvRecogRom_t *rom = recog->rom;
    if (net->startScores != nullptr) {
        // A spotting network gets the fast decoder, started with the recognizer's current spot
        // delay.
        search->fast = initFastSearchKnownNames(net, names, crcs, traceFlags, 0, recog->spotDelayMs, 0, 1.0f, 1000.0f,
                                                1000.0f, rom->shortpen, longProbability);
        if (search->fast != nullptr)
            resetFastSearch(search->fast, 0);
    } else {
        // Any other network gets the n-best decoder; an nbest of 0 is taken as 1.
        search->nbest = initNbestSearch(net, names, traceFlags, nbest == 0 ? 1 : nbest, 0, 1.0f, 500.0f,
                                        rom->shortpen, longProbability);
        if (search->nbest != nullptr)
            resetNbestSearch(search->nbest, 0);
    }
    // The slot list and checksums are needed only while the decoder is made. The names it keeps
    // are the search's clones.
    dbFree(crcs);
    dbFree(names);
    uint32_t slots = search->fast != nullptr ? search->fast->outputSlots
                     : search->nbest != nullptr ? search->nbest->outputSlots
                                                : 0;
    // The recognizer writes each member's outputs, the specials and the verification scores into the decoder's
    // output table every frame: a table too small for them is refused here rather than overrun there.
    const bool started = search->fast != nullptr || search->nbest != nullptr;
    if (started && RecognizerRecord::outputsFit(recog, net, slots)) {
        search->net = net;
        return true;
    }
    // On refusal both decoders and the name copies are freed. The network stays with the caller.
    freeFastSearch(search->fast);
    freeNbestSearch(search->nbest);
    search->fast = nullptr;
    search->nbest = nullptr;
    freeNames(search);
    // Networks from a static table get one generic text.
    if (!fromFile)
        return fail(session, call, "During initialization") != 0;
    // Text 1 is for a non-spotting network whose n-best decoder could not be made; every other
    // refusal from a file gets text 2.
    const bool nbestRefused = net->startScores == nullptr && !started;
    return fail(session, call,
                nbestRefused ? "Initialization 1: Search incompatible with language pack"
                             : "Initialization 2: Search incompatible with language pack") != 0;
}

bool recogReady(qhvSession_t *session, const char *call, const qhvRecog_t *recog, const char *missing)
{
    if (recog == nullptr)
        return fail(session, call, missing) != 0;
    // A recognizer without a feature extractor, with an extractor of kind none, or without a model
    // is refused.
    if (recog->fex == nullptr || recog->fex->kind == FEX_KIND_NONE || recog->rom == nullptr)
        return fail(session, call, "recog object not initialized.") != 0;
    return true;
}

// The length of word marker w's name, kept inside the name pool.
size_t markerLength(const searchfC *net, uint32_t w)
{
    // An offset outside the pool gives length 0. strnlen stops at the pool's end, so an
    // unterminated name is cut there.
    uint32_t at = net->markerName[w];
    if (at >= net->namePoolSize)
        return 0;
    return strnlen(reinterpret_cast<const char *>(net->namePool) + at, net->namePoolSize - at);
}

} // namespace SearchCreate

extern "C" qhvSearch_t *qhvSearchCreateFromFile(qhvSession_t *session, qhvRecog_t *recog, const char *path,
                                                uint16_t nbest)
{
    if (session == nullptr)
        return nullptr;
    // The file is read through freadStatus and closed whether or not a search results.
    FILE *file = RecognizerRecord::openFile(session, "qhvSearchCreateFromFile", path);
    if (file == nullptr)
        return nullptr;
    qhvSearch_t *search = qhvSearchCreateFromFunc(session, recog, freadStatus, file, nbest);
    std::fclose(file);
    return search;
}

extern "C" qhvSearch_t *qhvSearchCreateFromFunc(qhvSession_t *session, qhvRecog_t *recog,
                                                size_t (*readFn)(void *, size_t, size_t, void *, int *),
                                                void *stream, uint16_t nbest)
{
    using namespace SearchCreate;
    if (session == nullptr)
        return nullptr;
    // The nbest limit is checked before the recognizer; later errors are reported under the file
    // call's name.
    if (nbest > QHV_MAXBEST) {
        RecognizerRecord::failFormat(session, "qhvSearchCreateFromFunc", "Param nbest(%i) exceeds MAXBEST(%i)",
                                     static_cast<int>(nbest), QHV_MAXBEST);
        return nullptr;
    }
    if (!recogReady(session, kFromFile, recog, "Recog object not found."))
        return nullptr;
    // The error text is cleared, so a null list with no text means an empty stream rather than a
    // read failure.
    session->errorText[0] = 0;
    objectListNode *list = objReadFunc(session, readFn, stream);
    if (list == nullptr && session->errorText[0] != 0)
        return nullptr;
    qhvSearch_t *search = newSearch(recog);
    searchfC *net = nullptr;
    SearchExtras extras;
    // A failed allocation sets ok to fail's return tested against 0, and the record walk is then
    // skipped.
    bool ok = search != nullptr || fail(session, kFromFile, "out of memory") != 0;
    ok = ok && walkRecords(session, list, &net, extras);
    RecognizerRecord::freeObjectList(session, list);
    // Flags above 127 mark an unsupported version. The frame periods must compare exactly equal as
    // floats.
    if (ok && net != nullptr) {
        if (net->flags > 127)
            ok = fail(session, kFromFile, "File contains an unsupported (future) version of the search object.") != 0;
        else if (!(net->framePeriod == recog->fex->framePeriodMs))
            ok = fail(session, kFromFile, "Acoustic model and search have different frame rates.") != 0;
    }
    if (ok && net != nullptr) {
        // A delay from the file is applied before the decoder starts, so the decoder runs with it.
        // It is undone if the start fails.
        uint16_t savedDelay = recog->spotDelayMs;
        if (extras.haveDelay)
            recog->spotDelayMs = extras.delay;
        float c = extras.longProbability;
        // A negative or NaN probability falls back to the spotting default for spotting networks
        // and to the model's longpen otherwise.
        if (net->startScores != nullptr && !(c >= 0.0f))
            c = kSpotLongProbability;
        else if (net->startScores == nullptr && !(c >= 0.0f))
            c = recog->rom->longpen;
        ok = startDecoder(session, kFromFile, recog, search, net, nbest, c,
                          recog->initMode >= QHV_INIT_MODE_PHONE_ALIGN ? 1u : 0u, true);
        if (ok) {
            // The last spot positions are reset to -1, so sequential reads see no spot from an
            // earlier search.
            recog->lastSpotEnd = -1;
            recog->lastSpotStart = -1;
        } else {
            recog->spotDelayMs = savedDelay;
        }
    }
    // A stream with no network record keeps ok true. It returns a search with neither decoder,
    // which qhvSearchPhrases refuses.
    if (!ok) {
        freeSearchNet(net);
        dbFree(search);
        return nullptr;
    }
    return search;
}

extern "C" qhvSearch_t *qhvSearchCreateFromStatic(qhvSession_t *session, qhvRecog_t *recog,
                                                  const qhvSearchStaticTable *table, uint16_t index, uint16_t nbest)
{
    using namespace SearchCreate;
    if (session == nullptr)
        return nullptr;
    // This creator checks the recognizer before the nbest limit.
    if (!recogReady(session, kFromStatic, recog, "Recog object not found"))
        return nullptr;
    if (nbest > QHV_MAXBEST) {
        RecognizerRecord::failFormat(session, kFromStatic, "Param nbest(%i) exceeds MAXBEST(%i)",
                                     static_cast<int>(nbest), QHV_MAXBEST);
        return nullptr;
    }
    if (table == nullptr || index >= table->count || table->nets == nullptr || table->nets[index] == nullptr) {
        fail(session, kFromStatic, "Search index is out of range");
        return nullptr;
    }
    searchfC *net = table->nets[index];
    if (!(net->framePeriod == recog->fex->framePeriodMs)) {
        fail(session, kFromStatic, "Acoustic model and search have different frame rates.");
        return nullptr;
    }
    qhvSearch_t *search = newSearch(recog);
    if (search == nullptr) {
        fail(session, kFromStatic, "out of memory");
        return nullptr;
    }
    // Marks the network as the table's, so qhvSearchDestroy does not free it.
    search->shared = 1;
    // A static network has no raw record, so the default probability always applies.
    float c = net->startScores != nullptr ? kSpotLongProbability : recog->rom->longpen;
    const uint32_t traceFlags = recog->initMode >= QHV_INIT_MODE_PHONE_ALIGN ? 1u : 0u;
    if (!startDecoder(session, kFromStatic, recog, search, net, nbest, c, traceFlags, false)) {
        dbFree(search);
        return nullptr;
    }
    recog->lastSpotEnd = -1;
    recog->lastSpotStart = -1;
    return search;
}

extern "C" void qhvSearchDestroy(qhvSearch_t *search)
{
    if (search == nullptr)
        return;
    // The recognizer still bound is left without a decoder, which its pipe refuses, rather than with a freed one.
    if (qhvRecog_t *binder = search->binder) {
        binder->fast = nullptr;
        binder->nbest = nullptr;
        binder->search = nullptr;
    }
    freeFastSearch(search->fast);
    freeNbestSearch(search->nbest);
    SearchCreate::freeNames(search);
    // A network taken from a static table is left to that table.
    if (search->shared == 0)
        freeSearchNet(search->net);
    dbFree(search);
}

extern "C" int qhvSearchPhrases(qhvSession_t *session, const qhvSearch_t *search, char ***phrases, uint32_t *count)
{
    using RecognizerRecord::fail;
    constexpr const char *kCall = "qhvSearchPhrases";
    if (session == nullptr)
        return 0;
    if (search == nullptr)
        return fail(session, kCall, "search object not found");
    if (search->net == nullptr || (search->fast == nullptr && search->nbest == nullptr))
        return fail(session, kCall, "search not a grammar or spotting variety");
    const searchfC *net = search->net;
    // One phrase per word marker; n can be 0, giving a list that holds only its terminating null.
    uint32_t n = net->nWordMarkers;
    if (phrases != nullptr) {
        // One block: the pointer list, then the names it points at.
        size_t bytes = sizeof(char *) * (n + 1);
        for (uint32_t w = 0; w < n; ++w)
            bytes += SearchCreate::markerLength(net, w) + 1;
        auto **list = static_cast<char **>(qhvMalloc(bytes));
        if (list == nullptr)
            return fail(session, kCall, "out of memory");
        char *text = reinterpret_cast<char *>(list + n + 1);
        for (uint32_t w = 0; w < n; ++w) {
            size_t length = SearchCreate::markerLength(net, w);
            // Each name is copied at its offset in the pool, using the bounded length from
            // markerLength.
            std::memcpy(text, net->namePool + net->markerName[w], length);
            text[length] = 0;
            list[w] = text;
            text += length + 1;
        }
        list[n] = nullptr;
        *phrases = list;
    }
    if (count != nullptr)
        *count = n;
    return 1;
}

// Counts final-state entries marker by marker and returns the marker whose entry has position
// nnsvIndex. Example: markers 0 and 1 with one final entry each map index 1 to marker 1. Errors
// give fail's return minus 1; no match gives -2.
extern "C" int32_t qhvNnsvIdxToWordID(qhvSession_t *session, const qhvSearch_t *search, const qhvRecog_t *recog,
                                      uint32_t nnsvIndex)
{
    using RecognizerRecord::fail;
    constexpr const char *kCall = "qhvNnsvIdxToWordID";
    if (search == nullptr)
        return fail(session, kCall, "search object not found") - 1;
    if (search->fast == nullptr)
        return fail(session, kCall, "search not a spotting search") - 1;
    if (recog == nullptr)
        return fail(session, kCall, "recognizer object not found") - 1;
    const searchfC *net = search->net;
    if (net->nWordMarkers == 0)
        return fail(session, kCall, "search has no word markup") - 1;
    uint32_t running = 0;
    for (uint32_t w = 0; w < net->nWordMarkers; ++w) {
        // The lowest state that leads into the marker.
        uint32_t state = net->S;
        // Outer states are scanned in order and the loop stops after the first that has an arc
        // into pseudo-state S + w, so the lowest such state wins.
        for (uint32_t s = 0; s < net->S && state == net->S; ++s) {
            // States whose succCount is SEARCH_CHAIN are not searched for arcs.
            if (net->succCount[s] == SEARCH_CHAIN)
                continue;
            const uint32_t first = search_arcs::firstSuccessor(net, s);
            // Arcs are read only while inside the arc table.
            for (uint32_t i = 0; i < net->succCount[s] && first + i < net->nArcs; ++i)
                if (net->arcs[first + i] == net->S + w)
                    state = s;
        }
        // A marker that no state leads into is skipped and adds nothing to the count.
        if (state == net->S)
            continue;
        // Each final-state entry equal to the marker's state counts once, so duplicates advance
        // the index more than once.
        for (uint32_t f = 0; f < net->nFinal; ++f) {
            if (net->finalStates[f] != state)
                continue;
            if (running == nnsvIndex)
                return static_cast<int32_t>(w);
            ++running;
        }
    }
    return -2;
}
