// The feature extractor: filter-bank frames stacked with context against one whole run of the filter bank, under
// many ways of cutting the audio; its rings across calls, its refusals and result texts; a state copied mid-stream;
// tables that went through an object file; and the MFCC kind against the bare MFCC front end.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/ObjectFileRoundTrip.h"

#include <kve/kve_recognizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace feature_extractor_test {

using Frames = std::vector<std::vector<int16_t>>;

// A second of a rising tone over noise at 16 kHz: every band and the level change from frame to frame.
std::vector<int16_t> speechLikeAudio(size_t n = 16000, unsigned seed = 3)
{
    // A fixed seed makes the audio the same on every call with the same arguments. The whole-run
    // expectations and every chunked feed therefore see identical samples.
    std::minstd_rand gen(seed);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // The level swings between 0.3 and 1.0 of 8000, that is from 2400 to 8000, following
        // |sin(9t)|, so frame energies vary over the second.
        const double level = 8000.0 * (0.3 + 0.7 * std::fabs(std::sin(9.0 * t)));
        // The frequency term 200 + 900 t makes the tone sweep upward through the bands as t runs
        // from 0 to 1.
        const double tone = level * std::sin(2 * M_PI * (200 + 900 * t) * t);
        // Clamping before the cast keeps noise peaks above 8000 within the int16_t range instead
        // of letting the conversion go out of range.
        x[i] = static_cast<int16_t>(std::clamp(tone + noise(gen), -32768.0, 32767.0));
    }
    return x;
}

// Only the frame period and the first band mean differ from the defaults. Changing either is how
// CopyRefusals builds tables that still build but cannot take a copied state. The params are freed
// right after the build, and the tables are used without them.
fbankTables *defaultTables(float framePeriodMs = 15.0f, int16_t firstMean = 12589)
{
    fbankParams *params = fbankDefaultParams();
    params->framePeriodMs = framePeriodMs;
    params->bandMeans[0] = firstMean;
    fbankTables *tables = fbankBuildTables(params);
    fbankParamsFree(params);
    return tables;
}

// Only historyLength varies between callers. MfccKindEqualsTheMfccFrontEnd uses 3, 5 and 9, and
// MfccCopiedStateContinuesAlike uses 7 to get incompatible tables.
imfccddTables *mfccTables(int32_t historyLength = 5)
{
    imfccddParams params{};
    params.framePeriodMs = 10.0f;
    params.windowMs = 25.0f;
    params.sampleRate = 16000;
    params.lowEdge = 64;
    params.bands = 24;
    params.firstBand = 0;
    params.cepstra = 13;
    params.historyLength = historyLength;
    params.meanCountCap = 100;
    params.options = 1 | 4 | 8 | 32;
    return imfccddBuildTables(&params);
}

// The frames and energies of one whole filter-bank run over the audio.
struct WholeRun {
    Frames frames;
    std::vector<int16_t> energies;
};

WholeRun wholeFilterBankRun(const fbankTables *tables, const std::vector<int16_t> &audio, bool agc = false)
{
    // The reference is a single fbankProcess call over all the audio with the same AGC flag, so
    // its frames are what any chunked feed must reproduce.
    fbankState *state = fbankStateCreate(tables, agc ? FBANK_AGC : 0);
    // At 16 kHz with the default 15 ms period the first frame needs 384 samples and each further
    // frame 240. For 16000 samples that gives (16000 - 384) / 240 = 65 whole steps plus the first
    // frame, i.e. 66 frames.
    const uint32_t count = fbankNumFrames(state, static_cast<uint32_t>(audio.size()));
    // Each frame gets tables->bands values, and the pointer array below lets fbankProcess write
    // into these vectors in place.
    WholeRun run{Frames(count, std::vector<int16_t>(tables->bands)), std::vector<int16_t>(count)};
    std::vector<int16_t *> pointers;
    for (auto &frame : run.frames)
        pointers.push_back(frame.data());
    EXPECT_EQ(fbankProcess(state, audio.data(), static_cast<uint32_t>(audio.size()), pointers.data(), count,
                           run.energies.data()),
              count);
    fbankStateFree(state);
    return run;
}

// Output vector t of a filter-bank extractor: frames t .. t + window - 1 of the run with contextBefore zero frames
// before it and contextAfter after it.
Frames stackedVectors(const Frames &frames, uint32_t before, uint32_t after, uint32_t bands)
{
    // The zero frames mirror the primed silence before the first frame and the flushed silence
    // after the last. For example, 66 frames with 2 + 2 give 70 padded frames and t runs 0..65, so
    // there are 66 vectors of 5 x 40 = 200 values each.
    Frames padded(before, std::vector<int16_t>(bands, 0));
    padded.insert(padded.end(), frames.begin(), frames.end());
    padded.insert(padded.end(), after, std::vector<int16_t>(bands, 0));
    Frames vectors;
    // The bound stops where a full window of before + 1 + after frames no longer fits. As a result
    // there is exactly one vector per real frame, centred on it.
    for (size_t t = 0; t + before + after < padded.size(); ++t) {
        std::vector<int16_t> v;
        for (size_t k = t; k <= t + before + after; ++k)
            v.insert(v.end(), padded[k].begin(), padded[k].end());
        vectors.push_back(v);
    }
    return vectors;
}

// An extractor made and destroyed with the test.
class Extractor {
public:
    // The record is allocated empty and of no kind. A create call must still give it a kind, and
    // the destructor frees it whatever happened in between.
    Extractor() : fex_(fexAlloc()) {}
    ~Extractor() { fexDestroy(fex_); }
    // Copying is forbidden so that each record is passed to fexDestroy once.
    Extractor(const Extractor &) = delete;
    Extractor &operator=(const Extractor &) = delete;
    featureExtractor *operator->() const { return fex_; }
    featureExtractor *get() const { return fex_; }

private:
    featureExtractor *fex_;
};

// What an extractor gave over a stream: its vectors and energies in order.
struct Stream {
    Frames vectors;
    std::vector<int16_t> energies;
};

// Feeds the audio in chunks of the given sizes (cycled), then flushes; every call's count is checked against
// countFrames beforehand. Capacity: the largest chunk's frames plus a whole window.
void feed(featureExtractor *fex, const std::vector<int16_t> &audio, const std::vector<size_t> &chunks, Stream &out,
          bool flush = true, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, audio.size());
    // All chunks are sized from the largest one because the same capacity and buffers serve every
    // call.
    const size_t largest = *std::max_element(chunks.begin(), chunks.end());
    // Dividing by 80 over-counts both the 240-sample filter-bank step and the 160-sample step of
    // the 10 ms MFCC tables. Adding windowFrames + 4 leaves room for the frames buffered from
    // earlier calls, since process refuses a capacity that merely equals buffered plus new frames.
    const uint32_t capacity = static_cast<uint32_t>(largest / 80 + fex->windowFrames + 4);
    int16_t **frames = fex->newFrames(fex, capacity);
    int16_t *energies = fex->newEnergies(fex, capacity);
    char text[256] = "";
    // Each call asks countFrames first with the same last flag and sample count. It then requires
    // process to produce exactly that many vectors, so the two functions are checked against each
    // other on every chunk.
    auto run = [&](const int16_t *samples, uint32_t n, int32_t last) {
        uint32_t expected = 0;
        ASSERT_EQ(fex->countFrames(fex, text, last, n, &expected), 0);
        uint32_t produced = 0;
        ASSERT_EQ(fex->process(fex, text, last, n, samples, capacity, &produced, frames, energies), 0) << text;
        ASSERT_EQ(produced, expected);
        for (uint32_t t = 0; t < produced; ++t) {
            // Vectors and energies are copied out at once because the same frames and energies
            // buffers are overwritten by the next call.
            out.vectors.emplace_back(frames[t], frames[t] + fex->featureDim);
            out.energies.push_back(energies[t]);
        }
    };
    size_t at = from;
    // Chunk sizes are taken cyclically. A zero entry, as in {0, 384, 5} or the irregular list,
    // makes a call with no samples that must produce nothing and leave the stream intact.
    for (size_t k = 0; at < to; ++k) {
        const size_t n = std::min(chunks[k % chunks.size()], to - at);
        run(audio.data() + at, static_cast<uint32_t>(n), 0);
        at += n;
    }
    if (flush)
        run(nullptr, 0, 1);
    fexFreeArray(frames);
    fexFreeBuffer(energies);
}

const fexFbankImpl *fbankImplOf(const Extractor &fex)
{
    // This cast is only meaningful for filter-bank records, which is the only kind the tests that
    // use it create.
    return static_cast<const fexFbankImpl *>(fex->impl);
}

class FeatureExtractorTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        fbankTablesFree(tables);
        qhvSessionDestroy(session);
    }

    // Each test builds fresh default tables and a fresh session, and TearDown frees both.
    // Extractors made inside a test are destroyed before TearDown runs.
    fbankTables *tables = defaultTables();
    qhvSession_t *session = qhvSessionCreate();
    char text[256] = "";
};

// Every computed frame is the centre of exactly one vector, whatever the cut of the audio, with silence before the
// first and, after the flush, behind the last; the energies are those of the centre frames.
TEST_F(FeatureExtractorTest, StackedVectorsEqualOneWholeRunUnderAnyChunking)
{
    const std::vector<int16_t> audio = speechLikeAudio();
    const WholeRun whole = wholeFilterBankRun(tables, audio);
    // The 66 frames follow from the 384-sample first frame and the 240-sample step at the 15 ms
    // default period.
    ASSERT_EQ(whole.frames.size(), 66u);
    const struct {
        uint32_t before, after;
    } contexts[] = {{2, 2}, {5, 5}, {0, 0}, {0, 3}, {4, 0}};
    std::minstd_rand gen(11);
    std::vector<size_t> irregular(40);
    for (size_t &n : irregular)
        n = std::uniform_int_distribution<size_t>(0, 900)(gen);
    const std::vector<std::vector<size_t>> chunkings = {
        {audio.size()}, {1}, {240}, {239}, {383, 97}, {1000}, {0, 384, 5}, irregular};
    for (const auto &context : contexts) {
        const Frames expected = stackedVectors(whole.frames, context.before, context.after, tables->bands);
        for (const auto &chunks : chunkings) {
            SCOPED_TRACE("context " + std::to_string(context.before) + "+" + std::to_string(context.after) +
                         ", first chunk " + std::to_string(chunks[0]));
            Extractor fex;
            ASSERT_EQ(fexFbankCreate(fex.get(), text, tables, 0, context.before, context.after), 0);
            // The vector dimension is the window length times the 40 bands. For example, context 5
            // + 5 gives 11 x 40 = 440.
            EXPECT_EQ(fex->featureDim, (context.before + 1 + context.after) * 40u);
            Stream out;
            feed(fex.get(), audio, chunks, out);
            // Equal counts mean that no frame is dropped or centred twice at any chunk boundary.
            ASSERT_EQ(out.vectors.size(), whole.frames.size());
            EXPECT_EQ(out.vectors, expected);
            EXPECT_EQ(out.energies, whole.energies);
        }
    }
}

// Context 2 + 2: a window of 5 frames, two of them the primed zero frames. The first frame gives no vector and
// stays in both rings behind the zero frames; the fifth frame of the window (the third computed) completes the first
// vector, centred on the first computed frame.
TEST_F(FeatureExtractorTest, FirstVectorWaitsForItsWindow)
{
    const std::vector<int16_t> audio = speechLikeAudio();
    const WholeRun whole = wholeFilterBankRun(tables, audio);
    Extractor fex;
    ASSERT_EQ(fexFbankCreate(fex.get(), text, tables, 0, 2, 2), 0);
    EXPECT_EQ(fex->windowFrames, 5u);
    // A fresh 2 + 2 extractor already holds the two before-context zero frames in its frame ring.
    EXPECT_EQ(bufferAvailable(fbankImplOf(fex)->frameRing), 2u);
    int16_t **frames = fex->newFrames(fex.get(), 8);
    int16_t *energies = fex->newEnergies(fex.get(), 8);
    uint32_t produced = 99;
    // The 384 samples are exactly the first frame, which joins the ring as a third entry but
    // completes no window.
    ASSERT_EQ(fex->process(fex.get(), text, 0, 384, audio.data(), 8, &produced, frames, energies), 0);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(bufferAvailable(fbankImplOf(fex)->frameRing), 3u);
    EXPECT_EQ(bufferAvailable(fbankImplOf(fex)->energyRing), 3u);
    // A further 240 samples add the second frame, giving four entries, still one short of the
    // window.
    ASSERT_EQ(fex->process(fex.get(), text, 0, 240, audio.data() + 384, 8, &produced, frames, energies), 0);
    EXPECT_EQ(produced, 0u) << "four frames in the window";
    // The third computed frame is the fifth entry, so one vector, centred on the first computed
    // frame, is emitted.
    ASSERT_EQ(fex->process(fex.get(), text, 0, 240, audio.data() + 624, 8, &produced, frames, energies), 0);
    ASSERT_EQ(produced, 1u) << "the fifth frame";
    const std::vector<int16_t> vector(frames[0], frames[0] + fex->featureDim);
    // Each vector is five 40-value frames in order. Values 0..79 are the two zero frames, 80..119
    // are the centre frame 0, and 160..199 are frame 2.
    EXPECT_EQ(std::count(vector.begin(), vector.begin() + 80, 0), 80);
    EXPECT_EQ(std::vector<int16_t>(vector.begin() + 80, vector.begin() + 120), whole.frames[0]);
    EXPECT_EQ(std::vector<int16_t>(vector.begin() + 160, vector.end()), whole.frames[2]);
    EXPECT_EQ(energies[0], whole.energies[0]);
    // After the emit the rings keep four entries, the window minus the oldest one, ready for the
    // next frame to complete the next vector.
    EXPECT_EQ(bufferAvailable(fbankImplOf(fex)->frameRing), 4u);
    EXPECT_EQ(bufferAvailable(fbankImplOf(fex)->energyRing), 4u);
    fexFreeArray(frames);
    fexFreeBuffer(energies);
}

// The capacity must exceed the buffered frames plus the new ones; a refused call leaves the stream as it was.
TEST_F(FeatureExtractorTest, CapacityEqualToBufferedPlusNewIsRefused)
{
    const std::vector<int16_t> audio = speechLikeAudio();
    Extractor fex;
    ASSERT_EQ(fexFbankCreate(fex.get(), text, tables, 0, 2, 2), 0);
    int16_t **frames = fex->newFrames(fex.get(), 16);
    // Two buffered zero frames and 5 new frames (384 + 4 x 240 samples).
    EXPECT_EQ(fex->process(fex.get(), text, 0, 1344, audio.data(), 7, nullptr, frames, nullptr), FEX_NULL_OUTPUT);
    uint32_t produced = 99;
    // Two buffered zero frames plus five new frames need more than 7 entries, so capacity 7 is
    // refused. Capacity 8 is accepted below.
    EXPECT_EQ(fex->process(fex.get(), text, 0, 1344, audio.data(), 7, &produced, frames, nullptr), FEX_TOO_SMALL);
    EXPECT_STREQ(text, "feature extractor failed: target feature array is not large enough to hold the result");
    // The refusal neither writes produced nor consumes audio: the ring still holds only the two
    // primed frames.
    EXPECT_EQ(produced, 99u);
    EXPECT_EQ(bufferAvailable(fbankImplOf(fex)->frameRing), 2u);
    EXPECT_EQ(fex->process(fex.get(), text, 0, 1344, audio.data(), 8, &produced, frames, nullptr), 0);
    // The 2 zero frames and 5 computed frames make 7 entries. A 5-frame window then yields 7 - 5 +
    // 1 = 3 vectors.
    EXPECT_EQ(produced, 3u);
    fexFreeArray(frames);
}

TEST_F(FeatureExtractorTest, MissingPointersAreRefused)
{
    Extractor fex;
    ASSERT_EQ(fexFbankCreate(fex.get(), text, tables, 0, 1, 1), 0);
    int16_t **frames = fex->newFrames(fex.get(), 4);
    uint32_t produced = 0;
    // Samples may not be null when the count is nonzero.
    EXPECT_EQ(fex->process(fex.get(), text, 0, 10, nullptr, 4, &produced, frames, nullptr), FEX_NULL_INPUT);
    EXPECT_STREQ(text, "feature extractor failed: required input pointer is NULL");
    // A flush with no samples is accepted for the input, but null frames are still refused as an
    // output error.
    EXPECT_EQ(fex->process(fex.get(), text, 1, 0, nullptr, 4, &produced, nullptr, nullptr), FEX_NULL_OUTPUT);
    // A null count pointer is reported as an input error by countFrames.
    EXPECT_EQ(fex->countFrames(fex.get(), text, 0, 10, nullptr), FEX_NULL_INPUT);
    // Asking for zero vectors or energies returns null rather than an empty allocation.
    EXPECT_EQ(fex->newFrames(fex.get(), 0), nullptr);
    EXPECT_EQ(fex->newEnergies(fex.get(), 0), nullptr);
    // Destroying or freeing null is accepted and does nothing reportable.
    EXPECT_EQ(fexDestroy(nullptr), 0);
    fexFreeArray(nullptr);
    fexFreeBuffer(nullptr);
    fexFreeArray(frames);
}

TEST_F(FeatureExtractorTest, CreateRefusals)
{
    fbankTables *inconsistent = defaultTables();
    inconsistent->fftLength = 500; // not a power of two
    imfccddTables *mfcc = mfccTables();
    const struct {
        const char *name;
        fbankTables *tables;
        int32_t before, after, code;
    } cases[] = {
        {"negative context before", tables, -1, 2, FEX_RANGE},
        {"negative context after", tables, 2, -1, FEX_RANGE},
        {"no tables", nullptr, 2, 2, FEX_RANGE},
        {"inconsistent tables", inconsistent, 2, 2, FEX_RANGE},
        {"valid", tables, 2, 2, FEX_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Extractor fex;
        // The text buffer is cleared before each case so that the message check reads only this
        // case's text.
        text[0] = '\0';
        EXPECT_EQ(fexFbankCreate(fex.get(), text, c.tables, 0, c.before, c.after), c.code);
        // Judging by these checks, kind 2 marks a filter-bank record, 1 an MFCC one, and 0 a
        // record that no create has succeeded on.
        EXPECT_EQ(fex->kind, c.code == FEX_OK ? 2u : 0u);
        if (c.code != FEX_OK) {
            EXPECT_STREQ(text, "feature extractor failed: argument is not in the valid range");
        }
    }
    Extractor fex;
    // A failed MFCC create leaves the record empty, so the filter-bank create on the same record
    // still succeeds.
    EXPECT_EQ(fexImfccddCreate(fex.get(), text, nullptr, 0), FEX_RANGE);
    EXPECT_EQ(fex->kind, 0u);
    ASSERT_EQ(fexFbankCreate(fex.get(), text, tables, 0, 2, 2), 0);
    // Any further create, of either kind, is refused while the record is initialised. The checks
    // after it show that its window and tables are unchanged.
    EXPECT_EQ(fexFbankCreate(fex.get(), text, tables, 0, 3, 3), FEX_REINIT);
    EXPECT_EQ(fexImfccddCreate(fex.get(), text, mfcc, 0), FEX_REINIT);
    EXPECT_STREQ(text, "feature extractor failed: cannot re-initialize feature extractor");
    EXPECT_EQ(fex->kind, 2u);
    EXPECT_EQ(fex->windowFrames, 5u);
    EXPECT_EQ(fex->getTables(fex.get()), tables);
    // A destroyed record is of no kind again and may be made anew.
    EXPECT_EQ(fex->destroy(fex.get()), 0);
    EXPECT_EQ(fex->kind, 0u);
    EXPECT_EQ(fexImfccddCreate(fex.get(), text, mfcc, 1), 0);
    EXPECT_EQ(fex->kind, 1u);
    fbankTablesFree(inconsistent);
}

TEST(FeatureExtractorTexts, CodesAndTheirTexts)
{
    const struct {
        int32_t code;
        const char *text;
    } cases[] = {
        {0, "no error"},
        {1, "cannot re-initialize feature extractor"},
        {2, "required input pointer is NULL"},
        {3, "required output pointer is NULL"},
        {4, "cannot copy: target feature extractor is of a different type"},
        {5, "cannot copy: incompatible feature extractors"},
        {6, "argument is not in the valid range"},
        {7, "target feature array is not large enough to hold the result"},
        {8, "energy and feature buffers are out of sync"},
        {9, "unknown feature extractor return code"},
        {-1, "unknown feature extractor return code"},
    };
    // Codes 0 to 8 each have their own text. Anything else, such as 9 or -1, gets the unknown-code
    // text.
    for (const auto &c : cases) {
        EXPECT_STREQ(fexResultText(c.code), c.text) << c.code;
        char text[256] = "stale";
        // fexErrorMessage overwrites the stale buffer with the prefixed text and returns the code
        // it was given.
        EXPECT_EQ(fexErrorMessage(text, c.code), c.code);
        EXPECT_EQ(std::string(text), std::string("feature extractor failed: ") + c.text);
    }
}

TEST_F(FeatureExtractorTest, GainFlagOnlyForTheFilterBank)
{
    imfccddTables *mfcc = mfccTables();
    Extractor none, bank, cepstra;
    ASSERT_EQ(fexFbankCreate(bank.get(), text, tables, 0, 1, 1), 0);
    ASSERT_EQ(fexImfccddCreate(cepstra.get(), text, mfcc, 1), 0);
    // Setting the flag on a record of no kind or of the MFCC kind returns 0, and the MFCC record
    // still reports the flag off.
    EXPECT_EQ(fexFbankSetFlag(none.get(), FBANK_AGC, 1), 0);
    EXPECT_EQ(fexFbankSetFlag(cepstra.get(), FBANK_AGC, 1), 0);
    EXPECT_EQ(fexFbankGetFlag(cepstra.get(), FBANK_AGC), 0);
    EXPECT_EQ(fexFbankGetFlag(bank.get(), FBANK_AGC), 0);
    // Only the filter-bank record returns 1 on set and reflects the new value on get, both on and
    // off.
    EXPECT_EQ(fexFbankSetFlag(bank.get(), FBANK_AGC, 1), 1);
    EXPECT_EQ(fexFbankGetFlag(bank.get(), FBANK_AGC), 1);
    EXPECT_EQ(fexFbankSetFlag(bank.get(), FBANK_AGC, 0), 1);
    EXPECT_EQ(fexFbankGetFlag(bank.get(), FBANK_AGC), 0);
}

// A flush right after a reset has no frame to centre; the rings start over from the primed zero frames.
TEST_F(FeatureExtractorTest, ResetStartsANewUtterance)
{
    const std::vector<int16_t> audio = speechLikeAudio();
    // The expected vectors for context 3 + 2 come from a fresh whole run, so any state left by the
    // first utterance would make the last comparison fail.
    const Frames expected = stackedVectors(wholeFilterBankRun(tables, audio).frames, 3, 2, 40);
    Extractor fex;
    ASSERT_EQ(fexFbankCreate(fex.get(), text, tables, 0, 3, 2), 0);
    Stream first;
    // The first utterance covers only samples 0..4999 and is flushed, leaving the extractor
    // mid-life before the reset.
    feed(fex.get(), audio, {700}, first, true, 0, 5000);
    ASSERT_EQ(fex->reset(fex.get(), text, 0), 0);
    Stream empty;
    // With from and to both 0 no chunk is fed and only the flush runs. Right after a reset it must
    // emit nothing.
    feed(fex.get(), audio, {1}, empty, true, 0, 0);
    EXPECT_TRUE(empty.vectors.empty());
    ASSERT_EQ(fex->reset(fex.get(), text, 0), 0);
    Stream again;
    feed(fex.get(), audio, {700}, again);
    EXPECT_EQ(again.vectors, expected);
}

// A copy taken mid-stream continues exactly as its source does, the automatic gain floor included.
TEST_F(FeatureExtractorTest, CopiedStateContinuesAlike)
{
    const std::vector<int16_t> audio = speechLikeAudio();
    for (const bool agc : {false, true}) {
        SCOPED_TRACE(agc ? "with AGC" : "without AGC");
        Extractor source, copy;
        ASSERT_EQ(fexFbankCreate(source.get(), text, tables, 0, 5, 5), 0);
        ASSERT_EQ(fexFbankCreate(copy.get(), text, tables, 0, 5, 5), 0);
        // Source and copy are given the same flag, so both sides of each comparison run under the
        // same setting.
        fexFbankSetFlag(source.get(), FBANK_AGC, agc);
        fexFbankSetFlag(copy.get(), FBANK_AGC, agc);
        Stream head, tail, copiedTail;
        // Stopping at 7777 without a flush leaves the window unfinished. 31 frames end at 384 + 30
        // x 240 = 7584, so 193 samples of the next frame are still pending.
        feed(source.get(), audio, {1234}, head, false, 0, 7777);
        // The copy's own past, far quieter, must not matter: neither its samples nor its gain floor.
        std::vector<int16_t> quiet(audio);
        for (int16_t &v : quiet)
            v = static_cast<int16_t>(v / 512);
        Stream other;
        // The copy is fed a different stretch, samples 9000..11999, without a flush. This gives it
        // buffered frames and samples that copyState must replace.
        feed(copy.get(), quiet, {500}, other, false, 9000, 12000);
        // copyState is reached through the source's function pointer, with the source as first
        // argument, the session, and the target.
        ASSERT_EQ(source->copyState(source.get(), session, copy.get()), 0);
        feed(source.get(), audio, {321}, tail, true, 7777);
        feed(copy.get(), audio, {321}, copiedTail, true, 7777);
        EXPECT_EQ(copiedTail.vectors, tail.vectors);
        EXPECT_EQ(copiedTail.energies, tail.energies);
        const WholeRun whole = wholeFilterBankRun(tables, audio, agc);
        // The source itself loses or repeats no frame across the copy: head and tail together
        // match the whole run.
        EXPECT_EQ(head.vectors.size() + tail.vectors.size(), whole.frames.size());
    }
}

TEST_F(FeatureExtractorTest, CopyRefusals)
{
    // These tables differ from the defaults only in the first band mean or the frame period, yet
    // the extractors built on them are created normally.
    fbankTables *otherMeans = defaultTables(15.0f, 12000);
    fbankTables *otherPeriod = defaultTables(10.0f);
    imfccddTables *mfcc = mfccTables();
    Extractor source, same, means, period, split, cepstra;
    ASSERT_EQ(fexFbankCreate(source.get(), text, tables, 0, 2, 2), 0);
    ASSERT_EQ(fexFbankCreate(same.get(), text, tables, 0, 2, 2), 0);
    ASSERT_EQ(fexFbankCreate(means.get(), text, otherMeans, 1, 2, 2), 0);
    ASSERT_EQ(fexFbankCreate(period.get(), text, otherPeriod, 1, 2, 2), 0);
    // The window is 1 + 1 + 3 = 5 frames, the same length as the source's 2 + 1 + 2, but the split
    // differs and the copy is still refused.
    ASSERT_EQ(fexFbankCreate(split.get(), text, tables, 0, 1, 3), 0);
    ASSERT_EQ(fexImfccddCreate(cepstra.get(), text, mfcc, 1), 0);
    const struct {
        const char *name;
        featureExtractor *source, *target;
        int32_t code;
    } cases[] = {
        {"no source", nullptr, same.get(), FEX_NULL_INPUT},
        {"no target", source.get(), nullptr, FEX_NULL_OUTPUT},
        {"MFCC target", source.get(), cepstra.get(), FEX_OTHER_KIND},
        {"different band means", source.get(), means.get(), FEX_INCOMPATIBLE},
        {"different frame period", source.get(), period.get(), FEX_INCOMPATIBLE},
        {"same window, other split of its context", source.get(), split.get(), FEX_INCOMPATIBLE},
        {"filter-bank target of an MFCC source", cepstra.get(), source.get(), FEX_OTHER_KIND},
        {"same tables", source.get(), same.get(), FEX_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // When the source is null, the call goes through a valid record's function pointer, so the
        // null source is reported by copyState rather than crashing the call.
        featureExtractor *caller = c.source != nullptr ? c.source : source.get();
        EXPECT_EQ(caller->copyState(c.source, session, c.target), c.code);
    }
}

// Tables written to an object file and read back run exactly as the ones they were written from.
TEST_F(FeatureExtractorTest, TablesReadBackFromAnObjectFileGiveIdenticalFeatures)
{
    // The tables are written under the type name "fbank/iconstant2" and read back. A null result
    // carries its reason in the session's last error.
    const object_file_round_trip::ReadBack list =
        object_file_round_trip::throughObjectFile(session, "fbank/iconstant2", tables);
    ASSERT_NE(list, nullptr) << qhvGetLastError(session);
    ASSERT_STREQ(containerName(list->object->type), "fbank/iconstant2");

    const std::vector<int16_t> audio = speechLikeAudio();
    Extractor original, readBack;
    ASSERT_EQ(fexFbankCreate(original.get(), text, tables, 0, 5, 5), 0);
    // The read-back instance is used as fbankTables directly, with the same 5 + 5 context as the
    // original.
    ASSERT_EQ(fexFbankCreate(readBack.get(), text, static_cast<fbankTables *>(list->object->instance), 0, 5, 5), 0);
    EXPECT_EQ(readBack->framePeriodMs, 15.0f);
    EXPECT_EQ(readBack->sampleRate, 16000u);
    Stream a, b;
    feed(original.get(), audio, {480}, a);
    feed(readBack.get(), audio, {480}, b);
    // Chunks of 480 samples are exactly two 240-sample steps. The 66 vectors match the whole-run
    // count at the 15 ms period.
    ASSERT_EQ(a.vectors.size(), 66u);
    EXPECT_EQ(b.vectors, a.vectors);
    EXPECT_EQ(b.energies, a.energies);
}

// The MFCC kind emits what the MFCC front end emits over the same audio, flush included, under any cut.
TEST_F(FeatureExtractorTest, MfccKindEqualsTheMfccFrontEnd)
{
    const std::vector<int16_t> audio = speechLikeAudio();
    for (const int32_t h : {3, 5, 9}) {
        SCOPED_TRACE("history " + std::to_string(h));
        imfccddTables *mfcc = mfccTables(h);
        ASSERT_NE(mfcc, nullptr);
        // The reference front end is counted and run over all the audio in one call, with the same
        // final argument 1 in both calls.
        imfccddState *state = imfccddInit(mfcc);
        const uint32_t count = imfccddNumFrames(state, static_cast<uint32_t>(audio.size()), 1);
        ASSERT_GT(count, 90u);
        // With 13 cepstra this gives 39 values per vector, the featureDim that the extractor
        // reports below.
        const uint32_t dim = 3u * mfcc->cepstrumCount;
        // A single contiguous block holds all vectors, and each pointer is offset by t x dim into
        // it.
        std::vector<int16_t> block(static_cast<size_t>(count) * dim), energies(count);
        std::vector<int16_t *> frames;
        for (uint32_t t = 0; t < count; ++t)
            frames.push_back(block.data() + static_cast<size_t>(t) * dim);
        ASSERT_EQ(imfccddProcess(state, audio.data(), static_cast<uint32_t>(audio.size()), frames.data(), count,
                                 energies.data(), 1),
                  count);
        imfccddFree(state);
        // 160 samples is one 10 ms step at 16 kHz, and 77 alternating with 1003 cuts across frame
        // boundaries.
        for (const auto &chunks : std::vector<std::vector<size_t>>{{audio.size()}, {160}, {77, 1003}}) {
            Extractor fex;
            ASSERT_EQ(fexImfccddCreate(fex.get(), text, mfcc, 0), 0);
            EXPECT_EQ(fex->featureDim, 39u);
            // The window stays 3 frames for history lengths 3, 5 and 9 alike.
            EXPECT_EQ(fex->windowFrames, 3u);
            Stream out;
            feed(fex.get(), audio, chunks, out);
            ASSERT_EQ(out.vectors.size(), count);
            for (uint32_t t = 0; t < count; ++t)
                ASSERT_EQ(out.vectors[t], std::vector<int16_t>(frames[t], frames[t] + dim)) << "vector " << t;
            EXPECT_EQ(out.energies, energies);
        }
        // The tables are freed only after each inner-loop extractor has been destroyed at the end
        // of its iteration.
        imfccddFreeTables(mfcc);
    }
}

// Keeping carries the cepstral mean into the next utterance, as the front end's own reset without clearing does;
// otherwise the next utterance starts from a cleared mean.
TEST_F(FeatureExtractorTest, MfccResetKeepsOrClearsTheMean)
{
    // The two utterances use different seeds, so the mean carried from the first visibly affects
    // the second.
    const std::vector<int16_t> first = speechLikeAudio(8000, 5), second = speechLikeAudio(8000, 6);
    imfccddTables *mfcc = mfccTables();
    Frames kept, cleared;
    for (const int32_t keep : {1, 0}) {
        Extractor fex;
        ASSERT_EQ(fexImfccddCreate(fex.get(), text, mfcc, 0), 0);
        Stream out;
        feed(fex.get(), first, {500}, out);
        // The extractor's reset takes keep = 1 to carry the mean. The model's imfccddReset below
        // gets the inverse, 0 for keeping and 1 for clearing.
        ASSERT_EQ(fex->reset(fex.get(), text, keep), 0);
        Stream next;
        feed(fex.get(), second, {500}, next);

        imfccddState *state = imfccddInit(mfcc);
        Stream model;
        const uint32_t dim = 3u * mfcc->cepstrumCount;
        // The model runs both utterances through one state, with the reset between them, in the
        // same order as the extractor.
        for (const auto *audio : {&first, &second}) {
            const uint32_t count = imfccddNumFrames(state, static_cast<uint32_t>(audio->size()), 1);
            std::vector<int16_t> block(static_cast<size_t>(count) * dim);
            std::vector<int16_t *> frames;
            for (uint32_t t = 0; t < count; ++t)
                frames.push_back(block.data() + static_cast<size_t>(t) * dim);
            // Clearing before each utterance leaves only the second utterance's vectors for the
            // comparison.
            model.vectors.clear();
            // Energies are not compared here, so a null energies pointer is passed.
            imfccddProcess(state, audio->data(), static_cast<uint32_t>(audio->size()), frames.data(), count, nullptr,
                           1);
            for (uint32_t t = 0; t < count; ++t)
                model.vectors.emplace_back(frames[t], frames[t] + dim);
            imfccddReset(state, keep == 1 ? 0 : 1);
        }
        imfccddFree(state);
        EXPECT_EQ(next.vectors, model.vectors) << "keep " << keep;
        (keep == 1 ? kept : cleared) = next.vectors;
    }
    // The two results must differ. Otherwise keeping and clearing the mean would be
    // indistinguishable and the test would prove nothing.
    EXPECT_NE(kept, cleared);
    imfccddFreeTables(mfcc);
}

TEST_F(FeatureExtractorTest, MfccCopiedStateContinuesAlike)
{
    const std::vector<int16_t> audio = speechLikeAudio();
    imfccddTables *mfcc = mfccTables();
    imfccddTables *other = mfccTables(7);
    Extractor source, copy, different, bank;
    ASSERT_EQ(fexImfccddCreate(source.get(), text, mfcc, 1), 0);
    // The copy gets a separate clone of the tables rather than the same pointer, and copyState
    // still accepts it below.
    ASSERT_EQ(fexImfccddCreate(copy.get(), text, imfccddTablesClone(mfcc), 1), 0);
    // Tables with history length 7 give a compatible kind but incompatible contents.
    ASSERT_EQ(fexImfccddCreate(different.get(), text, other, 1), 0);
    ASSERT_EQ(fexFbankCreate(bank.get(), text, tables, 0, 2, 2), 0);
    // The refusals are checked before any streaming, so they are judged on freshly created
    // records.
    EXPECT_EQ(source->copyState(source.get(), session, bank.get()), FEX_OTHER_KIND);
    EXPECT_EQ(source->copyState(source.get(), session, different.get()), FEX_INCOMPATIBLE);
    EXPECT_EQ(source->copyState(source.get(), session, nullptr), FEX_NULL_OUTPUT);
    Stream head, tail, copiedTail, other2;
    feed(source.get(), audio, {999}, head, false, 0, 8111);
    // The copy is given its own unflushed past over samples 3000..5999, which the copy must
    // overwrite.
    feed(copy.get(), audio, {999}, other2, false, 3000, 6000);
    ASSERT_EQ(source->copyState(source.get(), session, copy.get()), 0);
    feed(source.get(), audio, {555}, tail, true, 8111);
    feed(copy.get(), audio, {555}, copiedTail, true, 8111);
    // A non-empty tail keeps the equality checks from passing trivially on two empty streams.
    ASSERT_FALSE(tail.vectors.empty());
    EXPECT_EQ(copiedTail.vectors, tail.vectors);
    EXPECT_EQ(copiedTail.energies, tail.energies);
}

} // namespace feature_extractor_test
