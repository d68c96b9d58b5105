// Enrollment recording checks: clipping counted on clipped sines against numpy, the speech energy against numpy's
// statistics of the front end's energies, the silence around rendered words found by the level analysis, the
// alignment scores and their spread, vowel length and repetitiveness, every refusal with its message, and the
// enrollment cache judged as its waveform is.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace recording_checks_test {

using Samples = std::vector<int16_t>;

struct PathRelease {
    void operator()(pathRecord *p) const { freePathRecord(p); }
};
using Path = std::unique_ptr<pathRecord, PathRelease>;

struct Unit {
    const char *name;
    uint16_t start, end;
    int32_t score;
};

// A unit-level alignment as the fast decoder traces one (names borrowed).
Path alignmentOf(const std::vector<Unit> &units)
{
    Path path(newPathRecord(uint32_t(units.size())));
    path->count = uint32_t(units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        path->name[k] = const_cast<char *>(units[k].name);
        path->startFrame[k] = units[k].start;
        path->endFrame[k] = units[k].end;
        path->score[k] = units[k].score;
    }
    return path;
}

// The recognizer's MFCC front end: 10 ms frames of 25 ms at 16 kHz, 13 cepstra with deltas.
const imfccddTables *mfccTables()
{
    static imfccddTables *tables = [] {
        imfccddParams params{10.0f, 25.0f, 16000, 64, 24, 0, 13, 5, 100, 1 | 4 | 8 | 32};
        return imfccddBuildTables(&params);
    }();
    return tables;
}

struct ExtractorRelease {
    void operator()(imfccddState *s) const { imfccddFree(s); }
};
using Extractor = std::unique_ptr<imfccddState, ExtractorRelease>;

speakerConfig defaults()
{
    speakerConfig c;
    speakerConfigDefaults(&c);
    return c;
}

// What one call reports; measurements start as a mark that shows which slots were written.
constexpr float kUnwritten = 12345.0f;

struct Outcome {
    int32_t result = -1;
    std::string printed;
    uint32_t summary = 0xDEAD;
    std::vector<uint32_t> flags;
    std::vector<speakerConfig> measured;
};

struct Call {
    std::vector<const Samples *> wavs;
    std::vector<pathRecord *> alignments;
    bool nullAlignments = false;
    uint16_t numAlign = 0xFFFF; // the alignment count unless set
    uint32_t checks = 0xFFFF;
    speakerConfig settings = defaults();
    int32_t firstUnitOffset = 0;
    int32_t garbage = 0;
    int32_t numResult = -1; // the recording count unless set
    bool nullFlags = false;
    imfccddState *extractor = nullptr;
    const imfccddTables *tables = mfccTables();
};

Outcome prepared(const Call &c, size_t recordings)
{
    Outcome out;
    const size_t n = c.numResult < 0 ? recordings : size_t(c.numResult);
    out.flags.assign(n + 1, 0xDEADu);
    speakerConfig mark;
    std::fill(std::begin(mark.slot), std::end(mark.slot), kUnwritten);
    out.measured.assign(std::max<size_t>(recordings, 1), mark);
    return out;
}

Outcome check(const Call &c)
{
    std::vector<const int16_t *> pointers;
    std::vector<uint32_t> lengths;
    for (const Samples *w : c.wavs) {
        pointers.push_back(w->data());
        lengths.push_back(uint32_t(w->size()));
    }
    Outcome out = prepared(c, std::max(c.wavs.size(), c.alignments.size()));
    const uint16_t numResult = uint16_t(c.numResult < 0 ? std::max(c.wavs.size(), c.alignments.size()) : c.numResult);
    testing::internal::CaptureStdout();
    out.result = checkRecording(&c.settings, out.measured.data(), c.checks, c.extractor, c.tables,
                                uint16_t(c.wavs.size()), pointers.data(), lengths.data(),
                                c.numAlign != 0xFFFF ? c.numAlign : uint16_t(c.alignments.size()),
                                c.nullAlignments ? nullptr : c.alignments.data(), c.firstUnitOffset, c.garbage,
                                &out.summary, numResult, c.nullFlags ? nullptr : out.flags.data(), 10.0f, 16000.0f);
    out.printed = testing::internal::GetCapturedStdout();
    return out;
}

// The cached form of one recording: what enrollment measured when it cached it.
struct Cached {
    std::vector<int16_t> energies;
    enrollCacheRecord record{};
};

Outcome checkCached(const Call &c, std::vector<Cached> &recordings)
{
    std::vector<enrollCacheRecord> records;
    for (Cached &r : recordings) {
        r.record.feats.energies = r.energies.empty() ? nullptr : r.energies.data();
        r.record.feats.nEnergies = uint32_t(r.energies.size());
        records.push_back(r.record);
    }
    enrollCache cache{};
    cache.nRecords = uint16_t(records.size());
    cache.records = records.data();
    Outcome out = prepared(c, std::max(records.size(), c.alignments.size()));
    const uint16_t numResult = uint16_t(c.numResult < 0 ? std::max(records.size(), c.alignments.size()) : c.numResult);
    testing::internal::CaptureStdout();
    out.result = checkCachedRecordings(&cache, &c.settings, out.measured.data(), c.checks, c.extractor,
                                       uint16_t(c.alignments.size()), c.alignments.data(), c.firstUnitOffset,
                                       c.garbage, &out.summary, numResult, out.flags.data());
    out.printed = testing::internal::GetCapturedStdout();
    return out;
}

// The front end's per-frame energies of a recording, from a fresh extractor.
std::vector<int16_t> frontEndEnergies(const Samples &x)
{
    Extractor e(imfccddInit(mfccTables()));
    const uint32_t n = imfccddNumFrames(e.get(), uint32_t(x.size()), 1);
    const size_t width = 3u * mfccTables()->cepstrumCount;
    std::vector<int16_t> block(n * width), energies(n);
    std::vector<int16_t *> rows(n);
    for (uint32_t f = 0; f < n; ++f)
        rows[f] = block.data() + f * width;
    energies.resize(imfccddProcess(e.get(), x.data(), uint32_t(x.size()), rows.data(), n, energies.data(), 1));
    return energies;
}

// A rendered text, scaled to a peak of 16000, with `padMs` of quiet on both sides and a faint noise floor
// throughout (deviation 30), as a close microphone in a quiet room hears it.
Samples paddedWord(const std::string &voice, const std::string &text, int padMs, uint32_t seed)
{
    const Samples &said = speech_render::render(voice, text, 16000);
    const speech_render::Range v = speech_render::voiced(said, 16000);
    int peak = 1;
    for (size_t i = v.begin; i < v.end; ++i)
        peak = std::max(peak, std::abs(int(said[i])));
    const size_t pad = size_t(padMs) * 16;
    std::vector<double> x(pad, 0.0);
    for (size_t i = v.begin; i < v.end; ++i)
        x.push_back(said[i] * 16000.0 / peak);
    x.resize(x.size() + pad, 0.0);
    const std::vector<double> floor = speech_render::unitNoise(x.size(), speech_render::Noise::White, seed);
    Samples out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = int16_t(std::lround(std::clamp(x[i] + 30.0 * floor[i], -32768.0, 32767.0)));
    return out;
}

Samples clippedSine(double amplitude, double scaleAfterClip, double hz, size_t n)
{
    Samples x(n);
    for (size_t i = 0; i < n; ++i) {
        const double v = std::clamp(amplitude * std::sin(2.0 * M_PI * hz * double(i) / 16000.0), -32767.0, 32767.0);
        x[i] = int16_t(std::lround(v * scaleAfterClip));
    }
    return x;
}

std::string rawBytes(const Samples &x)
{
    return std::string(reinterpret_cast<const char *>(x.data()), x.size() * sizeof(int16_t));
}

TEST(RecordingClipping, ClippedAndFlattenedCountsAgainstNumpy)
{
    // Crests cut at full scale (above the 32000 level), the same wave scaled down after the cut (flat tops below
    // the level), and a clean low tone whose rounded crests hold a few nearly flat samples.
    const std::vector<Samples> wavs = {clippedSine(36000.0, 1.0, 220.0, 8000), clippedSine(36000.0, 0.9, 220.0, 8000),
                                       clippedSine(9000.0, 1.0, 150.0, 8000), Samples{30000, 30000, 30000}};
    kvetest::ScratchDir dir;
    Call c;
    for (const Samples &w : wavs)
        c.wavs.push_back(&w);
    c.checks = 0x40 | 0x80;
    const Outcome out = check(c);
    ASSERT_EQ(out.result, 1) << out.printed;
    uint32_t summary = 0;
    for (size_t w = 0; w < wavs.size(); ++w) {
        const std::string path = dir.write("wave" + std::to_string(w) + ".raw", rawBytes(wavs[w]));
        const std::vector<double> counts = kvetest::runOracle("speaker_checks.py", {"clip", path, "32000"});
        ASSERT_EQ(counts.size(), 2u);
        const double bad = counts[0] + counts[1];
        SCOPED_TRACE("recording " + std::to_string(w) + ": " + std::to_string(counts[0]) + " clipped, " +
                     std::to_string(counts[1]) + " flattened");
        EXPECT_FLOAT_EQ(out.measured[w].slot[1], float(bad / double(wavs[w].size())));
        EXPECT_FLOAT_EQ(out.measured[w].slot[2], float(bad * 1000.0 / 16000.0));
        const uint32_t expected = (bad / double(wavs[w].size()) > 0.01 ? 0x40u : 0u) | (bad / 16.0 > 0.2 ? 0x80u : 0u);
        EXPECT_EQ(out.flags[w], expected);
        summary |= expected;
        for (int slot : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
            EXPECT_EQ(out.measured[w].slot[slot], kUnwritten) << "slot " << slot;
    }
    EXPECT_EQ(out.flags[0], 0xC0u);
    EXPECT_EQ(out.flags[1], 0xC0u);
    EXPECT_EQ(out.summary, summary);
}

TEST(RecordingClipping, SilenceHasNothingClipped)
{
    const Samples zeros(4000, 0);
    Call c;
    c.wavs = {&zeros};
    c.checks = 0x40 | 0x80 | 0x1 | 0x2;
    const Outcome out = check(c);
    ASSERT_EQ(out.result, 1) << out.printed;
    EXPECT_EQ(out.measured[0].slot[1], 0.0f);
    EXPECT_EQ(out.measured[0].slot[2], 0.0f);
    EXPECT_EQ(out.flags[0] & 0xC0u, 0u);
}

TEST(RecordingEnergy, PeakAndDeviationAgainstNumpyOfTheFrontEndEnergies)
{
    const Samples x = paddedWord("en-us+f2", "open the door", 300, 3);
    ASSERT_GT(x.size(), 16000u);
    const std::vector<int16_t> energies = frontEndEnergies(x);
    const auto frames = uint16_t(energies.size());
    // Speech from frame 30 (300 ms) to 30 frames before the end, split in two words by the alignment.
    const uint16_t start = 30, middle = uint16_t(frames / 2), end = uint16_t(frames - 30);
    Path a = alignmentOf({{".pau", 0, start, 0}, {"o", start, middle, -300}, {"d", middle, end, -300},
                          {".pau", end, frames, 0}});
    kvetest::ScratchDir dir;
    const std::string path = dir.write("energies.raw", rawBytes(energies));
    const std::vector<double> oracle =
        kvetest::runOracle("speaker_checks.py", {"energy", path, std::to_string(start), std::to_string(end)});
    ASSERT_EQ(oracle.size(), 2u);

    // A caller's extractor that has heard other sound gives the same figures as a temporary one, and is left reset.
    Extractor own(imfccddInit(mfccTables()));
    {
        std::vector<int16_t> block(39 * 8);
        std::vector<int16_t *> rows(8);
        for (int f = 0; f < 8; ++f)
            rows[size_t(f)] = block.data() + 39 * f;
        imfccddProcess(own.get(), x.data() + 5000, 1000, rows.data(), 8, nullptr, 0);
    }
    for (imfccddState *extractor : {static_cast<imfccddState *>(nullptr), own.get()}) {
        SCOPED_TRACE(extractor == nullptr ? "temporary extractor" : "caller's extractor");
        Call c;
        c.wavs = {&x};
        c.alignments = {a.get()};
        c.checks = 0x1 | 0x2 | 0x10;
        c.extractor = extractor;
        const Outcome out = check(c);
        ASSERT_EQ(out.result, 1) << out.printed;
        EXPECT_NEAR(out.measured[0].slot[3], oracle[0], 1e-4);
        EXPECT_NEAR(out.measured[0].slot[4], oracle[1], 1e-4 * oracle[1]);
        // Speech over a quiet floor: loud, lively and well above its background.
        EXPECT_GT(out.measured[0].slot[7], 7.0f);
        EXPECT_EQ(out.flags[0], 0u);
    }
    const uint32_t n = imfccddNumFrames(own.get(), uint32_t(x.size()), 1);
    std::vector<int16_t> block(n * 39), again(n);
    std::vector<int16_t *> rows(n);
    for (uint32_t f = 0; f < n; ++f)
        rows[f] = block.data() + f * 39;
    again.resize(imfccddProcess(own.get(), x.data(), uint32_t(x.size()), rows.data(), n, again.data(), 1));
    EXPECT_EQ(again, energies);
}

// Nothing but the converter's last bit of noise: too quiet, too steady and no louder where the word should be.
TEST(RecordingEnergy, NearSilenceFailsLevelSpreadAndContrast)
{
    Samples floor(16000);
    const std::vector<double> w = speech_render::unitNoise(floor.size(), speech_render::Noise::White, 9);
    for (size_t i = 0; i < floor.size(); ++i)
        floor[i] = int16_t(std::lround(w[i]));
    Path a = alignmentOf({{".pau", 0, 30, 0}, {"o", 30, 70, -300}, {".pau", 70, 100, 0}});
    Call c;
    c.wavs = {&floor};
    c.alignments = {a.get()};
    c.checks = 0x1 | 0x2 | 0x10;
    const Outcome out = check(c);
    ASSERT_EQ(out.result, 1) << out.printed;
    EXPECT_EQ(out.flags[0], 0x1u | 0x2u | 0x10u);
    EXPECT_EQ(out.summary, 0x13u);
}

// Silence found by the level analysis of the recording itself (no alignment): 100 ms is too short, 300 ms enough.
TEST(RecordingSilence, RendersPaddedBy100And300Ms)
{
    for (int pad : {100, 300}) {
        SCOPED_TRACE(std::to_string(pad) + " ms");
        const Samples x = paddedWord("en-us+m1", "open the door", pad, 5);
        Call c;
        c.wavs = {&x};
        c.checks = 0x4 | 0x8;
        const Outcome out = check(c);
        ASSERT_EQ(out.result, 1) << out.printed;
        EXPECT_GE(out.measured[0].slot[5], float(pad - 40));
        EXPECT_LE(out.measured[0].slot[5], float(pad + 90));
        EXPECT_GE(out.measured[0].slot[6], float(pad - 40));
        EXPECT_LE(out.measured[0].slot[6], float(pad + 90));
        EXPECT_EQ(out.flags[0], pad == 100 ? 0xCu : 0u);
    }
}

TEST(RecordingSilence, SpeechFromTheAlignment)
{
    // 0.8 s: 80 frames; the word from 100 ms to 500 ms.
    const Samples x(12800, 0);
    Path a = alignmentOf({{".pau", 0, 10, 0}, {"w", 10, 50, -100}, {".pau", 50, 80, 0}});
    Call c;
    c.wavs = {&x};
    c.alignments = {a.get()};
    c.checks = 0x4 | 0x8;
    const Outcome out = check(c);
    ASSERT_EQ(out.result, 1) << out.printed;
    EXPECT_EQ(out.measured[0].slot[5], 100.0f);
    EXPECT_EQ(out.measured[0].slot[6], 300.0f);
    EXPECT_EQ(out.flags[0], 0x4u);

    // An alignment reaching past the recording is limited to its frames: no negative silence after it.
    Path beyond = alignmentOf({{".pau", 0, 30, 0}, {"w", 30, 500, -100}});
    c.alignments = {beyond.get()};
    const Outcome limited = check(c);
    ASSERT_EQ(limited.result, 1) << limited.printed;
    EXPECT_EQ(limited.measured[0].slot[6], 0.0f);
    EXPECT_EQ(limited.flags[0], 0x8u);
}

// Scores -20, -30 and -90 per frame after the garbage weight's offset (-2 for weight 10); the second recording's
// first unit carries the offset the caller subtracts, the third a unit of no duration that counts for nothing.
struct ScoredRecordings {
    Path first = alignmentOf({{".pau", 0, 10, -50}, {"w", 10, 20, -180}, {".pau", 20, 30, -50}});
    Path second = alignmentOf({{"h", 0, 10, -780}, {".pau", 10, 30, -50}});
    Path third = alignmentOf({{".pau", 0, 5, 0}, {"a", 5, 5, -999}, {"b", 5, 15, -880}, {".pau", 15, 30, 0}});
    std::vector<pathRecord *> all() const { return {first.get(), second.get(), third.get()}; }
};

std::vector<Cached> framesOnly(size_t count, int32_t frames)
{
    std::vector<Cached> out(count);
    for (Cached &c : out)
        c.record.nFrames = frames;
    return out;
}

TEST(RecordingScores, SpreadAndPoorScoresInBothForms)
{
    ScoredRecordings s;
    Extractor extractor(imfccddInit(mfccTables()));
    const Samples x(4800, 0);
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache" : "waveforms");
        Call c;
        c.alignments = s.all();
        c.checks = 0x20 | 0x100;
        c.garbage = 10;
        c.firstUnitOffset = -500;
        c.extractor = extractor.get();
        std::vector<Cached> records = framesOnly(3, 30);
        if (!cached)
            c.wavs = {&x, &x, &x};
        const Outcome out = cached ? checkCached(c, records) : check(c);
        ASSERT_EQ(out.result, 1) << out.printed;
        const float spread[3] = {0.0f, 10.0f, 70.0f}, score[3] = {-20.0f, -30.0f, -90.0f};
        for (int w = 0; w < 3; ++w) {
            EXPECT_FLOAT_EQ(out.measured[size_t(w)].slot[8], spread[w]) << w;
            EXPECT_FLOAT_EQ(out.measured[size_t(w)].slot[9], score[w]) << w;
        }
        EXPECT_EQ(out.flags[0], 0u);
        EXPECT_EQ(out.flags[1], 0u);
        EXPECT_EQ(out.flags[2], 0x20u);
        EXPECT_EQ(out.summary, 0x20u);

        c.settings.slot[9] = -25.0f;
        c.settings.slot[8] = 80.0f;
        const Outcome stricter = cached ? checkCached(c, records) : check(c);
        ASSERT_EQ(stricter.result, 1) << stricter.printed;
        EXPECT_EQ(stricter.flags[0], 0u);
        EXPECT_EQ(stricter.flags[1], 0x100u);
        EXPECT_EQ(stricter.flags[2], 0x100u);
    }
}

TEST(RecordingScores, OnlySpeechUnitOfNoDurationScoresMinus1000)
{
    Path a = alignmentOf({{".pau", 0, 10, 0}, {"a", 10, 10, -400}, {".pau", 10, 30, 0}});
    Call c;
    c.alignments = {a.get()};
    c.checks = 0x20 | 0x100;
    const Outcome out = check(c);
    ASSERT_EQ(out.result, 1) << out.printed;
    EXPECT_EQ(out.measured[0].slot[9], -1000.0f);
    EXPECT_EQ(out.measured[0].slot[8], 0.0f);
    EXPECT_EQ(out.flags[0], 0x100u);
}

TEST(RecordingPronunciation, VowelLengthAndRepeatedDiphthongs)
{
    // "k a I t a I": four vowel units; tagged unit names count by their phone. 5 frames each: 200 ms of vowel;
    // 2 frames each: 80 ms. The repeats of the first alignment are every recording's measure.
    Path longVowels = alignmentOf({{".pau", 0, 10, 0}, {"k", 10, 15, 0}, {"a", 15, 20, 0}, {"I", 20, 25, 0},
                                   {"t", 25, 30, 0}, {"a", 30, 35, 0}, {"I", 35, 40, 0}, {".pau", 40, 50, 0}});
    Path shortVowels = alignmentOf({{"k", 0, 2, 0}, {"a-S:2", 2, 4, 0}, {"I-L:a", 4, 6, 0}, {"t", 6, 8, 0},
                                    {"a", 8, 10, 0}, {"I", 10, 12, 0}});
    Call c;
    c.alignments = {longVowels.get(), shortVowels.get()};
    c.checks = 0x400 | 0x800;
    const Outcome out = check(c);
    ASSERT_EQ(out.result, 1) << out.printed;
    EXPECT_EQ(out.measured[0].slot[11], 200.0f);
    EXPECT_EQ(out.measured[1].slot[11], 80.0f);
    EXPECT_FLOAT_EQ(out.measured[0].slot[12], 0.25f);
    EXPECT_FLOAT_EQ(out.measured[1].slot[12], 0.25f);
    EXPECT_EQ(out.flags[0], 0x800u);
    EXPECT_EQ(out.flags[1], 0x800u | 0x400u);

    c.settings.slot[12] = 0.3f;
    const Outcome lenient = check(c);
    EXPECT_EQ(lenient.flags[0], 0u);
    EXPECT_EQ(lenient.flags[1], 0x400u);
}

struct RefusalCase {
    std::string name;
    std::function<Outcome()> run;
    std::string printed; // the whole text, or its start when it ends in "*"
};

class RecordingRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(RecordingRefusals, MessageAndZero)
{
    const RefusalCase &r = GetParam();
    const Outcome out = r.run();
    EXPECT_EQ(out.result, 0);
    if (!r.printed.empty() && r.printed.back() == '*')
        EXPECT_EQ(out.printed.substr(0, r.printed.size() - 1), r.printed.substr(0, r.printed.size() - 1));
    else
        EXPECT_EQ(out.printed, r.printed);
}

const Samples &second()
{
    static const Samples x(16000, 0);
    return x;
}

Outcome withUnits(const std::vector<std::vector<Unit>> &alignments, uint32_t checks, int32_t numResult)
{
    std::vector<Path> held;
    Call c;
    for (const auto &units : alignments) {
        held.push_back(alignmentOf(units));
        c.alignments.push_back(held.back().get());
    }
    c.checks = checks;
    c.numResult = numResult;
    return check(c);
}

const std::vector<Unit> kWord = {{".pau", 0, 10, 0}, {"w", 10, 20, -100}, {".pau", 20, 30, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingRefusals,
    testing::Values(
        RefusalCase{"MoreAlignmentsThanWaveforms",
                    [] {
                        Path a = alignmentOf(kWord);
                        Call c;
                        c.wavs = {&second(), &second()};
                        c.alignments = {a.get(), a.get(), a.get()};
                        return check(c);
                    },
                    "Error: must pass in same number of waveforms and alignments\n"
                    "to checkRecording; got 2 wavs and 3 alignments\n"},
        RefusalCase{"ResultWordsWithoutArray",
                    [] {
                        Call c;
                        c.wavs = {&second(), &second()};
                        c.numResult = 2;
                        c.nullFlags = true;
                        return check(c);
                    },
                    "Error: numResult = 2, but result array is NULL. Please allocate and pass in.\n"},
        RefusalCase{"AlignmentWithoutSpeech",
                    [] {
                        return withUnits({{{".pau", 0, 10, 0}, {".garbage", 10, 20, 0}, {".pau", 20, 30, 0}}},
                                         0x100, -1);
                    },
                    "Error: no word info in model alignment list: 3 >= widx=0,N=3\n0 10 .pau\n10 20 .garbage\n"
                    "20 30 .pau\n"},
        RefusalCase{"EmptyAlignment", [] { return withUnits(std::vector<std::vector<Unit>>(1), 0x100, -1); },
                    "Error: no word info in model alignment list: 0 >= widx=0,N=0\n"},
        RefusalCase{"RecordingPastTheResultWords",
                    [] {
                        Call c;
                        c.wavs = {&second(), &second(), &second()};
                        c.checks = 0x40;
                        c.numResult = 2;
                        return check(c);
                    },
                    "Error: 2 wavs and only space allocated for 2 results\n"},
        RefusalCase{"WorstRecordingPastTheResultWords",
                    [] {
                        return withUnits({kWord, kWord, {{"w", 0, 10, -900}, {".pau", 10, 30, 0}}}, 0x20, 2);
                    },
                    "Error: 3 alignments and only space allocated for 2 results\n"},
        RefusalCase{"RecordingWithoutFrames",
                    [] {
                        static const Samples empty;
                        Call c;
                        c.wavs = {&second(), &empty};
                        c.checks = 0x1;
                        return check(c);
                    },
                    "Warning: no frames in waveform 1\n"},
        RefusalCase{"NoExtractorNorConfiguration",
                    [] {
                        Call c;
                        c.wavs = {&second()};
                        c.checks = 0x1;
                        c.tables = nullptr;
                        return check(c);
                    },
                    "Error in imfccddInit(*"},
        RefusalCase{"CacheWithoutExtractor",
                    [] {
                        std::vector<Cached> records = framesOnly(1, 10);
                        Call c;
                        c.checks = 0x4;
                        return checkCached(c, records);
                    },
                    "No feature object\n"},
        RefusalCase{"CacheRecordWithoutFrames",
                    [] {
                        static Extractor e(imfccddInit(mfccTables()));
                        std::vector<Cached> records = framesOnly(2, 10);
                        records[1].record.nFrames = 0;
                        Call c;
                        c.checks = 0x10;
                        c.extractor = e.get();
                        return checkCached(c, records);
                    },
                    "Warning: no frames in waveform 1\n"}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

TEST(RecordingArguments, NullAlignmentArrayCountsAsNone)
{
    Call c;
    c.wavs = {&second()};
    c.numAlign = 3;
    c.nullAlignments = true;
    c.checks = 0x40;
    const Outcome out = check(c);
    EXPECT_EQ(out.result, 1) << out.printed;
    EXPECT_EQ(out.flags[0], 0u);
    EXPECT_EQ(out.flags[1], 0xDEADu); // only numResult words are cleared
}

// A cache record made from a recording carries what enrollment measured on it; judged from the cache it gives what
// the recording itself gives, with and without an alignment.
TEST(RecordingCache, JudgedAsItsWaveform)
{
    const Samples x = paddedWord("en-us+m4", "lights off", 200, 7);
    const std::vector<int16_t> energies = frontEndEnergies(x);
    Extractor extractor(imfccddInit(mfccTables()));
    Call c;
    c.wavs = {&x};
    c.extractor = extractor.get();
    const Outcome fromWave = check(c);
    ASSERT_EQ(fromWave.result, 1) << fromWave.printed;

    float rate[2] = {16000.0f, 0.0f};
    const wave w{uint32_t(x.size()), const_cast<int16_t *>(x.data()), 2, rate};
    int32_t start = 0, end = 0;
    waveAnalyzeLevels(&w, &start, &end, 500.0f, 18.0f, 10.0f);
    std::vector<Cached> records(1);
    records[0].energies = energies;
    records[0].record.nFrames = int32_t(energies.size());
    records[0].record.startSample = start;
    records[0].record.endSample = end;
    records[0].record.clipFraction = fromWave.measured[0].slot[1];
    records[0].record.clipMs = fromWave.measured[0].slot[2];
    c.wavs.clear();
    const Outcome fromCache = checkCached(c, records);
    ASSERT_EQ(fromCache.result, 1) << fromCache.printed;
    for (int slot = 0; slot < SPEAKER_CONFIG_SLOTS; ++slot)
        EXPECT_EQ(fromCache.measured[0].slot[slot], fromWave.measured[0].slot[slot]) << "slot " << slot;
    EXPECT_EQ(fromCache.flags[0], fromWave.flags[0]);
    EXPECT_EQ(fromCache.summary, fromWave.summary);

    Path a = alignmentOf({{".pau", 0, 20, 0}, {"l", 20, 40, -200}, {"aI", 40, 60, -300},
                          {".pau", 60, uint16_t(energies.size()), 0}});
    c.alignments = {a.get()};
    c.wavs = {&x};
    const Outcome alignedWave = check(c);
    c.wavs.clear();
    const Outcome alignedCache = checkCached(c, records);
    ASSERT_EQ(alignedWave.result, 1) << alignedWave.printed;
    ASSERT_EQ(alignedCache.result, 1) << alignedCache.printed;
    for (int slot = 0; slot < SPEAKER_CONFIG_SLOTS; ++slot)
        EXPECT_EQ(alignedCache.measured[0].slot[slot], alignedWave.measured[0].slot[slot]) << "slot " << slot;
    EXPECT_EQ(alignedCache.flags[0], alignedWave.flags[0]);
}

} // namespace recording_checks_test
