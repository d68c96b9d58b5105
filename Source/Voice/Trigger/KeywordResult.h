// What a decoder hands the call layer for each detection: the keyword result and the metadata record the call layer
// serialises into the result's metadata blob. Both decoder kinds fill them the same way.
#pragma once

#include <cstdint>

#include "kve/kve_wakeword.h"

extern "C" {

typedef struct _KeywordResult {
    int64_t beginSampleIndex; // counted from the first pushed sample
    int64_t endSampleIndex;
    const char *keyword;
    uint32_t detectionFlag; // 1 for the types that are detections (DetectionEvent::isDetection), else 0
    float confidence;
    VeltoLiteMetadataBlob metadataBlob;
} _KeywordResult;

typedef struct VeltoLiteMetadata {
    int32_t formatVersion;
    const char *engineBuild;
    const char *modelVersion;
    int64_t beginSampleIndex;
    int64_t endSampleIndex;
    const char *keyword;
    float scores[4];
    int32_t keptValue;          // stays at its default
    int64_t endMilliseconds;    // end sample index in milliseconds
    int64_t sincePreviousMilliseconds; // from the previous detection's begin to this one's; -1 for the first
    int64_t trailingValue;      // 0 once filled
} VeltoLiteMetadata;

// Receives one detection: the result and its metadata, both valid only during the call.
typedef void (*vtlKeywordResultFn)(void *context, const _KeywordResult *result, const VeltoLiteMetadata *metadata);

} // extern "C"

inline constexpr char sEngineBuildID[] = "1.0.2-3c0bc57";

inline constexpr VeltoLiteMetadata VeltoLiteMetadata_Default = {
    1, "", "", -1, -1, "", {-1.0f, -1.0f, -1.0f, -1.0f}, -1, -1, -1, -1};

// `samples` in whole milliseconds at `samplesPerMs` samples a millisecond, truncated; 0 for a frame model without a
// rate (divisor 0). Sample indices are never negative, so no quotient overflows.
inline int64_t vtlSamplesToMilliseconds(int64_t samples, int32_t samplesPerMs)
{
    return samplesPerMs == 0 ? 0 : samples / samplesPerMs;
}

// The metadata of one detection from the default: build text, model version, span, keyword, the four scores, the end
// time and the time since the previous detection's begin (0 when not later, -1 when `previousBegin` is -1: none).
inline VeltoLiteMetadata vtlKeywordMetadata(const char *modelVersion, int64_t beginSample, int64_t endSample,
                                            const char *keyword, const float (&scores)[4], int32_t samplesPerMs,
                                            int64_t previousBegin)
{
    VeltoLiteMetadata metadata = VeltoLiteMetadata_Default;
    metadata.engineBuild = sEngineBuildID;
    metadata.modelVersion = modelVersion;
    metadata.beginSampleIndex = beginSample;
    metadata.endSampleIndex = endSample;
    metadata.keyword = keyword;
    for (int k = 0; k < 4; ++k)
        metadata.scores[k] = scores[k];
    metadata.endMilliseconds = vtlSamplesToMilliseconds(endSample, samplesPerMs);
    const int64_t since = beginSample - previousBegin;
    metadata.sincePreviousMilliseconds =
        previousBegin == -1 ? -1 : since > 0 ? vtlSamplesToMilliseconds(since, samplesPerMs) : 0;
    metadata.trailingValue = 0;
    return metadata;
}
