// What the search code shares inside the library: the fast decoder's instance, whose fields the frame update, the
// spot decision, the back-trace stores and the recognizer's per-frame work all read and write.
#pragma once

#include <kve/kve_recognizer_search.h>

#include "Recognizer/None.h"
#include "Recognizer/Runtime/ContainerTypes.h"

#include <stdint.h>

// The id of the stamp a frame's paths start from: it names no word.
inline constexpr uint16_t kStartStampId = kNone16;

// The fast decoder's own steps: its back-trace store, its score arithmetic and the queries of its spot
// decision, and the network facts its tables are sized by.
extern "C" {

/* The output table size a decoder of a checked network needs: nOutputs, the largest svOutput + 2, and under flag
 * 0x20 nOutputs - 3 + the largest output + 1, whichever is largest. 0 for null. */
uint32_t searchOutputSlots(const searchfC *net);
void markStampsFree(stampStore *store);
/* release 0: every entry free, rover 0; release 1: arrays freed, capacity 0, rover 0. */
void resetStampStore(stampStore *store, int32_t release);
/* Index of the new stamp, or STAMP_FULL when the store is full and may not grow. links may be null when the store
 * cannot be widened by growth. */
uint32_t addStamp(stampStore *store, uint16_t id, uint16_t time, uint32_t link, int16_t score, uint32_t kind,
                  const stampLinks *links, int32_t mayGrow);
/* Turns a 16-bit store into the 32-bit form, with the decoder's links. */
void widenStampStore(stampStore *store, const stampLinks *links);
/* Grows the record's arrays to at least entries; 0 on success. */
int32_t pathRecordReserve(pathRecord *record, uint32_t entries);
/* Fills records[k] (null: kind k not wanted; bit k of wantedKinds) from the chain at link: id, start frame (the
 * stamp's time), end frame (the next stamp's time, finalFrame for the newest) and score per entry; cumulative (or
 * null) adds back each stamp frame's cumulative best; scores then become per-entry differences and total the last
 * absolute score plus clockBase. 0, or -1 without memory. */
int32_t traceStamps(const stampStore *store, uint32_t link, uint32_t wantedKinds, pathRecord *const *records,
                    const int32_t *cumulative, uint16_t finalFrame, uint32_t clockBase);
/* 256 x ln(x) for x > 0. */
int32_t lnQ8(int32_t x);
/* e^(x/1024) in units of 1/4096 (0 below -9227, 4096 for x >= 0). */
int32_t exp1024(int32_t x);
int32_t refScoreSum(const fastSearch *search, uint32_t first, uint32_t end);
uint32_t mapWordToNnsvIdx(const searchfC *net, uint32_t word, uint32_t *index);
/* The duration score (at most 0) of a spot's marker record against the first names object; P the frame period in
 * ms. */
int32_t spotDurationScore(const pathRecord *markers, const nnNames *names, int32_t P);

}

// Path record kinds of a decoder's record sets: words, markers, states; the fourth is never filled.
enum { PATH_WORDS = 0, PATH_MARKERS = 1, PATH_STATES = 2, PATH_KINDS = 4 };

// trace bits.
enum { TRACE_MARKERS = 1, TRACE_STATES = 2, TRACE_STATE_RESULTS = 4, TRACE_ASAP = 8 };

struct fastSearch {
    const searchfC *net;
    nnNames **names;    // NNN entries; all null when the network's CRCs are unchecked
    nnNames *ownedNames; // a names object attached to the instance, freed with it (null: none)
    uint16_t mode;      // network flags without bit 1, plus bit 1 while spotting
    int16_t weight;     // Q12
    int16_t maxBeam;
    int16_t absFloor;
    int16_t shortPenalty;
    int16_t longPenalty;
    uint16_t trace;
    uint16_t clock;
    uint32_t clockBase;
    int16_t beam;
    int16_t frameBest;
    uint16_t delayFrames; // SEARCH_DELAY_NONE, SEARCH_DELAY_ASAP or frames

    // Per state (S entries): a copy of its model, so that the frame update reads one table instead of two.
    searchModel *stateModels;

    // The second token slot of each loop state (nLoopStates entries); links in the store's width.
    int16_t *loopScore;
    int16_t *loopSvScore;
    uint16_t *loopSvCount;
    uint16_t *loopEntryTime;
    uint16_t *loopLink16;
    uint32_t *loopLink32;

    // Per state (S entries); svScore and svCount only while spotting; links in the store's width.
    int16_t *score;
    int16_t *svScore;
    uint16_t *svCount;
    uint16_t *entryTime;
    uint16_t *link16;
    uint32_t *link32;

    stampStore *stamps;
    uint8_t fixedStore;

    uint8_t *outputNeeded;
    uint32_t outputSlots;
    int16_t *outputScore; // written by the caller before each update

    int16_t *startScore; // nStart entries (null without startScores)

    uint16_t finalCount;
    uint16_t *spotCountdown;  // per final state: frames until its spot is due (1 due, 0 no spot waiting)
    pathRecord **spotPaths;   // finalCount x PATH_KINDS records while spotting
    pathRecord *bestPaths[PATH_KINDS];
    uint32_t pathRoom[PATH_KINDS]; // entries each kind's path records hold from the start

    uint32_t historyStep;
    uint32_t historySize; // entries of refHistory and bestHistory
    int16_t *refHistory;
    int32_t *bestHistory;

    uint8_t parityMode;
    uint32_t activeTotal;
    uint32_t activeMax;
    uint32_t pruneCount;
    uint32_t *wordBlock; // nWordMarkers entries
    int16_t *endEstimate; // ASAP only
    uint8_t allowOverlap;
    uint16_t pendingSpot;
    int32_t lastSpotEnd;
    int32_t lastSpotScore;

    // ---- the spot decision's own bookkeeping (pending spots: scores, end frames, verification scores) ----
    // (fields below this line belong to the spot decision and may be extended there)
    // Frames here are absolute (clock + clockBase), so clock rebasing leaves them alone; lastSpotEnd is one too.
    int32_t *spotScore;      // per final state: the pending spot's score, duration term applied
    uint32_t *spotStart;     // per final state: the pending spot's first frame
    uint32_t *spotEnd;       // per final state: the pending spot's end frame
    int32_t *spotSvScore;    // per final state: the pending spot's verification score (-8193 none)
    int32_t pendingScore;    // single-best: the pending spot's score
    uint32_t pendingFinal;   // single-best: index in finalStates of the pending spot's final state
    uint32_t pendingStart;   // single-best: the pending spot's first frame
    uint32_t pendingEnd;     // single-best: the pending spot's end frame
    int32_t reportedSvScore; // the verification score of the last spot reported while spotting
};

extern "C" {

// The links the decoder holds into its store, for addStamp and widenStampStore.
stampLinks fastSearchLinks(fastSearch *search);

// Marks in use exactly the stamps reachable from live tokens (states other than skipState; states at or below it
// count as live up to the clock + 1, the sweep having passed them) and from keepLink.
void collectStamps(fastSearch *search, uint32_t skipState, uint32_t keepLink);

// Adds a stamp, pruning the decoder's tokens while a fixed store is full; the new stamp's index, or STAMP_FULL when a
// pruning round freed nothing (the caller then drops the entering token).
uint32_t addFastStamp(fastSearch *search, uint16_t id, uint16_t time, uint32_t link, int16_t score, uint32_t kind,
                      uint32_t currentState, int16_t previousBest);

// Traces final state k's chain into its spot records, named as the result records are.
int32_t traceSpotPath(fastSearch *search, uint32_t k);

// maxPathStamps of the three stamp kinds at once, over a network that has passed searchNetValid.
void longestPathStamps(const searchfC *net, int32_t *longest);

// initFastSearch with the names objects' checksums already known (crcs[k] for names[k], each object already found
// valid), as a recognizer keeps them for the searches it makes; null crcs computes them.
fastSearch *initFastSearchKnownNames(const searchfC *net, nnNames *const *names, const uint32_t *crcs,
                                     uint32_t traceFlags, uint8_t parityMode, uint16_t delayMs, uint32_t stampCapacity,
                                     float weight, float maxBeam, float floor, float shortProbability,
                                     float longProbability);
}
