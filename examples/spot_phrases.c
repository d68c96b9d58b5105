/* spot_phrases: spots a user's phrases in a WAV file through the recognizer's calls.
 *
 *   spot_phrases MODEL SEARCH in.wav
 *
 * MODEL is a recognizer model (the installed share/kve/phones.model), SEARCH a phrase-spotting search compiled for
 * that model by
 *
 *   kve_phrases MODEL LEXICON out.search "turn on the lights" "open the window" ...
 *
 * in.wav is 16-bit or 8-bit PCM, mono or stereo (stereo is mixed to mono), at any whole sample rate: audio at another
 * rate than the model's is converted on the way in. Each spot is printed as one line on standard output, its start
 * and end in seconds from the start of the file, then the phrase:
 *
 *   0.42 1.18 turn on the lights
 *
 * Exit status 0 once the whole file is read; 1 on a failure, whose reason goes to standard error. The recognizer
 * prints a few messages of its own on standard output (a search compiled for another model: "CRC mismatch!"). */
#include <kve/kve_recognizer.h>

#include <stdio.h>
#include <string.h>

/* The most samples one pipe call carries: the recognizer is made for blocks of up to this many samples of the
 * model's rate (its frame buffers are sized for them), and the program never pipes a larger one. 480 samples are
 * 30 ms at 16 kHz. */
#define BLOCK 480
/* How long the spotter waits after a phrase may have ended before it reports it, in ms: a later, better ending of
 * the same phrase can still win meanwhile. PHRASESPOT_DELAY_ASAP reports at once. */
#define SPOT_DELAY_MS 300.0f

/* Says why the last call failed: the session's text names the call and the reason ("qhvRecogPipe failed: ...");
 * the few failures that leave no text are named by `what`. Returns 0 for the caller to pass on. */
static int fail(const qhvSession_t *session, const char *what)
{
    const char *reason = qhvGetLastError(session);
    fprintf(stderr, "spot_phrases: %s\n", reason != NULL && reason[0] != '\0' ? reason : what);
    return 0;
}

/* Prints the spot the last pipe call reported. The result's texts belong to the recognizer and hold only until the
 * next pipe call or reset. The word alignment holds one line per word of the phrase, "begin end word score", begin
 * and end in ms since the recognizer was last reset (here: since the file's first sample). */
static int print_spot(qhvSession_t *session, qhvRecog_t *recog)
{
    float score = 0.0f;
    char *text = NULL;
    char *words = NULL;
    if (!qhvRecogResult(session, recog, &score, &text, &words, NULL, NULL, NULL, NULL, NULL))
        return fail(session, "qhvRecogResult failed");
    long begin = -1, end = -1, wordBegin = 0, wordEnd = 0;
    for (const char *line = words; line != NULL && sscanf(line, "%ld %ld", &wordBegin, &wordEnd) == 2;) {
        if (begin < 0)
            begin = wordBegin;
        end = wordEnd;
        line = strchr(line, '\n');
        if (line != NULL)
            ++line;
    }
    if (text != NULL && begin >= 0)
        printf("%.2f %.2f %s\n", begin / 1000.0, end / 1000.0, text);
    return 1;
}

/* Pipes samples of the model's rate in blocks of at most BLOCK, printing each spot as it comes. A spot does not stop
 * the stream: the spotter goes on at the next block, with no reset. */
static int pipe_samples(qhvSession_t *session, qhvRecog_t *recog, const int16_t *samples, uint64_t count)
{
    for (uint64_t at = 0; at < count; at += BLOCK) {
        const uint64_t n = count - at < BLOCK ? count - at : BLOCK;
        uint16_t status = 0;
        if (!qhvRecogPipe(session, recog, n, samples + at, QHV_PIPE_SEARCH_ONLY, &status))
            return fail(session, "qhvRecogPipe failed");
        /* Without a speech detector the status is QHV_PIPE_STATUS_IN_SPEECH (no spot in this block) or
         * QHV_PIPE_STATUS_RESULT (a spot to read before the next call). */
        if (status == QHV_PIPE_STATUS_RESULT && !print_spot(session, recog))
            return 0;
    }
    return 1;
}

/* Brings the file's samples to the model's rate block by block (the converter keeps its filter's history in the
 * recognizer between calls) and pipes what each call gives; then empties the converter. */
static int convert_and_pipe(qhvSession_t *session, qhvRecog_t *recog, uint64_t rate, const int16_t *samples,
                            uint64_t count)
{
    for (uint64_t at = 0;; at += BLOCK) {
        /* A count of 0 flushes: the samples still held come out, as if silence followed them. The pointer must
         * not be null all the same. */
        const uint64_t n = at < count ? (count - at < BLOCK ? count - at : BLOCK) : 0;
        static const int16_t none = 0;
        int16_t *out = NULL;
        uint64_t made = 0;
        if (!qhvRecogSampleConvert(session, recog, rate, n > 0 ? samples + at : &none, n, &out, &made))
            return fail(session, "qhvRecogSampleConvert failed: this sample rate cannot be converted");
        const int piped = pipe_samples(session, recog, out, made);
        qhvFree(out);
        if (!piped)
            return 0;
        if (n == 0)
            return 1;
    }
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: spot_phrases MODEL SEARCH in.wav\n");
        return 1;
    }
    int ok = 0;
    qhvRecog_t *recog = NULL;
    qhvSearch_t *search = NULL;
    int16_t *samples = NULL;
    uint64_t count = 0, rate = 0, modelRate = 0;
    uint32_t words = 0;
    uint16_t status = 0;

    /* The session carries the last failure's text; every recognizer call takes it first. */
    qhvSession_t *session = qhvSessionCreate();
    if (session == NULL) {
        fail(NULL, "qhvSessionCreate failed");
        return 1;
    }
    if (!qhvWaveFromFile(session, argv[3], &samples, &count, &rate)) {
        fail(session, "qhvWaveFromFile failed");
        goto done;
    }
    /* No speech detector (useSdet 0, so no detector delay either): the spotter hears every frame. */
    recog = qhvRecogCreateFromFile(session, argv[1], BLOCK, 0, 0);
    if (recog == NULL) {
        fail(session, "qhvRecogCreateFromFile failed");
        goto done;
    }
    search = qhvSearchCreateFromFile(session, recog, argv[2], 1);
    if (search == NULL) {
        fail(session, "qhvSearchCreateFromFile failed");
        goto done;
    }
    /* A file that holds no search network still gives a search, one without a decoder that never spots: asking
     * how many words it spots tells. */
    if (!qhvSearchPhrases(session, search, NULL, &words) || words == 0) {
        fail(session, "the search holds no phrases");
        goto done;
    }
    if (!qhvPhrasespotConfigSet(session, recog, search, PS_DELAY, SPOT_DELAY_MS)) {
        fail(session, "qhvPhrasespotConfigSet failed");
        goto done;
    }
    /* Binding also resets the recognizer: the spots' times count from here. */
    if (!qhvRecogInit(session, recog, search, QHV_INIT_MODE_RESULTS)) {
        fail(session, "qhvRecogInit failed");
        goto done;
    }
    modelRate = qhvRecogGetSampleRate(session, recog);
    if (rate == modelRate ? !pipe_samples(session, recog, samples, count)
                          : !convert_and_pipe(session, recog, rate, samples, count))
        goto done;
    /* The end of the input: a flush pipes a short tail of quiet so that a phrase at the very end is decided. Like a
     * pipe call it reports at most one spot, which ends its tail; and one tail can end before a phrase that ends on
     * the last sample is decided. So the program flushes at least twice, and on until a flush reports no spot. */
    for (int flushes = 0; flushes < 2 || status == QHV_PIPE_STATUS_RESULT; ++flushes) {
        if (!qhvRecogPipeFlush(session, recog, QHV_PIPE_SEARCH_ONLY, &status)) {
            fail(session, "qhvRecogPipeFlush failed");
            goto done;
        }
        if (status == QHV_PIPE_STATUS_RESULT && !print_spot(session, recog))
            goto done;
    }
    ok = 1;
done:
    /* The recognizer goes first: the search lends it its decoder, and the search was made with the model's names.
     * The session goes last. */
    qhvRecogDestroy(recog);
    qhvSearchDestroy(search);
    qhvFree(samples);
    qhvSessionDestroy(session);
    return ok ? 0 : 1;
}
