#include "Voice/Trigger/KeywordClassifier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace velto {
namespace {

constexpr uint32_t kSegmentValues = 4;
constexpr uint32_t kUnitValues = 9;
constexpr uint32_t kMaxUnits = (kKeywordFeatureCapacity - kSegmentValues) / kUnitValues;
constexpr uint32_t kMaxFrames = SearchSpace::kMaxAlignmentEntries;
constexpr double kInverseLn2 = 1.442695036924675;
constexpr double kInverseLn3 = 0.910239210193593;
constexpr float kTwoShareFallback = 1.5849625f;   // log2 3, what the models were trained with
constexpr float kThreeShareFallback = 1.0f;
constexpr float kUnscored = -std::numeric_limits<float>::infinity();

// e^x in float32, saturated to 1 at and above 0 and to 0 at and below -99.
float boundedExp(float x)
{
    if (x >= 0.0f)
        return 1.0f;
    if (x <= -99.0f)
        return 0.0f;
    return std::exp(x);
}

// ln(e^a + e^b) in float32, as the larger plus log1p(exp(smaller - larger)).
float logAddExp(float a, float b)
{
    const float larger = std::max(a, b);
    const float smaller = std::min(a, b);
    return larger + std::log1p(std::exp(smaller - larger));
}

// The largest of the score vector's values in the given columns.
float bestOf(const float *scores, const uint32_t *columns, uint32_t count)
{
    float best = scores[columns[0]];
    for (uint32_t k = 1; k < count; ++k)
        best = std::max(best, scores[columns[k]]);
    return best;
}

// -Σ q ln q over the shares q = v / Σv of the non-zero values, summed in float32, times `inverseLogBase` in double
// and stored as float32; `fallback` when the values sum to 0.
float shareEntropy(const float *values, uint32_t count, double inverseLogBase, float fallback)
{
    float total = 0.0f;
    for (uint32_t k = 0; k < count; ++k)
        total += values[k];
    if (total == 0.0f)
        return fallback;
    float sum = 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        if (values[k] == 0.0f)
            continue;
        const float share = values[k] / total;
        sum += share * std::log(share);
    }
    return static_cast<float>(-static_cast<double>(sum) * inverseLogBase);
}

// A run of emitting frames through one unit of the keyword model, with the score columns it read (consecutive
// repeats once).
struct Unit {
    uint32_t firstFrame;
    uint32_t frames;
    uint32_t firstColumn;
    uint32_t columnCount;
};

// The segment seen frame by frame: each emitting frame's column and reference score, and its units.
struct SegmentFrames {
    uint32_t frameColumns[kMaxFrames];
    float references[kMaxFrames];
    uint32_t unitColumns[kMaxFrames];
    Unit units[kMaxUnits];
    uint32_t frameCount;
    uint32_t unitCount;
};

// Whether every score the mapping reads lies inside a score vector of `stride` values, and the alignment's counts
// agree with its entries.
bool segmentReadable(const KeywordSegmentFeatures &segment, uint32_t stride)
{
    const SearchSpace::Alignment &alignment = segment.alignment;
    if (alignment.entryCount > SearchSpace::kMaxAlignmentEntries || segment.referenceOutputA < 0 ||
        segment.referenceOutputB < 0 || static_cast<uint32_t>(segment.referenceOutputA) >= stride ||
        static_cast<uint32_t>(segment.referenceOutputB) >= stride)
        return false;
    uint32_t frames = 0;
    for (uint32_t e = 0; e < alignment.entryCount; ++e) {
        if (alignment.entries[e].id == 0)
            continue;
        if (alignment.entries[e].scoreIndex >= stride)
            return false;
        ++frames;
    }
    return frames == alignment.emittingFrames && (frames == 0 || segment.firstFrameScores != nullptr);
}

// Walks the emitting entries: an entry continues the current unit while it keeps the unit's id and does not fall
// back in position; units after the last one the feature vector holds are left out.
void splitUnits(const KeywordSegmentFeatures &segment, uint32_t stride, SegmentFrames *out)
{
    const SearchSpace::Alignment &alignment = segment.alignment;
    const SearchSpace::AlignmentEntry *previous = nullptr;
    uint32_t columns = 0;
    out->frameCount = 0;
    out->unitCount = 0;
    for (uint32_t e = 0; e < alignment.entryCount; ++e) {
        const SearchSpace::AlignmentEntry &entry = alignment.entries[e];
        if (entry.id == 0)
            continue;
        const bool continues = previous != nullptr && entry.unitId == previous->unitId &&
                               entry.unitPosition >= previous->unitPosition;
        if (!continues) {
            if (out->unitCount == kMaxUnits)
                break;
            out->units[out->unitCount++] = Unit{out->frameCount, 0, columns, 0};
        }
        Unit &unit = out->units[out->unitCount - 1];
        if (unit.columnCount == 0 || out->unitColumns[columns - 1] != entry.scoreIndex) {
            out->unitColumns[columns++] = entry.scoreIndex;
            ++unit.columnCount;
        }
        const float *scores = segment.firstFrameScores + static_cast<uint64_t>(out->frameCount) * stride;
        out->frameColumns[out->frameCount] = entry.scoreIndex;
        out->references[out->frameCount] =
            logAddExp(scores[segment.referenceOutputA], scores[segment.referenceOutputB]);
        ++unit.frames;
        ++out->frameCount;
        previous = &entry;
    }
}

// Mean over the unit's frames of σ(score(frame scores, frame) - reference), summed in float32 and divided by its
// frame count.
template <class Score>
float unitMean(const KeywordSegmentFeatures &segment, uint32_t stride, const SegmentFrames &frames, const Unit &unit,
               Score score)
{
    float sum = 0.0f;
    for (uint32_t i = unit.firstFrame; i < unit.firstFrame + unit.frames; ++i) {
        const float *scores = segment.firstFrameScores + static_cast<uint64_t>(i) * stride;
        sum += boundedExp(score(scores, i) - frames.references[i]);
    }
    return sum / static_cast<float>(unit.frames);
}

// Mean share of the unit's frames won by the best of another unit's columns.
float unitColumnsMean(const KeywordSegmentFeatures &segment, uint32_t stride, const SegmentFrames &frames,
                      const Unit &unit, const Unit &columnsOf)
{
    const uint32_t *columns = frames.unitColumns + columnsOf.firstColumn;
    return unitMean(segment, stride, frames, unit,
                    [&](const float *scores, uint32_t) { return bestOf(scores, columns, columnsOf.columnCount); });
}

// The nine values of each unit from r[0] to r[6], written 9 apart from `out`.
void unitShares(const KeywordSegmentFeatures &segment, uint32_t stride, const SegmentFrames &frames, float *out)
{
    const float inverseFrames = 1.0f / static_cast<float>(segment.alignment.emittingFrames);
    for (uint32_t u = 0; u < frames.unitCount; ++u) {
        const Unit &unit = frames.units[u];
        float *r = out + u * kUnitValues;
        r[0] = static_cast<float>(unit.frames);
        r[1] = r[0] * inverseFrames;
        r[2] = unitMean(segment, stride, frames, unit,
                        [&](const float *scores, uint32_t i) { return scores[frames.frameColumns[i]]; });
        r[3] = unitMean(segment, stride, frames, unit,
                        [&](const float *scores, uint32_t) { return scores[segment.referenceOutputA]; });
        r[4] = u > 0 ? unitColumnsMean(segment, stride, frames, unit, frames.units[u - 1]) : 0.0f;
        r[5] = unitColumnsMean(segment, stride, frames, unit, unit);
        r[6] = u + 1 < frames.unitCount ? unitColumnsMean(segment, stride, frames, unit, frames.units[u + 1]) : 0.0f;
    }
}

// r[7] and r[8] of each unit: how evenly its frames are shared with its neighbours' columns, and how evenly its
// neighbours' frames are shared with its own; a single unit has neither.
void unitEntropies(uint32_t unitCount, float *out)
{
    if (unitCount < 2)
        return;
    for (uint32_t u = 0; u < unitCount; ++u) {
        float *r = out + u * kUnitValues;
        const float *before = u > 0 ? r - kUnitValues : nullptr;
        const float *after = u + 1 < unitCount ? r + kUnitValues : nullptr;
        if (before == nullptr) {
            const float own[] = {r[5], r[6]}, around[] = {r[5], after[4]};
            r[7] = shareEntropy(own, 2, kInverseLn2, kTwoShareFallback);
            r[8] = shareEntropy(around, 2, kInverseLn2, kTwoShareFallback);
        } else if (after == nullptr) {
            const float own[] = {r[4], r[5]}, around[] = {before[6], r[5]};
            r[7] = shareEntropy(own, 2, kInverseLn2, kTwoShareFallback);
            r[8] = shareEntropy(around, 2, kInverseLn2, kTwoShareFallback);
        } else {
            const float own[] = {r[4], r[5], r[6]}, around[] = {before[6], r[5], after[4]};
            r[7] = shareEntropy(own, 3, kInverseLn3, kThreeShareFallback);
            r[8] = shareEntropy(around, 3, kInverseLn3, kThreeShareFallback);
        }
    }
}

// Feature i becomes feature selection[i] wherever that index lies above i, in rising i, in place.
void selectFeatures(const int32_t *selection, int32_t dimension, float *features)
{
    for (int32_t i = 0; i < dimension; ++i)
        if (selection[i] > i)
            features[i] = features[selection[i]];
}

// What the pool's objects can hold: D normalisation entries and weights, and selection indices inside the vector.
bool svmModelFits(const vtlSSvmConfig &config)
{
    if (config.dimension < 0 || config.dimension > kKeywordNormalizationCapacity)
        return false;
    if (config.dimension == 0)
        return true;
    if (config.weights == nullptr || config.normalization == nullptr)
        return false;
    if (config.selectionFlag == 0)
        return true;
    if (config.selection == nullptr)
        return false;
    return std::all_of(config.selection, config.selection + config.dimension, [](int32_t index) {
        return index >= 0 && static_cast<uint32_t>(index) < kKeywordFeatureCapacity;
    });
}

} // namespace

float keywordPathConfidence(float keywordFinalScore, float companionFinalScore)
{
    const float k = keywordFinalScore;
    const float g = companionFinalScore;
    if (g == SearchSpace::kNoScore)
        return 1.0f;
    const float x = g < k ? -k - (std::log1p(std::exp(g - k)) - g) : -k - (std::log1p(std::exp(k - g)) - k);
    return boundedExp(x);
}

void KeywordVectorSpaceMapperVersion1::init(const vtlSSvmConfig *config, uint32_t stride)
{
    config_ = config;
    stride_ = stride;
}

const KeywordFeatureVector *KeywordVectorSpaceMapperVersion1::map(const KeywordSegmentFeatures *features)
{
    if (features == nullptr || config_ == nullptr || !segmentReadable(*features, stride_))
        return nullptr;
    SegmentFrames frames;
    splitUnits(*features, stride_, &frames);
    // Positions the segment does not fill read as 0, whatever an earlier segment left there.
    std::fill(features_, features_ + kKeywordFeatureCapacity, 0.0f);
    features_[0] = static_cast<float>(features->alignment.emittingFrames);
    features_[1] = features->alignment.totalScore;
    features_[2] = features_[1] / features_[0];
    features_[3] = keywordPathConfidence(features->keywordFinalScore, features->companionFinalScore);
    unitShares(*features, stride_, frames, features_ + kSegmentValues);
    unitEntropies(frames.unitCount, features_ + kSegmentValues);
    output_.count = kSegmentValues + kUnitValues * frames.unitCount;
    if (config_->selectionFlag != 0) {
        selectFeatures(config_->selection, config_->dimension, features_);
        output_.count = static_cast<uint32_t>(config_->dimension);
    }
    vector_.carried = reinterpret_cast<uintptr_t>(features->hypothesis);
    return &vector_;
}

bool KeywordVectorSpaceShiftAndScaleNormalizer::buildKeywordVectorSpaceScaling(const vtlSSvmConfig *config)
{
    if (config == nullptr || config->dimension < 0 || config->dimension > kKeywordNormalizationCapacity ||
        (config->dimension > 0 && config->normalization == nullptr))
        return false;
    std::copy(config->normalization, config->normalization + config->dimension, entries_);
    dimension_ = config->dimension;
    return true;
}

const KeywordFeatureVector *KeywordVectorSpaceShiftAndScaleNormalizer::normalize(const KeywordFeatureVector *vector)
{
    if (vector == nullptr || vector->values == nullptr ||
        (vector->values->count > 0 && vector->values->data == nullptr))
        return nullptr;
    const uint32_t count = std::min(vector->values->count, kKeywordFeatureCapacity);
    const auto dimension = static_cast<uint32_t>(dimension_);
    std::copy(vector->values->data, vector->values->data + count, values_);
    // Features the vector does not hold are 0 before they are scaled, on every call alike.
    if (count < dimension)
        std::fill(values_ + count, values_ + dimension, 0.0f);
    for (uint32_t i = 0; i < dimension; ++i) {
        const vtlSSvmNormalization &entry = entries_[i];
        const float clamped = std::min(std::max(values_[i], entry.lower), entry.upper);
        values_[i] = (clamped + entry.shift) * entry.scale;
    }
    output_.count = std::max(count, dimension);
    vector_.carried = vector->carried;
    return &vector_;
}

void FloatingPointLinearSvm::init(const float *weights, uint64_t dimension, float bias, bool signFlag)
{
    weights_ = weights;
    dimension_ = weights != nullptr ? dimension : 0;
    bias_ = bias;
    signFlag_ = signFlag ? 1 : 0;
}

void FloatingPointLinearSvm::predict(const constFloatVector_t *vector, double *out) const
{
    if (out == nullptr)
        return;
    const uint64_t count = vector != nullptr && vector->data != nullptr ? std::min<uint64_t>(dimension_, vector->count)
                                                                         : 0;
    float sum = -bias_;
    for (uint64_t i = 0; i < count; ++i)
        sum = std::fma(vector->data[i], weights_[i], sum);
    *out = sum;
}

void SvmKeywordClassifier::init(const vtlSSvmConfig *config)
{
    svm_.init(config->weights, static_cast<uint64_t>(std::max(config->dimension, 0)), config->bias,
              config->signFlag != 0);
}

float SvmKeywordClassifier::score(const KeywordFeatureVector *vector)
{
    if (vector == nullptr || vector->values == nullptr)
        return kUnscored;
    double prediction = 0.0;
    svm_.predict(vector->values, &prediction);
    const auto p = static_cast<float>(prediction);
    return svm_.signFlag() ? p : -p;
}

void NormalizedKeywordVectorSpaceClassifier::init(KeywordVectorSpaceNormalizer *normalizer,
                                                  KeywordVectorSpaceClassifier *classifier)
{
    normalizer_ = normalizer;
    classifier_ = classifier;
}

void NormalizedKeywordVectorSpaceClassifier::reset()
{
    if (normalizer_ != nullptr)
        normalizer_->reset();
    if (classifier_ != nullptr)
        classifier_->reset();
}

float NormalizedKeywordVectorSpaceClassifier::score(const KeywordFeatureVector *vector)
{
    if (normalizer_ == nullptr || classifier_ == nullptr)
        return kUnscored;
    return classifier_->score(normalizer_->normalize(vector));
}

bool SvmModels::loadClassifier(const vtlSSvmConfig *config)
{
    if (config == nullptr || !normalizer.buildKeywordVectorSpaceScaling(config))
        return false;
    svm.init(config);
    classifier.init(&normalizer, &svm);
    return true;
}

void KeywordVectorSpaceMapperAndClassifier::init(KeywordVectorSpaceMapper *mapper,
                                                 KeywordVectorSpaceClassifier *classifier)
{
    mapper_ = mapper;
    classifier_ = classifier;
}

void KeywordVectorSpaceMapperAndClassifier::reset()
{
    if (mapper_ != nullptr)
        mapper_->reset();
    if (classifier_ != nullptr)
        classifier_->reset();
}

float KeywordVectorSpaceMapperAndClassifier::score(const KeywordSegmentFeatures *features)
{
    const KeywordFeatureVector *vector = mapper_ != nullptr ? mapper_->map(features) : nullptr;
    if (vector == nullptr || classifier_ == nullptr)
        return kUnscored;
    const ClassificationEvent event{vector, classifier_->score(vector), static_cast<uint32_t>(features->frame)};
    publish(&event);
    return event.score;
}

void resetClassifierPool(vtlSKeywordClassifierPool *pool)
{
    if (pool != nullptr)
        ::new (static_cast<void *>(pool)) vtlSKeywordClassifierPool();
}

KeywordVectorSpaceMapperAndClassifier *buildKeywordClassifier(vtlSKeywordClassifierPool *pool,
                                                              const vtlSSvmConfig *config,
                                                              const vtlSSymbolTableConfig *, uint32_t stride)
{
    if (pool == nullptr || config == nullptr || config->classifierKind != 0 || pool->inUse < 0 ||
        pool->inUse >= kKeywordClassifierPoolEntries || stride != ScoreBuffer::kSlotValues || !svmModelFits(*config))
        return nullptr;
    vtlSKeywordClassifierPoolEntry &entry = pool->entries[pool->inUse];
    if (!entry.models.loadClassifier(config))
        return nullptr;
    entry.mapper.init(config, stride);
    entry.classifier.init(&entry.mapper, &entry.models.classifier);
    ++pool->inUse;
    return &entry.classifier;
}

} // namespace velto
