// Verification scores: an utterance is first aligned through the caller's fast decoder with the subject's own
// network, then each aligned frame is scored for its state by the subject's network and by its anti network; the
// score is the mean likelihood under each. Several subjects are scored the same way after leading silence is cut.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_cnn.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace SpeakerVerify {

constexpr float kMissing = -1000.0f;
// The special outputs (".garbage", ".any", ".nota") that end a search network's outputs; they score 0 (certain)
// during the alignment, so that the subject's network alone decides the path through the phrase.
constexpr uint32_t kSpecialOutputs = 3;
// Leading silence kept before the speech, in milliseconds.
constexpr double kLeadSilenceMs = 90.0;

float clamped(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The decoder's network keeps its final values out of the spot scores for the length of a scoring call: the
// duration term would weigh the subject's own timing against the phrase's trained one. The decoder borrows the
// network from the caller, who owns it writable; it is put back as it was when the call ends.
struct FinalValuesSetAside {
    searchfC *net;
    uint16_t count;
    uint16_t *values;

    explicit FinalValuesSetAside(const searchfC *n)
        : net(const_cast<searchfC *>(n)), count(n->nFinalValues), values(n->finalValues)
    {
        net->nFinalValues = 0;
        net->finalValues = nullptr;
    }
    ~FinalValuesSetAside()
    {
        net->nFinalValues = count;
        net->finalValues = values;
    }
    FinalValuesSetAside(const FinalValuesSetAside &) = delete;
    FinalValuesSetAside &operator=(const FinalValuesSetAside &) = delete;
};

bool ignored(const spkrSubject &subject, uint32_t category)
{
    for (uint32_t k = 0; subject.ignoreCats != nullptr && k < subject.nIgnoreCats; ++k)
        if (uint16_t(subject.ignoreCats[k]) == category)
            return true;
    return false;
}

// The likelihood of one output of one frame: exp(score / 1024) of the network's Q10 log score.
double likelihood(cnnScorer *scorer, const int16_t *frame, uint8_t *mask, uint32_t output)
{
    int16_t *scores = scorer->bufferA;
    mask[output] = 1;
    cnnScoreFrame(scorer, frame, nullptr, mask);
    mask[output] = 0;
    return std::exp(double(scores[output]) / 1024.0);
}

// Both scores 0.0 and a failure: the answer of every refusal before the alignment.
int32_t refuse(float *spkScore, float *antiScore)
{
    *spkScore = 0.0f;
    *antiScore = 0.0f;
    return 0;
}

// Leading frames to drop from an utterance: all but K = floor(90 ms / frame period) of a first run of equal
// categories, unless that run is the whole utterance.
uint32_t leadingCut(const uint16_t *labels, uint32_t frames, float framePeriodMs)
{
    uint32_t run = 1;
    while (run < frames && labels[run] == labels[0])
        ++run;
    if (run >= frames || !(framePeriodMs > 0.0f))
        return 0;
    const double keep = std::floor(kLeadSilenceMs / double(framePeriodMs));
    return double(run) > keep ? run - uint32_t(keep) : 0;
}

// The current utterance's frames and categories, or false (nothing held) when the object has none.
struct Utterance {
    int16_t **rows = nullptr;
    uint16_t *labels = nullptr;
    uint32_t frames = 0;
    uint16_t featDim = 0;

    bool take(const Speaker *spk)
    {
        rows = Speaker_linearizeData(spk, &frames, &featDim);
        if (rows == nullptr || frames == 0) {
            speakerPrint("Error: Called Speaker_linearizeData() with no frames.\n");
            return false;
        }
        labels = linearizeClassLabels(spk, frames);
        return labels != nullptr;
    }
    ~Utterance()
    {
        speaker_records::freeRows(rows);
        dbFree(labels);
    }
};

// The scorers of the subject's network and of its anti network (when it has one), with the mask that asks a scorer
// for one output at a time; all released with it.
struct Scorers {
    cnnScorer *own = nullptr;
    cnnScorer *anti = nullptr;
    uint8_t *mask = nullptr;

    Scorers() = default;
    Scorers(const Scorers &) = delete;
    Scorers &operator=(const Scorers &) = delete;
    ~Scorers()
    {
        cnnFreeBuffers(own);
        cnnFreeBuffers(anti);
        dbFree(mask);
    }
    // False without memory.
    bool make(const cnnC *net, const cnnC *antiNet, uint32_t outputs)
    {
        own = cnnInit(net);
        anti = antiNet != nullptr ? cnnInit(antiNet) : nullptr;
        mask = static_cast<uint8_t *>(dbMalloc(outputs));
        if (own == nullptr || (antiNet != nullptr && anti == nullptr) || mask == nullptr)
            return false;
        std::memset(mask, 0, outputs);
        return true;
    }
};

// Whether the subject has a network that fits its frames, its anti network and the search; false with the line of
// the first that does not.
bool modelsFit(const spkrSubject *subjects, uint16_t subjectIdx, const fastSearch *search, uint16_t featDim)
{
    if (subjects == nullptr || subjects[subjectIdx].nNet == 0 || subjects[subjectIdx].net == nullptr) {
        speakerPrint("Error: called getSpeakerModelScore() with no speaker model\n");
        return false;
    }
    const spkrSubject &subject = subjects[subjectIdx];
    const cnnC *net = subject.net;
    const cnnC *anti = subject.nAntiNet != 0 ? subject.antiNet : nullptr;
    if (search == nullptr || search->net == nullptr) {
        speakerPrint("Error: called getSpeakerModelScore() without a search\n");
        return false;
    }
    const uint32_t nOut = net->sizes[2];
    const uint32_t nOutputs = search->net->nOutputs;
    // Frames are featDim wide and the decoder's tables outputSlots long: a network reading past either is refused.
    if (cnnCValid(net) == 0 || net->sizes[0] == 0 || uint32_t(net->sizes[0]) - 1 > featDim ||
        nOut > search->outputSlots || nOutputs < kSpecialOutputs || nOutputs > search->outputSlots ||
        (anti != nullptr && (cnnCValid(anti) == 0 || anti->sizes[0] != net->sizes[0] || anti->sizes[2] != nOut))) {
        speakerPrint("Error: network of subject %d does not fit its frames, its anti network or the search\n",
                     int(subject.id));
        return false;
    }
    return true;
}

// Runs the frames through the decoder with the subject's network, keeping the spot with the best spot score (the
// score the decoder reported it with, which it keeps as its last). The decoder is reset even for no frames. False
// (with its line) for a category past the network's outputs.
bool alignFrames(fastSearch *search, cnnScorer *scorer, int16_t *const *frames, uint32_t nFrames,
                 const uint16_t *labels, uint32_t nOut, speaker_records::SpotPaths &kept)
{
    const uint32_t nOutputs = search->net->nOutputs;
    const FinalValuesSetAside setAside(search->net);
    resetFastSearch(search, 0);
    for (uint32_t t = 0; t < nFrames; ++t) {
        if (labels[t] >= nOut) {
            speakerPrint("Error: category %d out of range 0 to %d\n", int(labels[t]), int(nOut));
            return false;
        }
        int16_t *scores = scorer->bufferA;
        cnnScoreFrame(scorer, frames[t], nullptr, search->outputNeeded);
        for (uint32_t o = 0; o < nOut; ++o)
            search->outputScore[o] = search->outputNeeded[o] != 0 ? scores[o] : int16_t(SEARCH_DEAD_SCORE);
        for (uint32_t o = nOutputs - kSpecialOutputs; o < nOutputs; ++o)
            search->outputScore[o] = 0;
        updateFastSearch(search);
        pathRecord *w = nullptr, *m = nullptr, *s = nullptr;
        if (checkPhrasespot(search, nullptr, speaker_records::spotOptions(t + 1 == nFrames), &w, &m, &s) == 1)
            kept.offer(w, m, s, search->lastSpotScore);
    }
    return true;
}

// Gives every frame the state the path aligned it with; the frames up to the path's end (at most nFrames).
uint32_t relabel(const pathRecord &path, uint32_t nFrames, uint16_t *labels)
{
    const uint32_t end = path.endFrame[path.count - 1] < nFrames ? path.endFrame[path.count - 1] : nFrames;
    for (uint32_t k = 0; k < path.count; ++k)
        for (uint32_t f = path.startFrame[k]; f < path.endFrame[k] && f < end; ++f)
            labels[f] = path.id[k];
    return end;
}

// The mean likelihoods of the aligned states of the first end frames under both networks, the special outputs and
// the subject's ignored categories left out; 1. A category past the special outputs stops the sums at -1000.0
// (divided by the frames counted before it) and gives 0 with its line.
int32_t meanLikelihoods(const spkrSubject &subject, const Scorers &scorers, int16_t *const *frames,
                        const uint16_t *labels, uint32_t end, uint32_t nOut, float *spkScore, float *antiScore)
{
    double spkSum = 0.0, antiSum = 0.0;
    uint32_t spkCount = 0, antiCount = 0;
    int32_t result = 1;
    for (uint32_t f = 0; f < end; ++f) {
        const uint32_t c = labels[f];
        if (c >= nOut && c < nOut + kSpecialOutputs)
            continue;
        if (c >= nOut) {
            speakerPrint("Error: category %d out of range 0 to %d\n", int(c), int(nOut));
            spkSum = antiSum = kMissing;
            result = 0;
            break;
        }
        if (ignored(subject, c))
            continue;
        spkSum += likelihood(scorers.own, frames[f], scorers.mask, c);
        ++spkCount;
        if (scorers.anti != nullptr) {
            antiSum += likelihood(scorers.anti, frames[f], scorers.mask, c);
            ++antiCount;
        }
    }
    *spkScore = spkCount != 0 ? float(spkSum / spkCount) : 0.0f;
    *antiScore = antiCount != 0 ? float(antiSum / antiCount) : 0.0f;
    return result;
}

} // namespace SpeakerVerify

extern "C" {

int32_t getSpeakerModelScore(uint16_t featDim, spkrSubject *subjects, uint16_t subjectIdx, fastSearch *search,
                             int16_t *const *frames, uint32_t nFrames, uint16_t *labels, float *spkScore,
                             float *antiScore)
{
    using namespace SpeakerVerify;
    if (spkScore == nullptr || antiScore == nullptr)
        return 0;
    *spkScore = *antiScore = kMissing;
    if (!modelsFit(subjects, subjectIdx, search, featDim))
        return refuse(spkScore, antiScore);
    const spkrSubject &subject = subjects[subjectIdx];
    const uint32_t nOut = subject.net->sizes[2];
    Scorers scorers;
    if (!scorers.make(subject.net, subject.nAntiNet != 0 ? subject.antiNet : nullptr, nOut))
        return refuse(spkScore, antiScore);

    // Scores outside the alignment's reach stay open for the whole call; the caller sets them back if it wants.
    search->maxBeam = 32767;
    search->absFloor = -32767;
    speaker_records::SpotPaths kept;
    const bool given = nFrames != 0 && frames != nullptr && labels != nullptr;
    int32_t result = 0;
    if (!alignFrames(search, scorers.own, frames, given ? nFrames : 0, labels, nOut, kept)) {
        *spkScore = *antiScore = 0.0f;
    } else if (given && kept.states != nullptr && kept.words != nullptr && kept.states->count != 0) {
        const uint32_t end = relabel(*kept.states, nFrames, labels);
        result = meanLikelihoods(subject, scorers, frames, labels, end, nOut, spkScore, antiScore);
    }
    kept.release();
    return result;
}

int32_t Speaker_evalRecording(Speaker *, uint16_t, int16_t *const *, uint32_t, const uint16_t *, int16_t *)
{
    return 1;
}

int32_t Speaker_verify(Speaker *spk, uint16_t id, fastSearch *search, void *, float *diff, float *spkScore,
                       float *antiScore, int16_t *evalFlag)
{
    using namespace SpeakerVerify;
    const uint16_t idx = speaker_records::findSubjectOrSay(
        spk, id, "Error: called Speaker_copyTrainingDataToFeatBuf with NULL spkr\n");
    if (idx == SPEAKER_NO_SUBJECT)
        return 0;
    const spkrSubject &subject = spk->subjects[idx];
    if (subject.nNet == 0 || subject.net == nullptr || subject.adapted == 0) {
        speakerPrint("Error: called Speaker_verify() with no adapted network.\n");
        return 0;
    }
    Utterance u;
    if (!u.take(spk))
        return 0;
    bool score = true;
    if (evalFlag != nullptr) {
        if (Speaker_evalRecording(spk, idx, u.rows, u.frames, u.labels, evalFlag) == 0) {
            speakerPrint("Error in Speaker_evalRecording(); continuing to verify\n");
            *evalFlag = 1;
        }
        score = *evalFlag == 1;
        if (*evalFlag == 0) {
            for (float *out : {diff, spkScore, antiScore})
                if (out != nullptr)
                    *out = 0.0f;
        }
    }
    if (!score)
        return 1;
    float spk1 = 1.0f, anti1 = 1.0f;
    getSpeakerModelScore(u.featDim, spk->subjects, idx, search, u.rows, u.frames, u.labels, &spk1, &anti1);
    if (diff != nullptr)
        *diff = clamped(spk1 - anti1, -1.0f, 1.0f);
    if (spkScore != nullptr)
        *spkScore = clamped(spk1, 0.0f, 1.0f);
    if (antiScore != nullptr)
        *antiScore = clamped(anti1, 0.0f, 1.0f);
    return 1;
}

int32_t Speaker_getScores(Speaker *spk, const uint16_t *ids, uint16_t count, fastSearch *search, float *scores)
{
    using namespace SpeakerVerify;
    if (spk == nullptr) {
        speakerPrint("Error: called Speaker_copyTrainingDataToFeatBuf with NULL spkr\n");
        return 0;
    }
    if (ids == nullptr) {
        count = spk->subjects != nullptr ? spk->nSubjects : 0;
        for (uint16_t s = 0; s < count; ++s)
            if (spk->subjects[s].adapted == 0) {
                speakerPrint("Error: called Speaker_getScores(sIdx=%d) before adaptation.\n", int(s));
                return 0;
            }
        // Nothing to score is not a failure, even without an utterance.
        if (count == 0)
            return 1;
    } else {
        if (count == 0) {
            speakerPrint("Error: called Speaker_getScores() with numSpeakers=0\n");
            return 0;
        }
        for (uint16_t k = 0; k < count; ++k) {
            const uint16_t idx = Speaker_findSubjectIdx(spk, ids[k]);
            if (idx == SPEAKER_NO_SUBJECT) {
                speakerPrint("Error: subject ID %d not found in speaker object\n", int(ids[k]));
                return 0;
            }
            if (spk->subjects[idx].adapted == 0) {
                speakerPrint("Error: called Speaker_getScores(s=%d) before adaptation.\n", int(ids[k]));
                return 0;
            }
        }
    }
    if (scores == nullptr || search == nullptr || search->net == nullptr) {
        speakerPrint("Error: called Speaker_getScores() without %s\n", scores == nullptr ? "scores" : "a search");
        return 0;
    }
    Utterance u;
    if (!u.take(spk))
        return 0;
    const uint32_t cut = leadingCut(u.labels, u.frames, search->net->framePeriod);
    const uint32_t frames = u.frames - cut;
    // Scoring rewrites the categories with the subject's alignment; each subject starts from the utterance's own, so
    // that a score does not depend on the subjects scored before it.
    auto *labels = static_cast<uint16_t *>(dbMalloc(size_t(frames) * sizeof(uint16_t)));
    if (labels == nullptr)
        return 0;
    for (uint16_t k = 0; k < count; ++k) {
        const uint16_t idx = ids == nullptr ? k : Speaker_findSubjectIdx(spk, ids[k]);
        std::memcpy(labels, u.labels + cut, size_t(frames) * sizeof(uint16_t));
        float spk1 = kMissing, anti1 = kMissing;
        getSpeakerModelScore(u.featDim, spk->subjects, idx, search, u.rows + cut, frames, labels, &spk1, &anti1);
        scores[k] = clamped(spk1 - anti1, 0.0f, 1.0f);
    }
    dbFree(labels);
    return 1;
}

} // extern "C"
