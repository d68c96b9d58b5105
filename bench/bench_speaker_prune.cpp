// Cutting the committed keyword model down to an enrolled word's search (its names object to the word's units and
// phones, the network's output layer to those units), beside the floor of that work: copying the names object and
// the word's search network as they are.
#include "BenchReport.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/SpeakerFixtures.h"

namespace bench_speaker_prune {

using Models = speaker_fixtures::CommittedSpotModels;

void BM_SpeakerPruneBesideNamesAndSearchCopies(benchmark::State &state)
{
    const Models m;
    if (!m.complete()) {
        state.SkipWithError("the committed keyword model could not be read");
        return;
    }
    searchfC *word = nullptr;
    fastSearch *decoder = nullptr;
    compileWordSearch("word0", ".pau,15,90 b a# n a n @ .pau,15,90", m.names, 0, 0, &word, &decoder, 0, 10.0f, 0.5f,
                      0.05f);
    if (word == nullptr) {
        state.SkipWithError("the word search could not be compiled");
        return;
    }
    nnNames *names = m.names;
    uint32_t pruned = 0, copied = 0;
    const auto [pruneTime, copyTime] = timeInTurns(
        state,
        [&] {
            nnNames **cut = pruneNamesAndNet(&names, 1, nullptr, 0, nullptr, 0, &word, 1, nullptr, 0, nullptr, 0);
            cnnC *net = cut != nullptr ? pruneFindCategory(m.net, names, cut[0]) : nullptr;
            pruned += net != nullptr ? 1 : 0;
            cnnFree(net);
            if (cut != nullptr)
                namesFree(cut[0]);
            dbFree(cut);
        },
        [&] {
            nnNames *n = namesClone(names);
            searchfC *s = cloneSearchNet(word);
            copied += n != nullptr && s != nullptr ? 1 : 0;
            namesFree(n);
            freeSearchNet(s);
        },
        50);
    if (pruned == 0 || copied == 0)
        state.SkipWithError("pruning or copying failed");
    state.counters["prune_over_names_and_search_copies"] = pruneTime / copyTime;
    state.counters["prune_us"] = 1e6 * pruneTime / double(state.iterations() * 50);
    freeFastSearch(decoder);
    freeSearchNet(word);
}
BENCHMARK(BM_SpeakerPruneBesideNamesAndSearchCopies)->UseRealTime();

} // namespace bench_speaker_prune
