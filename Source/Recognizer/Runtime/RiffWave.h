// The WAVE reader's and writer's steps: chunk search, sample conversions and chunked writes.
#pragma once

#include <kve/kve_recognizer_runtime.h>

// The WAVE format tags the reader takes and the writer writes.
constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatMulaw = 7;
constexpr uint16_t kWaveFormatG721 = 0x40;

extern "C" {

/* Flag 0 finds the "RIFF" form whose type is chunk->id, flag 1 the chunk named chunk->id, within parent (null: the
 * whole file). 0 with the offset and size filled, else 1. */
int riffFindChunk(gsResult *result, FILE *stream, riffChunk *chunk, const riffChunk *parent, int32_t searchFlag);
/* Seeks to the end of the chunk's data. */
int riffSkip(gsResult *result, FILE *stream, const riffChunk *chunk);
int riffConvertPcm(gsResult *result, const riffFormat *format, const riffChunk *data, const uint8_t *bytes,
                   int16_t **samples, uint32_t *count, int32_t channelMode);
int riffReadUlaw(gsResult *result, const riffFormat *format, const riffChunk *data, const uint8_t *bytes,
                 int16_t **samples, uint32_t *count, int32_t channelMode);
int riffReadG721(gsResult *result, const riffFormat *format, const riffChunk *data, const uint8_t *bytes,
                 int16_t **samples, uint32_t *count, int32_t channelMode);
/* Writes elementSize * count bytes in writes of at most 10000; count, or 0xFFFFFFFF when a write stores nothing. */
uint32_t riffWriteChunked(const void *buffer, size_t elementSize, uint32_t count, FILE *stream);
/* Writes one little-endian 32-bit word; 0, or 1 with the system error text appended to result. */
int riffWriteU32(gsResult *result, FILE *stream, uint32_t value);

}
