// e^x at compile time for the recognizer's fixed-point tables, which are computed from their formulas so that they
// cannot drift from them.
#pragma once

#include <stdint.h>

namespace recognizer_exp {

inline constexpr double kLn2 = 0.69314718055994530942;

// exp(x) in double at compile time: x = n ln 2 + r with |r| <= ln 2 / 2, a Taylor series for exp(r), then 2^n.
inline constexpr double exponential(double x)
{
    const double q = x / kLn2;
    const int64_t n = static_cast<int64_t>(q < 0.0 ? q - 0.5 : q + 0.5);
    const double r = x - static_cast<double>(n) * kLn2;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= r / k;
        sum += term;
    }
    for (int64_t k = 0; k < n; ++k)
        sum *= 2.0;
    for (int64_t k = 0; k > n; --k)
        sum *= 0.5;
    return sum;
}

} // namespace recognizer_exp
