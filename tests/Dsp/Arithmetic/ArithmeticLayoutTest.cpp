// How the elementwise arithmetic kernels walk memory: every length from 0 to 40 (so the blocks of sixteen and four
// and the tails of the four-lane kernels all run), increments 1, 2, 0 and -1 on every vector of the strided kernels,
// counts of 0 and below that must leave every output untouched, and calls in place. The expected output is the
// kernel's definition applied one sample at a time in index order, into a copy of the same guard-filled buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Dsp/Arithmetic/ArithmeticModels.h"
#include "Dsp/ExactModels.h"
#include "Dsp/GuardedVector.h"
#include "kve/kve_vec.h"

namespace arithmetic_layout_test {

using kvetest::bitsOf;
using kvetest::clampTo32;
using kvetest::exactFract32Product;
using kvetest::floatOf;
using kvetest::GuardedVector;
using kvetest::intOf;
using kvetest::scaleByPow2;

// Each value is tried on every vector of a strided kernel: 0 keeps that vector's pointer on one
// element for every sample, and -1 walks it backwards.
const int32_t kIncrements[] = {1, 2, 0, -1};

// Returns 43 counts, the two negative ones first and then 0 through 40. For a count of zero or
// below, no sample is filled or modelled, so each expected buffer stays equal to the untouched
// one.
std::vector<int32_t> counts()
{
    std::vector<int32_t> c = {-16, -1};
    for (int32_t n = 0; n <= 40; ++n)
        c.push_back(n);
    return c;
}

// Chooses which table sampleWord draws from, and whether sameWords lets two differing NaN words
// pass.
enum class Sample { Float, Word };

// Sample i of operand k: edge values interleaved with ordinary ones, a different sequence for each operand.
uint32_t sampleWord(Sample type, int32_t i, int k)
{
    static const float floats[] = {
        0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.5f, -2.5f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e-30f,
        0.3f, -0.7f, 0x1.000002p0f, 123.456f, -0.1f, 0.9999f, -8.0f, 1e-40f, 0.25f, 7.0f, -0x1.fffffep-1f,
        0x1.001p0f, 1e20f, -1e-20f, 0.6f, -0.8f, 0.75f,
    };
    static const uint32_t words[] = {
        0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x40000000u, 0xC0000000u, 0x3FFFFFFFu, 0x12345678u,
        0xFEDCBA98u, 0x00010000u, 0xFFFFFFFDu, 3u, 0x7FFFFFFEu, 0x80000001u, 0x55555555u, 0xAAAAAAAAu, 0x0FFFFFFFu,
        0xF0000000u, 0x5A827999u, 0xA57D8667u, 0x00000100u, 0xFFFF0000u,
    };
    // Operand k steps through its table with stride 2k+1 from offset 5k. For k = 1, sample i reads
    // entry 3i + 5, so i = 0 reads 5 and i = 1 reads 8. Both tables have prime sizes (31 floats,
    // 23 words), and the strides 1, 3, 5 and 7 are below both, so an operand repeats no value
    // within 23 consecutive samples.
    const auto pick = [i, k](size_t size) { return static_cast<size_t>(i * (2 * k + 1) + 5 * k) % size; };
    if (type == Sample::Float)
        return bitsOf(floats[pick(std::size(floats))]);
    return words[pick(std::size(words))];
}

// Float outputs may carry any NaN where a NaN is expected; every other word must match exactly.
bool sameWords(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want, Sample type)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i) {
        // Equal words pass for both types, so a signed zero must keep its sign, and an identical
        // NaN passes here without needing the NaN rule.
        if (got[i] == want[i])
            continue;
        // Only float buffers may differ in NaN payload or NaN sign; a Word buffer whose word would
        // read as a NaN must still match bit for bit.
        if (type == Sample::Float && std::isnan(floatOf(got[i])) && std::isnan(floatOf(want[i])))
            continue;
        return false;
    }
    return true;
}

// Builds the failure message: the kernel name, the count, then the increments with the inputs
// first and the output last, for example "add n=5 increments 1 2 0".
std::string where(const char *kernel, int32_t n, const std::vector<int32_t> &incs)
{
    std::ostringstream s;
    s << kernel << " n=" << n << " increments";
    for (int32_t inc : incs)
        s << ' ' << inc;
    return s.str();
}

// One-letter adapters keep the model lambdas short: f and q read a word as a float or an int32,
// and the two w overloads turn a float or an int32 back into a word.
float f(uint32_t w) { return floatOf(w); }
int32_t q(uint32_t w) { return intOf(w); }
uint32_t w(float x) { return bitsOf(x); }
uint32_t w(int32_t x) { return bitsOf(x); }

// Widening to __int128 keeps the sum exact before clampTo32 sees it: INT32_MAX + 1 arrives as 2^31
// instead of overflowing a signed int32.
int32_t saturatingSum(int32_t a, int32_t b) { return clampTo32(static_cast<__int128>(a) + b); }

// The Fract32 product scaled by 2^shift as exactly as the scaling can be done, then saturated.
int32_t scaledProduct(int32_t x, int32_t gain, int32_t shift)
{
    // The shift is applied to the exact product and saturation happens once at the end, so the
    // model never saturates a partial result.
    return clampTo32(scaleByPow2(exactFract32Product(x, gain), shift));
}

// Keeps the low 32 bits and reads them as an int32, which models two's-complement wraparound:
// INT32_MAX + 1 becomes INT32_MIN.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF)); }

// ---- Strided kernels ----

using Run = void (*)(uint32_t *const *in, const int32_t *inc, uint32_t *dst, int32_t dstInc, int32_t n);
// x holds the samples read from the inputs, d the output sample before the call (read by the accumulating kernels).
using Model = uint32_t (*)(const uint32_t *x, uint32_t d);

// One row of the strided table. The runner adapts the kernel's own signature to word buffers, and
// the model produces one output word, so the test can replay the kernel one sample at a time.
struct StridedKernel {
    const char *name;
    // The number of vectors read, from 1 to 3. It sets how many increment combinations are tried
    // and how many slots of x the model reads.
    int inputs;
    // Set when the kernel reads its output before writing it. The output is then pre-filled from
    // operand stream 3, and the model receives the old output word.
    bool accumulates;
    Sample type;
    Run run;
    Model model;
};

// Reinterprets a word buffer as the element type the kernel takes, so one buffer type serves both
// the float and the integer kernels.
template <typename T>
T *as(uint32_t *p)
{
    return reinterpret_cast<T *>(p);
}

// Each constant passed to a kernel appears again, unchanged, in that row's model. Changing one
// copy without the other breaks the comparison.
const StridedKernel kStrided[] = {
    {"add", 2, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecAdd2x1(as<float>(in[0]), inc[0], as<float>(in[1]), inc[1], as<float>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(f(x[0]) + f(x[1])); }},
    {"Fract32 add", 2, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecAdd2x1Fract32(as<int32_t>(in[0]), inc[0], as<int32_t>(in[1]), inc[1], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(saturatingSum(q(x[0]), q(x[1]))); }},
    {"integer add", 2, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecAdd2x1Int32(as<int32_t>(in[0]), inc[0], as<int32_t>(in[1]), inc[1], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(wrap(int64_t{q(x[0])} + q(x[1]))); }},
    {"subtract", 2, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecSubtract2x1(as<float>(in[0]), inc[0], as<float>(in[1]), inc[1], as<float>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(f(x[0]) - f(x[1])); }},
    {"Fract32 subtract", 2, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecSubtract2x1Fract32(as<int32_t>(in[0]), inc[0], as<int32_t>(in[1]), inc[1], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(clampTo32(static_cast<__int128>(q(x[0])) - q(x[1]))); }},
    {"multiply", 2, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecMultiply2x1(as<float>(in[0]), inc[0], as<float>(in[1]), inc[1], as<float>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(f(x[0]) * f(x[1])); }},
    {"Fract32 multiply", 2, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecMultiply2x1Fract32(as<int32_t>(in[0]), inc[0], as<int32_t>(in[1]), inc[1], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(exactFract32Product(q(x[0]), q(x[1]))); }},
    {"multiply-add", 3, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // Float multiply-add is modelled with std::fma, so the expectation rounds x0*x1 + x2 only
         // once, with no separate rounding of the product.
         kve_vecMultiplyAdd(as<float>(in[0]), inc[0], as<float>(in[1]), inc[1], as<float>(in[2]), inc[2],
                            as<float>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(std::fma(f(x[0]), f(x[1]), f(x[2]))); }},
    {"Fract32 multiply-add", 3, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // The model keeps x0*x1 exact, adds operand 2 as the addend, and saturates only once.
         kve_vecMultiplyAddFract32(as<int32_t>(in[0]), inc[0], as<int32_t>(in[1]), inc[1], as<int32_t>(in[2]),
                                   inc[2], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(saturatingSum(q(x[2]), exactFract32Product(q(x[0]), q(x[1])))); }},
    {"scale", 1, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecScale(as<float>(in[0]), inc[0], as<float>(d), di, 1.1f, n);
     },
     [](const uint32_t *x, uint32_t) { return w(f(x[0]) * 1.1f); }},
    {"Fract32 scale, shift 1", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // The gain and the shift appear both in the call and in scaledProduct. The -3 row uses
         // the negated gain with a negative shift.
         kve_vecScaleFract32(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, 0x5A827999, 1, n);
     },
     [](const uint32_t *x, uint32_t) { return w(scaledProduct(q(x[0]), 0x5A827999, 1)); }},
    {"Fract32 scale, shift -3", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecScaleFract32(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, -0x5A827999, -3, n);
     },
     [](const uint32_t *x, uint32_t) { return w(scaledProduct(q(x[0]), -0x5A827999, -3)); }},
    {"integer scale", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecIntegerScale(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, -77777, n);
     },
     [](const uint32_t *x, uint32_t) { return w(wrap(int64_t{q(x[0])} * -77777)); }},
    {"offset", 1, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecOffset(as<float>(in[0]), inc[0], as<float>(d), di, 0.3f, n);
     },
     [](const uint32_t *x, uint32_t) { return w(f(x[0]) + 0.3f); }},
    {"scale and offset", 1, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecScaleOffset(as<float>(in[0]), inc[0], as<float>(d), di, 1.1f, -0.3f, n);
     },
     [](const uint32_t *x, uint32_t) { return w(std::fma(f(x[0]), 1.1f, -0.3f)); }},
    {"Fract32 scale and offset", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // The INT32_MIN offset is added to the scaled exact product, and the sum is saturated
         // once, so most results end up pinned at the bottom of the range.
         kve_vecScaleOffsetFract32(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, 0x5A827999, 2, INT32_MIN, n);
     },
     [](const uint32_t *x, uint32_t) {
         return w(clampTo32(scaleByPow2(exactFract32Product(q(x[0]), 0x5A827999), 2) + INT32_MIN));
     }},
    {"integer scale and offset", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // 65537 times any int32 fits in an int64, so the 64-bit product plus INT32_MAX is exact
         // before wrap drops the high bits.
         kve_vecScaleOffsetInt32(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, 65537, INT32_MAX, n);
     },
     [](const uint32_t *x, uint32_t) { return w(wrap(int64_t{q(x[0])} * 65537 + INT32_MAX)); }},
    {"scale-add", 1, true, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // The accumulating rows pass the previous output word d, and the float model fuses x*1.1
         // + d into a single rounding.
         kve_vecScaleAdd(as<float>(in[0]), inc[0], as<float>(d), di, 1.1f, n);
     },
     [](const uint32_t *x, uint32_t d) { return w(std::fma(f(x[0]), 1.1f, f(d))); }},
    {"Fract32 scale-add", 1, true, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecScaleAddFract32(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, 0x5A827999, 1, n);
     },
     [](const uint32_t *x, uint32_t d) { return w(saturatingSum(q(d), scaledProduct(q(x[0]), 0x5A827999, 1))); }},
    {"square-add", 1, true, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecSquareAdd(as<float>(in[0]), inc[0], as<float>(d), di, n);
     },
     [](const uint32_t *x, uint32_t d) { return w(std::fma(f(x[0]), f(x[0]), f(d))); }},
    {"Fract32 square-add", 1, true, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecSquareAddFract32(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t d) { return w(saturatingSum(q(d), exactFract32Product(q(x[0]), q(x[0])))); }},
    {"abs", 1, false, Sample::Float,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // Float abs is modelled by clearing the sign bit: -0.0 becomes +0.0, -inf becomes +inf,
         // and a NaN keeps its payload.
         kve_vecAbs(as<float>(in[0]), inc[0], as<float>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return x[0] & 0x7FFFFFFFu; }},
    {"Fract32 abs", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecAbsFract32(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) {
         // Widening to __int128 lets -INT32_MIN be 2^31, which clampTo32 receives in place of an
         // overflowed int32.
         const __int128 v = q(x[0]);
         return w(clampTo32(v < 0 ? -v : v));
     }},
    {"integer abs", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // Integer abs wraps instead of saturating: the int64 abs of INT32_MIN is 2^31, whose low
         // word reads back as INT32_MIN.
         kve_vecAbsInt(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, n);
     },
     [](const uint32_t *x, uint32_t) { return w(wrap(std::abs(int64_t{q(x[0])}))); }},
    {"saturating shift 3", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecShift(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, 3, n);
     },
     [](const uint32_t *x, uint32_t) {
         const int32_t v = q(x[0]);
         // INT32_MAX >> 3 is 268435455, so 268435456 saturates to INT32_MAX. INT32_MIN >> 3 is
         // -268435456, where v * 8 is exactly INT32_MIN, so the <= test gives the same word there
         // and keeps the multiply from overflowing below it.
         return w(v > (INT32_MAX >> 3) ? INT32_MAX : (v <= (INT32_MIN >> 3) ? INT32_MIN : v * 8));
     }},
    {"saturating shift -5", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecShift(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, -5, n);
     },
     [](const uint32_t *x, uint32_t) { return w(static_cast<int32_t>(kvetest::floorDivPow2(q(x[0]), 5))); }},
    {"shift without saturation 4", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // A shift without saturation is modelled as a 64-bit multiply by 16 cut to 32 bits, so
         // 0x10000000 becomes 0.
         kve_vecShiftNoSat(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, 4, n);
     },
     [](const uint32_t *x, uint32_t) { return w(wrap(int64_t{q(x[0])} * 16)); }},
    {"shift without saturation -4", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         kve_vecShiftNoSat(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, -4, n);
     },
     [](const uint32_t *x, uint32_t) { return w(static_cast<int32_t>(kvetest::floorDivPow2(q(x[0]), 4))); }},
    {"logical shift 9", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // A logical left shift multiplies the unsigned word in 64 bits and keeps the low word:
         // 0x80000001 times 512 leaves 0x00000200.
         kve_vecLShift(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, 9, n);
     },
     [](const uint32_t *x, uint32_t) { return static_cast<uint32_t>(uint64_t{x[0]} * 512); }},
    {"logical shift -7", 1, false, Sample::Word,
     [](uint32_t *const *in, const int32_t *inc, uint32_t *d, int32_t di, int32_t n) {
         // Unsigned division by 128 fills the top bits with zeros, so 0x80000000 becomes
         // 0x01000000 and not a negative value.
         kve_vecLShift(as<int32_t>(in[0]), inc[0], as<int32_t>(d), di, -7, n);
     },
     [](const uint32_t *x, uint32_t) { return x[0] / 128; }},
};

// Fills the inputs and, for an accumulating kernel, the output; returns the expected output buffer.
GuardedVector expectedOutput(const StridedKernel &k, std::vector<GuardedVector> &in, GuardedVector &dst, int32_t n)
{
    // Inputs take operand streams 0 to inputs-1, and an accumulating output takes stream 3, so
    // each vector holds a different sequence. When n is zero or below, neither loop runs and the
    // result is a plain copy of dst.
    for (int32_t i = 0; i < n; ++i) {
        for (int v = 0; v < k.inputs; ++v)
            in[static_cast<size_t>(v)][i] = sampleWord(k.type, i, v);
        if (k.accumulates)
            dst[i] = sampleWord(k.type, i, 3);
    }
    // The copy holds every word the kernel must leave alone, guards included. Only the modelled
    // samples are then overwritten.
    GuardedVector expected = dst;
    for (int32_t i = 0; i < n; ++i) {
        // Slots beyond k.inputs stay zero, so the model only ever reads defined words.
        uint32_t x[3] = {};
        for (int v = 0; v < k.inputs; ++v)
            x[v] = in[static_cast<size_t>(v)][i];
        // The old output is read from expected, not from dst. Where samples share storage, as with
        // increment 0, each sample then builds on what the previous sample just wrote, in index
        // order.
        expected[i] = k.model(x, expected[i]);
    }
    return expected;
}

TEST(ArithmeticLayout, StridedKernelsFollowEveryIncrementAndTouchNothingElse)
{
    for (const StridedKernel &k : kStrided) {
        // Every combination of increments over the inputs and the output.
        const int vectors = k.inputs + 1;
        // There are 4^(inputs+1) combinations: 16 for one input, 64 for two and 256 for three,
        // each run over all 43 counts.
        int combinations = 1;
        for (int v = 0; v < vectors; ++v)
            combinations *= 4;
        for (int c = 0; c < combinations; ++c) {
            std::vector<int32_t> incs;
            // c is read as base-4 digits, inputs first and output last. With two inputs, c = 6
            // gives digits 2, 1, 0 and therefore increments 0, 2, 1.
            for (int v = 0, rest = c; v < vectors; ++v, rest /= 4)
                incs.push_back(kIncrements[rest % 4]);
            for (int32_t n : counts()) {
                std::vector<GuardedVector> in;
                for (int v = 0; v < k.inputs; ++v)
                    in.emplace_back(n, incs[static_cast<size_t>(v)]);
                GuardedVector dst(n, incs.back());
                // This must run before the kernel, because it also fills the inputs and, for
                // accumulating kernels, the output the kernel reads.
                const GuardedVector expected = expectedOutput(k, in, dst, n);
                // Snapshots of the inputs, compared after the run to show that the kernel wrote
                // through dst only.
                std::vector<std::vector<uint32_t>> inBefore;
                uint32_t *ptrs[3] = {};
                for (int v = 0; v < k.inputs; ++v) {
                    inBefore.push_back(in[static_cast<size_t>(v)].words());
                    ptrs[v] = in[static_cast<size_t>(v)].data();
                }
                // incs.data() gives the input increments in input order. The output increment is
                // passed separately, although it is also the last entry.
                k.run(ptrs, incs.data(), dst.data(), incs.back(), n);
                ASSERT_TRUE(sameWords(dst.words(), expected.words(), k.type)) << where(k.name, n, incs);
                // ASSERT ends the whole test at the first mismatch, and the message identifies the
                // failing kernel, count and increments.
                for (int v = 0; v < k.inputs; ++v)
                    ASSERT_EQ(in[static_cast<size_t>(v)].words(), inBefore[static_cast<size_t>(v)])
                        << where(k.name, n, incs);
            }
        }
    }
}

// The output on one input (same pointer and increment, 0 included): each sample reads what the samples before it
// wrote, as the definition applied in index order does.
TEST(ArithmeticLayout, StridedKernelsWorkInPlaceOnEachInput)
{
    // Every input shares one increment, so the output pointer and its increment match the target
    // input exactly.
    for (const StridedKernel &k : kStrided)
        for (int target = 0; target < k.inputs; ++target)
            for (int32_t inc : {1, 2, 0, -1})
                for (int32_t n : counts()) {
                    std::vector<GuardedVector> in;
                    for (int v = 0; v < k.inputs; ++v)
                        in.emplace_back(n, inc);
                    for (int32_t i = 0; i < n; ++i)
                        for (int v = 0; v < k.inputs; ++v)
                            in[static_cast<size_t>(v)][i] = sampleWord(k.type, i, v);
                    // out refers to the target input itself, so the kernel reads and writes the
                    // same words.
                    GuardedVector &out = in[static_cast<size_t>(target)];
                    // The replay runs on a copy, so the kernel still starts from the original
                    // inputs. Updating the target in the copy sample by sample lets later samples
                    // see earlier writes where they share storage.
                    std::vector<GuardedVector> sequential = in;
                    for (int32_t i = 0; i < n; ++i) {
                        uint32_t x[3] = {};
                        for (int v = 0; v < k.inputs; ++v)
                            x[v] = sequential[static_cast<size_t>(v)][i];
                        // The target's current word serves as its input and also, for accumulating
                        // kernels, as the old output; scale-add run in place on its input
                        // therefore computes x*1.1 + x.
                        sequential[static_cast<size_t>(target)][i] = k.model(x, x[target]);
                    }
                    const GuardedVector &expected = sequential[static_cast<size_t>(target)];
                    uint32_t *ptrs[3] = {};
                    // All three slots hold inc, although only k.inputs of them are read.
                    int32_t incs[3] = {inc, inc, inc};
                    for (int v = 0; v < k.inputs; ++v)
                        ptrs[v] = in[static_cast<size_t>(v)].data();
                    k.run(ptrs, incs, out.data(), inc, n);
                    ASSERT_TRUE(sameWords(out.words(), expected.words(), k.type))
                        << where(k.name, n, {inc}) << " output on input " << target;
                }
}

// ---- Contiguous kernels ----

using ContiguousRun = void (*)(uint32_t *const *in, uint32_t *dst, int32_t n);
// inBlock: the sample falls in the four-lane blocks (the first 4 floor(n / 4)) rather than the one-by-one tail.
using ContiguousModel = uint32_t (*)(const uint32_t *x, uint32_t d, bool inBlock);

// Same shape as StridedKernel, for kernels that take no increments; the table below reads at most
// two inputs per kernel.
struct ContiguousKernel {
    const char *name;
    int inputs;
    bool accumulates;
    Sample type;
    ContiguousRun run;
    ContiguousModel model;
};

// These kernels always step by one, so their tests build every buffer with increment 1.
const ContiguousKernel kContiguous[] = {
    {"integer subtract", 2, false, Sample::Word,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         // Integer subtract is modelled by unsigned word subtraction, which wraps modulo 2^32:
         // 0x80000000 minus 1 gives 0x7FFFFFFF.
         kve_vecSubtract2x1Int32(as<int32_t>(in[0]), as<int32_t>(in[1]), as<int32_t>(d), n);
     },
     [](const uint32_t *x, uint32_t, bool) { return x[0] - x[1]; }},
    {"four-lane scale and offset", 1, false, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         // The block lanes are modelled as a rounded multiply followed by a rounded add, and the
         // tail as one fused operation, so the two parts may differ in the last bit.
         kve_vecScaleOffset_SIMD4(as<float>(in[0]), as<float>(d), 1.1f, -0.3f, n);
     },
     [](const uint32_t *x, uint32_t, bool inBlock) {
         return w(inBlock ? f(x[0]) * 1.1f + -0.3f : std::fma(f(x[0]), 1.1f, -0.3f));
     }},
    {"four-lane scale-add", 1, true, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         // Scale-add is split the same way, separate in the block and fused in the tail; the
         // four-lane square-add below is fused throughout.
         kve_vecScaleAdd_SIMD4(as<float>(in[0]), as<float>(d), 1.1f, n);
     },
     [](const uint32_t *x, uint32_t d, bool inBlock) {
         return w(inBlock ? f(d) + f(x[0]) * 1.1f : std::fma(f(x[0]), 1.1f, f(d)));
     }},
    {"four-lane square-add", 1, true, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) { kve_vecSquareAdd_SIMD4(as<float>(in[0]), as<float>(d), n); },
     [](const uint32_t *x, uint32_t d, bool) { return w(std::fma(f(x[0]), f(x[0]), f(d))); }},
    {"two-gain scale", 2, false, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         // -0.7*x1 is rounded first, and x0*1.1 is then fused into it with one more rounding;
         // weighted add below has the same shape with 0.3 and 0.7.
         kve_vecScale2x1(as<float>(in[0]), as<float>(in[1]), as<float>(d), 1.1f, -0.7f, n);
     },
     [](const uint32_t *x, uint32_t, bool) { return w(std::fma(f(x[0]), 1.1f, -0.7f * f(x[1]))); }},
    {"weighted add", 2, false, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         kve_vecWeightedAdd(as<float>(in[0]), as<float>(in[1]), as<float>(d), 0.3f, 0.7f, n);
     },
     [](const uint32_t *x, uint32_t, bool) { return w(std::fma(f(x[0]), 0.3f, 0.7f * f(x[1]))); }},
    {"asymmetric clip", 1, false, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         // std::max and std::min return their first argument when a comparison with NaN is false,
         // so a NaN sample passes through this model unclipped.
         kve_vecClipAsym(as<float>(in[0]), as<float>(d), -0.6f, 0.8f, n);
     },
     [](const uint32_t *x, uint32_t, bool) { return w(std::min(std::max(f(x[0]), -0.6f), 0.8f)); }},
    {"Fract32 asymmetric clip", 1, false, Sample::Word,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         // The Fract32 bounds are plain int32 words, so this clip is an exact integer comparison.
         kve_vecClipAsymFract32(as<int32_t>(in[0]), as<int32_t>(d), -0x30000000, 0x50000000, n);
     },
     [](const uint32_t *x, uint32_t, bool) { return w(std::min(std::max(q(x[0]), -0x30000000), 0x50000000)); }},
    {"soft clip", 1, false, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         kve_vecSoftClip(as<float>(in[0]), as<float>(d), 0.5f, 0.9f, n);
     },
     [](const uint32_t *x, uint32_t, bool) {
         const float v = f(x[0]);
         // Samples below the 0.5 knee return the input word itself, so -0.0 and small values keep
         // their exact bits.
         if (std::fabs(v) < 0.5f)
             return x[0];
         // For v = 1.0, qt = 0.5 / (0.9 - 1 + 1), which is about 0.556.
         const float qt = (std::fabs(v) - 0.5f) / (std::fma(-0.5f, 2.0f, 0.9f) + std::fabs(v));
         // Continuing that example, y is about 0.556 * 0.4 + 0.5, roughly 0.722, and then the sign
         // of v is restored.
         const float y = std::fma(qt, 0.9f - 0.5f, 0.5f);
         return w(v < 0.0f ? -y : y);
     }},
    {"Fract32 soft clip", 1, false, Sample::Word,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         // In this kernel the knee and ceiling come before the output pointer, unlike the float
         // soft clip above.
         kve_vecSoftClipFract32(as<int32_t>(in[0]), 0x40000000, 0x73333333, as<int32_t>(d), n);
     },
     [](const uint32_t *x, uint32_t, bool) {
         return w(kvetest::modelSoftClipFract32(q(x[0]), 0x40000000, 0x73333333));
     }},
    {"divide", 2, false, Sample::Float,
     [](uint32_t *const *in, uint32_t *d, int32_t n) {
         kve_vecDivide2x1(as<float>(in[0]), as<float>(in[1]), as<float>(d), n);
     },
     [](const uint32_t *x, uint32_t, bool inBlock) {
         // -0.0f also compares equal to 0.0f, so a zero divisor of either sign gives +0.0 in the
         // model, whatever the dividend, NaN included.
         if (f(x[1]) == 0.0f)
             return w(0.0f);
         // Block samples are modelled by kvetest::modelBlockQuotient, and tail samples by
         // correctly rounded IEEE division.
         return w(inBlock ? kvetest::modelBlockQuotient(f(x[0]), f(x[1]), true) : f(x[0]) / f(x[1]));
     }},
};

TEST(ArithmeticLayout, ContiguousKernelsTouchOnlyTheirSamples)
{
    for (const ContiguousKernel &k : kContiguous)
        for (int32_t n : counts()) {
            std::vector<GuardedVector> in;
            for (int v = 0; v < k.inputs; ++v)
                in.emplace_back(n, 1);
            GuardedVector dst(n, 1);
            for (int32_t i = 0; i < n; ++i) {
                for (int v = 0; v < k.inputs; ++v)
                    in[static_cast<size_t>(v)][i] = sampleWord(k.type, i, v);
                if (k.accumulates)
                    dst[i] = sampleWord(k.type, i, 3);
            }
            GuardedVector expected = dst;
            for (int32_t i = 0; i < n; ++i) {
                // Two slots are enough, because no contiguous kernel reads more than two inputs.
                uint32_t x[2] = {};
                for (int v = 0; v < k.inputs; ++v)
                    x[v] = in[static_cast<size_t>(v)][i];
                // inBlock is i < 4*floor(n/4). For n = 7, samples 0 to 3 are block samples and
                // samples 4 to 6 are tail; for n below 4, every sample is tail.
                expected[i] = k.model(x, expected[i], i < n / 4 * 4);
            }
            std::vector<std::vector<uint32_t>> inBefore;
            uint32_t *ptrs[2] = {};
            for (int v = 0; v < k.inputs; ++v) {
                inBefore.push_back(in[static_cast<size_t>(v)].words());
                ptrs[v] = in[static_cast<size_t>(v)].data();
            }
            k.run(ptrs, dst.data(), n);
            ASSERT_TRUE(sameWords(dst.words(), expected.words(), k.type)) << where(k.name, n, {});
            for (int v = 0; v < k.inputs; ++v)
                ASSERT_EQ(in[static_cast<size_t>(v)].words(), inBefore[static_cast<size_t>(v)]) << where(k.name, n, {});
        }
}

TEST(ArithmeticLayout, ContiguousKernelsWorkInPlaceOnEachInput)
{
    for (const ContiguousKernel &k : kContiguous)
        for (int target = 0; target < k.inputs; ++target)
            for (int32_t n : counts()) {
                std::vector<GuardedVector> in;
                for (int v = 0; v < k.inputs; ++v)
                    in.emplace_back(n, 1);
                for (int32_t i = 0; i < n; ++i)
                    for (int v = 0; v < k.inputs; ++v)
                        in[static_cast<size_t>(v)][i] = sampleWord(k.type, i, v);
                GuardedVector &out = in[static_cast<size_t>(target)];
                // With increment 1, each sample reads only its own words, so the expectation can
                // come from the unmodified inputs.
                GuardedVector expected = out;
                for (int32_t i = 0; i < n; ++i) {
                    uint32_t x[2] = {};
                    for (int v = 0; v < k.inputs; ++v)
                        x[v] = in[static_cast<size_t>(v)][i];
                    // x[target] stands in for the old output, so an accumulating kernel run in
                    // place sees d equal to its input: square-add gives x*x + x.
                    expected[i] = k.model(x, x[target], i < n / 4 * 4);
                }
                uint32_t *ptrs[2] = {};
                for (int v = 0; v < k.inputs; ++v)
                    ptrs[v] = in[static_cast<size_t>(v)].data();
                k.run(ptrs, out.data(), n);
                ASSERT_TRUE(sameWords(out.words(), expected.words(), k.type))
                    << where(k.name, n, {}) << " output on input " << target;
            }
}

// ---- Half sums and differences: two outputs ----

struct PairKernel {
    const char *name;
    Sample type;
    // Reads inputs a and b and writes the outputs sum and diff, all stepping by one.
    void (*run)(uint32_t *a, uint32_t *b, uint32_t *sum, uint32_t *diff, int32_t n);
    // Produces both expected output words for one pair of input words.
    void (*model)(uint32_t a, uint32_t b, uint32_t &sum, uint32_t &diff);
};

const PairKernel kPairs[] = {
    {"half sum and difference", Sample::Float,
     [](uint32_t *a, uint32_t *b, uint32_t *s, uint32_t *d, int32_t n) {
         kve_vecScaleSumDiff(as<float>(a), as<float>(b), as<float>(s), as<float>(d), n);
     },
     [](uint32_t a, uint32_t b, uint32_t &s, uint32_t &d) {
         // The model rounds a + b to float before scaling, and does the same for a - b.
         s = w((f(a) + f(b)) * 0.5f);
         d = w((f(a) - f(b)) * 0.5f);
     }},
    {"four-lane scaled sum and difference", Sample::Float,
     [](uint32_t *a, uint32_t *b, uint32_t *s, uint32_t *d, int32_t n) {
         kve_vecScaleSumDiff_SIMD4(as<float>(a), as<float>(b), as<float>(s), as<float>(d), 0.7071f, n);
     },
     [](uint32_t a, uint32_t b, uint32_t &s, uint32_t &d) {
         s = w((f(a) + f(b)) * 0.7071f);
         d = w((f(a) - f(b)) * 0.7071f);
     }},
    {"Fract32 half sum and difference", Sample::Word,
     [](uint32_t *a, uint32_t *b, uint32_t *s, uint32_t *d, int32_t n) {
         kve_vecScaleSumDiffFract32(as<int32_t>(a), as<int32_t>(b), as<int32_t>(s), as<int32_t>(d), n);
     },
     [](uint32_t a, uint32_t b, uint32_t &s, uint32_t &d) {
         // Both operands are halved with kvetest::floorDivPow2 before they are added or
         // subtracted, rather than halving the combined value.
         s = w(static_cast<int32_t>(kvetest::floorDivPow2(q(a), 1) + kvetest::floorDivPow2(q(b), 1)));
         d = w(static_cast<int32_t>(kvetest::floorDivPow2(q(a), 1) - kvetest::floorDivPow2(q(b), 1)));
     }},
    {"integer half sum and difference", Sample::Word,
     [](uint32_t *a, uint32_t *b, uint32_t *s, uint32_t *d, int32_t n) {
         kve_vecScaleSumDiffInt32(as<int32_t>(a), as<int32_t>(b), as<int32_t>(s), as<int32_t>(d), n);
     },
     [](uint32_t a, uint32_t b, uint32_t &s, uint32_t &d) {
         // The sum wraps first and is then divided with C++ truncation toward zero: INT32_MAX + 1
         // wraps to INT32_MIN and halves to -1073741824, and -3 + 0 halves to -1.
         s = w(wrap(int64_t{q(a)} + q(b)) / 2);
         d = w(wrap(int64_t{q(a)} - q(b)) / 2);
     }},
};

TEST(ArithmeticLayout, SumAndDifferenceKernelsWriteBothOutputsOnly)
{
    for (const PairKernel &k : kPairs)
        for (int32_t n : counts()) {
            GuardedVector a(n, 1);
            GuardedVector b(n, 1);
            for (int32_t i = 0; i < n; ++i) {
                a[i] = sampleWord(k.type, i, 0);
                b[i] = sampleWord(k.type, i, 1);
            }
            GuardedVector sum(n, 1);
            GuardedVector diff(n, 1);
            // These copies are taken before the model runs, so every word the kernel must not
            // write keeps its guard value.
            GuardedVector expectedSum = sum;
            GuardedVector expectedDiff = diff;
            for (int32_t i = 0; i < n; ++i)
                k.model(a[i], b[i], expectedSum[i], expectedDiff[i]);
            // The inputs are snapshotted so the test also shows the kernel never writes through a
            // or b.
            const std::vector<uint32_t> aBefore = a.words();
            const std::vector<uint32_t> bBefore = b.words();
            k.run(a.data(), b.data(), sum.data(), diff.data(), n);
            ASSERT_TRUE(sameWords(sum.words(), expectedSum.words(), k.type)) << where(k.name, n, {});
            ASSERT_TRUE(sameWords(diff.words(), expectedDiff.words(), k.type)) << where(k.name, n, {});
            ASSERT_EQ(a.words(), aBefore) << where(k.name, n, {});
            ASSERT_EQ(b.words(), bBefore) << where(k.name, n, {});
        }
}

// Both inputs of a sample are read before either output is written, so the outputs may take the input buffers in
// either order.
TEST(ArithmeticLayout, SumAndDifferenceOutputsMayBeEitherInputBuffer)
{
    // The counts cover fewer than four samples, exactly four, a block plus a tail, and longer
    // mixes; negative counts are already covered by the test above.
    for (const PairKernel &k : kPairs)
        for (bool sumOnA : {true, false})
            for (int32_t n : {1, 3, 4, 7, 16, 37}) {
                GuardedVector a(n, 1);
                GuardedVector b(n, 1);
                for (int32_t i = 0; i < n; ++i) {
                    a[i] = sampleWord(k.type, i, 0);
                    b[i] = sampleWord(k.type, i, 1);
                }
                GuardedVector expectedA = a;
                GuardedVector expectedB = b;
                // The model reads a[i] and b[i] before the kernel runs, so the expectation is what
                // reading both inputs before writing either one produces.
                for (int32_t i = 0; i < n; ++i) {
                    uint32_t s;
                    uint32_t d;
                    k.model(a[i], b[i], s, d);
                    expectedA[i] = sumOnA ? s : d;
                    expectedB[i] = sumOnA ? d : s;
                }
                // When sumOnA is true, the sum overwrites a and the difference overwrites b; when
                // false, the outputs swap buffers.
                if (sumOnA)
                    k.run(a.data(), b.data(), a.data(), b.data(), n);
                else
                    k.run(a.data(), b.data(), b.data(), a.data(), n);
                // sumOnA is appended to the message, printed as 1 or 0.
                ASSERT_TRUE(sameWords(a.words(), expectedA.words(), k.type)) << where(k.name, n, {}) << sumOnA;
                ASSERT_TRUE(sameWords(b.words(), expectedB.words(), k.type)) << where(k.name, n, {}) << sumOnA;
            }
}

} // namespace arithmetic_layout_test
