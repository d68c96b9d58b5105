#include "layouts/ExampleLayouts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "kve/kve_engine.h"
#include "kve/kve_packet.h"

namespace kvelayouts {

namespace {

using kvepackets::LayoutStream;

constexpr uint32_t kCopierClassId = 0xBEEF0860u;
constexpr uint32_t kScalerDBSmoothedClassId = 0xBEEF0FF5u;
constexpr uint32_t kButterworthFilterClassId = 0xBEEF0805u;
constexpr uint32_t kMixerDenseClassId = 0xBEEF0FE5u;
constexpr uint32_t kQuenbarQHVOSClassId = 0xBEEF7D9Bu;
constexpr uint32_t kIntToFloatClassId = 0xBEEF0FE1u;
constexpr uint32_t kFloatToFract32ClassId = 0xBEEF0FDCu;
constexpr uint32_t kDelayClassId = 0xBEEF0800u;
constexpr uint32_t kMaxAbsClassId = 0xBEEF087Eu;
constexpr uint32_t kAGCLimiterCoreClassId = 0xBEEF0804u;
constexpr uint32_t kAGCMultiplierClassId = 0xBEEF0FD0u;
constexpr uint32_t kTiskarVetloLiteClassId = 0xBEEF7EFCu;
constexpr uint32_t kDitherFract32ClassId = 0xBEEF0CECu;
constexpr uint32_t kScaleOffsetInt32ClassId = 0xBEEF08CDu;
constexpr uint32_t kParamSetClassId = 0xBEEF08A9u;
constexpr uint32_t kPulseGenClassId = 0xBEEF0878u;

// One input wire and one output wire per module: the wire-count word of every single-path module.
constexpr uint32_t kOneInOneOut = 0x101u;

// Direct lookup-table slots for the ids of a small example, so that no id is found by walking the object list.
constexpr uint32_t kSmallLookupTable = 16;

// Engine input pin 0 feeds a wire that a Copier moves, block by block, onto the wire engine output pin 0 plays.
LayoutStream stereoCopy(const LayoutShape &shape)
{
    LayoutStream s;
    s.lookupTable(kSmallLookupTable);
    const uint32_t in = s.wire(shape.inputChannels, shape.blockSize);
    const uint32_t out = s.wire(shape.outputChannels, shape.blockSize);
    s.bind(in, kvepackets::inputPin(0));
    s.bind(out, kvepackets::outputPin(0));
    const uint32_t copier = s.module(kCopierClassId, kOneInOneOut, {in, out});
    const uint32_t layout = s.layout(1);
    s.place(layout, 0, {copier});
    s.start();
    return s;
}

// The settings of the stereo chain: a gain in dB that glides when a host changes it, a fourth-order lowpass, and a
// mix that keeps most of each side and lends a little to the other.
constexpr float kChainGainDB = -6.0f;
constexpr float kChainSmoothingMs = 20.0f;
constexpr uint32_t kChainLowpassOrder = 4;
constexpr float kChainCutoffHz = 5000.0f;
constexpr float kChainOwnSide = 0.8f;
constexpr float kChainOtherSide = 0.2f;

// Engine input pin 0 -> smoothed dB gain -> Butterworth lowpass -> dense mixer -> engine output pin 0. The gain
// starts at its target, so the first block is already at the chain's level.
LayoutStream stereoChain(const LayoutShape &shape)
{
    using kvepackets::bits;
    LayoutStream s;
    s.lookupTable(kSmallLookupTable);
    const uint32_t in = s.wire(shape.inputChannels, shape.blockSize);
    const uint32_t scaled = s.wire(shape.inputChannels, shape.blockSize);
    const uint32_t filtered = s.wire(shape.inputChannels, shape.blockSize);
    const uint32_t out = s.wire(shape.outputChannels, shape.blockSize);
    s.bind(in, kvepackets::inputPin(0));
    s.bind(out, kvepackets::outputPin(0));
    const float startGain = std::pow(10.0f, kChainGainDB / 20.0f);
    const uint32_t gain = s.module(kScalerDBSmoothedClassId, kOneInOneOut, {in, scaled},
                                   {bits(kChainGainDB), bits(startGain), bits(kChainSmoothingMs), 0, 0});
    // The filter builds its biquad cascade as the next object.
    const uint32_t lowpass = s.module(kButterworthFilterClassId, kOneInOneOut, {scaled, filtered},
                                      {0, kChainLowpassOrder, bits(kChainCutoffHz)}, 1);
    const uint32_t mixer = s.module(kMixerDenseClassId, kOneInOneOut, {filtered, out});
    // The mixer's gains, output-major: row o holds the share of every input channel in output channel o.
    for (uint32_t o = 0; o < shape.outputChannels; ++o)
        for (uint32_t i = 0; i < shape.inputChannels; ++i)
            s.setValue(KVE_MEMBER_ADDRESS(mixer, 8) | KVE_MEMBER_DEREF,
                       bits(o == i ? kChainOwnSide : kChainOtherSide), o * shape.inputChannels + i);
    const uint32_t layout = s.layout(3);
    s.place(layout, 0, {gain, lowpass, mixer});
    s.start();
    return s;
}

// The speech layouts run at the rate of their models: 16 kHz.
constexpr float kSpeechRate = 16000.0f;
// The keyword spotter's model files, which the engine finds on its search path: the phone model, on which any phrase
// compiles, and the search for its phrases.
constexpr const char *kSpotterModel = "phones.model";
constexpr const char *kSpotterSearch = "phones.search";
// The spotter's variables: the two file-name lengths, then its file-name arrays (variables 9 and 10), whose writes
// make the recognizer and the search. Members of a module start at index 8.
constexpr uint32_t kSpotterPublicVariables = 9;
constexpr uint32_t kSpotterModelFile = 9;
constexpr uint32_t kSpotterSearchFile = 10;
constexpr uint32_t kModuleFirstVariable = 8;

// A file name as the words of a name array: its bytes and a terminating zero, zero-padded to whole words.
std::vector<uint32_t> nameWords(std::string_view name)
{
    std::vector<uint32_t> words(name.size() / 4 + 1, 0);
    std::memcpy(words.data(), name.data(), name.size());
    return words;
}

// Writes a file name into the spotter's name array `variable`, calling its Set with that variable's bit.
void writeName(LayoutStream &s, uint32_t module, uint32_t variable, std::string_view name)
{
    const std::vector<uint32_t> words = nameWords(name);
    std::vector<uint32_t> operands = {KVE_MEMBER_ADDRESS(module, kModuleFirstVariable + variable) | KVE_MEMBER_DEREF,
                                      0, 1u << (8 + variable), static_cast<uint32_t>(words.size())};
    operands.insert(operands.end(), words.begin(), words.end());
    // A value write that calls the module's Set with the mask it carries: address, offset, mask, count, words.
    s.add(KVE_OP_SET_VALUES_SET_CALL, operands);
}

// Mono 16 kHz audio from engine input pin 0 (float samples, as hosts pump them) -> Fract32 -> QuenbarQHVOS spotting
// the phrases of phones.search on phones.model -> its in-phrase flag as float on engine output pin 0. The flag rises
// when a phrase is spotted and stays up for as many samples as lie between the phrase's start and the spot. The
// spotter's flag, score, start and length wires are left for a host to read.
LayoutStream keywordSpotter(const LayoutShape &shape)
{
    LayoutStream s;
    s.lookupTable(kSmallLookupTable);
    const uint32_t pinned = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t in = s.wire(1, shape.blockSize, kSpeechRate);
    uint32_t reports[5];
    for (uint32_t &w : reports)
        w = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t out = s.wire(1, shape.blockSize, kSpeechRate);
    s.bind(pinned, kvepackets::inputPin(0));
    s.bind(out, kvepackets::outputPin(0));
    const uint32_t toFract32 = s.module(kFloatToFract32ClassId, kOneInOneOut, {pinned, in});
    std::vector<uint32_t> args(kSpotterPublicVariables, 0);
    args[0] = static_cast<uint32_t>(nameWords(kSpotterModel).size());
    args[1] = static_cast<uint32_t>(nameWords(kSpotterSearch).size());
    const uint32_t spotter = s.module(kQuenbarQHVOSClassId, 0x501u,
                                      {in, reports[0], reports[1], reports[2], reports[3], reports[4]}, args);
    writeName(s, spotter, kSpotterModelFile, kSpotterModel);
    writeName(s, spotter, kSpotterSearchFile, kSpotterSearch);
    const uint32_t toFloat = s.module(kIntToFloatClassId, kOneInOneOut, {reports[4], out});
    const uint32_t layout = s.layout(3);
    s.place(layout, 0, {toFract32, spotter, toFloat});
    s.start();
    return s;
}

// The wake-word front end floors quiet frames (its power spectrum keeps whole units) and its model hears the keyword
// well only with peaks from about -6 dBFS up, so speech from -45 dBFS peak up is first brought there. The input's peak
// envelope (an attack of a few samples, a release of seconds) sets a gain of kLevelGainDB that the limiter takes back
// above kLevelThresholdDB, so that speech leaves with its peaks at kLevelThresholdDB + kLevelGainDB; the gain
// multiplies the audio kLookAheadSamples late, so that it has come down before a word's first peak instead of
// flattening the word's rise. The long release holds the gain across the pauses between words, where a faster one would
// lift the noise in the pause toward the speech and hide the next word.
constexpr float kLevelThresholdDB = -46.0f;
constexpr float kLevelGainDB = 40.0f;
constexpr float kLevelRatio = 100.0f;
constexpr float kLevelKneeDB = 0.0f;
constexpr float kLevelAttackMs = 0.1f;
constexpr float kLevelReleaseMs = 10000.0f;
constexpr uint32_t kLookAheadSamples = 1600; // 100 ms
// Behind the stage, triangular dither of peak 2^-6 (-44 dBFS RMS; the mean of two generator values, each shifted
// right by kDitherShift - 1). In digital silence the front end floors every band, and the model gives a keyword whose
// context frames lie at the floor a lower share than the same keyword in faint noise: with the dither, clean speech
// and speech the stage lifted from far down are heard as speech in faint noise. Quieter dither (-50 dBFS RMS and
// below) is itself floored band by band and hid more keywords than none.
constexpr uint32_t kDitherTriangular = 2;
constexpr uint32_t kDitherShift = 7;
constexpr uint32_t kDitherSeed = 5601;
// The model image the wake-word module loads with its Set of this mask, found on the engine's search path; the
// threshold its decoder runs at (the model's own operating point); the module's first construction argument.
constexpr uint32_t kWakeWordLoadMask = 1024;
constexpr uint32_t kWakeWordThreshold = 500;
constexpr uint32_t kWakeWordBufferLength = 16;
// A wire's sample buffer, as a member.
constexpr uint32_t kWireBufferMember = 3;
// ParamSet's target module and target variable (its pointers), and the mode that writes its input every block
// without calling the target's Set.
constexpr uint32_t kParamSetModuleMember = kModuleFirstVariable + 1;
constexpr uint32_t kParamSetValueMember = kModuleFirstVariable + 2;
constexpr uint32_t kParamSetEveryBlock = 0;
// PulseGen's repeat flag, period and pulse width in samples: without repeat it plays out one period from where its
// counter stands, then idles at 0.
constexpr uint32_t kPulseGenRepeat = kModuleFirstVariable + 2;
constexpr uint32_t kPulseGenPeriod = kModuleFirstVariable + 3;
constexpr uint32_t kPulseGenWidth = kModuleFirstVariable + 4;
constexpr uint32_t kPulseGenPublicVariables = 6;

// A ParamSet that writes word 0 of `input` into variable `member` of `target` every block.
uint32_t paramSet(LayoutStream &s, uint32_t input, uint32_t target, uint32_t member)
{
    const uint32_t writer = s.module(kParamSetClassId, 0x001u, {input}, {kParamSetEveryBlock});
    s.add(KVE_OP_SET_POINTER, {KVE_MEMBER_ADDRESS(writer, kParamSetModuleMember), KVE_MEMBER_ADDRESS(target, 0), 0});
    s.add(KVE_OP_SET_POINTER,
          {KVE_MEMBER_ADDRESS(writer, kParamSetValueMember), KVE_MEMBER_ADDRESS(target, member), 0});
    return writer;
}

// Mono 16 kHz audio from engine input pin 0 -> the level stage (MaxAbs -> AGCLimiterCore, Delay -> AGCMultiplier)
// -> FloatToFract32 -> DitherFract32 -> TiskarVetloLite on D.en-US.zarni.bin -> engine output pin 0, as float: 1.0
// from the first sample of the block in which the keyword is detected, for as many samples as lie between the
// keyword's start in the input and that sample, else 0.0; the rising edge less the run's length is where the keyword
// began.
//
// The module reports a detection for one block, with the keyword's start S samples back from the block's end of the
// delayed audio it hears. A PulseGen plays the run: three ParamSets give it, every block, the width S + look-ahead
// less one block, the period S + look-ahead and the detection flag as its repeat flag. In the block of a detection
// it starts from its idle counter 0; then, the flag down, it plays the period out (the run and a block of zeros)
// and idles, ready for the next.
LayoutStream wakeWord(const LayoutShape &shape)
{
    using kvepackets::bits;
    LayoutStream s;
    s.lookupTable(kSmallLookupTable);
    const uint32_t pinned = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t level = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t gain = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t delayed = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t leveled = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t fract = s.wire(1, shape.blockSize, kSpeechRate);
    const uint32_t audio = s.wire(1, shape.blockSize, kSpeechRate);
    // The module's threshold input and its three outputs are control words: word 0 of one-sample wires.
    const uint32_t threshold = s.wire(1, 1, kSpeechRate);
    const uint32_t detected = s.wire(1, 1, kSpeechRate);
    const uint32_t sinceBegin = s.wire(1, 1, kSpeechRate);
    const uint32_t sinceEnd = s.wire(1, 1, kSpeechRate);
    const uint32_t width = s.wire(1, 1, kSpeechRate);
    const uint32_t period = s.wire(1, 1, kSpeechRate);
    const uint32_t out = s.wire(1, shape.blockSize, kSpeechRate);
    s.bind(pinned, kvepackets::inputPin(0));
    s.bind(out, kvepackets::outputPin(0));
    const uint32_t peak = s.module(kMaxAbsClassId, kOneInOneOut, {pinned, level});
    // Threshold, gain, slope, knee, ratio, attack, release; the rest Set derives or the envelope keeps (from 0: the
    // full gain, until the first word's peaks bring it down).
    const uint32_t limiter = s.module(kAGCLimiterCoreClassId, kOneInOneOut, {level, gain},
                                      {bits(kLevelThresholdDB), bits(kLevelGainDB), 0, bits(kLevelKneeDB),
                                       bits(kLevelRatio), bits(kLevelAttackMs), bits(kLevelReleaseMs), 0, 0, 0, 0,
                                       0});
    const uint32_t lookAhead = s.module(kDelayClassId, kOneInOneOut, {pinned, delayed},
                                        {kLookAheadSamples, kLookAheadSamples, 0, KVE_HEAPS_DEFAULT});
    const uint32_t multiplier = s.module(kAGCMultiplierClassId, 0x102u, {gain, delayed, leveled});
    const uint32_t toFract32 = s.module(kFloatToFract32ClassId, kOneInOneOut, {leveled, fract});
    const uint32_t dither =
        s.module(kDitherFract32ClassId, kOneInOneOut, {fract, audio}, {kDitherTriangular, kDitherShift, kDitherSeed});
    const uint32_t wakeWord = s.module(kTiskarVetloLiteClassId, 0x302u,
                                       {audio, threshold, detected, sinceBegin, sinceEnd}, {kWakeWordBufferLength, 0});
    s.add(KVE_OP_SET_CALL, {wakeWord, kWakeWordLoadMask});
    s.setValue(KVE_MEMBER_ADDRESS(threshold, kWireBufferMember) | KVE_MEMBER_DEREF, kWakeWordThreshold);
    // Counted in the input's samples: the module hears the audio kLookAheadSamples late.
    const uint32_t toRise = s.module(kScaleOffsetInt32ClassId, kOneInOneOut, {sinceBegin, width},
                                     {1, kLookAheadSamples - shape.blockSize});
    const uint32_t toPeriodEnd =
        s.module(kScaleOffsetInt32ClassId, kOneInOneOut, {sinceBegin, period}, {1, kLookAheadSamples});
    const uint32_t pulse =
        s.module(kPulseGenClassId, 0x100u, {out}, std::vector<uint32_t>(kPulseGenPublicVariables, 0));
    const uint32_t setWidth = paramSet(s, width, pulse, kPulseGenWidth);
    const uint32_t setPeriod = paramSet(s, period, pulse, kPulseGenPeriod);
    const uint32_t setRepeat = paramSet(s, detected, pulse, kPulseGenRepeat);
    const uint32_t layout = s.layout(13);
    s.place(layout, 0,
            {peak, limiter, lookAhead, multiplier, toFract32, dither, wakeWord, toRise, toPeriodEnd, setWidth,
             setPeriod, setRepeat, pulse});
    s.start();
    return s;
}

constexpr ExampleLayout kExampleLayouts[] = {
    {"stereo-copy", "input pin 0 copied onto output pin 0 by one Copier", stereoCopy},
    {"stereo-chain", "smoothed -6 dB gain, 4th-order 5 kHz Butterworth lowpass, 0.8/0.2 dense mix", stereoChain},
    {"keyword-spotter", "mono 16 kHz: phrase spotter on phones.model / phones.search, its in-phrase flag as float",
     keywordSpotter},
    {"wake-word",
     "mono 16 kHz: level stage and dither, then the wake word of D.en-US.zarni.bin, its span as a float flag",
     wakeWord},
};

} // namespace

std::span<const ExampleLayout> exampleLayouts() { return kExampleLayouts; }

const ExampleLayout *findExampleLayout(std::string_view name)
{
    const auto *found = std::find_if(std::begin(kExampleLayouts), std::end(kExampleLayouts),
                                     [name](const ExampleLayout &l) { return name == l.name; });
    return found != std::end(kExampleLayouts) ? found : nullptr;
}

} // namespace kvelayouts
