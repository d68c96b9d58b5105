/* The ZPT voice-energy and voice-activity feature: frames of 256 signed 16-bit samples in, per frame a voiced energy,
 * an ambient (background) energy and a voice flag out. Integer arithmetic throughout. A feature object comes from the
 * process heap when it is created; processing a frame allocates nothing. One thread at a time per object.
 *
 * Made for 16 kHz audio (a frame is 16 ms): the energies sum the spectrum from 1.25 to 5 kHz and the voice decision
 * looks for a pitch of 125 to 500 Hz at that rate; at another rate both move with it. The energy of a frame is
 * |X(k)|^2 of the unscaled DFT of its first 128 samples (16-bit units, zero-padded to 256 points), summed over the
 * even bins k = 20..80; the voiced and ambient energies are smoothed from it. The ambient energy of a steady tone of
 * amplitude a on a bin in that band settles near 4090 a^2 (a 2 kHz tone saturates it from a = 725, -33 dBFS), of
 * white noise of RMS s near 3850 to 4020 s^2. So loud speech saturates: in eight sentences spoken back to back,
 * peaking at -3 dBFS, the voiced energy stood at 2147483647 in 90% of the frames and the ambient in 46%; peaking at
 * -12 dBFS neither. The voice flag stays 0 until each tracker behind it has seen 60 frames fall below its running
 * average: about 2 s of speech or noise (digital silence does not count); a sentence of 1.84 s alone gave none.
 * docs/embedding.md gives these figures in full and tools/zpt_figures.py measures them. */
#ifndef KVE_ZPT_H
#define KVE_ZPT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Samples per frame. */
#define TISKAR_ZPT_FRAME 256

/* A new feature object, or null when the process heap cannot supply it. Objects run at once on different threads. */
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
    int64_t readIndex;     /* where the next frame starts; while bound, it runs through the brick up to its end */
    int64_t storedCount;   /* samples stored, at most the capacity (the bound brick's length while capacity is 0) */
} AppAudioRing;

/* Stores count samples at the write index, wrapping at the buffer's end (only the last capacity samples of a longer
 * brick survive); with capacity 0 binds the ring to the samples instead, all of them unread from the first, so that
 * they drain in count / 240 frames (the samples must outlive the frames taken). A null ring or samples, a negative
 * count, or a ring whose indices lie outside its buffer stores nothing. */
void AppAudioStoreBrick(AppAudioRing *ring, int16_t *samples, int16_t count);

/* True when a whole frame (240 samples or more) is unread. */
bool AppAudioFrameReady(const AppAudioRing *ring);

/* Samples stored and not yet taken (0 for a null ring or one whose indices lie outside its buffer). */
int64_t AppAudioNumUnprocessedSamples(const AppAudioRing *ring);

/* Takes the next frame: copies its samples offset .. offset + count - 1 to out, wrapping at the buffer's end, and
 * moves the read index one frame on (on a bound ring not past the brick's end). Count 0 skips a frame whether or not
 * it is unread. Returns 1 when a frame was taken or skipped; 0, with nothing changed, when fewer than 240 samples are
 * unread, when offset or count is negative or offset + count exceeds 240, or when the ring, out or the ring's indices
 * are unusable. */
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
