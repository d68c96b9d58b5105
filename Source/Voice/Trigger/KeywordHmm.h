// A keyword HMM: the keyword model's search and its companion model's search run side by side on every network
// score vector; the companion's best path end enters the keyword model, and a tracker keeps the frame where the
// companion outscored the keyword model by the widest margin.
#pragma once

#include <cstdint>

#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Processor.h"
#include "Voice/Trigger/SearchSpace.h"

namespace velto {

// What a keyword HMM reports after every score vector.
struct HmmEvent {
    float keywordScore;   // the keyword search's best final score
    float companionScore; // the companion search's best final score
    uint32_t frame;       // the keyword search's frame counter
};

class KeywordHmm : public ProcessorPublisher<HmmEvent> {
public:
    // Keeps the largest companion-minus-keyword final score difference and the two final hypotheses of its frame;
    // a difference held for `limit` frames gives way to the next frame's.
    class ScoreDiffTracker {
    public:
        void init(int32_t limit);
        void reset();
        void process(const SearchSpace::FinalHypothesis &keyword, const SearchSpace::FinalHypothesis &companion);
        // Shifts the kept final scores with a discount of the searches, so a trace of a kept hypothesis measures
        // its score against the same ring it walks.
        void discount(float amount);

        float largestDifference() const { return difference_; }
        // Frames the stored difference has stood, its own frame included.
        int32_t frameCount() const { return count_; }
        const SearchSpace::FinalHypothesis &keywordHypothesis() const { return keyword_; }
        const SearchSpace::FinalHypothesis &companionHypothesis() const { return companion_; }

    private:
        int32_t limit_ = 0;
        int32_t count_ = 0;
        float difference_ = -SearchSpace::kNoScore;
        SearchSpace::FinalHypothesis keyword_;
        SearchSpace::FinalHypothesis companion_;
    };

    // Workspace bytes `init` needs for both searches' tables (8-byte aligned), or 0 when a model cannot be run.
    static uint64_t workspaceBytes(const vtlSKeywordHmmConfig *config);

    // Builds both searches from the KHMM record (their token rings are the ones decoder set-up placed in its two
    // models) in `workspace`, then resets. Returns 1, or 0 when either search cannot be built.
    int32_t init(const vtlSKeywordHmmConfig *config, void *workspace, uint64_t workspaceSize);
    void reset();
    // Runs both searches on the buffer's newest score vector and publishes an HmmEvent.
    void process(const ScoreBuffer &buffer);
    // Discounts both searches by the lower of their lowest active token scores.
    void purge();

    const SearchSpace &keywordSearch() const { return keyword_; }
    const SearchSpace &companionSearch() const { return companion_; }
    const ScoreDiffTracker &tracker() const { return tracker_; }

private:
    SearchSpace keyword_;
    SearchSpace companion_;
    ScoreDiffTracker tracker_;
};

} // namespace velto
