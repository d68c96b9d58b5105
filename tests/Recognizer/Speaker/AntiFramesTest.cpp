// The built-in anti-speaker frames stand for other people saying other things: they must be front-end frames of
// speech, not blanks or copies of one another, and spread over the phones, which the committed keyword network (a
// reader the table's picking does not consult) tells apart. Held-out front-end frames of the committed model files
// give the range such frames take.
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/SpeakerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace anti_frames_test {

using Frame = std::vector<int16_t>;

Frame tableFrame(int k)
{
    const int16_t *at = speakerAntiFrames + k * SPEAKER_ANTI_DIM;
    return Frame(at, at + SPEAKER_ANTI_DIM);
}

// The labelled frames of heldout.txt: voices the model never heard, through the same front end.
std::vector<Frame> heldOutFrames()
{
    std::ifstream in(speaker_fixtures::kModels + "heldout.txt");
    std::string line, head;
    size_t count = 0, width = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        if (words >> head && head == "frames" && words >> count >> width)
            break;
    }
    std::vector<Frame> frames;
    for (size_t k = 0; k < count && std::getline(in, line); ++k) {
        std::istringstream values(line);
        int label = 0, v = 0;
        values >> label;
        Frame f;
        while (values >> v)
            f.push_back(int16_t(v));
        frames.push_back(f);
    }
    return frames;
}

TEST(AntiFrames, AreDistinctSpeechFramesWithinTheFrontEndsRange)
{
    std::set<Frame> distinct;
    for (int k = 0; k < SPEAKER_ANTI_FRAMES; ++k) {
        const Frame f = tableFrame(k);
        EXPECT_TRUE(std::any_of(f.begin(), f.end(), [](int16_t v) { return v != 0; })) << "frame " << k;
        distinct.insert(f);
    }
    EXPECT_EQ(size_t(SPEAKER_ANTI_FRAMES), distinct.size());

    // Each value lies within the range held-out frames span in its dimension, widened by half that span: other
    // voices reach a little further, values of another scale (or raw samples) far further.
    const std::vector<Frame> held = heldOutFrames();
    ASSERT_GE(held.size(), 100u);
    for (int d = 0; d < SPEAKER_ANTI_DIM; ++d) {
        int lo = 32767, hi = -32768;
        for (const Frame &f : held) {
            ASSERT_EQ(size_t(SPEAKER_ANTI_DIM), f.size());
            lo = std::min(lo, int(f[d]));
            hi = std::max(hi, int(f[d]));
        }
        const int margin = (hi - lo) / 2;
        for (int k = 0; k < SPEAKER_ANTI_FRAMES; ++k) {
            const int v = speakerAntiFrames[k * SPEAKER_ANTI_DIM + d];
            EXPECT_TRUE(v >= lo - margin && v <= hi + margin)
                << "frame " << k << " value " << d << ": " << v << " outside " << lo << " .. " << hi;
        }
    }
}

TEST(AntiFrames, TheKeywordNetworkHearsManyPhonesAndLittlePauseInThem)
{
    const speaker_fixtures::CommittedSpotModels m;
    ASSERT_TRUE(m.names != nullptr && m.net != nullptr);
    ASSERT_EQ(SPEAKER_ANTI_DIM + 1, m.net->sizes[0]);
    cnnScorer *scorer = cnnInit(m.net);
    ASSERT_NE(nullptr, scorer);
    // One output per phone of the names object.
    const uint32_t phones = m.net->sizes[2];
    const uint16_t pauseEntry = namesPhoneIndex(m.names, ".pau");
    ASSERT_LT(pauseEntry, m.names->entryCount);
    const uint32_t pause = m.names->entries[pauseEntry].value0;
    ASSERT_LT(pause, phones);

    std::vector<int16_t> out(phones);
    std::set<uint32_t> heard;
    int pauses = 0;
    for (int k = 0; k < SPEAKER_ANTI_FRAMES; ++k) {
        ASSERT_EQ(0u, cnnScoreFrame(scorer, speakerAntiFrames + k * SPEAKER_ANTI_DIM, out.data(), nullptr));
        const uint32_t best = uint32_t(std::max_element(out.begin(), out.end()) - out.begin());
        heard.insert(best);
        pauses += best == pause ? 1 : 0;
    }
    cnnFreeBuffers(scorer);
    EXPECT_GE(heard.size(), phones / 2) << "phones heard in the table";
    // Stops and weak sounds in noise pass for the pause now and then; frames of silence would nearly all be.
    EXPECT_LE(pauses, SPEAKER_ANTI_FRAMES / 4);
}

} // namespace anti_frames_test
