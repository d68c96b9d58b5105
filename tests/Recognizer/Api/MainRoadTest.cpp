// The recognizer's main road with the committed keyword model (tools/models/): speech of voices the model never
// heard, rendered by espeak-ng at 22.05 kHz, brought to the model's 16 kHz by the recognizer's own converter, noise
// mixed in, piped in search-only mode block by block. The three phrases said among other words are spotted with the
// right text where they were said; other speech gives few false spots; the block size changes nothing; the DNN form
// of the model spots as the compact one; the N-best search with the speech detector gives distinct hypotheses and
// the speech range of the utterance; phrases compiled by the library spot as the committed search does; and the
// spotting is held beside PocketSphinx's keyphrase spotter on the same audio, which should find fewer with more
// false reports.
#include <gtest/gtest.h>

#include "SpeechRender.h"

#include "Recognizer/Api/RecognizerRecord.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_search.h>
#include "Recognizer/Api/Handles.h"
#include "support/SlowBuilds.h"

#if defined(KVE_TEST_POCKETSPHINX)
#include <pocketsphinx.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace main_road_test {

using speech_render::Noise;
using speech_render::Samples;

using recognizer_handles::kModels;
const std::vector<std::string> kPhrases = {"play music", "lights off", "open the door"};
constexpr int kRenderRate = 22050;
constexpr int kModelRate = 16000;
// How far from where a phrase was said its reported begin and end may lie.
constexpr double kToleranceMs = 150.0;
constexpr double kLooseToleranceMs = 250.0;
constexpr float kSpotDelayMs = 300.0f;

constexpr bool kShortRun = kvetest::kSlowBuild;

// Voices the model's training and tuning never heard: British, Caribbean, Scottish, American and RP speakers.
const std::vector<speech_render::Voice> kVoices = {
    {"en+m3", 150, 40},    {"en-029+f4", 160, 60},         {"en-gb-scotland+f1", 155, 50},
    {"en-us+f2", 165, 55}, {"en-us+m4", 175, 35}, {"en-gb-x-rp+f5", 145, 65},
};
// Under the sanitizers or an emulator, whose runs are slow: the first three voices, one round of the three phrases
// each, and a minute of other speech.
const size_t kVoiceCount = kShortRun ? 3 : kVoices.size();
constexpr int kRounds = kShortRun ? 1 : 3;
constexpr double kOtherMinutes = kShortRun ? 1.0 : 10.0;

// Words of everyday speech that are none of the phrases' words: what is said around the phrases and as other speech.
const std::vector<std::string> kOtherWords = {
    "kitchen", "window", "weather", "today", "call", "mother", "timer", "minutes", "five", "seven", "nine",
    "hello", "yes", "no", "cancel", "pause", "start", "coffee", "garden", "radio", "alarm", "tomorrow", "set",
    "what", "time", "is", "it", "blue", "green", "heat", "morning", "evening", "bedroom", "stop", "turn", "up",
    "down", "volume", "next", "song", "close", "yellow", "river", "mountain", "paper", "pencil", "table", "chair",
    "letter", "water", "bread", "butter", "summer", "winter", "city", "market", "station", "travel", "early",
    "later", "quickly", "slowly", "happy", "simple", "number", "twenty", "hundred", "friend", "family", "teacher",
    "student", "doctor", "picture", "orange", "purple", "silver", "ocean", "forest", "island", "bridge", "street",
    "house", "a", "of", "to", "in", "for", "with", "from", "about", "over", "under", "after", "before", "because",
    "we", "they", "she", "he", "you", "will", "can", "should", "was", "were", "have", "had", "go", "went", "make",
    "see", "look", "find", "give", "tell", "work", "school", "car", "road", "lunch", "dinner", "night", "week",
};
const std::vector<std::string> kAround = {"kitchen window", "weather today", "call mother", "set a timer",
                                          "what time is it", "turn up the volume", "good morning",
                                          "the garden is green", "next song please", "cancel the alarm"};

// `count` texts of `words` words each, drawn from the other words.
std::vector<std::string> otherSentences(size_t count, size_t words, uint32_t seed)
{
    return speech_render::sentencesOf(kOtherWords, count, words, seed);
}

// A recognizer of a committed model bound to a committed search, as a host sets one up with the defaults: buffers
// for blocks of up to 10080 samples, init mode 2 (3 with the speech detector, for N-best alignments).
struct Recognizer {
    recognizer_handles::Session session{qhvSessionCreate()};
    recognizer_handles::Recog recog;
    recognizer_handles::Search search;
    std::string failure;

    Recognizer(const std::string &model, const std::string &searchFile, uint16_t nbest = 1, bool detector = false)
    {
        recog.reset(qhvRecogCreateFromFile(session.get(), (kModels + model).c_str(), 10080, 65535, detector));
        if (recog != nullptr && !searchFile.empty())
            search.reset(qhvSearchCreateFromFile(session.get(), recog.get(), (kModels + searchFile).c_str(), nbest));
        // A spot reported as soon as the phrase may end cuts its last word at that moment; 300 ms later the whole
        // phrase is behind the decoder and the alignment can be held to where it was said.
        if (search != nullptr && search->fast != nullptr &&
            qhvPhrasespotConfigSet(session.get(), recog.get(), search.get(), PS_DELAY, kSpotDelayMs) != 1)
            search.reset();
        const bool bound = recog != nullptr && (searchFile.empty() || search != nullptr) &&
                           qhvRecogInit(session.get(), recog.get(), search.get(), detector ? 3 : 2);
        if (!bound)
            failure = qhvGetLastError(session.get());
    }
    qhvSession_t *s() const { return session.get(); }
    qhvRecog_t *r() const { return recog.get(); }
    std::string error() const { return qhvGetLastError(session.get()); }
};

// Samples at `rate` brought to the model's rate by the recognizer's converter, fed in pieces of 100 ms and flushed.
Samples toModelRate(const Samples &in, int rate)
{
    Recognizer converter("spot.model", "");
    Samples out;
    if (!converter.failure.empty()) {
        ADD_FAILURE() << converter.failure;
        return out;
    }
    const size_t piece = static_cast<size_t>(rate / 10);
    // Pieces of the input, then one of no samples: that flushes the filter's history.
    for (size_t at = 0;; at += piece) {
        const uint64_t count = at < in.size() ? std::min(piece, in.size() - at) : 0;
        int16_t *made = nullptr;
        uint64_t madeCount = 0;
        if (!qhvRecogSampleConvert(converter.s(), converter.r(), static_cast<uint64_t>(rate),
                                   in.data() + std::min(at, in.size()), count, &made, &madeCount)) {
            ADD_FAILURE() << "conversion failed: " << converter.error();
            return out;
        }
        out.insert(out.end(), made, made + madeCount);
        qhvFree(made);
        if (count == 0)
            break;
    }
    return out;
}

// What was said where, as milliseconds of the stream.
struct Said {
    std::string text;
    double begin = 0, end = 0;
};

// A stream at the model's rate with the phrases it holds.
struct Scene {
    Samples samples;
    std::vector<Said> phrases;
    std::vector<Said> texts; // everything said, the phrases among it
    double minutes() const { return static_cast<double>(samples.size()) / kModelRate / 60.0; }
};

Scene sceneOf(const speech_render::Stream &stream, Noise noise, uint32_t seed)
{
    Scene scene;
    scene.samples = toModelRate(speech_render::mixNoise(stream.samples, noise, 20.0, seed), stream.rate);
    for (const speech_render::Placed &p : stream.items) {
        const Said said{p.text, speech_render::milliseconds(p.at.begin, stream.rate),
                        speech_render::milliseconds(p.at.end, stream.rate)};
        scene.texts.push_back(said);
        if (p.phrase)
            scene.phrases.push_back(said);
    }
    return scene;
}

// The phrases among other words in a voice, with noise 20 dB below the speech; made once per program.
const Scene &phraseScene(size_t voice, Noise noise)
{
    static std::map<std::pair<size_t, Noise>, Scene> made;
    auto found = made.find({voice, noise});
    if (found != made.end())
        return found->second;
    const uint32_t seed = static_cast<uint32_t>(17 + voice);
    speech_render::StreamShape shape;
    shape.rate = kRenderRate;
    shape.seed = seed;
    const speech_render::Stream stream = speech_render::compose(
        kVoices[voice], speech_render::phrasesAmong(kPhrases, kAround, kRounds, 1 + static_cast<int>(voice % 2), seed),
        shape);
    EXPECT_FALSE(stream.samples.empty()) << "no speech for " << kVoices[voice].name;
    return made.emplace(std::make_pair(voice, noise), sceneOf(stream, noise, seed * 7 + 1)).first->second;
}

// Other speech only, in every voice in turn, about kOtherMinutes in all.
const Scene &otherSpeech()
{
    static Scene scene;
    if (!scene.samples.empty())
        return scene;
    speech_render::StreamShape shape;
    shape.rate = kRenderRate;
    // Texts of 20 words last about 7 s.
    const size_t perVoice = static_cast<size_t>(std::ceil(kOtherMinutes * 60.0 / 7.0 / kVoiceCount));
    for (size_t v = 0; v < kVoiceCount; ++v) {
        std::vector<speech_render::Said> texts;
        for (const std::string &s : otherSentences(perVoice, 20, static_cast<uint32_t>(101 + v)))
            texts.push_back({s, false});
        shape.seed = static_cast<uint32_t>(201 + v);
        const speech_render::Stream stream = speech_render::compose(kVoices[v], texts, shape);
        EXPECT_FALSE(stream.samples.empty()) << "no speech for " << kVoices[v].name;
        const Noise noise = v % 2 == 0 ? Noise::White : Noise::Pink;
        const Scene part = sceneOf(stream, noise, static_cast<uint32_t>(301 + v));
        const double offset = speech_render::milliseconds(scene.samples.size(), kModelRate);
        for (const Said &said : part.texts)
            scene.texts.push_back({said.text, offset + said.begin, offset + said.end});
        scene.samples.insert(scene.samples.end(), part.samples.begin(), part.samples.end());
    }
    return scene;
}

// A reported phrase: text, begin and end of its words in milliseconds of the stream, score.
struct Spot {
    std::string text;
    double begin = 0, end = 0;
    float score = 0;
};

// Begin of the first and end of the last line of an alignment text ("begin end label score" per word, in ms).
bool alignmentSpan(const char *align, double *begin, double *end)
{
    if (align == nullptr)
        return false;
    std::istringstream lines(align);
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        double b = 0, e = 0;
        if (!(words >> b >> e))
            return false;
        if (!any)
            *begin = b;
        *end = e;
        any = true;
    }
    return any;
}

// Reads the spot after a status 3; its alignment counts from the recognizer's reset.
bool readSpot(const Recognizer &rec, std::vector<Spot> *spots)
{
    float score = 0;
    char *text = nullptr, *align = nullptr;
    if (!qhvRecogResult(rec.s(), rec.r(), &score, &text, &align, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        ADD_FAILURE() << rec.error();
        return false;
    }
    Spot spot;
    spot.text = text != nullptr ? text : "";
    spot.score = score;
    EXPECT_TRUE(alignmentSpan(align, &spot.begin, &spot.end)) << "no word alignment for \"" << spot.text << "\"";
    spots->push_back(spot);
    return true;
}

// The stream piped in search-only mode in blocks of `block` samples as a spotting host does: continuously from one
// reset, each spot read before piping on, the end flushed.
std::vector<Spot> spotStream(const Recognizer &rec, const Samples &x, size_t block)
{
    std::vector<Spot> spots;
    if (!qhvRecogReset(rec.s(), rec.r())) {
        ADD_FAILURE() << rec.error();
        return spots;
    }
    for (size_t at = 0; at < x.size(); at += block) {
        const size_t n = std::min(block, x.size() - at);
        uint16_t status = 0;
        if (!qhvRecogPipe(rec.s(), rec.r(), n, x.data() + at, QHV_PIPE_SEARCH_ONLY, &status)) {
            ADD_FAILURE() << rec.error();
            return spots;
        }
        if (status == 3 && !readSpot(rec, &spots))
            return spots;
    }
    uint16_t status = 0;
    if (!qhvRecogPipeFlush(rec.s(), rec.r(), QHV_PIPE_SEARCH_ONLY, &status))
        ADD_FAILURE() << rec.error();
    else if (status == 3)
        readSpot(rec, &spots);
    return spots;
}

// Spots held against what was said: a spot is right when it names the phrase said where it overlaps (within the
// tolerance) and no earlier spot took that phrase; every other spot is false.
struct Tally {
    int said = 0, right = 0, falseSpots = 0, aligned = 0;
    double worstBegin = 0, worstEnd = 0; // ms, of the right spots
    void add(const Tally &t)
    {
        said += t.said;
        right += t.right;
        falseSpots += t.falseSpots;
        aligned += t.aligned;
        worstBegin = std::max(worstBegin, t.worstBegin);
        worstEnd = std::max(worstEnd, t.worstEnd);
    }
    double recall() const { return said == 0 ? 0.0 : static_cast<double>(right) / said; }
};

Tally judge(const std::vector<Said> &phrases, const std::vector<Spot> &spots)
{
    Tally t;
    t.said = static_cast<int>(phrases.size());
    std::vector<bool> taken(phrases.size(), false);
    for (const Spot &s : spots) {
        size_t best = phrases.size();
        double bestOverlap = 0;
        for (size_t k = 0; k < phrases.size(); ++k) {
            const double overlap = std::min(s.end, phrases[k].end + kToleranceMs) -
                                   std::max(s.begin, phrases[k].begin - kToleranceMs);
            if (!taken[k] && overlap > bestOverlap) {
                best = k;
                bestOverlap = overlap;
            }
        }
        if (best == phrases.size() || phrases[best].text != s.text) {
            ++t.falseSpots;
            continue;
        }
        taken[best] = true;
        ++t.right;
        const double db = std::abs(s.begin - phrases[best].begin), de = std::abs(s.end - phrases[best].end);
        t.worstBegin = std::max(t.worstBegin, db);
        t.worstEnd = std::max(t.worstEnd, de);
        if (db <= kToleranceMs && de <= kToleranceMs)
            ++t.aligned;
    }
    return t;
}

// The spots of spot.model and spot.search on one voice's phrases, per noise and block size; made once per program.
const std::vector<Spot> &spotsOf(size_t voice, Noise noise, size_t block)
{
    static std::map<std::tuple<size_t, Noise, size_t>, std::vector<Spot>> made;
    const auto key = std::make_tuple(voice, noise, block);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    // A new recognizer for each stream: the front end carries its cepstral mean from one stream into the next.
    Recognizer rec("spot.model", "spot.search");
    std::vector<Spot> spots;
    if (rec.failure.empty())
        spots = spotStream(rec, phraseScene(voice, noise).samples, block);
    else
        ADD_FAILURE() << rec.failure;
    return made.emplace(key, std::move(spots)).first->second;
}

const Noise kNoises[] = {Noise::White, Noise::Pink};

TEST(MainRoad, HeldOutVoicesInNoiseSpotThePhrasesWhereTheyWereSaid)
{
    Tally all;
    for (Noise noise : kNoises)
        for (size_t v = 0; v < kVoiceCount; ++v) {
            const Tally t = judge(phraseScene(v, noise).phrases, spotsOf(v, noise, 480));
            std::printf("%-18s %-5s noise: %d of %d spotted, %d within %.0f ms, %d false; worst begin %.0f ms, "
                        "end %.0f ms\n",
                        kVoices[v].name.c_str(), speech_render::noiseName(noise), t.right, t.said, t.aligned,
                        kToleranceMs, t.falseSpots, t.worstBegin, t.worstEnd);
            all.add(t);
        }
    std::printf("all: %d of %d spotted (%.1f%%), %d within %.0f ms, %d false\n", all.right, all.said,
                100.0 * all.recall(), all.aligned, kToleranceMs, all.falseSpots);
    // In the short run 18 phrases of three voices, the hardest among them, stand for the 108 of the optimised
    // run, which holds the 80%.
    EXPECT_GE(all.recall(), kShortRun ? 0.6 : 0.8);
    // Most spots lie within 150 ms of the rendering at both ends (three in four; half in the short run's sample, which
    // holds the hardest voices). A word's begin is where the decoder leaves its first phone, so a phrase that opens
    // with a long vowel begins a little later than 150 ms; none lies further than 250 ms. A clock or rate fault,
    // which moves every spot, fails both bounds.
    EXPECT_GE(all.aligned, kShortRun ? all.right / 2 : all.right * 3 / 4);
    EXPECT_LE(all.worstBegin, kLooseToleranceMs);
    EXPECT_LE(all.worstEnd, kLooseToleranceMs);
}

TEST(MainRoad, OtherSpeechGivesFewFalseSpots)
{
    const Scene &scene = otherSpeech();
    Recognizer rec("spot.model", "spot.search");
    ASSERT_EQ(rec.failure, "");
    const std::vector<Spot> spots = spotStream(rec, scene.samples, 480);
    for (const Spot &s : spots) {
        const auto within = std::find_if(scene.texts.begin(), scene.texts.end(),
                                         [&s](const Said &said) { return said.end > s.begin; });
        std::printf("false spot \"%s\" at %.0f-%.0f ms, in \"%s\"\n", s.text.c_str(), s.begin, s.end,
                    within != scene.texts.end() ? within->text.c_str() : "");
    }
    // At most 4 in 10 minutes, for the minutes there are.
    const double bound = 4.0 * scene.minutes() / 10.0;
    std::printf("%zu false spots in %.1f minutes of other speech (bound %.1f)\n", spots.size(), scene.minutes(),
                bound);
    EXPECT_LE(static_cast<double>(spots.size()), bound);
    EXPECT_GE(scene.minutes(), kOtherMinutes * 0.9);
}

TEST(MainRoad, TheBlockSizeChangesNoSpot)
{
    // Blocks of one frame, of three, and of the largest a recognizer takes: the same phrases at the same times.
    for (Noise noise : kNoises)
        for (size_t v = 0; v < kVoiceCount; ++v) {
            const std::vector<Spot> &reference = spotsOf(v, noise, 480);
            for (size_t block : {size_t{160}, size_t{10080}}) {
                const std::vector<Spot> &other = spotsOf(v, noise, block);
                ASSERT_EQ(other.size(), reference.size()) << kVoices[v].name << " block " << block;
                for (size_t k = 0; k < other.size(); ++k) {
                    EXPECT_EQ(other[k].text, reference[k].text) << kVoices[v].name << " block " << block;
                    EXPECT_EQ(other[k].begin, reference[k].begin) << kVoices[v].name << " block " << block;
                    EXPECT_EQ(other[k].end, reference[k].end) << kVoices[v].name << " block " << block;
                    EXPECT_EQ(other[k].score, reference[k].score) << kVoices[v].name << " block " << block;
                }
            }
        }
}

TEST(MainRoad, TheDnnFormOfTheModelSpotsAsTheCompactOne)
{
    for (size_t v = 0; v < kVoiceCount; ++v) {
        Recognizer dnn("spot-dnn.model", "spot.search");
        ASSERT_EQ(dnn.failure, "");
        const std::vector<Spot> &compact = spotsOf(v, Noise::Pink, 480);
        const std::vector<Spot> spots = spotStream(dnn, phraseScene(v, Noise::Pink).samples, 480);
        ASSERT_EQ(spots.size(), compact.size()) << kVoices[v].name;
        for (size_t k = 0; k < spots.size(); ++k) {
            EXPECT_EQ(spots[k].text, compact[k].text) << kVoices[v].name;
            EXPECT_EQ(spots[k].begin, compact[k].begin) << kVoices[v].name;
            EXPECT_EQ(spots[k].end, compact[k].end) << kVoices[v].name;
            EXPECT_EQ(spots[k].score, compact[k].score) << kVoices[v].name;
        }
    }
}

// The phones espeak-ng speaks for a word in a dialect, in the model's notation ("V" and "O" written "^" and ">"),
// stress marks dropped: how the model's searches were given their pronunciations.
std::vector<std::string> phonesOf(const std::string &dialect, const std::string &word)
{
    const std::string command = "espeak-ng -v " + speech_render::shellQuoted(dialect) + " -q -x --sep=' ' " +
                                speech_render::shellQuoted(word);
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    std::vector<std::string> phones;
    std::istringstream words(out);
    std::string p;
    while (words >> p) {
        std::string phone;
        for (char c : p)
            if (c != '\'' && c != ',' && c != ';')
                phone += c == 'V' ? '^' : c == 'O' ? '>' : c;
        if (!phone.empty())
            phones.push_back(phone);
    }
    return phones;
}

// The three phrases compiled by the library against the model's names object, each word with its American and
// British pronunciations, start scores offset by 0 as the committed search's are; null with a failure on error.
searchfC *compiledPhrases(const nnNames *names, float framePeriod)
{
    std::string grammar = "$commands = ";
    std::set<std::string> words;
    for (size_t k = 0; k < kPhrases.size(); ++k) {
        grammar += (k > 0 ? " | " : "") + kPhrases[k];
        std::istringstream split(kPhrases[k]);
        std::string w;
        while (split >> w)
            words.insert(w);
    }
    grammar += ";";
    grError error{};
    grammarNet *net = parseGrammar(grammar.c_str(), 0, nullptr, nullptr, &error);
    std::vector<grammarNet *> prons;
    for (const std::string &word : words) {
        std::vector<std::string> alternatives;
        for (const char *dialect : {"en-us", "en-gb"}) {
            std::string text = "(";
            for (const std::string &phone : phonesOf(dialect, word)) {
                // The grammar language reads a bare ">" as a bracket.
                for (char c : phone)
                    text += c == '>' ? std::string("\\>") : std::string(1, c);
                text += " ";
            }
            text.back() = ')';
            if (std::find(alternatives.begin(), alternatives.end(), text) == alternatives.end())
                alternatives.push_back(text);
        }
        std::string text;
        for (const std::string &a : alternatives)
            text += (text.empty() ? "" : "|") + a;
        if (grammarNet *p = parseWordPronunciation(text.c_str(), word.c_str(), names, 0, &error))
            prons.push_back(p);
        else
            ADD_FAILURE() << word << " \"" << text << "\": " << error.text;
    }
    nnNames *models[1] = {const_cast<nnNames *>(names)};
    grammarNet *expanded = net != nullptr && prons.size() == words.size()
                               ? expandGrammar(net, prons.data(), static_cast<uint32_t>(prons.size()), 0, 1, &error)
                               : nullptr;
    searchfC *search = nullptr;
    if (expanded != nullptr && applyPhoneModels(expanded, models, 1, &error) == 1)
        // As the committed search: a phrase is not reported while its last phone is shorter than the phone's least.
        search = emitSearchNet(expanded, models, 1, 0, nullptr, nullptr, SEARCH_SHORT_AT_SPOT, &error, framePeriod,
                               0.0f, -1.0f);
    if (search == nullptr)
        ADD_FAILURE() << "the phrases did not compile: " << error.text;
    freeGrammar(expanded);
    freeGrammar(net);
    for (grammarNet *p : prons)
        freeGrammar(p);
    return search;
}

TEST(MainRoad, PhrasesCompiledByTheLibrarySpotAsTheCommittedSearch)
{
    for (size_t v = 0; v < kVoiceCount; ++v) {
        Recognizer rec("spot.model", "");
        ASSERT_EQ(rec.failure, "");
        searchfC *net = compiledPhrases(rec.r()->rom->names, rec.r()->fex->framePeriodMs);
        ASSERT_NE(net, nullptr);
        const qhvSearchStaticTable table{1, &net};
        rec.search.reset(qhvSearchCreateFromStatic(rec.s(), rec.r(), &table, 0, 1));
        ASSERT_NE(rec.search, nullptr) << rec.error();
        ASSERT_EQ(qhvPhrasespotConfigSet(rec.s(), rec.r(), rec.search.get(), PS_DELAY, kSpotDelayMs), 1);
        ASSERT_TRUE(qhvRecogInit(rec.s(), rec.r(), rec.search.get(), 2)) << rec.error();
        const std::vector<Spot> spots = spotStream(rec, phraseScene(v, Noise::Pink).samples, 480);
        const std::vector<Spot> &committed = spotsOf(v, Noise::Pink, 480);
        rec.search.reset();
        freeSearchNet(net);
        // Within two frames of 10 ms.
        ASSERT_EQ(spots.size(), committed.size()) << kVoices[v].name;
        for (size_t k = 0; k < spots.size(); ++k) {
            EXPECT_EQ(spots[k].text, committed[k].text) << kVoices[v].name;
            EXPECT_NEAR(spots[k].begin, committed[k].begin, 20.0) << kVoices[v].name;
            EXPECT_NEAR(spots[k].end, committed[k].end, 20.0) << kVoices[v].name;
        }
    }
}

TEST(MainRoad, NbestSearchWithTheDetectorGivesDistinctHypothesesAndTheSpeechRange)
{
    // One phrase per utterance, a second of quiet before it and two after, the detector cutting the utterance.
    Recognizer rec("spot.model", "commands.search", 3, true);
    ASSERT_EQ(rec.failure, "");
    // The detector's fast level follows the speech over 100 ms rather than its 300 ms default, which trails the end
    // of the speech by a quarter of a second.
    ASSERT_TRUE(qhvRecogConfigSet(rec.s(), rec.r(), REC_SDET_SHORT_AVERAGE, 100.0f)) << rec.error();
    float leadMargin = 0, endHold = 0;
    ASSERT_TRUE(qhvRecogConfigGet(rec.s(), rec.r(), REC_BACKOFF, &leadMargin)) << rec.error();
    ASSERT_TRUE(qhvRecogConfigGet(rec.s(), rec.r(), REC_SDET_END_HOLD, &endHold)) << rec.error();
    int utterances = 0, bestRight = 0, withAlternatives = 0;
    double worstStart = 0, worstEnd = 0;
    for (size_t v = 0; v < kVoiceCount; ++v)
        for (size_t p = 0; p < kPhrases.size(); ++p) {
            speech_render::StreamShape shape;
            shape.rate = kRenderRate;
            shape.lead = 1.0;
            shape.tail = 2.0;
            const speech_render::Stream stream =
                speech_render::compose(kVoices[v], {{kPhrases[p], true}}, shape);
            ASSERT_FALSE(stream.samples.empty());
            const Scene scene = sceneOf(stream, p % 2 == 0 ? Noise::White : Noise::Pink,
                                        static_cast<uint32_t>(401 + 3 * v + p));
            const std::string where = kVoices[v].name + " \"" + kPhrases[p] + "\"";
            ASSERT_TRUE(qhvRecogReset(rec.s(), rec.r())) << rec.error();
            uint16_t status = 0;
            for (size_t at = 0; at < scene.samples.size() && status != 3; at += 480) {
                const size_t n = std::min<size_t>(480, scene.samples.size() - at);
                ASSERT_TRUE(qhvRecogPipe(rec.s(), rec.r(), n, scene.samples.data() + at, QHV_PIPE_SDET_SEARCH,
                                         &status))
                    << rec.error();
                ASSERT_LT(status, 4) << where;
            }
            ASSERT_EQ(status, 3) << where << ": the detector did not find the utterance's end";
            ++utterances;
            std::vector<std::string> texts;
            for (;;) {
                float score = 0;
                char *text = nullptr;
                ASSERT_TRUE(qhvRecogResult(rec.s(), rec.r(), &score, &text, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr))
                    << rec.error();
                if (text == nullptr)
                    break;
                EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(text)), 0) << where << ": " << text;
                texts.push_back(text);
            }
            ASSERT_FALSE(texts.empty()) << where;
            bestRight += texts[0] == kPhrases[p];
            withAlternatives += texts.size() > 1;
            // The range reaches the detector's lead margin before the speech and its end hold after it.
            float start = 0, end = 0;
            ASSERT_TRUE(qhvRecogGetSpeechRange(rec.s(), rec.r(), &start, &end)) << rec.error();
            const Said &said = scene.phrases[0];
            const double from = std::max(0.0, said.begin - leadMargin), to = said.end + endHold;
            worstStart = std::max(worstStart, std::abs(start - from));
            worstEnd = std::max(worstEnd, std::abs(end - to));
            EXPECT_NEAR(start, from, kToleranceMs) << where;
            EXPECT_NEAR(end, to, kToleranceMs) << where;
        }
    std::printf("N-best: %d utterances, best hypothesis right in %d, %d with further hypotheses; speech range worst "
                "start %.0f ms, end %.0f ms\n",
                utterances, bestRight, withAlternatives, worstStart, worstEnd);
    // The grammar holds three phrases: a decoder that reads its hypotheses wrongly ranks the right one first in a
    // third of the utterances. The committed model ranks it first in about two thirds.
    EXPECT_GE(bestRight, utterances / 2);
}

#if defined(KVE_TEST_POCKETSPHINX)

// PocketSphinx's keyphrase spotter with its US English model, every phrase at the threshold 1e-20, on a stream at
// 16 kHz as one utterance; its frames of 10 ms count from the utterance's start (silence removal off, so that none
// is skipped).
class PocketSphinx {
public:
    PocketSphinx()
    {
        char dir[] = "/tmp/kve_kwsXXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        dir_ = dir;
        const std::string list = dir_ + "/phrases.txt";
        if (FILE *f = std::fopen(list.c_str(), "w")) {
            for (const std::string &p : kPhrases)
                std::fprintf(f, "%s /1e-20/\n", p.c_str());
            std::fclose(f);
        }
        const std::string model = "/usr/share/pocketsphinx/model/en-us";
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").c_str(), "-dict",
                              (model + "/cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", "-remove_silence", "no",
                              nullptr);
        ps_ = config_ != nullptr ? ps_init(config_) : nullptr;
        if (ps_ != nullptr && (ps_set_kws(ps_, "phrases", list.c_str()) != 0 || ps_set_search(ps_, "phrases") != 0)) {
            ps_free(ps_);
            ps_ = nullptr;
        }
        std::remove(list.c_str());
    }
    ~PocketSphinx()
    {
        if (ps_ != nullptr)
            ps_free(ps_);
        if (config_ != nullptr)
            cmd_ln_free_r(config_);
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }
    PocketSphinx(const PocketSphinx &) = delete;
    PocketSphinx &operator=(const PocketSphinx &) = delete;

    bool ready() const { return ps_ != nullptr; }
    std::vector<Spot> spot(const Samples &x)
    {
        std::vector<Spot> spots;
        ps_start_utt(ps_);
        ps_process_raw(ps_, x.data(), x.size(), FALSE, TRUE);
        ps_end_utt(ps_);
        for (ps_seg_t *seg = ps_seg_iter(ps_); seg != nullptr; seg = ps_seg_next(seg)) {
            int first = 0, last = 0;
            ps_seg_frames(seg, &first, &last);
            std::string word = ps_seg_word(seg);
            while (!word.empty() && word.back() == ' ')
                word.pop_back();
            spots.push_back({word, 10.0 * first, 10.0 * last, 0.0f});
        }
        return spots;
    }

private:
    std::string dir_;
    cmd_ln_t *config_ = nullptr;
    ps_decoder_t *ps_ = nullptr;
};

TEST(MainRoad, SpotsMoreWithFewerFalseSpotsThanPocketSphinx)
{
    PocketSphinx peer;
    ASSERT_TRUE(peer.ready()) << "PocketSphinx refused its model or the phrases";
    Tally own, theirs;
    for (Noise noise : kNoises)
        for (size_t v = 0; v < kVoiceCount; ++v) {
            const Scene &scene = phraseScene(v, noise);
            own.add(judge(scene.phrases, spotsOf(v, noise, 480)));
            theirs.add(judge(scene.phrases, peer.spot(scene.samples)));
        }
    const Scene &other = otherSpeech();
    Recognizer rec("spot.model", "spot.search");
    ASSERT_EQ(rec.failure, "");
    own.falseSpots += static_cast<int>(spotStream(rec, other.samples, 480).size());
    theirs.falseSpots += static_cast<int>(peer.spot(other.samples).size());
    std::printf("phrases spotted: KVE %d, PocketSphinx %d of %d; false spots (among the phrases and in %.1f minutes "
                "of other speech): KVE %d, PocketSphinx %d\n",
                own.right, theirs.right, own.said, other.minutes(), own.falseSpots, theirs.falseSpots);
    EXPECT_GT(own.right, theirs.right);
    EXPECT_LT(own.falseSpots, theirs.falseSpots);
}

#endif

} // namespace main_road_test
