// What the network code shares inside the library: the table lookups of the integer activations, which the general
// evaluators and the compact scorer both read through a table of their own.
#pragma once

#include <kve/kve_recognizer_networks.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <stdint.h>

extern "C" {

// The Q12 sigmoid of a Q12 value by linear interpolation in a 64-entry sigmoid table (slut or a model's copy):
// k = (v x 116) >> 16, i = k + 32; below the table 0, above it 4096.
int16_t dnnSigmoidLookup(int32_t v, const int16_t *table);

// The Q10 log-sigmoid of a Q12 value by linear interpolation in a 64-entry log-sigmoid table (llut or a model's copy):
// k = (v x 184) >> 16, i = k + 32; below the table belowTable, above it 0.
int16_t dnnLogSigmoidLookup(int32_t v, const int16_t *table, int32_t belowTable);

}
