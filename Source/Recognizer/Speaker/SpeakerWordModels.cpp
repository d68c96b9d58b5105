// Pronunciation analysis and word models for enrolling a user's own trigger word: a candidate pronunciation is
// cleaned down to the part enrollment can model (no outer silence, no weak leading or trailing consonants, no
// glottal stop between consonants), rated by how distinctive it is, and compiled into a one-word spotting search.
// Once recordings are stored for a subject, the duration limits of the models follow how long the user really holds
// each state and phone, so the word is neither cut short nor stretched by the decoder.
#include "Recognizer/Grammar/GrowList.h"
#include "Recognizer/None.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace speaker_pronun {
// Answers for one bare phone name, without blanks or a duration suffix; wrappedVowelAt and
// countPhones both cut the name out of the text before asking.
bool isVowel(std::string_view name);
}

namespace SpeakerWordModels {

// Sounds that a user's recording is likely to lose or blur at the word's start: silence-like closures, breath and
// fricatives.
constexpr const char *kLeading[13] = {" ? ", " b_c ", " d_c ", " g_c ", " k_c ", " p_c ", " t_c ",
                                      " f ", " h ", " T ",   " D ",   " f ",   " v "};
// The same at the word's end, where released stops and their variants also fade into the background.
constexpr const char *kTrailing[50] = {
    " ? ",   " b_c ", " d_c ", " g_c ", " k_c ", " p_c ", " t_c ", " f ",  " h ",   " p ",  " t ",  " k ",  " b ",
    " d ",   " g ",   " p_h ", " t_h ", " k_h ", " T ",   " D ",   " v ",  " b-j ", " b: ", " c' ", " c-h ", " d-j ",
    " d: ",  " dr ",  " dr: ", " g-j ", " g: ",  " J ",   " K ",   " k' ", " k-h ", " k-j ", " K: ", " k: ", " p' ",
    " p-h ", " p-j ", " p: ",  " t' ",  " t-h ", " t-j ", " t: ",  " tq ", " tq: ", " tr ",  " tr: "};

// Entries [first, leadEnd) of kLeading and [first, trailEnd) of kTrailing are stripped; one start
// index serves both tables, and no mode reaches kTrailing entries from 21 on.
struct StripRange {
    uint32_t first, leadEnd, trailEnd;
};

// Which entries of the two tables a mode strips; false for mode 2 (nothing stripped).
bool stripRange(uint16_t mode, StripRange &range)
{
    // Mode 3 strips only the glottal stop (entry 0), mode 4 only the six closures (entries 1 to
    // 6), mode 5 both; every other mode, 0 and 1 included, strips all 13 leading entries and the
    // first 21 trailing ones.
    switch (mode) {
    case 2:
        return false;
    case 3:
        range = {0, 1, 1};
        return true;
    case 4:
        range = {1, 7, 7};
        return true;
    case 5:
        range = {0, 7, 7};
        return true;
    default:
        range = {0, 13, 21};
        return true;
    }
}

// Whether the text at position `at` holds a blank, a vowel phone and another blank.
bool wrappedVowelAt(const std::string &text, size_t at)
{
    // The token must open with a blank; "at" past the end or on a non-blank gives false.
    if (at >= text.size() || text[at] != ' ')
        return false;
    const size_t end = text.find(' ', at + 1);
    // A token with no closing blank (the text's last one) or an empty token between two adjacent
    // blanks is never a vowel here; for " a e ", at 0 reads "a" and at 2 reads "e".
    if (end == std::string::npos || end == at + 1)
        return false;
    return speaker_pronun::isVowel(std::string_view(text).substr(at + 1, end - at - 1));
}

bool startsWith(std::string_view text, std::string_view head)
{
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A glottal stop only separates two vowels; between consonants it is an artefact of the phone string.
void dropGlottalStops(std::string &text)
{
    // Each " ? " is either kept (and p moves past it) or cut to its closing blank; p stays put
    // after a cut so the text that slides into place is checked again.
    size_t p = 0;
    // Only a " ? " that starts before the last three characters is examined.
    while (text.size() > 3 && p < text.size() - 3) {
        if (text.compare(p, 3, " ? ") != 0) {
            ++p;
            continue;
        }
        bool vowelBefore = false;
        // The token before the stop starts at the last blank before p; p >= 2 ensures there is at
        // least one character before that blank to search.
        if (p >= 2) {
            const size_t blank = text.rfind(' ', p - 1);
            // For " a ? t ", p is 2, rfind finds the blank at 0 and wrappedVowelAt reads "a", so
            // the stop stays.
            vowelBefore = blank != std::string::npos && wrappedVowelAt(text, blank);
        }
        // p + 2 is the blank that closes the "?" and opens the next token.
        const bool vowelAfter = wrappedVowelAt(text, p + 2);
        if (vowelBefore || vowelAfter)
            ++p;
        else
            text.erase(p, 2);
    }
}

// The longest stretch between two pause phones, with the blanks that surrounded them; the first of equal ones.
std::string longestStretch(const std::string &text)
{
    std::string best;
    // Fewer than two ".pau" marks give an empty result, which trimPronunciation turns into ".pau".
    size_t at = text.find(".pau");
    while (at != std::string::npos) {
        const size_t next = text.find(".pau", at + 4);
        if (next == std::string::npos)
            break;
        // The strict comparison keeps the first of stretches of equal length; ".pau a b .pau c
        // .pau" gives " a b " over " c ".
        if (next > at + 4 && next - (at + 4) > best.size())
            best = text.substr(at + 4, next - (at + 4));
        at = next;
    }
    return best;
}

void stripEdges(std::string &text, const StripRange &range)
{
    // After each strip the scan starts again from range.first, so stacked sounds such as " h ? a"
    // are peeled one by one until no entry matches; each strip removes at least two characters, so
    // the loop ends.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (uint32_t k = range.first; k < range.leadEnd && !stripped; ++k)
            if (startsWith(text, kLeading[k])) {
                // One character less than the entry is erased, keeping its closing blank as the
                // opening blank of the next token: " k_c a " becomes " a ".
                text.erase(0, std::strlen(kLeading[k]) - 1);
                stripped = true;
            }
    }
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (uint32_t k = range.first; k < range.trailEnd && !stripped; ++k)
            if (endsWith(text, kTrailing[k])) {
                // Likewise keeps the entry's opening blank: " a t " becomes " a ".
                text.erase(text.size() - (std::strlen(kTrailing[k]) - 1));
                stripped = true;
            }
    }
}

char *allocatedCopy(const std::string &text)
{
    // The copy is made with dbMalloc and handed to the caller; nullptr without memory.
    char *out = static_cast<char *>(dbMalloc(text.size() + 1));
    if (out != nullptr)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

float unitRange(float x) { return std::clamp(x, 0.0f, 1.0f); }

struct Counts {
    // distinct counts different vowel names, groups counts runs of consecutive vowel tokens.
    uint32_t phones = 0, vowels = 0, distinct = 0, groups = 0;
};

// The four counts of a pronunciation as the cached rating sees them: tokens between blanks, each cut at its
// duration limits; a vowel is a token that is exactly a vowel phone.
Counts countPhones(std::string_view text)
{
    Counts counts;
    std::vector<std::string_view> seen;
    bool previousVowel = false;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view phone = text.substr(at, end - at);
        // A duration suffix such as ",15,90" is cut off, so ".pau,15,90" counts as the token
        // ".pau".
        phone = phone.substr(0, phone.find(','));
        ++counts.phones;
        const bool vowel = speaker_pronun::isVowel(phone);
        if (vowel) {
            ++counts.vowels;
            // seen holds views into text, which outlives them for this call; the linear search is
            // over distinct vowels only.
            if (std::find(seen.begin(), seen.end(), phone) == seen.end()) {
                seen.push_back(phone);
                ++counts.distinct;
            }
            // For "h a i a" this gives 4 phones, 3 vowels, 2 distinct and 1 group, since the three
            // vowels are adjacent.
            if (!previousVowel)
                ++counts.groups;
        }
        previousVowel = vowel;
        at = end;
    }
    return counts;
}

// The rating of a candidate from its counts and the mean speech length of its recordings (negative: none).
float rating(const Counts &c, float meanSpeechMs)
{
    // Each figure maps a count n to (n - 1) / span within 0 to 1: a single phone, vowel or group
    // scores 0, and 11 phones, 4 distinct vowels or 5 groups score the full 1.
    const auto figure = [](uint32_t n, float span) { return unitRange((float(n) - 1.0f) / span); };
    const float fPhones = c.phones == 0 ? 0.0f : figure(c.phones, 10.0f);
    const float fDistinct = c.distinct == 0 ? 0.0f : figure(c.distinct, 3.0f);
    const float fGroups = c.groups == 0 ? 0.0f : figure(c.groups, 4.0f);
    if (meanSpeechMs < 0.0f)
        return 0.125f * fPhones + 0.375f * fDistinct + 0.5f * fGroups;
    // Speech of 300 ms or less adds nothing, 1200 ms or more adds the full 0.2; the same counts at
    // a mean of 750 ms give 0.05 + 0.1 + 0.2 + 0.1 = 0.45.
    const float fLength = unitRange((meanSpeechMs - 300.0f) / 900.0f);
    return 0.1f * fPhones + 0.3f * fDistinct + 0.4f * fGroups + 0.2f * fLength;
}

const char *poolText(const uint8_t *pool, uint32_t length, int64_t offset)
{
    // The offset must fall inside the pool and a terminating NUL must follow before the pool's
    // end, so the pointer returned is a complete string within it.
    if (pool == nullptr || offset < 0 || offset >= int64_t(length) ||
        std::memchr(pool + offset, 0, length - uint32_t(offset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(pool + offset);
}

const char *unitName(const nnNames *names, uint32_t unit)
{
    // phoneValues is indexed by unit and holds offsets into the textB pool.
    if (names == nullptr || unit >= names->phoneCount || names->phoneValues == nullptr)
        return nullptr;
    return poolText(names->textB, names->textBLength, names->phoneValues[unit]);
}

// The unit name of a network output of a names object: outputs come first, the extra units sit between them and
// the special outputs.
const char *outputName(const nnNames *names, uint32_t output)
{
    if (names == nullptr)
        return nullptr;
    // With firstAliasId 40 and aliasCount 5, output 39 is unit 39 and output 42 is unit 47.
    const uint32_t unit = output < names->firstAliasId ? output : output + names->aliasCount;
    return unitName(names, unit);
}

const char *phoneName(const nnNames *names, uint32_t p)
{
    // Phone names live in the textA pool at each entry's nameOffset.
    if (names == nullptr || p >= names->entryCount || names->entries == nullptr)
        return nullptr;
    return poolText(names->textA, names->textALength, names->entries[p].nameOffset);
}

// The first phone entry whose context table, left or right map or context-independent unit holds the unit.
uint32_t phoneHolding(const nnNames *names, uint32_t unit)
{
    // A linear scan; where several entries hold the unit, the lowest-numbered entry wins, and
    // kNone16 means none does.
    for (uint32_t p = 0; p < names->entryCount; ++p) {
        const nnNamesEntry &e = names->entries[p];
        if (speaker_records::listHolds(e.arrayT, e.countT, unit) ||
            speaker_records::listHolds(e.arrayA, e.countA, unit) ||
            speaker_records::listHolds(e.arrayB, e.countB, unit) || e.value0 == unit)
            return p;
    }
    return kNone16;
}

// The phone of a state label; a label that is the target of an extra unit is also tried as that extra unit.
uint32_t phoneOfLabel(const nnNames *names, uint32_t label, uint32_t &extraUnit)
{
    // extraUnit stays kNone16 unless the label is found as an alias target, which lets the
    // caller's error line name both tries.
    extraUnit = kNone16;
    uint32_t phone = phoneHolding(names, label);
    if (phone != kNone16 || names->aliasTable == nullptr)
        return phone;
    for (uint32_t i = 0; i < names->aliasCount; ++i)
        if (names->aliasTable[i] == label) {
            // Alias slot i stands for the extra unit i + firstAliasId, whose phone is then looked
            // up instead of the label's.
            extraUnit = i + names->firstAliasId;
            return phoneHolding(names, extraUnit);
        }
    return kNone16;
}

bool checkCommon(const Speaker *spk, const uint16_t *ids, uint16_t numIds)
{
    if (spk == nullptr) {
        speakerPrint("Error: null spkr object\n");
        return false;
    }
    if (ids == nullptr || numIds == 0) {
        speakerPrint("Error: ID list is NULL or zero length\n");
        return false;
    }
    return true;
}

bool checkFactors(float minFactor, float maxFactor)
{
    // Written with negations so that NaN factors are refused; minFactor may be 0, but maxFactor
    // must be positive and not below minFactor.
    if (!(minFactor >= 0.0f) || !(maxFactor > 0.0f) || minFactor > maxFactor) {
        speakerPrint("Error: invalid duration multiplication factor\n");
        return false;
    }
    return true;
}

// Calls visit(labels, frames) for every stored recording of the listed subjects the speaker holds; ids it lacks are
// skipped, since a host may list subjects that were removed meanwhile.
template <typename Visit>
bool forEachRecording(const Speaker *spk, const uint16_t *ids, uint16_t numIds, Visit visit)
{
    // A negative feature width gives false without visiting any recording.
    if (spk->featDim < 0)
        return false;
    // Each stored frame is one label followed by featDim features; a partial frame at the end of a
    // recording's data is not counted.
    const uint32_t stride = uint32_t(spk->featDim) + 1;
    for (uint16_t k = 0; k < numIds; ++k) {
        const uint16_t idx = Speaker_findSubjectIdx(spk, ids[k]);
        if (idx == SPEAKER_NO_SUBJECT || idx >= spk->nSubjects || spk->subjects == nullptr)
            continue;
        const spkrSubject &subject = spk->subjects[idx];
        if (subject.recordings == nullptr)
            continue;
        for (uint32_t r = 0; r < subject.nRecordings; ++r) {
            const speakerVecShort &recording = subject.recordings[r];
            const uint32_t frames = recording.data != nullptr ? recording.count / stride : 0;
            std::vector<uint32_t> labels(frames);
            for (uint32_t f = 0; f < frames; ++f)
                labels[f] = uint16_t(recording.data[size_t(f) * stride]);
            // The visitor gets only the labels, their count being the frame count; its false ends
            // the walk and makes the whole call false.
            if (!visit(labels))
                return false;
        }
    }
    return true;
}

// A scaled duration for an 8-bit model field: a value past 255 keeps the longest duration the field can hold.
uint8_t frames8(double value)
{
    // Zero, negative and NaN values give 0; values are truncated, so 12.9 gives 12.
    if (!(value > 0.0))
        return 0;
    return value >= 255.0 ? 255 : uint8_t(value);
}

uint16_t frames16(double value)
{
    if (!(value > 0.0))
        return 0;
    // The same rule as frames8, capped at 65535.
    return value >= double(UINT16_MAX) ? UINT16_MAX : uint16_t(value);
}

} // namespace SpeakerWordModels

char *trimPronunciation(const char *pronun, uint16_t wrapPauses, uint16_t *vowelCount, uint16_t mode)
{
    // The count is cleared first so it is set even when nothing is trimmed.
    if (vowelCount != nullptr)
        *vowelCount = 0;
    // No pronunciation yields a lone pause, allocated like every other result.
    if (pronun == nullptr)
        return SpeakerWordModels::allocatedCopy(".pau");
    // Wrapping in pauses ensures longestStretch sees at least two marks: "k_c a t" becomes ".pau
    // k_c a t .pau", and the stretch " k_c a t ".
    std::string text = pronun;
    if (!SpeakerWordModels::startsWith(text, ".pau"))
        text = ".pau " + text;
    if (!SpeakerWordModels::endsWith(text, ".pau"))
        text += " .pau";
    // Glottal stops are judged before the stretch is cut out, while the neighbours of a stop at
    // the stretch's edge are still in the text.
    SpeakerWordModels::dropGlottalStops(text);
    text = SpeakerWordModels::longestStretch(text);
    SpeakerWordModels::StripRange range{};
    // In the default mode " k_c a t " loses " k_c " at the front and " t " at the back, leaving "
    // a ".
    if (SpeakerWordModels::stripRange(mode, range))
        SpeakerWordModels::stripEdges(text, range);
    uint32_t vowels = 0;
    // Each vowel token is counted once, at the blank that opens it.
    for (size_t at = 0; at < text.size(); ++at)
        vowels += SpeakerWordModels::wrappedVowelAt(text, at) ? 1 : 0;
    if (vowelCount != nullptr)
        *vowelCount = uint16_t(std::min<uint32_t>(vowels, UINT16_MAX));
    // A stretch of only blanks, or an empty one, becomes a lone pause; its vowel count is then 0.
    if (text.find_first_not_of(' ') == std::string::npos)
        return SpeakerWordModels::allocatedCopy(".pau");
    // The stretch's own outer blanks separate it from the added pauses: " a " becomes ".pau,15,90
    // a .pau,15,90".
    if (wrapPauses != 0)
        text = ".pau,15,90" + text + ".pau,15,90";
    return SpeakerWordModels::allocatedCopy(text);
}

float pronunciationScore(const char *pronun, uint16_t numWav, const int16_t *const *wavs, const uint32_t *wavLengths,
                         float sampleRate)
{
    if (pronun == nullptr || pronun[0] == '\0')
        return 0.0f;
    uint16_t nPhones = 0, nVowels = 0, nDistinct = 0, nGroups = 0;
    float repeatShare = 0.0f;
    // A nonzero answer from analyzePronun is taken as failure and rates the pronunciation 0.
    if (analyzePronun(pronun, &nPhones, &nVowels, &nDistinct, &nGroups, &repeatShare) != 0) {
        speakerPrint("ERROR in analyzePronun\n");
        return 0.0f;
    }
    const SpeakerWordModels::Counts counts{nPhones, nVowels, nDistinct, nGroups};
    // Without recordings or with a sample rate below 1000 Hz (or NaN) only the pronunciation's
    // counts are rated.
    if (numWav < 1 || wavs == nullptr || wavLengths == nullptr || !(sampleRate >= 1000.0f))
        return SpeakerWordModels::rating(counts, -1.0f);
    double totalMs = 0.0;
    for (uint16_t w = 0; w < numWav; ++w) {
        float rate[2] = {sampleRate, 0.0f};
        const wave recording{wavLengths[w], const_cast<int16_t *>(wavs[w]), 2, rate};
        int32_t start = 0, end = 0;
        // A missing or empty recording keeps start and end at 0 and adds 0 ms, yet still counts in
        // the mean below.
        if (wavs[w] != nullptr && wavLengths[w] > 0)
            waveAnalyzeLevels(&recording, &start, &end, 500.0f, 18.0f, 10.0f);
        // Samples become milliseconds at rate / 1000 samples per ms: 8000 samples at 16000 Hz are
        // 500 ms.
        totalMs += double(end - start) / (double(sampleRate) / 1000.0);
    }
    return SpeakerWordModels::rating(counts, float(totalMs / numWav));
}

float cachedPronunciationScore(const char *pronun, const enrollCache *cache, float sampleRate)
{
    if (pronun == nullptr || pronun[0] == '\0')
        return 0.0f;
    const SpeakerWordModels::Counts counts = SpeakerWordModels::countPhones(pronun);
    // The same fallback as pronunciationScore, with the counts taken from the text itself rather
    // than from analyzePronun.
    if (cache == nullptr || cache->nRecords == 0 || cache->records == nullptr || !(sampleRate >= 1000.0f))
        return SpeakerWordModels::rating(counts, -1.0f);
    double totalMs = 0.0;
    for (uint16_t r = 0; r < cache->nRecords; ++r) {
        const enrollCacheRecord &record = cache->records[r];
        // The cached start and end samples stand for the speech found in each recording.
        totalMs += (double(record.endSample) - double(record.startSample)) / (double(sampleRate) / 1000.0);
    }
    return SpeakerWordModels::rating(counts, float(totalMs / cache->nRecords));
}

int32_t compileWordSearch(const char *word, const char *pronun, nnNames *names, int32_t garbage, int32_t durW,
                          searchfC **netOut, fastSearch **searchOut, uint16_t middleSkips, float framePeriod,
                          float initArgA, float initArgB)
{
    // Without both out pointers nothing is freed or built.
    if (netOut == nullptr || searchOut == nullptr)
        return 0;
    // Any earlier net and search are freed and the outputs cleared first, so a failure further on
    // leaves both null.
    freeSearchNet(*netOut);
    freeFastSearch(*searchOut);
    *netOut = nullptr;
    *searchOut = nullptr;
    if (word == nullptr || pronun == nullptr || names == nullptr) {
        speakerPrint("Error when compiling word '%s', pronun '%s'\n", word != nullptr ? word : "",
                     pronun != nullptr ? pronun : "");
        return 0;
    }
    // 128 bytes cover the fixed grammar text and both numbers; snprintf truncates rather than
    // overruns.
    const size_t length = std::strlen(word) + 128;
    std::vector<char> text(length);
    std::snprintf(text.data(), length, "force = %s ; prior: $force 0; garbage: $force %d; durW: $force %d;", word,
                  int(garbage), int(durW));
    grError error{};
    grammarNet *grammar = parseGrammar(text.data(), 0, nullptr, nullptr, &error);
    if (grammar == nullptr) {
        speakerPrint("Error message = '%s'\n", error.text);
        return 0;
    }
    grammarNet *pronunciation = parseWordPronunciation(pronun, word, names, 0, &error);
    if (pronunciation == nullptr) {
        speakerPrint("Error when compiling word '%s', pronun '%s'\n", word, pronun);
        speakerPrint("Error message = '%s'\n", error.text);
        freeGrammar(grammar);
        return 0;
    }
    nnNames *models[1] = {names};
    // The one word rule is expanded with the single pronunciation, then each phone is given its
    // models from the one names object.
    grammarNet *expanded = expandGrammar(grammar, &pronunciation, 1, 0, 1, &error);
    bool ok = expanded != nullptr && applyPhoneModels(expanded, models, 1, &error) == 1;
    if (ok && middleSkips != 0)
        addMiddleStateSkips(expanded, models, 1);
    // error.code is checked even after a successful step, so a reported error refuses the word
    // too.
    if (!ok || error.code != 0) {
        speakerPrint("Error message = '%s'\n", error.text);
        freeGrammar(expanded);
        freeGrammar(pronunciation);
        freeGrammar(grammar);
        return 0;
    }
    searchfC *net = emitSearchNet(expanded, models, 1, 0, nullptr, nullptr, 0, &error, framePeriod, 0.0f, -1.0f);
    // The grammars are freed once the search net is emitted, whether or not emission succeeded.
    freeGrammar(expanded);
    freeGrammar(pronunciation);
    freeGrammar(grammar);
    fastSearch *search = nullptr;
    if (net != nullptr) {
        // A net whose NNN is not 1 is freed and refused before initFastSearch is tried.
        if (net->NNN != 1) {
            speakerPrint("fastSearchC->NNN != 1, not calling initFastSearch()\n");
            freeSearchNet(net);
            return 0;
        }
        search = initFastSearch(net, models, 7, 0, 0xFFF0, 0, 1.0f, 1000.0f, 1000.0f, initArgA, initArgB);
        if (search == nullptr)
            speakerPrint("Error in init fast search\n");
    }
    *netOut = net;
    *searchOut = search;
    return 1;
}

int32_t modifySearchDurations(const Speaker *spk, const uint16_t *ids, uint16_t numIds, const nnNames *modelNames,
                              const nnNames *searchNames, searchfC *net, float minFactor, float maxFactor)
{
    if (!SpeakerWordModels::checkCommon(spk, ids, numIds))
        return 0;
    if (modelNames == nullptr) {
        speakerPrint("Error: null orig names object\n");
        return 0;
    }
    if (searchNames == nullptr) {
        speakerPrint("Error: null search names object\n");
        return 0;
    }
    if (net == nullptr) {
        speakerPrint("Error: null searchfC object\n");
        return 0;
    }
    if (!SpeakerWordModels::checkFactors(minFactor, maxFactor))
        return 0;
    // Each model of the search is matched to recorded runs by unit name, because the recordings
    // are labelled in the model names' units and the search in its own.
    const uint32_t models = net->models != nullptr ? net->nModels : 0;
    // kNone16 and 0 mark a model no run has reached yet.
    std::vector<uint32_t> shortest(models, kNone16), longest(models, 0);
    std::vector<const char *> modelName(models);
    for (uint32_t m = 0; m < models; ++m)
        modelName[m] = SpeakerWordModels::outputName(searchNames, net->models[m].output);
    const auto countRuns = [&](const std::vector<uint32_t> &labels) {
        // Runs of equal consecutive labels are the frames a state was held; labels 5,5,5,7,7 give
        // runs of 3 and 2.
        for (size_t start = 0; start < labels.size();) {
            size_t end = start + 1;
            while (end < labels.size() && labels[end] == labels[start])
                ++end;
            const uint32_t run = uint32_t(end - start);
            const char *name = SpeakerWordModels::unitName(modelNames, labels[start]);
            for (uint32_t m = 0; name != nullptr && m < models; ++m)
                if (modelName[m] != nullptr && std::strcmp(modelName[m], name) == 0) {
                    shortest[m] = std::min(shortest[m], run);
                    longest[m] = std::max(longest[m], run);
                }
            start = end;
        }
        return true;
    };
    // A visitor that fails, or a negative feature width, refuses the call before any model is
    // changed.
    if (!SpeakerWordModels::forEachRecording(spk, ids, numIds, countRuns))
        return 0;
    for (uint32_t m = 0; m < models; ++m)
        if (shortest[m] != kNone16 && longest[m] != 0) {
            // The lower limit is rounded and the upper one truncated: shortest 4, longest 12 and
            // factors 0.5 and 1.5 give minDur frames8(2.5) = 2 and maxDur 18.
            net->models[m].minDur = SpeakerWordModels::frames8(double(shortest[m]) * minFactor + 0.5);
            net->models[m].maxDur = SpeakerWordModels::frames8(double(longest[m]) * maxFactor);
        }
    return 1;
}

namespace SpeakerWordModels {

// The arguments modifyNamesDurations needs besides the common ones; false with the line of the first missing or bad.
bool checkDurationArguments(const nnNames *modelNames, const nnNames *durationNames, float frameSize)
{
    if (modelNames == nullptr) {
        speakerPrint("Error: null model names object\n");
        return false;
    }
    if (durationNames == nullptr) {
        speakerPrint("Error: null duration names object\n");
        return false;
    }
    // Written with a negation so that NaN is refused with zero and negative sizes.
    if (!(frameSize > 0.0f)) {
        speakerPrint("Error: frame size must be positive\n");
        return false;
    }
    return true;
}

// The shortest and longest stretch seen of each phone of the model names, in frames; kNone16 and 0 while none is.
struct PhoneDurations {
    std::vector<uint32_t> shortest, longest;

    // Indexed by phone entry of the model names.
    explicit PhoneDurations(uint32_t phones) : shortest(phones, kNone16), longest(phones, 0) {}

    // One phone's stretch of frames first..last, counted whole or as the two halves its state runs fall into: a
    // stretch of more runs than the phone has states holds the phone twice, split where more than half of its runs
    // are reached.
    void add(const nnNames *names, uint32_t p, const std::vector<uint32_t> &runs, size_t first, size_t last)
    {
        const nnNamesEntry &entry = names->entries[p];
        // The phone's state count is its entryType when positive; otherwise 3 when its
        // context-independent unit lies below the end of the extra units, else 2.
        uint32_t expected = uint32_t(std::max<int16_t>(entry.entryType, 0));
        if (expected == 0)
            expected = entry.value0 < uint32_t(names->firstAliasId) + names->aliasCount ? 3 : 2;
        // runs at the last frame is the number of state runs the whole stretch holds.
        const uint32_t total = runs[last];
        size_t split = last + 1;
        // With 3 states and runs 1,1,2,2,3,4,5,6 over 8 frames (total 6), the first frame past 3
        // runs is the sixth, giving halves of 5 and 3 frames; total above the state count is at
        // least 2, so the first frame, always at run 1, is never chosen.
        if (total > expected && last > first)
            for (size_t f = first; f <= last; ++f)
                if (runs[f] > total / 2) {
                    split = f;
                    break;
                }
        const auto lower = [&](uint32_t length) { shortest[p] = std::min(shortest[p], length); };
        // A split on the last frame, or none found, counts the stretch whole.
        if (split > first && split < last) {
            const uint32_t head = uint32_t(split - first), tail = uint32_t(last - split + 1);
            lower(head);
            lower(tail);
            longest[p] = std::max(longest[p], head);
            // A stretch longer than 32766 frames still lowers the shortest but never raises the
            // longest.
            if (tail <= 32766)
                longest[p] = std::max(longest[p], tail);
        } else {
            const uint32_t whole = uint32_t(last - first + 1);
            lower(whole);
            if (whole <= 32766)
                longest[p] = std::max(longest[p], whole);
        }
    }
};

// The phone of each frame's state label and the count of state runs its phone has reached at that frame; false
// (with the lines) for a label of no phone.
bool phonesOfFrames(const nnNames *names, uint32_t phones, const std::vector<uint32_t> &labels,
                    std::vector<uint32_t> &phone, std::vector<uint32_t> &runs)
{
    const size_t n = labels.size();
    // Both vectors are resized to the labels, one value per frame.
    phone.assign(n, 0);
    runs.assign(n, 0);
    for (size_t f = 0; f < n; ++f) {
        uint32_t extraUnit = kNone16;
        // With no model phones every label fails, so a recording with frames refuses the call.
        phone[f] = phones == 0 ? kNone16 : phoneOfLabel(names, labels[f], extraUnit);
        if (phone[f] == kNone16) {
            const char *first = unitName(names, labels[f]);
            const char *second = unitName(names, extraUnit);
            speakerPrint("Error in modifyNamesDurations(): can't find phn for model ");
            speakerPrint("'%s' or \n", first != nullptr ? first : "");
            speakerPrint("'%s'\n", second != nullptr ? second : "");
            return false;
        }
        // Runs restart at 1 where the phone changes and grow by one at each new state within it:
        // labels 10,10,11,12,12 of one phone give 1,1,2,3,3.
        if (f == 0 || phone[f] != phone[f - 1])
            runs[f] = 1;
        else
            runs[f] = runs[f - 1] + (labels[f] != labels[f - 1] ? 1 : 0);
    }
    return true;
}

// Sets the default durations of every duration names entry whose phone has stretches seen among the model names'.
void setDurations(const PhoneDurations &seen, const nnNames *modelNames, uint32_t phones, nnNames *durationNames,
                  float frameSize, float minFactor, float maxFactor)
{
    // Duration entries are matched to model phones by name, not by index, so the two names objects
    // may order their phones differently.
    for (uint32_t d = 0; durationNames->entries != nullptr && d < durationNames->entryCount; ++d) {
        const char *name = phoneName(durationNames, d);
        if (name == nullptr)
            continue;
        for (uint32_t p = 0; p < phones; ++p) {
            const char *modelPhone = phoneName(modelNames, p);
            if (modelPhone == nullptr || std::strcmp(modelPhone, name) != 0)
                continue;
            if (seen.shortest[p] != kNone16 && seen.longest[p] != 0) {
                nnNamesEntry &entry = durationNames->entries[d];
                // Frames are scaled by frameSize and the factor and truncated: 5 frames at
                // frameSize 10 and minFactor 0.8 give 40.
                entry.value2 = frames16(double(seen.shortest[p]) * frameSize * minFactor);
                entry.value3 = frames16(double(seen.longest[p]) * frameSize * maxFactor);
            }
            // Only the first model phone of the same name is used, even when it has no stretches.
            break;
        }
    }
}

} // namespace SpeakerWordModels

int32_t modifyNamesDurations(const Speaker *spk, const uint16_t *ids, uint16_t numIds, const nnNames *modelNames,
                             nnNames *durationNames, float frameSize, float minFactor, float maxFactor)
{
    // Arguments are checked in this order, and the first bad one gives its line and 0.
    if (!SpeakerWordModels::checkCommon(spk, ids, numIds) ||
        !SpeakerWordModels::checkDurationArguments(modelNames, durationNames, frameSize) ||
        !SpeakerWordModels::checkFactors(minFactor, maxFactor))
        return 0;
    // The phone count bounds both the stretch tables and the name matching in setDurations.
    const uint32_t phones = modelNames->entries != nullptr ? modelNames->entryCount : 0;
    SpeakerWordModels::PhoneDurations seen(phones);
    const auto countPhoneRuns = [&](const std::vector<uint32_t> &labels) {
        std::vector<uint32_t> phone, runs;
        if (!SpeakerWordModels::phonesOfFrames(modelNames, phones, labels, phone, runs))
            return false;
        const size_t n = labels.size();
        for (size_t first = 0; first < n;) {
            size_t last = first;
            // A stretch is a run of frames of the same phone, across its state changes.
            while (last + 1 < n && phone[last + 1] == phone[first])
                ++last;
            seen.add(modelNames, phone[first], runs, first, last);
            first = last + 1;
        }
        return true;
    };
    // A label of no phone or a negative feature width refuses the call before setDurations runs,
    // so the duration names are left untouched.
    if (!SpeakerWordModels::forEachRecording(spk, ids, numIds, countPhoneRuns))
        return 0;
    SpeakerWordModels::setDurations(seen, modelNames, phones, durationNames, frameSize, minFactor, maxFactor);
    return 1;
}

namespace SpeakerWordModels {

// Whether a node's link list (none when absent) holds the node numbered other.
bool linksTo(const uint32_t *links, uint32_t count, uint32_t other)
{
    return links != nullptr && listHas(links, count, other);
}

// The node's label: a word text, a phone (P) or temporary phone (M) of its model table, or a unit (S).
int printNodeLabel(const grammarNet *net, const grammarNode &node, const nnNames *table)
{
    // For a word node the label is an offset into the net's own text pool.
    if ((node.flags & GRAMMAR_TEXT) != 0) {
        const char *text = poolText(net->pool, net->poolLength, node.label);
        return speakerPrint("W:%-16s (%3u) ", text != nullptr ? text : "?", node.label);
    }
    if ((node.flags & GRAMMAR_PHONE) != 0) {
        if (table == nullptr)
            return speakerPrint("P:? (%3u) ", node.label);
        // A phone label within the table's entries names a phone; labels past them index the
        // table's maps, printed as temporary phones.
        if (node.label < table->entryCount) {
            const char *name = phoneName(table, node.label);
            return speakerPrint("P:%-16s (%3u) ", name != nullptr ? name : "?", node.label);
        }
        const uint32_t t = node.label - table->entryCount;
        const char *name = t < table->mapCount && table->maps != nullptr
                               ? poolText(table->textA, table->textALength, table->maps[t].value)
                               : nullptr;
        return speakerPrint("M:%-16s (%3u) ", name != nullptr ? name : "?", node.label);
    }
    // Nodes with neither flag carry a unit, named like a network's units; unitName gives nullptr
    // without a table.
    const char *name = unitName(table, node.label);
    if (name == nullptr)
        return speakerPrint("S:?????????? (%3u) ", node.label);
    return speakerPrint("S:%-16s (%3u) ", name, node.label);
}

} // namespace SpeakerWordModels

int32_t printGrammarNet(const grammarNet *net, nnNames *const *modelTables, uint16_t numModelTables)
{
    const char *rule = "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++\n";
    // A missing net prints an empty header between two rules.
    if (net == nullptr)
        return speakerPrint("%s Name=<none> Nodes=0 tSz=0\n%s", rule, rule);
    const uint32_t nodes = net->nodes != nullptr ? net->nNodes : 0;
    // Only the first node's model table is checked here; other nodes with a table past the list
    // are printed without one.
    if (nodes > 0 && net->nodes[0].acousticModel >= numModelTables)
        return speakerPrint("ERROR: net (%d) >= nn (%d)!  Bailing out...\n", int(net->nodes[0].acousticModel),
                            int(numModelTables));
    bool reals = false;
    // The three reals are printed for all nodes or for none, depending on whether any node holds a
    // nonzero one.
    for (uint32_t i = 0; i < nodes; ++i)
        for (double value : net->nodes[i].real)
            reals = reals || value != 0.0;
    speakerPrint("%s", rule);
    const char *name = net->nameOffset == GRAMMAR_NO_NAME
                           ? nullptr
                           : SpeakerWordModels::poolText(net->pool, net->poolLength, net->nameOffset);
    const bool named = name != nullptr && name[0] != '\0';
    speakerPrint(" Name=%s Nodes=%i tSz=%i\n", named ? name : "<none>", int(nodes), int(net->poolLength));
    for (uint32_t i = 0; i < nodes; ++i) {
        const grammarNode &node = net->nodes[i];
        // A node naming a model table the caller did not pass is printed without one rather than read past the list.
        const nnNames *table =
            modelTables != nullptr && node.acousticModel < numModelTables ? modelTables[node.acousticModel] : nullptr;
        speakerPrint("[%04u] %3u %2i %04x ", i, node.phone, int(node.acousticModel), unsigned(node.flags));
        SpeakerWordModels::printNodeLabel(net, node, table);
        speakerPrint("A=%d,%d,%d,%d,%d,%d", node.minDur, node.maxDur, node.wordScore, node.garbage, node.prior,
                     node.durWeight);
        if (reals)
            speakerPrint(";%g,%g,%g", node.real[0], node.real[1], node.real[2]);
        speakerPrint(" : ");
        // The start marker among predecessors is printed as "I".
        for (uint32_t k = 0; node.pred != nullptr && k < node.nPred; ++k)
            node.pred[k] == GRAMMAR_START_MARKER ? speakerPrint("I ") : speakerPrint("%u ", node.pred[k]);
        speakerPrint("<- ->");
        for (uint32_t k = 0; node.succ != nullptr && k < node.nSucc; ++k)
            node.succ[k] == nodes ? speakerPrint(" I") : speakerPrint(" %u", node.succ[k]);
        speakerPrint("\n");
        // Each link must be matched by the other node's reverse link; predecessors at or above
        // GRAMMAR_RESERVED are markers and are not checked.
        for (uint32_t k = 0; node.pred != nullptr && k < node.nPred; ++k) {
            const uint32_t p = node.pred[k];
            if (p < GRAMMAR_RESERVED &&
                (p >= nodes || !SpeakerWordModels::linksTo(net->nodes[p].succ, net->nodes[p].nSucc, i)))
                speakerPrint("WARNING!!!!!!: At node %i, unmatched prev pointer to %i\n", int(i), int(p));
        }
        for (uint32_t k = 0; node.succ != nullptr && k < node.nSucc; ++k) {
            const uint32_t s = node.succ[k];
            // The end marker, equal to the node count, is not checked; any other successor outside
            // the net or without this node among its predecessors is reported.
            if (s != nodes && (s >= nodes || !SpeakerWordModels::linksTo(net->nodes[s].pred, net->nodes[s].nPred, i)))
                speakerPrint("WARNING!!!!!!: At node %i, unmatched next pointer to %i\n", int(i), int(s));
        }
    }
    // The result is what speakerPrint returns for the closing rule.
    return speakerPrint("%s", rule);
}
