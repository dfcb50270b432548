// Unit tests of the wide-path streams and the whole-file helpers, on a
// private temporary directory.
#include "foundation/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/tests/test_support.h"
#include "foundation/text.h"

namespace {

// The tests name files by narrow UTF-8 paths in a temporary directory, widen them with Wide for
// the code under test, and check the outcome through the narrow path with ReadAll or Exists. A
// wrongly converted name therefore shows as a missing file or wrong content. The streams are
// tested first, then the whole-file helpers, whose WriteFile answers 1 or 0 while ReadFile and
// DeleteFile answer true or false.
std::wstring Wide(const std::string& utf8) {
    return orvik::String(utf8).ToWString();
}

using orvik_test::ReadAll;

// Any failure of stat counts as absence, not just a missing name.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class FileStreamTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so no test finds files left by another.
    orvik_test::TempDir m_dir;
};

TEST_F(FileStreamTest, WidePathsOpenByTheirUtf8Name) {
    // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
    // and the b and e of "ber" are hex digits.
    const std::wstring path =
        Wide(m_dir.File("\xc3\xbc"
                        "ber \xe3\x81\x82.txt"));
    {
        // The block ends the stream's life, which flushes and closes the file before ReadAll opens
        // it.
        orvik::ofstream out(path);
        ASSERT_TRUE(out.is_open());
        out << "first";
    }
    EXPECT_EQ(ReadAll(m_dir.File("\xc3\xbc"
                                 "ber \xe3\x81\x82.txt")),
              "first");
    {
        orvik::ofstream out(path.c_str(), std::ios_base::app);
        out << "+more";
    }
    {
        orvik::ifstream in(path, std::ios_base::binary);
        // Extraction stops at a blank; the text has none, so one word is the whole file.
        std::string text;
        in >> text;
        EXPECT_EQ(text, "first+more");
    }
    {
        // without append the file starts again
        orvik::ofstream out(path, std::ios_base::binary);
        out << "new";
    }
    EXPECT_EQ(ReadAll(m_dir.File("\xc3\xbc"
                                 "ber \xe3\x81\x82.txt")),
              "new");

    // a character with no UTF-8 form drops out of the name
    orvik::ofstream odd(Wide(m_dir.File("a")) + static_cast<wchar_t>(0xD800) + L"b");
    EXPECT_TRUE(odd.is_open());
    EXPECT_TRUE(Exists(m_dir.File("ab")));

    orvik::ifstream missing(Wide(m_dir.File("missing")));
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());
}

TEST_F(FileStreamTest, WholeFilesRoundTrip) {
    // The explicit length keeps the leading zero byte, at which a plain C string would end.
    const std::string binary("\0\x01\xff\n\r\x1a", 6);
    for (const std::string& content : {std::string(), binary, std::string(200000, 'z')}) {
        const std::wstring path = Wide(m_dir.File("data.bin"));
        ASSERT_EQ(orvik::WriteFile(path, content.data(), content.size()), 1);
        // The three old bytes must be replaced, not appended to; for the empty content the vector
        // has to shrink to nothing.
        std::vector<char> bytes(3, 'x');
        ASSERT_TRUE(orvik::ReadFile(path, bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    }
    // writing truncates what was there
    const std::wstring path = Wide(m_dir.File("data.bin"));
    ASSERT_EQ(orvik::WriteFile(path, "ab", 2), 1);
    EXPECT_EQ(ReadAll(m_dir.File("data.bin")), "ab");
}

TEST_F(FileStreamTest, FailuresAreReportedAndLeaveTheBytesAlone) {
    EXPECT_EQ(orvik::WriteFile(Wide(m_dir.File("no/such/dir")), "a", 1), 0);
    // /dev/full opens but refuses every byte: a failed write is no success
    const std::string block(70000, 'f');
    EXPECT_EQ(orvik::WriteFile(L"/dev/full", block.data(), block.size()), 0);
    // A single byte can wait in a buffer until the flush or close, so this covers a failure that
    // appears only then.
    EXPECT_EQ(orvik::WriteFile(L"/dev/full", "f", 1), 0);

    std::vector<char> bytes{'k', 'e', 'p', 't'};
    EXPECT_FALSE(orvik::ReadFile(Wide(m_dir.File("missing")), bytes));
    // a directory opens for input on Linux but cannot be read
    EXPECT_FALSE(orvik::ReadFile(Wide(m_dir.path()), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
}

TEST_F(FileStreamTest, DeleteFileReportsWhetherTheFileWent) {
    const std::string path = m_dir.File("gone \xc3\xbc");
    ASSERT_EQ(orvik::WriteFile(Wide(path), "x", 1), 1);
    EXPECT_TRUE(orvik::DeleteFile(Wide(path)));
    EXPECT_FALSE(Exists(path));
    // The first call removed the file, so there is nothing left to delete.
    EXPECT_FALSE(orvik::DeleteFile(Wide(path)));
}

}  // namespace
