// The lean status reply holder: first field of a code wins, cached status and
// error, and replies that do not fit the bytes received.
#include "formats/status_reply_light.h"

#include <gtest/gtest.h>

#include "formats/status_reply.h"
#include "formats/tests/status_reply_builder.h"

namespace {

// One byte sequence goes into both holders, so a difference in the readings can only come from
// their rule for duplicates.
TEST(StatusReplyLight, FirstDuplicateWinsUnlikeTheFullHolder) {
    // The chain ends in a reference to a temporary, so the builder is copied here; a reference
    // would dangle after this statement.
    const StatusReplyBuilder builder = StatusReplyBuilder()
                                           .Field(1, {2})
                                           .TextField(31, "FIRST")
                                           .Field(1, {4})
                                           .TextField(31, "LAST");
    StatusReplyLight light;
    StatusReply full;
    ASSERT_EQ(1, builder.Fill(light));
    ASSERT_EQ(1, builder.Fill(full));
    EXPECT_EQ(2, light.GetStatus());
    EXPECT_EQ(4, full.GetStatus());
    std::string serial;
    EXPECT_EQ(0, light.GetSerialNumber(serial));
    EXPECT_EQ("FIRST", serial);
    EXPECT_EQ(0, full.GetSerialNumber(serial));
    EXPECT_EQ("LAST", serial);
}

TEST(StatusReplyLight, ANewReplyReplacesTheCachedValues) {
    StatusReplyLight light;
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Field(2, {0}).Fill(light));
    EXPECT_EQ(4, light.GetStatus());
    EXPECT_TRUE(light.IsIdle());
    EXPECT_EQ(0, light.GetError());

    // This reply has no field 2, so GetError must fall back to -1 instead of keeping the 0 cached
    // from the first reply.
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {0}).Fill(light));
    EXPECT_EQ(0, light.GetStatus());
    EXPECT_TRUE(light.IsError());
    EXPECT_EQ(-1, light.GetError());
    // The length counts the code, length and data bytes, not the two-byte length word.
    EXPECT_EQ(3, light.GetLength());

    // a length beyond the received bytes leaves an absent reply
    EXPECT_EQ(0, StatusReplyBuilder().Field(1, {4}).AnnounceLength(4).Fill(light));
    EXPECT_FALSE(light.HasData());
    EXPECT_EQ(STATUS_ABSENT, light.GetStatus());
    EXPECT_FALSE(light.IsIdle());
    EXPECT_FALSE(light.IsError());
    EXPECT_EQ(-1, light.GetError());
}

TEST(StatusReplyLight, ReadsOnlyCompleteFieldsAndTheFirstSerialPlace) {
    StatusReplyLight light;
    // Field 2 is present but empty, and field 31 claims nine bytes while only two follow. Both
    // must read as absent without hiding field 1 between them.
    ASSERT_EQ(1, StatusReplyBuilder()
                     .Field(2, {})
                     .TextField(64, "SECOND")
                     .Field(1, {4})
                     .CutField(31, 9, {'A', 'B'})
                     .Fill(light));
    // Starts at 7 so that the 0 below shows the failed read resetting its output.
    unsigned char byte = 7;
    EXPECT_EQ(-1, light.GetFieldByte(2, byte));
    EXPECT_EQ(0, byte);
    EXPECT_EQ(-1, light.GetError());
    EXPECT_EQ(4, light.GetStatus());
    EXPECT_EQ(nullptr, light.FindField(31));
    std::string serial = "old";
    // Field 64 holds a complete text, yet the light holder does not fall back to it as the full
    // holder does. The failed call also clears the old text.
    EXPECT_EQ(-1, light.GetSerialNumber(serial));
    EXPECT_EQ("", serial);

    ASSERT_EQ(1, StatusReplyBuilder().Field(31, {'S', 'N', 0, 'x'}).Fill(light));
    EXPECT_EQ(0, light.GetSerialNumber(serial));
    EXPECT_EQ("SN", serial);
}

TEST(StatusReplyLight, CopiesAnotherHolder) {
    StatusReply full;
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {5}).TextField(31, "SN").Fill(full));
    StatusReplyLight light;
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Fill(light));
    EXPECT_EQ(4, light.GetStatus());
    EXPECT_EQ(1, light.SetReply(full));
    EXPECT_EQ(5, light.GetStatus());
    // Different pointers show that the light holder keeps its own buffer.
    EXPECT_NE(full.GetData(), light.GetData());

    StatusReply empty;
    // An empty source is refused with 0 and the earlier reply stays, whereas an overlong length
    // word empties the holder.
    EXPECT_EQ(0, light.SetReply(empty));
    EXPECT_EQ(5, light.GetStatus());
}

}  // namespace
