// The plans' transforms on Ne10's NEON transforms: the build's choice on AArch64.
//
// The `_neon` calls are plain functions of the library, so a plan needs no `ne10_init` (which only points Ne10's
// generic entries, unused here, at one implementation or the other). Ne10 runs out of place only, and its
// complex-to-real transform writes into its input: that one always reads the plan's own copy. Its inverse
// transforms include the factor 1/N, as the plans' do. Its plans come from its own allocator and go back through
// its own destroy calls.
#include "Dsp/Fft/FftPlan.h"

#include <cstring>
#include <new>

#include <NE10_dsp.h>

#include "kve/kve_vec.h"

static_assert(sizeof(kve::fft::FftComplex) == sizeof(ne10_fft_cpx_float32_t) &&
                  alignof(kve::fft::FftComplex) == alignof(ne10_fft_cpx_float32_t),
              "a complex wire sample is handed to Ne10 as its own complex type");

namespace kve::fft {

namespace {

ne10_fft_cpx_float32_t *asNe10(FftComplex *p) { return reinterpret_cast<ne10_fft_cpx_float32_t *>(p); }
// Ne10 declares the inputs of its forward and complex transforms writable, though they only read them.
ne10_fft_cpx_float32_t *asNe10Input(const void *p)
{
    return static_cast<ne10_fft_cpx_float32_t *>(const_cast<void *>(p));
}

// N samples to N/2 + 1 bins, `out` apart from `in`. Ne10's real transforms serve 8 points and more; 4 points run on
// the packed real FFT kernel, whose first complex value holds bin 0 and the Nyquist bin.
void ne10RealForward(ne10_fft_r2c_cfg_float32_t config, const float *in, FftComplex *out)
{
    if (config != nullptr) {
        ne10_fft_r2c_1d_float32_neon(asNe10(out), const_cast<float *>(in), config);
        return;
    }
    float packed[4];
    std::memcpy(packed, in, sizeof packed);
    kve_vecRfft(packed, 4, 1);
    out[0] = {packed[0], 0.0f};
    out[1] = {packed[2], packed[3]};
    out[2] = {packed[1], 0.0f};
}

// N/2 + 1 bins to N samples scaled by 1/N, `out` apart from `bins`, which the transform may overwrite.
void ne10RealInverse(ne10_fft_r2c_cfg_float32_t config, FftComplex *bins, float *out)
{
    if (config != nullptr) {
        ne10_fft_c2r_1d_float32_neon(out, asNe10(bins), config);
        return;
    }
    float packed[4] = {bins[0].re, bins[2].re, bins[1].re, bins[1].im};
    kve_vecRfft(packed, 4, -1);
    std::memcpy(out, packed, sizeof packed);
}

} // namespace

// Ne10's real-transform plan; none for 4 points.
struct RealFftPlan::Transforms {
    ne10_fft_r2c_cfg_float32_t config = nullptr;

    ~Transforms()
    {
        if (config != nullptr)
            ne10_fft_destroy_r2c_float32(config);
    }
};

bool RealFftPlan::allocateStates()
{
    transforms_ = new (std::nothrow) Transforms;
    if (transforms_ == nullptr)
        return false;
    if (size_ == 4)
        return true;
    transforms_->config = ne10_fft_alloc_r2c_float32(size_);
    return transforms_->config != nullptr;
}

RealFftPlan::~RealFftPlan() { delete transforms_; }

void RealFftPlan::forward(const float *in, FftComplex *out)
{
    const size_t n = static_cast<size_t>(size_);
    const void *source = outOfPlace(in, n * sizeof(float), out, (n / 2 + 1) * sizeof(FftComplex));
    ne10RealForward(transforms_->config, static_cast<const float *>(source), out);
}

void RealFftPlan::inverse(const FftComplex *in, float *out)
{
    const size_t bins = static_cast<size_t>(size_) / 2 + 1;
    std::memcpy(scratch(), in, bins * sizeof(FftComplex));
    ne10RealInverse(transforms_->config, scratch(), out);
}

void RealFftPlan::forwardPair(const float *in, int32_t channels, float *out, FftComplex *work)
{
    // Each channel is gathered into `work`, transformed into the scratch memory and its bins spread to `out`.
    auto *samples = reinterpret_cast<float *>(work);
    const ptrdiff_t step = ptrdiff_t{2} * channels;
    for (int32_t c = 0; c < 2; ++c) {
        kve_vecCopy32(in + c, channels, samples, 1, size_);
        ne10RealForward(transforms_->config, samples, scratch());
        float *to = out + 2 * c;
        for (ptrdiff_t k = 0; k <= size_ / 2; ++k) {
            to[k * step] = scratch()[k].re;
            to[k * step + 1] = scratch()[k].im;
        }
    }
}

void RealFftPlan::inversePair(const float *in, float *out, FftComplex *work)
{
    // Each channel's bins are gathered into `work`, transformed into the scratch memory and spread to `out`.
    auto *samples = reinterpret_cast<float *>(scratch());
    for (int32_t c = 0; c < 2; ++c) {
        for (ptrdiff_t k = 0; k <= size_ / 2; ++k)
            work[k] = {in[4 * k + 2 * c], in[4 * k + 2 * c + 1]};
        ne10RealInverse(transforms_->config, work, samples);
        kve_vecCopy32(samples, 1, out + c, 2, size_);
    }
}

// Ne10's complex-transform plan, both directions.
struct ComplexFftPlan::Transforms {
    ne10_fft_cfg_float32_t config = nullptr;

    ~Transforms()
    {
        if (config != nullptr)
            ne10_fft_destroy_c2c_float32(config);
    }
};

bool ComplexFftPlan::allocateStates()
{
    transforms_ = new (std::nothrow) Transforms;
    if (transforms_ == nullptr)
        return false;
    transforms_->config = ne10_fft_alloc_c2c_float32_neon(size_);
    return transforms_->config != nullptr;
}

ComplexFftPlan::~ComplexFftPlan() { delete transforms_; }

void ComplexFftPlan::forward(const FftComplex *in, FftComplex *out)
{
    const size_t bytes = static_cast<size_t>(size_) * sizeof(FftComplex);
    ne10_fft_c2c_1d_float32_neon(asNe10(out), asNe10Input(outOfPlace(in, bytes, out, bytes)), transforms_->config, 0);
}

void ComplexFftPlan::inverse(const FftComplex *in, FftComplex *out)
{
    const size_t bytes = static_cast<size_t>(size_) * sizeof(FftComplex);
    ne10_fft_c2c_1d_float32_neon(asNe10(out), asNe10Input(outOfPlace(in, bytes, out, bytes)), transforms_->config, 1);
}

void ComplexFftPlan::transformChannel(const FftComplex *in, int32_t stride, FftComplex *out, FftComplex *work,
                                      bool inverse)
{
    // Ne10 takes contiguous values: the channel is gathered into the scratch memory and its bins spread from `work`.
    for (ptrdiff_t k = 0; k < size_; ++k)
        scratch()[k] = in[k * stride];
    ne10_fft_c2c_1d_float32_neon(asNe10(work), asNe10(scratch()), transforms_->config, inverse ? 1 : 0);
    for (ptrdiff_t k = 0; k < size_; ++k)
        out[k * stride] = work[k];
}

} // namespace kve::fft
