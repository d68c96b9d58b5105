// Runs a WAV file through a layout file: creates the engine through the library interface, loads the enciphered
// layout, pumps through the wires the layout binds to the engine's input and output pins, starts it if the layout
// did not start itself, and writes what the output wire gives, block by block, as a WAV file (RF64 when it outgrows
// a WAV file's 32-bit sizes) that takes the output path's place only once it is complete.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hostfiles/ReplacingFile.h"
#include "hostfiles/WavSize.h"
#include "kve/KVELib.h"
#include "kve/kve_packet.h"
#include "kve/kve_types.h"

namespace {

constexpr const char *kUsage =
    "usage: kve_host [options] layout.kvx in.wav out.wav\n"
    "  --channels-in N   channels of the layout's input (default: the input file's)\n"
    "  --channels-out N  channels of the layout's output (default: the input file's)\n"
    "  --block N         frames per block: the block the layout's pinned wires were built for (default 32)\n"
    "  --float           write 32-bit float samples (default: the input file's sample format)\n"
    "  --help            print this text\n"
    "The layout file must be enciphered under the library's key (kve_layout writes it so unless --plain).\n"
    "Input channels the layout does not take are dropped; channels the file lacks are fed silence.\n"
    "The output is written as RF64 when it outgrows a WAV file (4 GiB), and replaces out.wav only when complete.\n";

// Members of a wire as the host addresses them: its sample rate and info word 2 (the block size in bits 0-16).
constexpr uint32_t kWireSampleRate = 4;
constexpr uint32_t kWireInfo2 = 6;

// The layout's time is measured only after this many blocks: the engine reports none during its warm-up.
constexpr unsigned long kWarmUpBlocks = 20;

struct Options {
    unsigned long channelsIn = 0;
    unsigned long channelsOut = 0;
    unsigned long block = 32;
    bool floatOutput = false;
    std::string layout, input, output;
};

// A run that cannot go on: unwinds to main, which reports it and ends with status 1.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string &message) { throw Failure{message}; }

unsigned long parseCount(const std::string &option, const char *text, unsigned long max)
{
    if (text == nullptr)
        fail(option + " needs a number\n" + kUsage);
    errno = 0;
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < 1 || v > max)
        fail(option + " takes a whole number from 1 to " + std::to_string(max) + ", not \"" + text + "\"");
    return v;
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char *value = nullptr;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = argv[i] + eq + 1;
                arg.resize(eq);
            }
        }
        auto next = [&]() -> const char * { return value != nullptr ? value : (i + 1 < argc ? argv[++i] : nullptr); };
        if (arg == "--channels-in")
            o.channelsIn = parseCount(arg, next(), KVELIB_MAX_CHANNELS);
        else if (arg == "--channels-out")
            o.channelsOut = parseCount(arg, next(), KVELIB_MAX_CHANNELS);
        else if (arg == "--block")
            o.block = parseCount(arg, next(), KVELIB_MAX_BLOCK_SIZE);
        else if (arg == "--float" && value == nullptr)
            o.floatOutput = true;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg.size() > 1 && arg[0] == '-')
            fail("unknown option " + arg + "\n" + kUsage);
        else
            files.push_back(arg);
    }
    if (files.size() != 3)
        fail(std::string("expected a layout file, an input and an output file\n") + kUsage);
    o.layout = files[0];
    o.input = files[1];
    o.output = files[2];
    return o;
}

struct SoundFileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

struct LibraryDeleter {
    void operator()(CKVELib *lib) const { delete lib; }
};

// What the loader's status says of a layout file that opened. A packet's status may be any module's, a file
// module's -43 among them: the module's own line on standard error says which file and why.
std::string loadFailure(int32_t status, uint32_t offset)
{
    switch (status) {
    case KVE_E_CIPHER_HEADER:
        return "not an enciphered layout file for this library";
    default:
        return "the packet at word offset " + std::to_string(offset) + " failed with status " +
               std::to_string(status);
    }
}

// A path the run reads or writes must name a file: an empty path or a directory is refused as what it is.
void requireFilePath(const std::string &path, const char *role)
{
    if (path.empty())
        fail(std::string("the ") + role + "'s path is empty");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        fail(path + ": a directory, not the " + role);
}

// What the layout binds to the engine's pins: the wire ids, their channels, block and rate.
struct PinnedWires {
    uint32_t inputWire = 0, outputWire = 0;
    uint32_t inputChannels = 0, outputChannels = 0;
    uint32_t inputBlock = 0, outputBlock = 0;
    float inputRate = 0.0f;
};

uint32_t fetchWord(CKVELib &lib, uint32_t wire, uint32_t member, const std::string &layout)
{
    int32_t status = 0;
    const _Sample v = lib.FetchValue(wire << 12 | member, &status);
    if (status != 0)
        fail(layout + ": cannot read wire " + std::to_string(wire) + " (status " + std::to_string(status) + ")");
    return v.u;
}

PinnedWires pinnedWires(CKVELib &lib, const std::string &layout)
{
    PinnedWires p;
    uint32_t size = 0, complex = 0;
    if (lib.PinPropsEx(&size, &p.inputChannels, &complex, &p.inputWire, &size, &p.outputChannels, &complex,
                       &p.outputWire, nullptr) != 1)
        fail(layout + ": the layout file builds no layout to run");
    if (p.inputWire == 0)
        fail(layout + ": the layout binds no wire to the engine's input pin");
    if (p.outputWire == 0)
        fail(layout + ": the layout binds no wire to the engine's output pin");
    p.inputBlock = fetchWord(lib, p.inputWire, kWireInfo2, layout) & 0x1FFFFu;
    p.outputBlock = fetchWord(lib, p.outputWire, kWireInfo2, layout) & 0x1FFFFu;
    const uint32_t rate = fetchWord(lib, p.inputWire, kWireSampleRate, layout);
    std::memcpy(&p.inputRate, &rate, sizeof rate);
    return p;
}

std::string pumpFailure(int32_t status, const Options &o, unsigned long channelsIn, unsigned long channelsOut)
{
    switch (status) {
    case KVE_E_BAD_ARGUMENT:
        return "the layout's pumped wires are smaller than a block of " + std::to_string(o.block) + " frames of " +
               std::to_string(channelsIn) + " input and " + std::to_string(channelsOut) +
               " output channels; check --block, --channels-in and --channels-out";
    case KVE_E_NO_LAYOUT:
        return "the layout file builds no layout to run";
    case KVE_E_NOT_STARTED:
        return "the engine stopped";
    default:
        return "the pump failed with status " + std::to_string(status);
    }
}

// Bytes a sample of a libsndfile subformat takes in a WAV file; 0 for the compressed ones.
unsigned sampleBytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// The frames the input's header promises in its data chunk; -1 where it promises none the host can count: another
// container, compressed samples, or a size that stands for "see elsewhere" (RF64) or "unknown" (streamed).
sf_count_t promisedFrames(SNDFILE *file, const SF_INFO &info)
{
    const unsigned bytes = sampleBytes(info.format);
    if (bytes == 0)
        return -1;
    SF_CHUNK_INFO data{};
    std::memcpy(data.id, "data", 4);
    data.id_size = 4;
    SF_CHUNK_ITERATOR *chunk = sf_get_chunk_iterator(file, &data);
    if (chunk == nullptr || sf_get_chunk_size(chunk, &data) != SF_ERR_NO_ERROR || data.datalen == 0xFFFFFFFFu)
        return -1;
    return static_cast<sf_count_t>(data.datalen / (bytes * static_cast<unsigned>(info.channels)));
}

// How the output is written: its libsndfile format, and the most frames it may take.
struct OutputPlan {
    int format = 0;
    uint64_t frameLimit = 0;
};

// True when libsndfile writes the format at the input's rate with this many channels.
bool writable(int format, const SF_INFO &in, int channels)
{
    SF_INFO probe{};
    probe.samplerate = in.samplerate;
    probe.channels = channels;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

// Float samples when asked, else the input's when a WAV file can hold them; a plain WAV file when the output, as
// long as the input's header says, fits its 32-bit sizes, else RF64. Chosen before a byte is written, since a
// WAV file's header cannot grow into an RF64 one.
OutputPlan outputPlan(const SF_INFO &in, bool floatOutput, int channels)
{
    int samples = floatOutput ? SF_FORMAT_FLOAT : (in.format & SF_FORMAT_SUBMASK);
    for (;;) {
        // Compressed samples take less than four bytes: the bound errs towards RF64.
        const unsigned bytes = sampleBytes(samples) != 0 ? sampleBytes(samples) : 4;
        const uint64_t plainLimit = kvehost::plainWavFrameLimit(static_cast<uint32_t>(channels), bytes);
        const bool plain = in.frames >= 0 && static_cast<uint64_t>(in.frames) <= plainLimit;
        const OutputPlan plan{(plain ? SF_FORMAT_WAV : SF_FORMAT_RF64) | samples, plain ? plainLimit : UINT64_MAX};
        if (writable(plan.format, in, channels) || samples == SF_FORMAT_FLOAT)
            return plan;
        std::fprintf(stderr, "kve_host: a WAV file cannot hold the input's sample format; writing float samples\n");
        samples = SF_FORMAT_FLOAT;
    }
}

// The run's channel counts: the input file's, and the layout's input and output as given or taken from the file.
struct Channels {
    unsigned long file, in, out;
};

// Refuses the paths that cannot serve the run before anything is opened for writing.
void checkPaths(const Options &o)
{
    requireFilePath(o.layout, "layout file");
    if (std::FILE *layout = std::fopen(o.layout.c_str(), "rb"))
        std::fclose(layout);
    else
        fail(o.layout + ": cannot open the layout file: " + std::strerror(errno));
    requireFilePath(o.input, "input file");
    requireFilePath(o.output, "output file");
    if (kvehost::sameFile(o.output, o.input))
        fail(o.output + ": the output would overwrite the input file; name another output file");
    if (kvehost::sameFile(o.output, o.layout))
        fail(o.output + ": the output would overwrite the layout file; name another output file");
}

Channels channelsOf(const Options &o, const SF_INFO &inInfo)
{
    if (inInfo.channels < 1 || static_cast<unsigned long>(inInfo.channels) > KVELIB_MAX_CHANNELS)
        fail(o.input + ": " + std::to_string(inInfo.channels) + " channels; the engine takes 1 to " +
             std::to_string(KVELIB_MAX_CHANNELS));
    const auto file = static_cast<unsigned long>(inInfo.channels);
    return {file, o.channelsIn != 0 ? o.channelsIn : file, o.channelsOut != 0 ? o.channelsOut : file};
}

// Blocks are interleaved by the channel counts given and cut to the block given: a layout whose pinned wires
// carry other counts, another block or another rate would get its samples shuffled or run the wrong designs.
void checkPins(const PinnedWires &pins, const Options &o, const Channels &ch, int sampleRate)
{
    if (pins.inputChannels != ch.in)
        fail(o.layout + ": the layout's input has " + std::to_string(pins.inputChannels) + " channels, not " +
             std::to_string(ch.in) + "; give --channels-in");
    if (pins.outputChannels != ch.out)
        fail(o.layout + ": the layout's output has " + std::to_string(pins.outputChannels) + " channels, not " +
             std::to_string(ch.out) + "; give --channels-out");
    for (uint32_t layoutBlock : {pins.inputBlock, pins.outputBlock})
        if (layoutBlock != o.block)
            fail(o.layout + ": the layout's pinned wires were built for blocks of " + std::to_string(layoutBlock) +
                 " frames, not " + std::to_string(o.block) + "; give --block " + std::to_string(layoutBlock));
    if (!(pins.inputRate == static_cast<float>(sampleRate)))
        fail(o.input + ": the file's sample rate is " + std::to_string(sampleRate) +
             " Hz; the layout was built for " + std::to_string(std::lround(pins.inputRate)) + " Hz");
}

// The engine made, the layout loaded and checked against the input file, its pinned wires pumped, and started.
std::unique_ptr<CKVELib, LibraryDeleter> startEngine(const Options &o, const Channels &ch, int sampleRate)
{
    std::unique_ptr<CKVELib, LibraryDeleter> lib(KVELibraryFactory());
    if (!lib)
        fail("no memory for the library object");
    int32_t status = lib->CreateEx("kve_host", 0.0f, 0.0f, true, static_cast<uint32_t>(o.block), 0,
                                   static_cast<uint32_t>(ch.in), static_cast<uint32_t>(ch.out));
    if (status != 0)
        fail("cannot create the engine (status " + std::to_string(status) + ")");
    uint32_t errorOffset = 0;
    status = lib->LoadKvxFile(o.layout.c_str(), &errorOffset);
    if (status != 0)
        fail(o.layout + ": " + loadFailure(status, errorOffset));
    const PinnedWires pins = pinnedWires(*lib, o.layout);
    checkPins(pins, o, ch, sampleRate);
    lib->SetLayoutAddresses(pins.inputWire, pins.outputWire, 0);
    if (!lib->IsStarted()) {
        const uint32_t word0 = KVE_PACKET_WORD0(KVE_OP_START, 2);
        uint32_t start[3] = {word0, word0, 0};
        status = lib->SendCommand(start, 3);
        if (status != 0 || static_cast<int32_t>(start[1]) < 0 || !lib->IsStarted())
            fail("the engine does not start (status " + std::to_string(static_cast<int32_t>(start[1])) + ")");
    }
    return lib;
}

// Whether the output holds integer samples, which are then clipped rather than wrapped.
bool configureOutput(SNDFILE *out, const SF_INFO &outInfo)
{
    // An input whose length is not known up front gets RF64, which stays a plain WAV file if the output fits one.
    if ((outInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(out, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    const bool pcm = (outInfo.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT &&
                     (outInfo.format & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE;
    if (pcm)
        sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return pcm;
}

// What pumping the whole file saw.
struct PumpTally {
    unsigned long blocks = 0;
    uint64_t framesRead = 0;
    uint64_t nonFinite = 0;
};

// Pumps the input file through the engine block by block and writes what the output pin gives.
PumpTally pumpFile(CKVELib &lib, const Options &o, const Channels &ch, SNDFILE *in, SNDFILE *out, bool pcm,
                   uint64_t frameLimit)
{
    const unsigned long block = o.block;
    std::vector<float> frames(block * ch.file);
    std::vector<_Sample> engineIn(block * ch.in);
    std::vector<_Sample> engineOut(block * ch.out);
    std::vector<float> written(block * ch.out);
    const unsigned long shared = std::min(ch.file, ch.in);
    PumpTally tally;
    for (;;) {
        const sf_count_t got = sf_readf_float(in, frames.data(), static_cast<sf_count_t>(block));
        if (got <= 0)
            break;
        tally.framesRead += static_cast<uint64_t>(got);
        if (tally.framesRead > frameLimit)
            fail(o.input + ": the file holds more frames than its header says, more than the WAV file chosen for "
                           "the output can hold");
        // The average covers only blocks the engine timed.
        if (++tally.blocks == kWarmUpBlocks + 1)
            lib.ClearMeasure();
        const auto filled = frames.begin() + got * static_cast<sf_count_t>(ch.file);
        tally.nonFinite +=
            static_cast<uint64_t>(std::count_if(frames.begin(), filled, [](float v) { return !std::isfinite(v); }));
        std::fill(filled, frames.end(), 0.0f);
        for (unsigned long t = 0; t < block; ++t) {
            for (unsigned long c = 0; c < ch.in; ++c)
                engineIn[t * ch.in + c].f = c < shared ? frames[t * ch.file + c] : 0.0f;
        }
        const int32_t status = lib.PumpAudio(engineIn.data(), engineOut.data(),
                                             static_cast<uint32_t>(engineIn.size()),
                                             static_cast<uint32_t>(engineOut.size()));
        if (status < 0)
            fail(pumpFailure(status, o, ch.in, ch.out));
        for (size_t i = 0; i < written.size(); ++i) {
            const float v = engineOut[i].f;
            // Integer samples have no NaN: it is written as silence.
            written[i] = pcm && std::isnan(v) ? 0.0f : v;
        }
        if (sf_writef_float(out, written.data(), got) != got)
            fail(o.output + ": " + sf_strerror(out));
    }
    if (sf_error(in) != SF_ERR_NO_ERROR)
        fail(o.input + ": " + sf_strerror(in));
    return tally;
}

// The input's shortfalls on standard error, and the layout's time per block on standard output.
void report(CKVELib &lib, const Options &o, const PumpTally &tally, sf_count_t promised, int sampleRate)
{
    if (promised > 0 && tally.framesRead < static_cast<uint64_t>(promised))
        std::fprintf(stderr, "kve_host: %s: read %llu frames of the %lld its header promises; the file ends early\n",
                     o.input.c_str(), static_cast<unsigned long long>(tally.framesRead),
                     static_cast<long long>(promised));
    if (tally.nonFinite != 0)
        std::fprintf(stderr,
                     "kve_host: %s: %llu samples are not finite (NaN or infinite); the layout got them as they are\n",
                     o.input.c_str(), static_cast<unsigned long long>(tally.nonFinite));

    // The engine measures in 100-ns ticks; a block lasts block / rate seconds of audio.
    const double perBlockUs = lib.AverageCycles() * 0.1;
    const double blockUs = 1e6 * static_cast<double>(o.block) / static_cast<double>(sampleRate);
    std::printf("blocks: %lu of %lu frames at %d Hz\n", tally.blocks, o.block, sampleRate);
    if (tally.blocks > kWarmUpBlocks)
        std::printf("layout time per block: %.3f us, %.3f%% of real time (average of the last %llu blocks)\n",
                    perBlockUs, 100.0 * perBlockUs / blockUs, static_cast<unsigned long long>(lib.PumpCount()));
    else
        std::printf("layout time per block: not measured (the engine times blocks after its first %lu)\n",
                    kWarmUpBlocks);
}

int run(const Options &o)
{
    checkPaths(o);
    SF_INFO inInfo{};
    SoundFile in(sf_open(o.input.c_str(), SFM_READ, &inInfo));
    if (!in)
        fail(o.input + ": " + sf_strerror(nullptr));
    const Channels ch = channelsOf(o, inInfo);
    const auto lib = startEngine(o, ch, inInfo.samplerate);

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = static_cast<int>(ch.out);
    const OutputPlan plan = outputPlan(inInfo, o.floatOutput, outInfo.channels);
    outInfo.format = plan.format;
    // Declared before the sound file, so that a failed run closes that first and then removes the temporary file.
    kvehost::ReplacingFile target(o.output);
    if (!target.isOpen())
        fail(o.output + ": " + target.error());
    SoundFile out(sf_open_fd(target.fd(), SFM_WRITE, &outInfo, SF_FALSE));
    if (!out)
        fail(o.output + ": " + sf_strerror(nullptr));
    const bool pcm = configureOutput(out.get(), outInfo);
    if (ch.in != ch.file)
        std::fprintf(stderr, "kve_host: the file has %lu channels, the layout takes %lu\n", ch.file, ch.in);

    const PumpTally tally = pumpFile(*lib, o, ch, in.get(), out.get(), pcm, plan.frameLimit);
    // Closing writes the final header: its failure is a failed output like any other.
    const int closed = sf_close(out.release());
    if (closed != SF_ERR_NO_ERROR)
        fail(o.output + ": " + sf_error_number(closed));
    if (!target.commit())
        fail(o.output + ": " + target.error());
    report(*lib, o, tally, promisedFrames(in.get(), inInfo), inInfo.samplerate);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string message;
    try {
        return run(parseOptions(argc, argv));
    } catch (const Failure &f) {
        message = f.message;
    } catch (const std::bad_alloc &) {
        message = "out of memory";
    }
    std::fprintf(stderr, "kve_host: %s\n", message.c_str());
    return 1;
}
