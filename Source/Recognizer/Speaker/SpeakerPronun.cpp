// Counts of a pronunciation that enrollment rates candidates by: phones, vowels, distinct vowels, vowel groups, and
// how often its back vowels and diphthongs come back. A pronunciation that repeats one vowel sound is easy for other
// speakers to match, so the share of repeats is checked against the settings block before a word is enrolled.
#include <kve/kve_speaker.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Recognizer/Speaker/Speaker.h"

namespace speaker_pronun {

// What analyzePronun answers for a null text, which it cannot count.
constexpr uint16_t kNullText = UINT16_MAX;

// The vowel phone names of every phone set the recognizer's models use, tone-marked forms last. Pronunciation
// statistics match them whole; the recording checks match them as prefixes of unit names.
constexpr const char *kVowelPhones[181] = {
    "9=",    "l=",   "oi",   "&",    "&r",   "2",    "3:",   "3r",    "4",    "4:",    "4_0",  "4~",   "4:~",  "4~:",
    "5",     "7",    ">",    "@",    "@:",   "@~",   "@~:",  "@:~",   "^",    "A",     "a",    "A-j",  "A:",   "a:",
    "ae",    "ae:",  "ax",   "ax:",  "ax~",  "a~",   "a~:",  "a:~",   "E",    "e",     "E:",   "e:",   "e~",   "e~:",
    "e:~",   "I",    "i",    "I:",   "i:",   "i_0",  "ix",   "I~",    "i~",   "i~:",   "i:~",  "ja",   "je",   "jo",
    "ju",    "o",    "o-j",  "o7",   "o7:",  "o:",   "oe",   "oe-T",  "oe-T:", "ox",   "ox:",  "o~",   "o~:",  "o:~",
    "U",     "u",    "u-j",  "u:",   "uu",   "ux",   "ux:",  "ux_+:", "u~",   "u~:",   "u:~",  "W",    "W~",   "Y",
    "y",     "y:",   "&-1",  "&-2",  "&-3",  "&-4",  "&-5",  "&r-1",  "&r-2", "&r-3",  "&r-4", "&r-5", "2-1",  "2-2",
    "2-3",   "2-4",  "2-5",  ">-1",  ">-2",  ">-3",  ">-4",  ">-5",   "A-1",  "A-2",   "A-3",  "A-4",  "A-5",  "a-1",
    "a-2",   "a-3",  "a-4",  "a-5",  "@-1",  "@-2",  "@-3",  "@-4",   "@-5",  "E-1",   "E-2",  "E-3",  "E-4",  "E-5",
    "e-1",   "e-2",  "e-3",  "e-4",  "e-5",  "i-1",  "i-2",  "i-3",   "i-4",  "i-5",   "ix-1", "ix-2", "ix-3", "ix-4",
    "ix-5",  "o-1",  "o-2",  "o-3",  "o-4",  "o-5",  "U-1",  "U-2",   "U-3",  "U-4",   "U-5",  "u-1",  "u-2",  "u-3",
    "u-4",   "u-5",  "y-1",  "y-2",  "y-3",  "y-4",  "y-5",  "ai-1",  "ai-2", "ai-3",  "ai-4", "ai-5", "AU-1", "AU-2",
    "AU-3",  "AU-4", "AU-5", "ei-1", "ei-2", "ei-3", "ei-4", "ei-5",  "ou-1", "ou-2",  "ou-3", "ou-4", "ou-5"};

// Back vowels and diphthongs: the sounds whose repeats make a word easy to imitate.
constexpr const char *kRepeatSet[15] = {"^", "A", "a", "o", "U", "u", ">", "aI", "aU", "oU", ">I", "ai", "5i", "AU",
                                        "ou"};

// Pairs of letters that, written as two phones, make one diphthong: "a I" is read as "aI".
constexpr char kDiphthongPairs[10][2] = {{'a', 'U'}, {'a', 'I'}, {'a', 'i'}, {'o', 'U'}, {'o', 'u'},
                                         {'e', 'I'}, {'e', 'i'}, {'>', 'I'}, {'5', 'i'}, {'A', 'U'}};

bool isVowel(std::string_view name)
{
    for (const char *vowel : kVowelPhones)
        if (name == vowel)
            return true;
    return false;
}

// Also used by the recording checks, which see unit names with context and state tags after the phone.
bool beginsWithVowel(const char *unitName)
{
    for (const char *vowel : kVowelPhones)
        if (std::strncmp(unitName, vowel, std::strlen(vowel)) == 0)
            return true;
    return false;
}

bool inRepeatSet(std::string_view name)
{
    for (const char *phone : kRepeatSet)
        if (name == phone)
            return true;
    return false;
}

// A phone name without its duration limits (",min,max") and its state suffix ("-1" to "-5").
std::string_view phoneOf(std::string_view name)
{
    name = name.substr(0, name.find(','));
    for (size_t i = 0; i + 1 < name.size(); ++i)
        if (name[i] == '-' && name[i + 1] >= '1' && name[i + 1] <= '5')
            return name.substr(0, i);
    return name;
}

// The phone names of a pronunciation, split at runs of blanks.
std::vector<std::string_view> phonesOf(std::string_view text)
{
    std::vector<std::string_view> phones;
    size_t at = 0;
    while (at < text.size()) {
        const size_t begin = text.find_first_not_of(' ', at);
        if (begin == std::string_view::npos)
            break;
        const size_t end = std::min(text.find(' ', begin), text.size());
        phones.push_back(phoneOf(text.substr(begin, end - begin)));
        at = end;
    }
    return phones;
}

// Removes the blank inside every diphthong pair; a letter pair is tested wherever it stands, not only at names.
void joinDiphthongs(std::string &text)
{
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i + 1] != ' ')
            continue;
        for (const auto &pair : kDiphthongPairs)
            if (text[i] == pair[0] && text[i + 2] == pair[1]) {
                text.erase(i + 1, 1);
                break;
            }
    }
}

uint16_t saturated16(size_t count)
{
    return count > UINT16_MAX ? uint16_t(UINT16_MAX) : uint16_t(count);
}

} // namespace speaker_pronun

extern "C" {

uint16_t analyzePronun(const char *pronunciation, uint16_t *nPhones, uint16_t *nVowels, uint16_t *nDistinct,
                       uint16_t *nGroups, float *repeatShare)
{
    using namespace speaker_pronun;
    if (pronunciation == nullptr)
        return kNullText;
    const std::vector<std::string_view> phones = phonesOf(pronunciation);
    size_t vowels = 0, groups = 0;
    std::vector<std::string_view> distinct;
    bool afterVowel = false;
    for (std::string_view phone : phones) {
        const bool vowel = isVowel(phone);
        if (vowel) {
            ++vowels;
            if (std::find(distinct.begin(), distinct.end(), phone) == distinct.end())
                distinct.push_back(phone);
            if (!afterVowel)
                ++groups;
        }
        afterVowel = vowel;
    }

    std::string joined(pronunciation);
    joinDiphthongs(joined);
    bool repeatSetSeen = false;
    size_t repeats = 0;
    std::vector<std::string_view> counted;
    for (std::string_view phone : phonesOf(joined)) {
        if (!inRepeatSet(phone))
            continue;
        repeatSetSeen = true;
        if (std::find(counted.begin(), counted.end(), phone) != counted.end())
            ++repeats;
        else
            counted.push_back(phone);
    }

    if (nPhones != nullptr)
        *nPhones = saturated16(phones.size());
    if (nVowels != nullptr)
        *nVowels = saturated16(vowels);
    if (nDistinct != nullptr)
        *nDistinct = saturated16(distinct.size());
    if (nGroups != nullptr)
        *nGroups = saturated16(groups);
    // A diphthong written as one name ("aI") is no vowel of the list: without listed vowels there is no share.
    if (repeatShare != nullptr)
        *repeatShare = repeatSetSeen && vowels > 0 ? float(repeats) / float(vowels) : 0.0f;
    return 0;
}

} // extern "C"
