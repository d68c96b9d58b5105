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

// The keyword spotter runs at the rate of its model files, which the engine finds on its search path: the phone
// model, on which any phrase compiles, and the search for its phrases.
constexpr float kSpotterRate = 16000.0f;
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
    const uint32_t pinned = s.wire(1, shape.blockSize, kSpotterRate);
    const uint32_t in = s.wire(1, shape.blockSize, kSpotterRate);
    uint32_t reports[5];
    for (uint32_t &w : reports)
        w = s.wire(1, shape.blockSize, kSpotterRate);
    const uint32_t out = s.wire(1, shape.blockSize, kSpotterRate);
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

constexpr ExampleLayout kExampleLayouts[] = {
    {"stereo-copy", "input pin 0 copied onto output pin 0 by one Copier", stereoCopy},
    {"stereo-chain", "smoothed -6 dB gain, 4th-order 5 kHz Butterworth lowpass, 0.8/0.2 dense mix", stereoChain},
    {"keyword-spotter", "mono 16 kHz: phrase spotter on phones.model / phones.search, its in-phrase flag as float",
     keywordSpotter},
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
