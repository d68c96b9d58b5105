// Adapting a subject's network from its kept recordings, on the committed keyword model: which frames train which
// outputs (own and anti categories, short classes topped up with noisy copies, long ones drawn without repeats,
// sparse categories left out), every refusal with its message, repeatability, the float path's quantisation
// against numpy, the ignore lists resolved by phone name, and adaptation on real front-end frames.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_network_tools.h>
#include <kve/kve_recognizer_trainers.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"
#include "support/SlowBuilds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace adapt_test {

constexpr bool kUnderSanitizers = kvetest::kSanitized;

using object_file_round_trip::ListRelease;
using object_file_round_trip::ReadBack;

const std::string kModels = KVE_TESTS_DIR "/../tools/models/";
constexpr int16_t kFeatDim = 39;

// The committed keyword model: its names object, compact network and MFCC tables.
struct Model {
    qhvSession_t *session = qhvSessionCreate();
    ReadBack list{qhvObjRead(session, (kModels + "spot.model").c_str()), ListRelease{session}};
    template <typename T> T *record(const char *type) const
    {
        for (objectListNode *n = list.get(); n != nullptr; n = n->next)
            if (std::strcmp(containerName(n->object->type), type) == 0)
                return static_cast<T *>(n->object->instance);
        return nullptr;
    }
    const nnNames *names = record<nnNames>("nn/descript3");
    const cnnC *net = record<cnnC>("nn/cnnC");
    ~Model()
    {
        list.reset();
        qhvSessionDestroy(session);
    }
};

const Model &model()
{
    static Model m;
    return m;
}

// The category (network output) whose unit name is name, or -1; read straight from the names object's unit names.
int outputNamed(const nnNames *names, const std::string &name)
{
    const uint32_t outputs = uint32_t(names->firstAliasId) + names->trailingIdCount;
    for (uint32_t o = 0; o < outputs; ++o) {
        const uint32_t unit = o < names->firstAliasId ? o : o + names->aliasCount;
        if (name == reinterpret_cast<const char *>(names->textB + names->phoneValues[unit]))
            return int(o);
    }
    return -1;
}

// Three ordinary phones of the model (no pause, no special output).
std::vector<int> ordinaryCategories()
{
    std::vector<int> cats;
    for (const char *name : {"aa", "ae", "ah", "ao", "d", "iy", "l", "m", "n", "s", "t"})
        if (outputNamed(model().names, name) >= 0 && cats.size() < 3)
            cats.push_back(outputNamed(model().names, name));
    return cats;
}

// The keyword model scores its special units (".garbage", ".any", ".nota") outside the network; this copy of its
// names object also calls the last phone output ".any", so that output can serve as the anti category.
const nnNames *namesWithAnyOutput()
{
    static std::unique_ptr<nnNames, void (*)(nnNames *)> names(nullptr, namesFree);
    if (names == nullptr) {
        names.reset(namesClone(model().names));
        const int any = outputNamed(model().names, ".any");
        const uint32_t unit = uint32_t(any) + names->aliasCount;
        names->phoneValues[model().net->sizes[2] - 1] = names->phoneValues[unit];
    }
    return names.get();
}

struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerRelease>;

// A run of frames of one category in a recording.
struct Segment {
    int category;
    int frames;
};

// Frame values carry where they came from: value 2 the subject, 3 the recording, 4 the frame; the rest is a
// smooth pattern. Values 0 and 1 are what the default mask of the speaker-specific mode leaves out.
int16_t frameValue(int subject, int recording, int frame, int d)
{
    switch (d) {
    case 2: return int16_t(100 * subject);
    case 3: return int16_t(100 * recording);
    case 4: return int16_t(10 * frame + 1);
    default: return int16_t(300 * std::sin(0.3 * d + 0.1 * frame + subject));
    }
}

void addRecording(Speaker *spk, uint16_t id, int recording, const std::vector<Segment> &runs)
{
    spkrSubject &s = spk->subjects[Speaker_findSubjectIdx(spk, id)];
    std::vector<int16_t> data;
    int frame = 0;
    for (const Segment &run : runs)
        for (int f = 0; f < run.frames; ++f, ++frame) {
            data.push_back(int16_t(run.category));
            for (int d = 0; d < kFeatDim; ++d)
                data.push_back(frameValue(id, recording, frame, d));
        }
    const size_t grown = (s.nRecordings + 1) * sizeof(speakerVecShort);
    s.recordings = static_cast<speakerVecShort *>(dbRealloc(s.recordings, grown));
    auto *block = static_cast<int16_t *>(dbMalloc(data.size() * sizeof(int16_t) + 1));
    if (!data.empty())
        std::memcpy(block, data.data(), data.size() * sizeof(int16_t));
    s.recordings[s.nRecordings] = speakerVecShort{uint32_t(data.size()), block, 0, 0};
    ++s.nRecordings;
}

// A speaker object whose subjects (id, then one list of runs per recording) are made in order.
SpeakerPtr makeSpeaker(const std::vector<std::pair<uint16_t, std::vector<std::vector<Segment>>>> &subjects)
{
    SpeakerPtr spk(Speaker_create(subjects.at(0).first, 5, 10, 10, kFeatDim));
    for (const auto &[id, recordings] : subjects) {
        if (Speaker_findSubjectIdx(spk.get(), id) == SPEAKER_NO_SUBJECT)
            Speaker_addSubject(spk.get(), id);
        for (size_t r = 0; r < recordings.size(); ++r)
            addRecording(spk.get(), id, int(r), recordings[r]);
    }
    return spk;
}

spkrSubject &subjectOf(Speaker *spk, uint16_t id)
{
    return spk->subjects[Speaker_findSubjectIdx(spk, id)];
}

// The training set the trainer saw, caught at its first report, and the float network it trained (float path).
struct Seen {
    std::vector<uint16_t> targets;
    std::vector<std::vector<int32_t>> rows;
    std::vector<float> floatWeights;
    uint16_t sizes[3] = {0, 0, 0};
    bool floatPath = false;
};

int32_t watch(cgrdTrainState *state, int32_t code)
{
    auto *seen = static_cast<Seen *>(state->context);
    if (code == CGRD_FRAMES && state->frame == 0 && state->pass == 0) {
        const cgrdTrainData *d = state->data;
        seen->targets.assign(d->targets, d->targets + d->frameCount);
        seen->rows.clear();
        for (uint32_t f = 0; f < d->frameCount; ++f)
            seen->rows.emplace_back(d->inputs[f], d->inputs[f] + kFeatDim);
    }
    if (code == CGRD_PASS_DONE && seen->floatPath) {
        const nn_nnC *r = static_cast<nnEval *>(state->evaluator)->record;
        seen->floatWeights.assign(r->weights, r->weights + r->weightCount);
        std::memcpy(seen->sizes, r->sizes, sizeof seen->sizes);
    }
    return 1;
}

struct Call {
    uint16_t mode = 0;
    const char *ignore = nullptr;
    uint32_t framesPerClass = 10;
    uint32_t minFrames = 0;
    uint16_t passes = 1;
    float rate = 0.0f;
    const uint8_t *featMask = nullptr;
    const cnnC *base = nullptr;
    const nnNames *names = nullptr;
};

struct Outcome {
    int32_t result = 0;
    std::string printed;
    std::vector<uint16_t> classes;
    std::vector<uint32_t> counts;
    Seen seen;
};

Outcome adapt(Speaker *spk, uint16_t id, const Call &c)
{
    Outcome out;
    out.seen.floatPath = (c.mode & (SPEAKER_ADAPT_FLOAT | SPEAKER_ADAPT_FLOAT_PLAIN)) != 0;
    uint16_t n = 0;
    uint32_t *counts = nullptr;
    uint16_t *classes = nullptr;
    testing::internal::CaptureStdout();
    const nnNames *names = c.names != nullptr ? c.names : model().names;
    out.result = Speaker_adaptNet(spk, id, names, c.base != nullptr ? c.base : model().net, c.mode, c.ignore,
                                  c.framesPerClass, c.minFrames, c.passes, &n, &counts, &classes, &out.seen, watch,
                                  c.featMask, c.rate, 0.0f);
    out.printed = testing::internal::GetCapturedStdout();
    if (out.result == 1) {
        out.classes.assign(classes, classes + n);
        out.counts.assign(counts, counts + n);
    }
    dbFree(counts);
    dbFree(classes);
    return out;
}

// A frame's origin read back from its values: {subject, recording, frame}, or {-1} when it matches no kept frame.
std::vector<int> originOf(const std::vector<int32_t> &row)
{
    if (row[2] % 100 != 0 || row[3] % 100 != 0 || row[4] % 10 != 1)
        return {-1};
    const int subject = row[2] / 100, recording = row[3] / 100, frame = row[4] / 10;
    for (int d = 5; d < kFeatDim; ++d)
        if (row[d] != frameValue(subject, recording, frame, d))
            return {-1};
    return {subject, recording, frame};
}

// Per target: how many rows, how many distinct kept frames among them, and how many are noisy copies (values
// within the noise scale of a kept frame of the same subject but not equal to one).
struct Drawn {
    int rows = 0;
    std::set<std::vector<int>> distinct;
    int copies = 0;
    std::set<int> subjects;
};

std::map<int, Drawn> drawnPerTarget(const Seen &seen)
{
    std::map<int, Drawn> out;
    for (size_t i = 0; i < seen.rows.size(); ++i) {
        Drawn &d = out[seen.targets[i]];
        ++d.rows;
        const std::vector<int> origin = originOf(seen.rows[i]);
        if (origin[0] >= 0) {
            d.distinct.insert(origin);
            d.subjects.insert(origin[0]);
        } else {
            ++d.copies;
        }
    }
    return out;
}

// ---- which frames train which outputs ----

struct ClassCase {
    const char *what;
    uint16_t mode;
    uint32_t framesPerClass;
    uint32_t minFrames;
    std::vector<Segment> own;   // subject 1, one recording
    std::vector<Segment> other; // subject 2, one recording (only with anti data)
    // Expected classes: category (an index into the three ordinary phones, +3 for its anti twin, 9 for ".any"),
    // frames available, rows drawn, distinct kept frames among them.
    std::vector<std::array<int, 4>> classes;
};

TEST(SpeakerAdapt, FramesAreDrawnPerClassFromTheSubjectAndTheOthers)
{
    const std::vector<int> cat = ordinaryCategories();
    ASSERT_EQ(cat.size(), 3u);
    const int d2 = model().net->sizes[2];
    const int any = d2 - 1;
    ASSERT_EQ(outputNamed(namesWithAnyOutput(), ".any"), any);
    const int A = 0, B = 1, C = 2;
    const std::vector<ClassCase> cases = {
        {"two subjects: own categories and the other's under category + d2", 0, 10, 0,
         {{cat[A], 30}, {cat[B], 5}}, {{cat[A], 20}, {cat[B], 12}},
         {{A, 30, 10, 10}, {B, 5, 10, 5}, {A + 3, 20, 10, 10}, {B + 3, 12, 10, 10}}},
        {"minFrames equal to a category's count leaves it out", 0, 10, 5,
         {{cat[A], 30}, {cat[B], 5}, {cat[C], 6}}, {{cat[A], 20}, {cat[B], 12}, {cat[C], 9}},
         {{A, 30, 10, 10}, {C, 6, 10, 6}, {A + 3, 20, 10, 10}, {C + 3, 9, 10, 9}}},
        {"minFrames equal to the anti count leaves the category out", 0, 10, 12,
         {{cat[A], 30}, {cat[B], 15}}, {{cat[A], 20}, {cat[B], 12}},
         {{A, 30, 10, 10}, {A + 3, 20, 10, 10}}},
        {"framesPerClass 0 takes every frame once", 0, 0, 0,
         {{cat[B], 7}, {cat[A], 4}}, {{cat[A], 3}, {cat[B], 2}},
         {{B, 7, 7, 7}, {A, 4, 4, 4}, {A + 3, 3, 3, 3}, {B + 3, 2, 2, 2}}},
        {"plain mode: the subject's own frames only", SPEAKER_ADAPT_PLAIN, 8, 0,
         {{cat[A], 30}, {cat[B], 5}}, {{cat[A], 20}},
         {{A, 30, 8, 8}, {B, 5, 8, 5}}},
        {"plain mode: minFrames counts every subject's frames", SPEAKER_ADAPT_PLAIN, 8, 5,
         {{cat[A], 30}, {cat[B], 3}, {cat[C], 4}}, {{cat[B], 10}},
         {{A, 30, 8, 8}, {B, 3, 8, 3}}},
        {".any as anti category takes as many rows as the others together",
         SPEAKER_ADAPT_PLAIN | SPEAKER_ADAPT_ANY_IS_ANTI,
         6, 0, {{any, 4}, {cat[A], 30}, {cat[B], 5}}, {},
         {{9, 4, 12, 4}, {A, 30, 6, 6}, {B, 5, 6, 5}}},
    };
    for (const ClassCase &c : cases) {
        SCOPED_TRACE(c.what);
        SpeakerPtr spk = makeSpeaker({{1, {c.own}}, {2, {c.other}}});
        Call call;
        call.mode = c.mode;
        call.framesPerClass = c.framesPerClass;
        call.minFrames = c.minFrames;
        call.names = namesWithAnyOutput();
        const Outcome out = adapt(spk.get(), 1, call);
        ASSERT_EQ(out.result, 1) << out.printed;
        EXPECT_EQ(out.printed, "");
        const auto categoryOf = [&](int k) { return k == 9 ? any : (k >= 3 ? cat[k - 3] + d2 : cat[k]); };
        std::vector<uint16_t> classes;
        std::vector<uint32_t> counts;
        for (const auto &k : c.classes) {
            classes.push_back(uint16_t(categoryOf(k[0])));
            counts.push_back(uint32_t(k[1]));
        }
        EXPECT_EQ(out.classes, classes);
        EXPECT_EQ(out.counts, counts);
        const std::map<int, Drawn> drawn = drawnPerTarget(out.seen);
        EXPECT_EQ(drawn.size(), c.classes.size());
        for (const auto &k : c.classes) {
            SCOPED_TRACE("class " + std::to_string(categoryOf(k[0])));
            ASSERT_EQ(drawn.count(categoryOf(k[0])), 1u);
            const Drawn &d = drawn.at(categoryOf(k[0]));
            EXPECT_EQ(d.rows, k[2]);
            EXPECT_EQ(int(d.distinct.size()), k[3]);
            EXPECT_EQ(d.copies, k[2] - k[3]);
            EXPECT_EQ(d.subjects, std::set<int>{k[0] >= 3 && k[0] != 9 ? 2 : 1});
        }
        const spkrSubject &s = subjectOf(spk.get(), 1);
        const bool specific = (c.mode & SPEAKER_ADAPT_PLAIN) == 0;
        EXPECT_EQ(s.adapted, 1);
        ASSERT_EQ(s.nNet, 1);
        ASSERT_NE(s.net, nullptr);
        EXPECT_EQ(s.net->sizes[2], d2);
        EXPECT_EQ(s.nAntiNet, specific ? 1 : 0);
        EXPECT_EQ(s.antiNet != nullptr, specific);
        if (specific) {
            EXPECT_EQ(s.antiNet->sizes[2], d2);
            // The default mask leaves the first two values out, of the training rows and of both networks.
            ASSERT_EQ(s.featMaskLen, kFeatDim);
            for (const auto &row : out.seen.rows)
                EXPECT_TRUE(row[0] == 0 && row[1] == 0);
            for (const cnnC *m : {s.net, s.antiNet})
                for (uint32_t h = 0; h < m->sizes[1]; ++h)
                    EXPECT_TRUE(m->weights[h * m->sizes[0]] == 0 && m->weights[h * m->sizes[0] + 1] == 0);
        } else {
            EXPECT_EQ(s.featMaskLen, 0);
        }
    }
}

// Noisy copies stay within the subject's noise scale of a frame of their class.
TEST(SpeakerAdapt, NoisyCopiesStayWithinTheNoiseScale)
{
    const std::vector<int> cat = ordinaryCategories();
    SpeakerPtr spk = makeSpeaker({{1, {{{cat[0], 3}}}}});
    subjectOf(spk.get(), 1).noiseScale = 0.25f;
    const uint8_t all[kFeatDim] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    Call call;
    call.mode = SPEAKER_ADAPT_PLAIN;
    call.framesPerClass = 40;
    call.featMask = all;
    const Outcome out = adapt(spk.get(), 1, call);
    ASSERT_EQ(out.result, 1) << out.printed;
    ASSERT_EQ(out.seen.rows.size(), 40u);
    double widest = 0.0;
    int copies = 0;
    for (const auto &row : out.seen.rows) {
        if (originOf(row)[0] >= 0)
            continue;
        ++copies;
        // Values 2..4 of every kept frame are 100, 0 and 10 f + 1: the copy's factors show in them.
        bool nearOne = false;
        for (int f = 0; f < 3 && !nearOne; ++f) {
            bool all = true;
            for (int d = 5; d < kFeatDim; ++d) {
                const double v = frameValue(1, 0, f, d);
                all = all && std::fabs(row[d] - v) <= 0.25 * std::fabs(v) + 1.0;
                if (v != 0)
                    widest = std::max(widest, std::fabs(row[d] / v - 1.0));
            }
            nearOne = all;
        }
        EXPECT_TRUE(nearOne);
    }
    EXPECT_EQ(copies, 37);
    EXPECT_GT(widest, 0.1); // the factors spread over the range, not stuck near 1
}

// ---- refusals ----

TEST(SpeakerAdapt, RefusalsPrintTheirReasonAndKeepTheNetworks)
{
    const std::vector<int> cat = ordinaryCategories();
    const int pau = outputNamed(model().names, ".pau");
    struct Refusal {
        const char *message;
        std::function<void(Speaker *)> prepare;
        uint16_t id;
        uint16_t mode;
        bool nullNames;
    };
    const std::vector<Refusal> cases = {
        {"Error: Speaker_adaptNet called with a NULL object\n", nullptr, 1, 0, true},
        {"Error: subject ID 99 not found in speaker object\n", nullptr, 99, 0, false},
        {"Error: no recordings available to use for adaptation\n", [](Speaker *s) { Speaker_addSubject(s, 3); }, 3, 0,
         false},
        {"Warning: feature dimension = 0; not training\n", [](Speaker *s) { s->featDim = 0; }, 1, 0, false},
        {"Error: only floating point training is GPU accelerated\n", nullptr, 1, SPEAKER_ADAPT_GPU, false},
        {"Error: no GPU support compiled in\n", nullptr, 1, SPEAKER_ADAPT_GPU | SPEAKER_ADAPT_FLOAT, false},
        {"Error: can't do speaker-specific training with 1 subjects\n",
         [](Speaker *s) { Speaker_removeSubject(s, 2); }, 1, 0, false},
        {"Error1: category 60 in data file >= max 51\n", [](Speaker *s) { addRecording(s, 1, 1, {{60, 2}}); }, 1, 0,
         false},
        {"Error1: category 111 in data file >= max 102\n", [](Speaker *s) { addRecording(s, 2, 1, {{60, 2}}); }, 1, 0,
         false},
        {"Error: no classes to train on\n",
         [&](Speaker *s) {
             Speaker_reset(s, 1);
             addRecording(s, 1, 0, {{pau, 20}});
         },
         1, SPEAKER_ADAPT_PLAIN, false},
        {"Error: no anti data to train on\n", nullptr, 1, SPEAKER_ADAPT_PLAIN | SPEAKER_ADAPT_ANY_IS_ANTI, false},
        {"Error: base network does not take frames of 20 features\n", [](Speaker *s) { s->featDim = 20; }, 1, 0,
         false},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.message);
        SpeakerPtr spk = makeSpeaker({{1, {{{cat[0], 12}}}}, {2, {{{cat[0], 12}}}}});
        const int16_t featDim = spk->featDim;
        if (c.prepare)
            c.prepare(spk.get());
        testing::internal::CaptureStdout();
        const nnNames *names = c.nullNames ? nullptr : namesWithAnyOutput();
        const int32_t result = Speaker_adaptNet(spk.get(), c.id, names, model().net, c.mode, nullptr, 10, 0, 1, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, 0.0f, 0.0f);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(result, 0);
        spk->featDim = featDim;
        const uint16_t idx = Speaker_findSubjectIdx(spk.get(), c.id);
        if (idx != SPEAKER_NO_SUBJECT) {
            EXPECT_EQ(spk->subjects[idx].net, nullptr);
            EXPECT_EQ(spk->subjects[idx].antiNet, nullptr);
            EXPECT_EQ(spk->subjects[idx].adapted, 0);
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Speaker_adaptNet(nullptr, 1, model().names, model().net, 0, nullptr, 10, 0, 1, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, 0.0f, 0.0f),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Speaker_adaptNet called with a NULL object\n");
}

// ---- repeatability ----

bool sameModel(const cnnC *a, const cnnC *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::memcmp(a->sizes, b->sizes, sizeof a->sizes) == 0 && a->weightCount == b->weightCount &&
           std::memcmp(a->rowScales, b->rowScales, a->scaleCount * sizeof(int16_t)) == 0 &&
           std::memcmp(a->weights, b->weights, a->weightCount) == 0 &&
           std::memcmp(a->sigmoidTable, b->sigmoidTable, CNN_TABLE_LENGTH * sizeof(int16_t)) == 0 &&
           std::memcmp(a->logSigmoidTable, b->logSigmoidTable, CNN_TABLE_LENGTH * sizeof(int16_t)) == 0;
}

TEST(SpeakerAdapt, TheSameRecordingsGiveTheSameNetworks)
{
    const std::vector<int> cat = ordinaryCategories();
    for (const uint16_t mode : {uint16_t(0), uint16_t(SPEAKER_ADAPT_FLOAT)}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        SpeakerPtr spk = makeSpeaker({{1, {{{cat[0], 30}, {cat[1], 4}}, {{cat[2], 9}}}}, {2, {{{cat[0], 25}}}}});
        Call call;
        call.mode = mode;
        call.rate = 0.05f;
        call.passes = 2;
        ASSERT_EQ(adapt(spk.get(), 1, call).result, 1);
        cnnC *net = dnnQuantClone(subjectOf(spk.get(), 1).net);
        cnnC *anti = dnnQuantClone(subjectOf(spk.get(), 1).antiNet);
        ASSERT_EQ(adapt(spk.get(), 1, call).result, 1);
        EXPECT_TRUE(sameModel(net, subjectOf(spk.get(), 1).net));
        EXPECT_TRUE(sameModel(anti, subjectOf(spk.get(), 1).antiNet));
        // Training moved the network away from the base one.
        EXPECT_FALSE(sameModel(model().net, net));
        cnnFree(net);
        cnnFree(anti);
    }
}

// ---- the float path's quantisation ----

// The float network the trainer left, quantised by numpy, is the subject's network byte for byte. The base has an
// all-zero row (scale 1/512, zero weights) and a row whose scale would pass 16 bits (32767, weights saturated).
TEST(SpeakerAdapt, FloatPathQuantisesLikeTheNumpyModel)
{
    const std::vector<int> cat = ordinaryCategories();
    cnnC *base = dnnQuantClone(model().net);
    ASSERT_NE(base, nullptr);
    const uint32_t s0 = base->sizes[0];
    std::memset(base->weights, 0, s0);                 // hidden row 0: all zero
    base->rowScales[1] = 32767;                        // hidden row 1: 128 x 32767 / 65024 needs 33025 / 512
    base->weights[s0] = -128;
    for (const float rate : {0.0f, 0.05f}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        SpeakerPtr spk = makeSpeaker({{1, {{{cat[0], 20}, {cat[1], 20}}}}});
        Call call;
        call.mode = SPEAKER_ADAPT_PLAIN | SPEAKER_ADAPT_FLOAT;
        call.rate = rate;
        call.base = base;
        const Outcome out = adapt(spk.get(), 1, call);
        ASSERT_EQ(out.result, 1) << out.printed;
        ASSERT_FALSE(out.seen.floatWeights.empty());
        kvetest::ScratchDir dir;
        const std::string path = dir / "float.txt";
        {
            std::ofstream f(path);
            f << out.seen.sizes[0] << " " << out.seen.sizes[1] << " " << out.seen.sizes[2] << "\n";
            for (float w : out.seen.floatWeights)
                f << kvetest::oracleArg(w) << "\n";
        }
        const std::vector<double> expected = kvetest::runOracle("speaker_adapt_quantise.py", {path});
        const cnnC *net = subjectOf(spk.get(), 1).net;
        ASSERT_EQ(expected.size(), size_t(net->scaleCount) + net->weightCount);
        size_t wrongScales = 0, wrongWeights = 0;
        for (uint32_t r = 0; r < net->scaleCount; ++r)
            wrongScales += net->rowScales[r] != int16_t(expected[r]);
        for (uint32_t i = 0; i < net->weightCount; ++i)
            wrongWeights += net->weights[i] != int8_t(expected[net->scaleCount + i]);
        EXPECT_EQ(wrongScales, 0u);
        EXPECT_EQ(wrongWeights, 0u);
        if (rate == 0.0f) {
            EXPECT_EQ(net->rowScales[0], 1);
            EXPECT_EQ(net->rowScales[1], 32767);
            EXPECT_EQ(net->weights[s0], -128);
        }
        EXPECT_EQ(net->tableLength, CNN_TABLE_LENGTH);
        EXPECT_EQ(std::memcmp(net->sigmoidTable, model().net->sigmoidTable, CNN_TABLE_LENGTH * 2), 0);
        EXPECT_EQ(std::memcmp(net->logSigmoidTable, model().net->logSigmoidTable, CNN_TABLE_LENGTH * 2), 0);
    }
    cnnFree(base);
}

// ---- ignore lists ----

std::vector<int16_t> outputsNamed(const std::string &text)
{
    std::set<int16_t> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const int o = outputNamed(model().names, text.substr(at, end - at));
        if (o >= 0 && o < model().net->sizes[2])
            out.insert(int16_t(o));
        at = end + 1;
    }
    return {out.begin(), out.end()};
}

TEST(SpeakerAdapt, IgnoreListsResolveToTheModelsPhones)
{
    const uint32_t d2 = model().net->sizes[2];
    struct IgnoreCase {
        const char *list;
        std::string phones;
    };
    const std::vector<IgnoreCase> cases = {
        {nullptr, ".pau .garbage .any .nota"}, // the special units are no outputs of this network
        {"", ""},
        {"IGNORE_PAUSE", ".pau"},
        {"IGNORE_SV_DEFAULT", ".pau b b-j b: b_c c c' c-h d d-j d: d_c dr dr: g g-j g: g_c J K k k' k-h k-j K: k: k_c "
                              "k_h p p' p-h p-j p: p_c p_h t t' t-h t-j t: t_c t_h tq tq: tr tr: t_( z D v s T f h"},
        {"IGNORE_RTA_DEFAULT", ".pau M m m-j M: m: n n-j n: n[ ng ng: nj nj: Nq nr nr: ? ?: b b-j b: b_c c c' c-h d "
                               "d-j d: d_c dr dr: g g-j g: g_c J K k k' k-h k-j K: k: k_c k_h p p' p-h p-j p: p_c "
                               "p_h t t' t-h t-j t: t_c t_h tq tq: tr tr:"},
        {"n  nosuchphone .any", "n .any"},
    };
    // One recording with two frames of every category.
    std::vector<Segment> every;
    for (uint32_t c = 0; c < d2; ++c)
        every.push_back({int(c), 2});
    for (const IgnoreCase &c : cases) {
        SCOPED_TRACE(c.list == nullptr ? "null" : c.list);
        const std::vector<int16_t> expected = outputsNamed(c.phones);
        if (c.list != nullptr && std::strncmp(c.list, "IGNORE_", 7) == 0 && std::strlen(c.list) > 12) {
            EXPECT_GE(expected.size(), 8u); // the model has plosives and fricatives of the list
        }
        SpeakerPtr spk = makeSpeaker({{1, {every}}});
        Call call;
        call.mode = SPEAKER_ADAPT_PLAIN;
        call.ignore = c.list;
        call.passes = 0;
        const Outcome out = adapt(spk.get(), 1, call);
        ASSERT_EQ(out.result, 1) << out.printed;
        const spkrSubject &s = subjectOf(spk.get(), 1);
        EXPECT_EQ(std::vector<int16_t>(s.ignoreCats, s.ignoreCats + s.nIgnoreCats), expected);
        std::vector<uint16_t> trained;
        for (uint32_t o = 0; o < d2; ++o)
            if (!std::binary_search(expected.begin(), expected.end(), int16_t(o)))
                trained.push_back(uint16_t(o));
        EXPECT_EQ(out.classes, trained);
    }
}

// ---- real speech ----

// Front-end frames of a rendering, each labelled with the base network's best output.
void framesOfSpeech(const std::string &voice, int speed, std::vector<std::vector<int16_t>> &frames,
                                std::vector<int> &labels)
{
    const speech_render::Samples &x = speech_render::render(voice, "open the door", 16000, speed);
    EXPECT_GT(x.size(), 8000u);
    imfccddTables *tables = model().record<imfccddTables>("mfccdd/iconstant6");
    imfccddState *state = imfccddInit(tables);
    const uint32_t count = imfccddNumFrames(state, uint32_t(x.size()), 1);
    frames.assign(count, std::vector<int16_t>(kFeatDim));
    std::vector<int16_t *> rows;
    for (auto &f : frames)
        rows.push_back(f.data());
    imfccddProcess(state, x.data(), uint32_t(x.size()), rows.data(), count, nullptr, 1);
    imfccddFree(state);
    cnnScorer *scorer = cnnInit(model().net);
    std::vector<int16_t> scores(model().net->sizes[2]);
    labels.clear();
    for (const auto &f : frames) {
        cnnScoreFrame(scorer, f.data(), scores.data(), nullptr);
        labels.push_back(int(std::max_element(scores.begin(), scores.end()) - scores.begin()));
    }
    cnnFreeBuffers(scorer);
}

void keepSpeech(Speaker *spk, uint16_t id, const std::vector<std::vector<int16_t>> &frames,
                const std::vector<int> &labels)
{
    spkrSubject &s = subjectOf(spk, id);
    std::vector<int16_t> data;
    for (size_t f = 0; f < frames.size(); ++f) {
        data.push_back(int16_t(labels[f]));
        data.insert(data.end(), frames[f].begin(), frames[f].end());
    }
    const size_t grown = (s.nRecordings + 1) * sizeof(speakerVecShort);
    s.recordings = static_cast<speakerVecShort *>(dbRealloc(s.recordings, grown));
    auto *block = static_cast<int16_t *>(dbMalloc(data.size() * sizeof(int16_t)));
    std::memcpy(block, data.data(), data.size() * sizeof(int16_t));
    s.recordings[s.nRecordings++] = speakerVecShort{uint32_t(data.size()), block, 0, 0};
}

// Mean over the frames of the subject network's score minus the anti network's, at each frame's label.
double meanMargin(const spkrSubject &s, const std::vector<std::vector<int16_t>> &frames, const std::vector<int> &labels)
{
    cnnScorer *own = cnnInit(s.net);
    cnnScorer *anti = cnnInit(s.antiNet);
    std::vector<int16_t> a(s.net->sizes[2]), b(s.antiNet->sizes[2]);
    double sum = 0.0;
    for (size_t f = 0; f < frames.size(); ++f) {
        cnnScoreFrame(own, frames[f].data(), a.data(), nullptr);
        cnnScoreFrame(anti, frames[f].data(), b.data(), nullptr);
        sum += (a[labels[f]] - b[labels[f]]) / 1024.0;
    }
    cnnFreeBuffers(own);
    cnnFreeBuffers(anti);
    return sum / double(frames.size());
}

// A subject adapted against another voice scores a fresh rendering of its own voice above its anti network, and
// the other voice below it.
TEST(SpeakerAdapt, AdaptedNetworkPrefersItsOwnVoiceOnRealSpeech)
{
    std::vector<std::vector<int16_t>> ownFrames, otherFrames, ownFresh, otherFresh;
    std::vector<int> ownLabels, otherLabels, ownFreshLabels, otherFreshLabels;
    framesOfSpeech("en-us+m3", 150, ownFrames, ownLabels);
    framesOfSpeech("en-us+f2", 150, otherFrames, otherLabels);
    framesOfSpeech("en-us+m3", 175, ownFresh, ownFreshLabels);
    framesOfSpeech("en-us+f2", 175, otherFresh, otherFreshLabels);
    SpeakerPtr spk(Speaker_create(1, 5, 10, 10, kFeatDim));
    Speaker_addSubject(spk.get(), 2);
    keepSpeech(spk.get(), 1, ownFrames, ownLabels);
    keepSpeech(spk.get(), 2, otherFrames, otherLabels);
    Call call;
    call.framesPerClass = 20;
    call.passes = kUnderSanitizers ? 2 : 4;
    call.rate = 0.05f;
    const Outcome out = adapt(spk.get(), 1, call);
    ASSERT_EQ(out.result, 1) << out.printed;
    const spkrSubject &s = subjectOf(spk.get(), 1);
    const double own = meanMargin(s, ownFresh, ownFreshLabels);
    const double other = meanMargin(s, otherFresh, otherFreshLabels);
    // Mean log-likelihood ratios in natural-log units: about +2 for the own voice and -1.7 for the other here.
    EXPECT_GT(own, 0.5) << "other " << other;
    EXPECT_LT(other, -0.5) << "own " << own;
}

} // namespace adapt_test
