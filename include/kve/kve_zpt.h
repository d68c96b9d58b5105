/* The ZPT voice-energy and voice-activity feature: frames of 256 signed 16-bit samples in, per frame a voiced energy,
 * an ambient (background) energy and a voice flag out. Integer arithmetic throughout. A feature object comes from the
 * process heap when it is created; processing a frame allocates nothing. One thread at a time per object. */
#ifndef KVE_ZPT_H
#define KVE_ZPT_H

#include <stdbool.h>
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

/* App-audio frames: a host stores bricks of 16-bit samples in a ring it owns (zero-initialised by the host) and takes
 * them out in frames of 240 samples. The hooks only read and write the record and its buffer, take no lock and
 * allocate nothing; one writer and one reader must not run at once on a ring unless the host serialises them. */
#define APP_AUDIO_FRAME 240

typedef struct AppAudioRing {
    int64_t framesTaken;   /* frames taken or skipped */
    int64_t reserved[2];   /* not touched by the hooks */
    int16_t *buffer;       /* capacity samples, or the bound brick while capacity is 0 */
    int64_t capacity;      /* samples in buffer; 0 binds each stored brick in place instead of copying */
    int64_t writeIndex;    /* where the next brick goes */
    int64_t readIndex;     /* where the next frame starts */
    int64_t storedCount;   /* samples stored, at most the capacity (the bound brick's length while capacity is 0) */
} AppAudioRing;

/* Stores count samples at the write index, wrapping at the buffer's end (only the last capacity samples of a longer
 * brick survive); with capacity 0 binds the ring to the samples instead. A null ring or samples, a negative count,
 * or a ring whose indices lie outside its buffer stores nothing. */
void AppAudioStoreBrick(AppAudioRing *ring, int16_t *samples, int16_t count);

/* True when a whole frame (240 samples or more) is unread. */
bool AppAudioFrameReady(const AppAudioRing *ring);

/* Samples stored and not yet taken (0 for a null ring or one whose indices lie outside its buffer). */
int64_t AppAudioNumUnprocessedSamples(const AppAudioRing *ring);

/* Takes the next frame: copies its samples offset .. offset + count - 1 to out, wrapping at the buffer's end, and
 * moves the read index one frame on. Count 0 skips a frame whether or not it is unread. Returns 1 when a frame was
 * taken or skipped; 0, with nothing changed, when fewer than 240 samples are unread, when offset or count is negative
 * or offset + count exceeds 240, or when the ring, out or the ring's indices are unusable. */
int32_t AppAudioGetFrame(AppAudioRing *ring, int16_t offset, int16_t count, int16_t *out);

/* Power-mode requests of the low-power front end: accepted and ignored, returning 0. */
int32_t AppAudioLPSDIncreasePowerMode(void);
int32_t AppAudioLPSDDecreasePowerMode(void);

/* The recognizer interface's log hooks: they log nothing. */
void QuenbarLogInit(void);
void QuenbarLog(void);
void QuenbarPrintLog(void);

#ifdef __cplusplus
}
#endif

#endif /* KVE_ZPT_H */
