/* wake_then_spot: a product's main loop on a WAV file. It listens for the wake word, hears one command after it
 * through the phrase spotter, then listens for the wake word again.
 *
 *   wake_then_spot IMAGE MODEL SEARCH in.wav
 *
 * IMAGE is a wake-word image (the installed share/kve/D.en-US.zarni.bin), MODEL a recognizer model (share/kve/
 * phones.model) and SEARCH a phrase-spotting search compiled for it by
 *
 *   kve_phrases MODEL LEXICON user.search "play music" "lights off" "open the door"
 *
 * in.wav must be at 16 kHz (the image hears no other rate), 16-bit or 8-bit PCM, mono or stereo (mixed to mono);
 * other files are refused. It is handed over 10 ms at a time, as a microphone would, and nothing is read ahead of
 * the sample a live host would have. One line per event, in seconds from the file's first sample: a keyword, then
 * the command heard within 4 s of its end, or "no command":
 *
 *   keyword 0.65 0.87
 *   command 1.83 2.35 lights off
 *
 * Exit status 0 once the whole file is heard; 1 on a failure, whose reason goes to standard error. */
#include <kve/kve_recognizer.h>
#include <kve/kve_wakeword.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE 16000
#define FRAME 160 /* one push of the wake-word decoder: 10 ms */
#define BLOCK 480 /* one pipe call of the recognizer: 30 ms, the size it is created for */

/* The level stage brings speech whose peaks lie anywhere from -45 to -6 dBFS to peaks at -6 dBFS, where the image
 * hears the keyword. A peak envelope of the input sets a gain of GAIN_DB that a limiter of ratio RATIO takes back
 * above THRESHOLD_DB, so loud enough speech leaves at THRESHOLD_DB + GAIN_DB. The envelope rises within a fraction of
 * a millisecond (ATTACK_MS) and falls over RELEASE_MS: the gain holds across the pauses between words, where a fast
 * release would lift the room's noise toward the speech. The gain multiplies the audio LOOK_AHEAD samples late, so it
 * has come down before a word's first peak instead of flattening the word's rise: everything the decoder and the
 * spotter hear is that much behind the file. */
#define THRESHOLD_DB -46.0f
#define GAIN_DB 40.0f
#define RATIO 100.0f
#define ATTACK_MS 0.1f
#define RELEASE_MS 10000.0f
#define LOOK_AHEAD (RATE / 10)
/* The image hears a keyword that begins at least 0.3 s of dithered audio after Initialize. */
#define LEAD_IN (3 * RATE / 10)
/* How long the spotter waits for a command after the keyword's end. */
#define COMMAND_LIMIT (4 * RATE)
/* Recent levelled audio: the spotter replays it from the keyword's end (0.45 s back when the detection comes), the
 * decoder, dithered, from LEAD_IN before the command's end. The spotter hears it undithered rather than the raw input
 * or what the decoder hears: of 106 commands after keywords found in voices no model learnt, clean, in a room, in
 * noise and at -30 dBFS, it spotted 99 right on it, 98 on the raw input and 94 dithered. A multiple of
 * FRAME and BLOCK. */
#define HISTORY (2 * RATE)
/* How long a spot waits after its phrase may have ended, in ms: a later, better ending can still win meanwhile. */
#define SPOT_DELAY_MS 300.0f

typedef struct Stage {
    float attack, release; /* the envelope's smoothing coefficients per sample */
    float envelope;        /* full scale 1.0; from 0: the full gain until the first word's peaks */
    float delayed[LOOK_AHEAD];
    int64_t produced;         /* stream samples made so far: stream position p is file sample p - LOOK_AHEAD */
    int16_t history[HISTORY]; /* the levelled stream at positions produced - HISTORY .. produced - 1 */
    uint32_t seed;            /* the dither's generator */
} Stage;

/* Triangular dither as the images learnt it: two independent uniform integers in -256..255, summed. */
static int dither(Stage *s)
{
    s->seed = s->seed * 1664525u + 1013904223u;
    const int a = (int)(s->seed >> 23) - 256;
    s->seed = s->seed * 1664525u + 1013904223u;
    return a + (int)(s->seed >> 23) - 256;
}

/* Levels one frame of input (FRAME samples) into the history. */
static void level_frame(Stage *s, const int16_t *in)
{
    for (int i = 0; i < FRAME; ++i) {
        const float x = in[i] / 32768.0f;
        const float size = fabsf(x);
        s->envelope += (size > s->envelope ? s->attack : s->release) * (size - s->envelope);
        const float envelopeDb = s->envelope > 0.0f ? 20.0f * log10f(s->envelope) : THRESHOLD_DB;
        const float overDb = envelopeDb > THRESHOLD_DB ? envelopeDb - THRESHOLD_DB : 0.0f;
        const float gain = powf(10.0f, (GAIN_DB - (1.0f - 1.0f / RATIO) * overDb) / 20.0f);
        const int64_t p = s->produced + i;
        const float late = s->delayed[p % LOOK_AHEAD];
        s->delayed[p % LOOK_AHEAD] = x;
        const float v = late * gain * 32768.0f;
        s->history[p % HISTORY] = (int16_t)(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v);
    }
    s->produced += FRAME;
}

/* What the detection callback hands back: the callback has no context of the host's but the decoder. */
static struct {
    VeltoLiteDecoderHandle decoder;
    int64_t base;       /* the stream position of the first sample pushed since Initialize */
    int pushing;        /* inside a push, where the callback may destroy the decoder */
    int heard;          /* a keyword waits for its command */
    int64_t begin, end; /* its span, stream positions */
} listener;

static void on_detection(VeltoLiteDecoderHandle decoder, const VeltoLiteResult *r)
{
    (void)decoder;
    if (listener.heard)
        return; /* one keyword at a time: another delivered before its command is heard is dropped */
    listener.heard = 1;
    listener.begin = listener.base + r->beginSampleIndex;
    listener.end = listener.base + r->endSampleIndex;
    /* Stop listening at once: the audio after the keyword is the command's. */
    if (listener.pushing)
        VeltoLiteDecoder_Destroy(&listener.decoder);
}

/* Pushes one frame; a keyword in it stops the decoder from within (listener.decoder is then null). The push cannot
 * fail: the decoder is set and the count is FRAME. */
static void push(const int16_t *frame)
{
    listener.pushing = 1;
    VeltoLiteDecoder_PushAudioSamples(listener.decoder, frame, FRAME);
    listener.pushing = 0;
}

/* The stream at position p as the decoder hears it: dithered, the sum saturated; before the file, dither alone. */
static void heard_frame(Stage *s, int64_t p, int16_t *out)
{
    for (int i = 0; i < FRAME; ++i) {
        const int v = (p + i >= 0 ? s->history[(p + i) % HISTORY] : 0) + dither(s);
        out[i] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

/* Initializes the decoder and pushes the stream from LEAD_IN before `from` up to what has been produced, stopping at a
 * keyword. */
static int listen_from(Stage *s, const VeltoLiteDecoderConfig *config, int64_t from)
{
    VeltoLiteSessionInfo info;
    int64_t p = from - from % FRAME - LEAD_IN;
    if (p < s->produced - HISTORY)
        p = s->produced - HISTORY;
    const int32_t code = VeltoLiteDecoder_Initialize(config, &info, &listener.decoder);
    if (code != VELTOLITE_OK)
        return fprintf(stderr, "wake_then_spot: VeltoLiteDecoder_Initialize failed: %d\n", code), 0;
    listener.base = p;
    for (int16_t frame[FRAME]; p < s->produced && listener.decoder != NULL; p += FRAME) {
        heard_frame(s, p, frame);
        push(frame);
    }
    return 1;
}

static double seconds(int64_t p) { return (double)(p - LOOK_AHEAD) / RATE; }

/* Says why a recognizer call failed: the session's text, or `what` when it holds none. Returns 0 to pass on. */
static int fail(const qhvSession_t *session, const char *what)
{
    const char *reason = qhvGetLastError(session);
    fprintf(stderr, "wake_then_spot: %s\n", reason != NULL && reason[0] != '\0' ? reason : what);
    return 0;
}

/* A command being heard: the spotter and the stream position it has been piped up to. */
typedef struct Command {
    qhvRecog_t *recog;
    qhvSearch_t *search;
    int64_t start, piped;
} Command;

static int open_command(qhvSession_t *session, const char *model, const char *path, Command *c)
{
    c->recog = qhvRecogCreateFromFile(session, model, BLOCK, 0, 0);
    if (c->recog == NULL)
        return fail(session, "qhvRecogCreateFromFile failed");
    c->search = qhvSearchCreateFromFile(session, c->recog, path, 1);
    uint32_t words = 0;
    if (c->search == NULL || !qhvSearchPhrases(session, c->search, NULL, &words) || words == 0)
        return fail(session, "the search holds no phrases");
    if (qhvRecogGetSampleRate(session, c->recog) != RATE)
        return fail(session, "the model is not a 16 kHz model");
    /* Binding resets the recognizer: the spot's times count from c->start. */
    if (!qhvPhrasespotConfigSet(session, c->recog, c->search, PS_DELAY, SPOT_DELAY_MS) ||
        !qhvRecogInit(session, c->recog, c->search, QHV_INIT_MODE_RESULTS))
        return fail(session, "the spotter cannot be set up");
    return 1;
}

/* The recognizer goes first: the search lends it its decoder. */
static void close_command(Command *c)
{
    qhvRecogDestroy(c->recog);
    qhvSearchDestroy(c->search);
    c->recog = NULL;
    c->search = NULL;
}

/* Prints the spot and gives the stream position where the command ended, to listen from; -1 on a failure. */
static int64_t print_command(qhvSession_t *session, const Command *c)
{
    float score = 0.0f;
    char *text = NULL, *words = NULL;
    if (!qhvRecogResult(session, c->recog, &score, &text, &words, NULL, NULL, NULL, NULL, NULL))
        return fail(session, "qhvRecogResult failed"), -1;
    /* One line per word, "begin end word score", in ms since the spotter was bound. */
    long begin = -1, end = 0, wordBegin = 0, wordEnd = 0;
    for (const char *line = words; line != NULL && sscanf(line, "%ld %ld", &wordBegin, &wordEnd) == 2;) {
        begin = begin < 0 ? wordBegin : begin;
        end = wordEnd;
        line = strchr(line, '\n');
        line = line != NULL ? line + 1 : NULL;
    }
    if (begin < 0)
        begin = end = 0;
    const int64_t first = c->start + begin * (RATE / 1000), last = c->start + end * (RATE / 1000);
    printf("command %.2f %.2f %s\n", seconds(first), seconds(last), text != NULL ? text : "");
    /* A spot the flush brought out may end in its tail, beyond the stream. */
    return last < c->piped ? last : c->piped;
}

/* Pipes the stream on from c->piped in blocks. Returns the position to listen from again once the command is heard
 * or the limit has passed (or, at the end of the file, all is piped); 0 while it goes on; -1 on a failure. */
static int64_t hear_command(qhvSession_t *session, Command *c, Stage *s, int ended)
{
    int16_t block[BLOCK];
    uint16_t status = 0;
    while (c->piped < s->produced && (ended || s->produced - c->piped >= BLOCK)) {
        const int n = s->produced - c->piped < BLOCK ? (int)(s->produced - c->piped) : BLOCK;
        for (int i = 0; i < n; ++i)
            block[i] = s->history[(c->piped + i) % HISTORY];
        if (!qhvRecogPipe(session, c->recog, (uint64_t)n, block, QHV_PIPE_SEARCH_ONLY, &status))
            return fail(session, "qhvRecogPipe failed"), -1;
        c->piped += n;
        if (status == QHV_PIPE_STATUS_RESULT)
            return print_command(session, c);
        if (c->piped - c->start >= COMMAND_LIMIT)
            break;
    }
    if (!ended && c->piped - c->start < COMMAND_LIMIT)
        return 0;
    /* The flush decides a phrase that may still be ending. One that ends on the last sample piped, as a command cut by
     * the limit does, comes out only of a second flush's tail. */
    for (int flushes = 0; flushes < 2; ++flushes) {
        if (!qhvRecogPipeFlush(session, c->recog, QHV_PIPE_SEARCH_ONLY, &status))
            return fail(session, "qhvRecogPipeFlush failed"), -1;
        if (status == QHV_PIPE_STATUS_RESULT)
            return print_command(session, c);
    }
    printf("no command\n");
    return c->piped;
}

static void *read_file(const char *path, long *bytes)
{
    FILE *f = fopen(path, "rb");
    void *data = NULL;
    if (f != NULL && fseek(f, 0, SEEK_END) == 0 && (*bytes = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (data = malloc((size_t)*bytes)) != NULL && fread(data, 1, (size_t)*bytes, f) != (size_t)*bytes) {
        free(data);
        data = NULL;
    }
    if (f != NULL)
        fclose(f);
    return data; /* malloc's alignment is a multiple of 4, as the image needs */
}

/* Serves what the last push or destroy left: a keyword starts a command; a command heard (or timed out) sends the
 * decoder back to listening from its end. 0 on a failure. */
static int serve(qhvSession_t *session, const char *model, const char *search, const VeltoLiteDecoderConfig *config,
                 Command *c, Stage *s, int ended)
{
    for (;;) {
        if (listener.heard && c->recog == NULL) {
            printf("keyword %.2f %.2f\n", seconds(listener.begin), seconds(listener.end));
            listener.heard = 0;
            if (!open_command(session, model, search, c))
                return 0;
            c->start = c->piped = listener.end > s->produced - HISTORY ? listener.end : s->produced - HISTORY;
        }
        if (c->recog == NULL)
            return 1;
        const int64_t next = hear_command(session, c, s, ended);
        if (next <= 0)
            return next == 0;
        close_command(c);
        if (ended && next >= s->produced)
            return 1; /* nothing is left to listen to */
        if (!listen_from(s, config, next))
            return 0;
    }
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: wake_then_spot IMAGE MODEL SEARCH in.wav\n");
        return 1;
    }
    static Stage stage; /* its history is 64 KB: kept off the stack */
    Command command = {0};
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    VeltoLiteModelAttributes attributes;
    int16_t *samples = NULL;
    uint64_t count = 0, rate = 0;
    long imageBytes = 0;
    int ok = 0;
    int32_t code;
    void *image = read_file(argv[1], &imageBytes);
    qhvSession_t *session = qhvSessionCreate();
    if (session == NULL) {
        fail(NULL, "qhvSessionCreate failed");
        goto done;
    }
    if (!qhvWaveFromFile(session, argv[4], &samples, &count, &rate)) {
        fail(session, "qhvWaveFromFile failed");
        goto done;
    }
    if (rate != RATE) {
        fprintf(stderr, "wake_then_spot: %s is at %llu Hz, not 16000 Hz\n", argv[4], (unsigned long long)rate);
        goto done;
    }
    if (image == NULL) {
        fprintf(stderr, "wake_then_spot: cannot read %s\n", argv[1]);
        goto done;
    }
    if ((code = VeltoLite_GetModelAttributes(image, (uint64_t)imageBytes, &attributes)) != VELTOLITE_OK) {
        fprintf(stderr, "wake_then_spot: %s refused: %d\n", argv[1], code);
        goto done;
    }
    config.detectionCallback = on_detection;
    config.model = image;
    config.sizeofModel = (uint64_t)imageBytes;
    config.decoderMem = malloc(attributes.requiredDecoderMem);
    config.sizeofDecoderMem = attributes.requiredDecoderMem;
    /* A product learns of a bad model or search when it starts, not at its first keyword. */
    if (config.decoderMem == NULL || !open_command(session, argv[2], argv[3], &command))
        goto done;
    close_command(&command);

    stage.attack = 1.0f - expf(-1000.0f / (RATE * ATTACK_MS));
    stage.release = 1.0f - expf(-1000.0f / (RATE * RELEASE_MS));
    stage.seed = 1;
    if (!listen_from(&stage, &config, 0))
        goto done;
    /* The file's last LOOK_AHEAD samples come out of the stage behind it: silence follows them in. */
    const int64_t length = (int64_t)count + LOOK_AHEAD;
    for (int64_t at = 0; at < length; at += FRAME) {
        int16_t in[FRAME];
        for (int i = 0; i < FRAME; ++i)
            in[i] = at + i < (int64_t)count ? samples[at + i] : 0;
        level_frame(&stage, in);
        if (listener.decoder != NULL) {
            int16_t heard[FRAME];
            heard_frame(&stage, stage.produced - FRAME, heard);
            push(heard);
        }
        if (!serve(session, argv[2], argv[3], &config, &command, &stage, at + FRAME >= length))
            goto done;
    }
    /* The end of the input: destroying the decoder delivers a keyword that ended in the last 0.45 s. */
    while (listener.decoder != NULL) {
        VeltoLiteDecoder_Destroy(&listener.decoder);
        if (!serve(session, argv[2], argv[3], &config, &command, &stage, 1))
            goto done;
    }
    ok = 1;
done:
    if (listener.decoder != NULL)
        VeltoLiteDecoder_Destroy(&listener.decoder);
    close_command(&command);
    qhvSessionDestroy(session);
    free(config.decoderMem);
    qhvFree(samples);
    free(image);
    return ok ? 0 : 1;
}
