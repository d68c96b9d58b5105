// The MFCC front end: band values and cepstra against a numpy float model of the frame, output vectors against a
// numpy integer model of the deltas and the mean, the h/2 lag and the flush, streaming in chunks, older records,
// broken records and the whole-waveform call.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_frontend.h>

#include <gtest/gtest.h>

#include "Recognizer/FrontEnd/FrontEnd.h"
#include "support/PythonOracle.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mfcc_test {

using kvetest::runOracle;

struct TablesDeleter {
    void operator()(imfccddTables *t) const { imfccddFreeTables(t); }
};
struct StateDeleter {
    void operator()(imfccddState *s) const { imfccddFree(s); }
};
using Tables = std::unique_ptr<imfccddTables, TablesDeleter>;
using State = std::unique_ptr<imfccddState, StateDeleter>;

// 10 ms frames of 25 ms at 16 kHz, 24 mel bands from 64 Hz, the first left out of 13 cepstra.
Tables buildTables(uint32_t options, int32_t history = 3, int32_t cap = 100)
{
    const imfccddParams p{10.0f, 25.0f, 16000, 64, 24, 1, 13, history, cap, options};
    return Tables(imfccddBuildTables(&p));
}

// Low-pass coloured noise (a pole at 0.7) at about the given rms: every band within a few tens of dB of the others.
std::vector<int16_t> colouredNoise(size_t n, double rms, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> y(n);
    double previous = 0.0;
    for (double &v : y)
        previous = v = normal(gen) + 0.7 * previous;
    const double scale = rms * std::sqrt(1.0 - 0.49);
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<int16_t>(std::clamp(std::lround(y[i] * scale), -32767l, 32767l));
    return x;
}

// Noise whose level jumps every few frames between 30 and 16000 rms, so that cepstra and deltas swing widely.
std::vector<int16_t> jumpingNoise(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> level(std::log(30.0), std::log(16000.0));
    std::vector<int16_t> x;
    while (x.size() < n) {
        const std::vector<int16_t> part = colouredNoise(480 + gen() % 1200, std::exp(level(gen)), gen());
        x.insert(x.end(), part.begin(), part.end());
    }
    x.resize(n);
    return x;
}

// Writes the numbers to a scratch file for an oracle and returns its path.
std::string scratchFile(const std::vector<int64_t> &numbers)
{
    static int serial = 0;
    const std::string path = testing::TempDir() + "mfcc_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    std::ofstream out(path);
    for (const int64_t v : numbers)
        out << v << '\n';
    return path;
}

template <class T> void append(std::vector<int64_t> &to, const T *values, size_t n)
{
    to.insert(to.end(), values, values + n);
}

// The float model's band values, then its cepstra, for the frame of the first W samples after a reset.
std::vector<double> floatFrame(const imfccddTables *t, const int16_t *samples)
{
    std::vector<int64_t> in = {t->options, t->window, t->fftLength, t->firstBand, t->bandCount, t->cepstrumCount};
    append(in, samples, t->window);
    for (uint32_t i = 0; i < t->window; ++i)
        in.push_back(feWindowWeight(t->windowTable, t->window, i));
    append(in, t->bandStarts, t->bandCount);
    append(in, t->bandRanges, 2u * t->bandCount);
    in.push_back(t->weightCount);
    append(in, t->bandWeights, t->weightCount);
    append(in, t->dctMatrix, t->dctCount);
    append(in, t->lifter, t->cepstrumCount);
    const std::string path = scratchFile(in);
    std::vector<double> out = runOracle("mfcc_model.py", {"frame", path});
    std::remove(path.c_str());
    return out;
}

// The output vectors of a run, and their energies.
struct Output {
    std::vector<std::vector<int16_t>> vectors;
    std::vector<int16_t> energies;
    bool operator==(const Output &) const = default;
};

// Processes the samples in the given chunk sizes (cycled), then flushes when asked; `frames` collects each
// computed frame's cepstra from the history as it is made.
Output process(imfccddState *state, const std::vector<int16_t> &x, const std::vector<uint32_t> &chunks, bool flush,
            std::vector<std::vector<int16_t>> *frames = nullptr)
{
    const uint32_t length = 3u * state->tables->cepstrumCount;
    Output run;
    size_t at = 0;
    for (size_t k = 0; at < x.size() || (flush && at == x.size()); ++k) {
        const bool last = at == x.size();
        const uint32_t n = last ? 0 : std::min<uint32_t>(chunks[k % chunks.size()], uint32_t(x.size() - at));
        const uint32_t expected = imfccddNumFrames(state, n, last ? 1 : 0);
        std::vector<int16_t> block((expected + 1) * length);
        std::vector<int16_t *> slots(expected + 1);
        for (size_t i = 0; i < slots.size(); ++i)
            slots[i] = block.data() + i * length;
        std::vector<int16_t> energies(expected + 1, -1);
        const uint32_t before = state->frameCounter;
        const uint32_t written = imfccddProcess(state, x.data() + at, n, slots.data(), expected + 1,
                                                energies.data(), last ? 1 : 0);
        EXPECT_EQ(written, expected) << "at sample " << at;
        for (uint32_t f = before; frames != nullptr && !last && f < state->frameCounter; ++f) {
            const int16_t *c = state->history[f % state->tables->historyLength];
            frames->emplace_back(c, c + state->tables->cepstrumCount);
        }
        for (uint32_t i = 0; i < written; ++i) {
            run.vectors.emplace_back(slots[i], slots[i] + length);
            run.energies.push_back(energies[i]);
        }
        at += n;
        if (last)
            break;
    }
    return run;
}

// ---- frames against the float model ----

// How far a band may stray from the float model, in Q10 log units, once the configuration's constant is taken off:
// 3, or 16 for a band of fewer than 11 bins, whose few bins carry the error of the record's Q8 twiddles (up to about
// 20 units per bin) without averaging it out.
double bandTolerance(const imfccddTables *t, uint32_t band)
{
    const uint32_t bins = t->bandRanges[2 * band + 1] + 1u - t->bandRanges[2 * band];
    return bins >= 11 ? 3.0 : 16.0;
}

struct Compression {
    const char *name;
    uint32_t options;
};

TEST(RecognizerMfccFrame, LogBandsFollowTheFloatModelWithOneConstantAcrossLevels)
{
    // Each log compression, behind either front processing: one offset per configuration (the fixed point's scale)
    // for every level, then within 3 Q10 units for the bands within 40 dB of the strongest. Windowing before the
    // block scaling leaves a quiet frame only a few bits, so the faintest level runs behind the filter bank's front
    // processing only.
    const Compression compressions[] = {
        {"table log", 0},
        {"Q10 log", IMFCCDD_LOG_TABLE},
        {"table log, filter-bank front", IMFCCDD_FILTER_BANK_FRONT},
        {"Q10 log, filter-bank front", IMFCCDD_FILTER_BANK_FRONT | IMFCCDD_LOG_TABLE}};
    for (const Compression c : compressions) {
        SCOPED_TRACE(c.name);
        const Tables tables = buildTables(c.options);
        ASSERT_NE(tables, nullptr);
        const imfccddTables *t = tables.get();
        const State state(imfccddInit(t));
        ASSERT_NE(state, nullptr);
        const uint32_t bands = t->bandCount - t->firstBand;
        const uint32_t nc = t->cepstrumCount;
        struct Frame {
            std::vector<double> diff, cepstrumError;
            std::vector<bool> strong;
        };
        std::vector<Frame> frames;
        std::vector<double> strongDiffs;
        uint32_t seed = 1;
        for (const double rms : {40.0, 400.0, 3000.0, 12000.0}) {
            const std::vector<int16_t> x = colouredNoise(t->window, rms, seed++);
            if (rms < 100.0 && (c.options & IMFCCDD_FILTER_BANK_FRONT) == 0)
                continue;
            imfccddReset(state.get(), 1);
            ASSERT_EQ(imfccddProcess(state.get(), x.data(), t->window, nullptr, 0, nullptr, 0), 0u);
            const std::vector<double> model = floatFrame(t, x.data());
            ASSERT_EQ(model.size(), bands + nc);
            const double strongest = *std::max_element(model.begin(), model.begin() + bands);
            Frame f;
            for (uint32_t b = 0; b < bands; ++b) {
                f.diff.push_back(state->bandValues[t->firstBand + b] - model[b]);
                f.strong.push_back(model[b] >= strongest - 1024.0 * std::log(1e4));
                if (f.strong.back())
                    strongDiffs.push_back(f.diff.back());
            }
            // The cepstra of the model's bands, each moved by what the common offset adds through its row.
            for (uint32_t j = 0; j < nc; ++j)
                f.cepstrumError.push_back(state->history[0][j] - model[bands + j]);
            frames.push_back(f);
        }
        std::nth_element(strongDiffs.begin(), strongDiffs.begin() + strongDiffs.size() / 2, strongDiffs.end());
        const double offset = strongDiffs[strongDiffs.size() / 2];
        for (size_t level = 0; level < frames.size(); ++level) {
            const Frame &f = frames[level];
            bool allStrong = true;
            for (uint32_t b = 0; b < bands; ++b) {
                allStrong &= f.strong[b];
                if (f.strong[b]) {
                    EXPECT_NEAR(f.diff[b], offset, bandTolerance(t, t->firstBand + b))
                        << "level " << level << " band " << b + t->firstBand;
                }
            }
            if (!allStrong)
                continue;
            for (uint32_t j = 0; j < nc; ++j) {
                double rowSum = 0.0, rowTolerance = 0.0;
                for (uint32_t b = 0; b < bands; ++b) {
                    rowSum += t->dctMatrix[j * bands + b] / 256.0;
                    rowTolerance += bandTolerance(t, t->firstBand + b) * std::abs(t->dctMatrix[j * bands + b]) / 256.0;
                }
                const double lifter = t->lifter[j] / 256.0;
                EXPECT_NEAR(f.cepstrumError[j], offset * rowSum * lifter, rowTolerance * lifter + 2.0)
                    << "level " << level << " cepstrum " << j;
            }
        }
    }
}

TEST(RecognizerMfccFrame, CubeRootBandsScaleWithTheInputLevel)
{
    // (1024 S)^0.33 2^(0.33 e) is the energy's 0.33th power: one factor per configuration over every level, within
    // the equivalent of the log tolerance and the rounding, capped at 32767; a level 4 times higher gives 16^0.33
    // times the values.
    bool capped = false;
    for (const uint32_t front : {0u, uint32_t{IMFCCDD_FILTER_BANK_FRONT}}) {
        SCOPED_TRACE(front);
        const Tables tables = buildTables(IMFCCDD_CUBE_ROOT | front);
        ASSERT_NE(tables, nullptr);
        const imfccddTables *t = tables.get();
        const State state(imfccddInit(t));
        ASSERT_NE(state, nullptr);
        const uint32_t bands = t->bandCount - t->firstBand;
        const std::vector<int16_t> base = colouredNoise(t->window, 400.0, 5);
        std::vector<std::vector<double>> fixed, model;
        std::vector<double> ratios;
        for (const int32_t gain : {1, 4, 16}) {
            std::vector<int16_t> x(base.size());
            std::transform(base.begin(), base.end(), x.begin(),
                           [&](int16_t v) { return int16_t(std::clamp(v * gain, -32767, 32767)); });
            imfccddReset(state.get(), 1);
            imfccddProcess(state.get(), x.data(), t->window, nullptr, 0, nullptr, 0);
            const std::vector<double> m = floatFrame(t, x.data());
            ASSERT_EQ(m.size(), bands + t->cepstrumCount);
            fixed.emplace_back(state->bandValues + t->firstBand, state->bandValues + t->bandCount);
            model.emplace_back(m.begin(), m.begin() + bands);
            const double strongest = *std::max_element(model.back().begin(), model.back().end());
            for (uint32_t b = 0; b < bands; ++b) {
                if (model.back()[b] >= strongest * std::pow(1e-4, 0.33) && fixed.back()[b] < 32767)
                    ratios.push_back(fixed.back()[b] / model.back()[b]);
            }
        }
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        const double factor = ratios[ratios.size() / 2];
        for (size_t level = 0; level < fixed.size(); ++level) {
            const double strongest = *std::max_element(model[level].begin(), model[level].end());
            for (uint32_t b = 0; b < bands; ++b) {
                if (model[level][b] < strongest * std::pow(1e-4, 0.33))
                    continue;
                const double expected = std::min(factor * model[level][b], 32767.0);
                const double relative = std::exp(0.33 * bandTolerance(t, t->firstBand + b) / 1024.0) - 1.0;
                EXPECT_NEAR(fixed[level][b], expected, expected * relative + 1.0) << "level " << level << " band " << b;
            }
            if (level > 0) {
                double up = 0.0, down = 0.0;
                for (uint32_t b = 0; b < bands; ++b) {
                    if (fixed[level][b] < 32767) {
                        up += fixed[level][b];
                        down += fixed[level - 1][b];
                    }
                }
                EXPECT_NEAR(up / down, std::pow(16.0, 0.33), 0.01);
            }
        }
        capped |= *std::max_element(fixed.back().begin(), fixed.back().end()) == 32767;
    }
    // The filter bank's front processing leaves the loudest level above the cap in its strongest bands.
    EXPECT_TRUE(capped);
}

// ---- deltas and the cepstral mean against the integer model ----

TEST(RecognizerMfccDeltas, VectorsMatchTheIntegerModelForEveryHistoryAndMeanOption)
{
    struct Case {
        int32_t history;
        uint32_t options;
    };
    const Case cases[] = {{3, 0},
                          {3, IMFCCDD_HELD_MEAN_COUNT},
                          {5, 0},
                          {5, IMFCCDD_CENTRE_MEAN},
                          {7, 0},
                          {7, IMFCCDD_HELD_MEAN_COUNT | IMFCCDD_CENTRE_MEAN},
                          {9, 0},
                          {9, IMFCCDD_NINE_FRAME_REGRESSION},
                          {9, IMFCCDD_NINE_FRAME_REGRESSION | IMFCCDD_HELD_MEAN_COUNT},
                          {9, IMFCCDD_CENTRE_MEAN}};
    const std::vector<int16_t> x = jumpingNoise(16000, 11);
    bool saturated = false;
    for (const Case c : cases) {
        for (const bool flush : {false, true}) {
            SCOPED_TRACE(testing::Message() << "h " << c.history << " options " << c.options << " flush " << flush);
            const Tables tables = buildTables(c.options, c.history, 4);
            ASSERT_NE(tables, nullptr);
            // A lifter four times the built one drives cepstra and their differences into saturation.
            for (uint32_t j = 0; j < tables->cepstrumCount; ++j)
                tables->lifter[j] = static_cast<int16_t>(tables->lifter[j] * 4);
            const State state(imfccddInit(tables.get()));
            ASSERT_NE(state, nullptr);
            std::vector<std::vector<int16_t>> frames;
            const Output run = process(state.get(), x, {160}, flush, &frames);

            const uint32_t nc = tables->cepstrumCount;
            std::vector<int64_t> in = {c.history, nc, 4, c.options, flush ? 1 : 0, int64_t(frames.size())};
            for (const std::vector<int16_t> &f : frames)
                append(in, f.data(), f.size());
            const std::string path = scratchFile(in);
            const std::vector<double> model = runOracle("mfcc_model.py", {"deltas", path});
            std::remove(path.c_str());
            ASSERT_EQ(model.size(), run.vectors.size() * (3 * nc + 1));
            for (size_t v = 0; v < run.vectors.size(); ++v) {
                for (uint32_t k = 0; k < 3 * nc; ++k) {
                    ASSERT_EQ(run.vectors[v][k], model[v * 3 * nc + k]) << "vector " << v << " value " << k;
                    saturated |= std::abs(run.vectors[v][k]) == 32767;
                }
                ASSERT_EQ(run.energies[v], model[run.vectors.size() * 3 * nc + v]) << "energy " << v;
            }
        }
    }
    EXPECT_TRUE(saturated);
}

TEST(RecognizerMfccDeltas, OutputLagsHalfTheHistoryAndTheFlushEmitsEveryRemainingFrame)
{
    for (const int32_t h : {3, 5, 7, 9}) {
        const Tables tables = buildTables(0, h);
        ASSERT_NE(tables, nullptr);
        const State state(imfccddInit(tables.get()));
        ASSERT_NE(state, nullptr);
        const uint32_t d = h / 2;
        const uint32_t W = tables->window, hop = tables->hop;
        const std::vector<int16_t> x = colouredNoise(W + 12 * hop, 1000.0, 3);
        for (uint32_t frames = 0; frames <= 12; ++frames) {
            SCOPED_TRACE(testing::Message() << "h " << h << ", " << frames << " frames");
            const uint32_t n = frames == 0 ? W - 1 : W + (frames - 1) * hop;
            for (const bool flush : {false, true}) {
                imfccddReset(state.get(), 1);
                std::vector<int16_t> block(40 * 3 * tables->cepstrumCount);
                std::vector<int16_t *> slots(40);
                for (size_t i = 0; i < slots.size(); ++i)
                    slots[i] = block.data() + i * 3 * tables->cepstrumCount;
                const uint32_t counted = imfccddNumFrames(state.get(), n, flush);
                const uint32_t written = imfccddProcess(state.get(), x.data(), n, slots.data(), 40, nullptr, flush);
                // Without a flush a frame comes out d frames later; a flush lets every computed frame out.
                EXPECT_EQ(written, flush ? frames : frames > d ? frames - d : 0);
                EXPECT_EQ(counted, written);
                // A flush after a run without one lets out the frames still held back.
                if (!flush) {
                    EXPECT_EQ(imfccddProcess(state.get(), nullptr, 0, slots.data(), 40, nullptr, 1) + written, frames);
                }
            }
        }
    }
    // h = 3: the first vector after the second frame, a flush then one more; a flush right after a reset nothing.
    const Tables tables = buildTables(0, 3);
    const State state(imfccddInit(tables.get()));
    const std::vector<int16_t> x = colouredNoise(tables->window + tables->hop, 1000.0, 4);
    std::vector<int16_t> out(3 * tables->cepstrumCount);
    int16_t *slot = out.data();
    EXPECT_EQ(imfccddProcess(state.get(), nullptr, 0, &slot, 1, nullptr, 1), 0u);
    EXPECT_EQ(imfccddProcess(state.get(), x.data(), tables->window, &slot, 1, nullptr, 0), 0u);
    EXPECT_EQ(imfccddProcess(state.get(), x.data() + tables->window, tables->hop, &slot, 1, nullptr, 0), 1u);
    EXPECT_EQ(imfccddProcess(state.get(), nullptr, 0, &slot, 1, nullptr, 1), 1u);
}

// ---- streaming ----

TEST(RecognizerMfccStream, AnyChunkingGivesTheVectorsOfOneWholeCall)
{
    const std::vector<int16_t> x = jumpingNoise(24000, 21);
    for (const uint32_t options : {0u, uint32_t{IMFCCDD_LOG_TABLE | IMFCCDD_HELD_MEAN_COUNT | IMFCCDD_CENTRE_MEAN},
                                   uint32_t{IMFCCDD_CUBE_ROOT | IMFCCDD_FILTER_BANK_FRONT}}) {
        SCOPED_TRACE(options);
        const Tables tables = buildTables(options, 5, 20);
        const State state(imfccddInit(tables.get()));
        ASSERT_NE(state, nullptr);
        const Output whole = process(state.get(), x, {uint32_t(x.size())}, true);
        ASSERT_EQ(whole.vectors.size(), (x.size() - (tables->window - tables->hop)) / tables->hop);
        for (const std::vector<uint32_t> &chunks :
             {std::vector<uint32_t>{1}, {160}, {7, 0, 399, 1000}, {400, 401, 3}, {4096}}) {
            imfccddReset(state.get(), 1);
            EXPECT_TRUE(process(state.get(), x, chunks, true) == whole) << "chunks of " << chunks[0];
        }
        // A reset that keeps a held mean and its count carries them: the same audio again starts from the
        // adapted mean.
        if ((options & IMFCCDD_HELD_MEAN_COUNT) != 0) {
            imfccddReset(state.get(), 0);
            EXPECT_FALSE(process(state.get(), x, {1000}, true) == whole);
        }
    }
}

TEST(RecognizerMfccStream, CapacityDropsTheVectorsBeyondItWithoutWritingThem)
{
    const Tables tables = buildTables(0, 3);
    const State state(imfccddInit(tables.get()));
    const std::vector<int16_t> x = colouredNoise(8000, 1000.0, 8);
    const uint32_t length = 3 * tables->cepstrumCount;
    std::vector<int16_t> block(3 * length, 77);
    std::vector<int16_t *> slots = {block.data(), block.data() + length, block.data() + 2 * length};
    std::vector<int16_t> energies(3, 77);
    EXPECT_EQ(imfccddProcess(state.get(), x.data(), uint32_t(x.size()), slots.data(), 2, energies.data(), 1), 2u);
    EXPECT_TRUE(std::all_of(block.begin() + 2 * length, block.end(), [](int16_t v) { return v == 77; }));
    EXPECT_EQ(energies[2], 77);
    EXPECT_EQ(imfccddProcess(nullptr, x.data(), 100, slots.data(), 2, nullptr, 1), 0u);
    EXPECT_EQ(imfccddNumFrames(nullptr, 100, 1), 0u);
}

// ---- records ----

TEST(RecognizerMfccTables, OlderRecordUpgradesWithItsFieldsAndNoOptions)
{
    const Tables built = buildTables(IMFCCDD_LOG_TABLE | IMFCCDD_CENTRE_MEAN, 5, 50);
    ASSERT_NE(built, nullptr);
    const containerDescriptor *v6 = nullptr, *v5 = nullptr;
    ASSERT_EQ(containerFind(nullptr, "mfccdd/iconstant6", &v6), 0);
    ASSERT_EQ(containerFind(nullptr, "mfccdd/iconstant5", &v5), 0);
    // A stored older record is the newer one's encoding without its last field, the 16-bit option word.
    uint64_t size = 0;
    ASSERT_EQ(containerEncodedSize(nullptr, v6, built.get(), &size), 0);
    std::vector<uint8_t> bytes(size);
    int64_t position = 0;
    ASSERT_EQ(containerEncode(nullptr, v6, built.get(), bytes.data(), &position), 0);
    position = 0;
    auto *old = static_cast<mfccdd_iconstant5 *>(
        containerDecode(nullptr, v5, nullptr, bytes.data(), int64_t(size) - 2, &position));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(position, int64_t(size) - 2);
    const Tables upgraded(imfccddUpgradeTables(old));
    ASSERT_NE(upgraded, nullptr);
    EXPECT_EQ(upgraded->options, 0);
    const Tables expected(imfccddTablesClone(built.get()));
    ASSERT_NE(expected, nullptr);
    expected->options = 0;
    EXPECT_EQ(fexTablesEncodeAlike(nullptr, "mfccdd/iconstant6", upgraded.get(), expected.get()), 1);
    const State state(imfccddInit(upgraded.get()));
    EXPECT_NE(state, nullptr);
    EXPECT_EQ(imfccddUpgradeTables(nullptr), nullptr);
}

TEST(RecognizerMfccTables, BrokenRecordsMakeNoState)
{
    struct Case {
        const char *what;
        void (*breakIt)(imfccddTables *);
    };
    const Case cases[] = {
        {"no window", [](imfccddTables *t) { t->window = 0; }},
        {"FFT length not a power of two", [](imfccddTables *t) { t->fftLength = 500; }},
        {"FFT shorter than the window", [](imfccddTables *t) { t->window = 513; }},
        {"hop 0", [](imfccddTables *t) { t->hop = 0; }},
        {"hop beyond the window", [](imfccddTables *t) { t->hop = t->window + 1; }},
        {"one band", [](imfccddTables *t) { t->firstBand = t->bandCount - 1; }},
        {"history 0", [](imfccddTables *t) { t->historyLength = 0; }},
        {"history 4", [](imfccddTables *t) { t->historyLength = 4; }},
        {"history 11", [](imfccddTables *t) { t->historyLength = 11; }},
        {"twiddle count", [](imfccddTables *t) { t->twiddleCount++; }},
        {"cosine matrix count", [](imfccddTables *t) { t->dctCount--; }},
        {"more cepstra than rows", [](imfccddTables *t) { t->cepstrumCount++; }},
        {"band start count", [](imfccddTables *t) { t->bandStartCount--; }},
        {"band range count", [](imfccddTables *t) { t->bandRangeCount++; }},
        {"weights beyond their array", [](imfccddTables *t) { t->weightCount = t->bandRanges[2 * t->bandCount - 1]; }},
        {"reversed range", [](imfccddTables *t) {
             const uint32_t last = t->bandCount - 1;
             std::swap(t->bandRanges[2 * last], t->bandRanges[2 * last + 1]);
         }},
        {"bins beyond half the FFT", [](imfccddTables *t) {
             const uint32_t last = t->bandCount - 1;
             const uint32_t count = t->bandRanges[2 * last + 1] + 1u - t->bandRanges[2 * last];
             t->bandStarts[last] = static_cast<uint16_t>(t->fftLength / 2 + 2 - count);
         }},
        {"log table of the wrong length", [](imfccddTables *t) {
             t->options |= IMFCCDD_LOG_TABLE;
             t->logLength = 511;
         }},
        {"descending breakpoints", [](imfccddTables *t) { std::swap(t->logBreakpoints[10], t->logBreakpoints[11]); }},
        {"one breakpoint", [](imfccddTables *t) { t->logLength = 1; }},
        {"twiddle beyond 1.0", [](imfccddTables *t) { t->twiddles[3] = 257; }},
        {"no weights", [](imfccddTables *t) { t->bandWeights = nullptr; }},
        {"no cosine matrix", [](imfccddTables *t) { t->dctMatrix = nullptr; }},
    };
    const Tables good = buildTables(0);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(imfccddTablesValid(good.get()), 1);
    EXPECT_EQ(imfccddTablesValid(nullptr), 0);
    EXPECT_EQ(imfccddInit(nullptr), nullptr);
    for (const Case c : cases) {
        SCOPED_TRACE(c.what);
        const Tables t(imfccddTablesClone(good.get()));
        ASSERT_NE(t, nullptr);
        imfccddTables broken = *t;
        c.breakIt(&broken);
        EXPECT_EQ(imfccddTablesValid(&broken), 0);
        EXPECT_EQ(imfccddInit(&broken), nullptr);
    }
}

TEST(RecognizerMfccTables, RecordsThatPassTheCheckRunWithinTheirArrays)
{
    // Counts and indices of a good record changed at random: whatever passes the check runs a second of audio,
    // which the checking build watches for reads and writes outside the arrays.
    const std::vector<int16_t> x = jumpingNoise(16000, 31);
    std::mt19937 gen(41);
    int ran = 0;
    for (const uint32_t options :
         {0u, uint32_t{IMFCCDD_LOG_TABLE}, uint32_t{IMFCCDD_CUBE_ROOT | IMFCCDD_FILTER_BANK_FRONT}}) {
        const Tables good = buildTables(options, 9);
        ASSERT_NE(good, nullptr);
        for (int trial = 0; trial < 150; ++trial) {
            const Tables t(imfccddTablesClone(good.get()));
            ASSERT_NE(t, nullptr);
            const uint16_t value = static_cast<uint16_t>(gen() % 3 == 0 ? gen() : gen() % 600);
            switch (gen() % 8) {
            case 0: t->bandStarts[gen() % t->bandCount] = value; break;
            case 1: t->bandRanges[gen() % (2u * t->bandCount)] = value; break;
            case 2: t->hop = value; break;
            case 3: t->exponentCount = static_cast<uint16_t>(gen() % 3); break;
            case 4: t->firstBand = value; break;
            case 5: t->logBreakpoints[gen() % t->logLength] = int32_t(gen()); break;
            case 6: t->weightCount = static_cast<uint16_t>(value % (good->weightCount + 1u)); break;
            default: t->twiddles[gen() % t->twiddleCount] = static_cast<int16_t>(int32_t(gen() % 513) - 256); break;
            }
            const State state(imfccddInit(t.get()));
            if (state == nullptr)
                continue;
            ++ran;
            std::vector<int16_t> block(200 * 3 * t->cepstrumCount);
            std::vector<int16_t *> slots(200);
            for (size_t i = 0; i < slots.size(); ++i)
                slots[i] = block.data() + i * 3 * t->cepstrumCount;
            std::vector<int16_t> energies(200);
            imfccddProcess(state.get(), x.data(), uint32_t(x.size()), slots.data(), 200, energies.data(), 1);
        }
    }
    EXPECT_GT(ran, 100);
}

// ---- whole waveforms ----

TEST(RecognizerMfccWaveform, GetFeatsReportsMissingPlacesAndRunsWithOrWithoutAPrePass)
{
    const Tables tables = buildTables(IMFCCDD_LOG_TABLE | IMFCCDD_HELD_MEAN_COUNT, 5, 30);
    const std::vector<int16_t> x = jumpingNoise(12000, 51);
    int16_t **frames = nullptr;
    uint32_t count = 9, length = 9;
    int16_t *energies = nullptr;

    testing::internal::CaptureStdout();
    EXPECT_EQ(imfccddGetFeats(nullptr, tables.get(), 0, x.data(), 12000, nullptr, &count, &length, nullptr), 0);
    EXPECT_EQ(imfccddGetFeats(nullptr, nullptr, 0, x.data(), 12000, &frames, &count, &length, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "passed in invalid NULL pointers to imfccddGetFeats\nError: featOb and featObC are both NULL\n");
    EXPECT_EQ(frames, nullptr);

    // Without a pre-pass: the vectors of one flushed run from a cleared mean.
    const State state(imfccddInit(tables.get()));
    const Output plain = process(state.get(), x, {12000}, true);
    ASSERT_EQ(imfccddGetFeats(nullptr, tables.get(), 0, x.data(), 12000, &frames, &count, &length, &energies), 1);
    EXPECT_EQ(length, 3u * tables->cepstrumCount);
    ASSERT_EQ(count, plain.vectors.size());
    for (uint32_t v = 0; v < count; ++v) {
        EXPECT_TRUE(std::equal(frames[v], frames[v] + length, plain.vectors[v].begin())) << v;
        EXPECT_EQ(energies[v], plain.energies[v]);
    }
    fexFreeArray(frames);
    fexFreeBuffer(energies);

    // With a pre-pass: the mean has heard the whole waveform once before the kept run.
    imfccddReset(state.get(), 1);
    process(state.get(), x, {12000}, true);
    imfccddReset(state.get(), 0);
    const Output adapted = process(state.get(), x, {12000}, true);
    ASSERT_FALSE(adapted == plain);
    ASSERT_EQ(imfccddGetFeats(state.get(), nullptr, 1, x.data(), 12000, &frames, &count, &length, nullptr), 1);
    ASSERT_EQ(count, adapted.vectors.size());
    for (uint32_t v = 0; v < count; ++v)
        EXPECT_TRUE(std::equal(frames[v], frames[v] + length, adapted.vectors[v].begin())) << v;
    fexFreeArray(frames);

    // A waveform too short for a vector without the flush gives nothing under a pre-pass, and still succeeds.
    ASSERT_EQ(imfccddGetFeats(state.get(), nullptr, 1, x.data(), tables->window, &frames, &count, &length, nullptr),
              1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(frames, nullptr);
}

} // namespace mfcc_test
