// The lagged-Fibonacci generator's block step.
#pragma once

#include <kve/kve_recognizer_runtime.h>

extern "C" {

/* Writes count values (at least SRANDOM_LAG; fewer writes nothing) and advances the state. */
void srandomFill(uint32_t *state, uint32_t *output, size_t count);

}
