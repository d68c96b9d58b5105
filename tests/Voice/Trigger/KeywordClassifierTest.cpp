// The keyword segment classifier: segment features against a numpy version of their formulas on built alignments and
// score histories, the normaliser and the SVM bit for bit against float32 models (one rounding per fused
// multiply-add), the whole chain through the classifier pool with its events, and the models and segments it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Voice/Trigger/KeywordClassifier.h"
#include "support/OracleValues.h"

namespace keyword_classifier_test {

using velto::ClassificationEvent;
using velto::KeywordFeatureVector;
using velto::KeywordSegmentFeatures;
using velto::ScoreBuffer;
using velto::SearchSpace;

// Indexed by the kind number the oracle prints before each case, so the order here has to match
// the oracle's order of cases.
const char *const kCaseNames[] = {"one unit",
                                  "two units",
                                  "several units with empty entries",
                                  "units split on a falling position",
                                  "companion without a final",
                                  "no share anywhere",
                                  "more units than the vector holds",
                                  "empty alignment",
                                  "selected features",
                                  "keyword path far behind the companion"};

constexpr uint32_t kFillerBefore = 7; // vectors in the history before the segment
constexpr uint32_t kFillerAfter = 3;  // vectors after it: the hold of the likelihood-ratio peak
constexpr float kFiller = 9.5f;       // above every segment score: read by mistake, it shows in the features

// A candidate segment as the oracle prints it, placed in a score history the way the spotter sees it.
struct Segment {
    std::unique_ptr<ScoreBuffer> history = std::make_unique<ScoreBuffer>();
    std::unique_ptr<KeywordSegmentFeatures> features = std::make_unique<KeywordSegmentFeatures>();
    // features->hypothesis is set to this member's address, so a Segment must stay where
    // readSegment filled it; a moved copy would leave that pointer aimed at the old object.
    velto::KeywordHypothesis hypothesis{};
};

// Pushes count identical vectors, each kSlotValues copies of kFiller, to bracket the segment in
// the history.
void pushFiller(ScoreBuffer &history, uint32_t count)
{
    const std::vector<float> filler(ScoreBuffer::kSlotValues, kFiller);
    for (uint32_t k = 0; k < count; ++k)
        history.push(filler.data(), ScoreBuffer::kSlotValues);
}

// Consumes values in the oracle's print order: two reference outputs, the two final scores, the
// alignment header, five values per entry, the frame count, then one score vector per frame.
void readSegment(kvetest::OracleValues &values, Segment &segment)
{
    KeywordSegmentFeatures &f = *segment.features;
    // Starts from a default-constructed record, so fields the oracle never prints cannot keep
    // values from a previous case.
    f = KeywordSegmentFeatures{};
    f.referenceOutputA = static_cast<int32_t>(values.takeOne());
    f.referenceOutputB = static_cast<int32_t>(values.takeOne());
    f.keywordFinalScore = static_cast<float>(values.takeOne());
    f.companionFinalScore = static_cast<float>(values.takeOne());
    f.alignment.totalScore = static_cast<float>(values.takeOne());
    f.alignment.emittingFrames = static_cast<uint16_t>(values.takeOne());
    f.alignment.entryCount = static_cast<uint32_t>(values.takeOne());
    // Each entry is three 16-bit fields, a 32-bit field and a float; the loop stops at the
    // alignment's capacity even if entryCount is larger.
    for (uint32_t e = 0; e < f.alignment.entryCount && e < SearchSpace::kMaxAlignmentEntries; ++e) {
        const std::vector<double> entry = values.take(5);
        ASSERT_EQ(entry.size(), 5u);
        f.alignment.entries[e] = SearchSpace::AlignmentEntry{
            static_cast<uint16_t>(entry[0]), static_cast<uint16_t>(entry[1]), static_cast<uint16_t>(entry[2]),
            static_cast<uint32_t>(entry[3]), static_cast<float>(entry[4])};
    }
    // The history ends up with kFillerBefore + frames + kFillerAfter vectors, so every read
    // outside the segment lands on kFiller.
    const auto frames = static_cast<uint32_t>(values.takeOne());
    segment.history->reset();
    pushFiller(*segment.history, kFillerBefore);
    for (uint32_t i = 0; i < frames; ++i)
        segment.history->push(values.takeFloats(ScoreBuffer::kSlotValues).data(), ScoreBuffer::kSlotValues);
    pushFiller(*segment.history, kFillerAfter);
    // Taken after the trailing filler is pushed, with an offset of frames plus that filler: a
    // 4-frame segment asks for get(7) in a history of 14 vectors.
    f.firstFrameScores = segment.history->get(frames + kFillerAfter);
    f.length = frames;
    // A frame number that differs for each segment length (4 frames give 1004), so the chain test
    // can tell which segment an event came from.
    f.frame = 1000 + static_cast<int32_t>(frames);
    f.hypothesis = &segment.hypothesis;
}

// Within 1e-6 of the reference's size; infinities exactly.
void expectFeatures(const constFloatVector_t &actual, const std::vector<double> &expected)
{
    // The counts must match before indexing, or the loop could read past actual.data.
    ASSERT_EQ(actual.count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("feature " + std::to_string(i));
        // A relative tolerance against an infinity would be infinite itself, so infinities need
        // exact equality; for finite values the 1e-12 term keeps a zero expectation from demanding
        // a zero tolerance, and 2.0 allows 2e-6 + 1e-12.
        if (std::isinf(expected[i]))
            EXPECT_EQ(actual.data[i], expected[i]);
        else
            EXPECT_NEAR(actual.data[i], expected[i], 1e-6 * std::fabs(expected[i]) + 1e-12);
    }
}

// D normalisation entries: shift, scale, lower and upper bound each.
std::vector<vtlSSvmNormalization> takeEntries(kvetest::OracleValues &values, int32_t dimension)
{
    // An entry is kept only if all four floats arrived, so the result can be shorter than
    // dimension when the oracle's values run out.
    std::vector<vtlSSvmNormalization> entries;
    for (int32_t i = 0; i < dimension; ++i) {
        const std::vector<float> e = values.takeFloats(4);
        if (e.size() == 4)
            entries.push_back(vtlSSvmNormalization{e[0], e[1], e[2], e[3]});
    }
    return entries;
}

// Every config in these tests starts from this one: zero-initialised apart from signFlag set to 1.
vtlSSvmConfig plainConfig()
{
    vtlSSvmConfig config{};
    config.signFlag = 1;
    return config;
}

// Each case supplies its kind, the segment, the selection flag, D, D selection indices, and then a
// count followed by that many expected features.
TEST(KeywordSegmentFeatures, MappedFeaturesMatchTheNumpyFormulas)
{
    kvetest::OracleValues values("trigger_classifier.py", {"segments", "11"});
    const auto cases = static_cast<int32_t>(values.takeOne());
    // The oracle's case count must equal the number of names, so each kind it prints can be
    // checked against kCaseNames.
    ASSERT_EQ(cases, static_cast<int32_t>(std::size(kCaseNames)));
    for (int32_t c = 0; c < cases; ++c) {
        const auto kind = static_cast<size_t>(values.takeOne());
        ASSERT_LT(kind, std::size(kCaseNames));
        SCOPED_TRACE(kCaseNames[kind]);
        Segment segment;
        readSegment(values, segment);
        vtlSSvmConfig config = plainConfig();
        config.selectionFlag = static_cast<int32_t>(values.takeOne());
        config.dimension = static_cast<int32_t>(values.takeOne());
        const std::vector<double> picked = values.take(static_cast<size_t>(config.dimension));
        // config.selection points into this vector, so it has to outlive the mapper's map call
        // below.
        const std::vector<int32_t> selection(picked.begin(), picked.end());
        config.selection = selection.data();
        const std::vector<double> expected = values.take(static_cast<size_t>(values.takeOne()));

        velto::KeywordVectorSpaceMapperVersion1 mapper;
        mapper.init(&config, ScoreBuffer::kSlotValues);
        const KeywordFeatureVector *vector = mapper.map(segment.features.get());
        ASSERT_NE(vector, nullptr);
        // carried holds the hypothesis address, passed from the segment record through the mapper
        // without change.
        EXPECT_EQ(vector->carried, reinterpret_cast<uintptr_t>(&segment.hypothesis));
        expectFeatures(*vector->values, expected);
    }
}

// Each case changes one field of a segment that maps, so a nullptr can only come from that field.
TEST(KeywordSegmentFeatures, SegmentsReadingOutsideTheirScoresAreRefused)
{
    struct Case {
        const char *name;
        void (*spoil)(KeywordSegmentFeatures &);
    };
    const Case cases[] = {
        {"reference output past the score vector", [](KeywordSegmentFeatures &f) { f.referenceOutputA = 50; }},
        {"negative reference output", [](KeywordSegmentFeatures &f) { f.referenceOutputB = -1; }},
        {"score column past the score vector",
         [](KeywordSegmentFeatures &f) { f.alignment.entries[1].scoreIndex = 50; }},
        {"more emitting entries than frames counted", [](KeywordSegmentFeatures &f) { --f.alignment.emittingFrames; }},
        {"more entries than an alignment holds", [](KeywordSegmentFeatures &f) { f.alignment.entryCount = 151; }},
        {"no score history", [](KeywordSegmentFeatures &f) { f.firstFrameScores = nullptr; }},
    };
    kvetest::OracleValues values("trigger_classifier.py", {"segments", "11"});
    values.take(2); // the case count and the first case's kind: one unit
    Segment segment;
    readSegment(values, segment);
    const vtlSSvmConfig config = plainConfig();
    velto::KeywordVectorSpaceMapperVersion1 mapper;
    mapper.init(&config, ScoreBuffer::kSlotValues);
    // The unspoilt segment has to map first; otherwise the refusals below would prove nothing.
    ASSERT_NE(mapper.map(segment.features.get()), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its own heap copy, so every change starts from the same segment; the
        // copy's firstFrameScores still points into segment.history.
        auto spoilt = std::make_unique<KeywordSegmentFeatures>(*segment.features);
        c.spoil(*spoilt);
        EXPECT_EQ(mapper.map(spoilt.get()), nullptr);
    }
}

// Values come in the order D, bias, sign flag, D weights, D inputs, then the oracle's fused and
// unfused results.
TEST(KeywordSvm, ScoreIsOneFloat32RoundingPerMultiplyAddAndTheSignFlagNegatesIt)
{
    kvetest::OracleValues values("trigger_classifier.py", {"svm", "12"});
    const auto cases = static_cast<int32_t>(values.takeOne());
    ASSERT_GT(cases, 0);
    // Counts the cases where fused and per-product rounding disagree; without at least one of
    // them, the bit comparison could not show which evaluation the SVM uses.
    int32_t fusedDiffers = 0;
    for (int32_t c = 0; c < cases; ++c) {
        vtlSSvmConfig config = plainConfig();
        config.dimension = static_cast<int32_t>(values.takeOne());
        config.bias = static_cast<float>(values.takeOne());
        config.signFlag = static_cast<int32_t>(values.takeOne());
        SCOPED_TRACE("D " + std::to_string(config.dimension) + ", sign flag " + std::to_string(config.signFlag));
        const std::vector<float> weights = values.takeFloats(static_cast<size_t>(config.dimension));
        const std::vector<float> x = values.takeFloats(static_cast<size_t>(config.dimension));
        const auto fused = static_cast<float>(values.takeOne());
        const auto unfused = static_cast<float>(values.takeOne());
        // config.weights points into the weights vector, which stays alive until the end of the
        // iteration.
        config.weights = weights.data();

        velto::SvmKeywordClassifier svm;
        svm.init(&config);
        const constFloatVector_t data{x.data(), static_cast<uint32_t>(x.size())};
        const KeywordFeatureVector vector{0, &data};
        const float score = svm.score(&vector);
        // Comparing bit patterns rather than floats also separates +0 from -0 and makes a one-ulp
        // difference fail; memcpy reads the bits without breaking aliasing rules.
        uint32_t bits = 0, expectedBits = 0;
        std::memcpy(&bits, &score, sizeof bits);
        std::memcpy(&expectedBits, &fused, sizeof expectedBits);
        EXPECT_EQ(bits, expectedBits) << score << " against " << fused;
        fusedDiffers += fused != unfused ? 1 : 0;
    }
    // The cases tell a fused evaluation from one that rounds each product first.
    EXPECT_GT(fusedDiffers, 0);
}

TEST(KeywordSvm, NormaliserClampsShiftsAndScalesInFloat32)
{
    kvetest::OracleValues values("trigger_classifier.py", {"normalize", "13"});
    const auto cases = static_cast<int32_t>(values.takeOne());
    ASSERT_GT(cases, 0);
    for (int32_t c = 0; c < cases; ++c) {
        const auto count = static_cast<size_t>(values.takeOne());
        vtlSSvmConfig config = plainConfig();
        config.dimension = static_cast<int32_t>(values.takeOne());
        SCOPED_TRACE(std::to_string(count) + " values, D " + std::to_string(config.dimension));
        const std::vector<float> x = values.takeFloats(count);
        const std::vector<vtlSSvmNormalization> entries = takeEntries(values, config.dimension);
        config.normalization = entries.data();
        const std::vector<float> expected = values.takeFloats(static_cast<size_t>(values.takeOne()));

        velto::KeywordVectorSpaceShiftAndScaleNormalizer normalizer;
        // The scaling has to be built from the config before normalize is called.
        ASSERT_TRUE(normalizer.buildKeywordVectorSpaceScaling(&config));
        // A vector with different values first: what it leaves behind must not reach the second.
        const std::vector<float> earlier(velto::kKeywordFeatureCapacity, 123.0f);
        const constFloatVector_t earlierData{earlier.data(), static_cast<uint32_t>(earlier.size())};
        const KeywordFeatureVector earlierVector{0, &earlierData};
        ASSERT_NE(normalizer.normalize(&earlierVector), nullptr);

        const constFloatVector_t data{x.data(), static_cast<uint32_t>(x.size())};
        // A carried value of 77, unlike the earlier vector's 0, shows that the result takes
        // carried from its own input.
        const KeywordFeatureVector vector{77, &data};
        const KeywordFeatureVector *result = normalizer.normalize(&vector);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->carried, 77u);
        ASSERT_EQ(result->values->count, expected.size());
        // The comparison is exact, with no tolerance: clamping, shifting and scaling must round in
        // float32 just as the oracle does.
        EXPECT_EQ(std::vector<float>(result->values->data, result->values->data + expected.size()), expected);
    }
}

// Keeps what each classification event carried.
class EventRecorder final : public velto::ProcessorObserver<ClassificationEvent> {
public:
    struct Seen {
        std::vector<float> features;
        uint64_t carried;
        float score;
        uint32_t frame;
    };
    // Copies the feature values when the event arrives, so the record does not depend on the
    // event's storage after it returns.
    void processPayloadImpl(const ClassificationEvent *event) override
    {
        const constFloatVector_t &v = *event->features->values;
        seen.push_back(
            Seen{std::vector<float>(v.data, v.data + v.count), event->features->carried, event->score, event->frame});
    }
    std::vector<Seen> seen;
};

// A VSVM model of the oracle's chain, with the arrays its record points into.
struct ChainModel {
    // The config holds raw pointers into these vectors, so the model must outlive any classifier
    // built from it.
    std::vector<float> weights;
    std::vector<vtlSSvmNormalization> entries;
    vtlSSvmConfig config = plainConfig();
};

void readChainModel(kvetest::OracleValues &values, ChainModel &model)
{
    model.config.dimension = static_cast<int32_t>(values.takeOne());
    model.config.bias = static_cast<float>(values.takeOne());
    model.config.signFlag = static_cast<int32_t>(values.takeOne());
    const auto dimension = static_cast<size_t>(model.config.dimension);
    model.weights = values.takeFloats(dimension);
    model.entries = takeEntries(values, model.config.dimension);
    // The pointers are set only after both vectors are assigned; assigning to a vector afterwards
    // could reallocate it and leave the config pointing at freed memory.
    model.config.weights = model.weights.data();
    model.config.normalization = model.entries.data();
}

TEST(KeywordClassifierChain, ScoresMatchTheModelAndEveryObserverHearsOfThem)
{
    kvetest::OracleValues values("trigger_classifier.py", {"chain", "14"});
    ChainModel model;
    readChainModel(values, model);
    Segment segments[2];
    float expected[2] = {}, bounds[2] = {};
    for (int s = 0; s < 2; ++s) {
        readSegment(values, segments[s]);
        expected[s] = static_cast<float>(values.takeOne());
        bounds[s] = static_cast<float>(values.takeOne());
    }
    ASSERT_FALSE(values.empty());

    auto pool = std::make_unique<vtlSKeywordClassifierPool>();
    // make_unique value-initialises the pool, and it is reset before the first build, the same
    // order every pool test here follows.
    velto::resetClassifierPool(pool.get());
    velto::KeywordVectorSpaceMapperAndClassifier *classifier =
        velto::buildKeywordClassifier(pool.get(), &model.config, nullptr, ScoreBuffer::kSlotValues);
    ASSERT_NE(classifier, nullptr);
    EventRecorder first, second;
    // Two observers are registered so the test can check that each published event reaches both of
    // them.
    classifier->registerObserver(&first);
    classifier->registerObserver(&second);

    // A long segment (ten units, every position filled), then a short one that leaves most of D unfilled.
    const uint32_t counts[2] = {velto::kKeywordFeatureCapacity, 22};
    // The expected feature counts sit just above: the full capacity for the long segment and 22
    // for the short one.
    float scores[2] = {};
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "long segment" : "short segment");
        scores[s] = classifier->score(segments[s].features.get());
        // Each segment carries its own tolerance from the oracle rather than sharing a fixed one.
        EXPECT_NEAR(scores[s], expected[s], bounds[s]);
        for (const EventRecorder *observer : {&first, &second}) {
            // Exactly one event per scored segment: after the second score, each observer has seen
            // two.
            ASSERT_EQ(observer->seen.size(), static_cast<size_t>(s + 1));
            const EventRecorder::Seen &seen = observer->seen.back();
            EXPECT_EQ(seen.features.size(), counts[s]);
            EXPECT_EQ(seen.carried, reinterpret_cast<uintptr_t>(&segments[s].hypothesis));
            // The published score must equal, exactly, the value score returned.
            EXPECT_EQ(seen.score, scores[s]);
            EXPECT_EQ(seen.frame, static_cast<uint32_t>(segments[s].features->frame));
        }
    }

    // The short segment scores the same on a classifier that never saw the long one.
    auto fresh = std::make_unique<vtlSKeywordClassifierPool>();
    // A separate pool gives a classifier with no history; an exact match with scores[1] shows that
    // nothing left by the long segment reaches the short one.
    velto::resetClassifierPool(fresh.get());
    velto::KeywordVectorSpaceMapperAndClassifier *alone =
        velto::buildKeywordClassifier(fresh.get(), &model.config, nullptr, ScoreBuffer::kSlotValues);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->score(segments[1].features.get()), scores[1]);

    // An unreadable segment is neither scored nor published.
    segments[1].features->referenceOutputA = 50;
    // Output 50 lies past the score vector, the same spoil the mapper refuses above; the score
    // falls to negative infinity and the observer count stays at 2.
    EXPECT_EQ(classifier->score(segments[1].features.get()), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(first.seen.size(), 2u);
}

TEST(KeywordClassifierPool, BuildsTwoClassifiersAndRefusesModelsItCannotHold)
{
    // All three arrays have 70 entries, so any dimension tried here, up to 68, has data behind its
    // pointers.
    const std::vector<float> weights(70, 0.5f);
    const std::vector<vtlSSvmNormalization> entries(70, vtlSSvmNormalization{0.0f, 1.0f, -1.0f, 1.0f});
    std::vector<int32_t> selection(70, 3);
    auto model = [&](int32_t dimension) {
        vtlSSvmConfig config = plainConfig();
        config.dimension = dimension;
        config.weights = weights.data();
        config.normalization = entries.data();
        config.selection = selection.data();
        return config;
    };
    struct Case {
        const char *name;
        vtlSSvmConfig config;
        uint32_t stride;
    };
    // 68 is refused while widest uses 67 and builds, which puts the accepted limit between those
    // two values.
    vtlSSvmConfig otherKind = model(10), tooWide = model(68), negative = model(-1), selectedPastEnd = model(10),
                  selectedBelowZero = model(10), noWeights = model(10);
    otherKind.classifierKind = 1;
    selectedPastEnd.selectionFlag = 1;
    selectedBelowZero.selectionFlag = 1;
    noWeights.weights = nullptr;
    // The single bad index sits at position 3 of an otherwise valid 0..9 selection.
    const std::vector<int32_t> pastEnd = {0, 1, 2, 94, 4, 5, 6, 7, 8, 9};
    const std::vector<int32_t> belowZero = {0, 1, 2, -1, 4, 5, 6, 7, 8, 9};
    selectedPastEnd.selection = pastEnd.data();
    selectedBelowZero.selection = belowZero.data();
    // Every case uses stride 50, the stride the successful builds use, except the last, so each
    // refusal comes from its own change.
    const Case refused[] = {
        {"another kind of classifier", otherKind, 50},
        {"more dimensions than normalisation entries", tooWide, 50},
        {"negative dimension", negative, 50},
        {"selection index past the features", selectedPastEnd, 50},
        {"negative selection index", selectedBelowZero, 50},
        {"weights missing", noWeights, 50},
        {"score stride other than the history's", model(10), 40},
    };
    auto pool = std::make_unique<vtlSKeywordClassifierPool>();
    velto::resetClassifierPool(pool.get());
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velto::buildKeywordClassifier(pool.get(), &c.config, nullptr, c.stride), nullptr);
        // A refused build must not take an entry from the pool.
        EXPECT_EQ(pool->inUse, 0);
    }

    const vtlSSvmConfig widest = model(67);
    velto::KeywordVectorSpaceMapperAndClassifier *a = velto::buildKeywordClassifier(pool.get(), &widest, nullptr, 50);
    velto::KeywordVectorSpaceMapperAndClassifier *b = velto::buildKeywordClassifier(pool.get(), &widest, nullptr, 50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // The pool gives out two distinct classifiers, and a third build returns nullptr while both
    // are taken.
    EXPECT_EQ(velto::buildKeywordClassifier(pool.get(), &widest, nullptr, 50), nullptr); // both entries in use

    EventRecorder observer;
    a->registerObserver(&observer);
    // The observer is registered first, so the reset can be seen clearing both the in-use count
    // and entry 0's observer list.
    velto::resetClassifierPool(pool.get());
    EXPECT_EQ(pool->inUse, 0);
    EXPECT_EQ(pool->entries[0].classifier.observerCount(), 0);
    // After the reset, an entry can be built again.
    EXPECT_NE(velto::buildKeywordClassifier(pool.get(), &widest, nullptr, 50), nullptr);
}

} // namespace keyword_classifier_test
