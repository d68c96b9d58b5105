// The mute synchroniser's machine, shared by the float class and its Fract32 twin: they differ only in how a gain,
// a phasor turn and a sample product are formed, which the arithmetic type supplies.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "Dsp/Fract32.h"
#include "Modules/Advanced/AdvancedKit.h"
#include "Modules/Advanced/MuteSync.h"
#include "Modules/Standard/Shapes.h"

namespace kve::mutesync {

struct FloatArithmetic {
    using Sample = float;
    static constexpr kit::Type kType = kit::Type::Float;
    static constexpr float kOne = 1.0f;
    static float fromFloat(float v) { return v; }
    static float product(float x, float g) { return x * g; }
    static void turn(float &re, float &im, float c, float s)
    {
        const float r = re * c - im * s;
        im = im * c + re * s;
        re = r;
    }
    // The raised-cosine gain from the phasor's real part: falling from 1 (sign +1) or rising from 0 (sign -1).
    static float gain(int32_t sign, float re) { return (static_cast<float>(sign) * re + 1.0f) / 2.0f; }
};

struct Fract32Arithmetic {
    using Sample = Fract32;
    static constexpr kit::Type kType = kit::Type::Fract32;
    static constexpr Fract32 kOne = INT32_MAX;
    static Fract32 fromFloat(float v) { return kve_advFloatToFract32(v); }
    static Fract32 product(Fract32 x, Fract32 g) { return kve_mulFract32(x, g); }
    static void turn(Fract32 &re, Fract32 &im, Fract32 c, Fract32 s)
    {
        const Fract32 r = kve_subFract32(kve_mulFract32(re, c), kve_mulFract32(im, s));
        im = kve_addFract32(kve_mulFract32(re, s), kve_mulFract32(im, c));
        re = r;
    }
    static Fract32 gain(int32_t sign, Fract32 re)
    {
        const int64_t half = kve_mulFract32(re, 0x40000000);
        return kve_saturate64(0x40000000 + sign * half);
    }
};

template <class A> using Module = MuteSyncModule<typename A::Sample>;

template <class A> constexpr std::array<kit::Variable, 18> variables()
{
    using M = Module<A>;
    using kit::Type;
    const Type g = A::kType;
    return {{
        {offsetof(M, muteRequest), Type::Int},    {offsetof(M, command1), Type::Int},
        {offsetof(M, command2), Type::Int},       {offsetof(M, fadeOutTime), Type::Float},
        {offsetof(M, fadeInTime), Type::Float},   {offsetof(M, commandSlot), Type::Int},
        {offsetof(M, state), Type::Int},          {offsetof(M, gain), g},
        {offsetof(M, sinOut), g},                 {offsetof(M, live), Type::Int},
        {offsetof(M, fadeOutSamples), Type::Int}, {offsetof(M, fadeInSamples), Type::Int},
        {offsetof(M, cosOut), g},                 {offsetof(M, cosIn), g},
        {offsetof(M, sinIn), g},                  {offsetof(M, phasorRe), g},
        {offsetof(M, phasorIm), g},               {offsetof(M, samplesDone), Type::Int},
    }};
}

// Samples in a fade of `ms` milliseconds, rounded to the nearest; a negative or NaN time fades in no samples and a
// time past the 32-bit count is held at the longest count.
inline int32_t fadeSamples(float rate, float ms)
{
    const double n = std::floor(static_cast<double>(rate) * ms * 0.001 + 0.5);
    if (!(n > 0.0))
        return 0;
    return n >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

// The step of a fade of n samples, pi/n; a fade of no samples is never stepped and keeps a still phasor.
template <class A> void stepOf(int32_t n, typename A::Sample &s, typename A::Sample &c)
{
    const double a = n > 0 ? std::numbers::pi / n : 0.0;
    s = A::fromFloat(static_cast<float>(std::sin(a)));
    c = A::fromFloat(static_cast<float>(std::cos(a)));
}

template <class A> int32_t set(ClassModule *m, uint32_t mask)
{
    using M = Module<A>;
    constexpr auto kVariables = variables<A>();
    auto *s = reinterpret_cast<M *>(m);
    if (mask == KVE_MASK_TEARDOWN) {
        s->live = 0;
        return KVE_OK;
    }
    const float rate = kit::wire(m, 0)->sampleRate;
    if ((mask & kit::changedBit(kVariables, offsetof(M, fadeOutTime))) != 0) {
        s->fadeOutSamples = fadeSamples(rate, s->fadeOutTime);
        stepOf<A>(s->fadeOutSamples, s->sinOut, s->cosOut);
    }
    if ((mask & kit::changedBit(kVariables, offsetof(M, fadeInTime))) != 0) {
        s->fadeInSamples = fadeSamples(rate, s->fadeInTime);
        stepOf<A>(s->fadeInSamples, s->sinIn, s->cosIn);
    }
    // The construction-time Set writes every variable at once; only a request written on its own is a command.
    if (mask == KVE_MASK_ALL)
        return KVE_OK;
    if ((mask & kit::changedBit(kVariables, offsetof(M, muteRequest))) != 0) {
        const int32_t command = s->muteRequest != 0 ? kMute : kUnmute;
        (s->commandSlot == 0 ? s->command1 : s->command2) = command;
    }
    return KVE_OK;
}

// The wires a block runs on: the input's frames into the output's, and the gain of every frame when the optional
// gain wire is there (gainWords 0 otherwise).
template <class T> struct Block {
    const T *x;
    T *y;
    T *g;
    uint32_t inCh;
    uint32_t outCh;
    uint32_t ch;
    uint32_t frames;
    uint32_t gainWords;
};

template <class T> Block<T> blockOf(ClassModule *m)
{
    const GenericWire *in = kit::wire(m, 0);
    const GenericWire *out = kit::wire(m, shapes::inputs(m));
    GenericWire *gainWire = shapes::outputs(m) > 1 ? kit::wire(m, shapes::inputs(m) + 1) : nullptr;
    const uint32_t inCh = shapes::channels(in);
    const uint32_t outCh = shapes::channels(out);
    return {static_cast<const T *>(in->buffer),
            static_cast<T *>(out->buffer),
            gainWire != nullptr ? static_cast<T *>(gainWire->buffer) : nullptr,
            inCh,
            outCh,
            std::min(inCh, outCh),
            std::min(kit::blockSize(in), kit::blockSize(out)),
            gainWire != nullptr ? kit::wireWords(gainWire) : 0};
}

// The fade's running values: the gain and the phasor it is formed from.
template <class T> struct Phasor {
    T gain;
    T re;
    T im;
};

// Writes frames [from, to) of the output at a constant gain: the input itself at full gain, silence at none.
template <class A> void steady(const Block<typename A::Sample> &b, uint32_t from, uint32_t to, typename A::Sample gain)
{
    for (uint32_t t = from; t < to; ++t) {
        for (uint32_t c = 0; c < b.ch; ++c)
            b.y[t * b.outCh + c] = gain == A::kOne ? b.x[t * b.inCh + c] : typename A::Sample{};
        if (t < b.gainWords)
            b.g[t] = gain;
    }
}

// Starts the fade to `next` from `start` when a command `wanted` is waiting. Commands are counted only while
// settled, so one given during a fade waits for the fade to end.
template <class A>
void begin(Module<A> *s, Phasor<typename A::Sample> &p, int32_t wanted, int32_t next, typename A::Sample start)
{
    if (s->command1 == wanted || s->command2 == wanted) {
        s->state = next;
        p.gain = start;
        p.re = A::kOne;
        p.im = typename A::Sample{};
        s->samplesDone = 0;
    }
    s->command1 = kNone;
    s->command2 = kNone;
}

// Fades frames [from, from + n) of the output, the phasor turning by (c, sn) each frame: falling (sign +1) or
// rising (sign -1).
template <class A>
void fade(const Block<typename A::Sample> &b, Phasor<typename A::Sample> &p, uint32_t from, uint32_t n, int32_t sign,
          typename A::Sample c, typename A::Sample sn)
{
    for (uint32_t t = from; t < from + n; ++t) {
        for (uint32_t k = 0; k < b.ch; ++k)
            b.y[t * b.outCh + k] = A::product(b.x[t * b.inCh + k], p.gain);
        if (t < b.gainWords)
            b.g[t] = p.gain;
        A::turn(p.re, p.im, c, sn);
        p.gain = A::gain(sign, p.re);
    }
}

template <class A> void process(ClassModule *m)
{
    using T = typename A::Sample;
    auto *s = reinterpret_cast<Module<A> *>(m);
    const Block<T> b = blockOf<T>(m);
    Phasor<T> p{s->gain, s->phasorRe, s->phasorIm};
    uint32_t done = 0;
    while (done < b.frames) {
        // The first block runs unmuted and takes a command a host gave before it, as an unmuted block would.
        if (s->state == kStart)
            s->state = kUnmuted;
        if (s->state == kUnmuted)
            begin<A>(s, p, kMute, kFadingOut, A::kOne);
        else if (s->state == kMuted)
            begin<A>(s, p, kUnmute, kFadingIn, T{});
        int32_t length = 0;
        int32_t sign = 1;
        if (s->state == kFadingOut) {
            length = s->fadeOutSamples;
        } else if (s->state == kFadingIn) {
            length = s->fadeInSamples;
            sign = -1;
        } else if (s->state == kMuted) {
            steady<A>(b, done, b.frames, T{});
            p.gain = T{};
            break;
        } else {
            // Unmuted, or a state no machine reaches (a host's write), which passes the audio as unmuted does.
            s->state = kUnmuted;
            steady<A>(b, done, b.frames, A::kOne);
            p.gain = A::kOne;
            break;
        }
        if (s->samplesDone >= length) {
            const bool out = s->state == kFadingOut;
            s->state = out ? kMuted : kUnmuted;
            s->muteRequest = out ? 1 : 0;
            continue;
        }
        const uint32_t n = std::min(b.frames - done, static_cast<uint32_t>(length - std::max(s->samplesDone, 0)));
        fade<A>(b, p, done, n, sign, sign > 0 ? s->cosOut : s->cosIn, sign > 0 ? s->sinOut : s->sinIn);
        s->samplesDone = std::max(s->samplesDone, 0) + static_cast<int32_t>(n);
        done += n;
    }
    s->gain = p.gain;
    s->phasorRe = p.re;
    s->phasorIm = p.im;
}

} // namespace kve::mutesync
