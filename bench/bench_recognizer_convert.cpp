// The recognizer's sample converter from 44.1 kHz to a 16 kHz model, in blocks of 10 ms and 100 ms of 16-bit audio,
// beside libsamplerate (fastest and medium band-limited converters) and soxr (16-bit and high qualities) where they
// are installed, all fed the same noise. Each run reports the multiple of real time at the input rate, and beside it
// the converter's alias rejection from 48 to 16 kHz (measured before timing): tones of 8.8 to 23.2 kHz, whose images
// land below 7.2 kHz, each image's level under that of a 1 kHz tone of the same input level, the worst of them.
// The peers take and give floats (the recognizer's call takes and gives 16-bit samples): their blocks are converted
// on the way in and out inside the timing, as a caller with 16-bit audio would.
#include <benchmark/benchmark.h>

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#if KVE_BENCH_SAMPLERATE
#include <samplerate.h>
#endif
#if KVE_BENCH_SOXR
#include <soxr.h>
#endif

namespace bench_recognizer_convert {

using Samples = std::vector<int16_t>;

constexpr double kOutputRate = 16000.0;
constexpr double kToneLevel = 16000.0;

// One converter of 16-bit blocks: convert() takes a block and leaves the samples it made in out().
class Converter {
public:
    virtual ~Converter() = default;
    virtual void convert(const int16_t *x, size_t count) = 0;
    const std::vector<double> &out() const { return out_; }
    // Whether out() gathers the samples made: only while measuring the aliases, not while timing.
    void keep(bool on) { keep_ = on; }

protected:
    std::vector<double> out_; // the samples made, on the 16-bit scale
    bool keep_ = true;
};

class KveConverter final : public Converter {
public:
    explicit KveConverter(double inputRate)
        : rate_(static_cast<uint64_t>(inputRate)), session_(qhvSessionCreate()),
          recog_(qhvRecogCreateStub(session_, static_cast<uint64_t>(kOutputRate)))
    {
    }
    ~KveConverter() override
    {
        qhvRecogDestroy(recog_);
        qhvSessionDestroy(session_);
    }
    void convert(const int16_t *x, size_t count) override
    {
        int16_t *y = nullptr;
        uint64_t n = 0;
        qhvRecogSampleConvert(session_, recog_, rate_, x, count, &y, &n);
        if (keep_)
            out_.insert(out_.end(), y, y + n);
        qhvFree(y);
    }

private:
    uint64_t rate_;
    qhvSession_t *session_;
    qhvRecog_t *recog_;
};

// What the float peers share: the block as floats in -1..1, and their float output back on the 16-bit scale.
class FloatPeer : public Converter {
protected:
    std::vector<float> in_;
    std::vector<float> made_;
    std::vector<int16_t> shorts_;

    void takeIn(const int16_t *x, size_t count)
    {
        in_.resize(count);
        for (size_t i = 0; i < count; ++i)
            in_[i] = static_cast<float>(x[i]) / 32768.0f;
        made_.resize(count + 64);
    }
    // The peer's samples as a 16-bit caller takes them (saturated, rounded), kept in full while measuring.
    void giveOut(size_t n)
    {
        shorts_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const float v = std::clamp(made_[i] * 32768.0f, -32768.0f, 32767.0f);
            shorts_[i] = static_cast<int16_t>(std::lrint(v));
        }
        benchmark::DoNotOptimize(shorts_.data());
        if (keep_)
            for (size_t i = 0; i < n; ++i)
                out_.push_back(static_cast<double>(made_[i]) * 32768.0);
    }
};

#if KVE_BENCH_SAMPLERATE
class SampleratePeer final : public FloatPeer {
public:
    SampleratePeer(double inputRate, int type) : ratio_(kOutputRate / inputRate)
    {
        int err = 0;
        st_ = src_new(type, 1, &err);
    }
    ~SampleratePeer() override { src_delete(st_); }
    void convert(const int16_t *x, size_t count) override
    {
        takeIn(x, count);
        SRC_DATA d{};
        d.data_in = in_.data();
        d.input_frames = static_cast<long>(count);
        d.data_out = made_.data();
        d.output_frames = static_cast<long>(made_.size());
        d.src_ratio = ratio_;
        src_process(st_, &d);
        giveOut(static_cast<size_t>(d.output_frames_gen));
    }

private:
    double ratio_;
    SRC_STATE *st_ = nullptr;
};
#endif

#if KVE_BENCH_SOXR
class SoxrPeer final : public FloatPeer {
public:
    SoxrPeer(double inputRate, unsigned long quality)
    {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
        // One thread: every converter here runs on one core.
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        st_ = soxr_create(inputRate, kOutputRate, 1, &err, &io, &q, &rt);
    }
    ~SoxrPeer() override { soxr_delete(st_); }
    void convert(const int16_t *x, size_t count) override
    {
        takeIn(x, count);
        size_t used = 0;
        size_t made = 0;
        soxr_process(st_, in_.data(), count, &used, made_.data(), made_.size(), &made);
        giveOut(made);
    }

private:
    soxr_t st_ = nullptr;
};
#endif

using Factory = std::unique_ptr<Converter> (*)(double inputRate);

struct Peer {
    const char *name;
    Factory make;
};

const Peer kPeers[] = {
    {"kve", [](double r) -> std::unique_ptr<Converter> { return std::make_unique<KveConverter>(r); }},
#if KVE_BENCH_SAMPLERATE
    {"samplerate_fastest",
     [](double r) -> std::unique_ptr<Converter> { return std::make_unique<SampleratePeer>(r, SRC_SINC_FASTEST); }},
    {"samplerate_medium",
     [](double r) -> std::unique_ptr<Converter> {
         return std::make_unique<SampleratePeer>(r, SRC_SINC_MEDIUM_QUALITY);
     }},
#endif
#if KVE_BENCH_SOXR
    {"soxr_16bit", [](double r) -> std::unique_ptr<Converter> { return std::make_unique<SoxrPeer>(r, SOXR_16_BITQ); }},
    {"soxr_hq", [](double r) -> std::unique_ptr<Converter> { return std::make_unique<SoxrPeer>(r, SOXR_HQ); }},
#endif
};

// The level at one frequency of a stretch of output, through a Hann window.
double levelAt(const std::vector<double> &y, size_t from, size_t count, double hz)
{
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / count);
        sum += w * y[from + i] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / kOutputRate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

// The level of the tone's image in one second of a fresh converter's output from 48 kHz.
double imageLevel(const Peer &peer, double hz)
{
    const std::unique_ptr<Converter> c = peer.make(48000.0);
    Samples x(48000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(std::lround(kToneLevel * std::sin(2.0 * std::numbers::pi * hz * i / 48000.0)));
    for (size_t at = 0; at < x.size(); at += 480)
        c->convert(x.data() + at, 480);
    const double image = std::fabs(hz - kOutputRate * std::round(hz / kOutputRate));
    if (c->out().size() < 13000)
        return 0.0;
    return levelAt(c->out(), 1000, 12000, image);
}

double aliasRejectionDb(const Peer &peer)
{
    const double reference = imageLevel(peer, 1000.0);
    double worst = 1e-9;
    for (double hz = 8800.0; hz <= 23200.0; hz += 400.0)
        worst = std::max(worst, imageLevel(peer, hz));
    return 20.0 * std::log10(reference / worst);
}

// Noise at the input rate, about -12 dBFS: the converter's work does not depend on the samples.
Samples noise(size_t count)
{
    Samples x(count);
    uint32_t seed = 7;
    for (int16_t &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) / 8 - 4096);
    }
    return x;
}

void runConverter(benchmark::State &state, const Peer &peer, size_t block)
{
    const double alias = aliasRejectionDb(peer);
    constexpr double kInputRate = 44100.0;
    const Samples x = noise(100 * block);
    const std::unique_ptr<Converter> c = peer.make(kInputRate);
    c->keep(false);
    size_t at = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        c->convert(x.data() + at, block);
        at = (at + block) % x.size();
        samples += static_cast<int64_t>(block);
        benchmark::ClobberMemory();
    }
    const auto total = static_cast<double>(samples);
    state.SetItemsProcessed(samples);
    state.counters["time_per_sample"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(total / kInputRate, benchmark::Counter::kIsRate);
    state.counters["alias_rejection_db"] = alias;
}

const bool kRegistered = [] {
    for (size_t block : {441u, 4410u}) {
        for (const Peer &peer : kPeers) {
            const std::string name = std::string("RecognizerConvert_44100_to_16000/") + peer.name + "/" +
                                     std::to_string(block);
            benchmark::RegisterBenchmark(name.c_str(), [&peer, block](benchmark::State &state) {
                runConverter(state, peer, block);
            });
        }
    }
    return true;
}();

} // namespace bench_recognizer_convert
