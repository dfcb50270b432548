// Unit tests of FileExists, CopyFile and ReadNumbers on a private temporary
// directory.
#include "foundation/file_utils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/tests/test_support.h"

namespace {

using orvik_test::ReadAll;
using orvik_test::WriteText;

// The tests plant input with WriteText, run one helper on it and compare what it returns and what
// it leaves on disk or in the array. CopyFile and ReadNumbers answer 1 for success and 0 for
// failure. Targets and arrays start with known old content, so that bytes wrongly kept or wrongly
// written show.
class FileUtilsTest : public ::testing::Test {
protected:
    orvik_test::TempDir m_dir;
};

TEST_F(FileUtilsTest, FileExistsWhenItOpensForInput) {
    // An empty file must count as existing too.
    WriteText(m_dir.File("here"), "");
    EXPECT_TRUE(FileExists(m_dir.File("here")));
    EXPECT_FALSE(FileExists(m_dir.File("missing")));
}

TEST_F(FileUtilsTest, CopyFileCopiesEveryByte) {
    const std::string binary = std::string("\0\xff\r\n", 4) + std::string(100000, 'c');
    for (const std::string& content : {std::string(), binary}) {
        WriteText(m_dir.File("source"), content);
        // For the empty source, old text left in the target would show that it was not truncated.
        WriteText(m_dir.File("target"), "old and longer than nothing");
        EXPECT_EQ(CopyFile(m_dir.File("source"), m_dir.File("target")), 1);
        EXPECT_EQ(ReadAll(m_dir.File("target")), content);
    }
}

TEST_F(FileUtilsTest, CopyFileReportsEveryFailure) {
    WriteText(m_dir.File("source"), std::string(100000, 's'));
    EXPECT_EQ(CopyFile(m_dir.File("missing"), m_dir.File("target")), 0);
    EXPECT_EQ(CopyFile(m_dir.File("source"), m_dir.File("no/dir/target")), 0);
    // opened but not copied: a directory cannot be read, /dev/full not written
    EXPECT_EQ(CopyFile(m_dir.path(), m_dir.File("target")), 0);
    EXPECT_EQ(CopyFile(m_dir.File("source"), "/dev/full"), 0);
}

TEST_F(FileUtilsTest, ReadNumbersStoresEachWordCutToAByte) {
    WriteText(m_dir.File("numbers"), " 1 255\n256\t-1 300 abc 7x ");
    unsigned char values[10];
    // 0xEE marks the slots that no word reaches.
    std::fill(std::begin(values), std::end(values), 0xEE);
    EXPECT_EQ(ReadNumbers(m_dir.File("numbers"), values, 10), 1);
    // Each number keeps its low byte: 256 gives 0, -1 gives 255 and 300 gives 300 - 256 = 44. A
    // word without leading digits gives 0, and 7x gives 7. Seven words fill seven slots, so the
    // last three keep the marker.
    const unsigned char expected[10] = {1, 255, 0, 255, 44, 0, 7, 0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(std::equal(std::begin(values), std::end(values), std::begin(expected)));

    std::fill(std::begin(values), std::end(values), 0xEE);
    // The count bounds the writes: the file has seven words, but the third slot must stay
    // untouched.
    EXPECT_EQ(ReadNumbers(m_dir.File("numbers"), values, 2), 1);
    EXPECT_EQ(values[1], 255);
    EXPECT_EQ(values[2], 0xEE);
}

TEST_F(FileUtilsTest, ReadNumbersReportsAFileThatDidNotOpen) {
    unsigned char values[2] = {9, 9};
    EXPECT_EQ(ReadNumbers(m_dir.File("missing"), values, 2), 0);
    EXPECT_EQ(values[0], 9);
    EXPECT_EQ(values[1], 9);
}

}  // namespace
