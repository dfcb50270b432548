// Unit tests of the path helpers.
#include "foundation/paths.h"

#include <gtest/gtest.h>

namespace {

// Pins the exact strings that the path helpers return, odd-looking ones included, so that a change
// in how they join or cut shows up at once. The tests create no files and share no state; they
// compare results with literals. The narrow helpers go through one table that gives four results
// for each path.
TEST(PathsTest, CombinePathJoinsWithOneSeparatorWhateverIsThere) {
    EXPECT_EQ(CombinePath(L"/tmp/", L"a"), L"/tmp//a");
    EXPECT_EQ(CombinePath(L"", L"a"), L"/a");
    EXPECT_EQ(CombinePath(L"/usr/sbin/OrvikQuillon/bin", L"model_info.json"),
              L"/usr/sbin/OrvikQuillon/bin/model_info.json");
    EXPECT_EQ(std::wstring(orvik::DIR_SEP), L"/");
}

TEST(PathsTest, FixedDirectories) {
    // The install directory ends in a slash, so joining a name to it with CombinePath would double
    // the slash, as with "/tmp/" above.
    EXPECT_EQ(GetInstallDirectory(), L"/usr/sbin/OrvikQuillon/bin/");
    EXPECT_EQ(GetTempDirectory(), "/var/tmp/Orvik/ZRT Program Data/tmp/");
}

TEST(PathsTest, GetDirectoryPartCutsAtTheLastBackslashOnly) {
    EXPECT_EQ(GetDirectoryPart(L"C:\\dir\\file"), L"C:\\dir");
    // Slashes are no cut points here; without a backslash the text comes back whole.
    EXPECT_EQ(GetDirectoryPart(L"/usr/bin/x"), L"/usr/bin/x");
    EXPECT_EQ(GetDirectoryPart(L"\\x"), L"");
}

TEST(PathsTest, NarrowPathParts) {
    const struct {
        std::string path;
        std::string fileName;
        std::string directoryName;
        std::string withoutSeparator;
        std::string extension;
    } cases[] = {
        // backslash first, slash only when there is none
        {"C:\\dir\\file.txt", "file.txt", "C:\\dir\\", "C:\\dir\\file.txt", ".txt"},
        {"a/b\\c/d", "c/d", "a/b\\", "a/b\\c/d", ""},
        {"/var/tmp/x.tar.gz", "x.tar.gz", "/var/tmp/", "/var/tmp/x.tar.gz", ".gz"},
        {"/var/tmp/", "", "/var/tmp/", "/var/tmp", ""},
        {"dir\\", "", "dir\\", "dir", ""},
        {"name", "name", "name", "name", ""},
        {"a.b/c", "c", "a.b/", "a.b/c", ".b/c"},
        {"", "", "", "", ""},
    };
    // In "a/b\c/d" the backslash at index 3 wins over the later slash, so the file name is "c/d".
    // In "a.b/c" the last dot lies in the directory part, and the extension is still taken from
    // there: ".b/c".
    for (const auto& row : cases) {
        EXPECT_EQ(GetFileName(row.path), row.fileName) << row.path;
        EXPECT_EQ(GetDirectoryName(row.path), row.directoryName) << row.path;
        EXPECT_EQ(RemoveTrailingSeparator(row.path), row.withoutSeparator) << row.path;
        EXPECT_EQ(GetExtension(row.path), row.extension) << row.path;
    }
}

TEST(PathsTest, ChangeExtensionTakesTheExtensionFirstAndCutsAtTheLastDot) {
    // The same dot rule applies: all from index 1 of "a.b/c" is replaced, directory separator
    // included.
    EXPECT_EQ(ChangeExtension(".txt", "a.b/c"), "a.txt");
    EXPECT_EQ(ChangeExtension(".bin", "log.001.tmp"), "log.001.bin");
    EXPECT_EQ(ChangeExtension(".bin", "noext"), "noext.bin");
    EXPECT_EQ(ChangeExtension("", "x.y"), "x");
}

}  // namespace
