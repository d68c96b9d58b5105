// Adapting a subject's network on the committed keyword model (two subjects, eight categories of 60 frames each,
// 40 frames drawn per class, two passes, anti outputs) beside the integer trainer alone on the very training set the
// adaptation hands it (caught from the trainer's first report) and a fresh copy of the doubled network: what the
// adaptation adds is drawing, topping up and shuffling the frames and splitting the trained network.
#include "BenchReport.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_network_tools.h>
#include <kve/kve_recognizer_trainers.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "support/SpeakerFixtures.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace bench_speaker_adapt {

// This is the width of each frame row. catchSet copies this many values per frame, and the
// benchmark's rows step through the flat copy by it.
constexpr int16_t kFeatDim = 39;
// The same count goes to Speaker_adaptNet and cgrdTrainInt, so both sides work with the same
// number of frames per class.
constexpr uint32_t kFramesPerClass = 40;
constexpr uint16_t kPasses = 2;
constexpr float kRate = 0.05f;

// The training set as the trainer saw it.
struct Caught {
    // The frames are flattened, with frame f starting at f * kFeatDim.
    std::vector<int32_t> values;
    std::vector<uint16_t> targets;
};

// The set is copied only on the CGRD_FRAMES report at frame 0 of pass 0, so it is captured once
// per training. A null context, as in the timed runs, skips the copy, so copying never adds to the
// timed work.
int32_t catchSet(cgrdTrainState *state, int32_t code)
{
    auto *caught = static_cast<Caught *>(state->context);
    if (caught != nullptr && code == CGRD_FRAMES && state->frame == 0 && state->pass == 0) {
        const cgrdTrainData *d = state->data;
        caught->targets.assign(d->targets, d->targets + d->frameCount);
        caught->values.clear();
        for (uint32_t f = 0; f < d->frameCount; ++f)
            caught->values.insert(caught->values.end(), d->inputs[f], d->inputs[f] + kFeatDim);
    }
    return 1;
}

// Each frame is stored as its class label followed by 39 values. 8 classes of 60 frames give 480
// frames, or 19,200 shorts. The seed shifts the sine phase, so the two subjects differ.
void addRecording(Speaker *spk, uint16_t id, uint32_t seed)
{
    spkrSubject &s = spk->subjects[Speaker_findSubjectIdx(spk, id)];
    std::vector<int16_t> data;
    for (int c = 1; c <= 8; ++c)
        for (int f = 0; f < 60; ++f) {
            data.push_back(int16_t(c));
            for (int d = 0; d < kFeatDim; ++d)
                data.push_back(int16_t(2000 * std::sin(0.7 * d * c + 0.05 * f + seed)));
        }
    // The recordings block is resized to hold exactly one entry, and the subject is given just
    // this one recording.
    s.recordings = static_cast<speakerVecShort *>(dbRealloc(s.recordings, sizeof(speakerVecShort)));
    auto *block = static_cast<int16_t *>(dbMalloc(data.size() * sizeof(int16_t)));
    std::memcpy(block, data.data(), data.size() * sizeof(int16_t));
    s.recordings[0] = speakerVecShort{uint32_t(data.size()), block, 0, 0};
    s.nRecordings = 1;
}

void BM_SpeakerAdaptBesideIntegerTrainer(benchmark::State &state)
{
    const speaker_fixtures::CommittedSpotModels models;
    const nnNames *names = models.names;
    const cnnC *base = models.net;
    Speaker *spk = Speaker_create(1, 5, 10, 10, kFeatDim);
    Speaker_addSubject(spk, 2);
    addRecording(spk, 1, 1);
    addRecording(spk, 2, 2);
    Caught caught;
    const auto adapt = [&](void *context) {
        return Speaker_adaptNet(spk, 1, names, base, 0, nullptr, kFramesPerClass, 0, kPasses, nullptr, nullptr,
                                nullptr, context, catchSet, nullptr, kRate, 0.0f);
    };
    // This first adaptation, untimed, fills caught. Any failure, or an empty set, skips the
    // benchmark.
    if (names == nullptr || base == nullptr || adapt(&caught) != 1 || caught.targets.empty()) {
        state.SkipWithError("no adaptation of the committed model");
    } else {
        const uint32_t T = uint32_t(caught.targets.size());
        std::vector<const int32_t *> rows(T);
        for (uint32_t f = 0; f < T; ++f)
            rows[f] = caught.values.data() + size_t(f) * kFeatDim;
        // Both arrays are sized for the doubled output layer that cnnDuplicateOutputs produces.
        // The mask flags each target seen: targets {3, 5} set mask[3] and mask[5].
        std::vector<float> classWeights(2u * base->sizes[2]);
        std::vector<uint8_t> mask(2u * base->sizes[2], 0);
        for (uint16_t t : caught.targets)
            mask[t] = 1;
        cgrdTrainData data{T, rows.data(), caught.targets.data(), classWeights.data()};
        const auto [adaptTime, trainTime] = timeInTurns(
            state, [&] { benchmark::DoNotOptimize(adapt(nullptr)); },
            [&] {
                // A fresh duplicate each turn means every training starts from the same base
                // network. It is freed after the turn.
                cnnC *net = cnnDuplicateOutputs(base);
                benchmark::DoNotOptimize(cgrdTrainInt(net, kPasses, &data, nullptr, catchSet, mask.data(),
                                                      base->sizes[2], 0, int32_t(kFramesPerClass), kRate, 0.95f,
                                                      0.0f));
                cnnFree(net);
            });
        state.counters["adapt_over_train"] = adaptTime / trainTime;
        state.counters["frames"] = double(T);
    }
    Speaker_destroy(spk);
}
BENCHMARK(BM_SpeakerAdaptBesideIntegerTrainer)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace bench_speaker_adapt
