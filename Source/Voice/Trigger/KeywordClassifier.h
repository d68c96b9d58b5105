// The second opinion of the HMM/SVM decoder on a keyword candidate: the candidate's segment (its path through the
// keyword model and the network scores of its frames) becomes a feature vector of at most 94 values, a
// shift-and-scale normaliser clamps and scales it, and a linear SVM scores it. Every object is built in place in the
// classifier pool of the decoder's memory; nothing allocates and nothing keeps state from one candidate to the next.
#pragma once

#include <cstdint>

#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Processor.h"
#include "Voice/Trigger/SearchSpace.h"
#include "Voice/Trigger/VectorTypes.h"

namespace velto {

// A keyword candidate: its span, the symbol its path ends in and the scores it was judged by.
struct KeywordHypothesis {
    const char *keyword;
    int64_t beginFrame;
    int64_t endFrame;
    int32_t label; // output label of the keyword path's final token, a symbol id
    float svmScore;
    float hmmLikelihoodRatio;
    float hmmConfidence;
};

// Everything the classifier reads of one candidate segment.
struct KeywordSegmentFeatures {
    int32_t referenceOutputA; // network outputs every unit is compared against
    int32_t referenceOutputB;
    int32_t frame;
    KeywordHypothesis *hypothesis;
    float keywordFinalScore;
    float companionFinalScore; // SearchSpace::kNoScore when the companion model has no final hypothesis
    SearchSpace::Alignment alignment;
    const float *firstFrameScores; // the score vector of the segment's first frame; later frames follow at the stride
    int64_t length;                // frames from the begin to the end of the segment
};

// A feature vector and the word that identifies what it was made from (the segment's hypothesis).
struct KeywordFeatureVector {
    uint64_t carried;
    const constFloatVector_t *values;
};

// One appraisal: the mapped (not yet normalised) vector, its score and the frame of the segment.
struct ClassificationEvent {
    const KeywordFeatureVector *features;
    float score;
    uint32_t frame;
};

inline constexpr uint32_t kKeywordFeatureCapacity = 94; // 4 segment values and 9 for each of at most 10 units
inline constexpr int32_t kKeywordNormalizationCapacity = 67;
inline constexpr int32_t kKeywordClassifierPoolEntries = 2;

// The keyword's posterior share of the two paths from their final costs k (keyword) and g (companion), in float32;
// 1 when the companion has no final hypothesis.
float keywordPathConfidence(float keywordFinalScore, float companionFinalScore);

class KeywordClassifier {
protected:
    ~KeywordClassifier() = default;
};

class KeywordVectorSpaceMapper {
public:
    virtual void reset() {}
    // The segment's feature vector, or null when the segment cannot be read (a score column outside the vector).
    virtual const KeywordFeatureVector *map(const KeywordSegmentFeatures *features) = 0;

protected:
    ~KeywordVectorSpaceMapper() = default;
};

class KeywordVectorSpaceMapperVersion1 final : public KeywordVectorSpaceMapper {
public:
    // `stride`: float32 values from one frame's score vector to the next.
    void init(const vtlSSvmConfig *config, uint32_t stride);
    const KeywordFeatureVector *map(const KeywordSegmentFeatures *features) override;

private:
    float features_[kKeywordFeatureCapacity] = {};
    constFloatVector_t output_ = {features_, kKeywordFeatureCapacity};
    KeywordFeatureVector vector_ = {0, &output_};
    const vtlSSvmConfig *config_ = nullptr;
    uint32_t stride_ = 0;
};

class KeywordVectorSpaceNormalizer {
public:
    virtual void reset() {}
    virtual const KeywordFeatureVector *normalize(const KeywordFeatureVector *vector) = 0;

protected:
    ~KeywordVectorSpaceNormalizer() = default;
};

class KeywordVectorSpaceShiftAndScaleNormalizer final : public KeywordVectorSpaceNormalizer {
public:
    // Takes the model's D normalisation entries. Returns false (and keeps none) when D exceeds the room for them.
    bool buildKeywordVectorSpaceScaling(const vtlSSvmConfig *config);
    const KeywordFeatureVector *normalize(const KeywordFeatureVector *vector) override;

private:
    KeywordFeatureVector vector_ = {0, &output_};
    vtlSSvmNormalization entries_[kKeywordNormalizationCapacity] = {};
    float values_[kKeywordFeatureCapacity] = {};
    constFloatVector_t output_ = {values_, 0};
    int32_t dimension_ = 0;
};

class KeywordVectorSpaceClassifier {
public:
    virtual void reset() {}
    virtual float score(const KeywordFeatureVector *vector) = 0;

protected:
    ~KeywordVectorSpaceClassifier() = default;
};

class FloatingPointLinearSvm {
public:
    void init(const float *weights, uint64_t dimension, float bias, bool signFlag);
    // w·x − bias over the first D values, one fused multiply-add per weight in float32, widened to double; values the
    // vector does not hold count as 0.
    void predict(const constFloatVector_t *vector, double *out) const;
    bool signFlag() const { return signFlag_ != 0; }

private:
    const float *weights_ = nullptr;
    uint64_t dimension_ = 0;
    float bias_ = 0.0f;
    uint8_t signFlag_ = 0;
};

class SvmKeywordClassifier final : public KeywordVectorSpaceClassifier {
public:
    void init(const vtlSSvmConfig *config);
    // The SVM output as computed when the model's sign flag is set, negated when it is clear.
    float score(const KeywordFeatureVector *vector) override;

private:
    FloatingPointLinearSvm svm_;
};

class NormalizedKeywordVectorSpaceClassifier final : public KeywordVectorSpaceClassifier {
public:
    void init(KeywordVectorSpaceNormalizer *normalizer, KeywordVectorSpaceClassifier *classifier);
    void reset() override;
    float score(const KeywordFeatureVector *vector) override;

private:
    KeywordVectorSpaceNormalizer *normalizer_ = nullptr;
    KeywordVectorSpaceClassifier *classifier_ = nullptr;
};

struct SvmModels {
    // Returns false when the model's dimension does not fit the normaliser.
    bool loadClassifier(const vtlSSvmConfig *config);

    KeywordVectorSpaceShiftAndScaleNormalizer normalizer;
    SvmKeywordClassifier svm;
    NormalizedKeywordVectorSpaceClassifier classifier;
};

class KeywordVectorSpaceMapperAndClassifier : public KeywordClassifier, public ProcessorPublisher<ClassificationEvent> {
public:
    void init(KeywordVectorSpaceMapper *mapper, KeywordVectorSpaceClassifier *classifier);
    virtual void reset();
    // Maps, scores and tells every observer. A segment that cannot be mapped scores negative infinity, which no
    // threshold reaches, and is not published.
    virtual float score(const KeywordSegmentFeatures *features);
    using ProcessorPublisher<ClassificationEvent>::flushObservers;

private:
    KeywordVectorSpaceMapper *mapper_ = nullptr;
    KeywordVectorSpaceClassifier *classifier_ = nullptr;
};

} // namespace velto

struct vtlSKeywordClassifierPoolEntry {
    velto::KeywordVectorSpaceMapperVersion1 mapper;
    velto::KeywordVectorSpaceMapperAndClassifier classifier;
    velto::SvmModels models;
};

// The classifiers of a decoder's spotters, in the decoder's memory.
struct vtlSKeywordClassifierPool {
    vtlSKeywordClassifierPoolEntry entries[velto::kKeywordClassifierPoolEntries];
    int32_t inUse = 0;
};

namespace velto {

// Builds the pool's objects in place: no entry in use, no observers registered.
void resetClassifierPool(vtlSKeywordClassifierPool *pool);

// The next pool entry made a classifier for the VSVM config, or null when the config asks for another kind of
// classifier, the pool is full, or the model does not fit (its dimension, its selection indices, a score stride other
// than the score history's).
KeywordVectorSpaceMapperAndClassifier *buildKeywordClassifier(vtlSKeywordClassifierPool *pool,
                                                              const vtlSSvmConfig *config,
                                                              const vtlSSymbolTableConfig *symbols, uint32_t stride);

} // namespace velto
