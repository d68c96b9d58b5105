// Enrollment recording checks: before a user's recordings of a trigger word are stored, each is judged against the
// thresholds of the settings block (clipping, loudness and dynamics of the speech, silence around it, contrast to
// the background, how well it matched the pronunciation, how much vowel it holds and how repetitive the word is).
// A failed threshold raises its problem bit on the recording and in a summary word, and each measurement goes to
// the slot of its threshold, so a host can tell the user what to do better. Recordings come as waveforms or as an
// enrollment cache whose energies, speech bounds and clipping figures were measured when they were cached.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"

#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace speaker_pronun {
bool beginsWithVowel(const char *unitName);
}

namespace speaker_checks {

enum : uint32_t {
    kPeakBit = 0x1,
    kSpreadBit = 0x2,
    kLeadBit = 0x4,
    kTrailBit = 0x8,
    kContrastBit = 0x10,
    kScoreSpreadBit = 0x20,
    kClipFractionBit = 0x40,
    kClipMsBit = 0x80,
    kPoorScoreBit = 0x100,
    kVowelBit = 0x400,
    kRepeatBit = 0x800
};

// Frame energies are natural logs in Q10; divided by this they are on the scale the thresholds are set in.
constexpr double kEnergyScale = 280.0;
constexpr double kNoPeak = -10000.0;
constexpr float kNoScore = -1000.0f;
constexpr double kLnTenToMinusFive = -11.512925464970229;
// A flat top: a near-peak sample within 2 % of each of the three before it.
constexpr double kNearPeak = 0.88;
constexpr float kFlatTolerance = 0.02f;
// What the level analysis asks of the speech when no alignment gives its bounds.
constexpr float kMinSpeechMs = 500.0f;
constexpr float kMinRatioDb = 18.0f;
constexpr float kJumpDb = 10.0f;

// Units that are not the word: pauses, garbage and the catch-all categories.
constexpr struct {
    const char *prefix;
    size_t length;
} kNonSpeech[] = {{".pau", 4}, {".garbage", 8}, {".any", 4}, {".nota", 5}};

// One recording as the checks see it.
struct Recording {
    const int16_t *samples = nullptr; // waveform form
    uint32_t length = 0;
    bool cached = false;
    float clipFraction = 0.0f; // cached form: measured when cached
    float clipMs = 0.0f;
    bool framesKnown = false;
    uint32_t frames = 0;
    uint32_t lengthFrames = 0; // the frame count the length alone gives
    int64_t startSample = 0;   // cached form: the speech as measured when cached
    int64_t endSample = 0;
    std::vector<int16_t> ownEnergies;
    const int16_t *energies = nullptr;
    uint32_t nEnergies = 0;
    int64_t start = 0; // speech frames
    int64_t end = 0;
    int64_t firstUnit = -1; // speech units of the alignment; -1 none
    int64_t lastUnit = -1;
};

uint32_t unitCount(const pathRecord *a)
{
    return a == nullptr || a->startFrame == nullptr || a->endFrame == nullptr ? 0 : a->count;
}

const char *unitName(const pathRecord *a, uint32_t k)
{
    return a->name != nullptr && a->name[k] != nullptr ? a->name[k] : "";
}

bool isSpeech(const char *name)
{
    for (const auto &unit : kNonSpeech)
        if (std::strncmp(name, unit.prefix, unit.length) == 0)
            return false;
    return true;
}

// A non-negative whole count from a measure, limited to 32 bits; NaN counts as 0.
uint32_t wholeCount(double value)
{
    if (!(value > 0.0))
        return 0;
    return value >= 4294967295.0 ? UINT32_MAX : uint32_t(value);
}

class Checker {
public:
    Checker(const speakerConfig *settings, speakerConfig *results, uint32_t checks, uint32_t *summary,
            uint16_t numResult, uint32_t *flags)
        : results_(results), checks_(checks), summary_(summary), numResult_(numResult), flags_(flags)
    {
        if (settings == nullptr)
            speakerConfigDefaults(&defaults_);
        settings_ = settings != nullptr ? settings : &defaults_;
    }

    // The argument checks both forms share; clears the summary and the per-recording words.
    bool arguments(uint32_t numWav, uint32_t numAlign)
    {
        if (numWav > 0 && numAlign > 0 && numWav != numAlign) {
            speakerPrint("Error: must pass in same number of waveforms and alignments\n");
            speakerPrint("to checkRecording; got %u wavs and %u alignments\n", numWav, numAlign);
            return false;
        }
        if (numResult_ > 0 && flags_ == nullptr) {
            speakerPrint("Error: numResult = %d, but result array is NULL. ", numResult_);
            speakerPrint("Please allocate and pass in.\n");
            return false;
        }
        if (summary_ != nullptr)
            *summary_ = 0;
        if (flags_ != nullptr)
            std::fill(flags_, flags_ + numResult_, 0u);
        return true;
    }

    bool asked(uint32_t bits) const { return (checks_ & bits) != 0; }
    // Energies are read by the level and contrast checks, and give the speech bounds when no alignment does.
    bool needsEnergies(bool aligned) const
    {
        return asked(kPeakBit | kSpreadBit | kContrastBit) || (!aligned && asked(kLeadBit | kTrailBit));
    }

    // Runs every check over the recordings; alignments (numAlign of them, or none) as given by the caller.
    bool run(std::vector<Recording> &recs, uint32_t numWav, uint32_t numAlign, pathRecord *const *alignments,
             int32_t firstUnitOffset, int32_t garbage, float framePeriodMs, float sampleRate, uint32_t frameStep,
             bool energiesMade)
    {
        numWav_ = numWav;
        numAlign_ = numAlign;
        alignments_ = alignments;
        period_ = framePeriodMs;
        rate_ = sampleRate;
        return pronunciation() && bounds(recs, energiesMade, frameStep) && clipping(recs) &&
               speechEnergy(recs) && silence(recs) && contrast(recs) && scores(recs, firstUnitOffset, garbage);
    }

private:
    uint32_t recordings() const { return numWav_ > 0 ? numWav_ : numAlign_; }
    const pathRecord *alignment(uint32_t w) const { return w < numAlign_ ? alignments_[w] : nullptr; }

    // A recording index the per-recording words have no room for stops the call.
    bool fits(uint32_t w, const char *what) const
    {
        if (numResult_ == 0 || w < numResult_)
            return true;
        speakerPrint("Error: %u %s and only space allocated for %d results\n", w, what, numResult_);
        return false;
    }

    void raise(uint32_t w, uint32_t bit)
    {
        if (flags_ != nullptr && w < numResult_)
            flags_[w] |= bit;
        if (summary_ != nullptr)
            *summary_ |= bit;
    }

    // The measurement goes to its slot only when its check was asked; so does the problem.
    void report(uint32_t w, int slot, uint32_t bit, float value, bool problem)
    {
        if (!asked(bit))
            return;
        if (results_ != nullptr)
            results_[w].slot[slot] = value;
        if (problem)
            raise(w, bit);
    }

    float threshold(int slot) const { return settings_->slot[slot]; }

    bool pronunciation()
    {
        if (numAlign_ == 0 || !asked(kVowelBit | kRepeatBit))
            return true;
        float share = 0.0f;
        if (asked(kRepeatBit) && alignment(0) != nullptr) {
            std::string text;
            for (uint32_t k = 0; k < alignment(0)->count; ++k)
                text.append(unitName(alignment(0), k)).push_back(' ');
            if (analyzePronun(text.c_str(), nullptr, nullptr, nullptr, nullptr, &share) != 0)
                share = 0.0f;
        }
        for (uint32_t w = 0; w < recordings(); ++w) {
            if (!fits(w, "alignments"))
                return false;
            const pathRecord *a = alignment(w);
            float vowelMs = 0.0f;
            for (uint32_t k = 0; k < unitCount(a); ++k)
                if (speaker_pronun::beginsWithVowel(unitName(a, k)))
                    vowelMs += float(int32_t(a->endFrame[k]) - int32_t(a->startFrame[k])) * period_;
            report(w, SPEAKER_VOWEL_MS, kVowelBit, vowelMs, threshold(SPEAKER_VOWEL_MS) > vowelMs);
            report(w, SPEAKER_REPEATED_VOWELS, kRepeatBit, share, threshold(SPEAKER_REPEATED_VOWELS) < share);
        }
        return true;
    }

    // The speech of each recording as frames [start, end): from its alignment, else from its levels.
    bool bounds(std::vector<Recording> &recs, bool energiesMade, uint32_t frameStep)
    {
        for (uint32_t w = 0; w < recordings(); ++w) {
            Recording &r = recs[w];
            if (numAlign_ > 0) {
                const pathRecord *a = alignment(w);
                if (a == nullptr) {
                    r.start = r.end = r.lengthFrames;
                } else if (!alignedBounds(a, w, r)) {
                    return false;
                }
            } else if (energiesMade) {
                if (!r.cached) {
                    float rate[2] = {rate_, 0.0f};
                    const wave recording{r.length, const_cast<int16_t *>(r.samples), 2, rate};
                    int32_t first = 0, last = 0;
                    waveAnalyzeLevels(&recording, &first, &last, kMinSpeechMs, kMinRatioDb, kJumpDb);
                    r.startSample = first;
                    r.endSample = last;
                }
                r.start = frameStep == 0 ? 0 : std::max<int64_t>(0, r.startSample) / frameStep;
                r.end = frameStep == 0 ? 0 : std::max<int64_t>(0, r.endSample) / frameStep;
            }
            // Bounds past the frames that exist are limited to them.
            if (r.framesKnown) {
                r.start = std::clamp<int64_t>(r.start, 0, r.frames);
                r.end = std::clamp<int64_t>(r.end, 0, r.frames);
            }
        }
        return true;
    }

    bool alignedBounds(const pathRecord *a, uint32_t w, Recording &r)
    {
        const uint32_t n = unitCount(a);
        uint32_t first = 0;
        while (first < n && !isSpeech(unitName(a, first)))
            ++first;
        if (first >= n) {
            speakerPrint("Error: no word info in model alignment list: %u >= widx=%u,N=%u\n", first, w, n);
            for (uint32_t k = 0; k < n; ++k)
                speakerPrint("%d %d %s\n", a->startFrame[k], a->endFrame[k], unitName(a, k));
            return false;
        }
        uint32_t last = 0;
        for (uint32_t k = n - 1; k >= 1; --k)
            if (isSpeech(unitName(a, k))) {
                last = k;
                break;
            }
        r.firstUnit = first;
        r.lastUnit = last;
        r.start = a->startFrame[first];
        r.end = a->endFrame[last];
        return true;
    }

    bool clipping(const std::vector<Recording> &recs)
    {
        if (!asked(kClipFractionBit | kClipMsBit))
            return true;
        for (uint32_t w = 0; w < numWav_; ++w) {
            if (!fits(w, "wavs"))
                return false;
            const Recording &r = recs[w];
            float fraction = r.clipFraction, ms = r.clipMs;
            if (!r.cached) {
                const double clipped = double(clippedSamples(r.samples, r.length, threshold(SPEAKER_CLIP_LEVEL)));
                fraction = r.length == 0 ? 0.0f : float(clipped / r.length);
                ms = rate_ > 0.0f ? float(clipped * 1000.0 / rate_) : 0.0f;
            }
            report(w, SPEAKER_CLIP_FRACTION, kClipFractionBit, fraction, fraction > threshold(SPEAKER_CLIP_FRACTION));
            report(w, SPEAKER_CLIP_MS, kClipMsBit, ms, ms > threshold(SPEAKER_CLIP_MS));
        }
        return true;
    }

    // Samples beyond the clipping level, and near-peak samples on a flat top: a clipped wave that was scaled down
    // after the clipping no longer reaches the level but keeps its flat tops.
    static uint32_t clippedSamples(const int16_t *x, uint32_t n, float level)
    {
        uint32_t clipped = 0;
        int32_t peak = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t v = x[i];
            clipped += float(v) > level || float(v) < -level ? 1 : 0;
            peak = std::max(peak, std::abs(v));
        }
        if (n < 4)
            return clipped;
        const auto flatTo = [](double v, int16_t neighbour) {
            return float(std::fabs((v - neighbour) / v)) <= kFlatTolerance;
        };
        for (uint32_t i = 3; i < n; ++i) {
            const int32_t v = x[i];
            const double magnitude = std::abs(v);
            if (v == 0 || magnitude < kNearPeak * peak || !(float(magnitude) < level))
                continue;
            clipped += flatTo(v, x[i - 1]) && flatTo(v, x[i - 2]) && flatTo(v, x[i - 3]) ? 1 : 0;
        }
        return clipped;
    }

    static double energyAt(const Recording &r, uint32_t f) { return r.energies[f] / kEnergyScale; }
    static uint32_t energyFrames(const Recording &r) { return std::min(r.frames, r.nEnergies); }

    bool speechEnergy(const std::vector<Recording> &recs)
    {
        if (!asked(kPeakBit | kSpreadBit))
            return true;
        for (uint32_t w = 0; w < numWav_; ++w) {
            if (!fits(w, "wavs"))
                return false;
            const Recording &r = recs[w];
            double peak = kNoPeak, sum = 0.0, squares = 0.0;
            uint32_t n = 0;
            const int64_t last = std::min<int64_t>(r.end, energyFrames(r));
            for (int64_t f = std::max<int64_t>(r.start, 0); f < last; ++f) {
                const double e = energyAt(r, uint32_t(f));
                peak = std::max(peak, e);
                sum += e;
                squares += e * e;
                ++n;
            }
            // Rounding can leave a flat stretch a variance just below zero.
            const double variance = n > 3 ? std::max(0.0, (squares - sum * sum / n) / (n - 1)) : 1.0;
            const auto deviation = float(std::sqrt(variance));
            report(w, SPEAKER_PEAK_ENERGY, kPeakBit, float(peak), float(peak) < threshold(SPEAKER_PEAK_ENERGY));
            report(w, SPEAKER_ENERGY_SPREAD, kSpreadBit, deviation, deviation < threshold(SPEAKER_ENERGY_SPREAD));
        }
        return true;
    }

    bool silence(const std::vector<Recording> &recs)
    {
        if (!asked(kLeadBit | kTrailBit))
            return true;
        for (uint32_t w = 0; w < recordings(); ++w) {
            const Recording &r = recs[w];
            if (!r.framesKnown)
                continue;
            if (!fits(w, "alignments"))
                return false;
            const float lead = float(r.start) * period_;
            const float trail = float(int64_t(r.frames) - r.end) * period_;
            report(w, SPEAKER_LEAD_SILENCE_MS, kLeadBit, lead, lead < threshold(SPEAKER_LEAD_SILENCE_MS));
            report(w, SPEAKER_TRAIL_SILENCE_MS, kTrailBit, trail, trail < threshold(SPEAKER_TRAIL_SILENCE_MS));
        }
        return true;
    }

    bool contrast(const std::vector<Recording> &recs)
    {
        if (!asked(kContrastBit))
            return true;
        for (uint32_t w = 0; w < numWav_; ++w) {
            if (!fits(w, "wav/alignments"))
                return false;
            const Recording &r = recs[w];
            double inside = 0.0, outside = 0.0;
            uint32_t nInside = 0, nOutside = 0;
            for (uint32_t f = 0; f < energyFrames(r); ++f) {
                if (r.start <= f && f <= r.end) {
                    inside += energyAt(r, f);
                    ++nInside;
                } else {
                    outside += energyAt(r, f);
                    ++nOutside;
                }
            }
            const auto value =
                float((nInside > 0 ? inside / nInside : 0.0) - (nOutside > 0 ? outside / nOutside : 0.0));
            report(w, SPEAKER_CONTRAST, kContrastBit, value, value < threshold(SPEAKER_CONTRAST));
        }
        return true;
    }

    // The mean per-frame score of a recording's speech units, each raised by the garbage weight's offset, so that
    // recordings aligned against searches of different garbage weights compare.
    static float alignmentScore(const pathRecord *a, const Recording &r, int32_t firstUnitOffset, double offset)
    {
        if (a == nullptr || r.firstUnit < 0 || r.firstUnit > r.lastUnit)
            return kNoScore;
        double sum = 0.0;
        uint32_t contributions = 0;
        for (int64_t k = r.firstUnit; k <= r.lastUnit; ++k) {
            const int64_t score = int64_t(a->score != nullptr ? a->score[k] : 0) - (k == 0 ? firstUnitOffset : 0);
            const int32_t frames = int32_t(a->endFrame[k]) - int32_t(a->startFrame[k]);
            if (frames == 0)
                continue;
            sum += double(score) / frames + offset;
            ++contributions;
        }
        return contributions == 0 ? kNoScore : float(sum / contributions);
    }

    bool scores(const std::vector<Recording> &recs, int32_t firstUnitOffset, int32_t garbage)
    {
        if (numAlign_ == 0 || !asked(kPoorScoreBit | kScoreSpreadBit))
            return true;
        const double offset = std::floor(std::floor(double(garbage) * 32.0 * kLnTenToMinusFive / 100.0 + 0.5) / 32.0);
        std::vector<float> score(numAlign_);
        float best = 0.0f, worst = 0.0f;
        uint32_t worstAt = 0;
        for (uint32_t w = 0; w < numAlign_; ++w) {
            score[w] = alignmentScore(alignment(w), recs[w], firstUnitOffset, offset);
            if (w == 0 || score[w] > best)
                best = score[w];
            if (w == 0 || score[w] < worst) {
                worst = score[w];
                worstAt = w;
            }
            report(w, SPEAKER_POOR_SCORE, kPoorScoreBit, score[w], score[w] < threshold(SPEAKER_POOR_SCORE));
        }
        if (!asked(kScoreSpreadBit))
            return true;
        for (uint32_t w = 0; w < numAlign_ && results_ != nullptr; ++w) {
            const float behind = best - score[w];
            results_[w].slot[SPEAKER_SCORE_SPREAD] = std::fabs(behind) < 1e-5f ? 0.0f : behind;
        }
        if (best - worst > threshold(SPEAKER_SCORE_SPREAD)) {
            if (numResult_ > 0 && worstAt >= numResult_) {
                speakerPrint("Error: %u alignments and only space allocated for %d results\n", numAlign_, numResult_);
                return false;
            }
            raise(worstAt, kScoreSpreadBit);
        }
        return true;
    }

    speakerConfig defaults_{};
    const speakerConfig *settings_ = nullptr;
    speakerConfig *results_;
    uint32_t checks_;
    uint32_t *summary_;
    uint16_t numResult_;
    uint32_t *flags_;
    uint32_t numWav_ = 0;
    uint32_t numAlign_ = 0;
    pathRecord *const *alignments_ = nullptr;
    float period_ = 0.0f;
    float rate_ = 0.0f;
};

// Energies of each recording from the extractor (reset before and after each, so none hears another), the frame
// count they came with, and the frames discarded as soon as they are made.
bool waveformEnergies(std::vector<Recording> &recs, imfccddState *extractor, uint32_t vectorLength)
{
    for (size_t w = 0; w < recs.size(); ++w) {
        Recording &r = recs[w];
        imfccddReset(extractor, 1);
        const uint32_t n = r.samples == nullptr ? 0 : imfccddNumFrames(extractor, r.length, 1);
        uint32_t made = 0;
        if (n > 0) {
            std::vector<int16_t> block(size_t(n) * vectorLength);
            std::vector<int16_t *> rows(n);
            for (uint32_t f = 0; f < n; ++f)
                rows[f] = block.data() + size_t(f) * vectorLength;
            r.ownEnergies.assign(n, 0);
            made = imfccddProcess(extractor, r.samples, r.length, rows.data(), n, r.ownEnergies.data(), 1);
            imfccddReset(extractor, 1);
        }
        if (made == 0) {
            speakerPrint("Warning: no frames in waveform %d\n", int(w));
            return false;
        }
        r.frames = made;
        r.framesKnown = true;
        r.energies = r.ownEnergies.data();
        r.nEnergies = made;
    }
    return true;
}

} // namespace speaker_checks

extern "C" {

int32_t checkRecording(const speakerConfig *settings, speakerConfig *results, uint32_t checks,
                       imfccddState *extractor, const imfccddTables *extractorTables, uint16_t numWav,
                       const int16_t *const *wavs, const uint32_t *wavLengths, uint16_t numAlign,
                       pathRecord *const *alignments, int32_t firstUnitOffset, int32_t garbage, uint32_t *summary,
                       uint16_t numResult, uint32_t *flags, float framePeriodMs, float sampleRate)
{
    using namespace speaker_checks;
    if (alignments == nullptr)
        numAlign = 0;
    Checker checker(settings, results, checks, summary, numResult, flags);
    if (!checker.arguments(numWav, numAlign))
        return 0;

    std::vector<Recording> recs(std::max(numWav, numAlign));
    for (uint32_t w = 0; w < numWav; ++w) {
        Recording &r = recs[w];
        r.samples = wavs != nullptr ? wavs[w] : nullptr;
        r.length = r.samples != nullptr && wavLengths != nullptr ? wavLengths[w] : 0;
        // Until features are made, the frame count follows from the length.
        r.lengthFrames = wholeCount(double(r.length) / (double(sampleRate) * 0.001) / double(framePeriodMs));
        r.frames = r.lengthFrames;
        r.framesKnown = true;
    }

    // The extractor's own configuration decides the frame size it writes and the step it takes.
    const imfccddTables *tables = extractor != nullptr ? extractor->tables : extractorTables;
    const bool energiesMade = numWav > 0 && checker.needsEnergies(numAlign > 0);
    if (energiesMade) {
        imfccddState *own = nullptr;
        if (extractor == nullptr) {
            own = imfccddInit(tables);
            if (own == nullptr) {
                speakerPrint("Error in imfccddInit(%p)\n", static_cast<const void *>(tables));
                return 0;
            }
        }
        const bool made =
            waveformEnergies(recs, own != nullptr ? own : extractor, 3u * uint32_t(tables->cepstrumCount));
        imfccddFree(own);
        if (!made)
            return 0;
    }
    const uint32_t step = tables != nullptr ? tables->hop : 0;
    return checker.run(recs, numWav, numAlign, alignments, firstUnitOffset, garbage, framePeriodMs, sampleRate, step,
                       energiesMade)
               ? 1
               : 0;
}

int32_t checkCachedRecordings(const enrollCache *cache, const speakerConfig *settings, speakerConfig *results,
                              uint32_t checks, imfccddState *extractor, uint16_t numAlign,
                              pathRecord *const *alignments, int32_t firstUnitOffset, int32_t garbage,
                              uint32_t *summary, uint16_t numResult, uint32_t *flags)
{
    using namespace speaker_checks;
    if (alignments == nullptr)
        numAlign = 0;
    const uint32_t numWav = cache != nullptr && cache->records != nullptr ? cache->nRecords : 0;
    Checker checker(settings, results, checks, summary, numResult, flags);
    if (!checker.arguments(numWav, numAlign))
        return 0;
    if (extractor == nullptr || extractor->tables == nullptr) {
        speakerPrint("No feature object\n");
        return 0;
    }

    const bool energiesMade = numWav > 0 && checker.needsEnergies(numAlign > 0);
    std::vector<Recording> recs(std::max<uint32_t>(numWav, numAlign));
    for (uint32_t w = 0; w < numWav; ++w) {
        const enrollCacheRecord &record = cache->records[w];
        Recording &r = recs[w];
        r.cached = true;
        r.clipFraction = record.clipFraction;
        r.clipMs = record.clipMs;
        r.frames = record.nFrames > 0 ? uint32_t(record.nFrames) : 0;
        r.lengthFrames = r.frames;
        r.framesKnown = true;
        r.energies = record.feats.energies;
        r.nEnergies = record.feats.energies != nullptr ? record.feats.nEnergies : 0;
        r.startSample = record.startSample;
        r.endSample = record.endSample;
        if (energiesMade && r.frames == 0) {
            speakerPrint("Warning: no frames in waveform %d\n", int(w));
            return 0;
        }
    }
    const imfccddTables *tables = extractor->tables;
    return checker.run(recs, numWav, numAlign, alignments, firstUnitOffset, garbage, tables->framePeriodMs, 0.0f,
                       tables->hop, energiesMade)
               ? 1
               : 0;
}

} // extern "C"
