// The vector and matrix views the wake-word engine passes between its stages: fixed-point rows carry their fraction
// bits beside the values, so each stage knows the scale of what it receives.
#pragma once

#include <cstdint>

#include "kve/kve_wakeword.h" // constFloatVector_t: score vectors reach the caller too

extern "C" {

// 16-bit fixed-point values with `fractionBits` fraction bits.
typedef struct sfixVector_t {
    int16_t *data;
    int32_t length;
    int32_t fractionBits;
} sfixVector_t;

typedef struct constSFixVector_t {
    const int16_t *data;
    int32_t length;
    int32_t fractionBits;
} constSFixVector_t;

// Rows of 16-bit values one after another, each row with its own fraction bits.
typedef struct constRnSFixMatrix_t {
    const int16_t *data;
    int32_t rows;
    int32_t columns;
    const int8_t *fractionBits;
    int32_t fractionBitsCount;
} constRnSFixMatrix_t;

typedef struct floatMatrix_t {
    float *data;
    int32_t rows;
    int32_t columns;
} floatMatrix_t;

} // extern "C"
