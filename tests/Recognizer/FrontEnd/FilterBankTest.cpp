// The filter-bank front end: its tables against the published Hamming, cosine and mel formulas; frames against a
// numpy float model (one constant per configuration); the gain control's exponent rule over a level sweep; streaming
// in any chunking; full-scale input; the check of stored table records; the whole-waveform call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Recognizer/FrontEnd/FrontEnd.h"
#include "kve/kve_recognizer.h"
#include "support/OracleValues.h"

namespace filter_bank_test {

using Samples = std::vector<int16_t>;

// A configuration of the table parameters; null means and scales give 0 and 4096.
struct Config {
    const char *name;
    float periodMs;
    float windowMs;
    int32_t rate;
    int32_t lowEdge;
    int32_t bands;
};

constexpr Config kOddWindow8k = {"8 kHz, odd 193-sample window", 10.0f, 24.125f, 8000, 60, 24};
constexpr Config kWide32k = {"32 kHz, 768-sample window", 15.0f, 24.0f, 32000, 20, 48};

// Tables of the default parameters, or of a configuration without means and scales.
struct Tables {
    fbankTables *t = nullptr;
    Tables()
    {
        fbankParams *p = fbankDefaultParams();
        t = fbankBuildTables(p);
        fbankParamsFree(p);
    }
    explicit Tables(const Config &c)
    {
        const fbankParams p = {c.periodMs, c.windowMs, c.rate, c.lowEdge, c.bands, nullptr, nullptr};
        t = fbankBuildTables(&p);
    }
    ~Tables() { fbankTablesFree(t); }
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;
};

struct State {
    fbankState *s;
    State(const fbankTables *t, uint32_t flags = 0) : s(fbankStateCreate(t, flags)) {}
    ~State() { fbankStateFree(s); }
    State(const State &) = delete;
    State &operator=(const State &) = delete;
};

// Frames and energies of one run.
struct Output {
    std::vector<int16_t> bands; // frame after frame
    std::vector<int16_t> energies;
    uint32_t count = 0;
};

// Runs the samples through the state in chunks of the given sizes (repeated; the whole input when empty).
Output run(fbankState *s, const Samples &x, const std::vector<uint32_t> &chunks = {})
{
    const uint32_t width = s->tables->bands;
    const uint32_t capacity = static_cast<uint32_t>(x.size()) + 1;
    Output out;
    out.bands.assign(static_cast<size_t>(capacity) * width, 0);
    out.energies.assign(capacity, 0);
    std::vector<int16_t *> frames(capacity);
    for (uint32_t f = 0; f < capacity; ++f)
        frames[f] = out.bands.data() + static_cast<size_t>(f) * width;
    size_t at = 0;
    for (size_t c = 0; at < x.size(); ++c) {
        const uint32_t n = chunks.empty() ? static_cast<uint32_t>(x.size())
                                          : std::min<uint32_t>(chunks[c % chunks.size()], uint32_t(x.size() - at));
        const uint32_t expected = fbankNumFrames(s, n);
        const uint32_t got = fbankProcess(s, x.data() + at, n, frames.data() + out.count, capacity - out.count,
                                          out.energies.data() + out.count);
        EXPECT_EQ(got, expected) << "chunk at " << at;
        out.count += got;
        at += n;
    }
    out.bands.resize(static_cast<size_t>(out.count) * width);
    out.energies.resize(out.count);
    return out;
}

std::filesystem::path writeTables(const fbankTables *t, const std::string &name)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kve_fbank_" + name + "_" + std::to_string(::getpid()) + ".txt");
    std::ofstream f(path);
    f << t->sampleRate << ' ' << t->hop << ' ' << t->window << ' ' << t->fftLength << ' ' << t->bands << ' '
      << t->halfWindow << ' ' << t->weightCount << '\n';
    for (uint32_t i = 0; i < t->halfWindow; ++i)
        f << t->windowTable[i] << ' ';
    for (uint32_t i = 0; i < t->edgeCount; ++i)
        f << t->edges[i] << ' ';
    for (uint32_t i = 0; i < t->weightCount; ++i)
        f << t->weights[i] << ' ';
    for (uint32_t i = 0; i < t->cosineTableLength; ++i)
        f << t->cosineTable[i] << ' ';
    for (uint32_t i = 0; i < t->logTableLength; ++i)
        f << t->logTable[i] << ' ';
    for (uint32_t i = 0; i < t->bands; ++i)
        f << t->bandMeans[i] << ' ';
    for (uint32_t i = 0; i < t->bands; ++i)
        f << t->bandScales[i] << ' ';
    return path;
}

// One signal of the model with its reference band logs and energies.
struct Reference {
    Samples x;
    uint32_t frames = 0;
    std::vector<double> bands;
    std::vector<double> energies;
    std::vector<double> peaks; // the strongest bin's power
};

std::vector<Reference> modelRun(const fbankTables *t, const char *mode, const std::string &name)
{
    const std::filesystem::path path = writeTables(t, name);
    kvetest::OracleValues v("fbank_model.py", {mode, path.string()});
    std::filesystem::remove(path);
    std::vector<Reference> refs(static_cast<size_t>(v.takeOne()));
    for (Reference &r : refs) {
        const std::vector<double> x = v.take(static_cast<size_t>(v.takeOne()));
        r.x.assign(x.begin(), x.end());
        r.frames = static_cast<uint32_t>(v.takeOne());
        r.bands = v.take(static_cast<size_t>(r.frames) * t->bands);
        r.energies = v.take(r.frames);
        if (std::string(mode) != "fixed")
            r.peaks = v.take(r.frames);
    }
    return refs;
}

// Power ratios in Q10 natural-log units.
double q10OfDb(double db)
{
    return 1024.0 * std::log(10.0) * db / 10.0;
}

// The band log a frame output stands for: output x 4096 / scale + mean.
double bandLog(const fbankTables *t, uint32_t b, int16_t out)
{
    return out * 4096.0 / t->bandScales[b] + t->bandMeans[b];
}

// How far a band's log may stray from the float model: base units, plus the effect of a floor 38 dB below the
// frame's strongest bin. The 16-bit transform scales its peak into 13 bits and truncates at every pass and product,
// so weak bands lose their last digits (measured: within 4 units 10 dB below the peak, 13 at 20 dB, 125 at 30 dB).
double tolerance(double base, double belowPeak)
{
    return base + 1024.0 * std::log1p(std::exp((belowPeak - q10OfDb(38.0)) / 1024.0));
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Compares every signal's frames with the model: one constant for the whole configuration (the median difference of
// the bands within 10 dB of their frame's strongest), then every band within 40 dB of its frame's strongest within
// the tolerance above, and each energy after a constant of its own (near the one the units imply) within the same
// tolerance plus its grain. Returns the band constant.
double expectFramesFollowModel(const fbankTables *t, const std::vector<Reference> &refs, double base)
{
    const uint32_t width = t->bands;
    std::vector<Output> outs;
    std::vector<double> bandDiffs, energyDiffs;
    for (const Reference &r : refs) {
        State s(t);
        outs.push_back(run(s.s, r.x));
        const Output &o = outs.back();
        EXPECT_EQ(o.count, r.frames);
        if (o.count != r.frames)
            return 0.0;
        for (uint32_t f = 0; f < r.frames; ++f) {
            const double *ref = &r.bands[static_cast<size_t>(f) * width];
            const double strongest = *std::max_element(ref, ref + width);
            for (uint32_t b = 0; b < width; ++b)
                if (ref[b] >= strongest - q10OfDb(10.0))
                    bandDiffs.push_back(bandLog(t, b, o.bands[f * width + b]) - ref[b]);
            energyDiffs.push_back(o.energies[f] - r.energies[f]);
        }
    }
    EXPECT_FALSE(bandDiffs.empty());
    if (bandDiffs.empty())
        return 0.0;
    const double energyBase = State(t).s->energyOffset;
    const double offset = std::round(median(bandDiffs));
    const double energyOffset = std::round(median(energyDiffs));
    // The energy is the band powers of the halved window (a quarter of the power) in units of 2^16, less the
    // record's offset.
    EXPECT_NEAR(energyOffset, -1024.0 * std::log(4.0 * 65536.0) - energyBase, base);
    for (size_t i = 0; i < refs.size(); ++i) {
        const Reference &r = refs[i];
        const Output &o = outs[i];
        for (uint32_t f = 0; f < r.frames; ++f) {
            const double *ref = &r.bands[static_cast<size_t>(f) * width];
            const double strongest = *std::max_element(ref, ref + width);
            for (uint32_t b = 0; b < width; ++b) {
                // The arithmetic shifts round toward minus infinity, a small offset that the bands over the
                // lowest bins pick up; the integer model covers them.
                if (ref[b] < strongest - q10OfDb(40.0) || t->edges[b] < 3)
                    continue;
                EXPECT_NEAR(bandLog(t, b, o.bands[f * width + b]), ref[b] + offset,
                            tolerance(base, r.peaks[f] - ref[b]) + 4096.0 / t->bandScales[b])
                    << "signal " << i << " frame " << f << " band " << b << ", " << (strongest - ref[b])
                    << " below the strongest";
            }
            // Each band adds to the energy in whole units of its mantissa, so quiet frames carry a coarser grain.
            const double grain = 1024.0 * width * std::exp(-(o.energies[f] + energyBase) / 1024.0);
            EXPECT_NEAR(o.energies[f], r.energies[f] + energyOffset,
                        tolerance(base, r.peaks[f] - r.energies[f]) + grain)
                << "signal " << i << " frame " << f;
        }
    }
    return offset;
}

TEST(FilterBankTables, DefaultsGiveTheStatedGeometryEdgesAndWeights)
{
    Tables tables;
    const fbankTables *t = tables.t;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->framePeriod, 15.0f);
    EXPECT_EQ(t->windowLength, 24.0f);
    EXPECT_EQ(t->sampleRate, 16000);
    EXPECT_EQ(t->lowEdge, 2);
    EXPECT_EQ(t->bands, 40);
    EXPECT_EQ(t->hop, 240);
    EXPECT_EQ(t->window, 384);
    EXPECT_EQ(t->halfWindow, 192);
    EXPECT_EQ(t->fftLength, 512);
    EXPECT_EQ(t->logTableLength, 512);
    EXPECT_EQ(t->edgeCount, 42);
    EXPECT_EQ(t->cosineTableLength, 129);
    EXPECT_EQ(t->weightCount, 453);
    EXPECT_EQ(t->spareCount, 0);
    const std::vector<uint16_t> edges = {0,  1,  2,  4,  6,  8,   10,  12,  14,  16,  19,  21,  24,  27,
                                         30, 34, 37, 41, 45, 49,  54,  59,  64,  69,  75,  81,  88,  95,
                                         102, 110, 119, 128, 137, 147, 158, 170, 182, 195, 209, 223, 239, 255};
    EXPECT_EQ(std::vector<uint16_t>(t->edges, t->edges + t->edgeCount), edges);
    EXPECT_EQ(t->bandMeans[0], 12589);
    EXPECT_EQ(t->bandMeans[39], 15709);
    EXPECT_EQ(t->bandScales[0], 3621);
    EXPECT_EQ(t->bandScales[39], 3476);
    EXPECT_EQ(fbankTablesValid(t), 1);
}

// Window, cosine, log and triangle tables of several configurations against their formulas.
TEST(FilterBankTables, TablesFollowHammingCosineLogAndTriangleFormulas)
{
    const Config configs[] = {{"defaults", 15.0f, 24.0f, 16000, 2, 40}, kOddWindow8k, kWide32k};
    const double pi = std::acos(-1.0);
    for (const Config &c : configs) {
        SCOPED_TRACE(c.name);
        Tables tables(c);
        const fbankTables *t = tables.t;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(fbankTablesValid(t), 1);
        const uint32_t w = t->window;
        EXPECT_EQ(w, static_cast<uint32_t>(std::lround(c.windowMs * c.rate / 1000.0)));
        for (uint32_t i = 0; i < t->halfWindow; ++i)
            EXPECT_NEAR(t->windowTable[i], std::min(32767.0, 32768.0 * (0.54 - 0.46 * std::cos(2 * pi * i / (w - 1)))),
                        1.0)
                << i;
        for (uint32_t k = 0; k < t->cosineTableLength; ++k)
            EXPECT_NEAR(t->cosineTable[k], 4096.0 * std::cos(2 * pi * k / t->fftLength), 1.0) << k;
        for (uint32_t i = 0; i < t->logTableLength; ++i)
            EXPECT_NEAR(t->logTable[i], 1024.0 * std::log1p(i / 512.0), 0.5) << i;
        // Each band is a triangle over bins l+1 .. r-1 peaking at 1.0 on its centre bin.
        uint32_t at = 0;
        for (uint32_t b = 0; b < t->bands; ++b) {
            const double l = t->edges[b], ce = t->edges[b + 1], r = t->edges[b + 2];
            for (uint32_t k = t->edges[b] + 1; k < t->edges[b + 2]; ++k, ++at) {
                const double expect = k < ce ? (k - l) / (ce - l) : (r - k) / (r - ce);
                EXPECT_NEAR(t->weights[at] / 32768.0, expect, 0.5 / 32768) << "band " << b << " bin " << k;
            }
        }
        EXPECT_EQ(at, t->weightCount);
        for (uint32_t b = 0; b < t->bands; ++b) {
            EXPECT_EQ(t->bandMeans[b], 0);
            EXPECT_EQ(t->bandScales[b], 4096);
        }
    }
}

TEST(FilterBankTables, WindowPeakSaturatesInsteadOfWrappingToZero)
{
    Tables tables(kWide32k);
    const fbankTables *t = tables.t;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->window, 768);
    EXPECT_EQ(t->windowTable[t->halfWindow - 1], 32767);
    EXPECT_EQ(*std::min_element(t->windowTable, t->windowTable + t->halfWindow), t->windowTable[0]);
}

TEST(FilterBankTables, FixedLogAndEnergyOffset)
{
    Tables tables;
    EXPECT_EQ(feFixedLog(1, 0, tables.t->logTable), 0);
    EXPECT_EQ(feFixedLog(1000, 0, tables.t->logTable), 7073);
    State s(tables.t);
    ASSERT_NE(s.s, nullptr);
    EXPECT_EQ(s.s->energyOffset, 5499);
}

TEST(FilterBankTables, ParametersWithoutAValidRecordGiveNone)
{
    const fbankParams cases[] = {
        {15.0f, 24.0f, 16000, 2, 1, nullptr, nullptr},        // one band
        {15.0f, 24.0f, 0, 2, 40, nullptr, nullptr},           // no rate
        {30.0f, 24.0f, 16000, 2, 40, nullptr, nullptr},       // hop beyond the window
        {15.0f, NAN, 16000, 2, 40, nullptr, nullptr},         // no window
        {15.0f, 24.0f, 16000, 9000, 40, nullptr, nullptr},    // low edge above half the rate
        {15.0f, 4000.0f, 16000, 2, 40, nullptr, nullptr},     // window beyond the longest FFT
    };
    for (const fbankParams &p : cases) {
        fbankTables *t = fbankBuildTables(&p);
        EXPECT_EQ(t, nullptr) << p.framePeriodMs << " " << p.windowMs << " " << p.sampleRate << " " << p.lowEdge;
        fbankTablesFree(t);
    }
    EXPECT_EQ(fbankBuildTables(nullptr), nullptr);
}

// Every inconsistency of a stored record, one at a time on a copy of the defaults: no state is made from it.
TEST(FilterBankTables, BrokenRecordsAreRefused)
{
    Tables tables;
    const fbankTables good = *tables.t;
    std::vector<uint16_t> decreasing(good.edges, good.edges + good.edgeCount);
    std::swap(decreasing[10], decreasing[11]);
    std::vector<uint16_t> beyond(good.edges, good.edges + good.edgeCount);
    beyond.back() = 257;
    const struct {
        const char *what;
        void (*edit)(fbankTables &, uint16_t *, uint16_t *);
    } cases[] = {
        {"half window", [](fbankTables &t, uint16_t *, uint16_t *) { t.halfWindow = 193; }},
        {"cosine length", [](fbankTables &t, uint16_t *, uint16_t *) { t.cosineTableLength = 130; }},
        {"edge count", [](fbankTables &t, uint16_t *, uint16_t *) { t.edgeCount = 41; }},
        {"log length", [](fbankTables &t, uint16_t *, uint16_t *) { t.logTableLength = 511; }},
        {"weight count", [](fbankTables &t, uint16_t *, uint16_t *) { t.weightCount = 454; }},
        {"FFT length not a power of two", [](fbankTables &t, uint16_t *, uint16_t *) { t.fftLength = 500; }},
        {"FFT shorter than the window",
         [](fbankTables &t, uint16_t *, uint16_t *) {
             t.fftLength = 256;
             t.cosineTableLength = 65;
         }},
        {"hop 0", [](fbankTables &t, uint16_t *, uint16_t *) { t.hop = 0; }},
        {"hop beyond the window", [](fbankTables &t, uint16_t *, uint16_t *) { t.hop = 385; }},
        {"one band",
         [](fbankTables &t, uint16_t *, uint16_t *) {
             t.bands = 1;
             t.edgeCount = 3;
         }},
        {"edges decreasing", [](fbankTables &t, uint16_t *d, uint16_t *) { t.edges = d; }},
        {"edge beyond N/2", [](fbankTables &t, uint16_t *, uint16_t *b) { t.edges = b; }},
        {"no window table", [](fbankTables &t, uint16_t *, uint16_t *) { t.windowTable = nullptr; }},
        {"no log table", [](fbankTables &t, uint16_t *, uint16_t *) { t.logTable = nullptr; }},
        {"no cosine table", [](fbankTables &t, uint16_t *, uint16_t *) { t.cosineTable = nullptr; }},
        {"no edges", [](fbankTables &t, uint16_t *, uint16_t *) { t.edges = nullptr; }},
        {"no weights", [](fbankTables &t, uint16_t *, uint16_t *) { t.weights = nullptr; }},
        {"no means", [](fbankTables &t, uint16_t *, uint16_t *) { t.bandMeans = nullptr; }},
        {"no scales", [](fbankTables &t, uint16_t *, uint16_t *) { t.bandScales = nullptr; }},
    };
    for (const auto &c : cases) {
        fbankTables broken = good;
        c.edit(broken, decreasing.data(), beyond.data());
        EXPECT_EQ(fbankTablesValid(&broken), 0) << c.what;
        fbankState *s = fbankStateCreate(&broken, 0);
        EXPECT_EQ(s, nullptr) << c.what;
        fbankStateFree(s);
    }
    EXPECT_EQ(fbankStateCreate(nullptr, 0), nullptr);
    EXPECT_EQ(fbankTablesValid(nullptr), 0);
}

// Random records that pass the check (meeting edges, unit and zero weights, any table contents) run over loud and
// quiet audio without reading or writing outside their arrays (the checking build watches every access).
TEST(FilterBankTables, AnyRecordThatPassesRunsInsideItsArrays)
{
    std::mt19937 gen(34);
    for (int trial = 0; trial < 60; ++trial) {
        const uint32_t n = 4u << (gen() % 7);        // 4 .. 256
        const uint32_t w = 1 + gen() % n;
        const uint32_t hop = 1 + gen() % w;
        const uint32_t bands = 2 + gen() % 12;
        std::vector<uint16_t> edges(bands + 2);
        for (uint16_t &e : edges)
            e = static_cast<uint16_t>(gen() % (n / 2 + 1));
        std::sort(edges.begin(), edges.end());
        uint32_t count = 0;
        for (uint32_t b = 0; b < bands; ++b)
            count += edges[b + 2] > edges[b] ? edges[b + 2] - 1u - edges[b] : 0u;
        auto randoms = [&](size_t k) {
            std::vector<int16_t> v(std::max<size_t>(k, 1));
            for (int16_t &x : v)
                x = static_cast<int16_t>(gen());
            return v;
        };
        std::vector<int16_t> window = randoms(w / 2), logs = randoms(512), cosines = randoms(n / 4 + 1),
                             means = randoms(bands), scales = randoms(bands);
        std::vector<uint16_t> weights(std::max<uint32_t>(count, 1));
        for (uint16_t &x : weights)
            x = gen() % 3 == 0 ? 32768 : static_cast<uint16_t>(gen());
        fbankTables t = {};
        t.bands = static_cast<uint16_t>(bands);
        t.hop = static_cast<uint16_t>(hop);
        t.window = static_cast<uint16_t>(w);
        t.halfWindow = static_cast<uint16_t>(w / 2);
        t.fftLength = static_cast<uint16_t>(n);
        t.logTableLength = 512;
        t.edgeCount = static_cast<uint16_t>(bands + 2);
        t.weightCount = static_cast<uint16_t>(count);
        t.cosineTableLength = static_cast<uint16_t>(n / 4 + 1);
        t.windowTable = window.data();
        t.logTable = logs.data();
        t.cosineTable = cosines.data();
        t.edges = edges.data();
        t.weights = weights.data();
        t.bandMeans = means.data();
        t.bandScales = scales.data();
        ASSERT_EQ(fbankTablesValid(&t), 1) << "trial " << trial;
        State s(&t, trial % 2 == 0 ? FBANK_AGC : 0);
        ASSERT_NE(s.s, nullptr);
        Samples x(3 * w + 17);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<int16_t>(i % 5 == 0 ? -32768 : static_cast<int16_t>(gen()) >> (trial % 16));
        const Output o = run(s.s, x, {static_cast<uint32_t>(1 + gen() % (2 * w))});
        EXPECT_EQ(o.count, (x.size() - (w - hop)) / hop);
    }
}

TEST(FilterBankFrames, FrameCountFollowsWindowAndHop)
{
    Tables tables;
    State s(tables.t);
    const struct {
        uint32_t buffered, n, frames;
    } cases[] = {{0, 0, 0}, {0, 383, 0}, {0, 384, 1}, {0, 623, 1}, {0, 624, 2}, {0, 1000000, 4166},
                 {100, 283, 0}, {100, 284, 1}, {300, 84, 1}, {300, 83, 0}};
    const Samples x(400, 0);
    for (const auto &c : cases) {
        fbankStateReset(s.s);
        if (c.buffered > 0) {
            ASSERT_EQ(fbankProcess(s.s, x.data(), c.buffered, nullptr, 0, nullptr), 0u);
        }
        EXPECT_EQ(fbankNumFrames(s.s, c.n), c.frames) << c.buffered << " + " << c.n;
    }
}

TEST(FilterBankFrames, DefaultTablesFollowTheFloatModel)
{
    Tables tables;
    EXPECT_LE(std::fabs(expectFramesFollowModel(tables.t, modelRun(tables.t, "frames", "default"), 4.0)), 4.0);
}

TEST(FilterBankFrames, OddWindowAt8kHzFollowsTheFloatModel)
{
    Tables tables(kOddWindow8k);
    ASSERT_EQ(tables.t->window % 2, 1u);
    EXPECT_LE(std::fabs(expectFramesFollowModel(tables.t, modelRun(tables.t, "frames", "odd8k"), 4.0)), 4.0);
}

TEST(FilterBankFrames, WideWindowAt32kHzFollowsTheFloatModel)
{
    Tables tables(kWide32k);
    EXPECT_LE(std::fabs(expectFramesFollowModel(tables.t, modelRun(tables.t, "frames", "wide32k"), 4.0)), 4.0);
}

// The described 16-bit arithmetic, step by step in Python integers: frames and energies agree bit for bit, from
// -60 dBFS speech to full-scale square waves, with the default means and scales and without.
TEST(FilterBankFrames, FramesMatchTheIntegerModelBitForBit)
{
    Tables defaults;
    Tables odd(kOddWindow8k);
    Tables wide(kWide32k);
    for (const fbankTables *t : {defaults.t, odd.t, wide.t}) {
        SCOPED_TRACE(t->sampleRate);
        for (const Reference &r : modelRun(t, "fixed", "fixed")) {
            State s(t);
            const Output o = run(s.s, r.x);
            ASSERT_EQ(o.count, r.frames);
            EXPECT_EQ(std::vector<double>(o.bands.begin(), o.bands.end()), r.bands);
            EXPECT_EQ(std::vector<double>(o.energies.begin(), o.energies.end()), r.energies);
        }
    }
}

// Square waves, clicks, clipped noise and -32768 runs: the 16-bit stages saturate, so the strong bands stay near the
// float model rather than jumping by a wrapped sign.
TEST(FilterBankFrames, FullScaleInputSaturatesRatherThanWraps)
{
    const Config configs[] = {{"defaults", 15.0f, 24.0f, 16000, 2, 40},
                              {"window = FFT length", 16.0f, 32.0f, 16000, 2, 40}};
    for (const Config &c : configs) {
        SCOPED_TRACE(c.name);
        Tables tables(c);
        EXPECT_LE(std::fabs(expectFramesFollowModel(tables.t, modelRun(tables.t, "fullscale", "full"), 16.0)), 8.0);
    }
    // A stored record may carry a flat window: then the transform's first pass adds 16384 + 16384.
    Tables flat(configs[1]);
    std::fill(flat.t->windowTable, flat.t->windowTable + flat.t->halfWindow, 32767);
    const std::vector<Reference> refs = modelRun(flat.t, "fullscale", "flat");
    EXPECT_LE(std::fabs(expectFramesFollowModel(flat.t, refs, 16.0)), 8.0);
    EXPECT_EQ(refs.back().x[2], 32767);
    EXPECT_EQ(refs.back().x[258], 32767);
}

TEST(FilterBankFrames, SilenceGivesMinusTheScaledMeans)
{
    Tables tables;
    State s(tables.t);
    const Output o = run(s.s, Samples(2000, 0));
    ASSERT_GT(o.count, 0u);
    for (uint32_t f = 0; f < o.count; ++f)
        for (uint32_t b = 0; b < 40; ++b)
            EXPECT_EQ(o.bands[f * 40 + b], -tables.t->bandMeans[b] * tables.t->bandScales[b] / 4096);
}

TEST(FilterBankFrames, AnyChunkingGivesTheFramesOfOneCall)
{
    Tables tables;
    std::mt19937 gen(7);
    std::normal_distribution<double> normal(0.0, 3000.0);
    Samples x(16000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(std::clamp(normal(gen) * (1.0 + std::sin(i * 0.001)), -32768.0, 32767.0));
    for (uint32_t flags : {0u, FBANK_AGC}) {
        State whole(tables.t, flags);
        const Output reference = run(whole.s, x);
        ASSERT_EQ(reference.count, 66u);
        const std::vector<std::vector<uint32_t>> chunkings = {
            {1}, {7}, {143}, {144}, {239}, {240}, {241}, {383}, {384}, {385}, {1000}, {1, 600, 3, 2000, 17}};
        for (const auto &chunks : chunkings) {
            State s(tables.t, flags);
            const Output o = run(s.s, x, chunks);
            EXPECT_EQ(o.bands, reference.bands) << "chunk " << chunks[0] << " flags " << flags;
            EXPECT_EQ(o.energies, reference.energies) << "chunk " << chunks[0] << " flags " << flags;
            EXPECT_EQ(s.s->frameCounter, reference.count);
        }
        // A reset starts the same utterance over.
        fbankStateReset(whole.s);
        const Output again = run(whole.s, x, {500});
        EXPECT_EQ(again.bands, reference.bands);
    }
}

// Frames past the capacity are computed and dropped: the frames written are the first ones, and the stream goes on
// as if all had been kept.
TEST(FilterBankFrames, FramesBeyondTheCapacityAreDropped)
{
    Tables tables;
    std::mt19937 gen(3);
    Samples x(4000);
    for (int16_t &v : x)
        v = static_cast<int16_t>(static_cast<int16_t>(gen()) >> 3);
    State full(tables.t);
    const Output reference = run(full.s, x);
    State s(tables.t);
    std::vector<int16_t> block(3 * 40);
    std::vector<int16_t *> frames = {block.data(), block.data() + 40, block.data() + 80};
    std::vector<int16_t> energies(3);
    ASSERT_EQ(fbankProcess(s.s, x.data(), 2000, frames.data(), 3, energies.data()), 3u);
    EXPECT_EQ(block, std::vector<int16_t>(reference.bands.begin(), reference.bands.begin() + 120));
    EXPECT_EQ(energies, std::vector<int16_t>(reference.energies.begin(), reference.energies.begin() + 3));
    EXPECT_EQ(s.s->frameCounter, 7u);
    ASSERT_EQ(fbankProcess(s.s, x.data() + 2000, 2000, frames.data(), 3, energies.data()), 3u);
    EXPECT_EQ(block, std::vector<int16_t>(reference.bands.begin() + 7 * 40, reference.bands.begin() + 10 * 40));
}

// With the gain control the band exponent follows a floor: it drops to 48 x on a frame whose spectrum took x right
// shifts, creeps back toward 0 by one per frame, and the exponent is min(64 x - floor, 416) / 32 + 2 in place of
// 2 x + 2. A periodic signal scaled by 2^k takes exactly k more shifts than the unscaled one, so the difference of
// the band logs with and without the control, in units of ln 2, must follow the rule for one starting x over every
// level and frame.
TEST(FilterBankFrames, GainControlFollowsItsExponentRuleOverALevelSweep)
{
    const Config c = {"defaults without means", 15.0f, 24.0f, 16000, 2, 40};
    Tables tables(c);
    // Period 80 divides the hop, and the sample before every frame is 0: every frame sees the same window.
    Samples base(80);
    std::mt19937 gen(5);
    for (int i = 0; i < 79; ++i)
        base[i] = static_cast<int16_t>(static_cast<int>(gen() % 7) - 3);
    base[0] = 3;
    base[79] = 0;
    const int frames = 6;
    std::vector<std::vector<double>> shifts; // per level, per frame: (agc - plain) / (1024 ln 2)
    for (int k = 0; k <= 13; ++k) {
        Samples x(static_cast<size_t>(240 * (frames - 1) + 384));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<int16_t>(base[i % 80] * (1 << k));
        State plain(tables.t), agc(tables.t, FBANK_AGC);
        const Output p = run(plain.s, x), a = run(agc.s, x);
        ASSERT_EQ(p.count, static_cast<uint32_t>(frames));
        std::vector<double> perFrame;
        for (int f = 0; f < frames; ++f) {
            double sum = 0.0;
            int used = 0;
            for (int b = 0; b < 40; ++b) {
                if (p.bands[f * 40 + b] <= 0 || a.bands[f * 40 + b] <= 0)
                    continue;
                sum += (a.bands[f * 40 + b] - p.bands[f * 40 + b]) / (1024.0 * std::log(2.0));
                ++used;
            }
            ASSERT_GT(used, 0) << "level " << k;
            perFrame.push_back(sum / used);
        }
        shifts.push_back(perFrame);
    }
    auto rule = [](int x, int frame) {
        int floor = 0;
        int g = 0;
        for (int f = 0; f <= frame; ++f) {
            floor = 48 * x < floor ? 48 * x : std::min(floor + 1, 0);
            g = std::min(64 * x - floor, 416) / 32;
        }
        return g - 2 * x;
    };
    int matches = 0;
    for (int x0 = -20; x0 <= 20; ++x0) {
        bool all = true;
        for (int k = 0; k <= 13 && all; ++k)
            for (int f = 0; f < frames && all; ++f)
                all = std::fabs(shifts[k][f] - rule(x0 + k, f)) < 0.01;
        matches += all ? 1 : 0;
    }
    EXPECT_EQ(matches, 1) << "one starting exponent explains every level and frame";
    // The sweep crosses the rule's three regimes: compressed quiet frames, untouched middle, capped loud frames.
    EXPECT_GT(shifts.front()[0], 0.5);
    EXPECT_LT(shifts.back()[0], -0.5);
}

TEST(FilterBankFrames, FlagsSetAndClearOnlyTheirBits)
{
    Tables tables;
    State s(tables.t, 0);
    EXPECT_EQ(fbankGetFlag(s.s, FBANK_AGC), 0);
    EXPECT_EQ(fbankSetFlag(s.s, FBANK_AGC | 4u, 1), 1);
    EXPECT_EQ(fbankGetFlag(s.s, FBANK_AGC), 1);
    EXPECT_EQ(fbankSetFlag(s.s, 4u, 0), 1);
    EXPECT_EQ(fbankGetFlag(s.s, FBANK_AGC), 1);
    EXPECT_EQ(fbankGetFlag(s.s, 4u), 0);
    fbankStateReset(s.s);
    EXPECT_EQ(fbankGetFlag(s.s, FBANK_AGC), 1) << "the flag word survives a reset";
}

struct Waveform {
    int32_t result = -1;
    int16_t **frames = nullptr;
    uint32_t count = 99;
    uint32_t bands = 99;
    std::string printed;
    ~Waveform() { fexFreeArray(frames); }
};

void processWaveform(Waveform &w, fbankState *s, const fbankTables *t, int32_t preCheck, const Samples &x)
{
    testing::internal::CaptureStdout();
    w.result = fbankProcessWaveform(s, t, preCheck, x.data(), static_cast<uint32_t>(x.size()), &w.frames, &w.count,
                                    &w.bands);
    w.printed = testing::internal::GetCapturedStdout();
}

TEST(FilterBankWaveform, FailuresPrintTheirReason)
{
    Tables tables;
    fbankTables broken = *tables.t;
    broken.hop = 0;
    const struct {
        const char *what;
        const fbankTables *tables;
        int32_t preCheck;
        size_t samples;
        const char *printed;
    } cases[] = {
        {"no tables", nullptr, 0, 1000, "Error: featObC is NULL\n"},
        {"inconsistent tables", &broken, 0, 1000, "Error: featOb is NULL\n"},
        {"too little audio, checked", tables.t, 1, 383, "Error: no frames of data were generated\n"},
    };
    for (const auto &c : cases) {
        Waveform w;
        processWaveform(w, nullptr, c.tables, c.preCheck, Samples(c.samples, 100));
        EXPECT_EQ(w.result, 0) << c.what;
        EXPECT_EQ(w.printed, c.printed) << c.what;
        EXPECT_EQ(w.frames, nullptr) << c.what;
    }
}

TEST(FilterBankWaveform, GivesTheFramesOfAFreshStream)
{
    Tables tables;
    std::mt19937 gen(11);
    Samples x(5000);
    for (int16_t &v : x)
        v = static_cast<int16_t>(static_cast<int16_t>(gen()) >> 2);
    for (uint32_t flags : {0u, FBANK_AGC}) {
        State fresh(tables.t, flags);
        const Output reference = run(fresh.s, x);
        // A given state is reset first (here it holds a partial stream) and keeps its flag word.
        State used(tables.t, flags);
        run(used.s, Samples(1234, 500));
        for (fbankState *s : {used.s, flags == 0 ? nullptr : used.s}) {
            Waveform w;
            processWaveform(w, s, tables.t, 1, x);
            ASSERT_EQ(w.result, 1);
            EXPECT_EQ(w.printed, "");
            EXPECT_EQ(w.count, reference.count);
            EXPECT_EQ(w.bands, 40u);
            ASSERT_NE(w.frames, nullptr);
            EXPECT_EQ(std::vector<int16_t>(w.frames[0], w.frames[0] + 40 * w.count), reference.bands);
            EXPECT_EQ(w.frames[w.count - 1], w.frames[0] + 40 * (w.count - 1));
        }
    }
    // Too little audio without the pre-check: success with no frames.
    Waveform w;
    processWaveform(w, nullptr, tables.t, 0, Samples(383, 1));
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.count, 0u);
    EXPECT_EQ(w.bands, 40u);
    EXPECT_EQ(w.frames, nullptr);
}

} // namespace filter_bank_test
