/*
 * Runs the keyword and companion searches side by side, one score vector at a time. `init` places
 * the keyword search's tables at the start of the workspace and the companion's right after them.
 * `process` runs the companion first, lets its best final score enter the keyword model, feeds
 * both best hypotheses to the tracker, then publishes an event. `purge` shifts both searches and
 * the tracker by the same amount, so their scores stay comparable.
 */
#include "Voice/Trigger/KeywordHmm.h"

#include <algorithm>

namespace velto {

void KeywordHmm::ScoreDiffTracker::init(int32_t limit)
{
    limit_ = limit;
    reset();
}

void KeywordHmm::ScoreDiffTracker::reset()
{
    count_ = 0;
    // A keyword without a final score yields this same value in `process`, so it never displaces a
    // kept difference; only the hold limit does.
    difference_ = -SearchSpace::kNoScore;
    keyword_ = SearchSpace::FinalHypothesis{};
    companion_ = SearchSpace::FinalHypothesis{};
}

void KeywordHmm::ScoreDiffTracker::process(const SearchSpace::FinalHypothesis &keyword,
                                           const SearchSpace::FinalHypothesis &companion)
{
    const float difference =
        keyword.score < SearchSpace::kNoScore ? companion.score - keyword.score : -SearchSpace::kNoScore;
    // With limit 3, a difference stored at frame 10 (count 1) stands through frames 11 and 12
    // (count 3), and frame 13's difference replaces it even if smaller. A limit of 0 or less
    // replaces it on every frame.
    if (difference > difference_ || count_ >= limit_) {
        difference_ = difference;
        keyword_ = keyword;
        companion_ = companion;
        count_ = 1;
    } else {
        ++count_;
    }
}

void KeywordHmm::ScoreDiffTracker::discount(float amount)
{
    keyword_.score = SearchSpace::discounted(keyword_.score, amount);
    companion_.score = SearchSpace::discounted(companion_.score, amount);
}

uint64_t KeywordHmm::workspaceBytes(const vtlSKeywordHmmConfig *config)
{
    if (config == nullptr)
        return 0;
    const uint64_t keyword = SearchSpace::workspaceBytes(&config->models[0]);
    const uint64_t companion = SearchSpace::workspaceBytes(&config->models[1]);
    // If either model cannot be run, the total is 0, so `init` refuses the whole KHMM.
    return keyword == 0 || companion == 0 ? 0 : keyword + companion;
}

int32_t KeywordHmm::init(const vtlSKeywordHmmConfig *config, void *workspace, uint64_t workspaceSize)
{
    const uint64_t needed = workspaceBytes(config);
    if (needed == 0 || workspace == nullptr || workspaceSize < needed)
        return 0;
    const uint64_t keywordBytes = SearchSpace::workspaceBytes(&config->models[0]);
    auto *base = static_cast<uint8_t *>(workspace);
    if (keyword_.init(&config->models[0], config->keyword, VTL_HMM_KEYWORD, base, keywordBytes) == 0 ||
        companion_.init(&config->models[1], config->keyword, VTL_HMM_COMPANION, base + keywordBytes,
                        workspaceSize - keywordBytes) == 0)
        return 0;
    tracker_.init(config->hold);
    return 1;
}

void KeywordHmm::reset()
{
    keyword_.reset();
    companion_.reset();
    tracker_.reset();
}

void KeywordHmm::process(const ScoreBuffer &buffer)
{
    const float *scores = buffer.get(1);
    if (scores == nullptr || !keyword_.isReady() || !companion_.isReady())
        return;
    // Runs first with no outside bound, so the cutoff read next comes from this frame.
    companion_.processOne(scores, SearchSpace::kNoScore);
    // The companion's pruning bound limits the keyword model as well.
    keyword_.processOne(scores, companion_.getCutoff());
    const SearchSpace::FinalHypothesis &companionFinal = companion_.getBestHypothesis();
    if (companionFinal.score < SearchSpace::kNoScore)
        keyword_.activate(companionFinal.score);
    tracker_.process(keyword_.getBestHypothesis(), companionFinal);
    const HmmEvent event = {keyword_.getBestHypothesis().score, companionFinal.score, keyword_.frameCounter()};
    publish(&event);
}

void KeywordHmm::purge()
{
    const float lowest = std::min(keyword_.getMinActiveScore(), companion_.getMinActiveScore());
    // Also returns when `lowest` is NaN, and when neither search has an active score below
    // kNoScore.
    if (!(lowest < SearchSpace::kNoScore))
        return;
    keyword_.discount(lowest);
    companion_.discount(lowest);
    tracker_.discount(lowest);
}

} // namespace velto
