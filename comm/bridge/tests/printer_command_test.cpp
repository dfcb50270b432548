// The command buffer: how its bytes are built and what the log reads from it.
#include "comm/bridge/printer_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const OVLumo::PrinterCommand& command) {
    return Bytes(command.data(), command.data() + command.size());
}

TEST(PrinterCommandTest, EmptyCommandHasNoData) {
    const OVLumo::PrinterCommand command;
    EXPECT_EQ(command.size(), 0u);
    EXPECT_EQ(command.data(), nullptr);
    EXPECT_EQ(command.GetWaitReply(), 0);
}

TEST(PrinterCommandTest, AppendBuildsTheCommandInOrder) {
    const unsigned char header[6] = {'E', 'X', 0x08, 0x00, 0x01, 0x00};
    const unsigned char direction[] = {0x00, 0x00};
    const Bytes tail = {0xAA, 0x1B, 0xBB};

    OVLumo::PrinterCommand command(header);
    command.Append(direction, direction + sizeof direction);
    command.Append(tail.begin() + 1, tail.end() - 1);  // the sub-command alone
    command.Append(0x1234);                            // low 8 bits only
    command.Append(-1);
    command.Append(static_cast<unsigned char>(0x80));
    EXPECT_THAT(BytesOf(command),
                ElementsAre('E', 'X', 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1B, 0x34, 0xFF, 0x80));
}

TEST(PrinterCommandTest, WaitReplyIsOneByteOfZeroOrOne) {
    // The log writes the flag as one byte, so any true value becomes 1.
    OVLumo::PrinterCommand command(Bytes{'v', 'i'});
    command.SetWaitReply(true);
    EXPECT_EQ(command.GetWaitReply(), 1);
    command.SetWaitReply(256);
    EXPECT_EQ(command.GetWaitReply(), 1);
    const OVLumo::PrinterCommand copy(command);
    EXPECT_EQ(copy.GetWaitReply(), 1);
    EXPECT_THAT(BytesOf(copy), ElementsAre('v', 'i'));
    command.SetWaitReply(0);
    EXPECT_EQ(command.GetWaitReply(), 0);
}

}  // namespace
