// The recognizer's pipe on a committed model and its spotting search (tools/models: features, acoustic scoring and
// the fast decoder, in search-only mode; argument 0 the keyword model spot.model, 1 the phone model phones.model)
// beside PocketSphinx's keyphrase spotter with its US English model (the same three phrases at the threshold 1e-20),
// both on PocketSphinx's own test recording in blocks of 30 ms, in turns on one thread. The counter peer_over_own is
// PocketSphinx's time over the pipe's (target: at least 5); realtime_x_own and realtime_x_peer are the multiples of
// real time of each.
#if defined(KVE_BENCH_POCKETSPHINX)
#include <benchmark/benchmark.h>

#include <pocketsphinx.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchReport.h"

#include <kve/kve_recognizer.h>

namespace bench_recognizer_pipe {

constexpr const char *kModelDir = "/usr/share/pocketsphinx/model/en-us";
constexpr const char *kRecording = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr size_t kBlock = 480;
constexpr double kRate = 16000.0;
const char *const kPhrases[] = {"play music", "lights off", "open the door"};

std::vector<int16_t> recording()
{
    std::ifstream file(kRecording, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char *>(samples.data()));
    return samples;
}

// PocketSphinx spotting the three phrases; null when it refuses its model or the list.
ps_decoder_t *keyphraseSpotter(cmd_ln_t **config)
{
    const std::string list = "/tmp/kve_bench_keyphrases.txt";
    if (FILE *f = std::fopen(list.c_str(), "w")) {
        for (const char *p : kPhrases)
            std::fprintf(f, "%s /1e-20/\n", p);
        std::fclose(f);
    }
    const std::string model = kModelDir;
    *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").c_str(), "-dict",
                          (model + "/cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
    ps_decoder_t *ps = *config != nullptr ? ps_init(*config) : nullptr;
    if (ps != nullptr && (ps_set_kws(ps, "phrases", list.c_str()) != 0 || ps_set_search(ps, "phrases") != 0)) {
        ps_free(ps);
        ps = nullptr;
    }
    std::remove(list.c_str());
    return ps;
}

void BM_RecognizerPipeBesidePocketSphinx(benchmark::State &state)
{
    const std::vector<int16_t> samples = recording();
    cmd_ln_t *config = nullptr;
    ps_decoder_t *ps = keyphraseSpotter(&config);
    const std::string models = KVE_TESTS_DIR "/../tools/models/";
    qhvSession_t *session = qhvSessionCreate();
    const std::string name = state.range(0) == 0 ? "spot" : "phones";
    qhvRecog_t *recog = qhvRecogCreateFromFile(session, (models + name + ".model").c_str(), 10080, 65535, 0);
    qhvSearch_t *search =
        recog != nullptr ? qhvSearchCreateFromFile(session, recog, (models + name + ".search").c_str(), 1) : nullptr;
    if (samples.empty() || ps == nullptr || search == nullptr || !qhvRecogInit(session, recog, search, 2)) {
        state.SkipWithError(samples.empty() ? "no recording"
                            : ps == nullptr ? "PocketSphinx refused its model or the phrases"
                                            : qhvGetLastError(session));
    } else {
        bool failed = false;
        uint64_t spots = 0;
        const auto [own, peer] = timeInTurns(
            state,
            [&] {
                qhvRecogReset(session, recog);
                uint16_t status = 0;
                for (size_t at = 0; at < samples.size(); at += kBlock) {
                    const size_t n = std::min(kBlock, samples.size() - at);
                    failed |= !qhvRecogPipe(session, recog, n, samples.data() + at, QHV_PIPE_SEARCH_ONLY, &status);
                    spots += status == 3;
                }
                failed |= !qhvRecogPipeFlush(session, recog, QHV_PIPE_SEARCH_ONLY, &status);
            },
            [&] {
                ps_start_utt(ps);
                for (size_t at = 0; at < samples.size(); at += kBlock)
                    ps_process_raw(ps, samples.data() + at, std::min(kBlock, samples.size() - at), FALSE, FALSE);
                ps_end_utt(ps);
            });
        if (failed)
            state.SkipWithError(qhvGetLastError(session));
        const double audio = static_cast<double>(samples.size()) / kRate * static_cast<double>(state.iterations());
        state.counters["peer_over_own"] = own > 0 ? peer / own : 0.0;
        state.counters["realtime_x_own"] = own > 0 ? audio / own : 0.0;
        state.counters["realtime_x_peer"] = peer > 0 ? audio / peer : 0.0;
        state.counters["own_spots"] = static_cast<double>(spots) / static_cast<double>(state.iterations());
    }
    qhvSearchDestroy(search);
    qhvRecogDestroy(recog);
    qhvSessionDestroy(session);
    if (ps != nullptr)
        ps_free(ps);
    if (config != nullptr)
        cmd_ln_free_r(config);
}
BENCHMARK(BM_RecognizerPipeBesidePocketSphinx)->Arg(0)->Arg(1)->Iterations(40)->UseRealTime();

} // namespace bench_recognizer_pipe
#endif
