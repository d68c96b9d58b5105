// The converter's audio quality with its stored configurations: the THD+N of a 1 kHz tone through every set and both
// readers at a fixed step, and the loop filter locking the reader to a writer whose clock runs 100 ppm fast or slow.
// Both measures come from a least-squares sine fit in double precision (amplitude, phase, offset and frequency), so
// nothing of the converter's own arithmetic is restated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <numbers>
#include <vector>

#include "Dsp/Asrc/AsrcStoredSets.h"
#include "kve/kve_asrc.h"

namespace asrc_quality_test {

using kvetest::kStoredSets;
using kvetest::StoredSet;

constexpr double kQ31 = 2147483648.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.50118723362727224; // -6 dBFS
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The sanitizer build runs the reader some hundred times slower: there the clock test runs one second per writer,
// enough for the ring's bounds, and the lock itself is measured in the optimised build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizers = true;
#else
constexpr bool kUnderSanitizers = false;
#endif

// The solution of the n x n system a x = b (a row-major, n <= 4) by Gaussian elimination with partial pivoting.
template <int N>
void solve(double (&a)[N][N], double (&b)[N])
{
    for (int col = 0; col < N; ++col) {
        int pivot = col;
        for (int r = col + 1; r < N; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        }
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < N; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < N; ++c)
                a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    for (int r = N - 1; r >= 0; --r) {
        for (int c = r + 1; c < N; ++c)
            b[r] -= a[r][c] * b[c];
        b[r] /= a[r][r];
    }
}

// A sine fitted to a capture by least squares: x[n] ~ a cos(w m) + b sin(w m) + c with m = n - N/2, its frequency
// refined by Gauss-Newton steps from the guess (cycles per sample).
struct SineFit {
    double cycles;    // per sample
    double amplitude;
    double residualRms;

    // Residual power relative to the tone's power, in dB.
    double thdnDb() const { return 20.0 * std::log10(residualRms / (amplitude / std::numbers::sqrt2)); }
};

SineFit fitSine(const std::vector<double> &x, double cycles)
{
    const double centre = 0.5 * static_cast<double>(x.size());
    double a = 0, b = 0, c = 0;
    for (int iteration = 0; iteration < 6; ++iteration) {
        const double w = kTwoPi * cycles;
        // With the frequency column only once the amplitude is known (first pass: three parameters).
        const bool refine = iteration > 0;
        double m[4][4] = {};
        double v[4] = {};
        for (size_t n = 0; n < x.size(); ++n) {
            const double t = static_cast<double>(n) - centre;
            const double cs = std::cos(w * t), sn = std::sin(w * t);
            const double col[4] = {cs, sn, 1.0, refine ? t * (b * cs - a * sn) : 0.0};
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j)
                    m[i][j] += col[i] * col[j];
                v[i] += col[i] * x[n];
            }
        }
        if (!refine) {
            double m3[3][3], v3[3];
            for (int i = 0; i < 3; ++i) {
                v3[i] = v[i];
                for (int j = 0; j < 3; ++j)
                    m3[i][j] = m[i][j];
            }
            solve(m3, v3);
            a = v3[0], b = v3[1], c = v3[2];
            continue;
        }
        solve(m, v);
        a = v[0], b = v[1], c = v[2];
        cycles += v[3] / kTwoPi;
    }
    const double w = kTwoPi * cycles;
    double power = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) - centre;
        const double r = x[n] - (a * std::cos(w * t) + b * std::sin(w * t) + c);
        power += r * r;
    }
    return {cycles, std::hypot(a, b), std::sqrt(power / static_cast<double>(x.size()))};
}

// The 1 kHz tone as the writer's Q1.31 samples, sample n of a writer at the given rate (whole Hz): the phase taken
// modulo one period exactly, so long runs keep every bit.
int32_t toneSample(int64_t n, int64_t rate)
{
    const auto cyclesTimesRate = static_cast<int64_t>(kToneHz) * n % rate;
    const double phase = static_cast<double>(cyclesTimesRate) / static_cast<double>(rate);
    const double s = kToneAmplitude * std::sin(kTwoPi * phase);
    return static_cast<int32_t>(std::lround(s * kQ31));
}

struct Reader {
    const char *name;
    int32_t (*read)(qirn_asrc_state *, int32_t *, int32_t);
};
const Reader kReaders[] = {{"linear", qirn_asrc_read_output_linear_Q31}, {"cubic", qirn_asrc_read_output_cubic_Q31}};

// A converter on its own ring, as a caller builds it.
struct Converter {
    std::vector<int32_t> ring;
    qirn_asrc_state state{};

    Converter(const qirn_asrc_props &props, uint32_t length, uint32_t guard) : ring(size_t{length} + guard)
    {
        qirn_asrc_init_Q31(&props, ring.data(), length, guard, 1, &state);
    }
};

// Frames of the tone read through a set at a fixed step, regulation off: the writer keeps a block ahead of the
// reader, and the reader takes what the ring holds for it. The first frames (the window still filling) are skipped.
std::vector<double> convertTone(const StoredSet &set, const Reader &reader, int64_t step, size_t frames)
{
    constexpr uint32_t kLength = 1024;
    constexpr int32_t kBlock = 64;
    constexpr size_t kSkipped = 256;
    Converter conv(*set.props, kLength, 0);
    conv.state.regulate = 0;
    conv.state.step = step;
    std::vector<int32_t> in(kBlock), out(kBlock);
    std::vector<double> capture;
    int64_t written = 0;
    for (int round = 0; capture.size() < frames + kSkipped && round < 100000; ++round) {
        if (qirn_asrc_input_avail(&conv.state) >= kBlock) {
            for (int32_t k = 0; k < kBlock; ++k)
                in[k] = toneSample(written + k, set.inputRate);
            qirn_asrc_write_input_Q31(&conv.state, in.data(), kBlock);
            written += kBlock;
        }
        const int32_t n = std::min(qirn_asrc_output_avail(&conv.state), kBlock);
        if (n > 0) {
            EXPECT_EQ(reader.read(&conv.state, out.data(), n), 0);
            for (int32_t k = 0; k < n; ++k)
                capture.push_back(out[k] / kQ31);
        }
    }
    capture.erase(capture.begin(), capture.begin() + static_cast<ptrdiff_t>(std::min(capture.size(), kSkipped)));
    capture.resize(std::min(capture.size(), frames));
    return capture;
}

// The linear reader's bound per set (kStoredSets' order), a few dB above what it measures: interpolating linearly
// between neighbouring phases leaves an error that falls with M squared, so sets with few phases stay far from their
// label whatever their stop band.
const double kLinearBoundDb[] = {
    -92,  -96,  -97,  -97,  // M = 8
    -94,  -107, -109, -109, // M = 16
    -94,  -112, -120, -121, // M = 32
    -103, -115, -132, -133, // M = 64
    -103, -115, -139, -144, // M = 128
    -103, -115, -140, -149, // M = 256
    -103, -115, -140, -149, // M = 512
    -120,                   // 51200 to 48000
};

// Every set, both readers, 4096 frames of a 1 kHz tone at -6 dBFS. The 48 kHz sets are read at the step of 48 to
// 44.1 kHz, which walks every phase and fraction of the table (at their own step of one sample the phase never
// moves and only one row would be heard); the 51.2 kHz set at its own. The cubic reader reaches 10 dB past the
// label, and 140 dB in the 140 dB sets; the linear reader its own bound.
TEST(AsrcQuality, ToneKeepsItsPurityThroughEverySetAndReader)
{
    static_assert(std::size(kLinearBoundDb) == std::size(kStoredSets));
    for (size_t i = 0; i < std::size(kStoredSets); ++i) {
        const StoredSet &set = kStoredSets[i];
        const int64_t step = set.inputRate == 48000 ? (static_cast<int64_t>(set.phases) << 32) * 48000 / 44100
                                                    : set.props->nominalStep;
        const double cycles = kToneHz / static_cast<double>(set.inputRate) * static_cast<double>(step) /
                              std::ldexp(static_cast<double>(set.phases), 32);
        for (const Reader &reader : kReaders) {
            SCOPED_TRACE(std::string(set.name) + ", " + reader.name);
            const std::vector<double> y = convertTone(set, reader, step, 4096);
            ASSERT_EQ(y.size(), 4096u);
            const SineFit fit = fitSine(y, cycles);
            const bool cubic = reader.read == qirn_asrc_read_output_cubic_Q31;
            const double bound = cubic ? -std::min(set.attenuationDb + 10.0, 140.0) : kLinearBoundDb[i];
            EXPECT_LE(fit.thdnDb(), bound);
            // The rows' gain, 0.8912, on the tone; the tone where the step puts it.
            EXPECT_NEAR(fit.amplitude, 0.8912 * kToneAmplitude, 2e-4);
            EXPECT_NEAR(fit.cycles / cycles, 1.0, 1e-9);
        }
    }
}

// A writer whose clock runs 100 ppm fast, and one 100 ppm slow, against a reader taking 32 frames per block with the
// loop filter on, for 60 s of audio (one second under the sanitizers). The ring is the one an inter-instance pin
// builds for 32-frame blocks on both sides at 48 kHz with extra length 64 (rate 48000, divisor 48000): f = 32,
// L = 64 + 1 + 48000 x (32 x 6000 / 48000) / 1000 = 257, guard = 64 + 32 + 2 = 98, pre-filled with 64 zero frames.
// The writer never overruns the reader and the fill level stays near half the ring throughout; over the last 10 s
// the output tone sits at the writer's 1 kHz as the reader's clock sees it, 1000 x (1 +- 1e-4) Hz.
//
// The bound on the tone is 10 ppm, not 1: the loop filter runs in single precision, and its words are too coarse
// for that. The error integral, near -1.26e7, moves only for errors of half a unit or more, so while the fill level
// is within 16 frames of the middle the step is held wherever it last was (measured 4.9 ppm fast and 2.0 ppm slow);
// carrying the rounded-off errors does not help, since the filter's second state (near -2.2e5, in units of 1/64)
// then rounds the loop into a slow swing of some 200 ppm. A double-precision model of the filter settles within
// 0.1 ppm.
TEST(AsrcQuality, ReaderLocksToTheWritersClock)
{
    const qirn_asrc_props &props = QIRN_ASRC_48000_TO_48000_64M_100DB_PROPS;
    constexpr uint32_t kLength = 257, kGuard = 98;
    constexpr int32_t kBlock = 32;
    constexpr int64_t kBlocks = (kUnderSanitizers ? 1 : 60) * 48000 / kBlock;
    constexpr int64_t kFitBlocks = 10 * 48000 / kBlock;
    constexpr int32_t kMiddle = kLength / 2;
    for (const double offset : {1e-4, -1e-4}) {
        SCOPED_TRACE(offset);
        Converter conv(props, kLength, kGuard);
        qirn_asrc_write_zeros_Q31(&conv.state, 2 * kBlock);
        std::vector<int32_t> in(2 * kBlock), out(kBlock);
        std::vector<double> capture;
        int64_t written = 0;
        int32_t worstFree = INT32_MAX, worstDistance = 0, worstLockedDistance = 0;
        for (int64_t block = 0; block < kBlocks; ++block) {
            // The writer's frames due by the end of this block of the reader's clock.
            const double readerFrames = static_cast<double>((block + 1) * kBlock);
            const auto due = static_cast<int64_t>(std::floor(readerFrames * (1.0 + offset)));
            const auto count = static_cast<int32_t>(due - written);
            worstFree = std::min(worstFree, qirn_asrc_input_avail(&conv.state) - count);
            for (int32_t k = 0; k < count; ++k)
                in[k] = toneSample(written + k, 48000);
            ASSERT_EQ(qirn_asrc_write_input_Q31(&conv.state, in.data(), count), 0);
            written = due;
            const int32_t fill = static_cast<int32_t>(kLength) - 1 - qirn_asrc_input_avail(&conv.state);
            worstDistance = std::max(worstDistance, std::abs(fill - kMiddle));
            if (block >= kBlocks / 2)
                worstLockedDistance = std::max(worstLockedDistance, std::abs(fill - kMiddle));
            ASSERT_EQ(qirn_asrc_read_output_cubic_Q31(&conv.state, out.data(), kBlock), 0);
            if (block >= kBlocks - kFitBlocks && !kUnderSanitizers) {
                for (int32_t v : out)
                    capture.push_back(v / kQ31);
            }
        }
        EXPECT_GE(worstFree, 0);
        EXPECT_LE(worstDistance, 40); // the window (56 taps) and a block always between reader and writer
        if (kUnderSanitizers)
            continue;
        EXPECT_LE(worstLockedDistance, 24);
        const double expected = kToneHz * (1.0 + offset) / 48000.0;
        const SineFit fit = fitSine(capture, expected);
        EXPECT_NEAR(fit.cycles / expected, 1.0, 10e-6);
        EXPECT_LE(fit.thdnDb(), -110.0);
    }
}

} // namespace asrc_quality_test
