/*
 * Maps a 1..1000 user value piecewise-linearly onto a model's threshold scale around 500, and
 * checks threshold order while clamping the secondary thresholds downward.
 */
#include "Voice/Trigger/Thresholds.h"

extern "C" {

float vtlMathLinearRegDenormalize(int32_t value, float low, float high, float defaultThreshold)
{
    if (value == 500)
        return defaultThreshold;
    // The lower branch subtracts 1 so that value 1 lands exactly on low: with low 0 and default
    // 0.5, value 250 gives 249 x 0.5 / 499 ≈ 0.2495.
    if (value < 500)
        return static_cast<float>(value - 1) * (defaultThreshold - low) / 499.0f + low;
    return static_cast<float>(value - 500) * (high - defaultThreshold) / 500.0f + defaultThreshold;
}

int32_t validateThresholds(float activeThreshold, float low, float defaultThreshold, float high,
                           float *firstSecondary, float *secondSecondary)
{
    if (firstSecondary == nullptr || secondSecondary == nullptr)
        return VTL_THRESHOLDS_REFUSED;
    if (*firstSecondary > activeThreshold)
        *firstSecondary = activeThreshold;
    // Runs after the first clamp, so the second also ends at or below the active threshold.
    if (*secondSecondary > *firstSecondary)
        *secondSecondary = *firstSecondary;
    return low <= defaultThreshold && defaultThreshold <= high ? VTL_THRESHOLDS_OK : VTL_THRESHOLDS_REFUSED;
}

} // extern "C"
