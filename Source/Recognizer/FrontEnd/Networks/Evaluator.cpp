// The integer activations' tables and lookups, and the fixed-point exponential and logarithm of the log-softmax.
// The tables are computed at compile time from their formulas, so they cannot drift from them.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <array>
#include <stdint.h>

#include "Recognizer/ConstExp.h"

namespace evaluator {

using recognizer_exp::exponential;
using recognizer_exp::kLn2;

// ln(x) for x > 0 in double at compile time: x = m 2^e with m in [1, 2), ln m = 2 atanh((m - 1) / (m + 1)).
constexpr double logarithm(double x)
{
    int e = 0;
    while (x >= 2.0) {
        x *= 0.5;
        ++e;
    }
    while (x < 1.0) {
        x *= 2.0;
        --e;
    }
    const double z = (x - 1.0) / (x + 1.0);
    const double z2 = z * z;
    double power = z;
    double sum = 0.0;
    for (int k = 1; k < 80; k += 2) {
        sum += power / k;
        power *= z2;
    }
    return 2.0 * sum + e * kLn2;
}

constexpr double sigmoid(double x)
{
    return 1.0 / (1.0 + exponential(-x));
}

// floor(x + 0.5) of a value well inside the 16-bit range.
constexpr int16_t nearest(double x)
{
    const double y = x + 0.5;
    const auto t = static_cast<int32_t>(y);
    return static_cast<int16_t>(static_cast<double>(t) > y ? t - 1 : t);
}

constexpr std::array<int16_t, 64> sigmoidTable()
{
    std::array<int16_t, 64> t{};
    for (int i = 0; i < 64; ++i)
        t[i] = nearest(sigmoid(4.0 * (i - 32) / 29.0) * 4096.0 * 4096.0 / 565.0);
    return t;
}

constexpr std::array<int16_t, 64> logSigmoidTable()
{
    std::array<int16_t, 64> t{};
    for (int i = 0; i < 64; ++i)
        t[i] = nearest(logarithm(sigmoid(2.0 * (i - 32) / 23.0)) * 1024.0 * 1024.0 / 356.0);
    return t;
}

// E[j] = 2048 exp((j - 63.5) / 64): exp(x / 2048) in Q11 over one octave below 1.
constexpr std::array<int16_t, 64> exponentialTable()
{
    std::array<int16_t, 64> t{};
    for (int j = 0; j < 64; ++j)
        t[j] = nearest(2048.0 * exponential((j - 63.5) / 64.0));
    return t;
}

// L[j] = 8192 ln(1 + (2j + 1) / 128): ln in Q13 at the middle of each 1/64 step above 1.
constexpr std::array<int16_t, 64> logarithmTable()
{
    std::array<int16_t, 64> t{};
    for (int j = 0; j < 64; ++j)
        t[j] = nearest(8192.0 * logarithm(1.0 + (2.0 * j + 1.0) / 128.0));
    return t;
}

constexpr std::array<int16_t, 64> kSigmoid = sigmoidTable();
constexpr std::array<int16_t, 64> kLogSigmoid = logSigmoidTable();
constexpr std::array<int16_t, 64> kExp = exponentialTable();
constexpr std::array<int16_t, 64> kLog = logarithmTable();
static_assert(kSigmoid[0] == 355 && kSigmoid[63] == 29287);
static_assert(kLogSigmoid[0] == -8373 && kLogSigmoid[63] == -192);
static_assert(kExp[0] == 759 && kExp[63] == 2032);
static_assert(kLog[0] == 64 && kLog[63] == 5646);

// E[64], the value past the table's top that closes its last interval.
constexpr int32_t kExpTop = 2064;
// ln 2 and ln 1e-5 in Q13.
constexpr int32_t kLn2Q13 = 5678;
constexpr int32_t kLogFloorQ13 = -94314;

} // namespace evaluator

// The 64 entries of a compile-time table, in order, as an array initialiser.
#define KVE_EVALUATOR_ROW(t, b) t[b], t[b + 1], t[b + 2], t[b + 3], t[b + 4], t[b + 5], t[b + 6], t[b + 7]
#define KVE_EVALUATOR_TABLE(t)                                                                                         \
    KVE_EVALUATOR_ROW(t, 0), KVE_EVALUATOR_ROW(t, 8), KVE_EVALUATOR_ROW(t, 16), KVE_EVALUATOR_ROW(t, 24),            \
        KVE_EVALUATOR_ROW(t, 32), KVE_EVALUATOR_ROW(t, 40), KVE_EVALUATOR_ROW(t, 48), KVE_EVALUATOR_ROW(t, 56)

extern "C" {

const int16_t slut[64] = {KVE_EVALUATOR_TABLE(evaluator::kSigmoid)};
const int16_t llut[64] = {KVE_EVALUATOR_TABLE(evaluator::kLogSigmoid)};

#undef KVE_EVALUATOR_TABLE
#undef KVE_EVALUATOR_ROW

int32_t dnnExpQ11(int32_t x)
{
    // Positive arguments are taken as 0 (the result is at most 1.0); the magnitude is kept in 64 bits.
    int64_t u = x < 0 ? -static_cast<int64_t>(x) : 0;
    int32_t n = 0;
    while (u > 2048) {
        u >>= 1;
        ++n;
    }
    const auto j = static_cast<int32_t>(63 - (u >> 5));
    const int32_t lo = evaluator::kExp[j < 0 ? 0 : j];
    const int32_t hi = j <= 62 ? evaluator::kExp[j + 1] : evaluator::kExpTop;
    int32_t r = lo + (((hi - lo) * (static_cast<int32_t>(u) - 32 * (63 - j))) >> 5);
    for (int32_t k = 0; k < n; ++k)
        r = (r * r) >> 11;
    return r;
}

int32_t dnnLogQ13(int32_t x)
{
    if (x <= 0)
        return evaluator::kLogFloorQ13;
    if (x > 16384)
        return evaluator::kLn2Q13;
    int32_t n = 0;
    while (x < 8192) {
        x *= 2;
        ++n;
    }
    int32_t b = (x - 8192) >> 7;
    if (b > 63)
        b = 63;
    return evaluator::kLog[b] - evaluator::kLn2Q13 * n;
}
}
