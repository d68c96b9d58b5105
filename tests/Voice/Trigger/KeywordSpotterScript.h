// Keyword HMMs and a segment classifier that follow a script, for the keyword spotter, orchestra and machine tests.
//
// The companion model holds one state that reads score column `column` (0 in every script), so its best final cost
// stays flat. The keyword model is entered from the companion's best end and leaves after one frame through column
// `column` + 1 (its path ends with label 7) or `column` + 2 (label 0). The likelihood ratio of a frame (companion
// cost minus keyword cost) is therefore exactly the larger of those two columns, and its keyword path is one frame
// long: a peak standing on frame n spans frames n - 1 to n.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Voice/Trigger/KeywordClassifier.h"
#include "Voice/Trigger/KeywordHmm.h"
#include "Voice/Trigger/SearchSpace.h"

namespace keyword_spotter_script {

constexpr float kThresholdA = 10.0f; // high
constexpr float kThresholdB = 5.0f;  // middle
constexpr float kThresholdC = 2.0f;  // low
constexpr int32_t kLabel = 7;
constexpr float kUnreached = -1000.0f; // a network score no best path takes

struct Timing {
    int16_t hold;
    int16_t candidateTimeout;
    int16_t escalationTime;
    int16_t cleanupInterval;
};

// One SHMM's arrays and its token ring.
struct HmmTables {
    std::vector<int32_t> nonEmitting, emitting;
    std::vector<vtlSHmmArc> arcs;
    std::vector<vtlSHmmFinal> finals;
    std::vector<velto::SearchSpace::Token> ring;

    void describe(vtlSSingleHmmConfig &model, int16_t ringFrames)
    {
        constexpr int16_t kTokensPerFrame = 8;
        model.stateCount = static_cast<int16_t>(emitting.size() - 1);
        model.rangeLength = static_cast<int16_t>(emitting.size());
        model.arcCount = static_cast<int16_t>(arcs.size());
        model.finalCount = static_cast<int16_t>(finals.size());
        model.maxActiveStates = 10;
        model.tokensPerFrame = kTokensPerFrame;
        model.ringFrames = ringFrames;
        model.nonEmittingRanges = nonEmitting.data();
        model.emittingRanges = emitting.data();
        model.finals = finals.data();
        model.arcs = arcs.data();
        ring.assign(static_cast<size_t>(kTokensPerFrame) * static_cast<size_t>(ringFrames),
                    velto::SearchSpace::Token{});
        model.tokenRing = ring.data();
        model.tokenRingBytes = ring.size() * sizeof(velto::SearchSpace::Token);
    }
};

inline vtlSHmmArc emittingArc(int32_t destination, int32_t column, int32_t label)
{
    return vtlSHmmArc{0, 1, label, 0.0f, destination, 1, 0, column};
}

class ScriptedKeywordHmm {
public:
    ScriptedKeywordHmm(const char *keyword, int32_t column, Timing timing, int16_t ringFrames = 8) : column_(column)
    {
        const vtlSHmmArc entry = {0, -1, 0, 0.0f, 0, 0, 0, 0};
        // Keyword model: entry state 0, final states 1 (label 7) and 2 (label 0); no non-emitting arcs.
        keyword_.arcs = {entry, emittingArc(1, column + 1, kLabel), emittingArc(2, column + 2, 0)};
        keyword_.emitting = {1, 3, 3, 3};
        keyword_.nonEmitting = {3, 3, 3, 3};
        keyword_.finals = {{1, 0.0f}, {2, 0.0f}};
        // Companion model: entry state 0, then state 1 with a self-loop, both arcs reading the flat column.
        companion_.arcs = {entry, emittingArc(1, column, 0), emittingArc(1, column, 0)};
        companion_.emitting = {1, 2, 3};
        companion_.nonEmitting = {3, 3, 3};
        companion_.finals = {{1, 0.0f}};
        config.keyword = keyword;
        config.hold = timing.hold;
        config.candidateTimeout = timing.candidateTimeout;
        config.escalationTime = timing.escalationTime;
        config.cleanupInterval = timing.cleanupInterval;
        config.thresholdA = kThresholdA;
        config.thresholdB = kThresholdB;
        config.thresholdC = kThresholdC;
        keyword_.describe(config.models[0], ringFrames);
        companion_.describe(config.models[1], ringFrames);
        config.lrt = vtlSLRTConfig{0, 0, 3, 1};
        workspace.assign(velto::KeywordHmm::workspaceBytes(&config) / 8, 0);
    }
    ScriptedKeywordHmm(const ScriptedKeywordHmm &) = delete;
    ScriptedKeywordHmm &operator=(const ScriptedKeywordHmm &) = delete;

    // Writes this keyword's columns of a score row so that the frame's likelihood ratio is `ratio`, its keyword path
    // ending with label 7, or with label 0.
    void score(std::vector<float> &row, float ratio, bool labelZero = false) const
    {
        row[static_cast<size_t>(column_)] = 0.0f;
        row[static_cast<size_t>(column_ + 1)] = labelZero ? kUnreached : ratio;
        row[static_cast<size_t>(column_ + 2)] = labelZero ? ratio : kUnreached;
    }

    void *workspaceData() { return workspace.data(); }
    uint64_t workspaceSize() const { return workspace.size() * 8; }

    vtlSKeywordHmmConfig config{};
    std::vector<uint64_t> workspace;

private:
    HmmTables keyword_, companion_;
    int32_t column_;
};

// A VSVM model of one feature whose weight is 0, so the SVM scores every segment -bias (sign flag set), with the
// thresholds the scripts use: active 10, first secondary 5, second secondary 2; caller values map onto low 6 ..
// default 10 .. high 14.
struct SvmModel {
    explicit SvmModel(float bias = 0.0f, int32_t kind = 0, int32_t sign = 1)
    {
        config.classifierKind = kind;
        config.bias = bias;
        config.dimension = 1;
        config.signFlag = sign;
        config.activeThreshold = 10.0f;
        config.defaultThreshold = 10.0f;
        config.lowThreshold = 6.0f;
        config.highThreshold = 14.0f;
        config.firstSecondaryThreshold = 5.0f;
        config.secondSecondaryThreshold = 2.0f;
        config.selection = selection;
        config.weights = weights;
        config.normalization = normalization;
    }

    int32_t selection[1] = {0};
    float weights[1] = {0.0f};
    vtlSSvmNormalization normalization[1] = {{0.0f, 1.0f, -1e30f, 1e30f}};
    vtlSSvmConfig config{};
};

// Stands in for a spotter's segment mapper and SVM: scores a segment by the frame its peak stood on, as the script
// says (-100, below every threshold, for frames the script does not name), and keeps the last segment it saw.
class ScriptedSvm final : public velto::KeywordVectorSpaceMapper, public velto::KeywordVectorSpaceClassifier {
public:
    void reset() override {}
    const velto::KeywordFeatureVector *map(const velto::KeywordSegmentFeatures *features) override
    {
        last = *features;
        vector_.carried = reinterpret_cast<uintptr_t>(features->hypothesis);
        return &vector_;
    }
    float score(const velto::KeywordFeatureVector *vector) override
    {
        const auto *hypothesis = reinterpret_cast<const velto::KeywordHypothesis *>(vector->carried);
        const auto found = scoreAtPeak.find(hypothesis->endFrame);
        return found == scoreAtPeak.end() ? -100.0f : found->second;
    }

    std::map<int64_t, float> scoreAtPeak;
    velto::KeywordSegmentFeatures last{};

private:
    float value_ = 0.0f;
    constFloatVector_t values_ = {&value_, 1};
    velto::KeywordFeatureVector vector_ = {0, &values_};
};

} // namespace keyword_spotter_script
