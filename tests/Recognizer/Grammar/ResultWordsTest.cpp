// Result word mapping: grammars parsed from text give the word list and the word order; every refusal with its code
// and message, the ids after "%" and "%%", ids that name no grammar word, and a recognised path reported as
// word-order positions and ids. Ownership of the word order (consumed on every path) is checked by the leak checker
// of the sanitizer build.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace result_words_test {

// A word table laid out as the host keeps one; the vectors own the arrays the record points into.
struct WordTable {
    std::vector<uint16_t> nameIndex;
    std::vector<uint16_t> textOffset;
    std::vector<uint8_t> text;
    std::vector<std::string> words;
    resultWordTable table{};

    explicit WordTable(const std::vector<std::string> &names) : words(names)
    {
        std::map<std::string, uint16_t> known;
        for (const std::string &name : names) {
            auto found = known.find(name);
            if (found == known.end()) {
                found = known.emplace(name, static_cast<uint16_t>(textOffset.size())).first;
                textOffset.push_back(static_cast<uint16_t>(text.size()));
                text.insert(text.end(), name.begin(), name.end());
                text.push_back(0);
            }
            nameIndex.push_back(found->second);
        }
        table.count = static_cast<uint16_t>(names.size() + 1);
        table.nameIndex = nameIndex.data();
        table.nameCount = static_cast<uint16_t>(textOffset.size());
        table.textOffset = textOffset.data();
        table.textLength = static_cast<uint32_t>(text.size());
        table.text = text.data();
    }
};

// The words of a parsed grammar: its text nodes' labels, in node order.
std::vector<std::string> grammarWords(const grammarNet *net)
{
    std::vector<std::string> words;
    for (uint32_t k = 0; k < net->nNodes; ++k)
        if ((net->nodes[k].flags & GRAMMAR_TEXT) != 0)
            words.emplace_back(reinterpret_cast<const char *>(net->pool + net->nodes[k].label));
    return words;
}

// A word order as the parser hands one out (a dbMalloc record the result parser consumes).
widorder *makeOrder(const std::vector<std::string> &ids)
{
    auto *order = static_cast<widorder *>(dbMalloc(sizeof(widorder)));
    order->count = static_cast<uint16_t>(ids.size());
    uint32_t chars = 0;
    for (const std::string &id : ids)
        chars += static_cast<uint32_t>(id.size() + 1);
    order->chars = static_cast<uint16_t>(chars);
    order->offsets = ids.empty() ? nullptr : static_cast<uint16_t *>(dbMalloc(ids.size() * sizeof(uint16_t)));
    order->text = chars == 0 ? nullptr : static_cast<uint8_t *>(dbMalloc(chars));
    uint32_t at = 0;
    for (size_t j = 0; j < ids.size(); ++j) {
        order->offsets[j] = static_cast<uint16_t>(at);
        std::memcpy(order->text + at, ids[j].c_str(), ids[j].size() + 1);
        at += static_cast<uint32_t>(ids[j].size() + 1);
    }
    return order;
}

// A grammar parsed with its word order, and the result parser made from its words.
struct ParsedGrammar {
    grammarNet *net = nullptr;
    std::vector<std::string> words;
    resultParserRecord *parser = nullptr;
    grError error{};

    // emptyOrder replaces the grammar's word order by one without ids (the language cannot write one).
    explicit ParsedGrammar(const char *text, bool emptyOrder = false)
    {
        widorder *order = nullptr;
        net = parseGrammar(text, 0, &order, nullptr, &error);
        if (net == nullptr)
            return;
        if (emptyOrder) {
            widorderFree(order);
            order = makeOrder({});
        }
        words = grammarWords(net);
        WordTable table(words);
        std::strcpy(error.text, "stale");
        error.code = 99;
        parser = resultParser(&table.table, order, &error);
    }
    ~ParsedGrammar()
    {
        resultParserFree(parser);
        freeGrammar(net);
    }
    ParsedGrammar(const ParsedGrammar &) = delete;
    ParsedGrammar &operator=(const ParsedGrammar &) = delete;

    std::string idOf(uint32_t word) const
    {
        return reinterpret_cast<const char *>(parser->idText + parser->idOffsets[parser->position[word]]);
    }
};

TEST(ResultWords, GrammarWordsTakeThePositionsOfTheirIds)
{
    struct Case {
        const char *grammar;
        std::vector<std::pair<std::string, uint16_t>> positions; // word label, position
    };
    const Case cases[] = {
        {"$g = yes%Y | no%N; widorder: Y N;", {{"yes%Y", 0}, {"no%N", 1}}},
        {"$g = yes%Y | no%N; widorder: N Y;", {{"yes%Y", 1}, {"no%N", 0}}},
        {"$g = ok; widorder: ok;", {{"ok", 0}}},
        {"$g = a%%b; widorder: b;", {{"a%%b", 0}}},
        // Only one "%" after the first is skipped; later ones belong to the id.
        {"$g = a%%%b c%d%e; widorder: d%e %b;", {{"a%%%b", 1}, {"c%d%e", 0}}},
        // Words that report one id share its position.
        {"$g = yes%Y | yeah%Y | no%N; widorder: Y N;", {{"yes%Y", 0}, {"yeah%Y", 0}, {"no%N", 1}}},
        // A reference's alias becomes the id of the rule's words.
        {"$r = yes | sure; $g = $r%Y | no%N; widorder: N Y;", {{"yes%Y", 1}, {"sure%Y", 1}, {"no%N", 0}}},
    };
    for (const Case &c : cases) {
        ParsedGrammar g(c.grammar);
        ASSERT_NE(g.parser, nullptr) << c.grammar << ": " << g.error.text;
        EXPECT_EQ(g.error.code, 0u) << c.grammar;
        EXPECT_STREQ(g.error.text, "") << c.grammar;
        ASSERT_EQ(g.parser->wordCount, c.positions.size()) << c.grammar;
        std::map<std::string, uint16_t> got;
        for (uint32_t k = 0; k < g.parser->wordCount; ++k)
            got[g.words[k]] = g.parser->position[k];
        EXPECT_EQ(got, (std::map<std::string, uint16_t>(c.positions.begin(), c.positions.end()))) << c.grammar;
    }

    ParsedGrammar yesNo("$g = yes%Y | no%N; widorder: Y N;");
    ASSERT_NE(yesNo.parser, nullptr);
    EXPECT_EQ(yesNo.parser->idCount, 2);
    EXPECT_EQ(yesNo.parser->idChars, 4);
    for (uint32_t k = 0; k < 2; ++k)
        EXPECT_EQ(yesNo.idOf(k), yesNo.words[k] == "yes%Y" ? "Y" : "N");
}

TEST(ResultWords, RefusedGrammarsNameTheOffendingId)
{
    struct Case {
        const char *grammar;
        bool emptyOrder;
        const char *message;
    };
    const Case cases[] = {
        {"$g = yes%Y | no%N; widorder: Y N MAYBE;", false, "Right side word id 'MAYBE' is not used in grammar"},
        // The first unused position is reported.
        {"$g = yes%Y | no%N; widorder: Y A N B;", false, "Right side word id 'A' is not used in grammar"},
        {"$g = yes%Y | no%N | stop%S; widorder: Y N;", false, "Right side word id 'S' is not specified in widorder"},
        {"$g = ok; widorder: OK;", false, "Right side word id 'ok' is not specified in widorder"},
        {"$g = yes%Y no%N; widorder: Y N;", true, "Right side word id 'Y' is not specified in widorder"},
        // A reference with an empty alias gives its words the empty id, which no word order can hold.
        {"$r = b; $g = $r% c; widorder: c;", false, "Right side word id '' is not specified in widorder"},
        // Ids compare byte by byte: no case folding, no prefix match.
        {"$g = yes%y; widorder: Y;", false, "Right side word id 'y' is not specified in widorder"},
        {"$g = yes%Ye; widorder: Y;", false, "Right side word id 'Ye' is not specified in widorder"},
    };
    for (const Case &c : cases) {
        ParsedGrammar g(c.grammar, c.emptyOrder);
        ASSERT_NE(g.net, nullptr) << c.grammar << ": " << g.error.text;
        EXPECT_EQ(g.parser, nullptr) << c.grammar;
        EXPECT_EQ(g.error.code, 10u) << c.grammar;
        EXPECT_STREQ(g.error.text, c.message) << c.grammar;
    }
}

// Tables and word orders the parser cannot work from: missing, without the count word, or pointing outside
// themselves.
TEST(ResultWords, MissingOrMalformedInputIsRefused)
{
    WordTable good({"yes%Y", "no%N"});
    WordTable countZero({"yes%Y"});
    countZero.table.count = 0;
    WordTable nameOutside({"yes%Y", "no%N"});
    nameOutside.nameIndex[1] = 2;
    WordTable textOutside({"yes%Y"});
    textOutside.textOffset[0] = static_cast<uint16_t>(textOutside.text.size());
    WordTable unterminated({"yes%Y"});
    unterminated.table.textLength -= 1;
    WordTable noIndex({"yes%Y"});
    noIndex.table.nameIndex = nullptr;

    enum class Order { Good, Missing, OffsetOutside, Unterminated };
    struct Case {
        const char *what;
        const resultWordTable *table;
        Order order;
    };
    const Case cases[] = {
        {"no table", nullptr, Order::Good},
        {"no word order", &good.table, Order::Missing},
        {"table count 0", &countZero.table, Order::Good},
        {"name index past the names", &nameOutside.table, Order::Good},
        {"name offset past the text", &textOutside.table, Order::Good},
        {"name without its end in the text", &unterminated.table, Order::Good},
        {"words without name indices", &noIndex.table, Order::Good},
        {"id offset past the word order", &good.table, Order::OffsetOutside},
        {"id without its end in the word order", &good.table, Order::Unterminated},
    };
    for (const Case &c : cases) {
        widorder *order = nullptr;
        if (c.order != Order::Missing)
            order = makeOrder({"Y", "N"});
        if (c.order == Order::OffsetOutside)
            order->offsets[1] = order->chars;
        if (c.order == Order::Unterminated)
            order->chars -= 1;
        grError error{99, "stale"};
        EXPECT_EQ(resultParser(c.table, order, &error), nullptr) << c.what;
        EXPECT_EQ(error.code, 10u) << c.what;
        EXPECT_STREQ(error.text, "No parser data structure given") << c.what;
    }
    // A null error record changes nothing but the report.
    EXPECT_EQ(resultParser(nullptr, makeOrder({"Y"}), nullptr), nullptr);
    resultParserRecord *parser = resultParser(&good.table, makeOrder({"Y", "N"}), nullptr);
    EXPECT_NE(parser, nullptr);
    resultParserFree(parser);
    resultParserFree(nullptr);
}

TEST(ResultWords, TableWithoutWords)
{
    WordTable none({});
    grError error{};
    EXPECT_EQ(resultParser(&none.table, makeOrder({"Y"}), &error), nullptr);
    EXPECT_EQ(error.code, 10u);
    EXPECT_STREQ(error.text, "Right side word id 'Y' is not used in grammar");

    // Nothing to map and nothing to report: an empty parser, which maps every id to the unknown position.
    resultParserRecord *parser = resultParser(&none.table, makeOrder({}), &error);
    ASSERT_NE(parser, nullptr) << error.text;
    EXPECT_EQ(parser->wordCount, 0);
    EXPECT_EQ(parser->idCount, 0);
    const uint16_t ids[] = {0};
    uint16_t *positions = nullptr;
    ASSERT_EQ(mapWordIds(parser, ids, 1, &positions, nullptr), 0);
    EXPECT_EQ(positions[0], RESULT_WORD_UNKNOWN);
    dbFree(positions);
    resultParserFree(parser);
}

TEST(ResultWords, WordIdsMapToPositionsAndUnknownIdsToTheUnknownPosition)
{
    ParsedGrammar g("$g = yes%Y | no%N | yeah%Y; widorder: N Y;");
    ASSERT_NE(g.parser, nullptr) << g.error.text;
    ASSERT_EQ(g.parser->wordCount, 3);
    const std::vector<uint16_t> ids = {0, 1, 2, 3, 4, 1000, 65534, 65535};
    std::vector<uint16_t> expected;
    for (uint16_t id : ids)
        expected.push_back(id < 3 ? g.parser->position[id] : static_cast<uint16_t>(RESULT_WORD_UNKNOWN));
    pathRecord *record = newPathRecord(0);
    uint16_t *positions = nullptr;
    ASSERT_EQ(mapWordIds(g.parser, ids.data(), static_cast<uint32_t>(ids.size()), &positions, record), 0);
    EXPECT_EQ(std::vector<uint16_t>(positions, positions + ids.size()), expected);
    EXPECT_EQ(record->count, ids.size());
    dbFree(positions);

    // Nothing to map gives no array; refusals leave the record and the output empty.
    ASSERT_EQ(mapWordIds(g.parser, nullptr, 0, &positions, record), 0);
    EXPECT_EQ(positions, nullptr);
    EXPECT_EQ(record->count, 0u);
    record->count = 5;
    uint16_t stale = 0;
    positions = &stale;
    EXPECT_EQ(mapWordIds(nullptr, ids.data(), 1, &positions, record), -1);
    EXPECT_EQ(positions, nullptr);
    EXPECT_EQ(mapWordIds(g.parser, nullptr, 1, &positions, record), -1);
    EXPECT_EQ(mapWordIds(g.parser, ids.data(), 1, nullptr, record), -1);
    EXPECT_EQ(record->count, 5u);
    record->count = 0;
    freePathRecord(record);
}

// A recognised path over the grammar's words, as a decoder's word record gives it.
pathRecord *wordPath(const std::vector<uint16_t> &ids)
{
    pathRecord *path = newPathRecord(static_cast<uint32_t>(ids.size()) + 2);
    path->count = static_cast<uint32_t>(ids.size());
    path->total = -1234;
    for (size_t k = 0; k < ids.size(); ++k) {
        path->id[k] = ids[k];
        path->startFrame[k] = static_cast<uint16_t>(10 * k);
        path->endFrame[k] = static_cast<uint16_t>(10 * k + 9);
        path->score[k] = -100 - static_cast<int32_t>(k);
        path->stampId[k] = static_cast<uint16_t>(k + 40);
        path->name[k] = const_cast<char *>("spoken");
    }
    return path;
}

TEST(ResultWords, RecognisedPathIsReportedInWordOrderIds)
{
    ParsedGrammar g("$g = yes%Y | no%N; widorder: Y N;");
    ASSERT_NE(g.parser, nullptr) << g.error.text;
    const uint16_t yes = g.words[0] == "yes%Y" ? 0 : 1;
    const uint16_t no = static_cast<uint16_t>(1 - yes);

    pathRecord *path = wordPath({yes, no, 7, yes});
    pathRecord *result = resultWordsCreate(g.parser, path);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->count, 4u);
    EXPECT_EQ(result->total, -1234);
    EXPECT_EQ(result->nameOwnership, 1u);
    const uint16_t positions[] = {0, 1, RESULT_WORD_UNKNOWN, 0};
    const char *names[] = {"Y", "N", "", "Y"};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(result->id[k], positions[k]) << k;
        EXPECT_STREQ(result->name[k], names[k]) << k;
        EXPECT_EQ(result->startFrame[k], path->startFrame[k]) << k;
        EXPECT_EQ(result->endFrame[k], path->endFrame[k]) << k;
        EXPECT_EQ(result->score[k], path->score[k]) << k;
    }
    // The result owns everything it holds: the path and the parser may go first.
    EXPECT_NE(result->name[0], result->name[3]);
    EXPECT_NE(result->startFrame, path->startFrame);
    EXPECT_EQ(path->id[0], yes);
    EXPECT_STREQ(path->name[0], "spoken");
    freePathRecord(path);
    resultParserFree(g.parser);
    g.parser = nullptr;
    EXPECT_STREQ(result->name[1], "N");
    pathRecord *copy = clonePathRecord(result);
    freePathRecord(result);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name[0], "Y");
    freePathRecord(copy);
}

TEST(ResultWords, EmptyOrMissingPaths)
{
    ParsedGrammar g("$g = yes%Y; widorder: Y;");
    ASSERT_NE(g.parser, nullptr) << g.error.text;
    pathRecord *empty = wordPath({});
    pathRecord *result = resultWordsCreate(g.parser, empty);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->count, 0u);
    EXPECT_EQ(result->total, -1234);
    freePathRecord(result);

    // A count beyond the record's room is read only as far as the room goes.
    pathRecord *overstated = wordPath({0});
    overstated->count = overstated->capacity + 5;
    result = resultWordsCreate(g.parser, overstated);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->count, overstated->capacity);
    EXPECT_STREQ(result->name[0], "Y");
    overstated->count = 1;
    freePathRecord(overstated);
    freePathRecord(result);

    EXPECT_EQ(resultWordsCreate(nullptr, empty), nullptr);
    EXPECT_EQ(resultWordsCreate(g.parser, nullptr), nullptr);
    freePathRecord(empty);
}

} // namespace result_words_test
