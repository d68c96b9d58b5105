// The ring buffer's reservations, transfers and properties, which only the recognizer's own code uses.
#pragma once

#include <kve/kve_recognizer_runtime.h>

extern "C" {

void *bufferWritePtr(buffer *ring, size_t wanted, size_t *granted);
void bufferCommit(buffer *ring, size_t items);
void *bufferReadPtr(buffer *ring, size_t *available);
void bufferAdvance(buffer *ring, size_t items);
void bufferDestroyData(void *ring);

}
