// How a caller's detection threshold (1..1000, 500 meaning "the model's own") becomes a spotter threshold, and the
// consistency a model's thresholds must have before any mapping.
#pragma once

#include <cstdint>

extern "C" {

enum { VTL_THRESHOLDS_OK = 0, VTL_THRESHOLDS_REFUSED = 1 };

// The user value v on the model's scale, in float32: 500 gives the default, 1 the low and 1000 the high threshold,
// linear between (v < 500: (v - 1)(default - low)/499 + low; v > 500: (v - 500)(high - default)/500 + default).
float vtlMathLinearRegDenormalize(int32_t value, float low, float high, float defaultThreshold);

// Clamps the first secondary threshold to at most the active one and the second to at most the first; refuses
// (VTL_THRESHOLDS_REFUSED) thresholds out of order, low > default or default > high, or any of them NaN.
int32_t validateThresholds(float activeThreshold, float low, float defaultThreshold, float high,
                           float *firstSecondary, float *secondSecondary);

} // extern "C"
