// A search serves one live recognizer at a time: its decoder holds one utterance's state, so a second recognizer's
// bind is refused while the first holds the search, the search passes on once that one is destroyed or bound
// elsewhere, and a recognizer, its search and its session may be destroyed in any order.
#include <gtest/gtest.h>

#include "Recognizer/Api/Handles.h"
#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Api/SpeechRender.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace search_binding_test {

using recognizer_handles::kModels;
using recognizer_handles::Recog;
using recognizer_handles::Search;
using recognizer_handles::Session;

constexpr const char *kRefusal = "qhvRecogInit failed: search is bound to another recognizer.";
constexpr size_t kBlock = 480;

// A recognizer on spot.model with a session of its own, as each part of a host that listens would hold one, and the
// texts of the spots its pipe reported.
struct Listener {
    Session session{qhvSessionCreate()};
    Recog recog{qhvRecogCreateFromFile(session.get(), (kModels + "spot.model").c_str(), kBlock, 65535, 0)};
    std::vector<std::string> spots;

    Search makeSearch(const char *file = "spot.search") const
    {
        Search search(qhvSearchCreateFromFile(session.get(), recog.get(), (kModels + file).c_str(), 0));
        EXPECT_NE(search, nullptr) << error();
        return search;
    }
    int bind(qhvSearch_t *search) const
    {
        return qhvRecogInit(session.get(), recog.get(), search, QHV_INIT_MODE_WORD_ALIGN);
    }
    std::string error() const { return qhvGetLastError(session.get()); }

    // Pipes the block at `at` of the samples in search-only mode and keeps the text of a spot it reports.
    void pipeBlock(const speech_render::Samples &x, size_t at)
    {
        const size_t n = std::min(kBlock, x.size() - at);
        uint16_t status = 0;
        ASSERT_EQ(qhvRecogPipe(session.get(), recog.get(), n, x.data() + at, QHV_PIPE_SEARCH_ONLY, &status), 1)
            << error();
        if (status != QHV_PIPE_STATUS_RESULT)
            return;
        float score = 0;
        char *text = nullptr;
        ASSERT_EQ(qhvRecogResult(session.get(), recog.get(), &score, &text, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
                  1)
            << error();
        spots.emplace_back(text != nullptr ? text : "<null>");
    }
    void pipeAll(const speech_render::Samples &x)
    {
        for (size_t at = 0; at < x.size(); at += kBlock)
            pipeBlock(x, at);
    }
};

// Both listeners hear the samples block by block in turns, on one thread.
void pipeInTurns(Listener &a, Listener &b, const speech_render::Samples &x)
{
    for (size_t at = 0; at < x.size(); at += kBlock) {
        a.pipeBlock(x, at);
        b.pipeBlock(x, at);
    }
}

// The three phrases among everyday words in a voice the model never heard, under pink noise 20 dB down, and what a
// recognizer with a search of its own spots in them: what every recognizer below must spot too. Each scene is
// rendered and heard once for all the tests that use it.
struct Scene {
    speech_render::Samples x;
    std::vector<std::string> alone;
};

const Scene &sceneSaidBy(const speech_render::Voice &voice, uint32_t seed)
{
    static std::map<std::pair<std::string, uint32_t>, Scene> scenes;
    const auto key = std::make_pair(std::string(voice.name), seed);
    if (const auto found = scenes.find(key); found != scenes.end())
        return found->second;
    Scene scene;
    const std::vector<speech_render::Said> said =
        speech_render::phrasesAmong({"play music", "lights off", "open the door"},
                                    {"what time is it", "call mother", "the garden is green"}, 1, 1, seed);
    const speech_render::Stream stream = speech_render::compose(voice, said, {16000, 0.5, 0.8, 0.8, 1.0, seed});
    scene.x = speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 20.0, seed);
    if (!scene.x.empty()) {
        Listener alone;
        Search search = alone.makeSearch();
        EXPECT_EQ(alone.bind(search.get()), 1) << alone.error();
        alone.pipeAll(scene.x);
        scene.alone = alone.spots;
    }
    return scenes.emplace(key, std::move(scene)).first->second;
}

const speech_render::Voice kFirstVoice{"en-us+f2", 165, 55};
const speech_render::Voice kSecondVoice{"en-gb-x-rp+f5", 145, 65};

TEST(SearchBinding, ASecondRecognizerIsRefusedAndNeitherLosesItsSpots)
{
    const Scene &scene = sceneSaidBy(kFirstVoice, 3);
    const speech_render::Samples &x = scene.x;
    ASSERT_FALSE(x.empty());
    const std::vector<std::string> &alone = scene.alone;
    ASSERT_GE(alone.size(), 2u);

    Listener first, second, unbound;
    Search shared = first.makeSearch();
    Search own = second.makeSearch();
    ASSERT_EQ(first.bind(shared.get()), 1) << first.error();
    ASSERT_EQ(second.bind(own.get()), 1) << second.error();

    // A refused bind changes nothing: the second keeps its own search, the third stays without one.
    EXPECT_EQ(second.bind(shared.get()), 0);
    EXPECT_EQ(second.error(), kRefusal);
    EXPECT_EQ(second.recog->search, own.get());
    EXPECT_EQ(unbound.bind(shared.get()), 0);
    EXPECT_EQ(unbound.error(), kRefusal);
    EXPECT_EQ(unbound.recog->search, nullptr);
    // Binding the holder again is no second recognizer.
    ASSERT_EQ(first.bind(shared.get()), 1) << first.error();

    pipeInTurns(first, second, x);
    EXPECT_EQ(first.spots, alone);
    EXPECT_EQ(second.spots, alone);

    // A file of no network gives a search without a decoder: there is no state to share, so any recognizer binds it.
    const std::string empty = ::testing::TempDir() + "search_binding_empty.obj";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    Search none(qhvSearchCreateFromFile(first.session.get(), first.recog.get(), empty.c_str(), 0));
    ASSERT_NE(none, nullptr) << first.error();
    EXPECT_EQ(first.bind(none.get()), 1) << first.error();
    EXPECT_EQ(second.bind(none.get()), 1) << second.error();
    std::remove(empty.c_str());
}

TEST(SearchBinding, TheSearchPassesOnWhenItsRecognizerLetsGo)
{
    const Scene &scene = sceneSaidBy(kSecondVoice, 5);
    const speech_render::Samples &x = scene.x;
    ASSERT_FALSE(x.empty());
    const std::vector<std::string> &alone = scene.alone;
    ASSERT_GE(alone.size(), 2u);

    enum class LetGo { Destroyed, BoundElsewhere, BoundToNone };
    struct Case {
        const char *what;
        LetGo how;
    };
    const Case cases[] = {
        {"the first recognizer destroyed", LetGo::Destroyed},
        {"the first recognizer bound to another search", LetGo::BoundElsewhere},
        {"the first recognizer bound to no search", LetGo::BoundToNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Listener first, second;
        Search search = first.makeSearch();
        Search other = first.makeSearch();
        ASSERT_EQ(first.bind(search.get()), 1) << first.error();
        first.pipeAll(x);
        EXPECT_EQ(first.spots, alone);
        first.spots.clear();

        if (c.how == LetGo::Destroyed)
            first.recog.reset();
        else
            ASSERT_EQ(first.bind(c.how == LetGo::BoundElsewhere ? other.get() : nullptr), 1) << first.error();
        ASSERT_EQ(second.bind(search.get()), 1) << second.error();

        if (c.how == LetGo::BoundElsewhere) {
            // Each with a decoder of its own, the two listen side by side.
            pipeInTurns(first, second, x);
            EXPECT_EQ(first.spots, alone);
        } else {
            second.pipeAll(x);
        }
        EXPECT_EQ(second.spots, alone);
        if (first.recog != nullptr) {
            EXPECT_EQ(first.bind(search.get()), 0);
            EXPECT_EQ(first.error(), kRefusal);
        }
    }
}

TEST(SearchBinding, ARecognizerWhoseSearchIsDestroyedPipesNoSearchUntilBoundAgain)
{
    const Scene &scene = sceneSaidBy(kFirstVoice, 3);
    const speech_render::Samples &x = scene.x;
    ASSERT_FALSE(x.empty());
    const std::vector<std::string> &alone = scene.alone;
    ASSERT_GE(alone.size(), 2u);

    Listener listener;
    Search search = listener.makeSearch();
    ASSERT_EQ(listener.bind(search.get()), 1) << listener.error();
    search.reset();
    uint16_t status = 0;
    EXPECT_EQ(
        qhvRecogPipe(listener.session.get(), listener.recog.get(), kBlock, x.data(), QHV_PIPE_SEARCH_ONLY, &status), 0);
    EXPECT_EQ(listener.error(), "qhvRecogPipe failed: no search object, sdet only");
    EXPECT_EQ(qhvRecogReset(listener.session.get(), listener.recog.get()), 1) << listener.error();

    Search again = listener.makeSearch();
    ASSERT_EQ(listener.bind(again.get()), 1) << listener.error();
    listener.pipeAll(x);
    EXPECT_EQ(listener.spots, alone);
}

TEST(SearchBinding, RecognizerSearchAndSessionMayBeDestroyedInAnyOrder)
{
    const speech_render::Samples &x = sceneSaidBy(kFirstVoice, 3).x;
    ASSERT_FALSE(x.empty());
    enum Part { kRecognizer, kSearch, kSession };
    std::array<int, 3> order = {kRecognizer, kSearch, kSession};
    do {
        SCOPED_TRACE(::testing::Message() << "order " << order[0] << order[1] << order[2]);
        Listener listener;
        Search search = listener.makeSearch();
        ASSERT_EQ(listener.bind(search.get()), 1) << listener.error();
        for (size_t at = 0; at < std::min<size_t>(x.size(), 20 * kBlock); at += kBlock)
            listener.pipeBlock(x, at);
        for (int part : order) {
            if (part == kRecognizer)
                listener.recog.reset();
            else if (part == kSearch)
                search.reset();
            else
                listener.session.reset();
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(SearchBinding, AHybridAndItsMembersHoldTheirSearchesUntilTheHybridIsDestroyed)
{
    const Scene &scene = sceneSaidBy(kSecondVoice, 5);
    const speech_render::Samples &x = scene.x;
    ASSERT_FALSE(x.empty());
    const std::vector<std::string> &alone = scene.alone;
    ASSERT_GE(alone.size(), 2u);

    Listener hybrid, member, other;
    // The member was bound before it joined: the hybrid, which owns it from then on, lets go of its search too.
    Search memberSearch = member.makeSearch();
    ASSERT_EQ(member.bind(memberSearch.get()), 1) << member.error();
    qhvRecog_t *members[2] = {hybrid.recog.get(), member.recog.get()};
    ASSERT_EQ(
        qhvRecogCreateHybrid(hybrid.session.get(), members, nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 1)
        << hybrid.error();
    qhvRecog_t *joined = member.recog.release();
    Search hybridSearch = hybrid.makeSearch();
    ASSERT_EQ(hybrid.bind(hybridSearch.get()), 1) << hybrid.error();

    struct Refusal {
        const char *what;
        qhvRecog_t *recog;
        qhvSearch_t *search;
    };
    const Refusal refusals[] = {
        {"another recognizer, the hybrid's search", other.recog.get(), hybridSearch.get()},
        {"another recognizer, the member's search", other.recog.get(), memberSearch.get()},
        {"the member, the hybrid's search", joined, hybridSearch.get()},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(qhvRecogInit(other.session.get(), r.recog, r.search, QHV_INIT_MODE_WORD_ALIGN), 0);
        EXPECT_EQ(other.error(), kRefusal);
    }

    hybrid.recog.reset();
    ASSERT_EQ(other.bind(hybridSearch.get()), 1) << other.error();
    ASSERT_EQ(other.bind(memberSearch.get()), 1) << other.error();
    other.pipeAll(x);
    EXPECT_EQ(other.spots, alone);
}

} // namespace search_binding_test
