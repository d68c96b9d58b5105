// Constant tables of the wake-word engine, written by gen_trigger_tables.py; do not edit.
#pragma once

#include <cstdint>

extern "C" {

// T[k] = round(16384 / (1 + exp(-k / 128))), k = 0..1024: the positive half of the network's sigmoid.
extern const int16_t vtlSigmoidTable[1025];

// The front end's 400-point analysis window, Q31.
extern const int32_t poveyWindowCoefs[400];

// 32-point real transform: bit reversal of its 16 complex points.
extern const int32_t FFT32_DrTable[16];
// 32-point real transform: {cos, -sin} pairs in Q15, in the order the stages read them.
extern const int16_t FFT32_TwiddleTable[48];

// 64-point real transform: bit reversal of its 32 complex points.
extern const int32_t FFT64_DrTable[32];
// 64-point real transform: {cos, -sin} pairs in Q15, in the order the stages read them.
extern const int16_t FFT64_TwiddleTable[94];

// 128-point real transform: bit reversal of its 64 complex points.
extern const int32_t FFT128_DrTable[64];
// 128-point real transform: {cos, -sin} pairs in Q15, in the order the stages read them.
extern const int16_t FFT128_TwiddleTable[192];

// 256-point real transform: bit reversal of its 128 complex points.
extern const int32_t FFT256_DrTable[128];
// 256-point real transform: {cos, -sin} pairs in Q15, in the order the stages read them.
extern const int16_t FFT256_TwiddleTable[382];

// 512-point real transform: bit reversal of its 256 complex points.
extern const int32_t FFT512_DrTable[256];
// 512-point real transform: {cos, -sin} pairs in Q15, in the order the stages read them.
extern const int16_t FFT512_TwiddleTable[768];

} // extern "C"
