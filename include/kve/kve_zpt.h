/* The ZPT voice-energy and voice-activity feature: frames of 256 signed 16-bit samples in, per frame a voiced energy,
 * an ambient (background) energy and a voice flag out. Integer arithmetic throughout. A feature object comes from the
 * process heap when it is created; processing a frame allocates nothing. One thread at a time per object. */
#ifndef KVE_ZPT_H
#define KVE_ZPT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Samples per frame. */
#define TISKAR_ZPT_FRAME 256

/* A new feature object, or null when the process heap cannot supply it. */
void *tiskar_zpt_create(void);

/* Runs one frame, in order after the previous one: writes the voiced and the ambient energy (never negative, each
 * saturated to 2147483647) and the voice flag (0 or 1). Returns 0, or -1 with nothing written when the
 * handle or the frame is null; a null output pointer skips that output. */
int32_t tiskar_zpt_process(void *handle, const int16_t frame[TISKAR_ZPT_FRAME], uint32_t *voiced, uint32_t *ambient,
                           uint32_t *vad);

/* Frees the object and everything it holds; null does nothing. */
void tiskar_zpt_destroy(void *handle);

#ifdef __cplusplus
}
#endif

#endif /* KVE_ZPT_H */
