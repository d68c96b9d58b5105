// Speech for the recognizer's tests, made at test time: texts spoken by espeak-ng in a chosen voice, speed and pitch,
// brought to 16-bit mono at a chosen rate by sox (repeatable: -R, no dither), each rendering made once per program
// (once per run where the test scripts name a shared folder);
// white or pink noise mixed in at a signal-to-noise ratio from a fixed seed; and long streams of phrases among other
// words in which the sample range of every spoken text is known.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace speech_render {

using Samples = std::vector<int16_t>;

// A text can be spoken in a voice at words per minute and pitch (0..99); single quotes keep the shell out of it.
inline std::string shellQuoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The 16-bit little-endian samples of a raw file; empty when it cannot be read.
inline Samples readRaw(const std::string &path)
{
    Samples x;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return x;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    x.resize(bytes.size() / 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i])) |
                                    static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return x;
}

// The samples espeak-ng and sox make of the text, or empty with the failing command on stderr.
inline Samples renderNow(const std::string &voice, const std::string &text, int rate, int speed, int pitch)
{
    Samples x;
    char dir[] = "/tmp/kve_speechXXXXXX";
    std::string command;
    if (mkdtemp(dir) != nullptr) {
        const std::string wav = std::string(dir) + "/said.wav", raw = std::string(dir) + "/said.raw";
        // "flite:NAME" is one of flite's voices, its speed as a duration stretch against espeak-ng's 175 words a
        // minute; any other name is an espeak-ng voice.
        if (voice.rfind("flite:", 0) == 0)
            command = "flite -voice " + shellQuoted(voice.substr(6)) + " --setf duration_stretch=" +
                      std::to_string(175.0 / std::max(speed, 1)) + " -t " + shellQuoted(text) + " -o " + wav;
        else
            command = "espeak-ng -v " + shellQuoted(voice) + " -s " + std::to_string(speed) + " -p " +
                      std::to_string(pitch) + " -w " + wav + " " + shellQuoted(text);
        command += " && sox -V1 -R -D " + wav + " -t raw -e signed -b 16 -c 1 -r " + std::to_string(rate) + " " + raw;
        if (std::system(command.c_str()) == 0)
            x = readRaw(raw);
        std::remove(wav.c_str());
        std::remove(raw.c_str());
        rmdir(dir);
    }
    if (x.empty())
        std::fprintf(stderr, "speech could not be rendered: %s\n", command.c_str());
    return x;
}

// One rendering: voice, text, rate, speed, pitch.
using RenderKey = std::tuple<std::string, std::string, int, int, int>;

struct RenderCache {
    std::mutex lock;
    std::map<RenderKey, Samples> made;
};

inline RenderCache &renderCache()
{
    static RenderCache cache;
    return cache;
}

// The file under the folder KVE_RENDER_CACHE names that holds a rendering's samples, or empty when no folder is
// named. The test scripts name one for a whole run, so that the test programs, each test a process of its own, and
// the builds share what espeak-ng and sox made (the same rendering gives the same samples: sox runs without dither).
inline std::string sharedRenderPath(const RenderKey &key)
{
    const char *folder = std::getenv("KVE_RENDER_CACHE");
    if (folder == nullptr || *folder == '\0')
        return {};
    const auto &[voice, text, rate, speed, pitch] = key;
    const std::string name = voice + '\n' + text + '\n' + std::to_string(rate) + ' ' + std::to_string(speed) + ' ' +
                             std::to_string(pitch);
    // FNV-1a over the key, 64 bits, and the key's length: the same name in every build and every run.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char file[48];
    std::snprintf(file, sizeof file, "/%016llx-%zu.raw", static_cast<unsigned long long>(hash), name.size());
    return folder + std::string(file);
}

// Writes the samples under a name of this process's own and renames it into place, so that a reader sees the whole
// file or none.
inline void writeShared(const std::string &path, const Samples &x)
{
    static std::atomic<unsigned> serial{0};
    const std::string partial = path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    std::ofstream out(partial, std::ios::binary);
    for (int16_t v : x) {
        const auto u = static_cast<uint16_t>(v);
        const char bytes[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        out.write(bytes, 2);
    }
    out.close();
    if (out.fail() || std::rename(partial.c_str(), path.c_str()) != 0)
        std::remove(partial.c_str());
}

// The text spoken in the voice at the rate, 16-bit mono. Made once per program for each voice, text, rate, speed
// and pitch (a failed rendering stays empty), or read from the run's shared folder; the reference stays valid for
// the whole program.
inline const Samples &render(const std::string &voice, const std::string &text, int rate, int speed = 160,
                             int pitch = 50)
{
    RenderCache &cache = renderCache();
    const RenderKey key(voice, text, rate, speed, pitch);
    {
        const std::lock_guard<std::mutex> hold(cache.lock);
        auto found = cache.made.find(key);
        if (found != cache.made.end())
            return found->second;
    }
    const std::string shared = sharedRenderPath(key);
    Samples x = shared.empty() ? Samples{} : readRaw(shared);
    if (x.empty()) {
        x = renderNow(voice, text, rate, speed, pitch);
        if (!x.empty() && !shared.empty())
            writeShared(shared, x);
    }
    const std::lock_guard<std::mutex> hold(cache.lock);
    return cache.made.emplace(key, std::move(x)).first->second;
}

// Renders many texts at once, a few programs at a time: most of a rendering's time is the programs starting.
inline void prefetch(const std::vector<RenderKey> &keys, unsigned threads = 4)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t k = next++; k < keys.size(); k = next++)
                render(std::get<0>(keys[k]), std::get<1>(keys[k]), std::get<2>(keys[k]), std::get<3>(keys[k]),
                       std::get<4>(keys[k]));
        });
    for (std::thread &w : workers)
        w.join();
}

// Sample range [begin, end).
struct Range {
    size_t begin = 0, end = 0;
};

// Where the voice is in a rendering: from the first to the last 5 ms stretch whose energy lies within 40 dB of the
// loudest stretch; espeak-ng's lead-in and trailing quiet are outside it.
inline Range voiced(const Samples &x, int rate)
{
    const size_t step = static_cast<size_t>(std::max(1, rate / 200));
    std::vector<double> energy;
    for (size_t at = 0; at < x.size(); at += step) {
        double e = 0;
        for (size_t i = at; i < std::min(x.size(), at + step); ++i)
            e += static_cast<double>(x[i]) * x[i];
        energy.push_back(e);
    }
    const double peak = energy.empty() ? 0.0 : *std::max_element(energy.begin(), energy.end());
    Range r;
    if (peak <= 0)
        return r;
    size_t first = 0, last = energy.size() - 1;
    while (energy[first] < peak * 1e-4)
        ++first;
    while (energy[last] < peak * 1e-4)
        --last;
    r.begin = first * step;
    r.end = std::min(x.size(), (last + 1) * step);
    return r;
}

// Mean power of the samples louder than 5% of the peak: the level of the speech without its pauses, the measure the
// model's training used for its noise.
inline double speechPower(const Samples &x)
{
    int peak = 0;
    for (int16_t v : x)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    double sum = 0;
    size_t count = 0;
    for (int16_t v : x)
        if (std::abs(static_cast<int>(v)) > 0.05 * peak) {
            sum += static_cast<double>(v) * v;
            ++count;
        }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

enum class Noise { None, White, Pink };

inline const char *noiseName(Noise kind)
{
    return kind == Noise::White ? "white" : kind == Noise::Pink ? "pink" : "none";
}

// Noise of unit power from the seed. Normal deviates by Box-Muller over the standard's fully specified mt19937, so
// every library gives the same values; pink noise by a sum of first-order low-passes spread over the band (about
// 3 dB per octave), scaled back to unit power.
inline std::vector<double> unitNoise(size_t n, Noise kind, uint32_t seed)
{
    std::mt19937 bits(seed);
    const double pi = 3.14159265358979323846;
    auto uniform = [&bits] { return (static_cast<double>(bits()) + 1.0) / 4294967297.0; };
    std::vector<double> w(n);
    for (size_t i = 0; i < n; i += 2) {
        const double radius = std::sqrt(-2.0 * std::log(uniform())), angle = 2.0 * pi * uniform();
        w[i] = radius * std::cos(angle);
        if (i + 1 < n)
            w[i + 1] = radius * std::sin(angle);
    }
    if (kind != Noise::Pink)
        return w;
    double b[7] = {};
    double power = 0;
    for (double &v : w) {
        const double white = v;
        b[0] = 0.99886 * b[0] + white * 0.0555179;
        b[1] = 0.99332 * b[1] + white * 0.0750759;
        b[2] = 0.96900 * b[2] + white * 0.1538520;
        b[3] = 0.86650 * b[3] + white * 0.3104856;
        b[4] = 0.55000 * b[4] + white * 0.5329522;
        b[5] = -0.7616 * b[5] - white * 0.0168980;
        v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
        b[6] = white * 0.115926;
        power += v * v;
    }
    const double scale = n == 0 ? 1.0 : 1.0 / std::sqrt(power / static_cast<double>(n));
    for (double &v : w)
        v *= scale;
    return w;
}

// The samples with noise snrDb below the power of their speech (speechPower), rounded and saturated to 16 bits.
inline Samples mixNoise(const Samples &x, Noise kind, double snrDb, uint32_t seed)
{
    if (kind == Noise::None)
        return x;
    const std::vector<double> n = unitNoise(x.size(), kind, seed);
    const double gain = std::sqrt(speechPower(x) / std::pow(10.0, snrDb / 10.0));
    Samples y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] + gain * n[i]), -32768L, 32767L));
    return y;
}

// `count` texts of `wordsEach` words each, drawn from `words` by the seed.
inline std::vector<std::string> sentencesOf(const std::vector<std::string> &words, size_t count, size_t wordsEach,
                                            uint32_t seed)
{
    std::mt19937 bits(seed);
    std::vector<std::string> out(count);
    for (std::string &s : out)
        for (size_t w = 0; w < wordsEach; ++w)
            s += (w > 0 ? " " : "") + words[bits() % words.size()];
    return out;
}

// A text of a stream and whether it is one of the phrases to be found.
struct Said {
    std::string text;
    bool phrase = false;
};

// A spoken text in a stream: its voiced part as a sample range of the stream.
struct Placed {
    std::string text;
    bool phrase = false;
    Range at;
};

struct Stream {
    int rate = 0;
    Samples samples;
    std::vector<Placed> items;

    double seconds() const { return rate == 0 ? 0.0 : static_cast<double>(samples.size()) / rate; }
    std::vector<Placed> phrases() const
    {
        std::vector<Placed> out;
        std::copy_if(items.begin(), items.end(), std::back_inserter(out), [](const Placed &p) { return p.phrase; });
        return out;
    }
};

// How a stream is spoken: the voice and its settings, the rate, and the quiet between texts (measured between
// their voiced parts, drawn from the seed) and at both ends.
struct Voice {
    std::string name;
    int speed = 160;
    int pitch = 50;
};

struct StreamShape {
    int rate = 16000;
    double minGap = 0.3, maxGap = 0.8; // seconds between voiced parts
    double lead = 1.0, tail = 1.0;     // seconds of quiet before the first and after the last text
    uint32_t seed = 1;
};

// The texts one after another in the voice, each rendered alone (so its range is exact) and cut to its voiced part.
// An empty stream when a text cannot be rendered.
inline Stream compose(const Voice &voice, const std::vector<Said> &texts, const StreamShape &shape)
{
    Stream s;
    s.rate = shape.rate;
    std::mt19937 bits(shape.seed);
    const auto seconds = [&shape](double t) { return static_cast<size_t>(std::lround(t * shape.rate)); };
    std::vector<RenderKey> keys;
    for (const Said &said : texts)
        keys.emplace_back(voice.name, said.text, shape.rate, voice.speed, voice.pitch);
    prefetch(keys);
    s.samples.assign(seconds(shape.lead), 0);
    for (size_t k = 0; k < texts.size(); ++k) {
        const Samples &x = render(voice.name, texts[k].text, shape.rate, voice.speed, voice.pitch);
        const Range v = voiced(x, shape.rate);
        if (v.end <= v.begin)
            return Stream{};
        if (k > 0) {
            const double u = static_cast<double>(bits()) / 4294967295.0;
            s.samples.resize(s.samples.size() + seconds(shape.minGap + u * (shape.maxGap - shape.minGap)), 0);
        }
        const size_t begin = s.samples.size();
        s.samples.insert(s.samples.end(), x.begin() + static_cast<std::ptrdiff_t>(v.begin),
                         x.begin() + static_cast<std::ptrdiff_t>(v.end));
        s.items.push_back({texts[k].text, texts[k].phrase, {begin, s.samples.size()}});
    }
    s.samples.resize(s.samples.size() + seconds(shape.tail), 0);
    return s;
}

// `rounds` rounds in each of which every phrase is said once, in an order drawn from the seed, each after
// `othersBefore` texts taken in turn from `others`: the phrases among other words.
inline std::vector<Said> phrasesAmong(const std::vector<std::string> &phrases, const std::vector<std::string> &others,
                                      int rounds, int othersBefore, uint32_t seed)
{
    std::mt19937 bits(seed);
    std::vector<Said> out;
    size_t next = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::string> order = phrases;
        for (size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[bits() % i]);
        for (const std::string &p : order) {
            for (int k = 0; k < othersBefore && !others.empty(); ++k)
                out.push_back({others[next++ % others.size()], false});
            out.push_back({p, true});
        }
    }
    return out;
}

// Milliseconds of a sample position at the rate.
inline double milliseconds(size_t sample, int rate) { return 1000.0 * static_cast<double>(sample) / rate; }

} // namespace speech_render
