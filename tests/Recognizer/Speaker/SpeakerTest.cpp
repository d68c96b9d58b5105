// The speaker object: creation limits, subjects, the keep-best rule for recordings, the current utterance taken out
// of the feature ring (wrapping, exactly full, and rings whose stored positions or sizes are wrong), storing and
// reloading a recording, and the object's records through an object file.
#include <kve/kve_recognizer.h>
#include <kve/kve_speaker.h>

#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace speaker_test {

// Deleter for SpeakerPtr. unique_ptr calls it only for a non-null pointer, so a refused creation
// never reaches Speaker_destroy, which prints an error for null.
struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerRelease>;

using test_support::stdoutOf;

// Sets the alignment of the current utterance: segments {begin, end, category}.
void setAlignment(Speaker *spk, const std::vector<std::array<int, 3>> &segments)
{
    // Clears any earlier alignment first. After this call nModList is 0 and linearizeClassLabels
    // returns null, as FeatureRingLabels checks.
    Speaker_resetBuffers(spk);
    auto *list = static_cast<modlist *>(dbMalloc(sizeof(modlist)));
    const uint32_t n = uint32_t(segments.size());
    list->count = n;
    // Each array request is one byte over its size, so an empty segment list still asks for a
    // nonzero block.
    list->begin = static_cast<int16_t *>(dbMalloc(n * sizeof(int16_t) + 1));
    list->end = static_cast<int16_t *>(dbMalloc(n * sizeof(int16_t) + 1));
    list->category = static_cast<int16_t *>(dbMalloc(n * sizeof(int16_t) + 1));
    list->score = static_cast<float *>(dbMalloc(n * sizeof(float) + 1));
    for (uint32_t k = 0; k < n; ++k) {
        // Goes through uint16_t, so a begin or end above 32767 keeps its 16-bit pattern in the
        // signed field.
        list->begin[k] = int16_t(uint16_t(segments[k][0]));
        list->end[k] = int16_t(uint16_t(segments[k][1]));
        list->category[k] = int16_t(segments[k][2]);
        // Placeholder segment score. A recording reloaded by Speaker_copyTrainingDataToFeatBuf
        // comes back with segment scores of 0 instead.
        list->score[k] = -1.0f;
    }
    spk->modList = list;
    // One alignment list is now present; linearising, storing and labelling all read it.
    spk->nModList = 1;
}

// Ring frame r holds {r, 1000 + r, ...}: where each linearised frame came from is readable from its values.
void numberFrames(Speaker *spk)
{
    // With featDim 3, ring frame 7 holds {7, 1007, 2007}. The values fit int16_t only while the
    // ring and the frame width stay as small as in these tests.
    for (int32_t r = 0; r < spk->featBufLen; ++r)
        for (int d = 0; d < spk->featDim; ++d)
            spk->featRows[r][d] = int16_t(1000 * d + r);
}

// The ring frames the linearised utterance came from, or {-1} when the call refused.
std::vector<int> linearisedFrames(const Speaker *spk)
{
    uint32_t frames = 0;
    uint16_t dim = 0;
    // The caller releases rows[0] and then rows, in that order, because rows[0] is read out of the
    // array.
    int16_t **rows = Speaker_linearizeData(spk, &frames, &dim);
    if (rows == nullptr)
        return {-1};
    std::vector<int> origin;
    for (uint32_t f = 0; f < frames; ++f) {
        // Column 0 names the ring frame a row came from. Every other column must equal 1000 × d
        // plus it, which shows whole frames moved together.
        origin.push_back(rows[f][0]);
        for (uint16_t d = 1; d < dim; ++d)
            EXPECT_EQ(rows[f][d], 1000 * d + rows[f][0]) << "frame " << f;
    }
    dbFree(rows[0]);
    dbFree(rows);
    return origin;
}

// ---- creation ----

struct CreateCase {
    std::string name;
    uint16_t firstId;
    uint32_t numStates;
    int16_t frameSize;
    int16_t featDim;
    int32_t frames; // 0: refused
    std::string message;
};

class SpeakerCreation : public testing::TestWithParam<CreateCase> {};

TEST_P(SpeakerCreation, RingLengthAndRefusals)
{
    const CreateCase &c = GetParam();
    Speaker *made = nullptr;
    // Captures what creation prints, so refusals are checked by their exact text and successes by
    // printing nothing.
    const std::string printed =
        stdoutOf([&] { made = Speaker_create(c.firstId, 3, c.numStates, c.frameSize, c.featDim); });
    SpeakerPtr spk(made);
    EXPECT_EQ(printed, c.message);
    if (c.frames == 0) {
        EXPECT_EQ(made, nullptr);
        return;
    }
    ASSERT_NE(made, nullptr);
    // The expected lengths fit frames = numStates × 200 / frameSize, rounded half up. For example,
    // 100 × 200 / 10 = 2000, and 3 × 200 / 400 = 1.5 gives 2.
    EXPECT_EQ(spk->featBufLen, c.frames);
    EXPECT_EQ(spk->featDim, c.featDim);
    EXPECT_EQ(spk->bufValues, uint32_t(c.frames) * uint32_t(c.featDim));
    EXPECT_EQ(spk->bufDims[0], uint32_t(c.frames));
    EXPECT_EQ(spk->bufDims[1], uint32_t(c.featDim));
    // A new ring reads 65535 for featStartIdx as uint16_t and has featStopIdx equal to the ring
    // length. Linearising refuses a stop at the ring length (StopAtRingLength), so the stop must
    // be set before an utterance can be taken out.
    EXPECT_EQ(uint16_t(spk->featStartIdx), 65535);
    EXPECT_EQ(uint16_t(spk->featStopIdx), uint32_t(c.frames));
    EXPECT_EQ(spk->delay, 0);
    EXPECT_EQ(spk->nModList, 0);
    EXPECT_EQ(spk->spotting, 1);
    EXPECT_EQ(spk->spareFlag, 1);
    // The second argument of Speaker_create is this limit; it is copied to the object and to the
    // first subject.
    EXPECT_EQ(spk->maxRecordings, 3);
    // Each row view points into featBuf at row × featDim, checked here on the last row.
    EXPECT_EQ(spk->featRows[c.frames - 1], spk->featBuf + size_t(c.frames - 1) * uint32_t(c.featDim));
    EXPECT_EQ(spk->featBuf[size_t(c.frames) * uint32_t(c.featDim) - 1], 0);
    ASSERT_EQ(spk->nSubjects, 1);
    const spkrSubject &s = spk->subjects[0];
    EXPECT_EQ(uint16_t(s.id), c.firstId);
    EXPECT_EQ(s.nRecordings, 0u);
    EXPECT_EQ(s.maxRecordings, 3);
    EXPECT_EQ(s.noiseScale, 0.06f);
    EXPECT_EQ(s.trainFramesPerClass, 512);
    uint32_t sixth;
    // Compared by bit pattern, so the default rate must match exactly.
    std::memcpy(&sixth, &s.trainRate, sizeof sixth);
    EXPECT_EQ(sixth, 0x3E2AAAC1u);
    EXPECT_EQ(s.trainDecay, 0.95f);
    EXPECT_EQ(s.trainPasses, 1);
    EXPECT_EQ(s.nNet + s.adapted + s.featMaskLen + s.nIgnoreCats + s.nAntiNet, 0);
}

// The ring holds at most 65534 frames, so 65535 and 80000 are refused. numStates 0 and frameSize
// -10 are refused with one message naming both, and featDim 0 is refused. A first subject id of
// 65535 is refused; that is also the value Speaker_findSubjectIdx returns for a missing id.
INSTANTIATE_TEST_SUITE_P(
    Limits, SpeakerCreation,
    testing::Values(
        CreateCase{"TwoThousandFrames", 7, 100, 10, 39, 2000, ""},
        CreateCase{"RoundsHalfUp", 1, 3, 400, 2, 2, ""}, // 1.5 frames
        CreateCase{"LongestRing", 1, 65534, 200, 1, 65534, ""},
        CreateCase{"IdOneBelowNone", 65534, 1, 10, 1, 20, ""},
        CreateCase{"RingPastLimit", 1, 65535, 200, 1, 0,
                   "Error: circular buffer too long at 65535 frames (max is 65534)\n"},
        CreateCase{"EightyThousandFrames", 1, 400, 1, 39, 0,
                   "Error: circular buffer too long at 80000 frames (max is 65534)\n"},
        CreateCase{"NoStates", 1, 0, 10, 39, 0, "Error in Speaker_create(): numStates = 0, frameSize = 10\n"},
        CreateCase{"NegativeFrameSize", 1, 100, -10, 39, 0,
                   "Error in Speaker_create(): numStates = 100, frameSize = -10\n"},
        CreateCase{"NoFeatures", 1, 100, 10, 0, 0, "Error in Speaker_create(): featDim = 0\n"},
        CreateCase{"IdThatMeansNone", 65535, 100, 10, 39, 0, "Error: subject ID of 65535 is not allowed\n"}),
    [](const testing::TestParamInfo<CreateCase> &info) { return info.param.name; });

// ---- subjects ----

TEST(SpeakerSubjects, AddFindListRemoveAndReset)
{
    // Subject 7 comes first, with at most 2 recordings and a 200-frame ring (10 × 200 / 10) of 3
    // values per frame.
    SpeakerPtr spk(Speaker_create(7, 2, 10, 10, 3));
    ASSERT_NE(spk, nullptr);
    EXPECT_EQ(Speaker_addSubject(spk.get(), 9), 1);
    EXPECT_EQ(Speaker_addSubject(spk.get(), 4), 1);
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_addSubject(spk.get(), 9), 0); }),
              "Error: subject ID 9 already exists in speaker object\n");
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_addSubject(spk.get(), 65535), 0); }),
              "Error: subject ID of 65535 is not allowed\n");
    // Subjects keep the order they were added in (7, 9, 4), so 4 sits at index 2.
    EXPECT_EQ(Speaker_findSubjectIdx(spk.get(), 4), 2);
    EXPECT_EQ(Speaker_findSubjectIdx(spk.get(), 5), 65535);

    uint16_t *ids = nullptr;
    uint16_t count = 0;
    // Returns 0 because id 5 is absent, yet still hands back the full list. With id 9 present it
    // returns 1, and null out pointers are accepted.
    EXPECT_EQ(Speaker_IDlist(spk.get(), 5, &ids, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint16_t>(ids, ids + 3), (std::vector<uint16_t>{7, 9, 4}));
    // The caller releases the list with dbFree.
    dbFree(ids);
    EXPECT_EQ(Speaker_IDlist(spk.get(), 9, nullptr, nullptr), 1);

    // A subject with a recording: reset keeps the subject and drops the recording.
    setAlignment(spk.get(), {{0, 5, 1}});
    // Stop 4 with one 5-frame segment takes ring frames 0 to 4 for the stored recording.
    spk->featStopIdx = 4;
    // Stored for subject 9 (index 1) with score 10 and force 0. Room is left, so the recording is
    // appended.
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 9, 10, 0), 1);
    ASSERT_EQ(spk->subjects[1].nRecordings, 1u);
    EXPECT_EQ(Speaker_reset(spk.get(), 9), 1);
    EXPECT_EQ(spk->subjects[1].nRecordings, 0u);
    EXPECT_EQ(spk->subjects[1].recordings, nullptr);
    EXPECT_EQ(Speaker_findSubjectIdx(spk.get(), 9), 1);
    // Unlike removal, resetting an unknown id is an error that returns 0.
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_reset(spk.get(), 5), 0); }),
              "Error: subject ID 5 not found in speaker object\n");

    // Removing from the middle keeps the order of the others; an unknown id only warns.
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 9, 10, 0), 1);
    // Subject 9 holds a recording again here, so removal releases a subject with stored data.
    // Subject 4 moves up to index 1.
    EXPECT_EQ(Speaker_removeSubject(spk.get(), 9), 1);
    EXPECT_EQ(Speaker_findSubjectIdx(spk.get(), 4), 1);
    // A second removal of 9 still returns 1 and prints only a warning.
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_removeSubject(spk.get(), 9), 1); }),
              "Warning: subject ID 9 not found in speaker object\n");
    EXPECT_EQ(Speaker_removeSubject(spk.get(), 7), 1);
    EXPECT_EQ(Speaker_removeSubject(spk.get(), 4), 1);
    EXPECT_EQ(spk->nSubjects, 0);
    // Removing the last subject leaves no subject array at all.
    EXPECT_EQ(spk->subjects, nullptr);
    EXPECT_EQ(Speaker_findSubjectIdx(spk.get(), 4), 65535);
    // Removal from an empty object also returns 1.
    EXPECT_EQ(Speaker_removeSubject(spk.get(), 4), 1);
    // Points ids at something non-null, so the test can see Speaker_IDlist set it to nullptr for
    // an empty object.
    ids = reinterpret_cast<uint16_t *>(&count);
    EXPECT_EQ(Speaker_IDlist(spk.get(), 4, &ids, &count), 0);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0);
    // With the subject array gone, freeSubjectMemory reports a NULL subject object rather than a
    // missing id.
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(freeSubjectMemory(spk.get(), 4), 0); }),
              "Error: freeSubjectMemory called with NULL subject object\n");
    // Adding to an emptied object starts a new array at index 0.
    EXPECT_EQ(Speaker_addSubject(spk.get(), 4), 1);
    EXPECT_EQ(Speaker_findSubjectIdx(spk.get(), 4), 0);
}

TEST(SpeakerSubjects, NullObjectIsRefusedWithItsText)
{
    // Each call gets a null object and must print exactly its text. Every result is 0, including
    // Speaker_IDlist whose text is a warning. Speaker_findSubjectIdx gives 65535 instead; the loop
    // picks it out by its name in the text.
    const std::vector<std::pair<std::function<int()>, std::string>> calls = {
        {[] { return int(Speaker_findSubjectIdx(nullptr, 1)); },
         "Error: Speaker_findSubjectIdx called with NULL speaker object\n"},
        {[] { return Speaker_addSubject(nullptr, 1); }, "Error: Speaker_addSubject called with NULL speaker object\n"},
        {[] { return Speaker_reset(nullptr, 1); }, "Error: Speaker_reset called with NULL speaker object\n"},
        {[] { return freeSubjectMemory(nullptr, 1); }, "Error: freeSubjectMemory called with NULL speaker object\n"},
        {[] { return Speaker_removeSubject(nullptr, 1); },
         "Error: Speaker_removeSubject called with NULL speaker object\n"},
        {[] { return Speaker_resetBuffers(nullptr); }, "Error: Speaker_resetBuffers called with NULL speaker object\n"},
        {[] { return Speaker_destroy(nullptr); }, "Error: Speaker_destroy called with NULL speaker object\n"},
        {[] { return Speaker_IDlist(nullptr, 1, nullptr, nullptr); },
         "Warning: Speaker_IDlist called with NULL speaker object\n"},
        {[] { return Speaker_storeLastRecording(nullptr, 1, 0, 0); },
         "Error: Speaker_storeLastRecording called with NULL spkr object\n"},
        {[] { return Speaker_copyTrainingDataToFeatBuf(nullptr, 1, 0); },
         "Error: called Speaker_copyTrainingDataToFeatBuf with NULL spkr\n"},
    };
    for (const auto &entry : calls) {
        const std::string &text = entry.second;
        int result = -1;
        EXPECT_EQ(stdoutOf([&] { result = entry.first(); }), text);
        EXPECT_EQ(result, text.find("findSubjectIdx") != std::string::npos ? 65535 : 0) << text;
    }
}

// ---- keep-best rule ----

struct SlotCase {
    std::string name;
    int32_t maxRecordings;
    std::vector<std::pair<int16_t, int32_t>> kept; // score, seconds before now (negative: in the future)
    int16_t score;
    // Nonzero replaces the worst slot whatever the new score.
    int32_t force;
    // Index chosen, or SPEAKER_SLOT_NOT_BETTER or SPEAKER_SLOT_FAILED.
    int32_t slot;
    std::vector<int16_t> scoresAfter;
};

class KeepBest : public testing::TestWithParam<SlotCase> {};

TEST_P(KeepBest, SlotChosenForANewRecording)
{
    const SlotCase &c = GetParam();
    SpeakerPtr spk(Speaker_create(1, uint32_t(c.maxRecordings), 10, 10, 2));
    ASSERT_NE(spk, nullptr);
    spkrSubject &subject = spk->subjects[0];
    const int32_t now = int32_t(std::time(nullptr));
    for (const auto &[score, age] : c.kept) {
        // Earlier recordings go in with force 1, so each takes a slot. Their times are then moved
        // back by the given age; a negative age puts a time in the future.
        ASSERT_GE(addRecordingSlot(spk->subjects, 0, score, 1), 0);
        subject.recordings[subject.nRecordings - 1].time = now - age;
    }
    int32_t slot = 0;
    const std::string printed = stdoutOf([&] { slot = addRecordingSlot(spk->subjects, 0, c.score, c.force); });
    EXPECT_EQ(slot, c.slot);
    std::vector<int16_t> scores;
    for (uint32_t k = 0; k < subject.nRecordings; ++k)
        scores.push_back(subject.recordings[k].score);
    EXPECT_EQ(scores, c.scoresAfter);
    // A failed choice names how many recordings the subject already held.
    const std::string notFound =
        "Error: worst score index not found, but numFiles = " + std::to_string(c.kept.size()) + "\n";
    EXPECT_EQ(printed, c.slot == SPEAKER_SLOT_FAILED ? notFound : "");
    if (c.slot >= 0) {
        // A chosen slot gets a fresh time, taken between the start of the test and the moment
        // after the call.
        EXPECT_GE(subject.recordings[c.slot].time, now);
        EXPECT_LE(subject.recordings[c.slot].time, int32_t(std::time(nullptr)));
    }
}

// With two slots holding 10 and 5, a new 5 is not better, a new 6 replaces slot 1, and with force
// even -9 does. Between equal worst scores the older one (50 s against 5 s) is replaced. Two
// scores of 32767 dated in the future leave no slot even with force, while one dated in the past
// is replaced. A limit of 0 fails.
INSTANTIATE_TEST_SUITE_P(
    Slots, KeepBest,
    testing::Values(SlotCase{"RoomLeftAppends", 2, {{10, 5}}, 3, 0, 1, {10, 3}},
                    SlotCase{"EqualToWorstIsRefused", 2, {{10, 5}, {5, 5}}, 5, 0, SPEAKER_SLOT_NOT_BETTER, {10, 5}},
                    SlotCase{"BetterThanWorstReplacesIt", 2, {{10, 5}, {5, 5}}, 6, 0, 1, {10, 6}},
                    SlotCase{"OlderOfEqualWorstReplaced", 2, {{5, 5}, {5, 50}}, 6, 0, 1, {5, 6}},
                    SlotCase{"ForceReplacesWorstWhateverTheScore", 2, {{10, 5}, {5, 5}}, -9, 1, 1, {10, -9}},
                    SlotCase{"TopScoresFromTheFutureNeverQualify", 2, {{32767, -100}, {32767, -100}}, 1, 1,
                             SPEAKER_SLOT_FAILED, {32767, 32767}},
                    SlotCase{"TopScoreOfThePastQualifies", 1, {{32767, 100}}, 1, 1, 0, {1}},
                    SlotCase{"NoRecordingsAllowed", 0, {}, 1, 1, SPEAKER_SLOT_FAILED, {}}),
    [](const testing::TestParamInfo<SlotCase> &info) { return info.param.name; });

TEST(KeepBestStore, RecordingNotBetterIsNotStoredButTheCallSucceeds)
{
    // Ring of 200 frames of 2 values. Each stored frame is its category followed by its 2 values,
    // so 3 frames take 9 entries.
    SpeakerPtr spk(Speaker_create(1, 2, 10, 10, 2));
    ASSERT_NE(spk, nullptr);
    numberFrames(spk.get());
    setAlignment(spk.get(), {{0, 3, 4}});
    // Stop 2 with the 3-frame alignment stores ring frames 0 to 2 with score 10. Stop 5 then
    // stores frames 3 to 5 with score 5, filling both slots.
    spk->featStopIdx = 2;
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 1, 10, 0), 1);
    spk->featStopIdx = 5;
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 1, 5, 0), 1);
    const spkrSubject &subject = spk->subjects[0];
    ASSERT_EQ(subject.nRecordings, 2u);
    const std::vector<int16_t> before(subject.recordings[1].data, subject.recordings[1].data + 9);
    spk->featStopIdx = 8;
    // A score equal to the worst is not stored, yet the call returns 1 and slot 1 keeps its data.
    EXPECT_EQ(Speaker_storeLastRecording(spk.get(), 1, 5, 0), 1);
    EXPECT_EQ(std::vector<int16_t>(subject.recordings[1].data, subject.recordings[1].data + 9), before);
    // Score 6 beats the worst 5, so slot 1 is overwritten. data[1] skips the first frame's
    // category and reads its first value, which names the ring frame.
    EXPECT_EQ(Speaker_storeLastRecording(spk.get(), 1, 6, 0), 1);
    EXPECT_EQ(subject.recordings[1].score, 6);
    EXPECT_EQ(subject.recordings[1].data[1], 6); // ring frames 6, 7, 8 now
}

TEST(KeepBestStore, NoAlignmentLeavesTheSlotsAlone)
{
    SpeakerPtr spk(Speaker_create(1, 2, 10, 10, 2));
    ASSERT_NE(spk, nullptr);
    // Without an alignment nothing is stored, even with force 1.
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_storeLastRecording(spk.get(), 1, 10, 1), 0); }),
              "Error: no recognition result found\n");
    EXPECT_EQ(spk->subjects[0].nRecordings, 0u);
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_storeLastRecording(spk.get(), 2, 10, 1), 0); }),
              "Error: subject ID 2 not found in speaker object\n");
}

// ---- the current utterance in the ring ----

struct RingCase {
    std::string name;
    int stop;
    int delay;
    std::vector<std::array<int, 3>> segments;
    std::vector<int> frames; // ring frames in order, {-1}: refused
    // Run after setup to corrupt one field; empty for none.
    std::function<void(Speaker *)> damage;
    std::string message;
};

class FeatureRing : public testing::TestWithParam<RingCase> {};

TEST_P(FeatureRing, UtteranceComesOutInTimeOrder)
{
    const RingCase &c = GetParam();
    SpeakerPtr spk(Speaker_create(1, 2, 5, 100, 3)); // 10 frames of 3 values
    ASSERT_NE(spk, nullptr);
    numberFrames(spk.get());
    // Both go through uint16_t, so a case such as 40000 keeps its 16-bit pattern, and the refusal
    // prints 40000 back.
    spk->featStopIdx = int16_t(uint16_t(c.stop));
    spk->delay = int16_t(uint16_t(c.delay));
    if (!c.segments.empty())
        setAlignment(spk.get(), c.segments);
    if (c.damage)
        c.damage(spk.get());
    std::vector<int> frames;
    EXPECT_EQ(stdoutOf([&] { frames = linearisedFrames(spk.get()); }), c.message);
    EXPECT_EQ(frames, c.frames);
}

const std::string kTooLong = "Error! 1 not equal to 11Error! 1 not equal to 11\nwrdBegin = 0, wrdEnd = 11\n"
                             "delay = 0\nfeatStopIdx = 4\nfeatBufLen = 10\nbFrame = 4, eFrame = 5\n"
                             "bIdx = 4 cIdx = 1\n";

// The utterance ends at ring frame (featStopIdx − delay) mod featBufLen and spans last segment end
// minus first segment begin. Stop 6, delay 1 and segments 2 to 5 give frames 3, 4, 5. Stop 1 with
// one 4-frame segment wraps to 8, 9, 0, 1. Stop 2 with delay 5 ends at frame 7. An empty list or
// an end before its begin is refused silently. More frames than the ring, a stop or delay at the
// ring length or beyond, or inconsistent buffer sizes are refused with text.
INSTANTIATE_TEST_SUITE_P(
    Positions, FeatureRing,
    testing::Values(
        RingCase{"InsideTheRing", 6, 1, {{2, 4, 1}, {4, 5, 2}}, {3, 4, 5}, {}, ""},
        RingCase{"WrapsPastTheEnd", 1, 0, {{10, 14, 1}}, {8, 9, 0, 1}, {}, ""},
        RingCase{"DelayReachesBackPastFrameZero", 2, 5, {{0, 3, 1}}, {5, 6, 7}, {}, ""},
        RingCase{"EndsOnTheLastFrame", 9, 0, {{0, 2, 1}}, {8, 9}, {}, ""},
        RingCase{"FillsTheWholeRing", 4, 0, {{0, 6, 1}, {6, 10, 2}}, {5, 6, 7, 8, 9, 0, 1, 2, 3, 4}, {}, ""},
        RingCase{"LongerThanTheRing", 4, 0, {{0, 11, 1}}, {-1}, {}, kTooLong},
        RingCase{"NoAlignment", 4, 0, {}, {-1}, {}, "Error: called Speaker_linearizeData() with NULL mod list\n"},
        RingCase{"EmptyAlignment", 4, 0, {{0, 3, 1}}, {-1}, [](Speaker *s) { s->modList->count = 0; }, ""},
        RingCase{"EndBeforeBegin", 4, 0, {{5, 3, 1}}, {-1}, {}, ""},
        RingCase{"StopAtRingLength", 10, 0, {{0, 3, 1}}, {-1}, {},
                 "Error: featStopIdx = 10, delay = 0 outside the buffer of 10 frames\n"},
        RingCase{"StopFarBeyond", 40000, 0, {{0, 3, 1}}, {-1}, {},
                 "Error: featStopIdx = 40000, delay = 0 outside the buffer of 10 frames\n"},
        RingCase{"DelayAtRingLength", 4, 10, {{0, 3, 1}}, {-1}, {},
                 "Error: featStopIdx = 4, delay = 10 outside the buffer of 10 frames\n"},
        RingCase{"ValueCountDisagrees", 4, 0, {{0, 3, 1}}, {-1}, [](Speaker *s) { s->bufValues = 300; },
                 "Error: feature buffer of speaker object is inconsistent (10 frames of 3 values in 300)\n"},
        RingCase{"RingLengthDisagreesWithDims", 4, 0, {{0, 3, 1}}, {-1},
                 [](Speaker *s) {
                     // Length and value count agree with each other (15 × 3 = 45) but not with
                     // bufDims[0] of 10, and the call still refuses.
                     s->featBufLen = 15;
                     s->bufValues = 45;
                 },
                 "Error: feature buffer of speaker object is inconsistent (15 frames of 3 values in 45)\n"},
        RingCase{"FrameWidthDisagreesWithDims", 4, 0, {{0, 3, 1}}, {-1}, [](Speaker *s) { s->bufDims[1] = 2; },
                 "Error: feature buffer of speaker object is inconsistent (10 frames of 3 values in 30)\n"}),
    [](const testing::TestParamInfo<RingCase> &info) { return info.param.name; });

TEST(FeatureRingLabels, OneCategoryPerFrameAndNonePastTheLastSegment)
{
    SpeakerPtr spk(Speaker_create(1, 2, 5, 100, 3));
    ASSERT_NE(spk, nullptr);
    // Labels start at the first segment's begin. Frames 12 and 13 take category 3, 14 takes 8, and
    // 15 and 16 take 3. The two labels asked for past frame 16 read 65535.
    setAlignment(spk.get(), {{12, 14, 3}, {14, 15, 8}, {15, 17, 3}});
    uint16_t *labels = linearizeClassLabels(spk.get(), 7);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(labels, labels + 7), (std::vector<uint16_t>{3, 3, 8, 3, 3, 65535, 65535}));
    dbFree(labels);
    // Resetting drops the alignment, after which no labels can be made.
    Speaker_resetBuffers(spk.get());
    EXPECT_EQ(spk->nModList, 0);
    EXPECT_EQ(linearizeClassLabels(spk.get(), 7), nullptr);
}

// ---- recordings back into the ring ----

TEST(RecordingReload, StoredUtteranceBecomesTheCurrentOneAgain)
{
    // A 10-frame ring of 3 values, with room for 3 recordings per subject.
    SpeakerPtr spk(Speaker_create(1, 3, 5, 100, 3));
    ASSERT_NE(spk, nullptr);
    numberFrames(spk.get());
    spk->featStopIdx = 1;
    setAlignment(spk.get(), {{30, 32, 7}, {32, 33, 2}, {33, 35, 7}}); // ring frames 7, 8, 9, 0, 1
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 1, 40, 0), 1);
    const speakerVecShort &recording = spk->subjects[0].recordings[0];
    // 5 frames of one category plus 3 values make 20 entries. The categories follow the segments:
    // 7, 7, 2, 7, 7.
    ASSERT_EQ(recording.count, 20u);
    const std::vector<int16_t> expected = {7, 7, 1007, 2007, 7, 8, 1008, 2008, 2, 9, 1009, 2009,
                                           7, 0, 1000, 2000, 7, 1, 1001, 2001};
    EXPECT_EQ(std::vector<int16_t>(recording.data, recording.data + 20), expected);
    EXPECT_EQ(recording.score, 40);

    // Zeroes the ring, so the checks below pass only if the reload writes the frames back.
    std::memset(spk->featBuf, 0, spk->bufValues * sizeof(int16_t));
    // Reloading puts the frames at ring rows 0 to 4. It rebuilds one segment per run of equal
    // categories, starting at 0 and scored 0.
    ASSERT_EQ(Speaker_copyTrainingDataToFeatBuf(spk.get(), 1, 0), 1);
    EXPECT_EQ(spk->featStartIdx, 0);
    EXPECT_EQ(spk->featStopIdx, 4);
    EXPECT_EQ(spk->delay, 0);
    ASSERT_EQ(spk->nModList, 1);
    const modlist &list = *spk->modList;
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(std::vector<int16_t>(list.begin, list.begin + 3), (std::vector<int16_t>{0, 2, 3}));
    EXPECT_EQ(std::vector<int16_t>(list.end, list.end + 3), (std::vector<int16_t>{2, 3, 5}));
    EXPECT_EQ(std::vector<int16_t>(list.category, list.category + 3), (std::vector<int16_t>{7, 2, 7}));
    EXPECT_EQ(std::vector<float>(list.score, list.score + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    // The values still name their old ring frames, so linearising gives back the original order.
    EXPECT_EQ(linearisedFrames(spk.get()), (std::vector<int>{7, 8, 9, 0, 1}));
}

TEST(RecordingReload, RecordingLongerThanTheRingIsRefusedAndNothingChanges)
{
    SpeakerPtr spk(Speaker_create(1, 3, 5, 100, 3));
    ASSERT_NE(spk, nullptr);
    numberFrames(spk.get());
    // Stop 9 with a 10-frame segment stores the whole ring as recording 0 (40 entries).
    spk->featStopIdx = 9;
    setAlignment(spk.get(), {{0, 10, 1}});
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 1, 40, 0), 1);
    speakerVecShort &recording = spk->subjects[0].recordings[0];
    // Swaps in 44 zeroed entries, 11 frames of 4, one frame more than the ring holds.
    auto *longer = static_cast<int16_t *>(dbMalloc(11 * 4 * sizeof(int16_t)));
    std::memset(longer, 0, 11 * 4 * sizeof(int16_t));
    dbFree(recording.data);
    recording.data = longer;
    recording.count = 44;
    const modlist *before = spk->modList;
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_copyTrainingDataToFeatBuf(spk.get(), 1, 0), 0); }),
              "Error: recording of 11 frames does not fit the feature buffer of 10 frames\n");
    // The refusal leaves the alignment pointer, the stop and the ring contents as they were.
    EXPECT_EQ(spk->modList, before);
    EXPECT_EQ(spk->featStopIdx, 9);
    EXPECT_EQ(spk->featRows[9][1], 1009);
    // Only index 0 exists, so 1 and -1 are both not found.
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_copyTrainingDataToFeatBuf(spk.get(), 1, 1), 0); }),
              "Error: recording 1 of subject ID 1 not found\n");
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_copyTrainingDataToFeatBuf(spk.get(), 1, -1), 0); }),
              "Error: recording -1 of subject ID 1 not found\n");
}

// ---- stored form ----

TEST(SpeakerRecords, ObjectWithSubjectsAndAlignmentThroughAnObjectFile)
{
    // Subject 3 comes first, with 2 recordings per subject and a 10-frame ring of 3 values.
    SpeakerPtr spk(Speaker_create(3, 2, 5, 100, 3));
    ASSERT_NE(spk, nullptr);
    numberFrames(spk.get());
    // Id 40000 is read back through uint16_t below.
    ASSERT_EQ(Speaker_addSubject(spk.get(), 40000), 1);
    spk->featStopIdx = 3;
    // Stop 3, delay 1 and the 4-frame alignment take ring frames 9, 0, 1, 2, which the decoded
    // object must give back too.
    spk->delay = 1;
    setAlignment(spk.get(), {{5, 7, 11}, {7, 9, 12}});
    // Two recordings for 40000 (scores -20 and 25) fill its two slots. Each holds 4 frames of 4
    // entries, 16 in all.
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 40000, -20, 0), 1);
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 40000, 25, 0), 1);
    ASSERT_EQ(Speaker_storeLastRecording(spk.get(), 3, 1, 0), 1);
    // Ignored categories are set by hand so the test can check they come back from the file.
    spk->subjects[1].ignoreCats = static_cast<int16_t *>(dbMalloc(2 * sizeof(int16_t)));
    spk->subjects[1].ignoreCats[0] = 4;
    spk->subjects[1].ignoreCats[1] = 9;
    spk->subjects[1].nIgnoreCats = 2;

    qhvSession_t *session = qhvSessionCreate();
    ASSERT_NE(session, nullptr);
    {
        // The object is framed as it is: objectCreate would build a second row view over a ring that holds one.
        const containerDescriptor *type = nullptr;
        // Looks up the container type by name; 0 means found.
        ASSERT_EQ(containerFind(session, "speaker/speaker6", &type), 0);
        typedObject framed{spk.get(), type};
        const objectListNode node{&framed, nullptr};
        kvetest::ScratchDir dir;
        const std::string path = dir / "speaker.obj";
        ASSERT_EQ(qhvObjWrite(session, &node, path.c_str()), 0) << qhvGetLastError(session);
        object_file_round_trip::ReadBack list(qhvObjRead(session, path.c_str()),
                                             object_file_round_trip::ListRelease{session});
        ASSERT_NE(list, nullptr) << qhvGetLastError(session);
        EXPECT_EQ(list->object->type, type);
        ASSERT_EQ(list->next, nullptr);
        const auto *back = static_cast<const Speaker *>(list->object->instance);
        EXPECT_EQ(back->featBufLen, 10);
        EXPECT_EQ(back->featDim, 3);
        EXPECT_EQ(std::vector<int16_t>(back->featBuf, back->featBuf + 30),
                  std::vector<int16_t>(spk->featBuf, spk->featBuf + 30));
        // Row views of the decoded object point into its own buffer: row 7 starts 21 values in.
        EXPECT_EQ(back->featRows[7], back->featBuf + 21);
        EXPECT_EQ(back->featStopIdx, 3);
        EXPECT_EQ(back->delay, 1);
        EXPECT_EQ(uint16_t(back->featStartIdx), 65535);
        EXPECT_EQ(back->spotting + back->spareFlag, 2);
        EXPECT_EQ(back->maxRecordings, 2);
        ASSERT_EQ(back->nSubjects, 2);
        EXPECT_EQ(uint16_t(back->subjects[1].id), 40000);
        ASSERT_EQ(back->subjects[1].nRecordings, 2u);
        for (uint32_t k = 0; k < 2; ++k) {
            const speakerVecShort &a = spk->subjects[1].recordings[k];
            const speakerVecShort &b = back->subjects[1].recordings[k];
            EXPECT_EQ(b.score, a.score);
            EXPECT_EQ(b.time, a.time);
            ASSERT_EQ(b.count, 16u);
            EXPECT_EQ(std::vector<int16_t>(b.data, b.data + 16), std::vector<int16_t>(a.data, a.data + 16));
        }
        EXPECT_EQ(std::vector<int16_t>(back->subjects[1].ignoreCats, back->subjects[1].ignoreCats + 2),
                  (std::vector<int16_t>{4, 9}));
        EXPECT_EQ(back->subjects[0].noiseScale, 0.06f);
        EXPECT_EQ(back->subjects[0].trainFramesPerClass, 512);
        ASSERT_EQ(back->nModList, 1);
        EXPECT_EQ(back->modList->count, 2u);
        EXPECT_EQ(linearisedFrames(back), (std::vector<int>{9, 0, 1, 2}));

        // A decoded object is released by the speaker calls as one made here is (the sanitised build checks it).
        auto *copy = static_cast<Speaker *>(containerDeepCopy(session, type, back));
        ASSERT_NE(copy, nullptr);
        // Removing a subject and reloading a recording act on the copy before destroy releases it.
        EXPECT_EQ(Speaker_removeSubject(copy, 3), 1);
        EXPECT_EQ(Speaker_copyTrainingDataToFeatBuf(copy, 40000, 1), 1);
        EXPECT_EQ(Speaker_destroy(copy), 1);
    }
    // The session is destroyed last, after the read-back list, released through the session, has
    // left its block.
    qhvSessionDestroy(session);
}

} // namespace speaker_test
