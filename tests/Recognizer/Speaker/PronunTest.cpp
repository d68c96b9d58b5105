// Pronunciation statistics enrollment rates a candidate word by: phones, vowels, distinct vowels, vowel groups and the
// share of repeated back vowels and diphthongs, counted by hand from the phone-set rules for each text.
#include <kve/kve_speaker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Recognizer/Speaker/Speaker.h"

namespace pronun_test {

struct PronunCase {
    std::string name;
    std::string text;
    uint16_t phones, vowels, distinct, groups;
    float share;
};

class Pronun : public testing::TestWithParam<PronunCase> {};

TEST_P(Pronun, CountsAndRepeatShare)
{
    const PronunCase &c = GetParam();
    uint16_t phones = 999, vowels = 999, distinct = 999, groups = 999;
    float share = -1.0f;
    ASSERT_EQ(analyzePronun(c.text.c_str(), &phones, &vowels, &distinct, &groups, &share), 0);
    EXPECT_EQ(phones, c.phones);
    EXPECT_EQ(vowels, c.vowels);
    EXPECT_EQ(distinct, c.distinct);
    EXPECT_EQ(groups, c.groups);
    EXPECT_FLOAT_EQ(share, c.share);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Pronun,
    testing::Values(
        // "a I" twice joins into the diphthong "aI" twice: one repeat over four listed vowels.
        PronunCase{"KiteKite", "k a I t a I", 6, 4, 2, 2, 0.25f},
        // The duration limits and the state suffix go: "a" and "a", one repeat of a back vowel.
        PronunCase{"LimitsAndStatesCut", "a-2,x a-3", 2, 2, 1, 1, 0.5f},
        PronunCase{"LimitsCutBeforeState", "a,1-2 b", 2, 1, 1, 1, 0.0f},
        // Only "-" and a digit 1 to 5 is a state suffix; a trailing "-" stays in the name.
        PronunCase{"NoStateSuffix", "o-9 a- u-6", 3, 0, 0, 0, 0.0f},
        // Names split at runs of blanks, but only a single blank joins a diphthong: "o U", then "oU", no repeat.
        PronunCase{"RunsOfBlanks", "  k   o  U   o U  ", 5, 4, 2, 1, 0.0f},
        // Repeated front vowels are no repeats of the set.
        PronunCase{"FrontVowelsOnly", "i t i t i", 5, 3, 1, 3, 0.0f},
        // Diphthongs written as one name are not in the vowel list: no share without vowels (never 1 / 0).
        PronunCase{"DiphthongNamesWithoutListedVowels", "aI t aI", 3, 0, 0, 0, 0.0f},
        // The join tests letters, not names: "ka I" becomes "kaI", which is no name of the set.
        PronunCase{"JoinAcrossNameEdge", "ka I ka I", 4, 2, 1, 2, 0.0f},
        PronunCase{"Empty", "", 0, 0, 0, 0, 0.0f}, PronunCase{"TwoLetters", "a ", 1, 1, 1, 1, 0.0f}),
    [](const testing::TestParamInfo<PronunCase> &info) { return info.param.name; });

TEST(PronunOutputs, NullTextWritesNothingAndNullOutputsAreSkipped)
{
    uint16_t phones = 7, vowels = 7, distinct = 7, groups = 7;
    float share = 7.0f;
    EXPECT_EQ(analyzePronun(nullptr, &phones, &vowels, &distinct, &groups, &share), 65535);
    EXPECT_EQ(phones + vowels + distinct + groups, 28);
    EXPECT_EQ(share, 7.0f);

    EXPECT_EQ(analyzePronun("k a I t a I", nullptr, nullptr, nullptr, nullptr, &share), 0);
    EXPECT_FLOAT_EQ(share, 0.25f);
    EXPECT_EQ(analyzePronun("k a I", &phones, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(phones, 3);
}

} // namespace pronun_test
