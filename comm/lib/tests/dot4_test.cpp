// IEEE 1284.4 sessions and channels against a scripted printer, over a fake
// port table and a virtual clock: the exact request bytes, retries, credit,
// packet reception and every result code.
#include "comm/lib/dot4.h"

#include <gtest/gtest.h>

#include "comm/lib/printer_info.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_system.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::Dot4Packet;
using commfakes::Dot4Reply;
using commfakes::FakeDot4Printer;
using commfakes::FakeNodes;
using commfakes::FakePortTable;
using commfakes::FakeSystem;
using commfakes::ToBytes;
using Sleeps = std::vector<unsigned int>;

// Drives the whole life of a session against a scripted printer: open the port and enter packet
// mode, open a channel, write or read under credit, close the channel, close the port.
// FakeDot4Printer records each packet the host sends and answers from fields that a test sets
// beforehand, and FakeSystem records each sleep, so the tests compare exact bytes and exact waits.
// Fixture state is shared by the cases inside one test, which is why the loops close the session
// and reset what they changed before the next case.
const Bytes kEnter = Concat({{0x00, 0x00, 0x00, 0x1B, 0x01}, ToBytes("@QJL 1284.4\n@QJL\n@QJL\n")});
// In these requests the third and fourth byte give the length of the whole packet, the six header
// bytes included, and the seventh is the command. Here that is 8 bytes. The socket lookups have
// 0x11, that is 17: six for the header, one for the command and ten for the service name. Changing
// a name means changing its length.
const Bytes kInit = {0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x10};
const Bytes kGetDataSocket =
    Concat({{0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x09}, ToBytes("ORVIK-DATA")});
const Bytes kGetControlSocket =
    Concat({{0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x09}, ToBytes("ORVIK-CTRL")});
// OpenChannel: socket, socket, sizes host to printer and printer to host, 0, 0
const Bytes kOpenData = {0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x01, 0x40, 0x40,
                         0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kOpenControl = {0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x01, 0x02, 0x02,
                            0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kCloseData = {0x00, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x02, 0x40, 0x40, 0x00};
// The last two bytes are the number of packets granted, one at a time. The commands 0x03 and 0x04
// differ in direction: Credit lets the printer send, CreditRequest asks to be allowed to send.
const Bytes kCreditControl = {0x00, 0x00, 0x00, 0x0B, 0x01, 0x00, 0x03, 0x02, 0x02, 0x00, 0x01};
const Bytes kCreditData = {0x00, 0x00, 0x00, 0x0B, 0x01, 0x00, 0x03, 0x40, 0x40, 0x00, 0x01};
const Bytes kCreditRequestData = {0x00, 0x00, 0x00, 0x0D, 0x01, 0x00, 0x04,
                                  0x40, 0x40, 0x00, 0x80, 0xFF, 0xFF};

// The parentheses matter: they pick the constructor taking a count and a value, while braces would
// give a list of two numbers.
Sleeps Repeat(unsigned int ms, int times) {
    return Sleeps(static_cast<size_t>(times), ms);
}

// The members are public because the case tables hold lambdas that take a Dot4Test&. A test body
// is a derived class and could not reach protected members through a reference to the base.
class Dot4Test : public ::testing::Test {
public:
    // Initialisers run in the order the members are declared, so the nodes exist before the port
    // table and the printer use them. The device must describe the same node: the 1 and 4 given to
    // Add appear again in busAddress as 0x10004.
    Dot4Test() : port(nodes), printer(nodes.Add(0, 0x1111, 0x2222, 1, 4).device) {
        device.vendorId = 0x1111;
        device.productId = 0x2222;
        device.busAddress = 0x10004;
        device.portMode = OVS_PORT_MODE_PACKET;
    }
    ~Dot4Test() override {
        // Leave no session behind for the next test.
        OVS_DOT4_SESSION* session = dot4FallbackSession();
        session->openChannels = 0;
        session->dataOpen = 0;
        session->controlOpen = 0;
        dot4FreeSession(session);
    }

    // Throws away the packets and sleeps of the opening, so that counts in a test begin with its
    // own first call. Tests about the opening itself call dot4Open directly.
    void Open() {
        ASSERT_EQ(dot4Open(&device, &handle), 0);
        printer.packets.clear();
        system.ClearSleeps();
    }
    // The device under the printer. Bytes queued here reach the host as they are, without the
    // printer's rules for replies and credit.
    commfakes::FakeDevice& Wire() { return nodes.Node(0).device; }

    FakeSystem system;
    FakeNodes nodes;
    FakePortTable port;
    FakeDot4Printer printer;
    OVS_USB_DEVICE device = {};
    int handle = -1;
};

// --- session ---

TEST_F(Dot4Test, OpenEntersInitialisesAndLooksUpBothServices) {
    // Left in place, these bytes would come ahead of the printer's answer to the enter request.
    // The opening has to read them away first.
    Wire().QueueRead(ToBytes("stale status bytes"));
    ASSERT_EQ(dot4Open(&device, &handle), 0);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(printer.packets,
              (std::vector<Bytes>{kEnter, kInit, kGetDataSocket, kGetControlSocket}));
    // The drain reads until a read gives nothing (30 ms each, 100 ms after
    // the failed one).
    EXPECT_EQ(system.SleepsMs(), (Sleeps{30, 30, 100}));

    // Opening the same device again hands back the running session: the same handle, no further
    // packet beyond the first four and no second opening of the port.
    int again = -1;
    EXPECT_EQ(dot4Open(&device, &again), 0);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(printer.packets.size(), 4u);
    EXPECT_EQ(port.opens, 1);
}

// Most result codes of the printer come back negated, 11 as -11, but one the library does not
// know, such as 5, becomes DOT4_RC_UNKNOWN_RESULT. In the unanswered cases 'Q' is the seventh byte
// of kEnter, the place where the other requests carry their command.
TEST_F(Dot4Test, FailedOpenLeavesNoNodeOpen) {
    struct Case {
        const char* name;
        std::function<void(Dot4Test&)> arrange;
        int expected;
    } cases[] = {
        {"enter result 2 is accepted", [](Dot4Test& t) { t.printer.enterResult = 2; }, 0},
        {"enter refused", [](Dot4Test& t) { t.printer.enterResult = 1; }, DOT4_RC_ENTER_FAILED},
        {"enter unanswered", [](Dot4Test& t) { t.printer.silent.insert('Q'); },
         DOT4_RC_ENTER_FAILED},
        {"init result 1", [](Dot4Test& t) { t.printer.initResult = 1; }, -1},
        {"init result 2", [](Dot4Test& t) { t.printer.initResult = 2; }, -2},
        {"init result 11", [](Dot4Test& t) { t.printer.initResult = 11; }, -11},
        {"init result 5", [](Dot4Test& t) { t.printer.initResult = 5; }, DOT4_RC_UNKNOWN_RESULT},
        {"init unanswered", [](Dot4Test& t) { t.printer.silent.insert(0x00); },
         DOT4_RC_REQUEST_FAILED},
        {"socket lookup refused", [](Dot4Test& t) { t.printer.getSocketIdResult = 10; }, -10},
        {"socket lookup reply of the wrong length",
         [](Dot4Test& t) {
             t.printer.scriptedReplies[0x09].push_back(Dot4Reply(0x89, 0, {0x40, 'O'}));
         },
         DOT4_RC_MALFORMED},
        {"buffers cannot be allocated", [](Dot4Test& t) { t.system.FailAllocationAfter(4); },
         DOT4_RC_NO_MEMORY},
        {"port cannot be opened", [](Dot4Test& t) { t.port.failOpen = true; },
         DOT4_RC_PORT_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        c.arrange(*this);
        int result = dot4Open(&device, &handle);
        EXPECT_EQ(result, c.expected) << c.name;
        if (result == 0) {
            EXPECT_EQ(dot4Close(handle), 0) << c.name;
        } else {
            // The first case leaves a real handle in this variable, so -1 here means that a
            // failing dot4Open writes it itself. A caller cannot be left holding a handle that is
            // already closed.
            EXPECT_EQ(handle, -1) << c.name;
        }
        // Checked after success and failure alike: whichever step fails, what the earlier steps
        // opened and allocated has to be given back.
        EXPECT_EQ(nodes.OpenHandles(), 0) << c.name;
        EXPECT_EQ(system.LiveAllocations(), 0) << c.name;
        printer.enterResult = printer.initResult = printer.getSocketIdResult = 0;
        printer.silent.clear();
        printer.scriptedReplies.clear();
        port.failOpen = false;
        // A reply that was rejected or not fetched would otherwise be waiting for the next case.
        Wire().ClearReads();
    }
}

// --- channels ---

TEST_F(Dot4Test, OpenChannelRetriesARefusalOfFourEvery50Ms) {
    Open();
    printer.openChannelResults = {4, 4, 4, 4, 0};
    EXPECT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    EXPECT_EQ(printer.packets, std::vector<Bytes>(5, kOpenData));
    EXPECT_EQ(system.SleepsMs(), Repeat(50, 4));
}

TEST_F(Dot4Test, OpenChannelRefusalsAndTheirCodes) {
    struct Case {
        const char* name;
        std::deque<unsigned char> results;
        int retry;
        int expected;
        int requests;
    } cases[] = {
        {"refusal 4 without retries", {4, 0}, 0, -4, 1},
        {"refusal 4 every time", std::deque<unsigned char>(60, 4), 1, -4, 51},
        {"refusal 5", {5}, 1, -5, 1},
        {"refusal 9", {9}, 1, -9, 1},
        {"refusal 12", {12}, 1, -12, 1},
        {"refusal 13", {13}, 1, -13, 1},
        {"result 6 opens", {6}, 1, 0, 1},
        {"unknown result", {7}, 1, DOT4_RC_UNKNOWN_RESULT, 1},
    };
    for (const Case& c : cases) {
        Open();
        printer.openChannelResults = c.results;
        EXPECT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, c.retry), c.expected) << c.name;
        EXPECT_EQ(printer.Count(0x01), c.requests) << c.name;
        // The result is not checked, since in most rows the channel did not open. Where it did, it
        // must be closed, or dot4Close would leave the port open.
        dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
        EXPECT_EQ(dot4Close(handle), 0) << c.name;
    }
}

// Three outcomes are told apart. A packet that arrives but has a wrong form is malformed, and a
// well-formed reply to another command is a wrong reply. Bytes that do not make up a packet count
// as no answer, so the request fails. A proper OpenChannel reply has 16 bytes, eight of them after
// the result; the row with six gives 14.
TEST_F(Dot4Test, RepliesThatDoNotAnswerTheRequest) {
    struct Case {
        const char* name;
        Bytes reply;
        int expected;
    } cases[] = {
        // header faults
        {"unknown command", Dot4Reply(0x90, 0, Bytes(8, 0x02)), DOT4_RC_MALFORMED},
        {"wrong length byte", Dot4Reply(0x81, 0, Bytes(6, 0x02)), DOT4_RC_MALFORMED},
        // faults that keep the reply from arriving at all
        {"nonzero PSID", Concat({{0x01, 0x01, 0x00, 0x10, 0, 0, 0x81, 0}, Bytes(8, 0x02)}),
         DOT4_RC_REQUEST_FAILED},
        {"length beyond the bytes", Bytes{0, 0, 0, 16, 0, 0, 0x81, 0}, DOT4_RC_REQUEST_FAILED},
        // a reply to something else
        {"reply to Credit", Dot4Reply(0x83, 0, {0x40, 0x40}), DOT4_RC_WRONG_REPLY},
        {"unchecked reply 0x85", Dot4Reply(0x85, 0, {0x40, 0x40}), DOT4_RC_WRONG_REPLY},
    };
    for (const Case& c : cases) {
        Open();
        printer.scriptedReplies[0x01].push_back(c.reply);
        EXPECT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), c.expected) << c.name;
        EXPECT_EQ(dot4Close(handle), 0) << c.name;
        Wire().ClearReads();
    }
}

// A size includes the six-byte header, so 7 is the smallest that carries data. Zero means that
// nothing goes in that direction, which is acceptable as long as the other direction is usable.
TEST_F(Dot4Test, UnusablePacketSizesFailTheChannel) {
    struct Case {
        int send;
        int receive;
        int expected;
    } cases[] = {
        {5, 512, DOT4_RC_BAD_PACKET_SIZE},
        {512, 1, DOT4_RC_BAD_PACKET_SIZE},
        {6, 512, DOT4_RC_BAD_PACKET_SIZE},  // a header and no room for data
        {0, 0, DOT4_RC_BAD_PACKET_SIZE},
        {7, 7, 0},
        {0, 512, 0},  // nothing to send that way
    };
    for (const Case& c : cases) {
        Open();
        printer.answerSendSize = c.send;
        printer.answerReceiveSize = c.receive;
        EXPECT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), c.expected)
            << c.send << "/" << c.receive;
        dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
        EXPECT_EQ(dot4Close(handle), 0);
    }
}

// The host offered 4096 bytes per packet and holds to it when the printer answers 65535. Less the
// header that leaves 4090 bytes of data, so 5000 go out as 4090 and 910. A larger answer taken at
// its word would exceed what the host had offered.
TEST_F(Dot4Test, PacketSizesAreKeptWithinWhatTheHostOffered) {
    Open();
    printer.answerSendSize = 0xFFFF;
    printer.answerReceiveSize = 0xFFFF;
    // Enough credit for both packets, so that the split depends on the size alone.
    printer.openCredit = 8;
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    Bytes bytes(5000, 'x');
    int written = 0;
    ASSERT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, bytes.data(), 5000, &written), 0);
    ASSERT_EQ(printer.data[0x40].size(), 2u);
    EXPECT_EQ(printer.data[0x40][0].size(), 4090u);
    EXPECT_EQ(printer.data[0x40][1].size(), 910u);
}

TEST_F(Dot4Test, ChannelWithoutRoomTowardsThePrinterRefusesWrites) {
    Open();
    printer.answerSendSize = 0;
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    unsigned char bytes[4] = {1, 2, 3, 4};
    // Starts at -1 to show that a refused write sets the count to 0 and does not leave it as it
    // was.
    int written = -1;
    EXPECT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, bytes, 4, &written), DOT4_RC_BAD_SOCKET);
    EXPECT_EQ(written, 0);
}

TEST_F(Dot4Test, ControlChannelOpenGrantsCreditAndDrainsTheChannel) {
    Open();
    // A packet left over from an earlier user arrives once credit is granted.
    bool sent = false;
    printer.onCommand = [this, &sent](unsigned char command) {
        // The flag makes the packet arrive once. Queued on each grant, it would give the drain
        // something to read every time, and the drain ends only at a read that brings nothing.
        if (command == 0x03 && !sent) {
            Wire().QueueRead(Dot4Packet(0x02, ToBytes("left over")));
            sent = true;
        }
    };
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1), 0);
    // Raw reads drop it and grant credit again until a read brings nothing.
    EXPECT_EQ(printer.packets, (std::vector<Bytes>{kOpenControl, kCreditControl, kCreditControl}));
    EXPECT_EQ(Wire().PendingReads(), 0u);
    EXPECT_EQ(system.SleepsMs(), (Sleeps{30, 30, 100}));
    // A control channel that is open already is refused, unlike the data channel, where a second
    // opening succeeds without a request.
    EXPECT_EQ(dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1), DOT4_RC_SOCKET_OPEN);
}

// dot4Close answers 0 even while a channel is open, but the port then stays open. It goes only
// with the dot4Close that follows the closing of the last channel, so a caller has to call it
// again after that.
TEST_F(Dot4Test, TheLastChannelClosedLetsThePortClose) {
    Open();
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    EXPECT_EQ(printer.Count(0x01), 1);
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1), 0);

    EXPECT_EQ(dot4CloseChannel(handle, DOT4_DATA_CHANNEL), 0);
    EXPECT_EQ(printer.packets.back(), kCloseData);
    EXPECT_EQ(dot4Close(handle), 0);
    EXPECT_EQ(nodes.OpenHandles(), 1);

    printer.closeChannelResult = 3;
    // The printer's refusal is passed on as -3, yet the channel is given up on the host's side:
    // the next close has nothing to do, and the port can be released.
    EXPECT_EQ(dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL), -3);
    EXPECT_EQ(dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL), 0);
    EXPECT_EQ(dot4Close(handle), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
    EXPECT_EQ(system.LiveAllocations(), 0);
}

TEST_F(Dot4Test, ChannelOperationsWithoutASession) {
    EXPECT_EQ(dot4OpenChannel(42, DOT4_DATA_CHANNEL, 1), DOT4_RC_NO_SESSION);
    EXPECT_EQ(dot4OpenChannel(42, 7, 1), 0);
    int count = 0;
    unsigned char buffer[8];
    EXPECT_EQ(dot4Read(42, DOT4_DATA_CHANNEL, buffer, 8, &count), DOT4_RC_NO_SESSION);
    EXPECT_EQ(dot4Write(42, DOT4_DATA_CHANNEL, buffer, 8, &count), DOT4_RC_NO_SESSION);
    // The channel number is looked at before the session: with the same unknown handle, a wrong
    // channel gives DOT4_RC_BAD_SOCKET and not DOT4_RC_NO_SESSION.
    EXPECT_EQ(dot4Read(42, 5, buffer, 8, &count), DOT4_RC_BAD_SOCKET);
    Open();
    EXPECT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, buffer, 8, &count), DOT4_RC_SOCKET_NOT_OPEN);
    EXPECT_EQ(dot4Read(handle, DOT4_CONTROL_CHANNEL, buffer, 8, &count), DOT4_RC_SOCKET_NOT_OPEN);
}

// --- writing ---

TEST_F(Dot4Test, LargeWriteGoesOutInPacketsOfOneCreditEach) {
    Open();
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    printer.packets.clear();
    Bytes bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 256 bytes, and 4090 is no multiple of that, so exchanged
        // packets would show in the comparison at the end.
        bytes[i] = static_cast<unsigned char>(i);
    }
    int written = 0;
    ASSERT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, bytes.data(), 10000, &written), 0);
    EXPECT_EQ(written, 10000);
    ASSERT_EQ(printer.packets.size(), 5u);
    // credit 1 from OpenChannel, then one CreditRequest before each packet
    EXPECT_EQ(Bytes(printer.packets[0].begin(), printer.packets[0].begin() + 6),
              (Bytes{0x40, 0x40, 0x10, 0x00, 0x00, 0x01}));
    EXPECT_EQ(printer.packets[1], kCreditRequestData);
    EXPECT_EQ(printer.packets[2].size(), 4096u);
    EXPECT_EQ(printer.packets[3], kCreditRequestData);
    EXPECT_EQ(Bytes(printer.packets[4].begin(), printer.packets[4].begin() + 6),
              (Bytes{0x40, 0x40, 0x07, 0x22, 0x00, 0x01}));
    EXPECT_EQ(Concat({printer.data[0x40][0], printer.data[0x40][1], printer.data[0x40][2]}), bytes);
}

// The pause doubles from 1 to 32 ms and is then held at 50, because 64 would exceed that. Six
// growing pauses and 45 of 50 ms make the 51 waits, about 2.3 seconds, with one CreditRequest for
// each.
TEST_F(Dot4Test, WriteWithoutCreditGivesUpAfter51Waits) {
    Open();
    printer.openCredit = 0;
    printer.defaultGrant = 0;
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    system.ClearSleeps();
    Bytes bytes(10, 'x');
    int written = -1;
    EXPECT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, bytes.data(), 10, &written), DOT4_RC_NO_CREDIT);
    EXPECT_EQ(written, 0);
    Sleeps expected = {1, 2, 4, 8, 16, 32};
    Sleeps rest = Repeat(50, 45);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(system.SleepsMs(), expected);
    EXPECT_EQ(printer.Count(0x04), 51);
}

// One credit comes with the channel and one from the first grant, so two packets of 4090 bytes
// leave before the credit ends. The caller needs that 8180 to know where to go on.
TEST_F(Dot4Test, WriteReportsWhatWentOutBeforeAFailure) {
    Open();
    printer.creditGrants = {1, 0};
    printer.defaultGrant = 0;
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    Bytes bytes(9000, 'x');
    int written = 0;
    EXPECT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, bytes.data(), 9000, &written),
              DOT4_RC_NO_CREDIT);
    EXPECT_EQ(written, 8180);

    port.failWrite = true;
    // With no credit left the write has to send a CreditRequest first. That request already fails
    // on the port, hence this code and not DOT4_RC_NO_CREDIT.
    EXPECT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, bytes.data(), 10, &written),
              DOT4_RC_REQUEST_FAILED);
}

// --- reading ---

TEST_F(Dot4Test, ReadGrantsCreditAndSortsPacketsIntoTheirChannels) {
    Open();
    printer.onData = [](unsigned char, const Bytes&) { return Bytes(); };
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1), 0);
    printer.packets.clear();
    // A control packet and a data packet arrive in one read.
    printer.honourCredit = false;
    printer.scriptedReplies[0x03].push_back(
        Concat({Dot4Reply(0x83, 0, {0x40, 0x40}), Dot4Packet(0x02, ToBytes("ctrl")),
                Dot4Packet(0x40, ToBytes("data"))}));

    unsigned char buffer[64];
    int count = 0;
    ASSERT_EQ(dot4Read(handle, DOT4_DATA_CHANNEL, buffer, sizeof(buffer), &count), 0);
    EXPECT_EQ(Bytes(buffer, buffer + count), ToBytes("data"));
    EXPECT_EQ(printer.packets, std::vector<Bytes>{kCreditData});
    ASSERT_EQ(dot4Read(handle, DOT4_CONTROL_CHANNEL, buffer, sizeof(buffer), &count), 0);
    EXPECT_EQ(Bytes(buffer, buffer + count), ToBytes("ctrl"));
}

// The 100 bytes come in one packet, for which one credit was granted. The first read takes 40 and
// the remaining 60 wait in the channel's buffer, so the second read needs nothing from the
// printer. The letters repeat every 26, so a second read that started at the wrong place would
// show.
TEST_F(Dot4Test, BytesBeyondTheCallersBufferStayForTheNextRead) {
    Open();
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    Bytes reply(100);
    for (size_t i = 0; i < reply.size(); ++i) {
        reply[i] = static_cast<unsigned char>('A' + i % 26);
    }
    printer.onData = [&reply](unsigned char, const Bytes&) { return reply; };
    int written = 0;
    unsigned char request[] = "go";
    ASSERT_EQ(dot4Write(handle, DOT4_DATA_CHANNEL, request, 2, &written), 0);
    printer.packets.clear();

    unsigned char buffer[100];
    int first = 0;
    ASSERT_EQ(dot4Read(handle, DOT4_DATA_CHANNEL, buffer, 40, &first), 0);
    int second = 0;
    ASSERT_EQ(dot4Read(handle, DOT4_DATA_CHANNEL, buffer + 40, 100, &second), 0);
    EXPECT_EQ(first, 40);
    EXPECT_EQ(second, 60);
    EXPECT_EQ(Bytes(buffer, buffer + 100), reply);
    // The rest came from the channel buffer: one credit, no second one.
    EXPECT_EQ(printer.packets, std::vector<Bytes>{kCreditData});
}

// Each pause is one and a half times the one before, rounded down, as 15 gives 22 and 22 gives 33,
// up to 200 ms. The first eight add up to 474 ms and eight more of 200 bring the total to 2074,
// the first sum past two seconds.
TEST_F(Dot4Test, ReadWaitsAboutTwoSecondsForAPacket) {
    Open();
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    system.ClearSleeps();
    // Behind the credit reply the port keeps answering with nothing.
    printer.onCommand = [this](unsigned char command) {
        if (command == 0x03) {
            for (int i = 0; i < 40; ++i) {
                // A read that succeeds with no bytes is not the same as an empty queue, where the
                // read fails. The first keeps the wait going, the second ends it, as the last part
                // of this test shows. Forty are more than the 16 the wait uses up.
                Wire().QueueReadNothing();
            }
        }
    };
    unsigned char buffer[16];
    int count = -1;
    EXPECT_EQ(dot4Read(handle, DOT4_DATA_CHANNEL, buffer, 16, &count), DOT4_RC_READ_FAILED);
    EXPECT_EQ(count, 0);
    Sleeps expected = {10, 15, 22, 33, 49, 73, 109, 163};
    Sleeps rest = Repeat(200, 8);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(system.SleepsMs(), expected);

    // A port read that fails ends the wait at once.
    printer.onCommand = nullptr;
    system.ClearSleeps();
    Wire().ClearReads();
    EXPECT_EQ(dot4Read(handle, DOT4_DATA_CHANNEL, buffer, 16, &count), DOT4_RC_READ_FAILED);
    EXPECT_TRUE(system.SleepsMs().empty());
}

TEST_F(Dot4Test, TrickleOfOtherBytesIsChargedToTheWait) {
    Open();
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    system.ClearSleeps();
    // Behind the credit reply the printer keeps sending bytes that are no
    // packet for the data channel; each read is charged the pause it saved
    // (10, 15, 22 ... 200 ms), so the wait ends after 16 of them unslept.
    printer.onCommand = [this](unsigned char command) {
        if (command == 0x03) {
            for (int i = 0; i < 100; ++i) {
                Wire().QueueRead(Dot4Packet(0x33, ToBytes("noise")));
            }
        }
    };
    unsigned char buffer[16];
    int count = -1;
    EXPECT_EQ(dot4Read(handle, DOT4_DATA_CHANNEL, buffer, 16, &count), DOT4_RC_READ_FAILED);
    EXPECT_EQ(count, 0);
    // The sixteen charges add up to the same 2074 ms as the slept pauses, so a printer that keeps
    // talking to other sockets cannot hold the caller longer than a silent one.
    EXPECT_EQ(Wire().PendingReads(), 100u - 16u);
    EXPECT_TRUE(system.SleepsMs().empty());
}

// The second opening gets a normal reply, which works only if the rest of the long one is out of
// the way. The failed opening must not count as an open channel either, or the port would stay
// open at the end.
TEST_F(Dot4Test, ReplyTooLongForTheReplyBufferIsDroppedAndTheChannelRecovers) {
    Open();
    // An OpenChannel reply of 100 bytes: refused, but not left in the way.
    printer.scriptedReplies[0x01].push_back(Dot4Reply(0x81, 0, Bytes(92, 0x02)));
    EXPECT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), DOT4_RC_REQUEST_FAILED);
    EXPECT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    EXPECT_EQ(dot4CloseChannel(handle, DOT4_DATA_CHANNEL), 0);
    EXPECT_EQ(printer.packets.back(), kCloseData);
    EXPECT_EQ(dot4Close(handle), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

// Two printers that are in no printer list must not share one session.
TEST_F(Dot4Test, SecondUnlistedPrinterGetsASessionOfItsOwn) {
    // A second node with a printer of its own, at 1 and 5, so the copied device needs both the new
    // product and the bus address 0x10005 to lead there.
    FakeDot4Printer other(nodes.Add(1, 0x1111, 0x3333, 1, 5).device);
    OVS_USB_DEVICE second = device;
    second.productId = 0x3333;
    second.busAddress = 0x10005;
    Open();
    int secondHandle = -1;
    ASSERT_EQ(dot4Open(&second, &secondHandle), 0);
    EXPECT_NE(secondHandle, handle);
    EXPECT_EQ(nodes.NodeOf(secondHandle), &nodes.Node(1));
    // The full opening sequence went to the second printer, so it did not inherit the state of the
    // first session.
    EXPECT_EQ(other.packets,
              (std::vector<Bytes>{kEnter, kInit, kGetDataSocket, kGetControlSocket}));
    EXPECT_EQ(dot4Close(secondHandle), 0);
    EXPECT_EQ(dot4Close(handle), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

// The lengths are wrong in different ways: 256 declared with 7 bytes there, 3 declared where the
// header alone takes 6, and a packet that ends before its length field. Dropping one must neither
// fail the read nor swallow the packet behind it.
TEST_F(Dot4Test, MalformedPacketsAreDroppedAndTheWantedOneStillArrives) {
    Open();
    ASSERT_EQ(dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1), 0);
    struct Case {
        const char* name;
        Bytes junk;
    } cases[] = {
        {"unknown socket", Dot4Packet(0x33, ToBytes("who"))},
        {"length beyond the read", Bytes{0x40, 0x40, 0x01, 0x00, 0, 0, 'x'}},
        {"length below the header", Bytes{0x40, 0x40, 0x00, 0x03, 0, 0}},
        {"too short for a length", Bytes{0x40, 0x40}},
    };
    for (const Case& c : cases) {
        // The junk and then the packet arrive after the credit reply.
        printer.onCommand = [this, &c](unsigned char command) {
            if (command == 0x03) {
                Wire().QueueRead(c.junk);
                Wire().QueueRead(Dot4Packet(0x40, ToBytes("good")));
            }
        };
        int count = 0;
        unsigned char buffer[32];
        ASSERT_EQ(dot4Read(handle, DOT4_DATA_CHANNEL, buffer, sizeof(buffer), &count), 0) << c.name;
        EXPECT_EQ(Bytes(buffer, buffer + count), ToBytes("good")) << c.name;
        Wire().ClearReads();
    }
}

}  // namespace
