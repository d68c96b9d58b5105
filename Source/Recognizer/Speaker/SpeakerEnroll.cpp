// Enrollment of a user-defined word: each candidate pronunciation is compiled into a one-word spotting search and
// run over every recording; the candidate whose spots score best over all recordings is chosen, the recordings are
// checked, their noise-augmented frames stored for the subject with the chosen search's state labels, and the
// anti-speaker subject filled with frames that are not the word. From waveforms, or from an enrollment cache whose
// records carry their own candidate, frames and alignment.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_cnn.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace SpeakerEnroll {
namespace {

// The total of a candidate that missed a recording, and the store score of a recording it missed.
constexpr float kNoMatch = -1.0e10f;
constexpr int16_t kNoScore = -1000;
constexpr uint32_t kSpecialOutputs = 3;
// Frames this far around the spoken word still belong to it; anti-speaker frames come from beyond.
constexpr uint32_t kSpeechMargin = 4;
// The decoder delay of enrollment's searches: report as late as the 16-bit delay allows.
constexpr uint16_t kEnrollDelay = 0xFFF0;
// The recording checks enrollment asks for: every problem bit.
constexpr uint32_t kEveryCheck = 0xFFFFu;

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
        speakerPrint("Error in cnnInit(%p)\n", static_cast<const void *>(model));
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
        speakerPrint("Error: model of %u outputs does not fit the search of %u outputs\n", outputs, nOutputs);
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
            if (checkPhrasespot(search, nullptr, speaker_records::spotOptions(f + 1 == t.end), &words, &phones,
                                &states) == 1 &&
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

// What every candidate is compiled, decoded and its recordings checked with, the same whichever source they come from.
struct CandidateSettings {
    nnNames *names;
    int32_t garbage;
    int32_t durW;
    uint16_t middleSkips;
    float initArgA;
    float initArgB;
    const speakerConfig *settings;
    speakerConfig *results;
    uint32_t *summary;
    uint32_t *flags;
};

bool compileCandidate(Candidate &c, uint32_t p, const CandidateSettings &d, float framePeriod)
{
    char word[14];
    std::snprintf(word, sizeof word, "word%u", p);
    if (compileWordSearch(word, c.text, d.names, d.garbage, d.durW, &c.net, &c.search, d.middleSkips, framePeriod,
                          d.initArgA, d.initArgB) != 1 ||
        c.net == nullptr || c.search == nullptr) {
        speakerPrint("Error creating search\n");
        return false;
    }
    return true;
}

// The span of a recording that enrollment keeps, and each frame's label, from an alignment's units (16-bit start,
// end and label per unit, in frames of the recording).
struct AlignedUnits {
    uint32_t count = 0;
    const uint16_t *start = nullptr;
    const uint16_t *end = nullptr;
    const uint16_t *label = nullptr;

    static AlignedUnits of(const pathRecord *p)
    {
        return p == nullptr ? AlignedUnits{} : AlignedUnits{p->count, p->startFrame, p->endFrame, p->id};
    }
    static AlignedUnits of(const segCache &s)
    {
        if (s.startFrame == nullptr || s.endFrame == nullptr || s.id == nullptr)
            return AlignedUnits{};
        return AlignedUnits{s.count, reinterpret_cast<const uint16_t *>(s.startFrame),
                         reinterpret_cast<const uint16_t *>(s.endFrame), reinterpret_cast<const uint16_t *>(s.id)};
    }
    uint32_t first() const { return count > 0 ? start[0] : 0; }
    uint32_t last() const { return count > 0 ? end[count - 1] : 0; }
};

// One recording as storing sees it: the frames kept (augmented), their count, the alignment and the store score.
struct Stored {
    const int16_t *const *rows = nullptr;
    uint32_t frames = 0;
    AlignedUnits alignment;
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
            speakerPrint("Warning: score not high enough; not storing\n");
        } else if (slot < 0) {
            speakerPrint("Error getting file index: sID=%d, sIdx=%d, score=%d, force=%d", int(subjectId), int(idx),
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
        speakerPrint("Error adding anti-speaker data\n");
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
    out = Stored{frames.rows, frames.count, AlignedUnits::of(record.alignment), int16_t(record.score)};
    return true;
}

bool cacheHolds(const enrollCache *cache)
{
    if (cache == nullptr || cache->records == nullptr || cache->nRecords == 0) {
        speakerPrint("Error: no records in enrollment cache\n");
        return false;
    }
    return true;
}

// What preparing a candidate gave: not a candidate (skipped quietly), a decoder ready, or a failure already said.
enum class Prepared { Skip, Ready, Failed };

// Decodes every candidate the source prepares over the scored takes and returns the slot of the best: the highest
// total among those spotted in every recording, strictly greater so that among equal totals the earlier stays
// chosen; -1 when none is or a step failed. A source that keeps every candidate decodes candidate p in slot p; the
// others decode in slot 0 and keep the best so far in slot 1, so that only two networks are held at a time.
template <typename Source>
int32_t chooseCandidate(Source &source, const std::vector<Take> &takes, uint32_t outputs)
{
    std::vector<Candidate> &slots = source.candidates;
    int32_t best = -1;
    for (uint16_t p = 0; p < source.candidateCount(); ++p) {
        Candidate &c = slots[Source::kKeepsEvery ? p : 0u];
        const Prepared prepared = source.prepare(c, p);
        if (prepared == Prepared::Skip)
            continue;
        if (prepared == Prepared::Failed || !decode(c, takes, outputs))
            return -1;
        c.releaseSearch();
        if (c.everyRecording && (best < 0 || c.total > slots[size_t(best)].total)) {
            if constexpr (Source::kKeepsEvery) {
                best = p;
            } else {
                std::swap(slots[0], slots[1]);
                best = 1;
            }
        }
        if constexpr (!Source::kKeepsEvery)
            slots[0].release();
    }
    return best;
}

// The phone units of the chosen spot in every recording, which the recording checks read.
std::vector<pathRecord *> chosenPhones(const Candidate &chosen)
{
    std::vector<pathRecord *> phones(chosen.kept.size());
    for (size_t w = 0; w < phones.size(); ++w)
        phones[w] = chosen.kept[w].phones;
    return phones;
}

// The one enrollment pipeline, over a source of recordings and candidates: the subject is checked, the source
// gathers the frames and spans of its recordings, the model scores them once, every candidate is decoded over the
// scores, and the source keeps the best. False (with its line said) on a failure or when no candidate spots the word
// in every recording.
template <typename Source>
bool selectBest(Source &source, Speaker *spk, uint16_t subjectId, const cnnC *model)
{
    if (spk != nullptr && Speaker_findSubjectIdx(spk, subjectId) == SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: subject ID %d not found in speaker object\n", int(subjectId));
        return false;
    }
    std::vector<Take> takes;
    uint16_t dim = 0;
    if (!source.gather(takes, dim))
        return false;
    if (!fitsModel(model, dim)) {
        speakerPrint("Error in cnnInit(%p)\n", static_cast<const void *>(model));
        return false;
    }
    const uint32_t outputs = model->sizes[2];
    if (!scoreTakes(takes, model, outputs))
        return false;
    const int32_t best = chooseCandidate(source, takes, outputs);
    return best >= 0 && source.keep(best, dim);
}

// Where the chosen recordings go: the subject, its anti-speaker subject and how they are filled.
struct Storing {
    Speaker *spk;
    uint16_t subjectId;
    uint16_t antiSubjectId;
    uint32_t antiFrames;
    int16_t storeForce;
    uint16_t nonSpeechPercent;
    uint16_t tablePercent;
};

// The waveforms of an enrollment and the pronunciations to choose among.
struct Waveforms {
    uint16_t numWav;
    const int16_t *const *wavs;
    const uint32_t *wavLengths;
    const uint32_t *startSamples;
    const uint32_t *endSamples;
    uint16_t numPron;
    const char *const *prons;
    const imfccddTables *mfccConfig;
    uint16_t trimWrap;
    uint16_t trimMode;
    float augmentLevel;
};

// The selection from waveforms: each waveform's frames as received are decoded and its augmented frames stored;
// the candidates are the given pronunciations (trimmed when asked). Its working state is freed on every path.
struct WaveSelection {
    static constexpr bool kKeepsEvery = false;

    const Waveforms &in;
    const CandidateSettings &d;
    const Storing &store;
    imfccddState *extractor = nullptr;
    float period = 0.0f;
    float rate = 0.0f;
    std::vector<Wave> waves;
    std::vector<Candidate> candidates;
    char *result = nullptr;

    WaveSelection(const Waveforms &waveforms, const CandidateSettings &common, const Storing &storing)
        : in(waveforms), d(common), store(storing)
    {
    }
    WaveSelection(const WaveSelection &) = delete;
    WaveSelection &operator=(const WaveSelection &) = delete;
    ~WaveSelection()
    {
        for (Wave &w : waves)
            w.release();
        for (Candidate &c : candidates)
            c.release();
        imfccddFree(extractor);
        dbFree(result);
    }

    uint16_t candidateCount() const { return in.numPron; }

    bool gather(std::vector<Take> &takes, uint16_t &dim)
    {
        if (in.numWav < 1 || in.numPron < 1) {
            speakerPrint("Error: numWav=%d and numPron=%d, neither can be <= 0\n", int(in.numWav), int(in.numPron));
            return false;
        }
        if (in.wavs == nullptr || in.wavLengths == nullptr || in.prons == nullptr) {
            speakerPrint("Error: Speaker_selectBestPronAndStore called with NULL arguments\n");
            return false;
        }
        extractor = in.mfccConfig != nullptr ? imfccddInit(in.mfccConfig) : nullptr;
        if (extractor == nullptr) {
            speakerPrint("Error in imfccddInit(%p)\n", static_cast<const void *>(in.mfccConfig));
            return false;
        }
        period = in.mfccConfig->framePeriodMs;
        rate = float(in.mfccConfig->sampleRate);
        waves.assign(in.numWav, Wave{});
        for (uint16_t i = 0; i < in.numWav; ++i)
            if (!gatherWave(i, dim))
                return false;
        takes.resize(in.numWav);
        for (uint16_t i = 0; i < in.numWav; ++i)
            takes[i] = Take{waves[i].rows, waves[i].start, waves[i].end, {}};
        candidates.assign(2, Candidate{});
        return true;
    }

    // One waveform's frames as received and augmented with noise around its span, the span cut to both.
    bool gatherWave(uint16_t i, uint16_t &dim)
    {
        Wave &w = waves[i];
        if (in.wavs[i] == nullptr) {
            speakerPrint("Error: in list, wav[%d] from 0...%d is NULL\n", int(i), int(in.numWav) - 1);
            return false;
        }
        w.start = in.startSamples != nullptr ? frameOf(in.startSamples[i], rate, period) : 0;
        w.end = frameOf(in.endSamples != nullptr ? in.endSamples[i] : in.wavLengths[i], rate, period);
        if (waveToFeatures(extractor, nullptr, in.wavs[i], in.wavLengths[i], &w.rows, &w.count, &dim) != 1)
            return false;
        if (w.end > w.count)
            w.end = w.count;
        if (in.mfccConfig->sampleRate != 16000) {
            speakerPrint("Error: Speaker_selectBestPronAndStore UDT requires 16K smp.frq");
            return false;
        }
        int16_t *augmented = augmentWaveform(in.wavs[i], in.wavLengths[i], speakerNoiseTable, SPEAKER_NOISE_LENGTH,
                                             16000, nullptr, nullptr, in.augmentLevel, float(w.start) * period,
                                             float(w.end) * period);
        if (augmented == nullptr) {
            speakerPrint("Error: augmenting wav[%d] failed\n", int(i));
            return false;
        }
        uint16_t augDim = 0;
        const int32_t made =
            waveToFeatures(extractor, nullptr, augmented, in.wavLengths[i], &w.augRows, &w.augCount, &augDim);
        dbFree(augmented);
        if (made != 1)
            return false;
        if (w.end > w.augCount)
            w.end = w.augCount;
        if (w.start > w.end)
            w.start = w.end;
        return true;
    }

    Prepared prepare(Candidate &c, uint16_t p)
    {
        bool skip = false;
        c.text = candidateText(in.prons[p], in.trimWrap, in.trimMode, skip);
        if (skip)
            return Prepared::Skip;
        if (c.text == nullptr || c.text[0] == '\0') {
            speakerPrint("Error: Speaker_selectBestPronAndStore: no pronun");
            return Prepared::Failed;
        }
        return compileCandidate(c, p, d, period) ? Prepared::Ready : Prepared::Failed;
    }

    // Checks the recordings when asked, keeps the chosen text as the result, and with a speaker object stores the
    // augmented recordings labelled by the chosen spots and fills the anti-speaker subject.
    bool keep(int32_t best, uint16_t dim)
    {
        const Candidate &chosen = candidates[size_t(best)];
        if (d.summary != nullptr || d.flags != nullptr) {
            speakerConfig defaults;
            speakerConfigDefaults(&defaults);
            std::vector<pathRecord *> phones = chosenPhones(chosen);
            checkRecording(d.settings != nullptr ? d.settings : &defaults, d.results, kEveryCheck, extractor, nullptr,
                           in.numWav, in.wavs, in.wavLengths, in.numWav, phones.data(), 0, d.garbage, d.summary,
                           d.flags != nullptr ? in.numWav : 0, d.flags, period, rate);
        }
        const size_t length = std::strlen(chosen.text);
        result = static_cast<char *>(dbMalloc(length + 1));
        if (result == nullptr)
            return false;
        std::memcpy(result, chosen.text, length + 1);
        if (store.spk == nullptr)
            return true;
        std::vector<Stored> stored(in.numWav);
        for (uint16_t i = 0; i < in.numWav; ++i)
            stored[i] = Stored{waves[i].augRows, waves[i].augCount, AlignedUnits::of(chosen.kept[i].states),
                               chosen.storeScores[i]};
        if (!storeRecordings(store.spk, store.subjectId, stored, dim, store.storeForce))
            return false;
        return store.antiFrames == 0 || addAntiFrames(store.spk, store.antiSubjectId, store.antiFrames,
                                                      store.nonSpeechPercent, store.tablePercent, stored, dim,
                                                      *chosen.net, d.names);
    }
};

// The selection over an enrollment cache: every record is a recording and its pronunciation (or trimmed form) a
// candidate, decoded with the record's own compiled search when it holds one. Every candidate's network stays until
// the records take theirs.
struct CacheSelection {
    static constexpr bool kKeepsEvery = true;

    enrollCache *cache;
    imfccddState *extractor;
    uint16_t useTrimmed;
    const CandidateSettings &d;
    float period = 0.0f;
    std::vector<Candidate> candidates;

    CacheSelection(enrollCache *enrollment, imfccddState *features, uint16_t trimmed, const CandidateSettings &common)
        : cache(enrollment), extractor(features), useTrimmed(trimmed), d(common)
    {
    }
    CacheSelection(const CacheSelection &) = delete;
    CacheSelection &operator=(const CacheSelection &) = delete;
    ~CacheSelection()
    {
        for (Candidate &c : candidates)
            c.release();
    }

    uint16_t candidateCount() const { return cache->nRecords; }

    bool gather(std::vector<Take> &takes, uint16_t &dim)
    {
        if (extractor == nullptr || extractor->tables == nullptr) {
            speakerPrint("Error: no feature object\n");
            return false;
        }
        if (!cacheHolds(cache))
            return false;
        const uint16_t n = cache->nRecords;
        period = extractor->tables->framePeriodMs;
        takes.resize(n);
        for (uint16_t w = 0; w < n; ++w) {
            const enrollCacheRecord &record = cache->records[w];
            CacheFrames frames;
            if (!framesOf(record.feats, frames) || (w > 0 && frames.dim != dim)) {
                speakerPrint("Error: frames of cache record %d are inconsistent\n", int(w));
                return false;
            }
            dim = frames.dim;
            const uint32_t end = record.endFrame > 0 ? uint32_t(record.endFrame) : 0;
            takes[w].rows = frames.rows;
            takes[w].end = end < frames.count ? end : frames.count;
            takes[w].start = record.startFrame > 0 ? uint32_t(record.startFrame) : 0;
            if (takes[w].start > takes[w].end)
                takes[w].start = takes[w].end;
        }
        candidates.assign(n, Candidate{});
        return true;
    }

    Prepared prepare(Candidate &c, uint16_t p)
    {
        const enrollCacheRecord &record = cache->records[p];
        if (useTrimmed != 0 && record.hasTrimmed == 0)
            return Prepared::Skip;
        c.text = useTrimmed != 0 ? cachedText(record.trimmed, record.trimmedLen)
                                 : cachedText(record.pronun, record.pronunLen);
        if (c.text == nullptr) {
            speakerPrint("Error: Speaker_selectBestPronAndStore: no pronun");
            return Prepared::Failed;
        }
        if (record.nSearch == 0 || record.search == nullptr)
            return compileCandidate(c, p, d, period) ? Prepared::Ready : Prepared::Failed;
        c.net = convertSearch14to15(record.search);
        if (c.net == nullptr || c.net->NNN != 1) {
            speakerPrint("Error creating search, fastSearchC == NULL or fastSearchC->NNN != 1\n");
            return Prepared::Failed;
        }
        nnNames *names = d.names;
        c.search = initFastSearch(c.net, &names, 7, 0, kEnrollDelay, 0, 1.0f, 1000.0f, 1000.0f, d.initArgA,
                                  d.initArgB);
        if (c.search == nullptr) {
            speakerPrint("Error creating search\n");
            return Prepared::Failed;
        }
        return Prepared::Ready;
    }

    // Marks every record with the chosen candidate's alignment and store score, gives it the network of its own
    // candidate, remembers the choice, and checks the recordings when asked.
    bool keep(int32_t best, uint16_t)
    {
        const Candidate &chosen = candidates[size_t(best)];
        for (uint16_t w = 0; w < cache->nRecords; ++w) {
            enrollCacheRecord &record = cache->records[w];
            record.marked = 1;
            if (!copyCachedAlignment(record.alignment, *chosen.kept[w].states))
                return false;
            record.score = chosen.storeScores[w];
            if (candidates[w].net == nullptr)
                continue;
            usearch_searchfC14 *own = convertSearch15to14(candidates[w].net);
            if (own == nullptr) {
                speakerPrint("Error creating search\n");
                return false;
            }
            speaker_records::releaseRecords("usearch/searchfC14", record.search, record.search != nullptr ? 1 : 0);
            record.search = own;
            record.nSearch = 1;
        }
        cache->chosen = int16_t(best);
        if (d.summary != nullptr || d.flags != nullptr) {
            speakerConfig defaults;
            speakerConfigDefaults(&defaults);
            std::vector<pathRecord *> phones = chosenPhones(chosen);
            checkCachedRecordings(cache, d.settings != nullptr ? d.settings : &defaults, d.results, kEveryCheck,
                                  extractor, cache->nRecords, phones.data(), 0, d.garbage, d.summary,
                                  d.flags != nullptr ? cache->nRecords : 0, d.flags);
        }
        return true;
    }
};

} // namespace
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
    const Waveforms waveforms{numWav, wavs,       wavLengths, startSamples, endSamples,  numPron,
                              prons,  mfccConfig, trimWrap,   trimMode,     augmentLevel};
    const CandidateSettings common{names, garbage, durW, middleSkips, initArgA, initArgB, settings, results, summary,
                                   flags};
    const Storing storing{spk, subjectId, antiSubjectId, antiFrames, storeForce, nonSpeechPercent, tablePercent};
    WaveSelection selection(waveforms, common, storing);
    if (!selectBest(selection, spk, subjectId, modelDescription))
        return nullptr;
    return std::exchange(selection.result, nullptr);
}

int32_t selectBestCachedPronAndStore(Speaker *spk, enrollCache *cache, imfccddState *extractor, uint16_t subjectId,
                                     int64_t, int64_t, nnNames *names, const cnnC *modelDescription, int32_t garbage,
                                     int32_t durW, int64_t, int64_t, uint16_t useTrimmed, int64_t, int64_t,
                                     uint16_t middleSkips, const speakerConfig *settings, speakerConfig *results,
                                     int64_t, int64_t, int64_t, int64_t, int64_t, uint32_t *summary, uint32_t *flags,
                                     float initArgA, float initArgB)
{
    using namespace SpeakerEnroll;
    const CandidateSettings common{names, garbage, durW, middleSkips, initArgA, initArgB, settings, results, summary,
                                   flags};
    CacheSelection selection(cache, extractor, useTrimmed, common);
    return selectBest(selection, spk, subjectId, modelDescription) ? 1 : 0;
}

int32_t storeCachedEnrollment(Speaker *spk, enrollCache *cache, uint16_t subjectId, uint16_t antiSubjectId,
                              uint32_t antiFrames, nnNames *names, int64_t, int64_t, int64_t, int16_t storeForce,
                              int64_t, int64_t, uint16_t nonSpeechPercent, uint16_t tablePercent)
{
    using namespace SpeakerEnroll;
    if (spk == nullptr) {
        speakerPrint("Error: no speaker object\n");
        return 0;
    }
    if (speaker_records::findSubjectOrSay(spk, subjectId, "") == SPEAKER_NO_SUBJECT || !cacheHolds(cache))
        return 0;
    const int32_t chosen = cache->chosen;
    if (chosen < 0 || chosen >= int32_t(cache->nRecords) || cache->records[chosen].search == nullptr ||
        cache->records[chosen].nSearch == 0) {
        speakerPrint("Error accessing search\n");
        return 0;
    }
    std::vector<Stored> stored(cache->nRecords);
    uint16_t dim = 0;
    for (uint16_t w = 0; w < cache->nRecords; ++w) {
        uint16_t recordDim = 0;
        if (!storedOf(cache->records[w], stored[w], recordDim) || (w > 0 && recordDim != dim)) {
            speakerPrint("Error: frames of cache record %d are inconsistent\n", int(w));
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
        speakerPrint("Error accessing search\n");
        return 0;
    }
    const bool filled =
        addAntiFrames(spk, antiSubjectId, antiFrames, nonSpeechPercent, tablePercent, stored, dim, *net, names);
    freeSearchNet(net);
    return filled ? 1 : 0;
}

} // extern "C"
