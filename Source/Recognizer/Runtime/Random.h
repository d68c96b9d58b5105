// The lagged-Fibonacci generator's block step, and its first value for a seed.
#pragma once

#include <kve/kve_recognizer_runtime.h>

extern "C" {

/* Writes count values (at least SRANDOM_LAG; fewer writes nothing) and advances the state. */
void srandomFill(uint32_t *state, uint32_t *output, size_t count);

/* The first value of a generator seeded with seed, as srandomCreate then srandomNext give it, without making one:
 * no allocation, and a fraction of the seeding's work. */
uint32_t srandomFirstValue(uint32_t seed);

}
