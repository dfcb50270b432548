// Unit tests of OVLumoFileIn, OVLumoFileOut and OVLumoFile on a private
// temporary directory.
#include "foundation/lumo_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/tests/test_support.h"

namespace {

using orvik_test::ReadAll;
using orvik_test::WriteText;

TEST(LumoFileInTest, ReadsInPiecesAndReportsWhatEachDelivered) {
    const orvik_test::TempDir dir;
    WriteText(dir.File("in"), "0123456789");
    OVLumoFileIn file;
    ASSERT_EQ(file.Open(dir.File("in").c_str()), 1);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.Tell(), 0u);

    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 4), 1);
    EXPECT_EQ(file.GetReadCount(), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.Tell(), 4u);
    // the end of the file is no failure; the count tells
    EXPECT_EQ(file.Read(buffer, 8), 1);
    EXPECT_EQ(file.GetReadCount(), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");

    // Seek clears the end-of-file state
    file.Seek(7);
    EXPECT_EQ(file.Tell(), 7u);
    EXPECT_EQ(file.Read(buffer, 8), 1);
    EXPECT_EQ(std::string(buffer, file.GetReadCount()), "789");

    // GetSize moves the read position back to the start
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.Read(buffer, 2), 1);
    EXPECT_EQ(std::string(buffer, 2), "01");

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.Tell(), 0u);
}

TEST(LumoFileInTest, MissingFileDoesNotOpen) {
    const orvik_test::TempDir dir;
    OVLumoFileIn file;
    EXPECT_EQ(file.Open(dir.File("missing").c_str()), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 0u);
    file.Close();  // harmless when not open
}

template <class Writer>
class LumoFileWriterTest : public ::testing::Test {};

using Writers = ::testing::Types<OVLumoFileOut, OVLumoFile>;
TYPED_TEST_SUITE(LumoFileWriterTest, Writers);

TYPED_TEST(LumoFileWriterTest, WritesAndTruncates) {
    const orvik_test::TempDir dir;
    WriteText(dir.File("out"), "old content that is longer");
    TypeParam file;
    ASSERT_EQ(file.Open(dir.File("out").c_str()), 1);
    EXPECT_EQ(file.Write("ab\0c", 4), 1);
    EXPECT_EQ(file.Write("d", 1), 1);
    file.Close();
    file.Close();
    EXPECT_EQ(ReadAll(dir.File("out")), std::string("ab\0cd", 5));

    EXPECT_EQ(file.Open(dir.File("no/such/dir").c_str()), 0);
}

// More than a stream buffer's worth to /dev/full fails inside Write.
TYPED_TEST(LumoFileWriterTest, FailedWriteIsReported) {
    TypeParam file;
    ASSERT_EQ(file.Open("/dev/full"), 1);
    const std::string block(1 << 17, 'b');
    EXPECT_EQ(file.Write(block.data(), block.size()), 0);
    TypeParam closed;
    EXPECT_EQ(closed.Write("x", 1), 0);
}

}  // namespace
