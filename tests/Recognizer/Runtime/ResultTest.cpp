// Status-result texts: where a text lives (inline or in a recognizer block) at the boundaries, growth by appending,
// texts lent with their disposer, and formatting.
#include "RuntimeTestSupport.h"

#include <kve/kve_recognizer.h>

#include <cstring>
#include <string>
#include <vector>

namespace result_test {

// Compares pointers, not contents. A text that lives in a separate block counts as not inline even
// when its characters match, so the tests see where the text is stored.
bool isInline(const gsResult *result)
{
    return result->text == result->inlineText;
}

// A disposer that records what it was handed.
std::vector<const char *> disposed;

// Only records the pointer and never frees it, so tests can lend stack arrays and count how many
// times the holder returns them.
void recordDisposal(char *text)
{
    disposed.push_back(text);
}

// GS_SetResult takes its disposer as an integer in the same slot as the GS_RESULT_ mode constants.
// A lent text's disposer is therefore passed as this function's address, converted to uintptr_t.
uintptr_t recordingDisposer()
{
    return reinterpret_cast<uintptr_t>(&recordDisposal);
}

// Cases sit on either side of the inline limit: 199 characters plus the terminator still fit
// inside the holder, and 200 do not. In both cases capacity is length + 1.
TEST(RecognizerResultTexts, CopiedTextsUpTo199CharactersStayInline)
{
    struct Case {
        size_t length;
        bool inlined;
    };
    for (const Case c : {Case{0, true}, Case{199, true}, Case{200, false}, Case{350, false}}) {
        SCOPED_TRACE(c.length);
        gsResult *result = GS_NewResult();
        const std::string text(c.length, 'q');
        GS_SetResult(result, text.c_str(), GS_RESULT_COPY);
        EXPECT_EQ(result->text, text);
        EXPECT_EQ(isInline(result), c.inlined);
        // An inline copy has nothing to release, so it is marked static. A copy in its own block
        // is marked dynamic.
        EXPECT_EQ(result->disposer, c.inlined ? GS_RESULT_STATIC : GS_RESULT_DYNAMIC);
        EXPECT_EQ(result->capacity, c.length + 1);
        if (!c.inlined) {
            // dbAllocSize reports the block's size. A copied text gets exactly length + 1 bytes
            // with no slack, for example 351 for 350 characters.
            EXPECT_EQ(dbAllocSize(result->text), c.length + 1);
            EXPECT_EQ(result->length, c.length);
        }
        // A later, longer copy gets a block of its own size.
        const std::string longer(c.length + 250, 'r');
        // For the 350 case the longer text has 600 characters and must sit in a 601-byte block, so
        // the earlier 351-byte block cannot simply be kept.
        GS_SetResult(result, longer.c_str(), GS_RESULT_COPY);
        EXPECT_EQ(result->text, longer);
        EXPECT_EQ(dbAllocSize(result->text), longer.size() + 1);
        // Setting a null text empties the holder and brings it back to its inline area, whatever
        // it held before.
        GS_SetResult(result, nullptr, GS_RESULT_COPY);
        EXPECT_TRUE(isInline(result));
        EXPECT_STREQ(result->text, "");
        GS_FreeResult(result);
    }
}

// Appending keeps the text inline only up to a total of 198 characters, one fewer than a copy may
// hold. Starting inline at 199 and appending one character therefore moves it.
TEST(RecognizerResultTexts, AppendingPastATotalOf198MovesTheTextToTheHeap)
{
    struct Case {
        size_t start;
        std::vector<std::string> appended;
        bool inlined;
    };
    const std::vector<Case> cases = {
        {150, {std::string(20, 'a'), std::string(28, 'b')}, true},   // 198
        {150, {std::string(20, 'a'), std::string(29, 'b')}, false},  // 199
        {0, {"x"}, true},
        {199, {"y"}, false},
        {10, {std::string(500, 'c'), "", "d"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        gsResult *result = GS_NewResult();
        std::string expected(c.start, 's');
        GS_SetResult(result, expected.c_str(), GS_RESULT_COPY);
        std::vector<const char *> texts;
        for (const std::string &text : c.appended) {
            texts.push_back(text.c_str());
            expected += text;
        }
        // The append call is variadic and stops at the first null pointer, so the unused slots are
        // padded with nulls. An empty string in the middle of the list, as in the last case, does
        // not end it.
        while (texts.size() < 3)
            texts.push_back(nullptr);
        // The terminator is cast so the variadic list receives a char pointer and not a
        // std::nullptr_t.
        GS_AppendResult(result, texts[0], texts[1], texts[2], static_cast<const char *>(nullptr));
        EXPECT_EQ(result->text, expected);
        EXPECT_EQ(isInline(result), c.inlined);
        if (!c.inlined) {
            EXPECT_EQ(result->length, expected.size());
            // This check is a lower bound only, because growth may leave unused room in the block.
            EXPECT_GE(dbAllocSize(result->text), expected.size() + 1);
        }
        GS_FreeResult(result);
    }
}

TEST(RecognizerResultTexts, HeapTextHandedOverKeepsGrowingByAppends)
{
    // The holder takes the block's room from the allocator, so appends double from it instead of from nothing.
    gsResult *result = GS_NewResult();
    auto *owned = static_cast<char *>(dbMalloc(4));
    std::strcpy(owned, "abc");
    GS_SetResult(result, owned, GS_RESULT_DYNAMIC);
    EXPECT_EQ(result->capacity, 4u);
    EXPECT_EQ(result->length, 3u);

    GS_AppendResult(result, "defgh", static_cast<const char *>(nullptr));
    EXPECT_STREQ(result->text, "abcdefgh");
    // Capacity 4 doubled once gives 8, which cannot hold the 9 bytes "abcdefgh" needs. Doubled
    // again it gives 16, and the block is exactly that size.
    EXPECT_EQ(result->capacity, 16u);
    EXPECT_EQ(dbAllocSize(result->text), 16u);

    std::string expected = "abcdefgh";
    for (int i = 0; i < 60; ++i) {
        GS_AppendResult(result, "0123456789", "-", static_cast<const char *>(nullptr));
        expected += "0123456789-";
    }
    EXPECT_EQ(result->text, expected);
    EXPECT_EQ(result->length, expected.size());
    // After 60 appends of 11 characters (668 characters in all) the recorded capacity still equals
    // the real block size, so the holder never believes it has more room than it has.
    EXPECT_EQ(dbAllocSize(result->text), result->capacity);

    // Handing the holder its own text again keeps it.
    GS_SetResult(result, result->text, GS_RESULT_DYNAMIC);
    EXPECT_EQ(result->text, expected);
    // Resetting leaves an empty text in the inline area, as setting a null copy does.
    GS_ResetResult(result);
    EXPECT_TRUE(isInline(result));
    EXPECT_STREQ(result->text, "");
    GS_FreeResult(result);
}

TEST(RecognizerResultTexts, FailedGrowthLeavesTheOldTextWhole)
{
    // A text whose header says it is no live block: the holder cannot grow it and keeps it as it was.
    struct {
        alignas(16) uint64_t size = 4;
        // The state word is not one the allocator accepts as a live block. Handing this text over
        // or growing it therefore produces a report and does not release or move it.
        uint32_t state = 0x0BADF00D;
        uint32_t unused = 0;
        char text[8] = "abc";
    } lent;
    gsResult *result = GS_NewResult();
    // The output of handing the text over is discarded. Only the report from the append is
    // checked.
    stderrOf([&] { GS_SetResult(result, lent.text, GS_RESULT_DYNAMIC); });
    const std::string reports = withoutStamps(stderrOf([&] {
        GS_AppendResult(result, "defgh", static_cast<const char *>(nullptr));
    }));
    EXPECT_NE(reports.find("Unknown heap pointer"), std::string::npos);
    EXPECT_STREQ(result->text, "abc");
    // The lent array itself is unchanged, so the failed growth neither wrote into it nor released
    // it.
    EXPECT_STREQ(lent.text, "abc");
    // Letting it go reports it again and releases nothing.
    EXPECT_NE(stderrOf([&] { GS_SetResult(result, nullptr, GS_RESULT_COPY); }).find("Unknown heap pointer"),
              std::string::npos);
    GS_FreeResult(result);
}

// A lent text that has to grow is copied into the holder, here inline since "lentx" is short. The
// original goes back to its disposer immediately and exactly once.
TEST(RecognizerResultTexts, LentTextsGoBackToTheirDisposerOnce)
{
    disposed.clear();
    char lent[] = "lent";
    gsResult *result = GS_NewResult();
    GS_SetResult(result, lent, recordingDisposer());
    EXPECT_EQ(result->text, lent);
    GS_AppendResult(result, "x", static_cast<const char *>(nullptr));
    EXPECT_STREQ(result->text, "lentx");
    EXPECT_TRUE(isInline(result));
    ASSERT_EQ(disposed.size(), 1u);
    EXPECT_EQ(disposed[0], lent);

    GS_SetResult(result, lent, recordingDisposer());
    // Replacing a lent text with any other text disposes of the lent one, which brings the count
    // to 2.
    GS_SetResult(result, "static", GS_RESULT_STATIC);
    EXPECT_EQ(disposed.size(), 2u);
    GS_SetResult(result, lent, recordingDisposer());
    // Freeing a holder that still holds a lent text disposes of it, which brings the count to 3.
    GS_FreeResult(result);
    EXPECT_EQ(disposed.size(), 3u);
    // Calls that receive no holder are expected to return without touching anything.
    GS_FreeResult(nullptr);
    GS_SetResult(nullptr, "x", GS_RESULT_COPY);
}

// The appended text is the holder's own text, so its source must still be readable while the
// holder grows or moves it. The cases cover staying inline (10 characters), leaving inline (240 >
// 198), enlarging an existing block (600) and a lent text.
TEST(RecognizerResultTexts, AppendingTheHoldersOwnTextDoublesIt)
{
    disposed.clear();
    char lent[] = "lent text";
    struct Case {
        const char *name;
        std::string start;
        uintptr_t mode;
    };
    const std::vector<Case> cases = {
        {"inline", "short", GS_RESULT_COPY},
        {"inline moving to the heap", std::string(120, 'i'), GS_RESULT_COPY},
        {"heap block that must grow", std::string(300, 'h'), GS_RESULT_COPY},
        {"lent text", lent, recordingDisposer()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gsResult *result = GS_NewResult();
        // The lent case passes the array itself, not the std::string copy in c.start, so the
        // disposer receives the pointer that was lent.
        GS_SetResult(result, c.mode == GS_RESULT_COPY ? c.start.c_str() : lent, c.mode);
        GS_AppendResult(result, result->text, static_cast<const char *>(nullptr));
        EXPECT_EQ(result->text, c.start + c.start);
        GS_FreeResult(result);
    }
    // Only the lent case returns anything to the disposer; the copied texts go back to the
    // allocator.
    EXPECT_EQ(disposed.size(), 1u);
}

TEST(RecognizerResultTexts, FormattedTextsSetAppendAndReportCutOutput)
{
    gsResult *result = GS_NewResult();
    GS_SpfResult(result, "%s %d", "code", 7);
    GS_ApfResult(result, ", %s", "again");
    EXPECT_STREQ(result->text, "code 7, again");

    const std::string huge(20000, 'h');
    const std::string reports = withoutStamps(stderrOf([&] { GS_SpfResult(result, "%s", huge.c_str()); }));
    EXPECT_EQ(reports, "|buffer overrun in GS_SpfResult");
    // An oversized result is cut, not refused: the test requires the first 16347 characters to be
    // kept, along with the one report.
    EXPECT_EQ(std::string(result->text), std::string(16347, 'h'));
    GS_FreeResult(result);

    char buffer[GS_SPFL];
    // GS_Spf writes into the caller's GS_SPFL-sized buffer and returns that same buffer.
    EXPECT_EQ(GS_Spf(buffer, "%05d|%s", 42, "x"), buffer);
    EXPECT_STREQ(buffer, "00042|x");
    std::strcpy(buffer, "untouched");
    // A small integer cast to a pointer is passed as the format. GS_Spf reports the misuse,
    // returns the buffer and writes nothing into it.
    const auto *index = reinterpret_cast<const char *>(uintptr_t{3});
    std::string misuse;
    misuse = withoutStamps(stderrOf([&] { EXPECT_EQ(GS_Spf(buffer, index), buffer); }));
    EXPECT_EQ(misuse, "|GS_Spf() called with buffer index as first argument, should be pointer to stack-allocated char "
                      "buffer[GS_SPFL].");
    EXPECT_STREQ(buffer, "untouched");
}

} // namespace result_test
