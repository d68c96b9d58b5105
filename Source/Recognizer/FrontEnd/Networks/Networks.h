// What the network code shares inside the library: the table lookups of the integer activations, which the general
// evaluators and the compact scorer both read through a table of their own.
#pragma once

#include <kve/kve_recognizer_networks.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <stdint.h>

#include <atomic>

// The lookups sit here, inline, because every row of every integer layer goes through one of them.
namespace networks_lookup {

// (v x m) >> 16 with the product wrapping in 32 bits, as the fixed-point lookups index their tables.
inline int32_t tableStep(int32_t v, uint32_t m)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) * m) >> 16;
}

} // namespace networks_lookup

extern "C" {

// The Q12 sigmoid of a Q12 value by linear interpolation in a 64-entry sigmoid table (slut or a model's copy):
// k = (v x 116) >> 16, i = k + 32; below the table 0, above it 4096.
inline int16_t dnnSigmoidLookup(int32_t v, const int16_t *table)
{
    const int32_t k = networks_lookup::tableStep(v, 116);
    const auto i = static_cast<int16_t>(k + 32);
    if (i < 0)
        return 0;
    if (i > 62)
        return 4096;
    const auto d = static_cast<int16_t>(static_cast<uint32_t>(v) - 565u * static_cast<uint32_t>(k));
    return static_cast<int16_t>((d * table[i + 1] + (565 - d) * table[i]) >> 12);
}

// The Q10 log-sigmoid of a Q12 value by linear interpolation in a 64-entry log-sigmoid table (llut or a model's copy):
// k = (v x 184) >> 16, i = k + 32; below the table belowTable, above it 0.
inline int16_t dnnLogSigmoidLookup(int32_t v, const int16_t *table, int32_t belowTable)
{
    const int32_t k = networks_lookup::tableStep(v, 184);
    const auto i = static_cast<int16_t>(k + 32);
    if (i < 0)
        return static_cast<int16_t>(belowTable);
    if (i > 62)
        return 0;
    const auto d = static_cast<int16_t>(static_cast<uint32_t>(v) - 356u * static_cast<uint32_t>(k));
    return static_cast<int16_t>((d * table[i + 1] + (356 - d) * table[i]) >> 10);
}
}

// ---- the vector-unit probe ----

// The probe's feature word: 0 until the first probe, then bit 0 and what the CPU description named (2 a vector unit,
// 4 fused multiply-add vectors, 8 DSP extensions). Filled once without a lock: racing probes store the same word.
extern std::atomic<uint32_t> afeats;

extern "C" {

// The feature word a CPU description in /proc/cpuinfo's format gives: its lines scanned the way the probe scans the
// file, up to the first "Features" or "flags" line; bit 0 always set.
uint32_t simdFeaturesFromText(const char *text);

// For tests: forgets the probe's result, so the next probe reads path (null: /proc/cpuinfo), which must outlive it.
void simdProbeReset(const char *path);
}
