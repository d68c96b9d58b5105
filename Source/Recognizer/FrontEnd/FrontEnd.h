// The front end's own records, and the fixed-point steps the filter-bank and MFCC front ends share.
#pragma once

#include <kve/kve_recognizer_frontend.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <stdint.h>

// The filter bank's, the MFCC tables' and the signal measures' own steps: only the front end's calls and
// the feature extractor reach them.
extern "C" {

/* 1 when the record's counts agree with its geometry and every array it reads is present (N a power of two not
 * below the window, hop within the window, at least 2 bands, edges non-decreasing up to N / 2), else 0. A record
 * that passes can run through fbankProcess without any access outside its arrays. */
int32_t fbankTablesValid(const fbankTables *tables);
/* A new state over the tables (which it does not own), or null for null or inconsistent tables. */
fbankState *fbankStateCreate(const fbankTables *tables, uint32_t flags);
/* Starts a new utterance: samples, counters, previous sample and gain floor cleared; the flag word stays. */
void fbankStateReset(fbankState *state);
void fbankStateFree(fbankState *state);
/* The frames that n more samples complete. */
uint32_t fbankNumFrames(const fbankState *state, uint32_t n);
/* Computes the frames n more samples complete; writes up to capacity of them (bands values each) to frames[0..] and
 * their log energies to energies (when given); returns the count written. Frames beyond the capacity are computed
 * and dropped. */
uint32_t fbankProcess(fbankState *state, const int16_t *samples, uint32_t n, int16_t **frames, uint32_t capacity,
                      int16_t *energies);
/* Sets (on non-zero) or clears the masked flag bits; returns 1. */
int32_t fbankSetFlag(fbankState *state, uint32_t mask, int32_t on);
/* 1 when any masked flag bit is set, else 0. */
int32_t fbankGetFlag(const fbankState *state, uint32_t mask);
/* Shifts the vector in place by a power of two so that its largest magnitude lies in (lo, hi]; adds the right-shift
 * count (negative for left shifts) to *exponent. An all-zero vector is left alone. */
void fbankBlockNormalize(int16_t *vector, uint32_t length, int32_t lo, int32_t hi, int32_t *exponent);
/* 1 when a state can run on the record: every count matches the geometry it implies and every index the run reads
 * lies inside its array; 0 otherwise (null included). */
int32_t imfccddTablesValid(const imfccddTables *tables);
/* Mean square of the samples after the high-pass of row (b0, b1, b2, a1, a2, 0 in Q12); 0 for no samples. */
int32_t snoiseFilteredPower(const int16_t *samples, int64_t count, const int16_t *row);
/* In-place radix-2 complex FFT of 2^m points; direction 1 is forward and divides by the length. */
void snoiseFft(int16_t direction, int32_t m, double *re, double *im);

}

extern "C" {

struct fbankState {
    const fbankTables *tables;
    uint32_t frameCounter;   // frames computed since the last reset
    uint32_t buffered;       // samples held in the sample buffer
    int16_t previous;        // the input sample just before the next frame, for pre-emphasis
    int16_t *samples;        // W samples
    int16_t *fft;            // N values; the power spectrum takes its place as N/2 32-bit values
    int16_t *bandValues;     // B values
    uint32_t energyMantissa; // per frame
    int32_t energyOffset;    // Q10
    uint32_t flags;          // FBANK_AGC
    int32_t energyExponent;  // per frame
    int32_t agcFloor;
};

struct imfccddState {
    const imfccddTables *tables;
    uint32_t frameCounter; // frames computed since the last reset
    uint32_t buffered;     // samples held in the sample buffer
    int16_t previous;
    uint16_t meanCount;
    int16_t *samples;   // W
    int16_t *fft;       // N
    int16_t *bandValues; // B
    int16_t *mean;      // nc
    int16_t **history;  // h pointers into one block of h x nc values; frame t at t mod h
    uint32_t *power;    // N/2 + 1 bin powers of the frame at work; the transform's twiddles before them
};

struct fexFbankImpl {
    fbankState *state;
    fbankTables *tables;
    int16_t *zeroFrame; // max(frameDim, windowFrames) zeros: a zero frame, or the zero energies of a window
    buffer *frameRing;  // items of frameDim values
    buffer *energyRing; // items of one value
    uint32_t contextBefore;
    uint32_t contextAfter;
    uint32_t ownsTables;
};

struct fexImfccddImpl {
    imfccddState *state;
    imfccddTables *tables;
    uint32_t ownsTables;
};

// The pieces both extractor kinds share (FeatureExtractor.cpp).
// A zeroed array of count 16-bit values, freed with fexFreeBuffer; null for 0 or without memory.
int16_t *fexZeroValues(uint64_t count);
// n frame pointers over one zeroed block of blockFrames x stride values, entry k at k x stride, freed with
// fexFreeArray; null for n = 0 or without memory.
int16_t **fexFrameArray(uint32_t n, uint64_t blockFrames, uint32_t stride);
// 1 when the two records of the named table container encode to the same bytes; 0 when they differ or either
// cannot be encoded.
int32_t fexTablesEncodeAlike(qhvSession_t *session, const char *container, const void *a, const void *b);

struct efsdet {
    uint16_t framePeriodUs;
    uint16_t endHold;
    uint16_t timeout;
    uint16_t maxLength;
    uint16_t minSpeech;
    uint16_t leadMargin;
    uint16_t startHold;
    uint16_t historyLength; // lead margin + start hold + 1
    uint16_t featureDim;
    uint16_t historyIndex;  // next slot to write
    uint16_t historyFilled; // slots written since the history was last emptied, up to historyLength
    uint16_t slowCap;
    uint16_t fastCap;
    uint16_t slowWeight;
    uint16_t fastWeight;
    int16_t slowLevel;
    int16_t fastLevel;
    uint32_t frameCounter;
    uint32_t referenceFrame; // the timeout counts from here
    uint32_t speechStart;
    uint32_t speechEnd;      // start of the trailing quiet, or the stop frame
    uint32_t holdOff;        // frames during which the levels stay
    uint16_t startThreshold;   // x 1000
    int16_t continueThreshold; // x 1000
    uint8_t differenceMode;    // 1: fast - slow; 0: 1000 x fast / slow
    uint8_t state;
    uint8_t outputStarted;
    int16_t **history;         // historyLength pointers into one block of historyLength x featureDim values
};

struct snrEstimator {
    float historyMode;
    uint32_t tableSize; // 128
    float *dbTable;     // entry i = 10^(i/10)
    float featureType;
    float framePeriodMs;
    float speechTimeMs;
    float noiseTimeMs;
    float noResult;
    float deviationDefault;
    float leadTimeMs;
    float stepTimeMs;
    float historyTimeMs;
    float speechFrames;
    float noiseFrames;
    uint32_t leadFrames;
    uint32_t stepFrames;
    uint32_t historyLength;
    uint32_t historyIndex;
    float *speechHistory;
    float *noiseHistory;
    float *powerHistory;
    float speechWeight;
    float speechLevel;
    float noiseWeight;
    float noiseLevel;
    float snr;
    float noisePower;
    float signalDb;
    float noiseDb;
    float deviation;
};

// The natural log of mantissa x 2^exponent in Q10 from the 512-entry Q10 table of ln(1 + i/512), ln 2 taken as
// 181704 / 256; saturated to 16 bits. A zero mantissa, or an exponent that ends negative, gives 0.
int16_t feFixedLog(uint32_t mantissa, int32_t exponent, const int16_t *logTable);

// The Hamming weight of window sample i of W from a half-window table of floor(W / 2) entries: entry min(i, W-1-i);
// the centre sample of an odd window, which the table lacks, weighs 32767.
inline int32_t feWindowWeight(const int16_t *halfWindow, uint32_t window, uint32_t i)
{
    const uint32_t j = i < window - 1 - i ? i : window - 1 - i;
    return j < window / 2 ? halfWindow[j] : 32767;
}

// The filter bank's front processing of one frame: copies the W samples to out and zeroes it up to fftLength, scales
// window and previous sample together so that their largest magnitude lies in (8192, 16384], then applies
// pre-emphasis (31785 / 32768) and the window with a final >> 16. Returns the scale exponent (right shifts positive).
int32_t feFrontProcess(const int16_t *samples, uint32_t window, uint32_t fftLength, const int16_t *halfWindow,
                       int16_t previous, int16_t *out);

// One band's weighted power: over count bins from power[0] with Q15 weights (32768 = 1.0), each term shifted right
// by the running shift *shift (the caller starts it at 0); the 32-bit sum is halved (and *shift grown) whenever its
// top bit is set.
uint32_t feBandSum(const uint32_t *power, const uint16_t *weights, uint32_t count, int32_t *shift);

// Shifts every value right by s (arithmetic) when s > 0, left by -s when s < 0, kept to 16 bits.
void feShiftBlock(int16_t *vector, uint32_t length, int32_t s);

// Bit-reversal permutation of points complex values held interleaved (real at even, imaginary at odd positions).
void feBitReverse(int16_t *data, uint32_t points);

// The twiddle cos and sin of angle 2 pi k / N, 0 <= k <= N/2, in the scale of the quarter-wave cosine table it reads
// (cos 2 pi j / N, j = 0 .. N/4): the table's Q12 in the filter bank, the MFCC record's Q8.
inline void feTwiddle(const int16_t *quarter, uint32_t fftLength, uint32_t k, int32_t *c, int32_t *s)
{
    const uint32_t q = fftLength / 4;
    if (k <= q) {
        *c = quarter[k];
        *s = quarter[q - k];
    } else {
        *c = -quarter[fftLength / 2 - k];
        *s = quarter[k - q];
    }
}

// Saturates to the feature range +-32767.
inline int16_t feSaturate(int64_t value)
{
    return static_cast<int16_t>(value > 32767 ? 32767 : value < -32767 ? -32767 : value);
}

}
