#include "Voice/Zpt/Zpt.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "Dsp/Fract32.h"
#include "Voice/Trigger/FixedButterflies.h"
#include "Voice/Trigger/TriggerTables.h"

// File-local names stay in a namespace of their own: the library compiles its sources in unity batches.
namespace zpt_feature {

using namespace vtl_fixed_butterflies;

// (c x v) >> 15: a Q15 coefficient times a 64-bit value, shifted arithmetically on its own.
inline int64_t q15(int16_t c, int64_t v) { return (int64_t{c} * v) >> 15; }

// (c x v) >> 16: a Q16 coefficient times a 64-bit value.
inline int64_t q16(int16_t c, int64_t v) { return (int64_t{c} * v) >> 16; }

// The per-frame-size constants of a tracker; frame size 256 is the feature's, 240 and any other the alternatives.
constexpr MinPeakCoefficients kTracker256{{25523, 7245}, {3631, 29137}, {32538, 230}, {20972, 11796},
                                          {32116, 652},  {32441, 327},  60,           60};
constexpr MinPeakCoefficients kTracker240{{25925, 6843}, {4166, 28602}, {32552, 216}, {21565, 11203},
                                          {32156, 612},  {32461, 307},  67,           67};
constexpr MinPeakCoefficients kTrackerOther{{28920, 3848}, {10908, 21860}, {32653, 115}, {26214, 6554},
                                            {32440, 328},  {32604, 164},   125,          125};

struct EnergyConstants {
    int16_t hangover, voicedSmoothing, voicedDecay, ambientSmoothing;
    uint32_t period, length;
};
constexpr EnergyConstants kEnergy256{25, 1311, 102, 786, 9, 5};
constexpr EnergyConstants kEnergy240{27, 1229, 96, 737, 10, 5};
constexpr EnergyConstants kEnergyOther{50, 655, 51, 393, 18, 10};

// The feature's transform: 256 real points, the input shifted up 7 bits, bins rounded back to the sample scale.
constexpr ZptFftConfig kFft256{8, 7, 7, 7, 64, 8, 128, 0, 8, 128, FFT256_DrTable, FFT256_TwiddleTable};


// The transform: 256 real points as 128 complex ones; its twiddle table holds the radix-4 stages' {cos, -sin}
// triples (angles 2k, k, 3k of 2 pi / 4L for the stages joining blocks of L = 2, 8, 32 points), then the real
// split's angles k 2 pi / 256, k = 0 .. 64.
constexpr int32_t kRealPoints = 256, kComplexPoints = 128;

// floor(a x w / 2^15) for a Q15 twiddle part w, without a 64-bit product: (a >> 15) w + (((a AND 0x7FFF) w) >> 15).
inline int32_t mulQ15(int32_t a, int16_t w) { return (a >> 15) * w + (((a & 0x7FFF) * w) >> 15); }

// (re + i im) x (w[0] + i w[1]), each part by mulQ15.
struct FloorTurn {
    void operator()(int32_t &re, int32_t &im, const int16_t *w) const
    {
        const int32_t r = mulQ15(re, w[0]) - mulQ15(im, w[1]);
        im = mulQ15(re, w[1]) + mulQ15(im, w[0]);
        re = r;
    }
};

// (v + bias) >> shift in 64 bits, the low 32 bits kept: one bin brought back from the transform's working scale.
inline int32_t rescale(int64_t v, int64_t bias, int32_t shift) { return static_cast<int32_t>((v + bias) >> shift); }

// The half spectrum of the real input from the complex transform Z of its even and odd samples, in place: X[0] and
// X[N/2] from Z[0], X[N/4] = conj Z[M/2], and for k, M - k together 2X[k] = (Z[k] + conj Z[M-k]) - i W^k (Z[k] -
// conj Z[M-k]) formed exactly at 2^15; each bin is rounded back by the configuration's bias and shift.
void realSplit(int32_t *data, const int16_t *twiddles, const ZptFftConfig &config)
{
    const int32_t edgeShift = std::clamp(config.edgeShift, 0, 62);
    const int32_t binShift = std::clamp(config.binShift, 0, 47) + 15;
    const int64_t edgeBias = config.edgeBias, binBias = int64_t{config.binBias} << 15;
    const int64_t z0r = data[0], z0i = data[1];
    data[0] = rescale(z0r + z0i, edgeBias, edgeShift);
    data[1] = rescale(z0r - z0i, edgeBias, edgeShift);
    int32_t *quarter = data + kComplexPoints;
    quarter[0] = rescale(quarter[0], edgeBias, edgeShift);
    quarter[1] = rescale(-int64_t{quarter[1]}, edgeBias, edgeShift);
    const auto round = [binBias, binShift](int64_t v) { return rescale(v, binBias, binShift); };
    for (int32_t k = 1; k < kComplexPoints / 2; ++k)
        splitPair(data + 2 * k, data + 2 * (kComplexPoints - k), twiddles + 2 * k, round);
}

} // namespace zpt_feature

using namespace zpt_feature;

extern "C" {

const int16_t Table_Sqrt[10] = {-23697, 1562, -12720, 23126, 23171, -1784, 8051, -11014, 23136, 23171};

int32_t _norm_c(int32_t x)
{
    const uint32_t magnitude = static_cast<uint32_t>(x ^ (x >> 31));
    if (magnitude == 0)
        return x == 0 ? 0 : 31;
    return std::countl_zero(magnitude) - 1;
}

int32_t _mpy_c(int32_t a, int32_t b)
{
    return int32_t{static_cast<int16_t>(a)} * int32_t{static_cast<int16_t>(b)};
}

int32_t _mpylir_c(int16_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b + 16384) >> 15); }

int64_t _mpy32ll_c(int32_t a, int32_t b) { return int64_t{a} * b; }

// A quartic in the mantissa normalised by an even shift, then one step of correction by the remainder x - s^2; the
// doubled root of a quartered input saturates at 65535 rather than wrapping to 0.
uint16_t Sqrt_Func(uint32_t x)
{
    const bool quartered = x > 0x3FFF0000u;
    if (quartered)
        x >>= 2;
    if (x == 0)
        return 0;
    const int32_t y = static_cast<int32_t>(2 * x);
    const int32_t e = _norm_c(y) >> 1;
    const int32_t z = static_cast<int32_t>((static_cast<uint32_t>(y) << (2 * e)) >> 16) - 16384;
    const int16_t *c = z < 0 ? Table_Sqrt : Table_Sqrt + 5;
    int32_t t = _mpylir_c(c[0], 2 * z);
    t = _mpylir_c(static_cast<int16_t>(c[1] + t), z);
    t = _mpylir_c(static_cast<int16_t>(c[2] + t), z);
    t = _mpylir_c(static_cast<int16_t>(c[3] + t), z);
    const int32_t s = (c[4] + t) >> e;
    const int32_t d = static_cast<int32_t>(x) - _mpy_c(s, s);
    int32_t root = s < d ? s + 1 : d < -s ? s - 1 : s;
    if (quartered)
        root *= 2;
    return static_cast<uint16_t>(std::clamp(root, 0, 65535));
}

int32_t CmplxMixedRadix4fftZPT(const int32_t *in, int32_t *out, const ZptFftConfig *config, int direction)
{
    if (direction != 1 || config == nullptr || config->log2Real != 8 || config->log2Complex != 7 ||
        config->drTable == nullptr || config->twiddleTable == nullptr)
        return -1;
    // At most 7 bits up: a 128-point transform of 16-bit values then stays within 2^30 through every stage.
    const int32_t inputShift = std::clamp(config->inputShift, 0, 7);
    for (int32_t i = 0; i < kRealPoints; ++i)
        out[i] = std::clamp(in[i], int32_t{INT16_MIN}, int32_t{INT16_MAX}) * (int32_t{1} << inputShift);

    bitReverse(out, config->drTable, kComplexPoints);
    radix2Stage(out, kComplexPoints);
    const int16_t *twiddles = config->twiddleTable;
    // Without scaling. The first point of each block meets only the angle 0 and is not turned: a twiddle of 32767
    // for 1 would shrink every bin by 2^-15 per stage.
    for (int32_t length = 2; length < kComplexPoints; length *= 4) {
        radix4Stage<1>(out, kComplexPoints, length, twiddles, FloorTurn{});
        twiddles += 6 * length;
    }
    realSplit(out, twiddles, *config);
    return 0;
}

} // extern "C"

void FLAGBuffer::shiftFlag(bool flag)
{
    const uint32_t next = flag ? (m_register ^ 1u) << 1 : uint32_t{m_register} << 1;
    m_register = static_cast<uint16_t>(next & static_cast<uint16_t>(k_FLAG_MASK));
}

void FLAGBuffer::shiftFlag(int64_t value, bool flag)
{
    std::copy(m_history + 1, m_history + kHistory, m_history);
    m_history[kHistory - 1] = value;
    int64_t sum = 0;
    for (int i = k_LOW_BUFFER_EDGE; i < k_HIGH_BUFFER_EDGE; ++i)
        sum += m_history[i];
    m_mean = sum >> std::countr_zero(static_cast<uint32_t>(k_MID_BUFFER_LENGTH));
    shiftFlag(flag);
}

void FLAGBuffer::reset()
{
    m_register = 0;
    std::fill(m_history, m_history + kHistory, 0);
}

std::atomic<uint32_t> MinPeakClass::m_numFeatures{0};

MinPeakClass::MinPeakClass()
{
    reset();
    m_numFeatures.fetch_add(1, std::memory_order_relaxed);
}

void MinPeakClass::reset()
{
    m_lastBelowFloor = 0;
    m_startupCounter = 1;
    m_framesSinceUpdate = 0;
    m_noiseThreshold = 0;
    m_knob = 0;
    m_smoothed = m_raw = 0;
    m_speechLevel = m_noiseLevel = m_signal2Noise = 0;
    m_floor = 0;
    m_startupAverage = 0;
    m_voiceState = 0;
    m_firstFrame = 1;
    m_flags.reset();
}

void MinPeakClass::setFrameSize(uint32_t frameSize)
{
    m_coef = frameSize == 256 ? kTracker256 : frameSize == 240 ? kTracker240 : kTrackerOther;
}

void MinPeakClass::turnThreshKnob(int16_t knob) { m_knob = static_cast<uint16_t>(knob); }

void MinPeakClass::updateValue(int64_t value)
{
    m_smoothed = q15(m_coef.smooth[1], value) + q15(m_coef.smooth[0], m_smoothed);
    if (m_smoothed < m_floor) {
        m_lastBelowFloor = m_smoothed;
        m_framesSinceUpdate = 0;
        m_floor = q15(m_coef.fall[1], m_smoothed) + q15(m_coef.fall[0], m_floor);
        return;
    }
    if (m_framesSinceUpdate >= m_coef.updatePeriod) {
        m_noiseThreshold = q15(m_coef.fall[0], m_noiseThreshold) + q15(m_coef.fall[1], m_lastBelowFloor);
        m_framesSinceUpdate = 0;
    } else {
        m_framesSinceUpdate += 1;
    }
    m_floor = q15(m_coef.rise[1], m_smoothed) + q15(m_coef.rise[0], m_floor);
}

void MinPeakClass::update(int64_t value)
{
    m_raw = value;
    if (m_firstFrame) {
        m_floor = m_smoothed = value;
        m_firstFrame = 0;
    } else {
        updateValue(value);
        if (m_startupCounter >= m_coef.startupCount) {
            m_voiceState = m_smoothed > ((int64_t{m_knob} * m_noiseThreshold) >> 13) ? 1 : 0;
        } else {
            if (value < m_smoothed)
                m_startupCounter += 1;
            m_voiceState = 0;
            m_startupAverage = q15(m_coef.avg[1], value) + q15(m_coef.avg[0], m_startupAverage);
            m_noiseThreshold = m_startupAverage;
        }
    }
    m_flags.shiftFlag(value, m_voiceState != 0);
    // Fifteen frames without a vote: the threshold follows the recent mean of the feature.
    if ((m_flags.getFlagBuffer() & static_cast<uint16_t>(FLAGBuffer::k_FLAG_MASK)) == 0)
        m_noiseThreshold = q15(m_coef.avg[0], m_noiseThreshold) + q15(m_coef.avg[1], m_flags.getBufferMean());
}

void MinPeakClass::trackSignal2Noise(int32_t score)
{
    if (score >= k_ENSEMBLE_VAD_HIGH_VALUE) {
        m_speechLevel = q15(m_coef.fast[1], m_raw) + q15(m_coef.fast[0], m_speechLevel);
    } else if (score >= k_ENSEMBLE_VAD_LOW_VALUE) {
        m_speechLevel = q15(m_coef.slow[1], m_raw) + q15(m_coef.slow[0], m_speechLevel);
        m_noiseLevel = q15(m_coef.slow[1], m_raw) + q15(m_coef.slow[0], m_noiseLevel);
    } else {
        m_noiseLevel = q15(m_coef.fast[0], m_noiseLevel) + q15(m_coef.fast[1], m_raw);
    }
    m_signal2Noise = m_noiseLevel > 0 ? m_speechLevel / m_noiseLevel : 1;
}

XCORRClass::XCORRClass(uint32_t) : m_fft(kFft256) {}

void XCORRClass::autocorr(const int16_t *x, int32_t *r)
{
    for (int lag = 0; lag < kSamples; ++lag) {
        int64_t sum = 0;
        for (int n = 0; n + lag < kSamples; ++n)
            sum += int32_t{x[n]} * int32_t{x[n + lag]};
        r[lag] = kve_saturate64(sum >> 5);
    }
}

void XCORRClass::calcCorrFeatures(const int16_t *frame)
{
    int32_t in[kTransform] = {};
    int32_t spectrum[kTransform];
    std::copy(frame, frame + kSamples, in);
    CmplxMixedRadix4fftZPT(in, spectrum, &m_fft, 1);

    int64_t energy = 0, moment = 0;
    for (int k = kFirstBin; k <= kLastBin; k += 2) {
        const int64_t p = _mpy32ll_c(spectrum[2 * k], spectrum[2 * k]) +
                          _mpy32ll_c(spectrum[2 * k + 1], spectrum[2 * k + 1]);
        energy += p;
        moment += k * p;
    }
    m_frameEnergy = energy;
    m_freqCentroid = (moment + 2048) >> 12;

    // Clarity: how deep the autocorrelation's best match over the pitch lags is against its worst, as a root.
    int32_t r[kSamples];
    autocorr(frame, r);
    int64_t mn = INT64_MAX, mx = INT64_MIN;
    for (int lag = k_minSearchSample; lag < k_maxSearchSample; ++lag) {
        const int64_t d = int64_t{r[0]} - r[lag];
        mn = std::min(mn, d);
        mx = std::max(mx, d);
    }
    m_clarity = 0;
    if (mx >= 1) {
        const uint64_t ratio = (static_cast<uint64_t>(mn) << 28) / static_cast<uint64_t>(mx);
        m_clarity = Sqrt_Func(static_cast<uint32_t>(ratio));
    }
}

VADClass::VADClass(uint32_t frameSize)
    : m_trackers(new MinPeakClass[kTrackers]), m_xcorr(new XCORRClass(frameSize))
{
    for (int i = 0; i < kTrackers; ++i)
        m_trackers[i].setFrameSize(frameSize);
    blkReset();
}

void VADClass::blkReset()
{
    m_score = 0;
    m_frameEnergy = m_freqCentroid = m_clarity = 0;
    constexpr int16_t knobs[kTrackers] = {MinPeakClass::k_THR_FCENT, MinPeakClass::k_THR_CLARITY,
                                          MinPeakClass::k_THR_ENERGY};
    for (int i = 0; i < kTrackers; ++i) {
        m_trackers[i].reset();
        m_trackers[i].turnThreshKnob(knobs[i]);
    }
}

void VADClass::process(const int16_t *frame, bool &vad, int64_t &energy)
{
    m_score = 0;
    vad = false;
    m_xcorr->calcCorrFeatures(frame);
    m_freqCentroid = m_xcorr->getFreqCentroid();
    m_clarity = static_cast<int64_t>(m_xcorr->getClarity());
    m_frameEnergy = m_xcorr->getFrameEnergy();
    m_trackers[0].update(m_freqCentroid);
    m_trackers[1].update(m_clarity);
    m_trackers[2].update(m_frameEnergy);
    for (int i = 0; i < kTrackers; ++i)
        if (m_trackers[i].getVADState())
            m_score += k_ENSEMBLE_VAD_INCREMENT;
    // Q13 fraction of the voting trackers: 0, 2731, 5462 or 8193.
    m_score = (m_score * k_ONE_OVER_TOTAL_VAD_FEATURES) >> 13;
    for (int i = 0; i < kTrackers; ++i)
        m_trackers[i].trackSignal2Noise(m_score);
    energy = m_frameEnergy;
    vad = m_score >= MinPeakClass::k_ENSEMBLE_VAD_HIGH_VALUE && m_frameEnergy > k_ENERGY_THRESH;
}

FrameEnergyClass::FrameEnergyClass(uint32_t frameSize)
{
    const EnergyConstants &k = frameSize == 256 ? kEnergy256 : frameSize == 240 ? kEnergy240 : kEnergyOther;
    m_hangoverFrames = k.hangover;
    m_voicedSmoothing = k.voicedSmoothing;
    m_voicedDecay = k.voicedDecay;
    m_ambientSmoothing = k.ambientSmoothing;
    setAmbientBuffParam(k.period, k.length);
}

void FrameEnergyClass::setAmbientBuffParam(uint32_t period, uint32_t length)
{
    length = std::max(length, 1u);
    m_ring.reset(new int64_t[length]);
    m_period = period;
    m_length = length;
    blkReset();
}

void FrameEnergyClass::blkReset()
{
    m_countdown = m_period;
    m_held = 0;
    std::fill(m_ring.get(), m_ring.get() + m_length, 0);
    m_read = 0;
    m_write = m_length - 1;
}

// Stores `written` at the write index and moves both indices one entry on, wrapping at the ring's end.
void FrameEnergyClass::advanceRing(int64_t written)
{
    m_ring[m_write] = written;
    m_write = m_write + 1 == m_length ? 0 : m_write + 1;
    m_read = m_read + 1 == m_length ? 0 : m_read + 1;
}

void FrameEnergyClass::process(bool vad, int64_t energy)
{
    if (m_hangover > 0)
        m_hangover -= 1;
    if (m_countdown > 0)
        m_countdown -= 1;
    if (m_hangover == 0)
        m_voiced -= (int64_t{m_voicedDecay} * m_voiced) >> 10;
    if (m_hangover == 0 || vad)
        m_voiced += q16(m_voicedSmoothing, energy) - q16(m_voicedSmoothing, m_voiced);
    if (vad) {
        m_hangover = static_cast<uint32_t>(m_hangoverFrames);
        m_countdown = m_period;
        return;
    }
    if (m_countdown > 0) {
        // Just after voice: the ambient estimate holds its last value.
        advanceRing(m_held);
        m_ring[m_read] = m_held;
        m_ambient = m_held;
    } else {
        m_ambient -= q16(m_ambientSmoothing, m_ambient - energy);
        advanceRing(m_ambient);
        m_held = m_ring[m_read];
    }
}

int32_t FrameEnergyClass::getVoicedEnergy() const { return kve_saturate64(m_voiced); }

int32_t FrameEnergyClass::getAmbientEnergy() const { return kve_saturate64(m_ring[m_read]); }

TiskarZPTClass::TiskarZPTClass() : m_vad(new VADClass(kFrame)), m_energy(new FrameEnergyClass(kFrame)) {}

void TiskarZPTClass::Process(const int16_t *frame, uint32_t *voiced, uint32_t *ambient, uint32_t *vad)
{
    bool flag = false;
    m_vad->process(frame, flag, m_frameEnergy);
    m_energy->process(flag, m_frameEnergy);
    m_voice = flag ? 1 : 0;
    if (voiced != nullptr)
        *voiced = static_cast<uint32_t>(m_energy->getVoicedEnergy());
    if (ambient != nullptr)
        *ambient = static_cast<uint32_t>(m_energy->getAmbientEnergy());
    if (vad != nullptr)
        *vad = m_voice;
}

extern "C" {

void *tiskar_zpt_create(void)
{
    try {
        return new TiskarZPTClass();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int32_t tiskar_zpt_process(void *handle, const int16_t frame[TISKAR_ZPT_FRAME], uint32_t *voiced,
                           uint32_t *ambient, uint32_t *vad)
{
    if (handle == nullptr || frame == nullptr)
        return -1;
    static_cast<TiskarZPTClass *>(handle)->Process(frame, voiced, ambient, vad);
    return 0;
}

void tiskar_zpt_destroy(void *handle) { delete static_cast<TiskarZPTClass *>(handle); }

} // extern "C"
