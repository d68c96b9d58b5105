// What the plans share whichever library transforms: sizes, references, scratch memory and the overlap rule.
#include "Dsp/Fft/FftPlan.h"

#include <cstring>
#include <new>

#include "Dsp/Fft/Complex.h"

namespace kve::fft {

FftPlan::FftPlan(int32_t size) : size_(size) {}

FftPlan::~FftPlan() = default;

void FftPlan::retain() { references_.fetch_add(1, std::memory_order_relaxed); }

void FftPlan::release(FftPlan *plan)
{
    // The freeing holder must see every write the other holders made through the plan before they let go.
    if (plan != nullptr && plan->references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete plan;
}

template <typename Plan>
Plan *FftPlan::make(int32_t size)
{
    if (size < kFftMinSize || size > kFftMaxSize || !kve_isPowerOfTwo(size))
        return nullptr;
    auto *plan = new (std::nothrow) Plan(size);
    if (plan == nullptr)
        return nullptr;
    // N complex values: the largest input of any transform (N real samples, N/2 + 1 bins, N complex values).
    plan->scratch_.reset(new (std::nothrow) FftComplex[static_cast<size_t>(size)]);
    if (plan->scratch_ == nullptr || !plan->allocateStates()) {
        release(plan);
        return nullptr;
    }
    return plan;
}

const void *FftPlan::outOfPlace(const void *in, size_t inBytes, const void *out, size_t outBytes)
{
    const auto first = reinterpret_cast<uintptr_t>(in);
    const auto second = reinterpret_cast<uintptr_t>(out);
    if (first >= second + outBytes || second >= first + inBytes)
        return in;
    std::memcpy(scratch_.get(), in, inBytes);
    return scratch_.get();
}

RealFftPlan *RealFftPlan::create(int32_t size) { return make<RealFftPlan>(size); }

ComplexFftPlan *ComplexFftPlan::create(int32_t size) { return make<ComplexFftPlan>(size); }

} // namespace kve::fft
