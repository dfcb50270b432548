// The command entries over the real port layer, fake device nodes with a
// scripted 1284.4 printer and a virtual clock: the blocks they write, their
// retries and waits, and the collection of remote replies.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "comm/lib/api.h"
#include "comm/lib/discovery.h"
#include "comm/lib/dot4.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/library_fixture.h"
#include "comm/lib/usb.h"
#include "comm/lib/usb_port.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::ToBytes;

// With the four bytes of kExit this wrapper adds 13 + 4 = 17 bytes to a command, and the five of
// kMarker between command and exit make it 22, which are the sums the block tests quote.
const Bytes kEnter = {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'};
const Bytes kMarker = {'S', 'T', 0x01, 0x00, 0x01};
const Bytes kExit = {0x1B, 0x00, 0x00, 0x00};
// The length must be given because the literal starts with NUL bytes: built from the bare pointer,
// the string would be empty. It counts 5 control bytes, 12 for the first text line and 10 for the
// second, 27 in all.
const Bytes kPacketExit = ToBytes(std::string("\0\0\0\x1b\x01@QJL 1284.4\n@QJL     \n", 27));
const Bytes kCommand = {'v', 'i', 0x01, 0x00, 0x00};
const Bytes kReply = ToBytes("@BDC PS\r\nvi:00:AB12;\f");
const Bytes kMarkerAnswer = ToBytes("@BDC PS\r\nST:04;\f");

class CommandsTest : public ::testing::Test {
public:
    // The printer is built on the device of a node added here, so nodes must stay declared above
    // printer: members are constructed in declaration order, whatever the initializer list says.
    CommandsTest() : printer(nodes.Add(0, 0x1111, 0x0100, 1, 1).device) {}

    void SetUp() override {
        // The first two numbers repeat those of the node added in the constructor, so the record
        // describes that fake device. A test that needs another port mode or credit overrides it
        // before it opens a channel.
        record.usbDevice = OVS_USB_DEVICE{0x1111, 0x0100, 0x10001, 0, 0, OVS_PORT_MODE_PACKET};
        printer.openCredit = 4;
    }
    void TearDown() override {
        // The mode doubles as the index into handles, so each channel is closed with the mode it
        // was opened with. A negative slot was never opened or failed to open, and is skipped.
        for (int mode : {0, 1}) {
            if (handles[mode] >= 0) {
                ovsCloseUsbChannel(&record, handles[mode], mode);
            }
        }
        // This runs after every test, so a code path that leaks a device handle fails whichever
        // test took it.
        EXPECT_EQ(nodes.OpenHandles(), 0);
    }

    int Open(int mode) {
        // Storing the result, even a negative one, is what lets TearDown close the channel; a test
        // that opened one directly would trip the open-handle check.
        handles[mode] = ovsOpenUsbChannel(&record, mode);
        return handles[mode];
    }
    int CountSleeps(unsigned int ms) const {
        int count = 0;
        for (unsigned int sleep : system.SleepsMs()) {
            // Only sleeps of exactly this length count, so shorter waits inside the port layer
            // don't disturb the retry counts.
            count += sleep == ms ? 1 : 0;
        }
        return count;
    }
    // Everything the host sent on the data channel, joined.
    Bytes DataSent() const {
        // Joining the payloads makes the comparisons independent of how the port layer splits a
        // block into packets. Nothing sent on the channel gives an empty result.
        Bytes sent;
        auto found = printer.data.find(0x40);
        if (found != printer.data.end()) {
            for (const Bytes& payload : found->second) {
                sent.insert(sent.end(), payload.begin(), payload.end());
            }
        }
        return sent;
    }

    commfakes::InitializedLibrary library;  // before the fakes it would overwrite
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    commfakes::FakeDot4Printer printer;
    _tagOVS_PRINTER_ record = {};
    int handles[2] = {-1, -1};
};

TEST_F(CommandsTest, BlocksAroundTheCommand) {
    ASSERT_GE(Open(0), 0);
    // command with status marker: + 22 bytes
    printer.onData = [](unsigned char, const Bytes&) { return Concat({kReply, kMarkerAnswer}); };
    unsigned char reply[256];
    int length = 0;
    ASSERT_EQ(ovsRemoteCommand(&record, handles[0], kCommand.data(), reply, 5, sizeof(reply),
                               &length, 10),
              0);
    EXPECT_EQ(DataSent(), Concat({kEnter, kCommand, kMarker, kExit}));
    // plain block: + 17 bytes
    printer.data.clear();
    // The plain block has to succeed without any scripted answer, unlike the marked command above.
    // The data was cleared first because DataSent would otherwise still include the earlier block.
    printer.onData = nullptr;
    ASSERT_EQ(ovsSendRemoteBlock(&record, handles[0], kCommand.data(), 5, 0, 10), 0);
    EXPECT_EQ(DataSent(), Concat({kEnter, kCommand, kExit}));
}

TEST_F(CommandsTest, RawJobLeavesPacketModeFirst) {
    ASSERT_GE(Open(0), 0);
    // a printer no search listed has no raw job
    EXPECT_EQ(ovsSendRemoteBlock(&record, handles[0], kCommand.data(), 5, 1, 10),
              OVS_RC_NO_PRINTER);
    EXPECT_TRUE(DataSent().empty());
    OVS_PRINTER_INFO* listed = infoCreate();
    listed->kind = 0x12;
    listed->language = 10;
    // The record gets the same model, address and kind as the listed entry, so that the send which
    // failed with OVS_RC_NO_PRINTER can now find its printer.
    std::strcpy(listed->model, "QX-410");
    std::strcpy(listed->address, "USB");
    std::strcpy(record.model, "QX-410");
    std::strcpy(record.address, "USB");
    record.kind = 0x12;
    {
        // The lock is held for the list change only; its scope ends before the send below.
        OvsLibraryLock lock;
        ASSERT_EQ(discAddPrinter(listed, 0), 0);
    }
    // packet-mode exit, reset, enter, command, exit: + 46 bytes
    ASSERT_EQ(ovsSendRemoteBlock(&record, handles[0], kCommand.data(), 5, 1, 10), 0);
    // The extra bytes are 27 for the packet exit, 2 for the reset, 13 to enter and 4 to leave: 46,
    // or 51 with the five-byte command.
    EXPECT_EQ(DataSent(), Concat({kPacketExit, {0x1B, 0x40}, kEnter, kCommand, kExit}));
    // The raw job must also end itself: a phase left open would carry over into later calls on the
    // shared library state.
    EXPECT_EQ(ovsLibrary.job.phase, OVS_JOB_NONE);
}

TEST_F(CommandsTest, RemoteReplyChunksAreJoinedWithoutTheMarkersAnswer) {
    ASSERT_GE(Open(0), 0);
    struct Row {
        const char* name;
        std::vector<Bytes> chunks;
    };
    // The cut after 8 bytes falls between the CR and LF of the reply's first line, so neither
    // chunk is a complete reply by itself.
    const Bytes first(kReply.begin(), kReply.begin() + 8);
    const Bytes rest(kReply.begin() + 8, kReply.end());
    const Row rows[] = {
        {"two chunks, then the answer", {first, rest, kMarkerAnswer}},
        // the printer may put its reply and the answer into one packet
        {"reply and answer in one chunk", {Concat({kReply, kMarkerAnswer})}},
        {"a chunk, then the rest with the answer", {first, Concat({rest, kMarkerAnswer})}},
    };
    for (const Row& row : rows) {
        // The script answers nothing to what the host writes, so the command can read only the
        // chunks queued below, in their order.
        printer.onData = [&row](unsigned char, const Bytes&) { return Bytes(); };
        for (const Bytes& chunk : row.chunks) {
            printer.Send(0x40, chunk);
        }
        unsigned char reply[256] = {};
        int length = 0;
        EXPECT_EQ(ovsRemoteCommand(&record, handles[0], kCommand.data(), reply, 5, sizeof(reply),
                                   &length, 10),
                  0)
            << row.name;
        EXPECT_EQ(Bytes(reply, reply + length), kReply) << row.name;
    }
}

TEST_F(CommandsTest, ReplyThatFillsTheBufferFailsWithoutSpinning) {
    ASSERT_GE(Open(0), 0);
    // Besides the two queued packets, each data packet from the host brings another reply, so
    // input keeps coming after the 8-byte buffer is full. The 21-byte reply can't fit, and the
    // command must give up with an error instead of reading on with no room left.
    printer.onData = [](unsigned char, const Bytes&) { return Concat({kReply}); };
    printer.Send(0x40, kReply);
    printer.Send(0x40, kMarkerAnswer);
    unsigned char reply[8];
    int length = 0;
    EXPECT_EQ(ovsRemoteCommand(&record, handles[0], kCommand.data(), reply, 5, sizeof(reply),
                               &length, 10),
              OVS_RC_COMM_ERROR);
    EXPECT_LE(length, 8);
}

TEST_F(CommandsTest, ControlCommandRetries) {
    ASSERT_GE(Open(1), 0);
    // no answer: the reply is read 5 times, 2000 ms apart, write included
    printer.onData = nullptr;
    unsigned char reply[64];
    // Starting at -1 shows that the command itself sets the length to 0 when no answer comes.
    int length = -1;
    EXPECT_EQ(ovsControlCommand(&record, handles[1], kCommand.data(), reply, 5, sizeof(reply),
                                &length, 10),
              OVS_RC_COMM_ERROR);
    EXPECT_EQ(length, 0);
    // Five attempts have four gaps between them, so there is no wait after the last one.
    EXPECT_EQ(CountSleeps(2000), 4);
    // an answer ends the command at once
    system.ClearSleeps();
    printer.onData = [](unsigned char, const Bytes&) { return kReply; };
    EXPECT_EQ(ovsControlCommand(&record, handles[1], kCommand.data(), reply, 5, sizeof(reply),
                                &length, 10),
              0);
    EXPECT_EQ(Bytes(reply, reply + length), kReply);
    EXPECT_EQ(CountSleeps(2000), 0);
}

TEST_F(CommandsTest, ControlCommandWithoutCreditIsWrittenFiveTimes2000MsApart) {
    // The channel opens with a single credit and further requests are granted none. This has to be
    // set before Open, in place of the 4 credits from SetUp.
    printer.openCredit = 1;
    printer.defaultGrant = 0;
    ASSERT_GE(Open(1), 0);
    // the channel's own credit goes to a first command
    printer.onData = [](unsigned char, const Bytes&) { return kReply; };
    unsigned char reply[64];
    int length = 0;
    // This call is made only to use up the one credit, so its result isn't checked. The sleeps are
    // cleared and the requests counted after it, to keep it out of the figures below.
    ovsControlCommand(&record, handles[1], kCommand.data(), reply, 5, sizeof(reply), &length, 10);
    system.ClearSleeps();
    const int requests = printer.Count(0x04);
    EXPECT_EQ(ovsControlCommand(&record, handles[1], kCommand.data(), reply, 5, sizeof(reply),
                                &length, 10),
              OVS_RC_COMM_ERROR);
    EXPECT_EQ(CountSleeps(2000), 4);
    // each of the 5 writes asks for credit the same number of times
    EXPECT_GT(printer.Count(0x04), requests);
    // The number of requests per write is left open and only has to be equal: 3 for each write
    // would give 15, remainder 0, while a write that asked once less would give 14 and fail.
    EXPECT_EQ((printer.Count(0x04) - requests) % 5, 0);
}

TEST_F(CommandsTest, PrinterWithoutPacketModeGetsNoChannelCommand) {
    record.usbDevice.portMode = OVS_PORT_MODE_REMOTE;
    unsigned char reply[64];
    int length = 0;
    const size_t before = printer.packets.size();
    // Handle 100 was not opened by this test. The calls must be refused by the port mode before
    // any packet is written or any wait begins, as the last two checks confirm.
    EXPECT_EQ(
        ovsControlCommand(&record, 100, kCommand.data(), reply, 5, sizeof(reply), &length, 10),
        OVS_RC_COMM_ERROR);
    EXPECT_EQ(ovsRemoteCommand(&record, 100, kCommand.data(), reply, 5, sizeof(reply), &length, 10),
              OVS_RC_COMM_ERROR);
    EXPECT_EQ(ovsSendRemoteBlock(&record, 100, kCommand.data(), 5, 0, 10), OVS_RC_COMM_ERROR);
    EXPECT_EQ(printer.packets.size(), before);
    EXPECT_TRUE(system.SleepsMs().empty());
}

// An unplugged printer (ENODEV) ends the paced read and every retry at once.
TEST_F(CommandsTest, UnpluggedPrinterEndsTheRetriesAtOnce) {
    ASSERT_GE(Open(1), 0);
    printer.onData = nullptr;
    system.ClearSleeps();
    // Reads still queued from opening the channel are dropped, so the next read meets ENODEV. Ten
    // errors are queued so that repeated reads would find the same state, not an idle device.
    nodes.Node(0).device.ClearReads();
    for (int i = 0; i < 10; ++i) {
        nodes.Node(0).device.QueueReadError(ENODEV);
    }
    unsigned char reply[64];
    int length = 0;
    EXPECT_EQ(ovsControlCommand(&record, handles[1], kCommand.data(), reply, 5, sizeof(reply),
                                &length, 10),
              OVS_RC_COMM_ERROR);
    EXPECT_EQ(ovsmpIsGone(handles[1]), 1);
    EXPECT_EQ(CountSleeps(2000), 0);
    // far below the 5 s of one paced read, let alone 5 attempts
    EXPECT_LT(system.NowMs(), 1000u);
}

}  // namespace
