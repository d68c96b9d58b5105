// What a recognizer found: the words of a spot or of an utterance's best hypotheses as one line of text, their word
// and phone alignments, the kept audio with its speech part, and the speaker-verification score of the last spot.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace RecognizerResult {

using RecognizerRecord::fail;

constexpr const char *kResult = "qhvRecogResult";
// Hypotheses one later call looks through for a text not handed out yet.
constexpr uint32_t kMostSkipped = 64;

bool labelled(const pathRecord *record, uint32_t i)
{
    return record->name != nullptr && record->name[i] != nullptr && record->name[i][0] != '\0';
}

// Sentence and word-pause markers of an N-best path carry no word.
bool sentenceMarker(const char *label)
{
    return std::strcmp(label, "<s>") == 0 || std::strcmp(label, "</s>") == 0 || std::strcmp(label, "<wp>") == 0;
}

// The labels of the path's words joined by single blanks (a new block); an N-best text leaves out the sentence
// markers, and a phoneme recognizer writes a pause for a word without a label.
char *joinLabels(const pathRecord *words, bool nbest, bool phonemes)
{
    size_t length = 0;
    for (uint32_t i = 0; words != nullptr && i < words->count; ++i) {
        if (labelled(words, i) && !(nbest && sentenceMarker(words->name[i])))
            length += std::strlen(words->name[i]) + 1;
        else if (!labelled(words, i) && nbest && phonemes)
            length += 5;
    }
    auto *text = static_cast<char *>(dbMalloc(length + 1));
    if (text == nullptr)
        return nullptr;
    char *at = text;
    for (uint32_t i = 0; words != nullptr && i < words->count; ++i) {
        const char *piece = nullptr;
        if (labelled(words, i) && !(nbest && sentenceMarker(words->name[i])))
            piece = words->name[i];
        else if (!labelled(words, i) && nbest && phonemes)
            piece = ".pau";
        if (piece == nullptr)
            continue;
        const size_t n = std::strlen(piece);
        std::memcpy(at, piece, n);
        at += n;
        *at++ = ' ';
    }
    if (at != text)
        --at;
    *at = '\0';
    return text;
}

// Frame times in milliseconds: spot alignments round from absolute frames, N-best ones truncate (+0.5).
struct AlignmentClock {
    double framePeriod;
    uint32_t clockBase;
    bool spot;

    int32_t ms(uint32_t frame) const
    {
        const double t = (static_cast<double>(frame) + clockBase) * framePeriod + 0.5;
        const double v = spot ? std::floor(t) : std::trunc(t);
        return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    }
};

// Writes one "begin end label score" line per labelled entry of the path into the growable buffer; an absent path
// leaves an empty text.
bool writeAlignment(const pathRecord *path, const AlignmentClock &clock, char **buffer, uint32_t *capacity)
{
    size_t used = 0;
    const auto append = [&](int32_t begin, int32_t end, const char *label, double score) {
        const int n = std::snprintf(nullptr, 0, "%i %i %s %.2f\n", begin, end, label, score);
        if (n < 0)
            return false;
        const size_t need = used + static_cast<size_t>(n) + 1;
        if (need > *capacity || *buffer == nullptr) {
            const size_t room = std::max<size_t>(need, size_t{*capacity} * 2);
            if (room > 0xFFFFFFFFu)
                return false;
            auto *grown = static_cast<char *>(dbRealloc(*buffer, room));
            if (grown == nullptr)
                return false;
            *buffer = grown;
            *capacity = static_cast<uint32_t>(room);
        }
        std::snprintf(*buffer + used, *capacity - used, "%i %i %s %.2f\n", begin, end, label, score);
        used += static_cast<size_t>(n);
        return true;
    };
    if (*buffer == nullptr || *capacity == 0) {
        auto *fresh = static_cast<char *>(dbMalloc(64));
        if (fresh == nullptr)
            return false;
        *buffer = fresh;
        *capacity = 64;
    }
    (*buffer)[0] = '\0';
    for (uint32_t i = 0; path != nullptr && i < path->count; ++i) {
        if (!labelled(path, i))
            continue;
        const double score = clock.spot ? 0.0 : static_cast<double>(path->score[i]) / 4096.0 - 0.00001;
        if (!append(clock.ms(path->startFrame[i]), clock.ms(path->endFrame[i]), path->name[i], score))
            return false;
    }
    return true;
}

void freeResults(qhvRecog_t *recog)
{
    for (uint32_t k = 0; k < recog->resultCount; ++k)
        dbFree(recog->results[k]);
    dbFree(recog->results);
    recog->results = nullptr;
    recog->resultCount = 0;
}

// Appends a text to the result list (which takes it); false without memory (the text is then freed).
bool appendResult(qhvRecog_t *recog, char *text)
{
    if (recog->resultCount == UINT16_MAX) {
        dbFree(text);
        return false;
    }
    auto **grown = static_cast<char **>(dbRealloc(recog->results, (recog->resultCount + 1u) * sizeof(char *)));
    if (grown == nullptr) {
        dbFree(text);
        return false;
    }
    recog->results = grown;
    recog->results[recog->resultCount++] = text;
    return true;
}

// The speaker object's alignment from the copied spot path: frames relative to the first word's begin, scores in
// natural-log units.
void rebuildSpeakerAlignment(qhvRecog_t *recog)
{
    Speaker *spk = recog->speaker;
    const pathRecord *path = recog->spotPath;
    modlist *list = spk->modList;
    if (list == nullptr) {
        list = static_cast<modlist *>(dbMalloc(sizeof(modlist)));
        if (list == nullptr)
            return;
        std::memset(list, 0, sizeof *list);
        spk->modList = list;
    }
    const uint32_t n = path->count;
    auto *begin = static_cast<int16_t *>(dbRealloc(list->begin, n * sizeof(int16_t)));
    if (begin != nullptr)
        list->begin = begin;
    auto *end = static_cast<int16_t *>(dbRealloc(list->end, n * sizeof(int16_t)));
    if (end != nullptr)
        list->end = end;
    auto *category = static_cast<int16_t *>(dbRealloc(list->category, n * sizeof(int16_t)));
    if (category != nullptr)
        list->category = category;
    auto *score = static_cast<float *>(dbRealloc(list->score, n * sizeof(float)));
    if (score != nullptr)
        list->score = score;
    if (begin == nullptr || end == nullptr || category == nullptr || score == nullptr) {
        list->count = 0;
        spk->nModList = 0;
        return;
    }
    const int32_t origin = path->startFrame[0];
    for (uint32_t i = 0; i < n; ++i) {
        list->begin[i] = static_cast<int16_t>(path->startFrame[i] - origin);
        list->end[i] = static_cast<int16_t>(path->endFrame[i] - origin);
        list->category[i] = static_cast<int16_t>(path->id[i]);
        list->score[i] = static_cast<float>(path->score[i]) * (1.0f / 32.0f);
    }
    list->count = n;
    spk->nModList = 1;
}

// The places a result call fills; all but score and text may be null.
struct ResultPlaces {
    float *score;
    char **text;
    char **wordAlign;
    char **phoneAlign;
    int16_t **audio;
    uint64_t *audioLength;
    int16_t **speechAudio;
    int64_t *speechLength;
};

void clearOutputs(const ResultPlaces &out)
{
    if (out.wordAlign != nullptr)
        *out.wordAlign = nullptr;
    if (out.phoneAlign != nullptr)
        *out.phoneAlign = nullptr;
    if (out.audio != nullptr)
        *out.audio = nullptr;
    if (out.audioLength != nullptr)
        *out.audioLength = 0;
    if (out.speechAudio != nullptr)
        *out.speechAudio = nullptr;
    if (out.speechLength != nullptr)
        *out.speechLength = 0;
}

// Whether the search network carries the names checksums its phone alignment relies on.
bool namesChecked(const qhvRecog_t *recog)
{
    const searchfC *net = recog->fast->net;
    return net->blockCrc != nullptr && net->NNN > 0 && net->blockCrc[0] != 0xDEADBEEFu;
}

// The speech part of the kept audio as the detector saw it: from the start less the lead margin to the end plus the
// end hold, limited to what is kept.
void speechPart(const qhvRecog_t *recog, int16_t **speechAudio, int64_t *speechLength)
{
    const efsdet *d = recog->detector;
    int64_t start = 0;
    auto end = static_cast<int64_t>(recog->keptCount);
    if (d != nullptr && (d->state == EFSDET_END_FOUND || d->state == EFSDET_MAX_LENGTH)) {
        const double period = d->framePeriodUs;
        const double rate = static_cast<double>(recog->rom->sampleRate);
        if (d->speechStart > d->leadMargin)
            start = std::llround((d->speechStart - d->leadMargin) * period / 1000.0 * rate * 0.001);
        const int64_t lastFrame = d->speechStart < d->speechEnd ? int64_t{d->speechEnd} + d->endHold
                                                                 : int64_t{d->frameCounter};
        end = std::min<int64_t>(std::llround(period * static_cast<double>(lastFrame) / 1000.0 * rate * 0.001), end);
    }
    *speechLength = end - start;
    *speechAudio = end - start > 0 ? recog->keptAudio + start : nullptr;
}

// Drains the front end into the decoder at the utterance's end: the frames it still holds go through the per-frame
// work, cut by the detector when it drove the pipe. 0 with the reason on failure.
int flushUtterance(qhvSession_t *session, qhvRecog_t *recog)
{
    featureExtractor *fex = recog->fex;
    const int32_t flush = recog->skipFrontEndReset == 0 ? 1 : 0;
    uint32_t count = 0;
    if (fex->countFrames(fex, session->errorText, flush, 0, &count) != 0)
        return 0;
    // The buffers take the frames the extractor's window still holds besides one call's.
    const uint32_t capacity = RecognizerRecord::frameRoom(recog);
    if (count > 0 && count >= capacity)
        return fail(session, kResult, "audio buffer exceeds maxbuf size");
    const int16_t none = 0;
    uint32_t made = 0;
    if (count > 0 && fex->process(fex, session->errorText, flush, 0, &none, capacity, &made, recog->frames,
                                  recog->energies) != 0)
        return 0;
    efsdet *d = recog->detector;
    if (recog->pipeState == PIPE_STATE_DETECTOR_RAN && d != nullptr && d->state != EFSDET_WAITING) {
        int16_t **ranges[3] = {};
        uint16_t counts[3] = {};
        efsdetProcessFrame(d, recog->energies, static_cast<uint16_t>(made), recog->frames, ranges, counts);
        for (uint32_t slot = 0; slot < 3; ++slot)
            if (counts[slot] > 0 && ranges[slot] != nullptr)
                recogPipeWork(recog, ranges[slot], counts[slot]);
    } else if (made > 0) {
        recogPipeWork(recog, recog->frames, static_cast<uint16_t>(made));
    }
    return 1;
}

uint16_t decoderClock(const qhvRecog_t *recog)
{
    return recog->nbest != nullptr ? recog->nbest->clock : recog->fast != nullptr ? recog->fast->clock : 0;
}

// The next hypothesis of the decoder; false when there is none. Only the N-best decoder has more than one.
bool fetch(qhvRecog_t *recog, bool first, pathRecord **words, pathRecord **markers, int32_t *total,
           int32_t *normalised)
{
    *words = *markers = nullptr;
    *normalised = 4096;
    if (recog->nbest != nullptr) {
        pathRecord *states = nullptr;
        int32_t t = first ? 0 : recog->resultTotal;
        getNbestSearchResult(recog->nbest, words, markers, &states, &t);
        if (t == 0)
            return false;
        *total = t;
        recog->resultTotal = t;
        return true;
    }
    if (!first)
        return false;
    pathRecord *states = nullptr;
    getFastSearchResult(recog->fast, words, markers, &states, total, normalised, GARBAGE_RATIO);
    return true;
}

// A phrase spotter's result: the stored spot, its alignments and the kept audio up to the speaker position.
int spotResult(qhvRecog_t *recog, const ResultPlaces &out)
{
    if (recog->speaker != nullptr && recog->speaker->spotting != 0 && recog->spotPath != nullptr &&
        recog->spotPath->count >= 1)
        rebuildSpeakerAlignment(recog);
    clearOutputs(out);
    *out.score = recog->lastScore;
    *out.text = nullptr;
    if (recog->results != nullptr && recog->resultCount > 0) {
        *out.text = recog->results[0];
        if (out.wordAlign != nullptr)
            *out.wordAlign = recog->wordAlignment;
        if (out.phoneAlign != nullptr && recog->initMode >= QHV_INIT_MODE_WORD_ALIGN && namesChecked(recog))
            *out.phoneAlign = recog->secondAlignment;
    }
    if (RecognizerRecord::keepsAudio(recog) && out.audio != nullptr && out.audioLength != nullptr) {
        *out.audio = recog->keptAudio;
        *out.audioLength = recog->svSamplePosition > 0 ? recog->svSamplePosition : recog->keptCount;
    }
    return 1;
}

// The kept audio of an utterance and its speech part.
void utteranceAudio(const qhvRecog_t *recog, const ResultPlaces &out)
{
    if (out.audio != nullptr && out.audioLength != nullptr) {
        *out.audio = recog->keptAudio;
        *out.audioLength = recog->keptCount;
    }
    if (out.speechAudio != nullptr && out.speechLength != nullptr)
        speechPart(recog, out.speechAudio, out.speechLength);
}

// The utterance's best hypothesis, once its audio is drained into the decoder: the first entry of the result list.
// 0 with the reason on failure, else 1 (a null text when there is no hypothesis).
int firstHypothesis(qhvSession_t *session, qhvRecog_t *recog, const ResultPlaces &out, pathRecord **words,
                    pathRecord **markers)
{
    const efsdet *d = recog->detector;
    if (recog->pipeState == PIPE_STATE_DETECTOR_RAN || recog->pipeState == PIPE_STATE_SEARCH_RAN) {
        // A detector that found the end has already cut the utterance: nothing is left to drain.
        if ((d == nullptr || recog->pipeState == PIPE_STATE_SEARCH_RAN || d->state < EFSDET_END_FOUND) &&
            flushUtterance(session, recog) == 0)
            return 0;
        recog->pipeState = PIPE_STATE_DRAINED;
    }
    *out.score = 0.0f;
    *out.text = nullptr;
    int32_t total = 0, normalised = 0;
    if (decoderClock(recog) == 0 || recog->pipeState != PIPE_STATE_DRAINED ||
        (d != nullptr && d->state > EFSDET_END_FOUND) || !fetch(recog, true, words, markers, &total, &normalised))
        return 1;
    char *joined = joinLabels(*words, recog->nbest != nullptr, recog->phonemeRecognizer != nullptr);
    if (joined == nullptr || !appendResult(recog, joined))
        return fail(session, kResult, "out of memory");
    recog->lastScore = static_cast<float>(total) / 32.0f;
    const float relative = static_cast<float>(normalised) / 4096.0f;
    recog->resultReference = relative * recog->lastScore;
    *out.score = relative;
    *out.text = recog->results[0];
    return 1;
}

// The decoder's next hypothesis whose text the result list does not hold yet, appended to it. 0 with the reason on
// failure, else 1 (a null text when none is left).
int nextHypothesis(qhvSession_t *session, qhvRecog_t *recog, const ResultPlaces &out, pathRecord **words,
                   pathRecord **markers)
{
    if (recog->resultCount < 1)
        return fail(session, kResult, "no more results");
    *out.score = 0.0f;
    *out.text = nullptr;
    for (uint32_t tries = 0; tries < kMostSkipped; ++tries) {
        int32_t total = 0, normalised = 0;
        if (!fetch(recog, false, words, markers, &total, &normalised))
            return 1;
        char *joined = joinLabels(*words, true, recog->phonemeRecognizer != nullptr);
        if (joined == nullptr)
            return fail(session, kResult, "out of memory");
        bool seen = false;
        for (uint32_t k = 0; k < recog->resultCount && !seen; ++k)
            seen = std::strcmp(recog->results[k], joined) == 0;
        if (seen) {
            dbFree(joined);
            continue;
        }
        if (!appendResult(recog, joined))
            return fail(session, kResult, "out of memory");
        recog->lastScore = std::max(static_cast<float>(total) / 32.0f, -30000.0f);
        recog->resultReference = std::max(recog->resultReference, -30000.0f);
        *out.score = recog->lastScore == 0.0f ? 0.0f : recog->resultReference / recog->lastScore;
        *out.text = recog->results[recog->resultCount - 1];
        return 1;
    }
    return 1;
}

// The word and phone alignments of an utterance's hypothesis, as far as the init mode keeps them.
void utteranceAlignments(qhvRecog_t *recog, const ResultPlaces &out, const pathRecord *words,
                         const pathRecord *markers)
{
    const AlignmentClock clock{recog->fex->framePeriodMs, 0, false};
    if (out.wordAlign != nullptr && recog->initMode >= QHV_INIT_MODE_WORD_ALIGN &&
        writeAlignment(words, clock, &recog->wordAlignment, &recog->wordAlignmentCapacity))
        *out.wordAlign = recog->wordAlignment;
    if (out.phoneAlign != nullptr && recog->initMode >= QHV_INIT_MODE_PHONE_ALIGN &&
        writeAlignment(markers, clock, &recog->secondAlignment, &recog->secondAlignmentCapacity))
        *out.phoneAlign = recog->secondAlignment;
}

} // namespace RecognizerResult

namespace RecognizerRecord {

bool storeSpotResult(qhvRecog_t *recog, const pathRecord *words, const pathRecord *markers)
{
    using namespace RecognizerResult;
    RecognizerResult::freeResults(recog);
    char *text = joinLabels(words, false, false);
    if (text == nullptr || !appendResult(recog, text))
        return false;
    const AlignmentClock clock{recog->fast->net->framePeriod, recog->fast->clockBase, true};
    return writeAlignment(words, clock, &recog->wordAlignment, &recog->wordAlignmentCapacity) &&
           writeAlignment(markers, clock, &recog->secondAlignment, &recog->secondAlignmentCapacity);
}

} // namespace RecognizerRecord

extern "C" int qhvRecogResult(qhvSession_t *session, qhvRecog_t *recog, float *score, char **text, char **wordAlign,
                              char **phoneAlign, int16_t **audio, uint64_t *audioLength, int16_t **speechAudio,
                              int64_t *speechLength)
{
    using namespace RecognizerResult;
    if (recog == nullptr)
        return fail(session, kResult, "recog object not found.");
    if (recog->cnn == nullptr && recog->dnn == nullptr)
        return fail(session, kResult, "recog object not initialized.");
    if (score == nullptr || text == nullptr)
        return fail(session, kResult, "score and text cannot be NULL");
    const ResultPlaces out{score, text, wordAlign, phoneAlign, audio, audioLength, speechAudio, speechLength};
    if (recog->fast != nullptr && recog->fast->startScore != nullptr)
        return spotResult(recog, out);

    clearOutputs(out);
    if (recog->initMode != QHV_INIT_MODE_RESULTS)
        utteranceAudio(recog, out);
    if (recog->nbest == nullptr && recog->fast == nullptr) {
        *score = 0.0f;
        *text = nullptr;
        return 1;
    }
    pathRecord *words = nullptr, *markers = nullptr;
    const int found = recog->results == nullptr ? firstHypothesis(session, recog, out, &words, &markers)
                                                : nextHypothesis(session, recog, out, &words, &markers);
    if (found == 0 || *text == nullptr)
        return found;
    utteranceAlignments(recog, out, words, markers);
    return 1;
}

extern "C" float qhvRecogSVscore(qhvSession_t *session, qhvRecog_t *recog)
{
    constexpr const char *kScore = "qhvRecogSVscore";
    if (recog == nullptr)
        return RecognizerRecord::fail(session, kScore, "recog object not found"), -1000.0f;
    if (recog->fast == nullptr)
        return RecognizerRecord::fail(session, kScore, "search object not found"), -1000.0f;
    if ((recog->fast->mode & SEARCH_SPOTTING) == 0)
        return RecognizerRecord::fail(session, kScore,
                                      "search not configured for 'deep' SV; consider using qhvSpeakerVerify()"),
               -1000.0f;
    const float s = recog->spotNormalisedScore;
    const snrEstimator *snr = recog->snr;
    float v = 0.0f, noResult = 1024.0f;
    if (snr == nullptr || recog->svAdjustMethod != 1 || snrGetResult(snr, SNR_RESULT_SNR, &v) != 0)
        return s;
    snrGetParam(snr, SNR_PARAM_NO_RESULT, &noResult);
    if (v == noResult || std::isnan(v))
        return s;
    const float *a = recog->svAdjust;
    const float clamped = std::clamp(v, 0.0f, 40.0f);
    float adjust = 0.0f;
    if (a[0] > -256.0f && a[1] != 0.0f && clamped <= a[0])
        adjust = std::min(0.25f, a[1] * (a[0] - clamped));
    else if (a[2] < 255.0f && a[3] != 0.0f && clamped >= a[2])
        adjust = std::min(0.25f, a[3] * (clamped - a[2]));
    else
        return s;
    return std::clamp(s + adjust, 0.0f, 1.0f);
}
