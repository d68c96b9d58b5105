// MultiplexorV2: passes one audio input, chosen by `index` or by the first word of a control pin at wire 0; a change
// first fades the old input out alone for `fadeBlocks` blocks, then fades the new one in over it.
#include <cmath>

#include "Modules/Standard/Routers.h"
#include "kve/kve_design.h"

namespace {

using namespace kve::kit;
using namespace kve::routers;

// fadeOutGain glides the old input toward 0 and fadeInGain glides the new one toward 1.
// fadeCounter counts the blocks of fade-out that remain before the fade-in starts. fadeBlocks is
// computed by the set function from fadeTime.
struct MultiplexorV2Module {
    ClassModule header;
    int32_t index;
    float smoothingTime;
    float fadeTime;
    int32_t numControlPins;
    float smoothingCoeff;
    float fadeOutGain;
    float fadeInGain;
    int32_t fadeCounter;
    int32_t fadeBlocks;
    int32_t currentIndex;
    int32_t nextIndex;
};

constexpr std::array<Variable, 11> kVariables = {
    KVE_VARIABLE(MultiplexorV2Module, index, Int),
    KVE_VARIABLE(MultiplexorV2Module, smoothingTime, Float),
    KVE_VARIABLE(MultiplexorV2Module, fadeTime, Float),
    KVE_VARIABLE(MultiplexorV2Module, numControlPins, Int),
    KVE_VARIABLE(MultiplexorV2Module, smoothingCoeff, Float),
    KVE_VARIABLE(MultiplexorV2Module, fadeOutGain, Float),
    KVE_VARIABLE(MultiplexorV2Module, fadeInGain, Float),
    KVE_VARIABLE(MultiplexorV2Module, fadeCounter, Int),
    KVE_VARIABLE(MultiplexorV2Module, fadeBlocks, Int),
    KVE_VARIABLE(MultiplexorV2Module, currentIndex, Int),
    KVE_VARIABLE(MultiplexorV2Module, nextIndex, Int),
};

ClassModule *multiplexorV2Constructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                      const uint32_t *args)
{
    return construct(kve_modMultiplexorV2Class, kVariables, 1, 1, status, wireWord, wires, argc, args);
}

void multiplexorV2Process(ClassModule *m)
{
    auto *x = reinterpret_cast<MultiplexorV2Module *>(m);
    // The audio inputs follow the numControlPins control wires, so this is the wire index of audio
    // input 0.
    const uint32_t first = firstAudioInput(m, x->numControlPins);
    // When this returns false, nothing below runs for this block. 1.0f is the unity gain for float
    // samples; the Fract32 version passes its largest value in this place.
    if (!multiplexV2Switching(m, x, first, 1.0f))
        return;
    // The output wire comes right after all the inputs, so its index equals the input count.
    GenericWire *out = wire(m, KVE_PACKED_INPUTS(m->packed));
    const GenericWire *from = wire(m, first + static_cast<uint32_t>(x->currentIndex));
    const GenericWire *to = wire(m, first + static_cast<uint32_t>(x->nextIndex));
    // The channel count of the first audio input is used for both the old and the new input.
    const uint32_t ch = channels(wire(m, first));
    // Returning on zero channels keeps the divisions by ch below from running.
    if (ch == 0)
        return;
    // While fadeCounter is positive, each block decrements it and skips the fade-in. For example,
    // a counter of 2 gives two blocks that only fade the old input out, and the fade-in starts in
    // the third block.
    const bool fadeIn = x->fadeCounter <= 0;
    if (!fadeIn)
        --x->fadeCounter;
    // The shortest of the three wires sets the length, so no wire is read or written past its end.
    const uint32_t words = std::min({wireWords(from), wireWords(to), wireWords(out)});
    // out is first overwritten with the old input under a gain gliding to 0. The new input is then
    // added under a gain gliding to 1, so the add must come second.
    if (!isComplex(wire(m, first))) {
        // n is frames per channel: for example, 64 words across 2 channels gives n = 32.
        const auto n = static_cast<int32_t>(words / ch);
        const auto chs = static_cast<int32_t>(ch);
        kve_vecScaleSmooth_Nch(samples(from), samples(out), chs, &x->fadeOutGain, 0.0f, x->smoothingCoeff, n);
        if (fadeIn)
            kve_vecScaleAddSmooth_Nch(samples(to), samples(out), chs, &x->fadeInGain, 1.0f, x->smoothingCoeff, n);
    } else {
        // Every part of every channel starts from the stored gains; the gains keep the last part's end values.
        const auto n = static_cast<int32_t>(words / (2 * ch));
        // A complex sample takes two words, so k walks every real and imaginary lane. With 2
        // channels the stride is 4, k runs from 0 to 3, and each lane has words / 4 samples.
        const auto stride = static_cast<int32_t>(2 * ch);
        float outGain = x->fadeOutGain;
        float inGain = x->fadeInGain;
        for (uint32_t k = 0; k < 2 * ch; ++k) {
            // Resetting the gain here, rather than once before the loop, keeps one lane's glide
            // from carrying into the next.
            outGain = x->fadeOutGain;
            kve_vecScaleSmooth(samples(from) + k, stride, samples(out) + k, stride, &outGain, 0.0f, x->smoothingCoeff,
                               n);
            if (!fadeIn)
                continue;
            inGain = x->fadeInGain;
            kve_vecScaleAddSmooth(samples(to) + k, stride, samples(out) + k, stride, &inGain, 1.0f, x->smoothingCoeff,
                                  n);
        }
        x->fadeOutGain = outGain;
        x->fadeInGain = inGain;
    }
    // Until the fade-in gain passes 0.96, currentIndex keeps naming the old input, so later blocks
    // go on reading it as from. After that the new input becomes current.
    if (x->fadeInGain > 0.96f)
        x->currentIndex = x->nextIndex;
}

int32_t multiplexorV2Set(ClassModule *m, uint32_t)
{
    auto *x = reinterpret_cast<MultiplexorV2Module *>(m);
    const GenericWire *audio = wire(m, firstAudioInput(m, x->numControlPins));
    const float fs = audio->sampleRate;
    // A complex wire holds two words per sample, so its block size is halved to count samples: a
    // 64-word block gives 32.
    const uint32_t block = isComplex(audio) ? blockSize(audio) >> 1 : blockSize(audio);
    x->smoothingCoeff = design_smoother(1, x->smoothingTime, fs);
    // fadeTime is divided by 1000, so it is taken as milliseconds. At 48000 Hz, a 10 ms fade with
    // 32-sample blocks gives 480000 / 32000 = 15 blocks, and ceil rounds any fraction up.
    x->fadeBlocks = blockCount(std::ceil(fs * x->fadeTime / (static_cast<float>(block) * 1000.0f)));
    return 0;
}

} // namespace

// Bypass uses multiplexV2Bypass instantiated on this struct rather than the shared
// IOMatchUpModule_Bypass.
extern "C" constinit const ClassRecord<11> kve_modMultiplexorV2Class = makeClass<11>(
    0xBEEF0868u,
    {multiplexorV2Constructor, multiplexorV2Process, multiplexV2Bypass<MultiplexorV2Module>, multiplexorV2Set},
    kVariables);
