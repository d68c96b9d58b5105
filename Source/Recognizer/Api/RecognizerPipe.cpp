// The recognizer's audio road: blocks of samples become feature frames, the speech detector follows the utterance,
// the acoustic model scores every frame for the bound decoder and a spot or an utterance end becomes a result. Also
// the calls that end, force, reset and prime that road, and the hand-over of a spot's tail to a second recognizer.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace RecognizerPipe {

using RecognizerRecord::fail;

constexpr const char *kPipe = "qhvRecogPipe";
constexpr const char *kMaxbuf = "audio buffer exceeds maxbuf size";
// Samples beyond this magnitude count as clipped.
constexpr int32_t kClipLevel = 32000;
// The frame capacity is a 16-bit signed count.
constexpr uint32_t kMaxFramesLimit = 32767;
// Whole-block kept audio holds at most this many seconds: the newest are the ones a later look back needs.
constexpr uint64_t kWholeBlockSeconds = 10;

// The detector state of a stopped detector (the detectors' enumeration has no name for it).
constexpr uint32_t kDetectorStopped = 6;

// The pipe status a detector state reports.
uint16_t statusOfDetector(uint32_t state)
{
    switch (state) {
    case EFSDET_IN_SPEECH:
    case EFSDET_TRAILING_QUIET:
        return QHV_PIPE_STATUS_IN_SPEECH;
    case EFSDET_END_FOUND:
        return QHV_PIPE_STATUS_RESULT;
    case EFSDET_MAX_LENGTH:
        return QHV_PIPE_STATUS_MAX_LENGTH;
    case kDetectorStopped:
        return QHV_PIPE_STATUS_STOPPED;
    case EFSDET_TIMEOUT:
        return QHV_PIPE_STATUS_TIMEOUT;
    default:
        return QHV_PIPE_STATUS_NO_SPEECH;
    }
}

bool hasDecoder(const qhvRecog_t *recog)
{
    return recog->fast != nullptr || recog->nbest != nullptr;
}

const searchfC *boundNet(const qhvRecog_t *recog)
{
    return recog->fast != nullptr ? recog->fast->net : recog->nbest != nullptr ? recog->nbest->net : nullptr;
}

// The spot delay in frames: ASAP and none count as two frames.
uint16_t delayFrames(const qhvRecog_t *recog)
{
    const float period = recog->fex != nullptr ? recog->fex->framePeriodMs : 0.0f;
    if (recog->spotDelayMs >= PHRASESPOT_DELAY_ASAP || !(period > 0.0f))
        return 2;
    return static_cast<uint16_t>(static_cast<float>(recog->spotDelayMs) / period);
}

// The decoder's absolute frame: frames decoded since its reset, rebasing included.
int64_t absoluteFrame(const qhvRecog_t *recog)
{
    if (recog->fast != nullptr)
        return int64_t{recog->fast->clock} + recog->fast->clockBase;
    if (recog->nbest != nullptr)
        return recog->nbest->clock;
    return 0;
}

bool speakerSpotting(const qhvRecog_t *recog)
{
    return recog->speaker != nullptr && recog->speaker->spotting != 0;
}

// Samples of a duration at the model's rate, truncated.
uint64_t samplesOf(double ms, uint64_t rate)
{
    const double n = std::trunc(ms * static_cast<double>(rate) / 1000.0);
    return n > 0.0 ? static_cast<uint64_t>(n) : 0;
}

// Copies the frame into the speaker object's ring: the write index moves on, and pushes the read index ahead of it
// once the ring is full.
void keepSpeakerFrame(qhvRecog_t *recog, const int16_t *frame)
{
    Speaker *spk = recog->speaker;
    const auto rows = static_cast<uint32_t>(std::max<int32_t>(spk->featBufLen, 0));
    if (rows == 0 || spk->featRows == nullptr || spk->featDim <= 0)
        return;
    const auto stop = static_cast<uint16_t>(spk->featStopIdx);
    const uint32_t next = stop + 1u >= rows ? 0 : stop + 1u;
    const uint32_t values = std::min<uint32_t>(static_cast<uint32_t>(spk->featDim), recog->fex->featureDim);
    std::memcpy(spk->featRows[next], frame, values * sizeof(int16_t));
    const auto start = static_cast<uint16_t>(spk->featStartIdx);
    if (start == kNone16)
        spk->featStartIdx = 0;
    else if (next == start)
        spk->featStartIdx = static_cast<int16_t>(start + 1u >= rows ? 0 : start + 1u);
    spk->featStopIdx = static_cast<int16_t>(next);
    spk->delay = static_cast<int16_t>(delayFrames(recog));
}

// The adapted subject whose network scores in place of the model's, with its scorer made on first use; null when
// none is active.
cnnScorer *speakerScorer(qhvRecog_t *recog)
{
    const Speaker *spk = recog->speaker;
    for (uint32_t k = 0; k < spk->nSubjects; ++k) {
        const spkrSubject &subject = spk->subjects[k];
        if (subject.adapted == 0 || subject.net == nullptr || subject.nNet == 0)
            continue;
        if (recog->speakerCnn == nullptr || recog->speakerCnnSource != subject.net) {
            cnnFreeBuffers(recog->speakerCnn);
            recog->speakerCnn = cnnInit(subject.net);
            recog->speakerCnnSource = subject.net;
        }
        return recog->speakerCnn;
    }
    return nullptr;
}

// The acoustic scores of one frame in the decoder's output table: each member's model from its names block, then
// the verification networks behind the network's outputs, then the three special outputs.
void scoreFrame(qhvRecog_t *recog, const int16_t *frame, const searchfC *net, int16_t *outputs, const uint8_t *needed)
{
    for (uint32_t k = 0; k < recog->memberCount; ++k) {
        qhvRecog_t *member = recog->members != nullptr ? recog->members[k] : recog;
        if (member == nullptr)
            continue;
        const uint32_t start = k < net->NNN && net->blockStart != nullptr ? net->blockStart[k] : 0;
        cnnScorer *cnn = member->cnn;
        dnnEvaluator *dnn = member->dnn;
        if (recog->fast != nullptr && recog->speaker != nullptr) {
            if (cnnScorer *adapted = speakerScorer(recog)) {
                cnn = adapted;
                dnn = nullptr;
            }
        }
        recogScoreFrame(cnn, dnn, frame, outputs + start, DNN_VECTOR_S16, needed + start);
    }
    if (recog->fast != nullptr && recog->speaker == nullptr) {
        for (uint32_t m = 0; m < recog->numNNSV1; ++m) {
            const uint16_t slot = recog->nnsvMap != nullptr ? recog->nnsvMap[m] : kNone16;
            if (slot == kNone16 || recog->nnsvEvaluators[m] == nullptr)
                continue;
            int16_t *pair = outputs + net->nOutputs + slot;
            recogScoreFrame(nullptr, recog->nnsvEvaluators[m], frame, pair, DNN_VECTOR_S16_PROBABILITIES, nullptr);
            pair[0] = static_cast<int16_t>(std::clamp(int32_t{pair[0]} - pair[1], -32768, 32767));
        }
    }
    const qhvSearch_t *search = recog->search;
    if (search != nullptr && net->nOutputs >= 3) {
        outputs[net->nOutputs - 3] = search->garbage;
        outputs[net->nOutputs - 2] = search->any;
        outputs[net->nOutputs - 1] = search->nota;
    }
}

// The end-point quality and ParamA rules for a spot of score s over absolute frames [start, end).
bool snrAccepts(qhvRecog_t *recog, int32_t score, int64_t start, int64_t end)
{
    if (recog->snrTracking == 0)
        return true;
    float v = 1024.0f;
    bool produced = false;
    snrEstimator *snr = recog->snr;
    if (snr != nullptr) {
        float noResult = 1024.0f;
        snrGetParam(snr, SNR_PARAM_NO_RESULT, &noResult);
        const int32_t code = snrSegmentStats(snr, static_cast<int32_t>(absoluteFrame(recog)),
                                             static_cast<int32_t>(start), static_cast<int32_t>(end - 1), &v);
        snrGetResult(snr, SNR_RESULT_SNR, &v);
        produced = code == 0 && v != noResult;
    }
    if (recog->epqEnabled != 0 && (snr == nullptr || !(v >= recog->epqMin)))
        return false;
    const float *pa = recog->paramAAdjust;
    if (!produced || recog->paramAAdjustMethod != 1 || !(pa[0] > -4096.0f) || !(pa[1] > -256.0f) ||
        (pa[2] == 0.0f && pa[3] == 0.0f))
        return true;
    const float clamped = std::clamp(v, 0.0f, 40.0f);
    const float c = clamped > pa[1] ? pa[3] : pa[2];
    const double offset = std::trunc(static_cast<double>(pa[0]) - (static_cast<double>(clamped) - pa[1]) * c);
    return static_cast<double>(score) + offset >= 0.0;
}

// The first and last frame (absolute) of a spot's labelled words; the whole record when none is labelled.
void spotBounds(const fastSearch *fast, const pathRecord *words, int64_t *start, int64_t *end)
{
    const auto labelled = [words](uint32_t i) {
        return words->name != nullptr && words->name[i] != nullptr && words->name[i][0] != '\0';
    };
    uint32_t first = 0, last = words->count - 1;
    while (first < last && !labelled(first))
        ++first;
    while (last > first && !labelled(last))
        --last;
    *start = int64_t{words->startFrame[first]} + fast->clockBase;
    *end = int64_t{words->endFrame[last]} + fast->clockBase;
}

// The spot decision after a frame: a reported path that starts after the last spot (and its delay) and passes the
// SNR rules becomes the recognizer's result.
bool acceptSpot(qhvRecog_t *recog, uint32_t frameInCall)
{
    fastSearch *fast = recog->fast;
    int32_t limit = 32767;
    pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
    if (checkPhrasespot(fast, &limit, recog->spotFinality, &words, &markers, &states) != 1 || words == nullptr ||
        words->count == 0)
        return false;
    int64_t start = 0, end = 0;
    spotBounds(fast, words, &start, &end);
    const uint16_t delay = delayFrames(recog);
    if (recog->lastSpotEnd >= 0 && start <= int64_t{recog->lastSpotEnd} + delay)
        return false;
    const int32_t score = fast->lastSpotScore;
    if (!snrAccepts(recog, score, start, end))
        return false;
    recog->lastSpotEnd = static_cast<int32_t>(end);
    recog->lastSpotStart = static_cast<int32_t>(start);
    if (recog->speaker != nullptr) {
        recog->spotFrameInPipe = static_cast<uint16_t>(frameInCall);
        recog->spotDelayFrames = delay;
        recog->spotLengthFrames = static_cast<uint16_t>(std::clamp<int64_t>(end - start, 0, UINT16_MAX));
    }
    RecognizerRecord::storeSpotResult(recog, words, markers);
    recog->lastScore = static_cast<float>(score);
    recog->spotNormalisedScore = static_cast<float>(fast->reportedSvScore) * (1.0f / 8192.0f);
    if (speakerSpotting(recog)) {
        freePathRecord(recog->spotPath);
        recog->spotPath = clonePathRecord(states != nullptr ? states : words);
    }
    return true;
}

// The per-frame work with the frames' energies alongside (null where the frames have none).
int32_t work(qhvRecog_t *recog, int16_t **frames, const int16_t *energies, uint32_t n)
{
    const searchfC *net = boundNet(recog);
    if (net == nullptr)
        return 0;
    int16_t *outputs = recog->fast != nullptr ? recog->fast->outputScore : recog->nbest->outputScore;
    const uint8_t *needed = recog->fast != nullptr ? recog->fast->outputNeeded : recog->nbest->outputNeeded;
    int32_t result = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (recog->snrTracking != 0 && energies != nullptr && recog->snr != nullptr)
            snrAddFrameEnergy(recog->snr, static_cast<int32_t>(absoluteFrame(recog)), static_cast<float>(energies[i]));
        if (speakerSpotting(recog) && result == 0)
            keepSpeakerFrame(recog, frames[i]);
        scoreFrame(recog, frames[i], net, outputs, needed);
        if (recog->fast != nullptr) {
            updateFastSearch(recog->fast);
            if (recog->fast->startScore != nullptr && result == 0 && acceptSpot(recog, i))
                result = 1;
        } else {
            updateNbestSearch(recog->nbest);
            if (recog->nbestEarlyStop != 0 && result == 0)
                result = isNbestFinalActive(recog->nbest);
        }
    }
    return result;
}

// Keeps the block for a later look back within the kept-audio limit, the oldest samples dropped first; a block
// larger than the limit is kept whole. Whole-block keeping (no fast decoder) holds at most ten seconds.
bool keepAudio(qhvRecog_t *recog, const int16_t *samples, uint64_t n, bool wholeBlock)
{
    const uint64_t limit = wholeBlock ? kWholeBlockSeconds * recog->rom->sampleRate : recog->keptLimit;
    if (limit == 0)
        return true;
    if (wholeBlock && n > limit) {
        samples += n - limit;
        n = limit;
    }
    uint64_t kept = recog->keptCount;
    if (kept + n > limit) {
        const uint64_t drop = kept + n - limit;
        if (drop >= kept) {
            kept = 0;
        } else {
            std::memmove(recog->keptAudio, recog->keptAudio + drop, (kept - drop) * sizeof(int16_t));
            kept -= drop;
        }
    }
    if (kept + n > recog->keptCapacity) {
        const uint64_t room = std::max(kept + n, std::min(limit, recog->keptCapacity * 2));
        auto *grown = static_cast<int16_t *>(dbRealloc(recog->keptAudio, room * sizeof(int16_t)));
        if (grown == nullptr)
            return false;
        recog->keptAudio = grown;
        recog->keptCapacity = room;
    }
    std::memcpy(recog->keptAudio + kept, samples, n * sizeof(int16_t));
    recog->keptCount = kept + n;
    return true;
}

// Appends samples to the kept audio with no limit of its own (the tail a sequence starts from).
bool appendKept(qhvRecog_t *recog, const int16_t *samples, uint64_t n)
{
    if (recog->keptCount + n > recog->keptCapacity) {
        const uint64_t room = recog->keptCount + n;
        auto *grown = static_cast<int16_t *>(dbRealloc(recog->keptAudio, room * sizeof(int16_t)));
        if (grown == nullptr)
            return false;
        recog->keptAudio = grown;
        recog->keptCapacity = room;
    }
    std::memcpy(recog->keptAudio + recog->keptCount, samples, n * sizeof(int16_t));
    recog->keptCount += n;
    return true;
}

// Writes the frames (and their energies) into the sequential rings.
bool bufferFrames(qhvSession_t *session, qhvRecog_t *recog, int16_t **frames, const int16_t *energies, uint32_t n)
{
    if (recog->seqEnergies != nullptr && bufferWrite(recog->seqEnergies, energies, n) != n)
        return fail(session, kPipe, "failed to buffer all features(e)") != 0;
    if (recog->seqFrames != nullptr)
        for (uint32_t i = 0; i < n; ++i)
            if (bufferWrite(recog->seqFrames, frames[i], 1) != 1)
                return fail(session, kPipe, "failed to buffer all features(m)") != 0;
    return true;
}

bool bufferAudio(qhvSession_t *session, qhvRecog_t *recog, const int16_t *samples, uint64_t n)
{
    if (recog->seqAudio == nullptr)
        return true;
    if (recog->seqKeptPending != 0) {
        recog->seqKeptPending = 0;
        if (bufferWrite(recog->seqAudio, recog->keptAudio, recog->keptCount) != recog->keptCount)
            return fail(session, kPipe, "failed to buffer all sequential audio samples") != 0;
    }
    if (bufferWrite(recog->seqAudio, samples, n) != n)
        return fail(session, kPipe, "failed to buffer all audio samples") != 0;
    return true;
}

// Rebuilds the frame buffers for capacity frames.
bool resizeFrames(qhvRecog_t *recog, uint32_t capacity)
{
    int16_t *energies = nullptr;
    int16_t **frames = nullptr;
    if (!RecognizerRecord::makeFrameBuffers(recog->fex, capacity, &energies, &frames))
        return false;
    fexFreeBuffer(recog->energies);
    fexFreeArray(recog->frames);
    recog->energies = energies;
    recog->frames = frames;
    return true;
}

// The status of a detector-driven pipe over n frames: the detector cuts them into segments, mode 3 decodes each.
uint16_t runDetector(qhvRecog_t *recog, int16_t **frames, const int16_t *energies, uint32_t n, uint8_t mode)
{
    int16_t **ranges[3] = {};
    uint16_t counts[3] = {};
    const int32_t state = efsdetProcessFrame(recog->detector, energies, static_cast<uint16_t>(n), frames, ranges,
                                             counts);
    uint16_t status = statusOfDetector(static_cast<uint32_t>(state));
    if (mode != QHV_PIPE_SDET_SEARCH)
        return status;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        if (counts[slot] == 0 || ranges[slot] == nullptr)
            continue;
        const bool own = ranges[slot] >= frames && ranges[slot] < frames + n;
        const int16_t *segmentEnergies = own ? energies + (ranges[slot] - frames) : nullptr;
        if (work(recog, ranges[slot], segmentEnergies, counts[slot]) != 0) {
            status = QHV_PIPE_STATUS_RESULT;
            if (recog->speaker != nullptr)
                recog->spotSegmentFrames = counts[slot];
        }
    }
    recog->pipeState = PIPE_STATE_DETECTOR_RAN;
    return status;
}

// What qhvRecogPipe returns when its arguments or the recognizer's state end the call before it takes any audio
// (with the status set where the call succeeds); nothing when the audio goes on down the road.
std::optional<int> endsBeforeAudio(qhvSession_t *session, qhvRecog_t *recog, uint64_t nSamples,
                                   const int16_t *samples, uint8_t mode, uint16_t *status)
{
    if (session == nullptr)
        return 0;
    if (recog == nullptr)
        return fail(session, kPipe, "recog object not found");
    if (status == nullptr)
        return fail(session, kPipe, "stateResult cannot be NULL");
    if (samples == nullptr || nSamples == 0) {
        *status = QHV_PIPE_STATUS_NO_AUDIO;
        return 1;
    }
    if (!hasDecoder(recog) && mode != QHV_PIPE_SDET_ONLY)
        return fail(session, kPipe, "no search object, sdet only");
    if (recog->fex == nullptr || recog->fex->kind == FEX_KIND_NONE || recog->rom == nullptr)
        return fail(session, kPipe, "recog object not initialized");
    if (mode == QHV_PIPE_SDET_ONLY || mode == QHV_PIPE_SDET_SEARCH) {
        const efsdet *detector = recog->detector;
        if (detector == nullptr)
            return fail(session, kPipe, "speech detector not found.");
        if (detector->state >= EFSDET_END_FOUND) {
            *status = statusOfDetector(detector->state);
            return 1;
        }
    }
    if (recog->fast != nullptr && speakerSpotting(recog) &&
        (recog->spotDelayMs == 0 || recog->spotDelayMs == PHRASESPOT_DELAY_ASAP))
        return fail(session, "qhvPhrasespotConfigure",
                    "Delay cannot be 0 or PHRASESPOT_DELAY_ASAP for a speaker-verification object");
    return std::nullopt;
}

// The clipping statistics and the last sample of the block.
void countSamples(qhvRecog_t *recog, const int16_t *samples, uint64_t nSamples)
{
    uint64_t clipped = 0;
    for (uint64_t i = 0; i < nSamples; ++i)
        clipped += std::abs(int32_t{samples[i]}) > kClipLevel ? 1 : 0;
    recog->clippedSamples += clipped;
    recog->totalSamples += nSamples;
    recog->lastSample = samples[nSamples - 1];
}

// Runs the block through the feature extractor behind the frames a sequence left pending; *n receives the frames the
// recognizer's buffer then holds. False with the reason on failure.
bool extractFrames(qhvSession_t *session, qhvRecog_t *recog, const int16_t *samples, uint64_t nSamples, uint32_t *n)
{
    // The extractor counts in 32 bits: a block beyond that cannot fit any frame buffer anyway.
    featureExtractor *fex = recog->fex;
    if (nSamples > std::numeric_limits<uint32_t>::max())
        return fail(session, kPipe, kMaxbuf) != 0;
    const auto count = static_cast<uint32_t>(nSamples);
    uint32_t newFrames = 0;
    if (fex->countFrames(fex, session->errorText, 0, count, &newFrames) != 0)
        return false;
    const uint32_t pending = recog->seqPendingFrames;
    if (recog->maxFrames <= 0 || newFrames > static_cast<uint32_t>(recog->maxFrames))
        return fail(session, kPipe, kMaxbuf) != 0;
    uint32_t made = 0;
    if (fex->process(fex, session->errorText, 0, count, samples, RecognizerRecord::frameRoom(recog), &made,
                     recog->frames + pending, recog->energies + pending) != 0)
        return false;
    *n = pending + made;
    recog->seqPendingFrames = 0;
    return true;
}

// Writes the block and its n frames into the sequential rings and keeps the audio a result hands out. False with the
// reason on failure.
bool storeAudio(qhvSession_t *session, qhvRecog_t *recog, const int16_t *samples, uint64_t nSamples, uint32_t n,
                uint8_t mode)
{
    if (!bufferAudio(session, recog, samples, nSamples) ||
        !bufferFrames(session, recog, recog->frames, recog->energies, n))
        return false;
    if (!RecognizerRecord::keepsAudio(recog))
        return true;
    const efsdet *detector = recog->detector;
    const bool detectorRuns = (mode == QHV_PIPE_SDET_ONLY || mode == QHV_PIPE_SDET_SEARCH) && detector != nullptr;
    const bool unstarted = mode == QHV_PIPE_SEARCH_ONLY && detector != nullptr && detector->frameCounter == 0;
    const bool wholeBlock = recog->fast == nullptr && recog->speaker == nullptr && (detectorRuns || unstarted);
    if (!keepAudio(recog, samples, nSamples, wholeBlock))
        return fail(session, kPipe, "out of memory") != 0;
    return true;
}

// Before its first frame a spotter's start scores must lie above its absolute floor, or no path could ever start.
bool startScoresAboveFloor(const fastSearch *fast)
{
    if (fast == nullptr || fast->clock != 0 || fast->net->nStart == 0 || fast->startScore == nullptr)
        return true;
    for (uint32_t k = 0; k < fast->net->nStart; ++k)
        if (!(fast->startScore[k] > fast->absFloor))
            return false;
    return true;
}

// The sample of the kept audio where the spot the speaker check verifies ends: the spot's frame in this call, less
// the segment a detector cut and the spot delay, on top of the audio kept before.
uint32_t speakerSamplePosition(const qhvRecog_t *recog, uint8_t mode)
{
    const double step = std::round(static_cast<double>(recog->rom->sampleRate) * recog->fex->framePeriodMs / 1000.0);
    const int64_t frame = int64_t{recog->spotFrameInPipe} -
                          (mode == QHV_PIPE_SDET_SEARCH ? recog->spotSegmentFrames : 0) - recog->spotDelayFrames;
    const double position = static_cast<double>(frame) * step + static_cast<double>(recog->keptCount);
    return static_cast<uint32_t>(std::clamp(position, 0.0, 4294967295.0));
}

} // namespace RecognizerPipe

extern "C" uint32_t recogScoreFrame(cnnScorer *cnn, dnnEvaluator *dnn, const int16_t *frame, int16_t *outputs,
                                    uint32_t format, const uint8_t *mask)
{
    if (cnn != nullptr)
        return cnnScoreFrame(cnn, frame, outputs, mask);
    if (dnn != nullptr) {
        const dnnVector input{DNN_VECTOR_S16, const_cast<int16_t *>(frame)};
        dnnVector output{format, outputs};
        return dnnEvalRun(dnn, &input, &output, mask);
    }
    std::fprintf(stderr, "FATAL: no acoustic model\n");
    std::abort();
}

extern "C" int32_t recogPipeWork(qhvRecog_t *recog, int16_t **frames, uint16_t nFrames)
{
    if (recog == nullptr || frames == nullptr)
        return 0;
    // Frames of the recognizer's own buffer carry their energies alongside.
    const int16_t *energies = nullptr;
    const int64_t at = frames - recog->frames;
    if (recog->fex != nullptr && recog->frames != nullptr && recog->energies != nullptr && recog->maxFrames >= 0 &&
        at >= 0 &&
        at + nFrames <= RecognizerRecord::extractorCapacity(
                            recog->fex, static_cast<uint32_t>(recog->maxFrames) + recog->seqPendingFrames))
        energies = recog->energies + at;
    return RecognizerPipe::work(recog, frames, energies, nFrames);
}

extern "C" int qhvRecogPipe(qhvSession_t *session, qhvRecog_t *recog, uint64_t nSamples, const int16_t *samples,
                            uint8_t mode, uint16_t *status)
{
    using namespace RecognizerPipe;
    const std::optional<int> early = endsBeforeAudio(session, recog, nSamples, samples, mode, status);
    if (early.has_value())
        return *early;
    countSamples(recog, samples, nSamples);
    uint32_t n = 0;
    if (!extractFrames(session, recog, samples, nSamples, &n) ||
        !storeAudio(session, recog, samples, nSamples, n, mode))
        return 0;
    if (!startScoresAboveFloor(recog->fast))
        return fail(session, kPipe, "Absbeam too small for ParamA");

    if (mode == QHV_PIPE_SDET_ONLY || mode == QHV_PIPE_SDET_SEARCH) {
        if (mode == QHV_PIPE_SDET_SEARCH && recog->cnn == nullptr && recog->dnn == nullptr)
            return fail(session, kPipe, "acoustic model not found");
        *status = runDetector(recog, recog->frames, recog->energies, n, mode);
    } else if (mode == QHV_PIPE_SEARCH_ONLY) {
        *status = work(recog, recog->frames, recog->energies, n) != 0 ? QHV_PIPE_STATUS_RESULT
                                                                       : QHV_PIPE_STATUS_IN_SPEECH;
        recog->pipeState = PIPE_STATE_SEARCH_RAN;
    } else {
        return 1;
    }
    recog->svSamplePosition = 0;
    if (*status == QHV_PIPE_STATUS_RESULT && recog->fast != nullptr && recog->speaker != nullptr)
        recog->svSamplePosition = speakerSamplePosition(recog, mode);
    return 1;
}

extern "C" int qhvRecogPipeForce(qhvSession_t *session, qhvRecog_t *recog, uint8_t mode, uint16_t *status)
{
    using namespace RecognizerPipe;
    (void)mode;
    constexpr const char *kForce = "qhvRecogPipeForce";
    if (recog == nullptr || recog->fex == nullptr || recog->fex->kind == FEX_KIND_NONE)
        return fail(session, kForce, "recog object not found.");
    if (status == nullptr)
        return fail(session, kForce, "stateResult cannot be NULL");
    featureExtractor *fex = recog->fex;
    char *text = session != nullptr ? session->errorText : nullptr;
    char scratch[256] = {};
    if (text == nullptr)
        text = scratch;
    const int16_t none = 0;
    uint32_t count = 0;
    if (fex->countFrames(fex, text, 1, 0, &count) != 0)
        return 0;
    // The buffers take the frames the extractor's window still holds besides one call's.
    const uint32_t capacity = RecognizerRecord::frameRoom(recog);
    if (count >= capacity)
        return fail(session, kForce, kMaxbuf);
    uint32_t made = 0;
    if (fex->process(fex, text, 1, 0, &none, capacity, &made, recog->frames, recog->energies) != 0)
        return 0;
    *status = QHV_PIPE_STATUS_NO_SPEECH;
    const uint8_t finality = recog->spotFinality;
    if (made > 0 && hasDecoder(recog)) {
        int32_t result = work(recog, recog->frames, recog->energies, made - 1);
        recog->spotFinality = PHRASESPOT_ANY_SCORE | PHRASESPOT_REPORT_NOW;
        result |= work(recog, recog->frames + made - 1, recog->energies + made - 1, 1);
        if (result != 0) {
            *status = QHV_PIPE_STATUS_RESULT;
            if (recog->speaker != nullptr && recog->lastSpotEnd >= 0)
                recog->speaker->delay = static_cast<int16_t>(
                    std::clamp<int64_t>(absoluteFrame(recog) - recog->lastSpotEnd, 0, UINT16_MAX));
        }
    }
    recog->spotFinality = finality;
    if (fex->reset != nullptr)
        fex->reset(fex, text, recog->resetFrontEnd != 0 ? 1 : 0);
    return 1;
}

extern "C" int qhvRecogPipeFlush(qhvSession_t *session, qhvRecog_t *recog, uint8_t mode, uint16_t *status)
{
    using namespace RecognizerPipe;
    constexpr const char *kFlush = "qhvRecogPipeFlush";
    if (recog == nullptr || recog->rom == nullptr || recog->fex == nullptr)
        return fail(session, kFlush, "recog object not found.");
    if (recog->spotFinality == PHRASESPOT_ANY_SCORE)
        return qhvRecogPipeForce(session, recog, mode, status);
    const featureExtractor *fex = recog->fex;
    const uint64_t rate = recog->rom->sampleRate;
    const double period = fex->framePeriodMs;
    uint64_t length = samplesOf(std::trunc(4.0 * period), rate);
    // The tail goes in one call when one call takes it, else in pieces of the creation buffer.
    bool whole = length <= recog->bufSamples;
    if (recog->fast != nullptr) {
        const uint32_t p = period >= UINT16_MAX ? UINT16_MAX : period > 0.0 ? static_cast<uint32_t>(period) : 0u;
        const int64_t m = recog->detector != nullptr && p != 0 ? recog->detector->leadMargin / p : 0;
        const uint32_t delay = recog->spotDelayMs < PHRASESPOT_DELAY_ASAP ? recog->spotDelayMs : 300u;
        const uint64_t wanted = length + samplesOf(delay, rate);
        // The room one call leaves for the tail. A small frame buffer leaves less than the delay and four frames, or
        // none: the tail then goes in pieces rather than short, so that a spot waiting for its delay at the end of
        // the audio comes out as it does with a large buffer.
        const double room = std::trunc(period * static_cast<double>(recog->maxFrames - m - 3) *
                                       static_cast<double>(rate) / 1000.0 - 240.0);
        whole = room >= static_cast<double>(wanted);
        length = wanted;
    }
    if (length == 0)
        return qhvRecogPipe(session, recog, 0, nullptr, mode, status);
    auto *tail = static_cast<int16_t *>(dbMalloc(length * sizeof(int16_t)));
    srandomRecord *random = srandomCreate(2);
    if (tail == nullptr || random == nullptr) {
        dbFree(tail);
        srandomDestroy(random);
        return fail(session, kFlush, "out of memory");
    }
    int32_t previous = recog->lastSample;
    for (uint64_t i = 0; i < length; ++i) {
        const auto step = static_cast<int32_t>(srandomNext(random) % 31) - 15;
        previous = std::clamp(previous + step, -32000, 32000);
        tail[i] = static_cast<int16_t>(previous);
    }
    srandomDestroy(random);
    // In pieces, a piece that makes a result ready ends the tail, as a result ends what one call reports.
    const uint64_t piece = whole ? length : std::max<uint64_t>(recog->bufSamples, 1);
    int done = 1;
    for (uint64_t at = 0; at < length && done != 0; at += piece) {
        done = qhvRecogPipe(session, recog, std::min(piece, length - at), tail + at, mode, status);
        if (done != 0 && mode >= QHV_PIPE_SDET_ONLY && mode <= QHV_PIPE_SDET_SEARCH && *status == QHV_PIPE_STATUS_RESULT)
            break;
    }
    dbFree(tail);
    return done;
}

extern "C" int qhvRecogSdetForceDone(qhvSession_t *session, qhvRecog_t *recog)
{
    constexpr const char *kDone = "qhvSdetForceDone";
    if (recog == nullptr)
        return RecognizerRecord::fail(session, kDone, "recog object not found.");
    efsdet *detector = recog->detector;
    if (detector == nullptr)
        return RecognizerRecord::fail(session, kDone, "no speech detector configured");
    detector->state = EFSDET_END_FOUND;
    detector->speechEnd = detector->frameCounter > detector->endHold ? detector->frameCounter - detector->endHold : 0;
    return 1;
}

extern "C" int qhvRecogReset(qhvSession_t *session, qhvRecog_t *recog)
{
    if (recog == nullptr)
        return RecognizerRecord::fail(session, "qhvRecogReset", "recog object not found.");
    return RecognizerRecord::resetRecognizer(session, recog);
}

extern "C" int qhvRecogResetLevel(qhvSession_t *session, qhvRecog_t *recog)
{
    constexpr const char *kLevel = "qhvRecogResetLevel";
    if (recog == nullptr)
        return RecognizerRecord::fail(session, kLevel, "recog object not found.");
    if (recog->detector == nullptr)
        return RecognizerRecord::fail(session, kLevel, "speech detector not found.");
    return 1;
}

extern "C" int qhvRecogCalibrateLevel(qhvSession_t *session, qhvRecog_t *recog)
{
    constexpr const char *kLevel = "qhvRecogCalibrateLevel";
    if (recog == nullptr)
        return RecognizerRecord::fail(session, kLevel, "recog object not found.");
    if (recog->detector == nullptr)
        return RecognizerRecord::fail(session, kLevel, "speech detector not found.");
    return 1;
}

extern "C" int qhvRecogGetSpeechRange(qhvSession_t *session, qhvRecog_t *recog, float *start, float *end)
{
    constexpr const char *kRange = "qhvRecogGetSpeechRange";
    if (recog == nullptr)
        return RecognizerRecord::fail(session, kRange, "recog object not found.");
    const efsdet *d = recog->detector;
    if (d == nullptr)
        return RecognizerRecord::fail(session, kRange, "speech detector not found.");
    float first = 0.0f, last = 0.0f;
    if (d->speechStart != 0 || d->speechEnd != 0) {
        const double period = d->framePeriodUs;
        const int64_t from = int64_t{d->speechStart} - d->leadMargin;
        first = static_cast<float>(std::max<double>(0.0, static_cast<double>(from) * period / 1000.0));
        const int64_t to = int64_t{d->speechEnd} + d->endHold;
        const int64_t frames = d->frameCounter;
        last = static_cast<float>(static_cast<double>(d->speechStart < d->speechEnd && to <= frames ? to : frames) *
                                  period / 1000.0);
    }
    if (start != nullptr)
        *start = first;
    if (end != nullptr)
        *end = last;
    return 1;
}

extern "C" int qhvRecogGetClipping(qhvSession_t *session, qhvRecog_t *recog, float *percent)
{
    constexpr const char *kClipping = "qhvRecogGetClipping";
    if (recog == nullptr)
        return RecognizerRecord::fail(session, kClipping, "recog object not found.");
    if (recog->detector == nullptr)
        return RecognizerRecord::fail(session, kClipping, "speech detector not found.");
    if (percent != nullptr)
        *percent = recog->totalSamples == 0 ? 0.0f
                                            : static_cast<float>(static_cast<double>(recog->clippedSamples) * 100.0 /
                                                                 static_cast<double>(recog->totalSamples));
    return 1;
}

extern "C" int qhvRecogPrep(qhvSession_t *session, qhvRecog_t *recog, uint64_t nSamples, const int16_t *samples)
{
    constexpr const char *kPrep = "qhvRecogPrep";
    if (recog == nullptr || recog->fex == nullptr || recog->fex->kind == FEX_KIND_NONE || recog->rom == nullptr)
        return RecognizerRecord::fail(session, kPrep, "recog object not found");
    featureExtractor *fex = recog->fex;
    char scratchText[256] = {};
    char *text = session != nullptr ? session->errorText : scratchText;
    if (fex->reset(fex, text, recog->resetFrontEnd != 0 ? 1 : 0) != 0)
        return 0;
    if (recog->detector != nullptr)
        efsdetReset(recog->detector, 0, recog->resetDetector);
    if (samples == nullptr || nSamples == 0)
        return 1;
    const auto most = static_cast<uint64_t>(std::trunc(static_cast<double>(recog->rom->sampleRate) * 0.16));
    const auto n = static_cast<uint32_t>(std::min(nSamples, most));
    // Three passes over the same stretch settle the front end's running levels.
    for (int pass = 0; pass < 3; ++pass) {
        uint32_t count = 0;
        if (fex->countFrames(fex, text, 0, n, &count) != 0)
            return 0;
        if (count == 0)
            return RecognizerRecord::fail(session, kPrep, "Need at least 160ms of audio to prep");
        const uint32_t capacity = RecognizerRecord::extractorCapacity(fex, count);
        int16_t **frames = fex->newFrames(fex, capacity);
        if (frames == nullptr)
            return RecognizerRecord::fail(session, kPrep, "out of memory");
        uint32_t made = 0;
        const int32_t code = fex->process(fex, text, 0, n, samples, capacity, &made, frames, nullptr);
        fexFreeArray(frames);
        if (code != 0)
            return 0;
    }
    return 1;
}

extern "C" int qhvRecogPrepSeq(qhvSession_t *session, qhvRecog_t *dst, qhvRecog_t *src)
{
    using namespace RecognizerPipe;
    constexpr const char *kSeq = "qhvRecogPrepSeq";
    if (dst == nullptr || src == nullptr || dst->fex == nullptr || src->fex == nullptr || dst->rom == nullptr)
        return fail(session, kSeq, "recog object not found");
    if (src->seqEnergies == nullptr || src->seqFrames == nullptr)
        return fail(session, kSeq,
                    "src recognizer is not configured for sequential recognition (set PS_SEQ_BUFFER > 0)");
    const int64_t f = src->seqFromSpotStart != 0 ? src->lastSpotStart : src->lastSpotEnd;
    const uint64_t read = bufferReadCount(src->seqFrames);
    const uint64_t written = bufferWriteCount(src->seqFrames);
    const double period = src->fex->framePeriodMs;
    const uint64_t rate = src->rom->sampleRate;
    const bool audio = src->seqAudio != nullptr && RecognizerRecord::keepsAudio(dst);
    const uint64_t firstSample = f >= 0 ? samplesOf(static_cast<double>(f) * period, rate) : 0;
    bool available = f >= 0 && static_cast<uint64_t>(f) >= read && static_cast<uint64_t>(f) <= written;
    if (available && audio && firstSample < bufferReadCount(src->seqAudio))
        available = false;
    if (!available && src->seqAllowWithoutSpot == 0)
        return fail(session, kSeq,
                    "data for the last spot in src are not available in the buffer (increase PS_SEQ_BUFFER size?)");
    if (fexFbankGetFlag(src->fex, FBANK_AGC) != fexFbankGetFlag(dst->fex, FBANK_AGC))
        return fail(session, kSeq, "src and dst recognizers have an incompatible feature AGC configuration");
    if (src->fex->copyState == nullptr)
        return fail(session, kSeq, fexResultText(FEX_OTHER_KIND));
    if (const int32_t code = src->fex->copyState(src->fex, session, dst->fex); code != 0)
        return fail(session, kSeq, fexResultText(code));

    const uint32_t n = available ? static_cast<uint32_t>(std::min<uint64_t>(written - f, kMaxFramesLimit + 1u)) : 0;
    const int64_t capacity = int64_t{dst->maxFrames} + n;
    // The frame count travels in 16 bits: a larger buffer would wrap it.
    if (dst->maxFrames < 0 || capacity > kMaxFramesLimit)
        return fail(session, kSeq, kMaxbuf);
    if (!resizeFrames(dst, static_cast<uint32_t>(capacity)))
        return fail(session, kSeq, "failed to copy feature buffers");
    const size_t offset = available ? static_cast<size_t>(static_cast<uint64_t>(f) - read) : 0;
    const uint32_t width = dst->fex->featureDim;
    if (n > 0 && bufferPeek(dst->energies, n * sizeof(int16_t), src->seqEnergies, offset, n) != n)
        return fail(session, kSeq, "failed to copy feature buffers");
    for (uint32_t k = 0; k < n; ++k)
        if (bufferPeek(dst->frames[k], width * sizeof(int16_t), src->seqFrames, offset + k, 1) != 1)
            return fail(session, kSeq, "failed to copy feature buffers");
    dst->seqPendingFrames = n;

    if (available && audio) {
        buffer *ring = src->seqAudio;
        const uint64_t end = bufferWriteCount(ring);
        const uint64_t count = end > firstSample ? end - firstSample : 0;
        auto *copy = count > 0 ? static_cast<int16_t *>(dbMalloc(count * sizeof(int16_t))) : nullptr;
        const size_t from = static_cast<size_t>(firstSample - bufferReadCount(ring));
        const bool copied = count == 0 || (copy != nullptr &&
                                           bufferPeek(copy, count * sizeof(int16_t), ring, from, count) == count &&
                                           appendKept(dst, copy, count));
        dbFree(copy);
        if (!copied)
            return fail(session, kSeq, "failed to copy audio buffers");
        dst->seqKeptPending = 1;
    }
    return 1;
}
