// Compiles a user's own phrases, or a grammar text, into a phrase-spotting search for an acoustic model. Each word's
// pronunciations come from a lexicon written for the model, or from espeak-ng's phonemiser for a word the lexicon
// lacks, every phone checked against the model's names object. The grammar is compiled the way the model generator
// compiles its searches (parse, pronunciations, expansion, phone models, emission) and the search is written through
// the library's object writer; the output takes its place only once it is complete.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "hostfiles/ReplacingFile.h"

extern char **environ;

namespace {

const char kUsage[] =
    "usage: kve_phrases MODEL LEXICON OUTPUT [PHRASE...] [--list FILE] [--grammar FILE]\n"
    "                   [--start-offset N] [--flags N] [--print]\n"
    "  PHRASE            a phrase to spot, its words separated by blanks\n"
    "  --list FILE       phrases to spot, one a line (may be given more than once)\n"
    "  --grammar FILE    a grammar text to compile instead of a list of phrases\n"
    "  --start-offset N  the search's start score offset (default: the lexicon's \"start-offset\", else 0)\n"
    "  --flags N         the search's flags (default: the lexicon's \"flags\", else 0)\n"
    "  --print           print each word's pronunciations as lexicon lines\n";
const char kUsageEnd[] =
    "Words the lexicon lacks are phonemised by espeak-ng (en-us and en-gb) when it is on PATH.\n"
    "exit status: 0 written, 1 arguments, 2 model, 3 lexicon, 4 phrases or grammar, 5 a word without\n"
    "pronunciation, 6 compiling, 7 writing the output\n";

// The folder of the shipped phone model and its lexicon: the installed one beside this program when it runs from an
// install, else the one under the prefix the build was configured for, where `cmake --install` puts them.
std::string shippedModelFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = (self.parent_path() / KVE_DATA_FROM_BIN).lexically_normal();
        if (std::filesystem::exists(beside / "phones.model", ec))
            return beside.string();
    }
    return KVE_DATA_DIR;
}

// The usage text, with the shipped model and lexicon that take any phrase of English words.
std::string usage()
{
    const std::string folder = shippedModelFolder();
    return std::string(kUsage) + "The shipped phone model and its lexicon, for phrases of English words:\n  " + folder +
           "/phones.model\n  " + folder + "/phones-lexicon.txt\n" + kUsageEnd;
}

enum Status : int {
    kWritten = 0,
    kBadArguments = 1,
    kBadModel = 2,
    kBadLexicon = 3,
    kBadPhrases = 4,
    kNoPronunciation = 5,
    kCompileFailed = 6,
    kNotWritten = 7,
};

struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void fail(int status, const std::string &message) { throw Failure{status, message}; }

std::string inQuotes(const std::string &text) { return "\"" + text + "\""; }

// The dialects whose pronunciations espeak-ng gives a word the lexicon lacks, in the order the model generator takes
// them for its own phrases.
constexpr const char *kDialects[] = {"en-us", "en-gb"};
// The frame period of the models the generator trains, when the lexicon does not state one.
constexpr float kDefaultFrameMs = 10.0f;
// A start score offset of this value gives the search without start scores (the N-best form).
constexpr int16_t kNoStartScores = 32767;

struct Options {
    std::string model, lexicon, output;
    std::vector<std::string> phrases;
    std::vector<std::string> lists;
    std::string grammar;
    std::optional<int16_t> startOffset;
    std::optional<uint16_t> flags;
    bool print = false;
};

// A whole decimal integer within [low, high], or nothing.
std::optional<long long> parseInteger(std::string_view text, long long low, long long high)
{
    long long v = 0;
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || v < low || v > high)
        return std::nullopt;
    return v;
}

int16_t parseStartOffset(std::string_view text, const std::string &where, int status)
{
    const std::optional<long long> v = parseInteger(text, -32768, 32767);
    if (!v)
        fail(status, where + ": the start offset must be an integer from -32768 to 32767, not " +
                         inQuotes(std::string(text)));
    return static_cast<int16_t>(*v);
}

uint16_t parseFlags(std::string_view text, const std::string &where, int status)
{
    const std::optional<long long> v = parseInteger(text, 0, 65535);
    if (!v)
        fail(status, where + ": the flags must be an integer from 0 to 65535, not " + inQuotes(std::string(text)));
    return static_cast<uint16_t>(*v);
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option's value is the next argument, whatever it begins with (a start offset may be negative).
        auto value = [&]() -> std::string {
            if (i + 1 == argc)
                fail(kBadArguments, arg + " needs a value\n" + usage());
            return argv[++i];
        };
        if (arg == "--list")
            o.lists.push_back(value());
        else if (arg == "--grammar")
            o.grammar = value();
        else if (arg == "--start-offset")
            o.startOffset = parseStartOffset(value(), arg, kBadArguments);
        else if (arg == "--flags")
            o.flags = parseFlags(value(), arg, kBadArguments);
        else if (arg == "--print")
            o.print = true;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(usage().c_str(), stdout);
            std::exit(kWritten);
        } else if (arg.size() > 1 && arg[0] == '-')
            fail(kBadArguments, "unknown option " + arg + "\n" + usage());
        else
            positional.push_back(arg);
    }
    if (positional.size() < 3)
        fail(kBadArguments, std::string("expected a model file, a lexicon file and an output file\n") + usage());
    o.model = positional[0];
    o.lexicon = positional[1];
    o.output = positional[2];
    o.phrases.assign(positional.begin() + 3, positional.end());
    if (!o.grammar.empty() && (!o.phrases.empty() || !o.lists.empty()))
        fail(kBadArguments, "a grammar file takes the place of phrases: give one or the other\n" + usage());
    if (o.grammar.empty() && o.phrases.empty() && o.lists.empty())
        fail(kBadArguments, "no phrases: give phrases, a list file or a grammar file\n" + usage());
    for (const std::string *input : {&o.model, &o.lexicon, &o.grammar})
        if (!input->empty() && kvehost::sameFile(o.output, *input))
            fail(kBadArguments, "the output " + o.output + " is the input file " + *input);
    for (const std::string &list : o.lists)
        if (kvehost::sameFile(o.output, list))
            fail(kBadArguments, "the output " + o.output + " is the input file " + list);
    return o;
}

// The whole content of a text file; throws with the status when it cannot be read.
std::string readTextFile(const std::string &path, const char *what, int status)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        fail(status, std::string(what) + " " + path + " is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(status, std::string("cannot open the ") + what + " " + path + ": " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        fail(status, std::string("cannot read the ") + what + " " + path);
    return text;
}

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        if (!lines.back().empty() && lines.back().back() == '\r')
            lines.back().pop_back();
        at = end + 1;
    }
    return lines;
}

// ---- words ----

// The code points of UTF-8 text, or nothing when it is not well-formed (overlong forms, surrogates and cut
// sequences refused).
std::optional<std::u32string> decodeUtf8(std::string_view text)
{
    std::u32string out;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<uint8_t>(text[at]);
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x06 ? 2
                           : (lead >> 4) == 0x0E ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        if (length == 0 || at + static_cast<size_t>(length) > text.size())
            return std::nullopt;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[at + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out.push_back(c);
        at += static_cast<size_t>(length);
    }
    return out;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t lower(char32_t c) { return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))); }
bool isLetter(char32_t c) { return std::iswalpha(static_cast<wint_t>(c)) != 0; }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\v' || c == U'\f'; }

// The word in lower case (the lexicon's words are); a text that is not UTF-8 is kept as it is.
std::string lowerCase(const std::string &word)
{
    const std::optional<std::u32string> decoded = decodeUtf8(word);
    if (!decoded)
        return word;
    std::string out;
    for (char32_t c : *decoded)
        appendUtf8(out, lower(c));
    return out;
}

// Whether espeak-ng may be asked for the word: letters, apostrophes and hyphens only, a letter among them, and no
// leading hyphen that it would read as an option.
bool phonemisable(const std::string &word)
{
    const std::optional<std::u32string> decoded = decodeUtf8(word);
    if (!decoded || decoded->empty() || decoded->front() == U'-')
        return false;
    bool letter = false;
    for (char32_t c : *decoded) {
        if (!isLetter(c) && c != U'\'' && c != U'-')
            return false;
        letter = letter || isLetter(c);
    }
    return letter;
}

// The phrase's words in lower case, the punctuation ",.?!" dropped. A word holds letters, digits, apostrophes and
// hyphens: anything else would be read as grammar syntax.
std::vector<std::string> phraseWords(const std::string &phrase, const std::string &where)
{
    const std::optional<std::u32string> decoded = decodeUtf8(phrase);
    if (!decoded)
        fail(kBadPhrases, where + ": the phrase is not UTF-8 text");
    std::vector<std::string> words;
    std::string word;
    for (char32_t c : *decoded) {
        if (c == U',' || c == U'.' || c == U'?' || c == U'!')
            continue;
        if (isBlank(c)) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            continue;
        }
        if (!isLetter(c) && !isDigit(c) && c != U'\'' && c != U'-') {
            std::string shown;
            appendUtf8(shown, c);
            fail(kBadPhrases, where + ": " + inQuotes(shown) + " in " + inQuotes(phrase) +
                                  " is not a letter, digit, apostrophe or hyphen");
        }
        appendUtf8(word, lower(c));
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// ---- pronunciation texts ----

using Alternatives = std::vector<std::vector<std::string>>; // each alternative's phones

// The pronunciation text of the grammar language: "(p1 p2)|(q1 q2)", the characters it reads as syntax in a phone
// name written escaped.
std::string pronunciationText(const Alternatives &alternatives)
{
    std::string text;
    for (const std::vector<std::string> &a : alternatives) {
        text += text.empty() ? "(" : "|(";
        for (size_t k = 0; k < a.size(); ++k) {
            if (k > 0)
                text += ' ';
            for (char c : a[k]) {
                if (std::strchr("|()[]<>{}\\,", c) != nullptr)
                    text += '\\';
                text += c;
            }
        }
        text += ')';
    }
    return text;
}

// ---- the model ----

struct SessionDeleter {
    void operator()(qhvSession_t *s) const { qhvSessionDestroy(s); }
};
struct NamesDeleter {
    void operator()(nnNames *n) const { namesFree(n); }
};
struct GrammarDeleter {
    void operator()(grammarNet *g) const { freeGrammar(g); }
};
struct SearchDeleter {
    void operator()(searchfC *s) const { freeSearchNet(s); }
};
using Session = std::unique_ptr<qhvSession_t, SessionDeleter>;
using Grammar = std::unique_ptr<grammarNet, GrammarDeleter>;
using Search = std::unique_ptr<searchfC, SearchDeleter>;

// Whether a stored key (keyLength bytes, the last its terminator) is name.
bool keyIs(const int8_t *key, uint32_t keyLength, const char *name)
{
    const size_t n = std::strlen(name);
    return key != nullptr && keyLength == n + 1 && std::memcmp(key, name, n + 1) == 0;
}

// The typed objects of an object file, each destroyed with its node.
class ObjectList {
public:
    ObjectList(qhvSession_t *session, objectListNode *list) : session_(session), list_(list) {}
    ~ObjectList()
    {
        while (list_ != nullptr) {
            objectListNode *next = list_->next;
            objectDestroy(session_, list_->object);
            qhvFree(list_);
            list_ = next;
        }
    }
    ObjectList(const ObjectList &) = delete;
    ObjectList &operator=(const ObjectList &) = delete;

    const objectListNode *first() const { return list_; }

private:
    qhvSession_t *session_;
    objectListNode *list_;
};

// A model file's names object, found the way a recognizer made from the file finds it: the "nn/descript3" record or
// the keyed record "names" holding one; and the phones it knows.
class Model {
public:
    Model(qhvSession_t *session, const std::string &path) : session_(session), objects_(session, read(path))
    {
        for (const objectListNode *node = objects_.first(); node != nullptr; node = node->next)
            take(path, node->object);
        if (names_ == nullptr)
            fail(kBadModel, "model " + path + " has no names object (an \"nn/descript3\" record or a keyed "
                                              "\"names\" record)");
        if (namesValid(names_) == 0)
            fail(kBadModel, "model " + path + ": its names object is malformed");
    }

    nnNames *names() const { return names_; }
    // Whether a pronunciation may name the phone: the library's pronunciation reader takes it alone.
    bool hasPhone(const std::string &phone) const
    {
        grError error{};
        const std::string text = pronunciationText({{phone}});
        return Grammar(parseWordPronunciation(text.c_str(), "phone", names_, 0, &error)) != nullptr;
    }

private:
    objectListNode *read(const std::string &path) const
    {
        objectListNode *list = qhvObjRead(session_, path.c_str());
        if (list == nullptr) {
            const std::string reason = qhvGetLastError(session_);
            fail(kBadModel, "model " + path + ": " + (reason.empty() ? std::string("the file holds no records")
                                                                      : reason));
        }
        return list;
    }

    void take(const std::string &path, const typedObject *object)
    {
        const char *type = object != nullptr ? containerName(object->type) : nullptr;
        if (type == nullptr || object->instance == nullptr)
            return;
        const bool plain = std::strcmp(type, "nn/descript3") == 0;
        const auto *keyed = static_cast<const keyedRecord *>(object->instance);
        if (!plain && (std::strcmp(type, "keyed/object") != 0 || keyed->valueType != 0 ||
                       !keyIs(keyed->key, keyed->keyLength, "names")))
            return;
        if (names_ != nullptr)
            fail(kBadModel, "model " + path + " holds more than one names object");
        if (plain) {
            names_ = static_cast<nnNames *>(object->instance);
            return;
        }
        decoded_.reset(static_cast<nnNames *>(keyedObjectDecode(session_, keyed, "nn/descript3")));
        if (decoded_ == nullptr)
            fail(kBadModel, "model " + path + ": its keyed \"names\" record: " + qhvGetLastError(session_));
        names_ = decoded_.get();
    }

    qhvSession_t *session_;
    ObjectList objects_;
    std::unique_ptr<nnNames, NamesDeleter> decoded_;
    nnNames *names_ = nullptr;
};

// ---- the lexicon ----

struct Lexicon {
    std::map<std::string, Alternatives> words;
    std::optional<int16_t> startOffset;
    std::optional<uint16_t> flags;
    std::optional<float> frameMs;
};

std::vector<std::string> splitOn(std::string_view text, std::string_view separators)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at)
            parts.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

void addAlternative(Alternatives &alternatives, std::vector<std::string> phones)
{
    for (const std::vector<std::string> &a : alternatives)
        if (a == phones)
            return;
    alternatives.push_back(std::move(phones));
}

// Reads "#@ key value" header lines, "#" comments and "word<TAB>alternative<TAB>..." lines, each alternative the
// blank-separated phones in the model's notation. A word listed on several lines has all their alternatives.
Lexicon readLexicon(const std::string &path)
{
    const std::string text = readTextFile(path, "lexicon", kBadLexicon);
    if (!decodeUtf8(text))
        fail(kBadLexicon, "lexicon " + path + " is not UTF-8 text");
    Lexicon lexicon;
    const std::vector<std::string> lines = linesOf(text);
    for (size_t number = 1; number <= lines.size(); ++number) {
        const std::string &line = lines[number - 1];
        const std::string where = "lexicon " + path + " line " + std::to_string(number);
        if (line.rfind("#@", 0) == 0) {
            const std::vector<std::string> fields = splitOn(std::string_view(line).substr(2), " \t");
            if (fields.size() != 2)
                fail(kBadLexicon, where + ": a header line is \"#@ key value\"");
            if (fields[0] == "start-offset") {
                lexicon.startOffset = parseStartOffset(fields[1], where, kBadLexicon);
            } else if (fields[0] == "flags") {
                lexicon.flags = parseFlags(fields[1], where, kBadLexicon);
            } else if (fields[0] == "frame-ms") {
                char *stop = nullptr;
                const double v = std::strtod(fields[1].c_str(), &stop);
                if (*stop != 0 || !(v > 0.0 && v <= 1000.0))
                    fail(kBadLexicon, where + ": the frame period must be a number of milliseconds above 0 and up "
                                              "to 1000, not " + inQuotes(fields[1]));
                lexicon.frameMs = static_cast<float>(v);
            }
            continue;
        }
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const size_t tab = line.find('\t');
        const std::string word = lowerCase(line.substr(0, tab));
        if (word.empty() || word.find(' ') != std::string::npos)
            fail(kBadLexicon, where + ": a word line is \"word<TAB>phones<TAB>phones...\", one word before the "
                                      "first tab");
        Alternatives &alternatives = lexicon.words[word];
        bool any = false;
        if (tab != std::string::npos)
            for (const std::string &field : splitOn(std::string_view(line).substr(tab + 1), "\t")) {
                std::vector<std::string> phones = splitOn(field, " ");
                if (phones.empty())
                    continue;
                addAlternative(alternatives, std::move(phones));
                any = true;
            }
        if (!any)
            fail(kBadLexicon, where + ": " + inQuotes(word) + " has no pronunciation");
    }
    return lexicon;
}

// ---- espeak-ng ----

// What espeak-ng prints for the word in the dialect with phoneme output; throws when it cannot be run or fails. The
// word is one argument of a fixed argument vector: no shell sees it.
std::string runPhonemiser(const std::string &word, const char *dialect)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        fail(kNoPronunciation, std::string("cannot make a pipe for espeak-ng: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string voice = dialect, quiet = "-q", phonemes = "-x", separator = "--sep= ", program = "espeak-ng",
                voiceOption = "-v", text = word;
    char *argv[] = {program.data(), voiceOption.data(), voice.data(), quiet.data(), phonemes.data(),
                    separator.data(), text.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "espeak-ng", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        if (spawned == ENOENT)
            fail(kNoPronunciation, inQuotes(word) + " is not in the lexicon, and espeak-ng, which would give its "
                                                  "pronunciation, is not on PATH");
        fail(kNoPronunciation, inQuotes(word) + " is not in the lexicon, and espeak-ng cannot be run: " +
                                   std::strerror(spawned));
    }
    std::string printed;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got > 0)
            printed.append(chunk, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(kNoPronunciation, "espeak-ng failed on " + inQuotes(word) + " (-v " + dialect + ")");
    return printed;
}

// The phones espeak-ng says for the word in the dialect, stress marks dropped, in the model's notation ("V" is
// written "^", "O" is written ">").
std::vector<std::string> espeakPhones(const std::string &word, const char *dialect)
{
    std::vector<std::string> phones;
    for (std::string p : splitOn(runPhonemiser(word, dialect), " \t\r\n")) {
        std::string kept;
        for (char c : p)
            if (c != '\'' && c != ',' && c != ';')
                kept += c == 'V' ? '^' : c == 'O' ? '>' : c;
        if (!kept.empty())
            phones.push_back(kept);
    }
    if (phones.empty())
        fail(kNoPronunciation, "espeak-ng gives no phones for " + inQuotes(word) + " (-v " + dialect + ")");
    return phones;
}

// ---- pronunciations ----

struct Pronunciation {
    Alternatives alternatives;
    bool fromPhonemiser = false;
};

// The word's pronunciations: the lexicon's, else espeak-ng's in each dialect; every phone one of the model's.
Pronunciation pronounce(const std::string &word, const Lexicon &lexicon, const Model &model)
{
    const std::string key = lowerCase(word);
    Pronunciation p;
    const auto listed = lexicon.words.find(key);
    if (listed != lexicon.words.end()) {
        p.alternatives = listed->second;
        for (const std::vector<std::string> &a : p.alternatives)
            for (const std::string &phone : a)
                if (!model.hasPhone(phone))
                    fail(kNoPronunciation, "the lexicon's pronunciation of " + inQuotes(key) + " holds " +
                                               inQuotes(phone) + ", which is no phone of the model");
        return p;
    }
    if (!phonemisable(key))
        fail(kNoPronunciation, inQuotes(key) + " is not in the lexicon, and only words of letters, apostrophes and "
                                             "hyphens are given to espeak-ng");
    p.fromPhonemiser = true;
    for (const char *dialect : kDialects) {
        std::vector<std::string> phones = espeakPhones(key, dialect);
        for (const std::string &phone : phones)
            if (!model.hasPhone(phone))
                fail(kNoPronunciation, inQuotes(key) + " is not in the lexicon, and espeak-ng (-v " + dialect +
                                           ") says it with " + inQuotes(phone) + ", which is no phone of the model");
        addAlternative(p.alternatives, std::move(phones));
    }
    return p;
}

// The spoken text of each word of a parsed grammar, as the expansion looks its pronunciation up: the label up to a
// "%" or ",".
std::set<std::string> grammarWords(const grammarNet *net)
{
    std::set<std::string> words;
    for (uint32_t g = 0; g < net->nNodes; ++g) {
        const uint32_t at = net->nodes[g].label;
        if (net->pool == nullptr || at >= net->poolLength ||
            std::memchr(net->pool + at, 0, net->poolLength - at) == nullptr)
            continue;
        const std::string label(reinterpret_cast<const char *>(net->pool + at));
        words.insert(label.substr(0, label.find_first_of("%,")));
    }
    return words;
}

// The grammar of a list of phrases: each phrase once, in the order given.
std::string phrasesGrammar(const Options &o)
{
    std::vector<std::pair<std::string, std::string>> sources; // where, phrase
    for (const std::string &list : o.lists) {
        const std::vector<std::string> lines = linesOf(readTextFile(list, "phrase list", kBadPhrases));
        for (size_t number = 1; number <= lines.size(); ++number)
            sources.emplace_back(list + " line " + std::to_string(number), lines[number - 1]);
    }
    for (size_t k = 0; k < o.phrases.size(); ++k)
        sources.emplace_back("phrase " + std::to_string(k + 1) + " of the command line", o.phrases[k]);
    std::vector<std::string> phrases;
    std::set<std::string> seen;
    for (const auto &[where, phrase] : sources) {
        std::string joined;
        for (const std::string &w : phraseWords(phrase, where))
            joined += (joined.empty() ? "" : " ") + w;
        if (!joined.empty() && seen.insert(joined).second)
            phrases.push_back(joined);
    }
    if (phrases.empty())
        fail(kBadPhrases, "no phrases: the list holds no words");
    std::string grammar = "$phrases = ";
    for (size_t k = 0; k < phrases.size(); ++k)
        grammar += (k > 0 ? " | " : "") + phrases[k];
    return grammar + ";";
}

// ---- compiling and writing ----

// A compile error's text, worded where the compiler gives only the item it refers to.
std::string errorText(const grError &error)
{
    const std::string text(error.text, strnlen(error.text, sizeof error.text));
    if (error.code == 4)
        return "no rule is named " + text;
    if (error.code == 13)
        return "out of memory";
    return text.empty() ? "error code " + std::to_string(error.code) : text;
}

// The object file bytes of the search, as the library's object writer writes them.
std::vector<char> encoded(qhvSession_t *session, searchfC *search)
{
    const containerDescriptor *type = nullptr;
    if (containerFind(session, "usearch/searchfC15", &type) != 0)
        fail(kNotWritten, std::string("the library has no search record type: ") + qhvGetLastError(session));
    typedObject object{search, type};
    objectListNode node{&object, nullptr};
    std::error_code ec;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
    if (ec)
        temporary = "/tmp";
    std::string dir = (temporary / "kve_phrases_XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr)
        fail(kNotWritten, std::string("cannot make a temporary folder: ") + std::strerror(errno));
    const std::string path = dir + "/search.obj";
    const bool written = qhvObjWrite(session, &node, path.c_str()) == 0;
    std::vector<char> bytes;
    if (written) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(dir, ec);
    if (!written)
        fail(kNotWritten, std::string("the object writer refused the search: ") + qhvGetLastError(session));
    return bytes;
}

int run(const Options &o)
{
    Session session(qhvSessionCreate());
    if (session == nullptr)
        fail(kCompileFailed, "out of memory");
    const Model model(session.get(), o.model);
    const Lexicon lexicon = readLexicon(o.lexicon);
    const int16_t startOffset = o.startOffset.value_or(lexicon.startOffset.value_or(0));
    const uint16_t flags = o.flags.value_or(lexicon.flags.value_or(0));
    const float frameMs = lexicon.frameMs.value_or(kDefaultFrameMs);

    const std::string source = o.grammar.empty() ? "the phrases" : "grammar " + o.grammar;
    const std::string text = o.grammar.empty() ? phrasesGrammar(o) : readTextFile(o.grammar, "grammar", kBadPhrases);
    if (text.find('\0') != std::string::npos)
        fail(kBadPhrases, source + ": the text holds a NUL byte");
    grError error{};
    const Grammar grammar(parseGrammar(text.c_str(), 0, nullptr, nullptr, &error));
    if (grammar == nullptr)
        fail(kBadPhrases, source + ": " + errorText(error));

    // Words in byte order, each with its pronunciations, as the model generator hands them to the expansion.
    std::vector<Grammar> prons;
    std::string printed = "# pronunciations used, as lexicon lines; \"# espeak-ng\" marks words the lexicon lacks\n";
    for (const std::string &word : grammarWords(grammar.get())) {
        const Pronunciation p = pronounce(word, lexicon, model);
        const std::string pronText = pronunciationText(p.alternatives);
        prons.emplace_back(parseWordPronunciation(pronText.c_str(), word.c_str(), model.names(), 0, &error));
        if (prons.back() == nullptr)
            fail(kNoPronunciation, "the pronunciation " + pronText + " of " + inQuotes(word) + ": " + errorText(error));
        printed += p.fromPhonemiser ? "# espeak-ng\n" + word : word;
        for (const std::vector<std::string> &a : p.alternatives) {
            printed += '\t';
            for (size_t k = 0; k < a.size(); ++k)
                printed += (k > 0 ? " " : "") + a[k];
        }
        printed += '\n';
    }
    if (o.print)
        std::fputs(printed.c_str(), stdout);

    std::vector<grammarNet *> pronList;
    for (const Grammar &p : prons)
        pronList.push_back(p.get());
    const int32_t markerAtStart = startOffset != kNoStartScores ? 1 : 0;
    const Grammar expanded(expandGrammar(grammar.get(), pronList.data(), static_cast<uint32_t>(pronList.size()), 0,
                                         markerAtStart, &error));
    if (expanded == nullptr)
        fail(kCompileFailed, source + ": expanding the words: " + errorText(error));
    nnNames *models[] = {model.names()};
    if (applyPhoneModels(expanded.get(), models, markerAtStart, &error) != 1)
        fail(kCompileFailed, source + ": applying the phone models: " + errorText(error));
    const Search search(emitSearchNet(expanded.get(), models, 1, startOffset, nullptr, nullptr, flags, &error,
                                      frameMs, 0.0f, -1.0f));
    if (search == nullptr)
        fail(kCompileFailed, source + ": emitting the search: " + errorText(error));
    if (searchNetValid(search.get()) == 0)
        fail(kCompileFailed, source + ": the compiled search fails the decoder's check");

    const std::vector<char> bytes = encoded(session.get(), search.get());
    const std::string failure = kvehost::writeWholeFile(o.output, bytes);
    if (!failure.empty())
        fail(kNotWritten, "cannot write " + o.output + ": " + failure);
    std::printf("wrote %s: %zu words, %u states, start offset %d, flags %u\n", o.output.c_str(), prons.size(),
                search->S, startOffset, flags);
    return kWritten;
}

} // namespace

int main(int argc, char **argv)
{
    // Words are lower-cased and told apart as letters by their code points, whatever the user's locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Failure failure{kBadArguments, ""};
    try {
        return run(parseOptions(argc, argv));
    } catch (const Failure &f) {
        failure = f;
    } catch (const std::bad_alloc &) {
        failure = {kCompileFailed, "out of memory"};
    }
    std::fprintf(stderr, "kve_phrases: %s\n", failure.message.c_str());
    return failure.status;
}
