// The ZPT feature's records: the whole feature (TiskarZPTClass), its voice-activity decision (VADClass) over three
// per-frame features (XCORRClass), one adaptive floor and threshold tracker per feature (MinPeakClass with its
// FLAGBuffer), and the voiced and ambient energy (FrameEnergyClass). All arithmetic is integer: Q15 coefficients,
// 64-bit accumulators, each product shifted on its own before a sum.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kve/kve_zpt.h"

extern "C" {

// The real transform's configuration: a 2^log2Real-point forward transform run as a 2^log2Complex-point complex one.
struct ZptFftConfig {
    int32_t log2Real;        // 8
    int32_t log2Complex;     // 7
    int32_t inputShift;      // left shift of every input value
    int32_t edgeShift;       // bins 0 and N/4: shift after the split
    int32_t edgeBias;        // and the bias added before it
    int32_t binShift;        // the other bins: shift after the split
    int32_t binBias;         // and its bias
    int32_t reserved;        // 0
    int32_t inverseShift;    // first step of the inverse direction
    int32_t inverseBias;
    const int32_t *drTable;      // bit reversal of the complex points
    const int16_t *twiddleTable; // {cos, -sin} Q15 pairs of the radix-4 stages, then of the real split
};

// Two sets of square-root polynomial coefficients c0..c4 (Q15): for mantissas below 1.0, then from 1.0.
extern const int16_t Table_Sqrt[10];

// Left shifts that bring |x| (x XOR its sign) to at least 2^30; 0 for 0, 31 for -1.
int32_t _norm_c(int32_t x);
// The product of the low 16 bits of a and b, each sign-extended.
int32_t _mpy_c(int32_t a, int32_t b);
// (a x b + 2^14) >> 15 formed in 64 bits, its low 32 bits kept.
int32_t _mpylir_c(int16_t a, int32_t b);
// The 64-bit product of two int32.
int64_t _mpy32ll_c(int32_t a, int32_t b);
// The square root of x: within 0.501 of the exact root up to 2^28; above 0x3FFF0000 the doubled root of x / 4,
// saturated at 65535.
uint16_t Sqrt_Func(uint32_t x);

// Forward (direction 1): 256 real values of `in` (each saturated to 16 bits, then shifted up by the configuration's
// input shift, at most 7) in, their unscaled transform out at `out` (256 words: X[0], X[128], then re and im of
// X[1] .. X[127]), each bin rounded by the configuration's biases and shifts. The tables are the 256-point ones of
// the wake-word front end. Returns 0, or -1 (nothing written) for another direction or size, or missing tables.
int32_t CmplxMixedRadix4fftZPT(const int32_t *in, int32_t *out, const ZptFftConfig *config, int direction);

} // extern "C"

// Decisions of the last 16 frames and the raw values of the last 16, with the mean of the middle 8.
class FLAGBuffer {
public:
    static constexpr int16_t k_FLAG_MASK = -1;
    static constexpr int16_t k_LOW_BUFFER_EDGE = 4;
    static constexpr int16_t k_HIGH_BUFFER_EDGE = 12;
    static constexpr int16_t k_MID_BUFFER_LENGTH = 8;
    static constexpr int kHistory = 16;

    // value becomes the newest history entry, the mean is renewed, and the decision enters the register.
    void shiftFlag(int64_t value, bool flag);
    // The decision alone: the register becomes (register XOR 1) << 1 when set, register << 1 when not.
    void shiftFlag(bool flag);
    int64_t getBufferMean() const { return m_mean; }
    uint16_t getFlagBuffer() const { return m_register; }
    void reset();

private:
    uint16_t m_register = 0;
    int64_t m_history[kHistory] = {}; // oldest first
    int64_t m_mean = 0;
};

// A tracker's Q15 coefficient pairs, each summing to 32768, and its periods in frames; set per frame size.
struct MinPeakCoefficients {
    int16_t smooth[2]; // value smoothing: old, new
    int16_t fall[2];   // floor fall: old, new
    int16_t rise[2];   // floor rise: old, new
    int16_t fast[2];   // speech and noise levels, fast: a (old), b (new)
    int16_t slow[2];   // speech and noise levels, slow: a (old), b (new)
    int16_t avg[2];    // start-up and threshold averaging: old, new
    uint32_t updatePeriod; // frames between noise-threshold updates
    uint32_t startupCount; // below-average frames that end the start-up
};

// An adaptive floor and noise threshold for one feature, and its vote: voice when the smoothed feature rises above
// the threshold scaled by the knob.
class MinPeakClass {
public:
    static constexpr int32_t k_ENSEMBLE_VAD_LOW_VALUE = 2458;  // 0.3 in Q13
    static constexpr int32_t k_ENSEMBLE_VAD_HIGH_VALUE = 4915; // 0.6 in Q13
    static constexpr int16_t k_THR_FCENT = 19005;              // 2.32 in Q13
    static constexpr int16_t k_THR_CLARITY = 12124;            // 1.48 in Q13
    static constexpr int16_t k_THR_ENERGY = 17039;             // 2.08 in Q13

    MinPeakClass();
    void reset();
    void setFrameSize(uint32_t frameSize);
    void turnThreshKnob(int16_t knob);
    void update(int64_t value);
    void updateValue(int64_t value);
    void trackSignal2Noise(int32_t score);
    uint8_t getVADState() const { return m_voiceState; }
    int64_t getNoiseThreshold() const { return m_noiseThreshold; }
    int64_t getEstSpeechLevel() const { return m_speechLevel; }
    int64_t getEstNoiseLevel() const { return m_noiseLevel; }
    int64_t getEstSignal2Noise() const { return m_signal2Noise; }
    // Trackers constructed in this process so far.
    static uint32_t getNumFeatures() { return m_numFeatures.load(std::memory_order_relaxed); }

private:
    static std::atomic<uint32_t> m_numFeatures;

    FLAGBuffer m_flags;
    MinPeakCoefficients m_coef{};
    int64_t m_floor = 0;
    int64_t m_smoothed = 0;
    int64_t m_raw = 0;
    int64_t m_speechLevel = 0;
    int64_t m_noiseLevel = 0;
    int64_t m_signal2Noise = 0;
    int64_t m_lastBelowFloor = 0;
    uint16_t m_knob = 0;
    int64_t m_startupAverage = 0;
    int64_t m_noiseThreshold = 0;
    uint32_t m_startupCounter = 1;
    uint32_t m_framesSinceUpdate = 0;
    uint8_t m_voiceState = 0;
    uint8_t m_firstFrame = 1;
};

// Frame energy, frequency centroid and clarity of the first 128 samples of a frame.
class XCORRClass {
public:
    static constexpr int32_t k_minSearchSample = 32;
    static constexpr int32_t k_maxSearchSample = 128;
    static constexpr int kSamples = 128;          // samples of a frame the features read
    static constexpr int kTransform = 256;        // real transform length
    static constexpr int kFirstBin = 20, kLastBin = 80; // even bins summed, both ends included

    explicit XCORRClass(uint32_t frameSize);
    void calcCorrFeatures(const int16_t *frame);
    // r[L] = (sum of x[n] x[n + L], n < 128 - L) >> 5, saturated to int32, L = 0 .. 127.
    static void autocorr(const int16_t *x, int32_t *r);
    int64_t getFrameEnergy() const { return m_frameEnergy; }
    uint64_t getClarity() const { return m_clarity; }
    int64_t getFreqCentroid() const { return m_freqCentroid; }

private:
    int64_t m_frameEnergy = 0;
    uint64_t m_clarity = 0;
    int64_t m_freqCentroid = 0;
    ZptFftConfig m_fft;
};

// The voice decision of a frame: a vote of the three trackers, and a minimum frame energy.
class VADClass {
public:
    static constexpr int32_t k_ENSEMBLE_VAD_INCREMENT = 8192;
    static constexpr int32_t k_ONE_OVER_TOTAL_VAD_FEATURES = 2731; // 1/3 in Q13
    static constexpr int32_t k_ENERGY_THRESH = 200000;
    static constexpr int kTrackers = 3; // centroid, clarity, energy

    explicit VADClass(uint32_t frameSize);
    void process(const int16_t *frame, bool &vad, int64_t &energy);
    void blkReset();

private:
    int32_t m_score = 0;
    std::unique_ptr<MinPeakClass[]> m_trackers;
    std::unique_ptr<XCORRClass> m_xcorr;
    int64_t m_frameEnergy = 0;
    int64_t m_freqCentroid = 0;
    int64_t m_clarity = 0;
};

// Voiced energy (smoothed while voice lasts, with a hangover, decaying after it) and ambient energy (smoothed over
// frames without voice, held for a while after voice, read back through a short delay ring).
class FrameEnergyClass {
public:
    explicit FrameEnergyClass(uint32_t frameSize);
    void process(bool vad, int64_t energy);
    // A new ring of `length` entries (at least 1), the countdown restarted at `period`.
    void setAmbientBuffParam(uint32_t period, uint32_t length);
    void blkReset();
    int32_t getVoicedEnergy() const;
    int32_t getAmbientEnergy() const;

private:
    void advanceRing(int64_t written);

    int64_t m_voiced = 0;
    int64_t m_ambient = 0;
    uint32_t m_hangover = 0;
    uint32_t m_countdown = 0;
    std::unique_ptr<int64_t[]> m_ring;
    int64_t m_held = 0;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
    uint32_t m_period = 0;
    uint32_t m_length = 0;
    int16_t m_hangoverFrames;
    int16_t m_voicedSmoothing; // Q16
    int16_t m_voicedDecay;     // Q10
    int16_t m_ambientSmoothing; // Q16
};

// The whole feature at 256 samples per frame.
class TiskarZPTClass {
public:
    static constexpr uint32_t kFrame = TISKAR_ZPT_FRAME;

    TiskarZPTClass();
    void Process(const int16_t *frame, uint32_t *voiced, uint32_t *ambient, uint32_t *vad);

private:
    std::unique_ptr<VADClass> m_vad;
    std::unique_ptr<FrameEnergyClass> m_energy;
    int64_t m_frameEnergy = 0;
    uint8_t m_voice = 0;
};
