// Enrollment of a user-defined word: each candidate pronunciation is compiled into a one-word spotting search and
// run over every recording; the candidate whose spots score best over all recordings is chosen, the recordings are
// checked, their noise-augmented frames stored for the subject with the chosen search's state labels, and the
// anti-speaker subject filled with frames that are not the word. From waveforms, or from an enrollment cache whose
// records carry their own candidate, frames and alignment.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_cnn.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace SpeakerEnroll {

// The total of a candidate that missed a recording, and the store score of a recording it missed.
constexpr float kNoMatch = -1.0e10f;
constexpr int16_t kNoScore = -1000;
constexpr uint32_t kSpecialOutputs = 3;
// Frames this far around the spoken word still belong to it; anti-speaker frames come from beyond.
constexpr uint32_t kSpeechMargin = 4;
// The decoder delay of enrollment's searches: report as late as the 16-bit delay allows.
constexpr uint16_t kEnrollDelay = 0xFFF0;

using speaker_records::SpotPaths;

// One recording as the selection decodes it: its frames as received, the span decoded, and the model's scores of
// that span (the same for every candidate, so computed once).
struct Take {
    const int16_t *const *rows = nullptr;
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<int16_t> scores; // (end - start) x outputs
};

bool scoreTakes(std::vector<Take> &takes, const cnnC *model, uint32_t outputs)
{
    cnnScorer *scorer = cnnInit(model);
    if (scorer == nullptr) {
        std::printf("Error in cnnInit(%p)\n", static_cast<const void *>(model));
        return false;
    }
    for (Take &t : takes) {
        t.scores.assign(size_t(t.end - t.start) * outputs, 0);
        for (uint32_t f = t.start; f < t.end; ++f)
            cnnScoreFrame(scorer, t.rows[f], t.scores.data() + size_t(f - t.start) * outputs, nullptr);
    }
    cnnFreeBuffers(scorer);
    return true;
}

// One candidate: its text, network and decoder, and per recording the best spot with its store score.
struct Candidate {
    char *text = nullptr;
    searchfC *net = nullptr;
    fastSearch *search = nullptr;
    std::vector<SpotPaths> kept; // times in frames of the whole recording
    std::vector<int16_t> storeScores;
    float total = kNoMatch;
    bool everyRecording = false;

    void releaseSearch()
    {
        freeFastSearch(search);
        search = nullptr;
    }
    void release()
    {
        dbFree(text);
        text = nullptr;
        releaseSearch();
        freeSearchNet(net);
        net = nullptr;
        for (SpotPaths &p : kept)
            p.release();
        kept.clear();
    }
};

// Runs every recording through the candidate's decoder, keeping each recording's best spot, and totals them.
// False (with the line said) when the decoder's tables cannot take the model's outputs.
bool decode(Candidate &c, const std::vector<Take> &takes, uint32_t outputs)
{
    fastSearch *search = c.search;
    const uint32_t nOutputs = search->net->nOutputs;
    if (outputs > search->outputSlots || nOutputs < kSpecialOutputs || nOutputs > search->outputSlots) {
        std::printf("Error: model of %u outputs does not fit the search of %u outputs\n", outputs, nOutputs);
        return false;
    }
    c.kept.assign(takes.size(), SpotPaths{});
    c.storeScores.assign(takes.size(), kNoScore);
    c.total = 0.0f;
    c.everyRecording = true;
    for (size_t w = 0; w < takes.size(); ++w) {
        const Take &t = takes[w];
        SpotPaths &kept = c.kept[w];
        resetFastSearch(search, 0);
        for (uint32_t f = t.start; f < t.end; ++f) {
            std::memcpy(search->outputScore, t.scores.data() + size_t(f - t.start) * outputs,
                        outputs * sizeof(int16_t));
            for (uint32_t o = nOutputs - kSpecialOutputs; o < nOutputs; ++o)
                search->outputScore[o] = 0;
            updateFastSearch(search);
            pathRecord *words = nullptr, *phones = nullptr, *states = nullptr;
            if (checkPhrasespot(search, nullptr, f + 1 == t.end ? 3u : 2u, &words, &phones, &states) == 1 &&
                kept.offer(words, phones, states, search->lastSpotScore, t.start) && !kept.complete())
                kept.release();
        }
        resetFastSearch(search, 0);
        if (kept.words == nullptr) {
            c.total += kNoMatch;
            c.everyRecording = false;
            continue;
        }
        // The path's score per frame of the word. A spot's word record carries no score of its own (its total is
        // 0); the state record's total is that of the same path.
        const pathRecord &words = *kept.words;
        const int32_t length = int32_t(words.endFrame[words.count - 1]) - int32_t(words.startFrame[0]);
        c.total += 50.0f * float(kept.states->total) / float(length > 0 ? length : 1);
        c.storeScores[w] = int16_t(uint16_t(uint32_t(kept.score) & 0xFFFFu));
    }
    return true;
}

// The text a candidate is compiled from: trimmed (null when it keeps no vowel) or copied.
char *candidateText(const char *pronun, uint16_t trimWrap, uint16_t trimMode, bool &skip)
{
    skip = false;
    if (trimMode != 0) {
        uint16_t vowels = 0;
        char *text = trimPronunciation(pronun, trimWrap, &vowels, trimMode);
        if (text != nullptr && vowels == 0) {
            dbFree(text);
            skip = true;
            return nullptr;
        }
        return text;
    }
    if (pronun == nullptr)
        return nullptr;
    const size_t length = std::strlen(pronun);
    auto *text = static_cast<char *>(dbMalloc(length + 1));
    if (text != nullptr)
        std::memcpy(text, pronun, length + 1);
    return text;
}

bool compileCandidate(Candidate &c, uint32_t p, nnNames *names, int32_t garbage, int32_t durW, uint16_t middleSkips,
                      float framePeriod, float initArgA, float initArgB)
{
    char word[14];
    std::snprintf(word, sizeof word, "word%u", p);
    if (compileWordSearch(word, c.text, names, garbage, durW, &c.net, &c.search, middleSkips, framePeriod, initArgA,
                          initArgB) != 1 ||
        c.net == nullptr || c.search == nullptr) {
        std::printf("Error creating search\n");
        return false;
    }
    return true;
}

// The span of a recording that enrollment keeps, and each frame's label, from an alignment's units (16-bit start,
// end and label per unit, in frames of the recording).
struct Alignment {
    uint32_t count = 0;
    const uint16_t *start = nullptr;
    const uint16_t *end = nullptr;
    const uint16_t *label = nullptr;

    static Alignment of(const pathRecord *p)
    {
        return p == nullptr ? Alignment{} : Alignment{p->count, p->startFrame, p->endFrame, p->id};
    }
    static Alignment of(const segCache &s)
    {
        if (s.startFrame == nullptr || s.endFrame == nullptr || s.id == nullptr)
            return Alignment{};
        return Alignment{s.count, reinterpret_cast<const uint16_t *>(s.startFrame),
                         reinterpret_cast<const uint16_t *>(s.endFrame), reinterpret_cast<const uint16_t *>(s.id)};
    }
    uint32_t first() const { return count > 0 ? start[0] : 0; }
    uint32_t last() const { return count > 0 ? end[count - 1] : 0; }
};

// One recording as storing sees it: the frames kept (augmented), their count, the alignment and the store score.
struct Stored {
    const int16_t *const *rows = nullptr;
    uint32_t frames = 0;
    Alignment alignment;
    int16_t score = kNoScore;
};

// Keeps every recording for the subject, labelled frame by frame from its alignment. A recording the keep-best rule
// declines is skipped with its warning, the rest still kept; false after a slot error.
bool storeRecordings(Speaker *spk, uint16_t subjectId, const std::vector<Stored> &recs, uint16_t dim,
                     int16_t storeForce)
{
    const uint16_t idx = Speaker_findSubjectIdx(spk, subjectId);
    for (const Stored &r : recs) {
        const uint32_t first = r.alignment.first();
        const uint32_t last = r.alignment.last() < r.frames ? r.alignment.last() : r.frames;
        if (last <= first)
            continue; // nothing aligned: nothing to keep
        const uint32_t n = last - first;
        std::vector<uint16_t> labels(n, r.alignment.count > 0 ? r.alignment.label[0] : 0);
        for (uint32_t k = 0; k < r.alignment.count; ++k)
            for (uint32_t f = r.alignment.start[k]; f < r.alignment.end[k] && f < last; ++f)
                if (f >= first)
                    labels[f - first] = r.alignment.label[k];
        const int32_t slot =
            speaker_records::keepFrames(spk->subjects, idx, r.rows + first, labels.data(), n, dim, r.score, storeForce);
        if (slot == SPEAKER_SLOT_NOT_BETTER) {
            std::printf("Warning: score not high enough; not storing\n");
        } else if (slot < 0) {
            std::printf("Error getting file index: sID=%d, sIdx=%d, score=%d, force=%d", int(subjectId), int(idx),
                        int(r.score), int(storeForce));
            return false;
        }
    }
    return true;
}

// Fills the anti-speaker subject: frames outside the recordings' speech, then frames of the built-in table, each
// set stored once per output of the chosen network's states (last state first), then anti-speaker data for the
// frames still missing.
bool addAntiFrames(Speaker *spk, uint16_t antiSubjectId, uint32_t antiFrames, uint16_t nonSpeechPercent,
                   uint16_t tablePercent, const std::vector<Stored> &recs, uint16_t dim, const searchfC &net,
                   const nnNames *names)
{
    std::vector<const int16_t *> collected;
    const uint64_t outside = uint64_t(antiFrames) * nonSpeechPercent / 100;
    if (nonSpeechPercent > 0)
        for (const Stored &r : recs) {
            const uint32_t first = r.alignment.first();
            const uint32_t last = r.alignment.last();
            for (uint32_t f = 0; f < r.frames && collected.size() < outside; ++f)
                if (f + kSpeechMargin < first || f > last + kSpeechMargin)
                    collected.push_back(r.rows[f]);
        }
    const uint64_t withTable = uint64_t(antiFrames) * tablePercent / 100;
    // The table's frames are as wide as the keyword model's: another width would be read past or cut.
    if (tablePercent > 0 && dim == SPEAKER_ANTI_DIM)
        for (uint32_t k = 0; k < SPEAKER_ANTI_FRAMES && collected.size() < withTable; ++k)
            collected.push_back(speakerAntiFrames + size_t(k) * SPEAKER_ANTI_DIM);
    if (!collected.empty()) {
        std::vector<uint16_t> labels(collected.size());
        for (uint32_t s = net.S; s-- > 0;) {
            const uint32_t model = net.stateModel[s];
            if (model >= net.nModels)
                continue;
            std::fill(labels.begin(), labels.end(), net.models[model].output);
            if (Speaker_saveLastRecording(spk, antiSubjectId, uint32_t(collected.size()), dim, collected.data(),
                                          labels.data(), 0, 1) != 1)
                return false;
        }
    }
    if (collected.size() < antiFrames &&
        Speaker_addAntiData(spk, &net, names, antiSubjectId, antiFrames - uint32_t(collected.size()), 0) != 1) {
        std::printf("Error adding anti-speaker data\n");
        return false;
    }
    return true;
}

// The frames of every recording as received and augmented, with the span the selection decodes.
struct Wave {
    int16_t **rows = nullptr;
    uint32_t count = 0;
    int16_t **augRows = nullptr;
    uint32_t augCount = 0;
    uint32_t start = 0;
    uint32_t end = 0;

    void release()
    {
        speaker_records::freeRows(rows);
        speaker_records::freeRows(augRows);
        rows = augRows = nullptr;
    }
};

uint32_t frameOf(uint32_t sample, float sampleRate, float framePeriod)
{
    const double frame = double(sample) / double(sampleRate) * 1000.0 / double(framePeriod);
    return frame < 4294967295.0 ? uint32_t(frame) : 4294967295u;
}

// Per-call working state of the waveform selection, freed on every path.
struct Work {
    imfccddState *extractor = nullptr;
    std::vector<Wave> waves;
    std::vector<Candidate> candidates; // [0]: the one being decoded, [1]: the best so far
    char *result = nullptr;

    ~Work()
    {
        for (Wave &w : waves)
            w.release();
        for (Candidate &c : candidates)
            c.release();
        imfccddFree(extractor);
        dbFree(result);
    }
};

bool fitsModel(const cnnC *model, uint16_t dim)
{
    return model != nullptr && cnnCValid(model) != 0 && model->sizes[0] > 0 && uint32_t(model->sizes[0]) - 1 <= dim;
}

// A cache record's frames, when its counts agree with its arrays (a decoded cache is untrusted).
struct CacheFrames {
    const int16_t *const *rows = nullptr;
    uint32_t count = 0;
    uint16_t dim = 0;
};

bool framesOf(const featCache &f, CacheFrames &out)
{
    if (f.nFrames < 0 || f.featDim <= 0 || (f.nFrames > 0 && (f.rows == nullptr || f.values == nullptr)) ||
        uint64_t(f.nValues) < uint64_t(f.nFrames) * uint64_t(f.featDim) || f.dims[0] != uint32_t(f.nFrames) ||
        f.dims[1] != uint32_t(f.featDim))
        return false;
    out = CacheFrames{f.rows, uint32_t(f.nFrames), uint16_t(f.featDim)};
    return true;
}

// A record's pronunciation (or its trimmed form) as a new text; null when absent or empty.
char *cachedText(const int8_t *text, uint32_t length)
{
    if (text == nullptr)
        return nullptr;
    const auto *bytes = reinterpret_cast<const char *>(text);
    uint32_t n = 0;
    while (n < length && bytes[n] != '\0')
        ++n;
    if (n == 0)
        return nullptr;
    auto *copy = static_cast<char *>(dbMalloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, bytes, n);
        copy[n] = '\0';
    }
    return copy;
}

// The chosen spot's state units of one recording, copied into the record's alignment.
bool copyCachedAlignment(segCache &to, const pathRecord &from)
{
    const uint32_t n = from.count;
    auto *start = static_cast<int16_t *>(dbMalloc(size_t(n) * sizeof(int16_t) + 1));
    auto *end = static_cast<int16_t *>(dbMalloc(size_t(n) * sizeof(int16_t) + 1));
    auto *id = static_cast<int16_t *>(dbMalloc(size_t(n) * sizeof(int16_t) + 1));
    if (start == nullptr || end == nullptr || id == nullptr) {
        dbFree(start);
        dbFree(end);
        dbFree(id);
        return false;
    }
    for (uint32_t k = 0; k < n; ++k) {
        start[k] = int16_t(from.startFrame[k]);
        end[k] = int16_t(from.endFrame[k]);
        id[k] = int16_t(from.id[k]);
    }
    dbFree(to.startFrame);
    dbFree(to.endFrame);
    dbFree(to.id);
    to = segCache{n, start, end, id};
    return true;
}

// The frames storing keeps of a record: its augmented frames, or those received when it has none.
bool storedOf(const enrollCacheRecord &record, Stored &out, uint16_t &dim)
{
    CacheFrames frames;
    if (!(record.augFeats.nFrames > 0 && framesOf(record.augFeats, frames)) && !framesOf(record.feats, frames))
        return false;
    dim = frames.dim;
    out = Stored{frames.rows, frames.count, Alignment::of(record.alignment), int16_t(record.score)};
    return true;
}

bool cacheHolds(const enrollCache *cache)
{
    if (cache == nullptr || cache->records == nullptr || cache->nRecords == 0) {
        std::printf("Error: no records in enrollment cache\n");
        return false;
    }
    return true;
}

// Per-call working state of the cache selection: every candidate's network stays until the records take theirs.
struct CacheWork {
    std::vector<Candidate> candidates;
    ~CacheWork()
    {
        for (Candidate &c : candidates)
            c.release();
    }
};

} // namespace SpeakerEnroll

extern "C" {

char *Speaker_selectBestPronAndStore(Speaker *spk, uint16_t subjectId, uint16_t antiSubjectId, uint32_t antiFrames,
                                     uint16_t numWav, const int16_t *const *wavs, const uint32_t *wavLengths,
                                     const uint32_t *startSamples, const uint32_t *endSamples, uint16_t numPron,
                                     const char *const *prons, const imfccddTables *mfccConfig, nnNames *names,
                                     const cnnC *modelDescription, int32_t garbage, int32_t durW, int16_t storeForce,
                                     uint16_t trimWrap, uint16_t trimMode, uint16_t nonSpeechPercent,
                                     uint16_t tablePercent, uint16_t middleSkips, const speakerConfig *settings,
                                     speakerConfig *results, int64_t, int64_t, int64_t, int64_t, int64_t,
                                     uint32_t *summary, uint32_t *flags, float initArgA, float initArgB,
                                     float augmentLevel)
{
    using namespace SpeakerEnroll;
    if (spk != nullptr && Speaker_findSubjectIdx(spk, subjectId) == SPEAKER_NO_SUBJECT) {
        std::printf("Error: subject ID %d not found in speaker object\n", int(subjectId));
        return nullptr;
    }
    if (numWav < 1 || numPron < 1) {
        std::printf("Error: numWav=%d and numPron=%d, neither can be <= 0\n", int(numWav), int(numPron));
        return nullptr;
    }
    if (wavs == nullptr || wavLengths == nullptr || prons == nullptr) {
        std::printf("Error: Speaker_selectBestPronAndStore called with NULL arguments\n");
        return nullptr;
    }
    Work work;
    work.extractor = mfccConfig != nullptr ? imfccddInit(mfccConfig) : nullptr;
    if (work.extractor == nullptr) {
        std::printf("Error in imfccddInit(%p)\n", static_cast<const void *>(mfccConfig));
        return nullptr;
    }
    const float period = mfccConfig->framePeriodMs;
    const float rate = float(mfccConfig->sampleRate);
    work.waves.assign(numWav, Wave{});
    uint16_t dim = 0;
    for (uint16_t i = 0; i < numWav; ++i) {
        Wave &w = work.waves[i];
        if (wavs[i] == nullptr) {
            std::printf("Error: in list, wav[%d] from 0...%d is NULL\n", int(i), int(numWav) - 1);
            return nullptr;
        }
        w.start = startSamples != nullptr ? frameOf(startSamples[i], rate, period) : 0;
        w.end = frameOf(endSamples != nullptr ? endSamples[i] : wavLengths[i], rate, period);
        if (waveToFeatures(work.extractor, nullptr, wavs[i], wavLengths[i], &w.rows, &w.count, &dim) != 1)
            return nullptr;
        if (w.end > w.count)
            w.end = w.count;
        if (mfccConfig->sampleRate != 16000) {
            std::printf("Error: Speaker_selectBestPronAndStore UDT requires 16K smp.frq");
            return nullptr;
        }
        int16_t *augmented = augmentWaveform(wavs[i], wavLengths[i], speakerNoiseTable, SPEAKER_NOISE_LENGTH, 16000,
                                             nullptr, nullptr, augmentLevel, float(w.start) * period,
                                             float(w.end) * period);
        if (augmented == nullptr) {
            std::printf("Error: augmenting wav[%d] failed\n", int(i));
            return nullptr;
        }
        uint16_t augDim = 0;
        const int32_t made =
            waveToFeatures(work.extractor, nullptr, augmented, wavLengths[i], &w.augRows, &w.augCount, &augDim);
        dbFree(augmented);
        if (made != 1)
            return nullptr;
        if (w.end > w.augCount)
            w.end = w.augCount;
        if (w.start > w.end)
            w.start = w.end;
    }
    if (!fitsModel(modelDescription, dim)) {
        std::printf("Error in cnnInit(%p)\n", static_cast<const void *>(modelDescription));
        return nullptr;
    }
    const uint32_t outputs = modelDescription->sizes[2];
    std::vector<Take> takes(numWav);
    for (uint16_t i = 0; i < numWav; ++i)
        takes[i] = Take{work.waves[i].rows, work.waves[i].start, work.waves[i].end, {}};
    if (!scoreTakes(takes, modelDescription, outputs))
        return nullptr;

    work.candidates.assign(2, Candidate{});
    Candidate &trial = work.candidates[0];
    Candidate &best = work.candidates[1];
    for (uint16_t p = 0; p < numPron; ++p) {
        bool skip = false;
        trial.text = candidateText(prons[p], trimWrap, trimMode, skip);
        if (skip)
            continue;
        if (trial.text == nullptr || trial.text[0] == '\0') {
            std::printf("Error: Speaker_selectBestPronAndStore: no pronun");
            return nullptr;
        }
        if (!compileCandidate(trial, p, names, garbage, durW, middleSkips, period, initArgA, initArgB) ||
            !decode(trial, takes, outputs))
            return nullptr;
        trial.releaseSearch();
        // Strictly greater: among equal totals the earlier candidate stays chosen.
        if (trial.everyRecording && (best.text == nullptr || trial.total > best.total)) {
            std::swap(trial, best);
        }
        trial.release();
    }
    if (best.text == nullptr)
        return nullptr;

    if (summary != nullptr || flags != nullptr) {
        speakerConfig defaults;
        speakerConfigDefaults(&defaults);
        std::vector<pathRecord *> phones(numWav);
        for (uint16_t i = 0; i < numWav; ++i)
            phones[i] = best.kept[i].phones;
        checkRecording(settings != nullptr ? settings : &defaults, results, 65535u, work.extractor, nullptr, numWav,
                       wavs, wavLengths, numWav, phones.data(), 0, garbage, summary, flags != nullptr ? numWav : 0,
                       flags, period, rate);
    }
    const size_t length = std::strlen(best.text);
    work.result = static_cast<char *>(dbMalloc(length + 1));
    if (work.result == nullptr)
        return nullptr;
    std::memcpy(work.result, best.text, length + 1);
    if (spk == nullptr) {
        char *result = work.result;
        work.result = nullptr;
        return result;
    }

    std::vector<Stored> stored(numWav);
    for (uint16_t i = 0; i < numWav; ++i)
        stored[i] = Stored{work.waves[i].augRows, work.waves[i].augCount, Alignment::of(best.kept[i].states),
                           best.storeScores[i]};
    if (!storeRecordings(spk, subjectId, stored, dim, storeForce))
        return nullptr;
    if (antiFrames > 0 &&
        !addAntiFrames(spk, antiSubjectId, antiFrames, nonSpeechPercent, tablePercent, stored, dim, *best.net, names))
        return nullptr;
    char *result = work.result;
    work.result = nullptr;
    return result;
}


int32_t selectBestCachedPronAndStore(Speaker *spk, enrollCache *cache, imfccddState *extractor, uint16_t subjectId,
                                     int64_t, int64_t, nnNames *names, const cnnC *modelDescription, int32_t garbage,
                                     int32_t durW, int64_t, int64_t, uint16_t useTrimmed, int64_t, int64_t,
                                     uint16_t middleSkips, const speakerConfig *settings, speakerConfig *results,
                                     int64_t, int64_t, int64_t, int64_t, int64_t, uint32_t *summary, uint32_t *flags,
                                     float initArgA, float initArgB)
{
    using namespace SpeakerEnroll;
    if (spk != nullptr && Speaker_findSubjectIdx(spk, subjectId) == SPEAKER_NO_SUBJECT) {
        std::printf("Error: subject ID %d not found in speaker object\n", int(subjectId));
        return 0;
    }
    if (extractor == nullptr || extractor->tables == nullptr) {
        std::printf("Error: no feature object\n");
        return 0;
    }
    if (!cacheHolds(cache))
        return 0;
    const uint16_t n = cache->nRecords;
    const float period = extractor->tables->framePeriodMs;
    std::vector<Take> takes(n);
    uint16_t dim = 0;
    for (uint16_t w = 0; w < n; ++w) {
        const enrollCacheRecord &record = cache->records[w];
        CacheFrames frames;
        if (!framesOf(record.feats, frames) || (w > 0 && frames.dim != dim)) {
            std::printf("Error: frames of cache record %d are inconsistent\n", int(w));
            return 0;
        }
        dim = frames.dim;
        const uint32_t end = record.endFrame > 0 ? uint32_t(record.endFrame) : 0;
        takes[w].rows = frames.rows;
        takes[w].end = end < frames.count ? end : frames.count;
        takes[w].start = record.startFrame > 0 ? uint32_t(record.startFrame) : 0;
        if (takes[w].start > takes[w].end)
            takes[w].start = takes[w].end;
    }
    if (!fitsModel(modelDescription, dim)) {
        std::printf("Error in cnnInit(%p)\n", static_cast<const void *>(modelDescription));
        return 0;
    }
    const uint32_t outputs = modelDescription->sizes[2];
    if (!scoreTakes(takes, modelDescription, outputs))
        return 0;

    CacheWork work;
    work.candidates.assign(n, Candidate{});
    int32_t best = -1;
    for (uint16_t p = 0; p < n; ++p) {
        const enrollCacheRecord &record = cache->records[p];
        Candidate &c = work.candidates[p];
        if (useTrimmed != 0 && record.hasTrimmed == 0)
            continue;
        c.text = useTrimmed != 0 ? cachedText(record.trimmed, record.trimmedLen)
                                 : cachedText(record.pronun, record.pronunLen);
        if (c.text == nullptr) {
            std::printf("Error: Speaker_selectBestPronAndStore: no pronun");
            return 0;
        }
        if (record.nSearch > 0 && record.search != nullptr) {
            c.net = convertSearch14to15(record.search);
            if (c.net == nullptr || c.net->NNN != 1) {
                std::printf("Error creating search, fastSearchC == NULL or fastSearchC->NNN != 1\n");
                return 0;
            }
            c.search = initFastSearch(c.net, &names, 7, 0, kEnrollDelay, 0, 1.0f, 1000.0f, 1000.0f, initArgA,
                                      initArgB);
            if (c.search == nullptr) {
                std::printf("Error creating search\n");
                return 0;
            }
        } else if (!compileCandidate(c, p, names, garbage, durW, middleSkips, period, initArgA, initArgB)) {
            return 0;
        }
        if (!decode(c, takes, outputs))
            return 0;
        c.releaseSearch();
        if (c.everyRecording && (best < 0 || c.total > work.candidates[size_t(best)].total))
            best = p;
    }
    if (best < 0)
        return 0;

    const Candidate &chosen = work.candidates[size_t(best)];
    std::vector<pathRecord *> phones(n);
    for (uint16_t w = 0; w < n; ++w) {
        enrollCacheRecord &record = cache->records[w];
        record.marked = 1;
        if (!copyCachedAlignment(record.alignment, *chosen.kept[w].states))
            return 0;
        record.score = chosen.storeScores[w];
        phones[w] = chosen.kept[w].phones;
        if (work.candidates[w].net == nullptr)
            continue;
        usearch_searchfC14 *own = convertSearch15to14(work.candidates[w].net);
        if (own == nullptr) {
            std::printf("Error creating search\n");
            return 0;
        }
        speaker_records::releaseRecords("usearch/searchfC14", record.search, record.search != nullptr ? 1 : 0);
        record.search = own;
        record.nSearch = 1;
    }
    cache->chosen = int16_t(best);
    if (summary != nullptr || flags != nullptr) {
        speakerConfig defaults;
        speakerConfigDefaults(&defaults);
        checkCachedRecordings(cache, settings != nullptr ? settings : &defaults, results, 65535u, extractor, n,
                              phones.data(), 0, garbage, summary, flags != nullptr ? n : 0, flags);
    }
    return 1;
}

int32_t storeCachedEnrollment(Speaker *spk, enrollCache *cache, uint16_t subjectId, uint16_t antiSubjectId,
                              uint32_t antiFrames, nnNames *names, int64_t, int64_t, int64_t, int16_t storeForce,
                              int64_t, int64_t, uint16_t nonSpeechPercent, uint16_t tablePercent)
{
    using namespace SpeakerEnroll;
    if (spk == nullptr) {
        std::printf("Error: no speaker object\n");
        return 0;
    }
    if (speaker_records::findSubjectOrSay(spk, subjectId, "") == SPEAKER_NO_SUBJECT || !cacheHolds(cache))
        return 0;
    const int32_t chosen = cache->chosen;
    if (chosen < 0 || chosen >= int32_t(cache->nRecords) || cache->records[chosen].search == nullptr ||
        cache->records[chosen].nSearch == 0) {
        std::printf("Error accessing search\n");
        return 0;
    }
    std::vector<Stored> stored(cache->nRecords);
    uint16_t dim = 0;
    for (uint16_t w = 0; w < cache->nRecords; ++w) {
        uint16_t recordDim = 0;
        if (!storedOf(cache->records[w], stored[w], recordDim) || (w > 0 && recordDim != dim)) {
            std::printf("Error: frames of cache record %d are inconsistent\n", int(w));
            return 0;
        }
        dim = recordDim;
    }
    if (!storeRecordings(spk, subjectId, stored, dim, storeForce))
        return 0;
    // Storing without anti-speaker frames is a complete enrollment too.
    if (antiFrames == 0)
        return 1;
    searchfC *net = convertSearch14to15(cache->records[chosen].search);
    if (net == nullptr || searchNetValid(net) != 1) {
        freeSearchNet(net);
        std::printf("Error accessing search\n");
        return 0;
    }
    const bool filled =
        addAntiFrames(spk, antiSubjectId, antiFrames, nonSpeechPercent, tablePercent, stored, dim, *net, names);
    freeSearchNet(net);
    return filled ? 1 : 0;
}

} // extern "C"
