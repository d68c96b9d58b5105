// Paths on the file system: existence, removal, renaming, directory trees, listings by wildcard, the working
// directory and the program's own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FileTestDir.h"
#include "kve/kve_path.h"
#include "kve/kve_string_vector.h"

namespace path_files_test {

using kvetest::ScratchDir;
using Names = std::vector<std::string>;

// Runs the test body inside another working directory and returns to the one it came from.
class InDirectory {
public:
    // The directory to come back to is read before the change, so the destructor can return even
    // when entering fails; a failed change is only a non-fatal expectation, and the test then runs
    // on in the old directory.
    explicit InDirectory(const std::string &path) : previous_(Path::CurrentDirectory())
    {
        EXPECT_TRUE(Path::ChangeDirectory(path));
    }
    // Whether the return succeeds is not checked.
    ~InDirectory() { Path::ChangeDirectory(previous_); }
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

private:
    std::string previous_;
};

// Checks through std::filesystem rather than Path, so the expectations do not rest on the code
// under test.
bool isDirectory(const std::string &path)
{
    return std::filesystem::is_directory(path);
}

TEST(PathFiles, TestsRemovesAndRenamesFilesAndDirectories)
{
    ScratchDir dir;
    const std::string file = dir.write("file", "12345");
    struct stat status {};
    // Exists fills the stat record it is given: "12345" gives a size of 5.
    EXPECT_TRUE(Path::Exists(file, &status));
    EXPECT_EQ(status.st_size, 5);
    EXPECT_TRUE(Path::Exists(dir.path()));
    EXPECT_FALSE(Path::Exists(dir / "missing"));

    EXPECT_TRUE(Path::Rename(file, dir / "renamed"));
    EXPECT_FALSE(Path::Exists(file));
    EXPECT_FALSE(Path::Rename(file, dir / "again"));

    ASSERT_TRUE(Path::CreateDir(dir / "sub"));
    dir.write("sub/inner", "x");
    // DeleteDir refuses a directory that still holds files, and Delete refuses any directory, so
    // the inner file has to go first.
    EXPECT_FALSE(Path::DeleteDir(dir / "sub")) << "a directory with files stays";
    EXPECT_FALSE(Path::Delete(dir / "sub")) << "a directory is no file";
    EXPECT_TRUE(Path::Delete(dir / "sub/inner"));
    EXPECT_FALSE(Path::Delete(dir / "sub/inner"));
    EXPECT_TRUE(Path::DeleteDir(dir / "sub"));
    EXPECT_FALSE(Path::Exists(dir / "sub"));
}

TEST(PathFiles, CreatesEveryMissingLevel)
{
    ScratchDir dir;
    const std::string deep = dir / "x/y/z";
    EXPECT_TRUE(Path::CreateDir(deep));
    EXPECT_TRUE(isDirectory(dir / "x") && isDirectory(dir / "x/y") && isDirectory(deep));
    EXPECT_TRUE(Path::CreateDir(deep)) << "levels already there are fine";
    // Repeated separators, "." levels and a trailing separator are passed over, so this call makes
    // only x/w/v.
    EXPECT_TRUE(Path::CreateDir(dir / "x//w/./v/"));
    EXPECT_TRUE(isDirectory(dir / "x/w/v"));

    InDirectory inside(dir.path());
    EXPECT_TRUE(Path::CreateDir("ab/cd")) << "short names are levels like any other";
    EXPECT_TRUE(isDirectory("ab/cd"));
    EXPECT_TRUE(Path::CreateDir("e"));
    EXPECT_TRUE(isDirectory("e"));
    // Only g is checked; whether f is left behind is not asserted.
    EXPECT_TRUE(Path::CreateDir("./f/../g"));
    EXPECT_TRUE(isDirectory("g"));

    dir.write("file", "");
    EXPECT_FALSE(Path::CreateDir("file/below")) << "a file in the way stops the tree";
    EXPECT_FALSE(Path::CreateDir("")) << "an empty path names no directory";
}

TEST(PathFiles, ListsDirectoryEntriesByWildcard)
{
    ScratchDir dir;
    for (const char *name : {"a.conf", "b.conf", "c.txt", ".hidden.conf"})
        dir.write(name, "");
    Path::CreateDir(dir / "d.conf");

    // The list starts with "kept" to show that Wildcard appends. The sort skips that entry because
    // the order of the matches is not asserted.
    string_vector list{"kept"};
    EXPECT_TRUE(Path::Wildcard(dir / "*.conf", list));
    std::sort(list.begin() + 1, list.end());
    // A leading dot gets no special treatment, so ".hidden.conf" matches, and the directory d.conf
    // is listed like the files.
    EXPECT_EQ(Names(list.begin(), list.end()), (Names{"kept", ".hidden.conf", "a.conf", "b.conf", "d.conf"}))
        << "bare names, appended to what the list held, files and directories alike";

    Names none;
    EXPECT_FALSE(Path::Wildcard(dir / "*.wav", none));
    EXPECT_FALSE(Path::Wildcard(dir / "missing/*", none));
    EXPECT_TRUE(none.empty());
    Names held{"x"};
    // The result follows the list's size, not the matches: "x" was already there, so a missing
    // directory still gives true.
    EXPECT_TRUE(Path::Wildcard(dir / "missing/*", held)) << "the answer tells whether the list holds anything";

    InDirectory inside(dir.path());
    Names here;
    EXPECT_TRUE(Path::Wildcard("?.txt", here)) << "a pattern without a directory lists the working directory";
    EXPECT_EQ(here, Names{"c.txt"});
}

TEST(PathFiles, ChangesAndReadsTheWorkingDirectory)
{
    ScratchDir dir;
    // Compared with the canonical form because CurrentDirectory is expected to give the resolved
    // path.
    const std::string real = std::filesystem::canonical(dir.path()).string();
    Path::CreateDir(dir / "gone");
    {
        InDirectory inside(dir.path());
        EXPECT_EQ(Path::CurrentDirectory(), real);
        EXPECT_FALSE(Path::ChangeDirectory("missing"));
        EXPECT_EQ(Path::CurrentDirectory(), real);
        // An empty base means the working directory: "a/../b" becomes real + "/b".
        EXPECT_EQ(Path::Absolute("a/../b", ""), real + "/b");
    }
    // This is declared after dir, so it is destroyed first, and it goes back to the directory
    // recorded here, not to the one being removed.
    InDirectory removed(dir / "gone");
    ASSERT_TRUE(Path::DeleteDir(dir / "gone"));
    // The working directory was deleted out from under the process, so CurrentDirectory gives "".
    EXPECT_EQ(Path::CurrentDirectory(), "") << "a working directory that no longer exists cannot be read";
}

TEST(PathFiles, ReportsTheProgramDirectoryOrItsRedirection)
{
    const std::string program = Path::ExePathName();
    EXPECT_TRUE(Path::IsAbsolute(program));
    EXPECT_EQ(Path::GetFile(program), "kve_utils_tests");
    EXPECT_TRUE(Path::Exists(program));
    const std::string real = Path::GetDirectory(program);
    EXPECT_EQ(Path::ExeDirectory(false), real);

    // A redirect changes only ExeDirectory(false); ExeDirectory(true) ignores it, and an empty
    // redirect clears it.
    Path::SetRedirect("/opt/app");
    EXPECT_EQ(Path::ExeDirectory(false), "/opt/app");
    EXPECT_EQ(Path::ExeDirectory(true), real);
    Path::SetRedirect("");
    EXPECT_EQ(Path::ExeDirectory(false), real);
}

// Run on its own by the next test from a directory too deep for the program path's buffer: the path it gets must
// be the whole one or none, never one cut short that names another file.
TEST(PathFiles, NamesTheProgramWholeOrNotAtAll)
{
    const std::string program = Path::ExePathName();
    // An empty answer passes; a non-empty one must name a file that exists.
    EXPECT_TRUE(program.empty() || Path::Exists(program)) << program;
}

TEST(PathFiles, GivesNoCutProgramPathFromADeepDirectory)
{
    ScratchDir dir;
    std::string deep = dir.path();
    // Each level adds 201 characters until the path reaches 1100. From a 40-character scratch
    // path, five levels give 1045, so a sixth is added, for 1246.
    while (deep.size() < 1100)
        deep += "/" + std::string(200, 'd');
    ASSERT_TRUE(Path::CreateDir(deep));
    const std::string copy = deep + "/kve_utils_tests";
    std::error_code failed;
    // A hard link is tried first; if it fails, the program is copied.
    std::filesystem::create_hard_link(Path::ExePathName(), copy, failed);
    if (failed)
        std::filesystem::copy_file(Path::ExePathName(), copy, failed);
    ASSERT_FALSE(failed) << failed.message();
    // The filter runs only the test above in the deep copy. Its output is thrown away, and the
    // exit status is 0 only if that test passes.
    const std::string command = "'" + copy + "' --gtest_filter=PathFiles.NamesTheProgramWholeOrNotAtAll >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace path_files_test
