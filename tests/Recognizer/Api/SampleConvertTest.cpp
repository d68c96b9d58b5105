// The sample converter held to an integer model of its filter written in Python: the same samples, call by call, at
// every usual rate into a 16 kHz model; the same stream whatever the chunks; a gain of 0.8; streams long enough to
// pass where 32-bit positions would wrap; and the aliases it lets through from 48 kHz.
#include <gtest/gtest.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include "Recognizer/Api/Handles.h"
#include "support/SlowBuilds.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace sample_convert_test {

constexpr bool kUnderSanitizers = kvetest::kSanitized;

using Samples = std::vector<int16_t>;

using recognizer_handles::kModels;
using recognizer_handles::Recog;
using recognizer_handles::Session;

// What a run of calls made: each call's samples, and all of them in order.
struct Converted {
    std::vector<Samples> calls;
    Samples all;
    bool ok = true;
};

class Converter {
public:
    explicit Converter(uint64_t modelRate = 16000) : recog_(qhvRecogCreateStub(session_.get(), modelRate)) {}
    Converter(const std::string &model)
        : recog_(qhvRecogCreateFromFile(session_.get(), (kModels + model).c_str(), 16000, 65535, 0))
    {
    }

    qhvSession_t *session() const { return session_.get(); }
    qhvRecog_t *recog() const { return recog_.get(); }

    // One call; its samples are appended to `into`.
    int call(uint64_t rate, const int16_t *x, uint64_t count, Converted &into)
    {
        int16_t *out = reinterpret_cast<int16_t *>(1);
        uint64_t n = 12345;
        const int status = qhvRecogSampleConvert(session(), recog(), rate, x, count, &out, &n);
        Samples made(out, out + (out != nullptr ? n : 0));
        EXPECT_EQ(out == nullptr, n == 0) << "a call hands out samples exactly when it made some";
        qhvFree(out);
        into.all.insert(into.all.end(), made.begin(), made.end());
        into.calls.push_back(std::move(made));
        into.ok = into.ok && status == 1;
        return status;
    }

    // The input in chunks of the given sizes, taken in turn until it is spent, then a flush if asked.
    Converted run(uint64_t rate, const Samples &x, const std::vector<size_t> &chunks, bool flush)
    {
        Converted c;
        for (size_t at = 0, turn = 0; at < x.size(); ++turn) {
            const size_t n = std::min(chunks[turn % chunks.size()], x.size() - at);
            call(rate, x.data() + at, n, c);
            at += n;
        }
        if (flush) {
            const int16_t none = 0;
            call(rate, &none, 0, c);
        }
        return c;
    }

private:
    Session session_{qhvSessionCreate()};
    Recog recog_;
};

// A test input at a rate: a sweep from 0 to the rate's half over noise for the first second, then 0.2 s of
// full-scale random signs, which drive the sums past 16 bits, then 0.1 s of silence.
Samples testInput(uint32_t rate)
{
    Samples x;
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    double phase = 0.0;
    for (uint32_t i = 0; i < rate; ++i) {
        phase += std::numbers::pi * i / rate;
        const double noise = (static_cast<double>(next() % 2001) - 1000.0);
        x.push_back(static_cast<int16_t>(std::lround(12000.0 * std::sin(phase) + noise)));
    }
    for (uint32_t i = 0; i < rate / 5; ++i)
        x.push_back(next() & 1 ? 32767 : -32768);
    x.resize(x.size() + rate / 10, 0);
    return x;
}

// What the model made call by call, and its taps, L and M.
struct Modelled {
    uint32_t taps = 0, up = 0, down = 0;
    std::vector<Samples> calls;
    Samples all;
};

std::string chunkList(const std::vector<size_t> &chunks)
{
    std::string text;
    for (size_t c : chunks)
        text += (text.empty() ? "" : ",") + std::to_string(c);
    return text;
}

Modelled modelled(const kvetest::ScratchDir &dir, uint32_t rate, const Samples &x, const std::vector<size_t> &chunks)
{
    const std::string path = dir / "input.raw";
    FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return {};
    std::fwrite(x.data(), sizeof(int16_t), x.size(), file);
    std::fclose(file);
    const std::vector<double> v = kvetest::runOracle(
        "sample_convert.py", {"run", std::to_string(rate), "16000", path, chunkList(chunks), "1"});
    Modelled m;
    if (v.size() < 3)
        return m;
    m.taps = static_cast<uint32_t>(v[0]);
    m.up = static_cast<uint32_t>(v[1]);
    m.down = static_cast<uint32_t>(v[2]);
    for (size_t at = 3; at < v.size();) {
        const auto n = static_cast<size_t>(v[at++]);
        Samples made;
        for (size_t k = 0; k < n && at < v.size(); ++k)
            made.push_back(static_cast<int16_t>(v[at++]));
        m.all.insert(m.all.end(), made.begin(), made.end());
        m.calls.push_back(std::move(made));
    }
    return m;
}

// The first index where two streams differ within their common length, or that length.
size_t firstDifference(const Samples &a, const Samples &b)
{
    const size_t n = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

struct RateCase {
    uint32_t rate;
    uint32_t taps, up, down;
    std::vector<size_t> chunks;
};

class SampleConvertRates : public testing::TestWithParam<RateCase> {};

// Call by call, sample for sample, as the model makes them, and the same stream in single samples, in one piece and
// in uneven chunks: every output is the same whatever the chunks, and a flush gives what the held samples still owe
// (to within the one output whose position the chunks decide).
TEST_P(SampleConvertRates, MatchesTheIntegerModelInAnyChunks)
{
    const RateCase &rc = GetParam();
    kvetest::ScratchDir dir;
    const Samples x = testInput(rc.rate);
    const Modelled m = modelled(dir, rc.rate, x, rc.chunks);
    ASSERT_FALSE(m.calls.empty()) << "the model ran";
    EXPECT_EQ(m.taps, rc.taps);
    EXPECT_EQ(m.up, rc.up);
    EXPECT_EQ(m.down, rc.down);

    Converter conv;
    const Converted c = conv.run(rc.rate, x, rc.chunks, true);
    ASSERT_TRUE(c.ok) << qhvGetLastError(conv.session());
    ASSERT_EQ(c.calls.size(), m.calls.size());
    for (size_t k = 0; k < c.calls.size(); ++k)
        ASSERT_EQ(c.calls[k], m.calls[k]) << "call " << k;
    // The burst of full-scale signs reached the 16-bit limits.
    EXPECT_EQ(*std::max_element(c.all.begin(), c.all.end()), 32767);
    EXPECT_EQ(*std::min_element(c.all.begin(), c.all.end()), -32768);

    uint32_t seed = rc.rate;
    std::vector<size_t> uneven;
    for (int k = 0; k < 64; ++k) {
        seed = seed * 1103515245u + 12345u;
        uneven.push_back(1 + (seed >> 8) % 3000);
    }
    for (const std::vector<size_t> &chunks : {std::vector<size_t>{1}, std::vector<size_t>{x.size()}, uneven}) {
        Converter other;
        const Converted o = other.run(rc.rate, x, chunks, true);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(firstDifference(o.all, m.all), std::min(o.all.size(), m.all.size())) << chunks.size();
        EXPECT_LE(std::max(o.all.size(), m.all.size()) - std::min(o.all.size(), m.all.size()), 1u) << chunks.size();
    }
}

INSTANTIATE_TEST_SUITE_P(IntoSixteenKilohertz, SampleConvertRates,
                         testing::Values(RateCase{16000, 162, 1, 1, {160, 1, 333}},
                                         RateCase{48000, 486, 1, 3, {480, 7, 4801}},
                                         RateCase{8000, 324, 2, 1, {80, 3, 1001}},
                                         RateCase{44100, 446, 160, 441, {441, 17, 3000}}),
                         [](const testing::TestParamInfo<RateCase> &info) {
                             return "From" + std::to_string(info.param.rate);
                         });

// A recognizer made from a model file converts to its model's rate, as a bare recognizer of that rate does.
TEST(SampleConvert, ConvertsToTheRateOfTheModelFile)
{
    Converter model("spot.model");
    ASSERT_NE(model.recog(), nullptr) << qhvGetLastError(model.session());
    Converter bare(16000);
    const Samples x = testInput(44100);
    const Converted a = model.run(44100, x, {4410}, true);
    const Converted b = bare.run(44100, x, {4410}, true);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.calls, b.calls);
}

// Constant input comes out at 0.8 of its level (within 0.2%: the coefficients' rounding and the truncations), and
// the truncations toward zero make a negated input come out exactly negated.
TEST(SampleConvert, PassesLevelsAtFourFifthsAndNegatesExactly)
{
    for (uint32_t rate : {16000u, 48000u, 8000u, 44100u, 22050u, 11025u}) {
        Converter up, down;
        const Converted a = up.run(rate, Samples(rate / 2, 10000), {rate / 50}, false);
        const Converted b = down.run(rate, Samples(rate / 2, -10000), {rate / 50}, false);
        ASSERT_TRUE(a.ok && b.ok);
        ASSERT_GT(a.all.size(), 7000u) << rate;
        ASSERT_EQ(a.all.size(), b.all.size());
        // Past the filter's rise (under 800 outputs at every rate here) the level holds.
        for (size_t k = 800; k < a.all.size(); ++k) {
            ASSERT_NEAR(a.all[k], 8000, 16) << rate << " Hz, output " << k;
            ASSERT_EQ(b.all[k], -a.all[k]) << rate << " Hz, output " << k;
        }
    }
}

// At L = M = 1 the first call that overflows the history makes what it holds beyond the taps, and from then on each
// call gives back as many samples as it takes.
TEST(SampleConvert, UnityRatioGivesBackWhatItTakesOnceFilled)
{
    Converter conv;
    const Samples x = testInput(16000);
    Converted c;
    const int16_t *at = x.data();
    const auto feed = [&](uint64_t n) {
        EXPECT_EQ(conv.call(16000, at, n, c), 1);
        at += n;
        return c.calls.back().size();
    };
    EXPECT_EQ(feed(83), 0u) << "81 zeros and 83 samples fit the history of 164";
    EXPECT_EQ(feed(1), 3u) << "past the history: fill + count - taps";
    for (uint64_t n : {160u, 37u, 4000u, 3u})
        EXPECT_EQ(feed(n), n);
    // The history keeps the taps and two places more: one or two samples wait there for the next call.
    EXPECT_EQ(feed(2), 0u);
    EXPECT_EQ(feed(50), 52u);
}

// A new input rate rebuilds the filter: the stream at the new rate converts as on a fresh recognizer.
TEST(SampleConvert, ANewInputRateStartsAFreshFilter)
{
    Converter switched, fresh;
    const Samples first = testInput(48000);
    const Samples second = testInput(8000);
    ASSERT_TRUE(switched.run(48000, first, {4800}, false).ok);
    const Converted a = switched.run(8000, second, {800}, true);
    const Converted b = fresh.run(8000, second, {800}, true);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.calls, b.calls);
}

// After a reset the history is silence again: at L = M = 1 the next stream converts as on a fresh recognizer.
TEST(SampleConvert, ResetStartsTheNextStreamFromSilence)
{
    Converter used, fresh;
    const Samples x = testInput(16000);
    ASSERT_TRUE(used.run(16000, x, {999}, false).ok);
    RecognizerRecord::resetSampleConverter(used.recog()->sampleConverter);
    const Converted a = used.run(16000, x, {160}, true);
    const Converted b = fresh.run(16000, x, {160}, true);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.calls, b.calls);
    RecognizerRecord::resetSampleConverter(nullptr);
    RecognizerRecord::freeSampleConverter(nullptr);
}

// A flush before any sample has nothing to give; a flush ends a stream, after which the next one starts from
// silence as on a fresh recognizer.
TEST(SampleConvert, FlushEndsTheStream)
{
    Converter conv, fresh;
    Converted c;
    const int16_t none = 0;
    EXPECT_EQ(conv.call(48000, &none, 0, c), 1);
    EXPECT_TRUE(c.calls.back().empty());
    EXPECT_NE(conv.recog()->sampleConverter, nullptr) << "the flush made the filter";
    EXPECT_EQ(conv.call(48000, &none, 0, c), 1);
    EXPECT_TRUE(c.calls.back().empty());

    const Samples x = testInput(48000);
    ASSERT_TRUE(conv.run(48000, x, {4800}, true).ok);
    const Converted a = conv.run(48000, x, {4800}, true);
    const Converted b = fresh.run(48000, x, {4800}, true);
    EXPECT_EQ(a.calls, b.calls);
}

struct Refusal {
    const char *what;
    uint64_t rate;
    bool nullSession, nullSamples, nullOut, nullCount;
    const char *text; // the session's text afterwards
};

// Each refusal returns 0 and drops the filter it had; only missing samples are explained. A rate of 1 would need
// 162 x 16000 taps, and a rate beyond 32 bits is not taken for its low bits.
TEST(SampleConvert, RefusalsDropTheFilter)
{
    const Refusal cases[] = {
        {"rate 1", 1, false, false, false, false, ""},
        {"rate 0", 0, false, false, false, false, ""},
        {"rate beyond 32 bits", (uint64_t{1} << 32) + 16000, false, false, false, false, ""},
        {"no session", 16000, true, false, false, false, ""},
        {"no output pointer", 16000, false, false, true, false, ""},
        {"no count pointer", 16000, false, false, false, true, ""},
        {"no samples", 16000, false, true, false, false, "qhvRecogSampleConvert failed: invalid input buffer"},
    };
    const Samples x = testInput(16000);
    for (const Refusal &r : cases) {
        Converter conv;
        Converted c;
        ASSERT_EQ(conv.call(16000, x.data(), 500, c), 1);
        ASSERT_NE(conv.recog()->sampleConverter, nullptr);
        int16_t *out = nullptr;
        uint64_t n = 0;
        EXPECT_EQ(qhvRecogSampleConvert(r.nullSession ? nullptr : conv.session(), conv.recog(), r.rate,
                                        r.nullSamples ? nullptr : x.data(), 500, r.nullOut ? nullptr : &out,
                                        r.nullCount ? nullptr : &n),
                  0)
            << r.what;
        EXPECT_EQ(out, nullptr) << r.what;
        EXPECT_EQ(conv.recog()->sampleConverter, nullptr) << r.what;
        EXPECT_STREQ(qhvGetLastError(conv.session()), r.text) << r.what;
    }
    Converter conv;
    int16_t *out = nullptr;
    uint64_t n = 0;
    EXPECT_EQ(qhvRecogSampleConvert(conv.session(), nullptr, 16000, x.data(), 500, &out, &n), 0);
}

// The output count a stream owes: down x produced / up tracks the input with no drift, however long the stream.
// held: what a converter may keep back (its history).
void expectOnTime(uint64_t inputs, uint64_t outputs, uint64_t up, uint64_t down, uint64_t held)
{
    const uint64_t due = inputs * up / down;
    ASSERT_LE(outputs, due + 1) << "after " << inputs << " inputs";
    ASSERT_GE(outputs + held * up / down + 2, due) << "after " << inputs << " inputs";
}

// A tone through a long stream: the output count keeps to the rate ratio and each output is the tone at the time
// it stands for (0.8 of the level, half an input sample early as an even filter length puts it), to the end.
// Returns the outputs made.
uint64_t toneThroughLongStream(uint32_t inputRate, uint32_t modelRate, uint64_t inputs, double toneHz, uint32_t up,
                               uint32_t down, uint32_t taps)
{
    Converter conv(modelRate);
    constexpr double kLevel = 8000.0;
    const double step = 2.0 * std::numbers::pi * toneHz / inputRate;
    const double centre = static_cast<double>(taps - 1) * 0.5 - static_cast<double>(taps / 2);
    // The tone repeats every second (a whole number of cycles): one second of it is read over and over.
    Samples period(inputRate);
    for (uint32_t i = 0; i < inputRate; ++i)
        period[i] = static_cast<int16_t>(std::lround(kLevel * std::sin(step * i)));
    Samples chunk;
    uint64_t fed = 0, made = 0;
    double worst = 0.0;
    int16_t *out = nullptr;
    uint64_t n = 0;
    for (uint32_t turn = 0; fed < inputs; ++turn) {
        const uint64_t size = std::min<uint64_t>(4410 + 37 * (turn % 11), inputs - fed);
        chunk.resize(size);
        for (uint64_t i = 0; i < size; ++i)
            chunk[i] = period[(fed + i) % inputRate];
        if (qhvRecogSampleConvert(conv.session(), conv.recog(), inputRate, chunk.data(), size, &out, &n) != 1) {
            ADD_FAILURE() << "call " << turn;
            return made;
        }
        fed += size;
        // The filter's rise takes its first outputs; after that every 61st is compared.
        for (uint64_t k = (made + 60) / 61 * 61; k < made + n; k += 61) {
            if (k < 2 * taps)
                continue;
            const double t = static_cast<double>(k * down % (uint64_t{inputRate} * up)) / up + centre;
            const double want = 0.8 * kLevel * std::sin(step * t);
            worst = std::max(worst, std::fabs(out[k - made] - want));
        }
        made += n;
        qhvFree(out);
        expectOnTime(fed, made, up, down, uint64_t{taps} + 2 + (down > up ? down - up : 0));
        if (testing::Test::HasFatalFailure())
            return made;
    }
    // The truncations leave a few steps; an output a tenth of an input sample off its time is some 90 steps off.
    EXPECT_LT(worst, 10.0) << "largest distance from the tone, in output steps";
    return made;
}

// Twenty minutes at 44.1 kHz (620 s under the sanitizers: still past the 2^32 / 441 outputs after which a 32-bit
// position wrapped), and a pair of rates whose M of 20001 reaches that point within a quarter of a million outputs.
TEST(SampleConvert, LongStreamsKeepTimeAndLevel)
{
    const uint64_t seconds = kUnderSanitizers ? 620 : 1200;
    const uint64_t made = toneThroughLongStream(44100, 16000, seconds * 44100, 1000.0, 160, 441, 446);
    EXPECT_GT(made, (uint64_t{1} << 32) / 441);
    EXPECT_NEAR(static_cast<double>(made), static_cast<double>(seconds * 16000), 446.0);

    const uint64_t wrapped = (uint64_t{1} << 32) / 20001;
    EXPECT_GT(toneThroughLongStream(20001, 20000, 2 * wrapped, 440.0, 20000, 20001, 162), wrapped);
}

// The level at one frequency of a stretch of output, through a Hann window.
double levelAt(const Samples &y, size_t from, size_t count, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / count);
        sum += w * y[from + i] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

// Tones from 48 kHz that fold into the 16 kHz band (8.8 to 23.2 kHz, whose images land below 7.2 kHz): each image
// against a 1 kHz tone of the same level. The benchmark sets the figure beside other converters'.
TEST(SampleConvert, RejectsAliasesFromFortyEightKilohertz)
{
    const auto toneOut = [](double hz) {
        Converter conv;
        Samples x(48000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * hz * i / 48000.0)));
        return conv.run(48000, x, {4800}, false).all;
    };
    const Samples pass = toneOut(1000.0);
    ASSERT_GT(pass.size(), 14000u);
    const double reference = levelAt(pass, 1000, 12000, 1000.0, 16000.0);
    EXPECT_NEAR(reference, 0.8 * 16000.0, 30.0);
    double worst = 0.0;
    double worstHz = 0.0;
    for (double hz = 8800.0; hz <= 23200.0; hz += kUnderSanitizers ? 1200.0 : 400.0) {
        const double image = std::fabs(hz - 16000.0 * std::round(hz / 16000.0));
        const double level = levelAt(toneOut(hz), 1000, 12000, image, 16000.0);
        if (level > worst) {
            worst = level;
            worstHz = hz;
        }
    }
    const double rejection = 20.0 * std::log10(reference / std::max(worst, 1e-9));
    std::printf("alias rejection 48 -> 16 kHz: %.1f dB (worst tone %.0f Hz)\n", rejection, worstHz);
    EXPECT_GT(rejection, 55.0);
}

} // namespace sample_convert_test
