// The phrase compiler as a user runs it: the committed phrases, pronounced by a lexicon the model generator's own
// phonemiser writes, by espeak-ng at run time or compiled from a grammar text, give the committed spotting search
// byte for byte; a phrase of the user's own, compiled and run through the keyword-spotter layout, raises the flag
// where it is said and nowhere else; and what it cannot compile is refused with its status and message, leaving no
// file behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <kve/kve_recognizer.h>

#include "ProgramRun.h"
#include "Recognizer/Api/SpeechRender.h"
#include "support/PythonOracle.h"

namespace phrases_program_test {

namespace fs = std::filesystem;
using kvetooltest::fileBytes;
using kvetooltest::namesIn;
using kvetooltest::ProgramRun;
using kvetooltest::runCommand;
using speech_render::shellQuoted;

const std::string kModels = KVE_TESTS_DIR "/../tools/models";
const std::string kModel = kModels + "/spot.model";
// The phone model of a broad vocabulary and its lexicon, for phrases of any words.
const std::string kPhoneModel = kModels + "/phones.model";
const std::string kPhoneLexicon = kModels + "/phones-lexicon.txt";
constexpr int kRate = 16000;

// The start score offset the model generator chose for its spotting search, from the first line of its held-out
// file ("...; start offset N; ...").
std::optional<int> generatorStartOffset()
{
    std::ifstream in(kModels + "/heldout.txt");
    std::string line;
    std::getline(in, line);
    const std::string key = "start offset ";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoi(line.substr(at + key.size()));
}

// The lines of a text file that are neither empty nor comments.
std::vector<std::string> wordLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// Where a flag output stands at full scale: the first sample of each run.
std::vector<size_t> flagRises(const std::string &wav)
{
    std::vector<size_t> rises;
    for (const kvetooltest::FlagRun &run : kvetooltest::flagRuns(wav))
        rises.push_back(run.rise);
    return rises;
}

class PhrasesProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("kve-phrases-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    std::string write(const std::string &name, const std::string &text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    // A lexicon of the words as the model generator pronounces them, with its header lines.
    std::string generatorLexicon(const std::string &name, int startOffset, int flags,
                                 const std::vector<std::string> &words) const
    {
        std::vector<std::string> args = {path(name), std::to_string(startOffset), std::to_string(flags)};
        args.insert(args.end(), words.begin(), words.end());
        EXPECT_EQ(kvetest::runOracle("phrase_lexicon.py", args), std::vector<double>{double(words.size())});
        return path(name);
    }
    // Runs the program, after the environment assignments given, with the arguments.
    static ProgramRun phrases(const std::string &arguments, const std::string &environment = "")
    {
        return runCommand(environment + " " KVE_PHRASES_PROGRAM " " + arguments);
    }

    fs::path dir_;
};

TEST_F(PhrasesProgram, CompilesTheCommittedPhrasesIntoTheCommittedSpottingSearch)
{
    const std::string committed = fileBytes(kModels + "/spot.search");
    ASSERT_FALSE(committed.empty());
    const std::optional<int> offset = generatorStartOffset();
    ASSERT_TRUE(offset.has_value()) << "heldout.txt names no start offset";
    const std::string generated =
        generatorLexicon("generated.txt", *offset, 8, {"door", "lights", "music", "off", "open", "play", "the"});
    const std::vector<std::string> pronounced = wordLines(generated);
    ASSERT_EQ(pronounced.size(), 7u);
    // The same pronunciations under header values the options must override.
    std::string otherHeader = "#@ start-offset " + std::to_string(*offset + 64) + "\n#@ flags 0\n";
    for (const std::string &line : pronounced)
        otherHeader += line + "\n";
    const std::string other = write("other.txt", otherHeader);
    const std::string headerOnly = write("header.txt", "#@ start-offset " + std::to_string(*offset) + "\n#@ flags 8\n");
    const std::string list = write("list.txt", "Play music!\n\n  Lights, off.\nOpen the door?\nplay  music\n");
    const std::string grammar = write("grammar.txt", "$commands = play music | lights off | open the door;\n");
    const std::string out = path("out.search");

    const struct {
        const char *what;
        std::string arguments;
        bool phonemised; // every word from espeak-ng, not the lexicon
    } cases[] = {
        {"the generator's pronunciations in the lexicon, the phrases on the command line",
         generated + " " + out + " 'play music' 'lights off' 'open the door'", false},
        {"a lexicon of header lines only: espeak-ng pronounces, a list file as a user writes one",
         headerOnly + " " + out + " --list " + list, true},
        {"a grammar text, the lexicon's start offset and flags overridden",
         other + " " + out + " --grammar " + grammar + " --start-offset " + std::to_string(*offset) + " --flags 8",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out);
        const ProgramRun r = phrases(kModel + " " + c.arguments + " --print");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string written = fileBytes(out);
        EXPECT_TRUE(written == committed) << written.size() << " bytes beside the committed " << committed.size();
        // What --print shows is what the generator's phonemiser says, as lexicon lines.
        for (const std::string &line : pronounced)
            EXPECT_NE(r.output.find((c.phonemised ? "# espeak-ng\n" : "\n") + line + "\n"), std::string::npos)
                << line << "\n" << r.output;
    }

    // Without the options, the lexicon's header sets the start offset and the flags.
    fs::remove(out);
    const ProgramRun r = phrases(kModel + " " + other + " " + out + " --grammar " + grammar);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("start offset " + std::to_string(*offset + 64) + ", flags 0"), std::string::npos)
        << r.output;
    EXPECT_FALSE(fileBytes(out) == committed);
}

TEST_F(PhrasesProgram, KeywordSpotterRaisesItsFlagWhereTheUsersOwnPhraseIsSaid)
{
    // A phrase of none of the committed commands' words, pronounced by the phone model's lexicon.
    const std::string phrase = "ten minutes";
    const std::string userModels = path("user");
    fs::create_directories(userModels);
    ProgramRun r =
        phrases(kPhoneModel + " " + kPhoneLexicon + " " + userModels + "/phones.search " + shellQuoted(phrase));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string layout = path("spotter.kvx");
    r = runCommand(std::string(KVE_LAYOUT_PROGRAM) + " keyword-spotter " + layout);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // Voices held out of the phone model's training; the committed phrase said first, then the user's.
    for (const char *voice : {"en-us+m3", "en+f2", "en-029+klatt2"}) {
        SCOPED_TRACE(voice);
        const speech_render::Stream stream =
            speech_render::compose({voice}, {{"play music", true}, {phrase, true}}, speech_render::StreamShape{});
        ASSERT_FALSE(stream.samples.empty());
        // White noise at -60 dBFS: the model knows no digital silence.
        const std::vector<double> noise =
            speech_render::unitNoise(stream.samples.size(), speech_render::Noise::White, 7);
        std::vector<int16_t> samples(stream.samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(
                std::clamp(std::lround(stream.samples[i] + 32768.0 * 1e-3 * noise[i]), -32768L, 32767L));
        const std::string in = path("in.wav"), out = path("out.wav");
        qhvSession_t *session = qhvSessionCreate();
        ASSERT_EQ(qhvWaveSaveToFile(session, in.c_str(), samples.data(), samples.size(), kRate), 1);
        qhvSessionDestroy(session);

        // The user's folder before the committed models' on the search path: phones.search is found in the
        // first, phones.model in the second.
        const struct {
            const char *what;
            std::string searchPath;
            size_t said; // which of the stream's texts is spotted
        } runs[] = {
            {"the user's search", userModels + "|" + kModels, 1},
            {"the committed search", kModels, 0},
        };
        for (const auto &run : runs) {
            SCOPED_TRACE(run.what);
            r = runCommand("KVE_SEARCH_PATH=" + shellQuoted(run.searchPath) + " " KVE_HOST_PROGRAM " " + layout +
                           " " + in + " " + out);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const std::vector<size_t> rises = flagRises(out);
            ASSERT_EQ(rises.size(), 1u) << "one phrase spotted";
            // The flag rises once the phrase may have ended: within it, or up to 600 ms after it.
            const speech_render::Range at = stream.items[run.said].at;
            EXPECT_GE(rises[0], at.begin);
            EXPECT_LE(rises[0], at.end + static_cast<size_t>(0.6 * kRate));
        }
    }
}

TEST_F(PhrasesProgram, ThePhoneModelsLexiconGivesItsCommittedSearch)
{
    // The phone model's own lexicon and header: the three commands compile to the search committed beside it.
    const std::string out = path("out.search");
    const ProgramRun r = phrases(kPhoneModel + " " + kPhoneLexicon + " " + out +
                                 " 'play music' 'lights off' 'open the door'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string committed = fileBytes(kModels + "/phones.search");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(fileBytes(out) == committed);
}

TEST_F(PhrasesProgram, ThePhoneModelSpotsAUsersPhraseInVoicesItsTrainingNeverHeard)
{
    // A phrase of none of the committed commands' words, through the phone model's lexicon, into a folder of the
    // user's own under the layout's search name: what a user does to run a phrase of their own.
    const std::string phrase = "go forward ten meters";
    const std::string userModels = path("user");
    fs::create_directories(userModels);
    ProgramRun r = phrases(kPhoneModel + " " + kPhoneLexicon + " " + userModels + "/phones.search " +
                           shellQuoted(phrase));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string layout = path("spotter.kvx");
    r = runCommand(std::string(KVE_LAYOUT_PROGRAM) + " keyword-spotter " + layout);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // Voices held out of the model's training; clean speech with digital silence between
    // the texts, a near miss before the phrase.
    for (const char *voice : {"en-us+m3", "en+f2", "en-029+klatt2"}) {
        SCOPED_TRACE(voice);
        const speech_render::Stream stream = speech_render::compose(
            {voice}, {{"go back ten minutes", false}, {phrase, true}, {"turn the radio on", false}},
            speech_render::StreamShape{});
        ASSERT_FALSE(stream.samples.empty());
        const std::string in = path("in.wav"), out = path("out.wav");
        qhvSession_t *session = qhvSessionCreate();
        ASSERT_EQ(qhvWaveSaveToFile(session, in.c_str(), stream.samples.data(), stream.samples.size(), kRate), 1);
        qhvSessionDestroy(session);
        r = runCommand("KVE_SEARCH_PATH=" + shellQuoted(userModels + "|" + kModels) + " " KVE_HOST_PROGRAM " " +
                       layout + " " + in + " " + out);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<size_t> rises = flagRises(out);
        ASSERT_EQ(rises.size(), 1u) << "one phrase spotted";
        // Reported once the phrase's last word has been heard: not before its last 300 ms, up to 600 ms after it.
        const speech_render::Range at = stream.items[1].at;
        EXPECT_GE(rises[0] + static_cast<size_t>(0.3 * kRate), at.end);
        EXPECT_LE(rises[0], at.end + static_cast<size_t>(0.6 * kRate));
    }
}

TEST_F(PhrasesProgram, RefusesWhatItCannotCompileWithItsStatusAndAMessage)
{
    const std::string lexicon =
        write("lexicon.txt", "#@ start-offset 0\n#@ flags 8\nplay\tp l eI\n# an entry of phones the model lacks\n"
                             "blorp\tb l Q r p\n");
    const std::string noPronunciation = write("no-pronunciation.txt", "#@ flags 8\nplay\n");
    const std::string badHeader = write("bad-header.txt", "#@ flags eight\nplay\tp l eI\n");
    const std::string emptyList = write("empty.txt", "\n  ,.?!\n\n");
    const std::string unbalanced = write("unbalanced.txt", "$x = (play | music;\n");
    const std::string undefinedRule = write("undefined.txt", "$x = $missing;\n");
    const std::string modelCopy = path("copy.model");
    fs::copy_file(kModel, modelCopy);
    const std::string out = path("out.search");
    const std::string standard = kModel + " " + lexicon + " " + out + " ";

    const struct {
        const char *what;
        std::string environment;
        std::string arguments;
        int status;
        std::vector<std::string> message;
    } cases[] = {
        {"a word the lexicon lacks, espeak-ng off PATH", "PATH=", standard + "'play zebra'", 5,
         {"\"zebra\"", "espeak-ng", "not on PATH"}},
        {"a word espeak-ng says with a phone the model lacks", "", standard + "thing", 5, {"\"thing\"", "\"T\""}},
        {"a lexicon entry with a phone the model lacks", "", standard + "blorp", 5, {"\"blorp\"", "\"Q\""}},
        {"a word espeak-ng is not asked for", "", standard + "r2d2", 5, {"\"r2d2\"", "letters"}},
        {"grammar syntax in a listed phrase", "", standard + "'play | music'", 4, {"\"|\"", "play | music"}},
        {"an unbalanced grammar", "", standard + "--grammar " + unbalanced, 4, {unbalanced, "No matching \")\""}},
        {"a grammar naming an undefined rule", "", standard + "--grammar " + undefinedRule, 4,
         {undefinedRule, "no rule is named $missing"}},
        {"a list of no phrases", "", standard + "--list " + emptyList, 4, {"no phrases"}},
        {"a missing model", "", path("absent.model") + " " + lexicon + " " + out + " play", 2,
         {"absent.model", "Could not open"}},
        {"a search file for a model", "", kModels + "/spot.search " + lexicon + " " + out + " play", 2,
         {"no names object"}},
        {"a text file for a model", "", lexicon + " " + lexicon + " " + out + " play", 2, {"model " + lexicon}},
        {"a missing lexicon", "", kModel + " " + path("absent.txt") + " " + out + " play", 3,
         {"cannot open the lexicon", "absent.txt"}},
        {"a lexicon word without pronunciation", "", kModel + " " + noPronunciation + " " + out + " play", 3,
         {"line 2", "\"play\" has no pronunciation"}},
        {"a lexicon header of no number", "", kModel + " " + badHeader + " " + out + " play", 3,
         {"line 1", "\"eight\""}},
        {"flags past 16 bits", "", standard + "play --flags 65536", 1, {"--flags"}},
        {"a grammar beside phrases", "", standard + "play --grammar " + unbalanced, 1, {"one or the other"}},
        {"the model as the output", "", modelCopy + " " + lexicon + " " + modelCopy + " play", 1,
         {"is the input file"}},
    };
    const std::string modelBefore = fileBytes(modelCopy);
    const std::set<std::string> before = namesIn(dir_);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun r = phrases(c.arguments, c.environment);
        EXPECT_EQ(r.exitCode, c.status) << r.output;
        for (const std::string &part : c.message)
            EXPECT_NE(r.output.find(part), std::string::npos) << part << " in: " << r.output;
        EXPECT_EQ(namesIn(dir_), before) << "no file written";
    }
    EXPECT_TRUE(fileBytes(modelCopy) == modelBefore);
}

} // namespace phrases_program_test
