// The N-best decoder's instance, shared by its life cycle, its frame update and its store: per token layer the
// states' scores, entry times and links, a loop state's second slot per layer, and the hashed stamp store.
#pragma once

#include <kve/kve_recognizer_search.h>

#include "Recognizer/Search/Search.h"

#include <stdint.h>

// The N-best decoder's back-trace store.
extern "C" {

void markNbestStampsFree(nbestStampStore *store);
/* release 0: every entry free, rover 0; release 1: arrays freed, capacity 0, rover 0. */
void resetNbestStampStore(nbestStampStore *store, int32_t release);
/* Index of the new stamp; the store grows as needed, turning 32-bit together with the decoder's links of every
 * layer (layers: layerCount entries, or null when the decoder holds none). STAMP_FULL only without memory. */
uint32_t addNbestStamp(nbestStampStore *store, uint16_t id, uint16_t time, uint32_t link, int16_t score,
                       uint32_t kind, const stampLinks *layers, uint32_t layerCount);
/* traceStamps over an N-best store. */
int32_t traceNbestStamps(const nbestStampStore *store, uint32_t link, uint32_t wantedKinds,
                         pathRecord *const *records, const int32_t *cumulative, uint16_t finalFrame,
                         uint32_t clockBase);

}

// Where the markers lie among a state's successor entries ([begin, end), empty without any) and what its word
// markers make of the path hash of a token leaving it: h becomes (multiplier h + offset) mod 2^16, as the word
// stamps will fold it.
struct nbestMarkers {
    uint32_t begin;
    uint32_t end;
    uint16_t multiplier;
    uint16_t offset;
};

struct nbestSearch {
    const searchfC *net;
    nnNames **names; // NNN entries, each matching its blockCrc
    int16_t weight;  // Q12
    int16_t maxBeam;
    int16_t shortPenalty;
    int16_t longPenalty;
    uint16_t trace;
    uint16_t clock;
    int16_t beam;
    int16_t frameBest;
    uint16_t nbest;

    // Layer k < nbest: per state (S entries) and per loop state's second slot (nLoopStates entries); links in the
    // store's width (the other pointer null). A state's tokens fill its first layers: after a layer not visited
    // every layer is.
    int16_t *score[NBEST_MAX];
    uint16_t *entryTime[NBEST_MAX];
    uint16_t *link16[NBEST_MAX];
    uint32_t *link32[NBEST_MAX];
    int16_t *loopScore[NBEST_MAX];
    uint16_t *loopEntryTime[NBEST_MAX];
    uint16_t *loopLink16[NBEST_MAX];
    uint32_t *loopLink32[NBEST_MAX];

    nbestStampStore *stamps;
    uint8_t *outputNeeded;
    uint32_t outputSlots;
    int16_t *outputScore; // written by the caller before each update

    uint32_t historyStep;
    uint32_t historySize; // entries of refHistory and bestHistory
    int16_t *refHistory;
    int32_t *bestHistory;

    uint8_t parityMode;
    nbestMarkers *markers; // per state, worked out once from the network
    searchModel *stateModels; // per state, its model copied from the network: one load per state instead of two
    pathRecord *paths[PATH_KINDS];
};

// The links of each layer, for addNbestStamp: layers receives nbest entries.
inline void nbestSearchLinks(nbestSearch *search, stampLinks *layers)
{
    for (uint32_t k = 0; k < search->nbest; ++k)
        layers[k] = {&search->link16[k], &search->link32[k], search->net->S,
                     &search->loopLink16[k], &search->loopLink32[k], search->net->nLoopStates};
}

// A token's link of a 16-bit or 32-bit table (the other pointer null) in the 32-bit form; 32767 reads as none.
inline uint32_t nbestReadLink(const uint16_t *links16, const uint32_t *links32, uint32_t s)
{
    if (links32 != nullptr)
        return links32[s];
    return links16[s] >= STAMP_NONE16 ? STAMP_NONE32 : links16[s];
}

inline void nbestWriteLink(uint16_t *links16, uint32_t *links32, uint32_t s, uint32_t link)
{
    if (links32 != nullptr)
        links32[s] = link;
    else
        links16[s] = static_cast<uint16_t>(link >= STAMP_NONE16 ? STAMP_NONE16 : link);
}
