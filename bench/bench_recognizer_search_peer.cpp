// The fast decoder's frame beside PocketSphinx's, when PocketSphinx is installed: PocketSphinx decodes its own test
// recording (goforward.raw) against a 1,000-word grammar with its US English model, acoustic scoring included; the
// fast decoder runs a network of word chains whose visited states per frame match PocketSphinx's active count on
// that task (1,240). The counter own_over_peer is the ratio of the two times per frame (target: at most 0.2).
#if defined(KVE_BENCH_POCKETSPHINX)
#include <benchmark/benchmark.h>

#include <pocketsphinx.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_search.h>

namespace bench_recognizer_search_peer {

// Both the dictionary that grammarOfWords reads and the -hmm and -dict paths that
// pocketSphinxFrame hands to PocketSphinx are built from this directory.
constexpr const char *kModelDir = "/usr/share/pocketsphinx/model/en-us";
// recording() reads this file as raw bytes and takes them as 16-bit samples in the host's byte
// order, with no byte swapping.
constexpr const char *kRecording = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr uint32_t kWords = 1000;
// Word chains of 4 states, so that 310 of them give the 1,240 states PocketSphinx keeps active per frame.
constexpr uint32_t kChainStates = 4;
// Only the fast network is sized by this count. kWords sizes the PocketSphinx grammar, so the two
// decoders do not search the same vocabulary.
constexpr uint32_t kVisitedWords = 310;

// A JSGF grammar of the first kWords plain lowercase words of the model's dictionary, and of the words spoken in the
// recording ("go forward ten meters").
std::string grammarOfWords()
{
    // If the dictionary cannot be opened, getline fails at once and the grammar holds only the
    // four seeded words.
    std::ifstream dictionary(std::string(kModelDir) + "/cmudict-en-us.dict");
    // The recording's words are seeded first, so they are in the grammar however late the
    // dictionary lists them. The duplicate check below skips them if they turn up again, which
    // leaves room for up to 996 dictionary words.
    std::vector<std::string> words = {"go", "forward", "ten", "meters"};
    std::string line;
    while (words.size() < kWords && std::getline(dictionary, line)) {
        // A word is the text before the first space; a line with no space is taken whole. Entries
        // with any character outside a-z, such as digits or parentheses, fail the test below and
        // are dropped.
        const std::string word = line.substr(0, line.find(' '));
        if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
            std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
    }
    // The rule is one alternation repeated one or more times, so any sequence of the words
    // matches. For example, the words {go, forward} give "public <words> = ( go | forward )+;".
    std::string grammar = "#JSGF V1.0;\ngrammar words;\npublic <words> = ( ";
    for (size_t k = 0; k < words.size(); ++k)
        grammar += (k > 0 ? " | " : "") + words[k];
    return grammar + " )+;\n";
}

// A missing file gives an empty vector. A trailing odd byte is dropped, because the sample count
// is bytes.size() / 2.
std::vector<int16_t> recording()
{
    std::ifstream file(kRecording, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char *>(samples.data()));
    return samples;
}

// At least one element is always requested, so an empty vector still asks dbMalloc for a nonzero
// size.
template <class T> T *blockOf(const std::vector<T> &values)
{
    auto *block = static_cast<T *>(dbMalloc(std::max<size_t>(1, values.size()) * sizeof(T)));
    std::copy(values.begin(), values.end(), block);
    return block;
}

// words chains of kChainStates states, each entered from its own start state and ending in its word marker; every
// state has a model of its own, scored by one of outputs outputs.
searchfC *wordChains(uint32_t words, uint32_t outputs)
{
    // The network has one state per chain position, so 310 words give 1,240 states. Because
    // nModels and stateModel are 16-bit, words must stay at or below 16383.
    const uint32_t S = words * kChainStates;
    std::vector<searchModel> models(S);
    // Every state starts with SEARCH_CHAIN successor and predecessor counts. Only the two ends of
    // each chain are overridden below.
    std::vector<uint16_t> stateModel(S), succ(S, SEARCH_CHAIN), pred(S, SEARCH_CHAIN);
    std::vector<uint32_t> arcStart(S), arcs, markerName, starts, finals;
    std::vector<uint16_t> wordMap;
    std::vector<int16_t> startScores;
    std::vector<uint8_t> pool;
    for (uint32_t s = 0; s < S; ++s) {
        // Each state reads output s % outputs, so with 400 outputs, states 50, 450 and 850 all
        // read output 50.
        models[s] = {1, 20, static_cast<uint16_t>(s % outputs), static_cast<uint16_t>(s % outputs), 0};
        stateModel[s] = static_cast<uint16_t>(s);
    }
    // The loop runs w from words-1 down to 0, so the start and final lists are in descending word
    // order. Each chain runs from its highest index down to its lowest: for w = 2, first is 11 and
    // last is 8.
    for (uint32_t w = words; w-- > 0;) {
        const uint32_t last = w * kChainStates, first = last + kChainStates - 1;
        pred[first] = 0;
        succ[last] = 1;
        starts.push_back(first);
        startScores.push_back(0);
        finals.push_back(last);
    }
    // arcStart[s] is the index in arcs where state s's arcs begin. Only the last state of a chain
    // adds an arc, and its target is S plus the word number, past the state range. With S = 1240,
    // state 8 (word 2) targets 1242.
    for (uint32_t s = 0; s < S; ++s) {
        arcStart[s] = static_cast<uint32_t>(arcs.size());
        if (succ[s] == 1)
            arcs.push_back(S + s / kChainStates);
    }
    // The pool holds the names "w0", "w1", and so on, each ending in a NUL byte, and markerName
    // records each name's offset. w9 starts at 27 and w10 at 30, which is four bytes long.
    for (uint32_t w = 0; w < words; ++w) {
        markerName.push_back(static_cast<uint32_t>(pool.size()));
        const std::string name = "w" + std::to_string(w);
        pool.insert(pool.end(), name.begin(), name.end());
        pool.push_back(0);
        wordMap.push_back(static_cast<uint16_t>(w));
    }
    // Value-initialising the struct leaves every field that is not assigned below at zero.
    auto *net = static_cast<searchfC *>(dbMalloc(sizeof(searchfC)));
    *net = searchfC{};
    net->nModels = static_cast<uint16_t>(S);
    net->models = blockOf(models);
    net->nOutputs = static_cast<uint16_t>(outputs + 3);
    net->NNN = 1;
    net->blockStart = blockOf(std::vector<uint16_t>{0});
    net->blockCrc = blockOf(std::vector<uint32_t>{NAMES_CRC_UNCHECKED});
    net->nMarkers = net->nWordMarkers = net->nWordMap = static_cast<uint16_t>(words);
    net->markerName = blockOf(markerName);
    net->namePoolSize = static_cast<uint32_t>(pool.size());
    net->namePool = blockOf(pool);
    net->S = S;
    net->stateModel = blockOf(stateModel);
    net->succCount = blockOf(succ);
    net->predCount = blockOf(pred);
    net->arcStart = blockOf(arcStart);
    net->nArcs = static_cast<uint32_t>(arcs.size());
    net->arcs = blockOf(arcs);
    net->nStart = net->nStartScores = static_cast<uint16_t>(words);
    net->startStates = blockOf(starts);
    net->startScores = blockOf(startScores);
    net->nFinal = static_cast<uint16_t>(words);
    net->finalStates = blockOf(finals);
    net->wordMap = blockOf(wordMap);
    net->framePeriod = 10.0f;
    net->svThreshold = -1024;
    return net;
}

// Seconds per frame of PocketSphinx decoding the recording, over the benchmark's iterations.
double pocketSphinxFrame(benchmark::State &state, uint32_t *frames)
{
    const std::string hmm = std::string(kModelDir) + "/en-us";
    const std::string dict = std::string(kModelDir) + "/cmudict-en-us.dict";
    // Routing the log to /dev/null keeps PocketSphinx's output out of the benchmark report. The
    // argument list ends with nullptr.
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-logfn",
                                   "/dev/null", nullptr);
    ps_decoder_t *ps = config != nullptr ? ps_init(config) : nullptr;
    // The grammar is rebuilt on each call. The checks short-circuit, so a failure at any step
    // skips the rest.
    if (ps == nullptr || ps_set_jsgf_string(ps, "words", grammarOfWords().c_str()) != 0 ||
        ps_set_search(ps, "words") != 0) {
        state.SkipWithError("PocketSphinx refused its model or the grammar");
        // A return of 0.0 is how the caller learns of the failure; it checks for peerFrame <= 0.
        return 0.0;
    }
    // The samples are loaded once, outside the timed turns.
    const std::vector<int16_t> samples = recording();
    double seconds = 0.0;
    uint64_t total = 0;
    // Each of three turns decodes the whole recording as one utterance. Starting and ending the
    // utterance are inside the timer, so the final search work is counted too.
    for (int turn = 0; turn < 3; ++turn) {
        const auto t0 = std::chrono::steady_clock::now();
        ps_start_utt(ps);
        ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(ps);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += static_cast<uint64_t>(ps_get_n_frames(ps));
    }
    *frames = static_cast<uint32_t>(total / 3);
    ps_free(ps);
    cmd_ln_free_r(config);
    // The time per frame is averaged over all turns. For example, 0.9 s over 900 frames gives 1
    // ms. Zero frames returns 0.0, which the caller treats as failure.
    return total > 0 ? seconds / static_cast<double>(total) : 0.0;
}

void BM_RecognizerSearchFrameBesidePocketSphinx(benchmark::State &state)
{
    uint32_t peerFrames = 0;
    // The peer is timed before the benchmark loop, so its decoding is not part of the benchmark's
    // own measured time.
    const double peerFrame = pocketSphinxFrame(state, &peerFrames);
    if (peerFrame <= 0.0)
        return;
    searchfC *net = wordChains(kVisitedWords, 400);
    std::vector<nnNames *> names(1, nullptr);
    fastSearch *search = initFastSearch(net, names.data(), 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f,
                                        0.05f);
    if (search == nullptr) {
        state.SkipWithError("network refused");
        freeSearchNet(net);
        return;
    }
    // The fixed seed makes every run draw the same 64 score frames.
    std::mt19937 rng(36);
    std::uniform_int_distribution<int> score(-4000, 0);
    // The frames are prepared before the loop and cycled: next wraps from 63 back to 0.
    std::vector<std::vector<int16_t>> frames(64, std::vector<int16_t>(search->outputSlots));
    for (auto &frame : frames)
        for (auto &value : frame)
            value = static_cast<int16_t>(score(rng));
    size_t next = 0;
    uint64_t updates = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        // Resetting keeps the search clock below 2000. The reset and the score copy fall outside
        // t0..now, so ownFrame covers updateFastSearch alone.
        if (search->clock >= 2000)
            resetFastSearch(search, 0);
        std::copy(frames[next].begin(), frames[next].end(), search->outputScore);
        next = (next + 1) % frames.size();
        const auto t0 = std::chrono::steady_clock::now();
        updateFastSearch(search);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++updates;
    }
    // Taking max(updates, 1) avoids dividing by zero when the loop ran no iterations.
    const double ownFrame = seconds / static_cast<double>(std::max<uint64_t>(updates, 1));
    state.counters["peer_ns_per_frame"] = peerFrame * 1e9;
    state.counters["peer_frames"] = peerFrames;
    state.counters["own_ns_per_frame"] = ownFrame * 1e9;
    state.counters["own_visited_per_frame"] =
        static_cast<double>(search->activeTotal) / static_cast<double>(std::max<uint16_t>(search->clock, 1));
    // The ratio compares times per frame: for example, own 20 µs against peer 200 µs gives 0.1.
    state.counters["own_over_peer"] = ownFrame / peerFrame;
    freeFastSearch(search);
    freeSearchNet(net);
}
// With a fixed 20,000 iterations, each run cycles the 64 frames 312.5 times.
BENCHMARK(BM_RecognizerSearchFrameBesidePocketSphinx)->Iterations(20000)->UseRealTime();

} // namespace bench_recognizer_search_peer
#endif
