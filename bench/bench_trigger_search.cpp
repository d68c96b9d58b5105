// The wake-word HMM search per network score row: a keyword HMM whose 200-state keyword model reaches all 200
// states every frame and keeps 50 of them active, beside a small companion model (realtime_x: multiples of the
// 10 ms a row stands for). And the maximum-active rule, which finds the cutoff with a partial selection, timed in
// turns with a full sort of the same 2000 scores in the default order (nth_over_sort below 0.5: at least twice as
// fast).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "BenchReport.h"
#include "Voice/Trigger/KeywordHmm.h"

namespace bench_trigger_search {

using velto::KeywordHmm;
using velto::ScoreBuffer;
using velto::SearchSpace;

// An HMM with emitting arcs only: state s leads to each of targets[s] at a random cost through a random score
// column; the last `finalCount` states are final.
struct BenchHmm {
    std::vector<int32_t> nonEmitting, emitting;
    std::vector<vtlSHmmArc> arcs;
    std::vector<vtlSHmmFinal> finals;
    std::vector<SearchSpace::Token> ring;

    void build(vtlSSingleHmmConfig &m, const std::vector<std::vector<int32_t>> &targets, int32_t finalCount,
               int16_t maxActive, unsigned seed)
    {
        const auto states = static_cast<int32_t>(targets.size());
        std::minstd_rand generator(seed);
        std::uniform_real_distribution<float> cost(0.0f, 1.0f);
        std::uniform_int_distribution<int32_t> column(0, ScoreBuffer::kSlotValues - 1);
        arcs = {vtlSHmmArc{0, -1, 0, 0.0f, 0, 0, 0, 0}};
        nonEmitting.assign(static_cast<size_t>(states + 1), 1);
        for (int32_t s = 0; s < states; ++s) {
            emitting.push_back(static_cast<int32_t>(arcs.size()));
            for (const int32_t d : targets[static_cast<size_t>(s)])
                arcs.push_back(vtlSHmmArc{0, 1, 0, cost(generator), d, s, d, column(generator)});
        }
        emitting.push_back(static_cast<int32_t>(arcs.size()));
        for (int32_t f = 0; f < finalCount; ++f)
            finals.push_back(vtlSHmmFinal{states - 1 - f, cost(generator)});
        m.stateCount = static_cast<int16_t>(states);
        m.rangeLength = static_cast<int16_t>(states + 1);
        m.arcCount = static_cast<int16_t>(arcs.size());
        m.finalCount = static_cast<int16_t>(finals.size());
        m.maxActiveStates = maxActive;
        m.tokensPerFrame = 256;
        m.ringFrames = 160;
        m.nonEmittingRanges = nonEmitting.data();
        m.emittingRanges = emitting.data();
        m.finals = finals.data();
        m.arcs = arcs.data();
        ring.resize(static_cast<size_t>(m.tokensPerFrame) * static_cast<size_t>(m.ringFrames));
        m.tokenRing = ring.data();
        m.tokenRingBytes = ring.size() * sizeof(SearchSpace::Token);
    }
};

std::vector<std::vector<float>> scoreRows(size_t count, unsigned seed)
{
    std::minstd_rand generator(seed);
    std::uniform_real_distribution<float> logPosterior(-8.0f, 0.0f);
    std::vector<std::vector<float>> rows(count, std::vector<float>(ScoreBuffer::kSlotValues));
    for (auto &row : rows)
        for (float &v : row)
            v = logPosterior(generator);
    return rows;
}

void BM_TriggerKeywordHmmRow(benchmark::State &state)
{
    // The companion's path end enters the keyword model's entry state every frame, and the entry leads to every
    // other state, each of which leads back to the entry and to seven more: all 200 states are reached each frame,
    // and the maximum-active rule keeps 50.
    std::vector<std::vector<int32_t>> keywordTargets(200), companionTargets(4, {0, 1, 2, 3});
    for (int32_t d = 1; d < 200; ++d)
        keywordTargets[0].push_back(d);
    for (int32_t s = 1; s < 200; ++s) {
        keywordTargets[static_cast<size_t>(s)].push_back(0);
        for (int32_t j = 0; j < 7; ++j)
            keywordTargets[static_cast<size_t>(s)].push_back((s * 7 + j) % 199 + 1);
    }
    BenchHmm keyword, companion;
    vtlSKeywordHmmConfig config{};
    config.keyword = "ZARNI";
    config.hold = 20;
    keyword.build(config.models[0], keywordTargets, 4, 50, 1);
    companion.build(config.models[1], companionTargets, 4, 10, 2);
    std::vector<uint64_t> workspace(KeywordHmm::workspaceBytes(&config) / 8);
    KeywordHmm hmm;
    ScoreBuffer buffer;
    if (hmm.init(&config, workspace.data(), workspace.size() * 8) == 0) {
        state.SkipWithError("keyword HMM refused");
        return;
    }
    buffer.reset();
    const std::vector<std::vector<float>> rows = scoreRows(64, 3);
    size_t n = 0;
    for (auto _ : state) {
        buffer.push(rows[n % rows.size()].data(), ScoreBuffer::kSlotValues);
        hmm.process(buffer);
        // The spotter's periodic cleanup keeps the scores small.
        if (++n % 64 == 0)
            hmm.purge();
        benchmark::DoNotOptimize(hmm.tracker().largestDifference());
    }
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TriggerKeywordHmmRow);

void BM_TriggerMaxActiveRuleVsSort(benchmark::State &state)
{
    // One entry state reaching 2000 states in a frame; the rule keeps 50.
    std::vector<std::vector<int32_t>> targets(2001);
    for (int32_t d = 1; d <= 2000; ++d)
        targets[0].push_back(d);
    BenchHmm fan;
    vtlSSingleHmmConfig model{};
    fan.build(model, targets, 1, 50, 4);
    std::vector<uint64_t> workspace(SearchSpace::workspaceBytes(&model) / 8);
    SearchSpace search;
    if (search.init(&model, "fan", velto::VTL_HMM_KEYWORD, workspace.data(), workspace.size() * 8) == 0) {
        state.SkipWithError("model refused");
        return;
    }
    const std::vector<float> row = scoreRows(1, 6)[0];
    search.processEmitting(row.data());
    std::vector<float> scores(2000), sorted(2000);
    for (int32_t d = 1; d <= 2000; ++d) {
        const vtlSHmmArc &a = fan.arcs[static_cast<size_t>(d)];
        scores[static_cast<size_t>(d - 1)] = a.cost - row[static_cast<size_t>(a.scoreIndex)];
    }
    const auto [ruleTime, sortTime] = timeInTurns(
        state,
        [&] {
            search.updateCutoffWithMaxActive();
            benchmark::DoNotOptimize(search.getCutoff());
        },
        [&] {
            std::copy(scores.begin(), scores.end(), sorted.begin());
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted.data());
        });
    if (search.getCutoff() != sorted[50])
        state.SkipWithError("the rule and the sort disagree on the cutoff");
    const auto n = static_cast<double>(state.iterations());
    state.counters["rule_ns"] = ruleTime / n * 1e9;
    state.counters["sort_ns"] = sortTime / n * 1e9;
    state.counters["nth_over_sort"] = ruleTime / sortTime;
}
BENCHMARK(BM_TriggerMaxActiveRuleVsSort);

} // namespace bench_trigger_search
