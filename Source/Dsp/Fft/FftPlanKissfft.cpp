// The plans' transforms on kissfft's float build: the build's choice off AArch64.
#include "Dsp/Fft/FftPlan.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <new>

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include "Dsp/Fft/Complex.h"
#include "kve/kve_vec.h"

static_assert(sizeof(kve::fft::FftComplex) == sizeof(kiss_fft_cpx) &&
                  alignof(kve::fft::FftComplex) == alignof(kiss_fft_cpx),
              "a complex wire sample is handed to kissfft as its own complex type");

namespace kve::fft {

namespace {

const kiss_fft_cpx *asKiss(const void *p) { return static_cast<const kiss_fft_cpx *>(p); }
const kiss_fft_cpx *asKiss(const float *p) { return reinterpret_cast<const kiss_fft_cpx *>(p); }
kiss_fft_cpx *asKiss(FftComplex *p) { return reinterpret_cast<kiss_fft_cpx *>(p); }

} // namespace

// kissfft's states of both directions, and the complex transform of channel pairs: N points when N is a power of 4,
// which kissfft runs in radix-4 passes alone; otherwise N/2 points, twice, joined by one radix-2 step with
// `pairTwiddles` (e^(-2 pi i k / N), k = 0 .. N/2), as kissfft's radix-2 pass costs more than the two real transforms
// it replaces.
struct RealFftPlan::Transforms {
    kiss_fftr_state *forward = nullptr;
    kiss_fftr_state *inverse = nullptr;
    kiss_fft_state *pairTransform = nullptr;
    bool pairHalves = false;
    std::unique_ptr<FftComplex[]> pairTwiddles;

    ~Transforms()
    {
        kiss_fftr_free(forward);
        kiss_fftr_free(inverse);
        kiss_fft_free(pairTransform);
    }
};

bool RealFftPlan::allocateStates()
{
    transforms_ = new (std::nothrow) Transforms;
    if (transforms_ == nullptr)
        return false;
    Transforms &t = *transforms_;
    t.forward = kiss_fftr_alloc(size_, 0, nullptr, nullptr);
    t.inverse = kiss_fftr_alloc(size_, 1, nullptr, nullptr);
    t.pairHalves = std::countr_zero(static_cast<uint32_t>(size_)) % 2 != 0;
    t.pairTransform = kiss_fft_alloc(t.pairHalves ? size_ / 2 : size_, 0, nullptr, nullptr);
    if (t.pairHalves) {
        const int32_t half = size_ / 2;
        t.pairTwiddles.reset(new (std::nothrow) FftComplex[static_cast<size_t>(half) + 1]);
        if (t.pairTwiddles == nullptr)
            return false;
        const double step = -2.0 * std::numbers::pi / size_;
        for (int32_t k = 0; k <= half; ++k)
            t.pairTwiddles[static_cast<size_t>(k)] = {static_cast<float>(std::cos(step * k)),
                                                      static_cast<float>(std::sin(step * k))};
        // The quarter turns exactly, so a part that should cancel (a constant block's other bins) gives 0.
        t.pairTwiddles[static_cast<size_t>(half / 2)] = {0.0f, -1.0f};
        t.pairTwiddles[static_cast<size_t>(half)] = {-1.0f, 0.0f};
    }
    return t.forward != nullptr && t.inverse != nullptr && t.pairTransform != nullptr;
}

RealFftPlan::~RealFftPlan() { delete transforms_; }

void RealFftPlan::forward(const float *in, FftComplex *out)
{
    const size_t n = static_cast<size_t>(size_);
    const void *source = outOfPlace(in, n * sizeof(float), out, (n / 2 + 1) * sizeof(FftComplex));
    kiss_fftr(transforms_->forward, static_cast<const float *>(source), asKiss(out));
}

void RealFftPlan::inverse(const FftComplex *in, float *out)
{
    const size_t n = static_cast<size_t>(size_);
    const void *source = outOfPlace(in, (n / 2 + 1) * sizeof(FftComplex), out, n * sizeof(float));
    kiss_fftri(transforms_->inverse, asKiss(source), out);
    kve_vecScale(out, 1, out, 1, 1.0f / static_cast<float>(size_), size_);
}

void RealFftPlan::forwardPair(const float *in, int32_t channels, float *out, FftComplex *work)
{
    const Transforms &t = *transforms_;
    const int32_t n = size_;
    const int32_t half = n / 2;
    // Channels c and c + 1 of a frame are one complex value z = x + iy; frames lie channels / 2 such values apart.
    // Its transform Z goes to `work`, or in halves the even and odd frames' transforms E and O, Z[k] = E[k] + w^k O[k]
    // (indices of E and O taken modulo N/2).
    const auto *frames = asKiss(in);
    if (t.pairHalves) {
        kiss_fft_stride(t.pairTransform, frames, asKiss(work), channels);
        kiss_fft_stride(t.pairTransform, frames + channels / 2, asKiss(work + half), channels);
    } else {
        kiss_fft_stride(t.pairTransform, frames, asKiss(work), channels / 2);
    }
    const FftComplex *evens = work;
    const FftComplex *odds = work + half;
    // Z at k and N - k, for k = 0 .. N/2.
    const auto pairAt = [&](int32_t k, FftComplex &a, FftComplex &b) {
        if (!t.pairHalves) {
            a = work[k];
            b = work[(n - k) & (n - 1)];
            return;
        }
        const FftComplex w = t.pairTwiddles[static_cast<size_t>(k)];
        const int32_t i = k & (half - 1);
        const int32_t j = (half - k) & (half - 1);
        const kve_Complex wo = kve_complexMul(w.re, w.im, odds[i].re, odds[i].im);
        // w^(N - k) is the conjugate of w^k.
        const kve_Complex wb = kve_complexMul(w.re, -w.im, odds[j].re, odds[j].im);
        a = {evens[i].re + wo.re, evens[i].im + wo.im};
        b = {evens[j].re + wb.re, evens[j].im + wb.im};
    };
    // X[k] = (Z[k] + conj Z[N - k]) / 2 and Y[k] = (Z[k] - conj Z[N - k]) / 2i. At k = 0 and N/2 both terms are
    // one value, so the imaginary parts cancel to exactly 0.
    const ptrdiff_t step = ptrdiff_t{2} * channels;
    for (int32_t k = 0; k <= half; ++k) {
        FftComplex a, b;
        pairAt(k, a, b);
        if (k == 0 || k == half)
            b = a;
        float *bins = out + k * step;
        bins[0] = 0.5f * (a.re + b.re);
        bins[1] = 0.5f * (a.im - b.im);
        bins[2] = 0.5f * (a.im + b.im);
        bins[3] = 0.5f * (b.re - a.re);
    }
}

void RealFftPlan::inversePair(const float *in, float *out, FftComplex *work)
{
    const Transforms &t = *transforms_;
    const int32_t n = size_;
    const int32_t half = n / 2;
    const float scale = 1.0f / static_cast<float>(n);
    // Z = X + iY over all N bins (X[N - k] = conj X[k]) goes back to z = x + iy. The inverse transform of Z is the
    // forward transform of Z taken in reverse order, W[k] = Z[N - k], scaled by 1/N (exact for a power of two).
    // Bins 0 and N/2 have no imaginary parts here.
    work[0] = {scale * in[0], scale * in[2]};
    const float *middle = in + 2 * n;
    work[half] = {scale * middle[0], scale * middle[2]};
    for (int32_t k = 1; k < half; ++k) {
        const float *bins = in + 4 * k;
        const float xr = bins[0], xi = bins[1], yr = bins[2], yi = bins[3];
        work[n - k] = {scale * (xr - yi), scale * (xi + yr)};
        work[k] = {scale * (xr + yi), scale * (yr - xi)};
    }
    auto *values = reinterpret_cast<FftComplex *>(out);
    if (!t.pairHalves) {
        kiss_fft(t.pairTransform, asKiss(work), asKiss(values));
        return;
    }
    // In halves: the even outputs are the transform of W[k] + W[k + N/2], the odd ones that of
    // (W[k] - W[k + N/2]) w^k. The evens go to the output's upper half and the odds to `work`; spreading them
    // upwards from the start then reads every value before it is overwritten.
    for (int32_t k = 0; k < half; ++k) {
        const FftComplex p = work[k];
        const FftComplex q = work[k + half];
        const FftComplex w = t.pairTwiddles[static_cast<size_t>(k)];
        work[k] = {p.re + q.re, p.im + q.im};
        const kve_Complex d = kve_complexMul(p.re - q.re, p.im - q.im, w.re, w.im);
        work[k + half] = {d.re, d.im};
    }
    kiss_fft(t.pairTransform, asKiss(work), asKiss(values + half));
    kiss_fft(t.pairTransform, asKiss(work + half), asKiss(work));
    for (int32_t m = 0; m < half; ++m) {
        const FftComplex even = values[half + m];
        const FftComplex odd = work[m];
        values[2 * m] = even;
        values[2 * m + 1] = odd;
    }
}

// kissfft's states of both directions.
struct ComplexFftPlan::Transforms {
    kiss_fft_state *forward = nullptr;
    kiss_fft_state *inverse = nullptr;

    ~Transforms()
    {
        kiss_fft_free(forward);
        kiss_fft_free(inverse);
    }
};

bool ComplexFftPlan::allocateStates()
{
    transforms_ = new (std::nothrow) Transforms;
    if (transforms_ == nullptr)
        return false;
    transforms_->forward = kiss_fft_alloc(size_, 0, nullptr, nullptr);
    transforms_->inverse = kiss_fft_alloc(size_, 1, nullptr, nullptr);
    return transforms_->forward != nullptr && transforms_->inverse != nullptr;
}

ComplexFftPlan::~ComplexFftPlan() { delete transforms_; }

void ComplexFftPlan::forward(const FftComplex *in, FftComplex *out)
{
    const size_t bytes = static_cast<size_t>(size_) * sizeof(FftComplex);
    kiss_fft(transforms_->forward, asKiss(outOfPlace(in, bytes, out, bytes)), asKiss(out));
}

void ComplexFftPlan::inverse(const FftComplex *in, FftComplex *out)
{
    const size_t bytes = static_cast<size_t>(size_) * sizeof(FftComplex);
    kiss_fft(transforms_->inverse, asKiss(outOfPlace(in, bytes, out, bytes)), asKiss(out));
    float *values = reinterpret_cast<float *>(out);
    kve_vecScale(values, 1, values, 1, 1.0f / static_cast<float>(size_), 2 * size_);
}

void ComplexFftPlan::transformChannel(const FftComplex *in, int32_t stride, FftComplex *out, FftComplex *work,
                                      bool inverse)
{
    // kissfft reads the channel where it lies; the inverse's 1/N is applied as the bins move on.
    kiss_fft_stride(inverse ? transforms_->inverse : transforms_->forward, asKiss(in), asKiss(work), stride);
    const float scale = inverse ? 1.0f / static_cast<float>(size_) : 1.0f;
    for (ptrdiff_t k = 0; k < size_; ++k)
        out[k * stride] = {scale * work[k].re, scale * work[k].im};
}

} // namespace kve::fft
