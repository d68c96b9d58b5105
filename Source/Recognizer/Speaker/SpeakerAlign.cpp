// One more recording of an enrolled word: the waveform is decoded with the word's search to find where the word
// lies, and its frames there are stored for the subject, each behind the model output of the state it aligned with,
// as enrollment stores its recordings. The decoder is made afresh from the search's own settings, so that the
// caller's decoder, which may be bound to a running recognizer, is never disturbed.
#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_cnn.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace SpeakerAlign {
namespace {

// The special outputs (".garbage", ".any", ".nota") that end a search network's outputs.
constexpr uint32_t kSpecialOutputs = 3;
// A delay of this many frame periods lets the spotting decoder wait for the best end of a word of any length.
constexpr double kDelayPeriods = 254.0;
// Augmentation levels from here on mean none.
constexpr float kNoAugmentation = 1024.0f;
// The absolute floor of a search made without one (32 x 1000, as the search loader gives a new decoder).
constexpr int16_t kDefaultFloor = -32000;
// The latest time a path record's 16-bit times hold.
constexpr uint32_t kLongestTime = UINT16_MAX;

using speaker_records::SpotPaths;

// Where the alignment lies in the waveform's frames: from the first unit's start to the last unit's end of the
// state segmentation (the word's when states were not traced); false when the records do not fit the frames.
bool spanOf(const SpotPaths &paths, uint32_t frames, uint32_t *begin, uint32_t *end)
{
    const pathRecord *r = paths.states != nullptr && paths.states->count != 0 ? paths.states : paths.words;
    if (r == nullptr || r->count == 0)
        return false;
    *begin = r->startFrame[0];
    *end = r->endFrame[r->count - 1];
    return *begin < *end && *end <= frames;
}

// The search network's start scores read 0 for the length of an alignment: the priors that keep a spotting search
// from firing on other speech would only shift where a word known to be there starts. The values go back when the
// alignment ends; the network stays the caller's.
class StartScoresSetAside {
public:
    explicit StartScoresSetAside(searchfC *net)
        : net_(net), count_(net != nullptr && net->startScores != nullptr ? net->nStart : 0)
    {
        if (count_ == 0)
            return;
        kept_ = static_cast<int16_t *>(dbMalloc(size_t(count_) * sizeof(int16_t)));
        if (kept_ == nullptr)
            return;
        std::memcpy(kept_, net_->startScores, size_t(count_) * sizeof(int16_t));
        std::memset(net_->startScores, 0, size_t(count_) * sizeof(int16_t));
    }
    ~StartScoresSetAside()
    {
        if (kept_ != nullptr)
            std::memcpy(net_->startScores, kept_, size_t(count_) * sizeof(int16_t));
        dbFree(kept_);
    }
    bool ok() const { return count_ == 0 || kept_ != nullptr; }
    StartScoresSetAside(const StartScoresSetAside &) = delete;
    StartScoresSetAside &operator=(const StartScoresSetAside &) = delete;

private:
    searchfC *net_;
    uint32_t count_;
    int16_t *kept_ = nullptr;
};

// A new decoder over the search's network with the settings of the search's own decoder (its names list too):
// weight in Q12, beam and floor in 1/32, duration penalties as 32 ln p. Null when the search has no decoder.
fastSearch *decoderLike(const qhvSearch_t *search, float framePeriodMs)
{
    struct Settings {
        int16_t weight, beam, floor, shortPenalty, longPenalty;
    } s{};
    nnNames *const *names = nullptr;
    if (search->fast != nullptr) {
        const fastSearch &f = *search->fast;
        s = Settings{f.weight, f.maxBeam, f.absFloor, f.shortPenalty, f.longPenalty};
        names = f.names;
    } else if (search->nbest != nullptr) {
        const nbestSearch &n = *search->nbest;
        s = Settings{n.weight, n.maxBeam, kDefaultFloor, n.shortPenalty, n.longPenalty};
        names = n.names;
    } else {
        return nullptr;
    }
    const double delay = double(framePeriodMs) * kDelayPeriods;
    const uint32_t whole = delay > 0.0 ? (delay < 4294967295.0 ? uint32_t(delay) : 4294967295u) : 0u;
    return initFastSearch(search->net, names, 7, 0, uint16_t(whole & 0xFFFFu), 0, float(s.weight) / 4096.0f,
                          float(s.beam) / 32.0f, -float(s.floor) / 32.0f, std::exp(float(s.shortPenalty) / 32.0f),
                          std::exp(float(s.longPenalty) / 32.0f));
}

// The names object the search was made for (its first), or null when its decoder holds none.
const nnNames *namesOf(const qhvSearch_t *search)
{
    nnNames *const *names = search->fast != nullptr    ? search->fast->names
                            : search->nbest != nullptr ? search->nbest->names
                                                       : nullptr;
    return names != nullptr ? names[0] : nullptr;
}

// A waveform's frames with its alignment: rows over the whole waveform, the alignment's records in the waveform's
// frame times and its span [begin, end); no records when nothing aligned.
struct AlignedWaveform {
    int16_t **rows = nullptr;
    uint32_t count = 0;
    uint16_t dim = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
    SpotPaths paths;

    ~AlignedWaveform()
    {
        speaker_records::freeRows(rows);
        paths.release();
    }
};

// What the frame loop needs besides the frames; all of it released at the end of an alignment.
struct DecoderAndScorer {
    fastSearch *decoder = nullptr;
    cnnScorer *scorer = nullptr;
    ~DecoderAndScorer()
    {
        freeFastSearch(decoder);
        cnnFreeBuffers(scorer);
    }
};

// The checks of an alignment's arguments, in the order a caller learns of them; 1 to go on, else the result.
int32_t checkArguments(const imfccddTables *mfccConfig, const cnnC *modelDescription, const qhvSearch_t *search,
                       uint16_t searchType, const int16_t *samples, uint32_t numSamples)
{
    if (mfccConfig == nullptr) {
        speakerPrint("Error: getFeatsFromWaveform() called with NULL featObC\n");
        return 0;
    }
    if (modelDescription == nullptr) {
        speakerPrint("Error: getFeatsFromWaveform() called with NULL nnc\n");
        return 0;
    }
    if (search == nullptr) {
        speakerPrint("Error: called getFeatsFromWaveform with NULL search object\n");
        return 0;
    }
    if (search->net == nullptr) {
        speakerPrint("Error: called getFeatsFromWaveform with NULL search ROM obj.\n");
        return 0;
    }
    if (searchType != SPEAKER_SEARCH_STANDARD && searchType != SPEAKER_SEARCH_PHRASESPOT) {
        speakerPrint("Error: searchType should be %d (phrasespot) or %d (standard)\n", int(SPEAKER_SEARCH_PHRASESPOT),
                     int(SPEAKER_SEARCH_STANDARD));
        return 0;
    }
    const bool spotting = (search->net->flags & SEARCH_SPOTTING) != 0;
    if (searchType == SPEAKER_SEARCH_PHRASESPOT && !spotting) {
        speakerPrint("Error: specified 'phrasespot' search, but search flag = %d\n", int(search->net->flags));
        return 0;
    }
    if (searchType == SPEAKER_SEARCH_STANDARD && spotting) {
        speakerPrint("Error: specified 'standard' search, but search flag = %d\n", int(search->net->flags));
        return 0;
    }
    if (samples == nullptr) {
        speakerPrint("Error: getFeatsFromWaveform() called with NULL wav\n");
        return 0;
    }
    if (numSamples == 0) {
        speakerPrint("Warning: getFeatsFromWaveform() called with zero-length wav\n");
        return 3;
    }
    if (search->net->NNN != 1) {
        speakerPrint("Error: number of acoustic models, %d, not equal to 1\n", int(search->net->NNN));
        return 0;
    }
    return 1;
}

// Decodes the waveform with a decoder like the search's; 1 (aligned or not), 3 for no samples, 0 on failure, each
// with its line on standard output.
int32_t align(const imfccddTables *mfccConfig, const int16_t *specialScores, const cnnC *modelDescription,
              qhvSearch_t *search, uint16_t searchType, const int16_t *samples, uint32_t numSamples,
              AlignedWaveform &out)
{
    const int32_t checked = checkArguments(mfccConfig, modelDescription, search, searchType, samples, numSamples);
    if (checked != 1)
        return checked;
    const bool spotting = searchType == SPEAKER_SEARCH_PHRASESPOT;
    const searchfC *net = search->net;
    DecoderAndScorer run;
    // The start scores stay aside while the decoder is made too: it takes its own copy of them.
    StartScoresSetAside setAside(spotting ? search->net : nullptr);
    run.decoder = setAside.ok() ? decoderLike(search, mfccConfig->framePeriodMs) : nullptr;
    if (run.decoder == nullptr) {
        speakerPrint("Error in initFastSearch()\n");
        return 0;
    }
    run.scorer = cnnInit(modelDescription);
    if (run.scorer == nullptr) {
        speakerPrint("Error in cnnInit(%p)\n", static_cast<const void *>(modelDescription));
        return 0;
    }
    if (waveToFeatures(nullptr, mfccConfig, samples, numSamples, &out.rows, &out.count, &out.dim) != 1) {
        speakerPrint("Error in getFeats()\n");
        out.rows = nullptr;
        return 0;
    }
    // The model reads s0 - 1 values of a frame and writes s2 outputs into the decoder's table, whose last three
    // network outputs take the special scores: a model or network that does not fit would read or write outside.
    fastSearch &decoder = *run.decoder;
    const uint32_t nOut = modelDescription->sizes[2];
    if (modelDescription->sizes[0] == 0 || uint32_t(modelDescription->sizes[0]) - 1 > out.dim ||
        nOut > decoder.outputSlots || net->nOutputs < kSpecialOutputs || net->nOutputs > decoder.outputSlots) {
        speakerPrint("Error: acoustic model of %u inputs and %u outputs does not fit %u features and %u outputs\n",
                     unsigned(modelDescription->sizes[0]), unsigned(nOut), unsigned(out.dim),
                     unsigned(net->nOutputs));
        return 0;
    }
    resetFastSearch(&decoder, 0);
    const int16_t *scores = run.scorer->bufferA;
    for (uint32_t f = 0; f < out.count; ++f) {
        cnnScoreFrame(run.scorer, out.rows[f], nullptr, decoder.outputNeeded);
        for (uint32_t o = 0; o < nOut; ++o)
            decoder.outputScore[o] = decoder.outputNeeded[o] != 0 ? scores[o] : int16_t(SEARCH_DEAD_SCORE);
        for (uint32_t k = 0; k < kSpecialOutputs; ++k)
            decoder.outputScore[net->nOutputs - kSpecialOutputs + k] =
                specialScores != nullptr ? specialScores[k] : int16_t(0);
        updateFastSearch(&decoder);
        pathRecord *w = nullptr, *p = nullptr, *s = nullptr;
        if (checkPhrasespot(&decoder, nullptr, speaker_records::spotOptions(f + 1 == out.count), &w, &p, &s) != 1 ||
            w == nullptr)
            continue;
        // A spotting search may report the word more than once: the best report stands.
        if (spotting && out.paths.words != nullptr && w->total <= out.paths.words->total)
            continue;
        if (!out.paths.keep(w, p, s)) {
            speakerPrint("Error: out of memory keeping the alignment\n");
            return 0;
        }
    }
    if (out.paths.words != nullptr && !spanOf(out.paths, out.count, &out.begin, &out.end)) {
        // Frame times of 16 bits wrap in a waveform of more frames than they count: such an alignment is unusable.
        speakerPrint("Error: alignment does not lie within the %u frames of the waveform\n", unsigned(out.count));
        return 0;
    }
    return 1;
}

// Shifts every unit time of the record by -by frames (times before it become 0).
void shiftBack(pathRecord *r, uint32_t by)
{
    for (uint32_t k = 0; r != nullptr && k < r->count; ++k) {
        r->startFrame[k] = uint16_t(r->startFrame[k] > by ? r->startFrame[k] - by : 0);
        r->endFrame[k] = uint16_t(r->endFrame[k] > by ? r->endFrame[k] - by : 0);
    }
}

// A time in milliseconds of a frame time, truncated; held at 65535, the longest a record's 16 bits hold.
uint16_t msOf(uint32_t frame, float framePeriodMs)
{
    const double ms = double(frame) * double(framePeriodMs);
    return ms > 0.0 ? uint16_t(ms < double(kLongestTime) ? ms : double(kLongestTime)) : uint16_t(0);
}

void toMs(pathRecord *r, float framePeriodMs)
{
    for (uint32_t k = 0; r != nullptr && k < r->count; ++k) {
        r->startFrame[k] = msOf(r->startFrame[k], framePeriodMs);
        r->endFrame[k] = msOf(r->endFrame[k], framePeriodMs);
    }
}

bool isPause(const pathRecord *r, uint32_t k)
{
    return r->name != nullptr && r->name[k] != nullptr && std::strcmp(r->name[k], ".pau") == 0;
}

// The store score of an alignment: the scores of its phones, pauses and temporary phones left out, held in 16 bits.
int16_t storeScore(const pathRecord *phones, const nnNames *names)
{
    int64_t sum = 0;
    for (uint32_t k = 0; phones != nullptr && names != nullptr && k < phones->count; ++k)
        if (!isPause(phones, k) && phones->id[k] < names->entryCount)
            sum += phones->score[k];
    return int16_t(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
}

// The speech of the alignment in ms of the waveform: its phones that are not pauses (all of them when every one
// is), for the augmentation to set its noise against.
void speechMs(const pathRecord *phones, float framePeriodMs, float *startMs, float *endMs)
{
    int64_t first = -1, last = -1;
    for (uint32_t k = 0; k < phones->count; ++k)
        if (!isPause(phones, k)) {
            first = first < 0 ? k : first;
            last = k;
        }
    if (first < 0) {
        first = 0;
        last = int64_t(phones->count) - 1;
    }
    *startMs = float(double(phones->startFrame[first]) * double(framePeriodMs));
    *endMs = float(double(phones->endFrame[last]) * double(framePeriodMs));
}

// The augmented copy's frames over the alignment's span, into the alignment's rows [begin, end). The copy has the
// waveform's length, so its frames fall on the same times as the aligned ones and keep their labels. false (with
// a line) when the copy or its frames cannot be made.
bool augmentSpan(const imfccddTables *mfccConfig, const int16_t *samples, uint32_t numSamples, float level,
                 AlignedWaveform &a)
{
    float startMs = 0.0f, endMs = 0.0f;
    if (a.paths.phones != nullptr && a.paths.phones->count != 0)
        speechMs(a.paths.phones, mfccConfig->framePeriodMs, &startMs, &endMs);
    int16_t *noisy = augmentWaveform(samples, numSamples, speakerNoiseTable, SPEAKER_NOISE_LENGTH,
                                     mfccConfig->sampleRate, nullptr, nullptr, level, startMs, endMs);
    if (noisy == nullptr) {
        speakerPrint("Error: could not augment the waveform at %u Hz\n", unsigned(mfccConfig->sampleRate));
        return false;
    }
    int16_t **rows = nullptr;
    uint32_t count = 0;
    uint16_t dim = 0;
    const bool made = waveToFeatures(nullptr, mfccConfig, noisy, numSamples, &rows, &count, &dim) == 1;
    dbFree(noisy);
    if (!made || dim != a.dim || count < a.end) {
        speakerPrint("Error in getFeats()\n");
        if (made)
            speaker_records::freeRows(rows);
        return false;
    }
    for (uint32_t f = a.begin; f < a.end; ++f)
        std::memcpy(a.rows[f], rows[f], size_t(dim) * sizeof(int16_t));
    speaker_records::freeRows(rows);
    return true;
}

// The output of the state aligned with each frame of the span.
std::vector<uint16_t> frameLabels(const AlignedWaveform &a)
{
    const pathRecord &states = *a.paths.states;
    std::vector<uint16_t> labels(a.end - a.begin, states.id[0]);
    uint16_t label = states.id[0];
    uint32_t unit = 0;
    for (uint32_t f = a.begin; f < a.end; ++f) {
        while (unit < states.count && states.endFrame[unit] <= f)
            ++unit;
        // A frame between units (none in a decoder's path) keeps the label before it.
        if (unit < states.count && states.startFrame[unit] <= f)
            label = states.id[unit];
        labels[f - a.begin] = label;
    }
    return labels;
}

} // namespace
} // namespace SpeakerAlign

extern "C" {

int32_t getFeatsFromWaveform(const imfccddTables *mfccConfig, const int16_t *specialScores,
                             const cnnC *modelDescription, qhvSearch_t *search, uint16_t searchType,
                             const int16_t *samples, uint32_t numSamples, int16_t ***featuresOut, uint32_t *framesOut,
                             uint16_t *dimOut, void *, pathRecord **wordsOut, pathRecord **phonesOut,
                             pathRecord **statesOut, uint32_t *offsetMsOut)
{
    using namespace SpeakerAlign;
    for (pathRecord **out : {wordsOut, phonesOut, statesOut})
        if (out != nullptr)
            *out = nullptr;
    if (featuresOut != nullptr)
        *featuresOut = nullptr;
    if (framesOut != nullptr)
        *framesOut = 0;
    if (dimOut != nullptr)
        *dimOut = 0;
    if (offsetMsOut != nullptr)
        *offsetMsOut = 0;
    AlignedWaveform a;
    const int32_t result = align(mfccConfig, specialScores, modelDescription, search, searchType, samples,
                                 numSamples, a);
    if (result != 1 || a.paths.words == nullptr)
        return result;
    // The aligned frames move to the front of the block; the rows keep pointing where they did.
    const uint32_t frames = a.end - a.begin;
    std::memmove(a.rows[0], a.rows[a.begin], size_t(frames) * a.dim * sizeof(int16_t));
    for (pathRecord *r : {a.paths.words, a.paths.phones, a.paths.states})
        shiftBack(r, a.begin);
    if (offsetMsOut != nullptr) {
        const double ms = double(a.begin) * double(mfccConfig->framePeriodMs);
        *offsetMsOut = ms > 0.0 ? (ms < 4294967295.0 ? uint32_t(ms) : 4294967295u) : 0u;
    }
    if (framesOut != nullptr)
        *framesOut = frames;
    if (dimOut != nullptr)
        *dimOut = a.dim;
    if (featuresOut != nullptr) {
        *featuresOut = a.rows;
        a.rows = nullptr;
    }
    a.paths.handOut(wordsOut, phonesOut, statesOut);
    return 1;
}

int32_t storeFeatsFromWaveform(Speaker *spk, uint16_t subjectId, const imfccddTables *mfccConfig,
                               const int16_t *specialScores, const cnnC *modelDescription, qhvSearch_t *search,
                               uint16_t searchType, const int16_t *samples, uint32_t numSamples, int16_t storeForce,
                               pathRecord **wordsOut, pathRecord **phonesOut, pathRecord **statesOut,
                               float augmentLevel)
{
    using namespace SpeakerAlign;
    for (pathRecord **out : {wordsOut, phonesOut, statesOut})
        if (out != nullptr)
            *out = nullptr;
    const uint16_t idx =
        speaker_records::findSubjectOrSay(spk, subjectId, "Error: storeFeatsFromWaveform() called with NULL spkr\n");
    if (idx == SPEAKER_NO_SUBJECT)
        return 0;
    if (search != nullptr && search->net != nullptr && search->net->NNN != 1) {
        speakerPrint("Error: number of acoustic models, %d, not equal to 1\n", int(search->net->NNN));
        return 0;
    }
    AlignedWaveform a;
    const int32_t result = align(mfccConfig, specialScores, modelDescription, search, searchType, samples,
                                 numSamples, a);
    if (result != 1)
        return result;
    if (a.paths.words == nullptr || a.paths.states == nullptr || a.paths.states->count == 0)
        return -1;
    // The subject's recordings are read back at the object's frame width: another width would garble them all.
    if (a.dim != uint16_t(spk->featDim)) {
        speakerPrint("Error: feature dimension %d not the same as expected value %d\n", int(a.dim), int(spk->featDim));
        return 0;
    }
    if (augmentLevel < kNoAugmentation && !augmentSpan(mfccConfig, samples, numSamples, augmentLevel, a))
        return 0;
    const int16_t score = storeScore(a.paths.phones, namesOf(search));
    const std::vector<uint16_t> labels = frameLabels(a);
    const int32_t slot = speaker_records::keepFrames(spk->subjects, idx, a.rows + a.begin, labels.data(),
                                                     a.end - a.begin, a.dim, score, storeForce);
    if (slot == SPEAKER_SLOT_NOT_BETTER) {
        speakerPrint("Warning: score not high enough; not storing\n");
    } else if (slot < 0) {
        speakerPrint("Error getting file index: sID=%d, sIdx=%d, score=%d, force=%d", int(subjectId), int(idx),
                     int(score), int(storeForce));
        return 0;
    }
    for (pathRecord *r : {a.paths.words, a.paths.phones, a.paths.states})
        toMs(r, mfccConfig->framePeriodMs);
    a.paths.handOut(wordsOut, phonesOut, statesOut);
    return 1;
}

} // extern "C"
