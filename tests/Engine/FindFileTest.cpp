// Finding files by name in the working directory and on the search path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kve/kve_engine.h"

namespace find_file_test {

namespace fs = std::filesystem;

class SearchPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each process gets its own directory, named by its process id, so two test processes
        // never share files; TearDown removes the whole tree.
        root_ = fs::temp_directory_path() / ("kve-find-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
        // model.bin exists only in b, while both.bin exists in a and in b, so the copy that comes
        // back shows which directory was tried first.
        std::ofstream(root_ / "b" / "model.bin") << "x";
        std::ofstream(root_ / "a" / "both.bin") << "x";
        std::ofstream(root_ / "b" / "both.bin") << "x";
    }
    void TearDown() override
    {
        // Unset so that a search path set by one test never reaches the next.
        unsetenv("KVE_SEARCH_PATH");
        fs::remove_all(root_);
    }
    std::string dir(const char *name) const { return (root_ / name).string(); }
    std::string find(const char *name, uint32_t length = 512)
    {
        // Prefilled with '#' so any byte the call writes is visible; any result other than 1
        // becomes the empty string.
        std::string out(length, '#');
        return kve_fwFindFileInPath(out.data(), length, name) == 1 ? std::string(out.c_str()) : "";
    }

    fs::path root_;
};

TEST_F(SearchPath, DirectoriesAreTriedInOrderSkippingEmptyElements)
{
    // The empty element between the two separators is skipped, so b is still searched after a.
    setenv("KVE_SEARCH_PATH", (dir("a") + "||" + dir("b")).c_str(), 1);
    EXPECT_EQ(find("model.bin"), dir("b") + "/model.bin");
    EXPECT_EQ(find("both.bin"), dir("a") + "/both.bin");
    // With a trailing '/' on b, the candidate is still b/both.bin, and it is found before a's
    // copy.
    setenv("KVE_SEARCH_PATH", (dir("b") + "/|" + dir("a")).c_str(), 1);
    EXPECT_EQ(find("both.bin"), dir("b") + "/both.bin") << "no second separator after a trailing '/'";
    EXPECT_EQ(find("missing.bin"), "");
}

TEST_F(SearchPath, ATrailingSeparatorEndsTheSearch)
{
    // The path holds a followed by an empty trailing element; files in a are still found.
    setenv("KVE_SEARCH_PATH", (dir("a") + "|").c_str(), 1);
    EXPECT_EQ(find("model.bin"), "");
    EXPECT_EQ(find("both.bin"), dir("a") + "/both.bin");
}

TEST_F(SearchPath, AbsoluteNamesAreNeverSearched)
{
    setenv("KVE_SEARCH_PATH", dir("b").c_str(), 1);
    EXPECT_EQ(find((dir("b") + "/model.bin").c_str()), dir("b") + "/model.bin");
    EXPECT_EQ(find("/model.bin"), "");
    EXPECT_EQ(find("C:/model.bin"), "") << "a drive-letter name is absolute too";
}

TEST_F(SearchPath, TheWorkingDirectoryComesFirst)
{
    const fs::path before = fs::current_path();
    fs::current_path(root_ / "a");
    setenv("KVE_SEARCH_PATH", dir("b").c_str(), 1);
    // The working directory is a, which holds both.bin, so the bare name comes back instead of b's
    // full path.
    EXPECT_EQ(find("both.bin"), "both.bin");
    // Restored so that later tests, and TearDown's remove_all, run from the original directory.
    fs::current_path(before);
}

TEST_F(SearchPath, ACandidateThatDoesNotFitTheOutputIsSkippedAndNothingIsWritten)
{
    setenv("KVE_SEARCH_PATH", (dir("a") + "|" + dir("b")).c_str(), 1);
    const std::string full = dir("a") + "/both.bin";
    // A length of size + 1 leaves room for the terminator, so a's path just fits.
    EXPECT_EQ(find("both.bin", static_cast<uint32_t>(full.size() + 1)), full);
    std::string out(full.size() + 4, '#');
    // One byte short: a's candidate does not fit, and b's path has the same length, so the call
    // returns 0.
    EXPECT_EQ(kve_fwFindFileInPath(out.data(), static_cast<uint32_t>(full.size()), "both.bin"), 0);
    EXPECT_EQ(out, std::string(full.size() + 4, '#')) << "a cut path would name another file";
    // With a zero-length output, nothing can fit and the call returns 0.
    EXPECT_EQ(kve_fwFindFileInPath(out.data(), 0, "both.bin"), 0);
}

} // namespace find_file_test
