// layout_host: runs a 16-bit PCM WAV file through a KVE layout file and turns a gain down halfway through.
//   kve_layout stereo-chain chain.kvx           (the layout whose objects this example knows)
//   layout_host chain.kvx in.wav out.wav [DB]   (DB: the gain set halfway, default -20 dB)
// The library interface's call sequence: KVELibraryFactory, CreateEx, LoadKvxFile, PinPropsEx, SetLayoutAddresses,
// start, then PumpAudio block by block, with FetchValue and SetValue on any value of the layout while it runs.
#include <kve/KVELib.h>
#include <kve/kve_engine.h> // KVE_MEMBER_ADDRESS
#include <kve/kve_packet.h> // the start command packet

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// The stereo-chain layout's objects, numbered in the order its file creates them: wires 1 (bound to input pin 0),
// 2 and 3 (between the modules) and 4 (bound to output pin 0); then ScalerDBSmoothed (object 5), ButterworthFilter
// (6, which builds its biquad cascade as object 7), MixerDense (8) and the layout (9). A module's variables are its
// members from index 8 on: ScalerDBSmoothed's first variable, gainDB (a float, in dB, -6 in the file), is member 8.
// Writing it calls the module's Set, which makes the gain glide to the new value over 20 ms.
constexpr uint32_t kGainObject = 5;
constexpr uint32_t kGainDBMember = 8;
// A wire's member 6 is its info word 2, whose bits 0-16 hold the block size (frames) the wire was built for.
constexpr uint32_t kWireInfo2Member = 6;

// Interleaved 16-bit samples and their shape.
struct Wav {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<int16_t> samples;
};

// A call's status against the one that means success: any other is printed and ends the program with status 1.
void check(const char *call, long status, long success = 0)
{
    if (status == success)
        return;
    std::fprintf(stderr, "layout_host: %s failed with status %ld\n", call, status);
    std::exit(1);
}

// A RIFF WAVE file of 16-bit PCM: its "fmt " chunk, then its "data" chunk (cut to what the file holds).
bool readWav(const char *path, Wav &wav)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto le = [&b](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | b[at + static_cast<size_t>(i)];
        return v;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const size_t size = le(at + 4, 4), body = at + 8, held = std::min(size, b.size() - body);
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && held >= 16) {
            if (le(body, 2) != 1 || le(body + 14, 2) != 16) // format 1 (PCM), 16 bits a sample
                return false;
            wav.channels = le(body + 2, 2);
            wav.rate = le(body + 4, 4);
        } else if (std::memcmp(b.data() + at, "data", 4) == 0 && wav.channels != 0) {
            for (size_t i = 0; i + 1 < held; i += 2)
                wav.samples.push_back(static_cast<int16_t>(le(body + i, 2)));
            return true;
        }
        at = body + size + (size & 1); // chunks are padded to an even size
    }
    return false;
}

bool writeWav(const char *path, const Wav &wav)
{
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto chunk = [&](const char *id, uint32_t size) {
        b.insert(b.end(), id, id + 4);
        put(size, 4);
    };
    const auto dataBytes = static_cast<uint32_t>(2 * wav.samples.size());
    chunk("RIFF", 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    // PCM, channels, rate, bytes a second, bytes a frame, bits a sample: each value and its bytes.
    const uint32_t format[][2] = {
        {1, 2}, {wav.channels, 2}, {wav.rate, 4}, {wav.rate * wav.channels * 2, 4}, {wav.channels * 2, 2}, {16, 2}};
    chunk("fmt ", 16);
    for (const auto &field : format)
        put(field[0], static_cast<int>(field[1]));
    chunk("data", dataBytes);
    for (int16_t s : wav.samples)
        put(static_cast<uint16_t>(s), 2);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: layout_host layout.kvx in.wav out.wav [gain-dB]\n");
        return 2;
    }
    const float newGainDB = argc == 5 ? std::strtof(argv[4], nullptr) : -20.0f;
    Wav in;
    if (!readWav(argv[2], in)) {
        std::fprintf(stderr, "layout_host: %s: not a 16-bit PCM WAV file\n", argv[2]);
        return 1;
    }

    // The library object; deleting it destroys the engine.
    std::unique_ptr<CKVELib> lib(KVELibraryFactory());
    // A name for the engine; f1, f2 and number13 are kept in the engine's target information and used by nothing
    // (0: number13's default); no profiling; block size 0 takes the default, 32 frames (the pumped block is the
    // layout's own, read below); the input and output pins' channels.
    check("CreateEx", lib->CreateEx("layout_host", 0.0f, 0.0f, false, 0, 0, in.channels, in.channels));
    uint32_t errorOffset = 0;
    const int32_t loaded = lib->LoadKvxFile(argv[1], &errorOffset);
    if (loaded != 0 && errorOffset != 0)
        std::fprintf(stderr, "layout_host: %s: the failing packet at word %u\n", argv[1], errorOffset);
    check("LoadKvxFile", loaded);

    // The first wire bound to each pin, its channels, and the input wire's sample rate in whole Hz; 1 when the file
    // built a layout.
    uint32_t inSize, inChannels, inComplex, inWire, outSize, outChannels, outComplex, outWire, rate;
    check("PinPropsEx",
          lib->PinPropsEx(&inSize, &inChannels, &inComplex, &inWire, &outSize, &outChannels, &outComplex, &outWire,
                          &rate),
          1);
    int32_t status = 0;
    const uint32_t block = lib->FetchValue(KVE_MEMBER_ADDRESS(inWire, kWireInfo2Member), &status).u & 0x1FFFFu;
    check("FetchValue (block size)", status);
    if (outWire == 0 || block == 0 || inChannels != in.channels || rate != in.rate) {
        std::fprintf(stderr,
                     "layout_host: the layout takes %u channels at %u Hz in blocks of %u (output wire %u); "
                     "the file has %u channels at %u Hz\n",
                     inChannels, rate, block, outWire, in.channels, in.rate);
        return 1;
    }

    // The pump writes into the input wire's buffer and reads the output wire's. Without this call it would use
    // objects 1 and 2, which in stereo-chain are the input wire and the wire after the gain.
    lib->SetLayoutAddresses(inWire, outWire, 0);
    // A layout file may start the engine itself (stereo-chain does); otherwise a start command packet: word 0
    // (opcode, length 2) and a check word that makes the packet's words XOR to zero; the reply's word 1 is the status.
    if (!lib->IsStarted()) {
        uint32_t start[3] = {KVE_PACKET_WORD0(KVE_OP_START, 2), KVE_PACKET_WORD0(KVE_OP_START, 2), 0};
        check("SendCommand (start)", lib->SendCommand(start, 3));
        check("the start command", static_cast<int32_t>(start[1]));
    }
    std::printf("loaded %s: input wire %u, output wire %u, %u channels at %u Hz, blocks of %u frames\n", argv[1],
                inWire, outWire, inChannels, rate, block);

    const size_t frames = in.samples.size() / in.channels;
    const size_t halfway = frames / 2 / block * block;
    Wav out{in.rate, outChannels, std::vector<int16_t>(frames * outChannels)};
    std::vector<_Sample> blockIn(block * inChannels), blockOut(block * outChannels);
    size_t blocks = 0;
    for (size_t at = 0; at < frames; at += block, ++blocks) {
        if (at == halfway) {
            const uint32_t gain = KVE_MEMBER_ADDRESS(kGainObject, kGainDBMember);
            const float before = lib->FetchValue(gain, &status).f;
            check("FetchValue (gain)", status);
            _Sample value;
            value.f = newGainDB;
            check("SetValue (gain)", lib->SetValue(gain, value));
            std::printf("frame %zu: gain of object %u set from %.1f dB to %.1f dB\n", at, kGainObject, before,
                        newGainDB);
        }
        // Samples as floats of full scale 1.0, interleaved; the last block is filled up with silence.
        const size_t n = std::min<size_t>(block, frames - at);
        for (size_t i = 0; i < blockIn.size(); ++i)
            blockIn[i].f = i < n * inChannels ? in.samples[at * inChannels + i] / 32768.0f : 0.0f;
        check("PumpAudio", lib->PumpAudio(blockIn.data(), blockOut.data(), static_cast<uint32_t>(blockIn.size()),
                                          static_cast<uint32_t>(blockOut.size())));
        for (size_t i = 0; i < n * outChannels; ++i) {
            const float v = blockOut[i].f * 32768.0f;
            // Clipped to 16 bits; a NaN (which has no integer) is written as silence.
            out.samples[at * outChannels + i] =
                std::isnan(v) ? 0 : static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
        }
    }
    if (!writeWav(argv[3], out)) {
        std::fprintf(stderr, "layout_host: %s: cannot write the file\n", argv[3]);
        return 1;
    }
    std::printf("pumped %zu blocks (%zu frames); wrote %s\n", blocks, frames, argv[3]);
    return 0;
}
