// The G.721 coder's state steps, shared by its encoder and decoder.
#pragma once

#include <kve/kve_recognizer_runtime.h>

extern "C" {

/* Sets the state every stream starts from. */
void g721Reset(g721State *state);
/* Decodes one 4-bit code (the low nibble of code) to a 16-bit sample: the reconstructed signal times 4. */
int16_t g721DecodeSample(int32_t code, g721State *state);
/* Adapts the state after one code, from that step's scale factor y, quantised difference dq (sign and
 * magnitude, sign bit 15), reconstructed signal sr and partial reconstruction dqsez. Each argument is taken at
 * the standard's width: the low 4 bits of code, 13 of y, 16 of sr and dqsez. */
void g721Update(int32_t code, int32_t y, int32_t dq, int32_t sr, int32_t dqsez, g721State *state);

}
