// The dynamic range enrollment asks of the recording behind the current utterance: a tone over noise built by numpy
// to just under and just over the 22 dB the check requires, and the recordings the check cannot judge.
#include <kve/kve_recognizer.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"
#include "support/SpeakerFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dynamic_range_test {

struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerRelease>;

// A speaker object whose alignment spans 10 ms frames begin .. end (one segment).
SpeakerPtr withAlignment(int begin, int end)
{
    SpeakerPtr spk(Speaker_create(1, 2, 100, 10, 3));
    speaker_fixtures::setOneSegment(spk.get(), begin, end, 1);
    return spk;
}

struct RangeCase {
    std::string name;
    double targetDb;
    int seed;
};

class DynamicRange : public testing::TestWithParam<RangeCase> {};

TEST_P(DynamicRange, ToneOverNoiseAgainstTheNumpyRange)
{
    const RangeCase &c = GetParam();
    kvetest::ScratchDir dir;
    const std::string path = dir / "tone.raw";
    const std::vector<double> oracle =
        kvetest::runOracle("speaker_dynamic_range.py", {path, kvetest::oracleArg(c.targetDb), std::to_string(c.seed)});
    ASSERT_EQ(oracle.size(), 2u);
    ASSERT_NEAR(oracle[0], c.targetDb, 0.05); // far enough from 22 dB that rounding cannot flip the answer
    const std::string bytes = dir.read("tone.raw");
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
    ASSERT_EQ(samples.size(), 24000u);

    // Speech over 10 ms frames 20 .. 80: 20 of the 50 frames of 30 ms; the first 30 are its background.
    SpeakerPtr spk = withAlignment(20, 80);
    ASSERT_NE(spk, nullptr);
    EXPECT_EQ(checkDynamicRange(spk.get(), samples.data(), uint32_t(samples.size()), 16000, 10.0f),
              int32_t(oracle[1]));
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, DynamicRange,
                         testing::Values(RangeCase{"Below", 21.0, 5}, RangeCase{"Above", 23.0, 5},
                                         RangeCase{"BelowOtherNoise", 21.0, 11},
                                         RangeCase{"AboveOtherNoise", 23.0, 11}),
                         [](const testing::TestParamInfo<RangeCase> &info) { return info.param.name; });

TEST(DynamicRangeUnjudged, NoAlignmentNoBackgroundOrUnderOneHopGivesZero)
{
    // Silence then a loud square wave: any judged case would pass.
    std::vector<int16_t> samples(24000, 0);
    for (size_t i = 14400; i < samples.size(); ++i)
        samples[i] = (i / 8) % 2 ? 20000 : -20000;
    const uint32_t n = uint32_t(samples.size());

    SpeakerPtr judged = withAlignment(20, 80);
    EXPECT_EQ(checkDynamicRange(judged.get(), samples.data(), n, 16000, 10.0f), 1);
    EXPECT_EQ(checkDynamicRange(judged.get(), samples.data(), 479, 16000, 10.0f), 0);
    EXPECT_EQ(checkDynamicRange(judged.get(), samples.data(), n, 0, 10.0f), 0);

    SpeakerPtr noAlignment(Speaker_create(1, 2, 100, 10, 3));
    EXPECT_EQ(checkDynamicRange(noAlignment.get(), samples.data(), n, 16000, 10.0f), 0);

    // Speech of 150 frames of 10 ms covers all 50 frames of 30 ms; 147 leaves one.
    SpeakerPtr allSpeech = withAlignment(0, 150);
    EXPECT_EQ(checkDynamicRange(allSpeech.get(), samples.data(), n, 16000, 10.0f), 0);
    SpeakerPtr oneLeft = withAlignment(0, 147);
    EXPECT_EQ(checkDynamicRange(oneLeft.get(), samples.data(), n, 16000, 10.0f), 1);
    SpeakerPtr beyond = withAlignment(0, 2000);
    EXPECT_EQ(checkDynamicRange(beyond.get(), samples.data(), n, 16000, 10.0f), 0);
}

} // namespace dynamic_range_test
