// USB port layer: node walks, identification, opening, paced reads and
// writes, and the communication logs, over fake device nodes and a virtual
// clock.
#include "comm/lib/usb_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/usb_port_private.h"
#include "foundation/tests/test_support.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::FakeDevice;
using commfakes::FakeNode;
using commfakes::FakeNodes;
using commfakes::FakeSystem;
using commfakes::ToBytes;
using Sleeps = std::vector<unsigned int>;

// A 1284.4 packet: PSID, SSID, big-endian length (header included), credit,
// control, payload.
Bytes Packet(unsigned char socket, const Bytes& payload) {
    // The length counts the six header bytes too: the payload "A" gives 7, and the packet 02 02 00
    // 07 00 00 41. Credit and control, bytes 4 and 5, keep the zeros the vector was built with.
    size_t length = payload.size() + 6;
    // Sized once: GCC 12 at -O3 misreads an insert behind a short vector as
    // an overflow.
    Bytes packet(length);
    packet[0] = socket;
    packet[1] = socket;
    packet[2] = static_cast<unsigned char>(length >> 8);
    packet[3] = static_cast<unsigned char>(length & 0xFF);
    std::copy(payload.begin(), payload.end(), packet.begin() + 6);
    return packet;
}

// "@BDC ST2\r\n", the little-endian field length, the fields.
Bytes StatusBlock(const Bytes& fields) {
    Bytes block = ToBytes("@BDC ST2\r\n");
    // Low byte first, the reverse of the packet header. Three field bytes give 03 00 and a block
    // of 10 + 2 + 3 = 15 bytes; 0x104 field bytes give 04 01 and a block of 272.
    block.push_back(static_cast<unsigned char>(fields.size() & 0xFF));
    block.push_back(static_cast<unsigned char>(fields.size() >> 8));
    block.insert(block.end(), fields.begin(), fields.end());
    return block;
}

Sleeps Repeat(unsigned int ms, int times) {
    // The parentheses choose the count-and-value constructor; braces would ask for a list of two
    // elements.
    return Sleeps(static_cast<size_t>(times), ms);
}

// Chains the stages of an expected pause sequence into one list that can be compared with
// SleepsMs() as a whole.
Sleeps Join(std::initializer_list<Sleeps> parts) {
    Sleeps result;
    for (const Sleeps& part : parts) {
        result.insert(result.end(), part.begin(), part.end());
    }
    return result;
}

OVS_USB_DEVICE Device(unsigned int vendor, unsigned int product, int bus, int address,
                      unsigned int portMode = OVS_PORT_MODE_PACKET) {
    OVS_USB_DEVICE device = {};
    device.vendorId = vendor;
    device.productId = product;
    // The bus goes in the upper 16 bits and the address in the lower: bus 3, address 9 is 0x30009.
    // The node index stays zero until a test or the port layer sets it.
    device.busAddress = static_cast<unsigned int>(bus) << 16 | static_cast<unsigned int>(address);
    device.portMode = portMode;
    return device;
}

// Each test starts with no nodes and no recorded pauses. The pauses add up over all calls in a
// test, so an expected list covers everything since the start or since the last ClearSleeps().
class UsbPortTest : public ::testing::Test {
protected:
    FakeSystem system;
    FakeNodes nodes;
};

// --- node walks ---

TEST_F(UsbPortTest, WalkSkipsMissingUnidentifiedAndBusyNodesWithTheirPauses) {
    nodes.Add(1, 0x1111, 0x0001, 1, 5);
    nodes.Add(2, 0x1111, 0x0009, 1, 6).identifyFails = true;
    // A count of -1 keeps the node busy for good, where a positive count runs out after that many
    // opens.
    nodes.Add(3, 0x1111, 0x0008, 1, 7).busyOpens = -1;
    nodes.Add(5, 0x1111, 0x0002, 2, 7);

    OVS_USB_DEVICE device = {};
    int scan = ovsmpFindFirst(&device);
    ASSERT_GT(scan, 0);
    EXPECT_EQ(device.productId, 0x0001u);
    EXPECT_EQ(device.busAddress, 0x10005u);
    // One step passes over node 2, which cannot be identified, node 3, which is busy, and the
    // missing node 4.
    ASSERT_EQ(ovsmpFindNext(scan, &device), 1);
    EXPECT_EQ(device.productId, 0x0002u);
    EXPECT_EQ(device.busAddress, 0x20007u);
    // The end of a walk is 0, whereas a scan that has been closed answers -1 below.
    EXPECT_EQ(ovsmpFindNext(scan, &device), 0);
    EXPECT_EQ(ovsmpFindClose(scan), 1);
    EXPECT_EQ(ovsmpFindNext(scan, &device), -1);

    EXPECT_EQ(nodes.OpenHandles(), 0);
    // open+close(wait) for a printer, open+close(no wait) for an unknown
    // node, one open for the busy node, which is not retried.
    EXPECT_EQ(system.SleepsMs(), (Sleeps{150, 70, 150, 150, 150, 70}));
}

TEST_F(UsbPortTest, NoPrinterNodeEndsTheWalkAtOnce) {
    OVS_USB_DEVICE device = {};
    // With nothing found there is no scan to close: the result is -1 and not a scan number.
    EXPECT_EQ(ovsmpFindFirst(&device), -1);
    EXPECT_EQ(ovsmpIsDevicePresent(&device), -1);
    EXPECT_TRUE(system.SleepsMs().empty());
}

TEST_F(UsbPortTest, NestedWalksKeepTheirOwnPositions) {
    nodes.Add(0, 0x1111, 1, 1, 1);
    nodes.Add(1, 0x1111, 2, 1, 2);
    nodes.Add(2, 0x1111, 3, 1, 3);

    OVS_USB_DEVICE outer = {};
    int scan = ovsmpFindFirst(&outer);
    ASSERT_GT(scan, 0);
    // This lookup runs while the outer scan still stands at node 0, and it goes as far as node 2.
    // With a shared position the outer scan would go on from there and miss products 2 and 3.
    OVS_USB_DEVICE third = Device(0x1111, 3, 1, 3);
    EXPECT_EQ(ovsmpIsDevicePresent(&third), 0);
    // A lookup that fails has passed every node, so it would disturb a shared position the most.
    OVS_USB_DEVICE absent = Device(0x1111, 4, 1, 4);
    EXPECT_EQ(ovsmpIsDevicePresent(&absent), -1);

    ASSERT_EQ(ovsmpFindNext(scan, &outer), 1);
    EXPECT_EQ(outer.productId, 2u);
    ASSERT_EQ(ovsmpFindNext(scan, &outer), 1);
    EXPECT_EQ(outer.productId, 3u);
    EXPECT_EQ(ovsmpFindNext(scan, &outer), 0);
    ovsmpFindClose(scan);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

// --- opening the port ---

TEST_F(UsbPortTest, OpenPortalReusesTheMatchingNodeAndRecordsItsIndex) {
    nodes.Add(0, 0x1111, 7, 1, 1);
    nodes.Add(1, 0x2222, 8, 3, 9);
    OVS_USB_DEVICE wanted = Device(0x2222, 8, 3, 9);

    // Node 0 is opened, identified as another printer and closed. Node 1 matches, and the handle
    // it was identified with becomes the port, so there are two opens and two pauses of 150 ms.
    int handle = ovsmpOpenPortal(&wanted);
    ASSERT_GE(handle, 0);
    // The caller's record is written to: the index was 0 on the way in.
    EXPECT_EQ(wanted.nodeIndex, 1u);
    EXPECT_EQ(nodes.NodeOf(handle), &nodes.Node(1));
    EXPECT_EQ(nodes.OpenHandles(), 1);
    // The other printer's node is closed without the closing pause.
    EXPECT_EQ(system.SleepsMs(), (Sleeps{150, 150}));
    EXPECT_EQ(ovsmpClosePortal(handle), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbPortTest, OpenPortalWithoutDeviceOpensTheFirstPrinterNodeAnew) {
    nodes.Add(4, 0x1111, 7, 1, 1);
    int handle = ovsmpOpenPortal(nullptr);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(nodes.NodeOf(handle), &nodes.Node(4));
    // The node is opened once to identify it and a second time as the port. A search for a given
    // device differs: it keeps the handle it identified.
    EXPECT_EQ(nodes.openAttempts, (std::vector<std::string>{"/dev/usb/lp4", "/dev/usb/lp4"}));
    EXPECT_EQ(nodes.OpenHandles(), 1);
    EXPECT_EQ(ovsmpClosePortal(handle), 0);
}

TEST_F(UsbPortTest, OpenPortalOfAnAbsentPrinterFailsWithEveryNodeClosed) {
    nodes.Add(0, 0x1111, 7, 1, 1);
    nodes.Add(1, 0x1111, 8, 1, 2);
    OVS_USB_DEVICE wanted = Device(0x1111, 9, 1, 3);
    EXPECT_EQ(ovsmpOpenPortal(&wanted), -1);
    // Both nodes were opened to be compared, and a failed search must leave neither of them open.
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbPortTest, OpenPortalRetriesABusyNodeEvery100Ms) {
    nodes.Add(0, 0x1111, 7, 1, 1).busyOpens = 3;
    OVS_USB_DEVICE wanted = Device(0x1111, 7, 1, 1);
    EXPECT_GE(ovsmpOpenPortal(&wanted), 0);
    // Three failed opens and a fourth that succeeds: a failed open costs its 150 ms as well, and
    // 100 ms more pass before each retry, 900 ms in all.
    EXPECT_EQ(system.SleepsMs(), (Sleeps{150, 100, 150, 100, 150, 100, 150}));
}

TEST_F(UsbPortTest, OpenPortalGivesUpOnABusyNodeAfter100Retries) {
    nodes.Add(0, 0x1111, 7, 1, 1).busyOpens = -1;
    OVS_USB_DEVICE wanted = Device(0x1111, 7, 1, 1);
    EXPECT_EQ(ovsmpOpenPortal(&wanted), -1);
    // The first attempt and 100 retries. No retry pause follows the last failure, so the total is
    // 101 * 150 + 100 * 100 = 25150 ms.
    EXPECT_EQ(nodes.openAttempts.size(), 101u);
    EXPECT_EQ(system.SleptUs(), (101ull * 150 + 100ull * 100) * 1000);
}

// --- identification ---

TEST_F(UsbPortTest, DeviceAddressCombinesBusAndAddress) {
    nodes.Add(0, 0xFE1D, 0x1234, 3, 9);
    nodes.Add(1, 0xFE1D, 0x1234, 3, 9).identifyFails = true;
    OVS_USB_DEVICE device = {};
    // This call answers 1 for success and 0 for failure, unlike the port calls that answer 0 and
    // -1.
    EXPECT_EQ(ovsmpGetDeviceAddress(nodes.OpenHandle(0), &device), 1);
    EXPECT_EQ(device.vendorId, 0xFE1Du);
    EXPECT_EQ(device.productId, 0x1234u);
    EXPECT_EQ(device.busAddress, 0x30009u);
    EXPECT_EQ(ovsmpGetDeviceAddress(nodes.OpenHandle(1), &device), 0);
}

TEST_F(UsbPortTest, DeviceIdReportsTheBytesActuallyCopied) {
    const Bytes text = ToBytes("MFG:ORVIK;MDL:QX-100;CMD:ZCMPR1;");
    // The prefix is big-endian and counts its own two bytes: the text has 32 characters, so it
    // says 34, which is also the length expected for the whole ID.
    const Bytes prefix = {0x00, static_cast<unsigned char>(text.size() + 2)};
    struct Case {
        const char* name;
        Bytes driverBytes;
        int callerLength;
        int expectedLength;
    } cases[] = {
        // the caller's buffer is the limit
        {"short caller buffer", Concat({prefix, text}), 10, 10},
        // the printer's length prefix is the limit
        {"whole ID", Concat({prefix, text}), 511, 34},
        // a prefix beyond the driver's 512 bytes
        {"prefix beyond the driver buffer", Concat({{0xFF, 0xFF}, Bytes(600, 'x')}), 600, 512},
        // a prefix shorter than itself
        {"zero prefix", Concat({{0x00, 0x00}, text}), 511, 0},
    };
    for (const Case& c : cases) {
        FakeNode& node = nodes.Add(0, 1, 1, 1, 1);
        node.deviceId = c.driverBytes;
        // The fill value marks bytes that were not written. The buffer is longer than the longest
        // expected result, 512, so the byte just behind the result can be looked at in every case.
        Bytes buffer(600, 0xEE);
        int length = c.callerLength;
        ASSERT_EQ(ovsmpGetDeviceId(nodes.OpenHandle(0), buffer.data(), &length), 0) << c.name;
        EXPECT_EQ(length, c.expectedLength) << c.name;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, c.driverBytes.begin()))
            << c.name;
        // The first byte behind the reported length is untouched. In the short case this is index
        // 10, the first one the caller did not offer.
        EXPECT_EQ(buffer[static_cast<size_t>(length)], 0xEE) << c.name;
    }
    nodes.Node(0).deviceIdFails = true;
    int length = 100;
    Bytes buffer(100);
    EXPECT_EQ(ovsmpGetDeviceId(nodes.OpenHandle(0), buffer.data(), &length), -1);
}

TEST_F(UsbPortTest, SoftResetReachesTheDriver) {
    nodes.Add(0, 1, 1, 1, 1);
    EXPECT_EQ(ovsmpSoftReset(nodes.OpenHandle(0)), 0);
    EXPECT_EQ(nodes.Node(0).softResets, 1);
    // A descriptor that belongs to none of the nodes makes the reset fail.
    EXPECT_EQ(ovsmpSoftReset(999), -1);
}

// --- paced packet reads ---

class PacketReadTest : public UsbPortTest {
protected:
    // The handle comes straight from the fake and not from ovsmpOpenPortal, so no opening pause is
    // recorded and the expected lists begin with the read's own 30 ms.
    void SetUp() override {
        nodes.Add(0, 1, 1, 1, 1);
        handle = nodes.OpenHandle(0);
    }
    FakeDevice& Dev() { return nodes.Node(0).device; }

    // The buffer's size on entry is the room offered to the read; afterwards it is cut to the
    // reported count, on failure too. A test that reads again needs a buffer of full size again.
    int ReadInto(Bytes& buffer) {
        unsigned int count = 0;
        int result = ovsmpReadPortal(handle, buffer.data(),
                                     static_cast<unsigned int>(buffer.size()), &count);
        buffer.resize(count);
        return result;
    }
    int handle = -1;
};

TEST_F(PacketReadTest, CompletesWhenThePiecesReachThePacketLength) {
    Bytes packet = Packet(0x40, ToBytes("0123456789abcd"));
    // The packet has 20 bytes and arrives as 3, 6 and 11. The first piece stops before the low
    // length byte, so the total becomes known with the second piece.
    Dev().QueueRead(Bytes(packet.begin(), packet.begin() + 3));
    Dev().QueueReadError(EAGAIN);
    Dev().QueueRead(Bytes(packet.begin() + 3, packet.begin() + 9));
    Dev().QueueRead(Bytes(packet.begin() + 9, packet.end()));
    Dev().QueueRead(ToBytes("next"));
    Bytes buffer(512);
    EXPECT_EQ(ReadInto(buffer), 0);
    EXPECT_EQ(buffer, packet);
    // The read ends on the packet's own length. One more read would have taken "next", which
    // belongs to whatever follows.
    EXPECT_EQ(Dev().PendingReads(), 1u);
    // 30 ms first; 20 ms after a read that brought bytes, 70 after a failure.
    EXPECT_EQ(system.SleepsMs(), (Sleeps{30, 20, 70, 20}));
}

TEST_F(PacketReadTest, DropsStatusBlocksInFrontOfThePacket) {
    Bytes packet = Packet(0x02, ToBytes("st:OK"));
    Bytes shortBlock = StatusBlock({0x01, 0x01, 0x04});
    ASSERT_EQ(shortBlock.size(), 15u);
    // A block whose length needs both bytes of the length word.
    Bytes longBlock = StatusBlock(Bytes(0x104, 0x33));
    Bytes stream = Concat({shortBlock, longBlock, packet});
    // The cut at 100 falls inside the long block: the first read brings 15 + 85 bytes, the second
    // the block's other 187 and the 11 of the packet. Dropping the block must therefore carry over
    // from one read to the next.
    Dev().QueueRead(Bytes(stream.begin(), stream.begin() + 100));
    Dev().QueueRead(Bytes(stream.begin() + 100, stream.end()));
    Bytes buffer(512);
    EXPECT_EQ(ReadInto(buffer), 0);
    EXPECT_EQ(buffer, packet);
}

TEST_F(PacketReadTest, GivesUpAfterAboutFiveSeconds) {
    struct Case {
        const char* name;
        bool readsFail;
        Sleeps expected;
    } cases[] = {
        {"node without data", true,
         Join({{30}, Repeat(70, 10), Repeat(100, 10), Repeat(200, 10), Repeat(300, 5)})},
        {"reads of nothing", false,
         Join({{30}, Repeat(20, 10), Repeat(100, 10), Repeat(200, 10), Repeat(300, 7)})},
    };
    for (const Case& c : cases) {
        // Both the pauses and the queued reads of the case before would otherwise count in this
        // one.
        system.ClearSleeps();
        Dev().ClearReads();
        if (!c.readsFail) {
            // An empty queue makes the reads fail, which is what the first case wants. The second
            // uses up 37 empty reads, so 60 keep it from running into failures.
            for (int i = 0; i < 60; ++i) {
                Dev().QueueReadNothing();
            }
        }
        Bytes buffer(512);
        EXPECT_EQ(ReadInto(buffer), -1) << c.name;
        EXPECT_TRUE(buffer.empty()) << c.name;
        // The first 30 ms do not count towards the limit. Failures add up to 4900 ms after four
        // pauses of 300, and the fifth ends it at 5200. Empty reads reach exactly 5000 after six,
        // which is not yet past the limit, so a seventh follows.
        EXPECT_EQ(system.SleepsMs(), c.expected) << c.name;
    }
}

TEST_F(PacketReadTest, StatusBlockFloodEndsAfterThirtySecondsInAll) {
    // Each block comes after 30 empty reads (3.2 s of pauses) and restarts the
    // 5 s limit; the packet behind the twentieth block is never waited for.
    Bytes block = StatusBlock({0x01, 0x01, 0x04});
    for (int i = 0; i < 20; ++i) {
        for (int empty = 0; empty < 30; ++empty) {
            Dev().QueueReadNothing();
        }
        Dev().QueueRead(block);
    }
    Dev().QueueRead(Packet(0x02, ToBytes("late")));
    Bytes buffer(512);
    EXPECT_EQ(ReadInto(buffer), -1);
    EXPECT_TRUE(buffer.empty());
    // 30 ms before the read, then pauses until they reach 30 s in all (the
    // last pause crosses the mark by 100 ms).
    EXPECT_EQ(system.SleptUs(), 30000ull + 30100000ull);
    // The script holds 20 * 31 + 1 = 621 reads. More than 300 left over shows that the total limit
    // ended the read well before the packet.
    EXPECT_GT(Dev().PendingReads(), 300u);
}

TEST_F(PacketReadTest, HandsOutPartialBytesOnTimeOut) {
    Bytes packet = Packet(0x40, Bytes(20, 'a'));
    // The header promises 26 bytes and 8 arrive. The result is -1, yet the count must still tell
    // the caller about those 8.
    Dev().QueueRead(Bytes(packet.begin(), packet.begin() + 8));
    Bytes buffer(512);
    EXPECT_EQ(ReadInto(buffer), -1);
    EXPECT_EQ(buffer, Bytes(packet.begin(), packet.begin() + 8));
}

TEST_F(PacketReadTest, StopsAtAFullBufferWithoutReadingBeyondIt) {
    Bytes packet = Packet(0x40, Bytes(100, 'a'));
    Dev().QueueRead(packet);
    Bytes buffer(16);
    // The header promises 106 bytes, but a full buffer ends the read as a success. It fills at the
    // first read, so no pause follows the first 30 ms.
    EXPECT_EQ(ReadInto(buffer), 0);
    EXPECT_EQ(buffer, Bytes(packet.begin(), packet.begin() + 16));
    EXPECT_EQ(system.SleepsMs(), (Sleeps{30}));
}

// --- reads on a port without packet mode ---

TEST_F(UsbPortTest, ReplyPortKeepsStatusRepliesAndEndsOnTheReplysOwnEnd) {
    nodes.Add(0, 0x1111, 7, 1, 1);
    // The port mode given at the open decides how later reads on this handle find their end. A
    // packet port would drop the status block below instead of returning it.
    OVS_USB_DEVICE remote = Device(0x1111, 7, 1, 1, OVS_PORT_MODE_REMOTE);
    int handle = ovsmpOpenPortal(&remote);
    ASSERT_GE(handle, 0);
    FakeDevice& device = nodes.Node(0).device;

    // Eight field bytes make a reply of 20. The split at 11 parts the two bytes of the length
    // word, so the end cannot be worked out from the first read.
    Bytes status = StatusBlock({0x01, 0x01, 0x04, 0x1F, 0x03, 'S', 'N', '1'});
    // This reply carries no length; the semicolon and form feed at its end close it. The split at
    // 12 comes right after "vi:".
    Bytes command = ToBytes("@BDC PS\r\nvi:01.00;\f");
    struct Case {
        const char* name;
        Bytes reply;
        size_t split;
    } cases[] = {
        {"status reply, length word", status, 11},
        {"command reply, ends with ;\\f", command, 12},
    };
    for (const Case& c : cases) {
        device.QueueRead(Bytes(c.reply.begin(), c.reply.begin() + static_cast<long>(c.split)));
        device.QueueRead(Bytes(c.reply.begin() + static_cast<long>(c.split), c.reply.end()));
        // Already waiting when the reply is complete, this read would be appended if the end were
        // missed.
        device.QueueRead(ToBytes("not part of it"));
        Bytes buffer(512);
        unsigned int count = 0;
        EXPECT_EQ(ovsmpReadPortal(handle, buffer.data(), 512, &count), 0) << c.name;
        buffer.resize(count);
        EXPECT_EQ(buffer, c.reply) << c.name;
        // The read left in the queue would otherwise come in front of the next case's reply.
        device.ClearReads();
    }
    EXPECT_EQ(ovsmpClosePortal(handle), 0);
}

// --- paced writes ---

TEST_F(UsbPortTest, WriteSendsEverythingAcrossShortWrites) {
    nodes.Add(0, 1, 1, 1, 1).device.SetWriteLimit(4);
    int handle = nodes.OpenHandle(0);
    Bytes bytes = ToBytes("0123456789");
    unsigned int count = 0;
    EXPECT_EQ(ovsmpWritePortal(handle, bytes.data(), 10, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(nodes.Node(0).device.written, bytes);
    // Ten bytes go out as 4, 4 and 2. The write waits 30 ms first, then 1 and 2 ms between the
    // pieces, and not after the last.
    EXPECT_EQ(system.SleepsMs(), (Sleeps{30, 1, 2}));
}

TEST_F(UsbPortTest, WriteToANodeThatTakesNothingEndsAfterFiveSeconds) {
    FakeDevice& device = nodes.Add(0, 1, 1, 1, 1).device;
    device.SetWriteLimit(3);
    // The first write takes 3 bytes and then shuts the node, so the time-out is met in the middle
    // of a transfer and not at its start.
    device.onWrite = [&device](const Bytes&) { device.SetWriteLimit(0); };
    int handle = nodes.OpenHandle(0);
    Bytes bytes(64, 'x');
    unsigned int count = 0;
    EXPECT_EQ(ovsmpWritePortal(handle, bytes.data(), 64, &count), -1);
    // A failed write still reports what went out, so the caller can tell a partial transfer from
    // none.
    EXPECT_EQ(count, 3u);

    Sleeps sleeps = system.SleepsMs();
    ASSERT_GT(sleeps.size(), 8u);
    // After the first 30 ms the pause doubles from 1 to 32 and is then held at 50, where doubling
    // would give 64.
    EXPECT_EQ(Sleeps(sleeps.begin(), sleeps.begin() + 8), (Sleeps{30, 1, 2, 4, 8, 16, 32, 50}));
    EXPECT_EQ(Sleeps(sleeps.begin() + 8, sleeps.end()),
              Repeat(50, static_cast<int>(sleeps.size() - 8)));
    // The sum is compared with a margin because the last pause may end a little off the
    // five-second mark.
    EXPECT_NEAR(static_cast<double>(system.SleptUs()), 5.0e6, 0.1e6);
}

// --- unpaced read ---

TEST_F(UsbPortTest, DummyReadPausesLongerAfterAFailure) {
    FakeDevice& device = nodes.Add(0, 1, 1, 1, 1).device;
    int handle = nodes.OpenHandle(0);
    device.QueueRead(ToBytes("junk"));
    unsigned char buffer[512];
    int count = -1;
    EXPECT_EQ(ovsmpReadDummy(handle, buffer, sizeof(buffer), &count), 0);
    EXPECT_EQ(count, 4);
    // Nothing is queued any more, so this read fails. The count must go back to 0 and not keep the
    // 4 of the call before.
    EXPECT_EQ(ovsmpReadDummy(handle, buffer, sizeof(buffer), &count), -1);
    EXPECT_EQ(count, 0);
    // Each call waits 30 ms before it reads, and the failed one adds 100 ms afterwards.
    EXPECT_EQ(system.SleepsMs(), (Sleeps{30, 30, 100}));
}

// --- communication logs ---

// "YYYY/MM/DD hh:mm:ss.uuuuuu"
bool IsTimeLine(const std::string& line) {
    const std::string shape = "dddd/dd/dd dd:dd:dd.dddddd";
    if (line.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < line.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        // A 'd' in the shape stands for a digit; any other character must match itself.
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Builds the log tree down to the parent of the two log directories and leaves those to the tests,
// because a log is written where its directory already exists.
class CommLogTest : public UsbPortTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvik-comm-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        // This is a pointer into base, so base must not be changed while logs may still be opened.
        ovsmpLogBase = base.c_str();
        ASSERT_EQ(system_mkdir(base + "/orvik"), 0);
        ASSERT_EQ(system_mkdir(base + "/orvik/quillon"), 0);
    }
    void TearDown() override {
        // The logs are shut before their directory is removed, also when a test ended early with
        // them open.
        ovsmpCloseLogs();
        std::string command = "rm -rf '" + base + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static int system_mkdir(const std::string& path) { return mkdir(path.c_str(), 0755); }
    std::string DebugDir() const { return base + "/orvik/quillon/commlib_debuglog"; }
    std::string ErrorDir() const { return base + "/orvik/quillon/commlib_errorlog"; }
    std::string DebugFile() const { return DebugDir() + "/zrt_communication.log"; }
    std::string ErrorFile() const { return ErrorDir() + "/zrt_communication_err.log"; }
    static bool Exists(const std::string& path) {
        struct stat info;
        // lstat looks at the name itself, so a symbolic link counts as existing even when its
        // target does not.
        return lstat(path.c_str(), &info) == 0;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        // A file that cannot be opened gives an empty string, the same as an empty file.
        text << in.rdbuf();
        return text.str();
    }
    std::string base;
};

TEST_F(CommLogTest, OnlyTheLogWhoseDirectoryExistsIsWritten) {
    ASSERT_EQ(system_mkdir(DebugDir()), 0);
    nodes.Add(0, 0x1111, 7, 1, 1);
    OVS_USB_DEVICE wanted = Device(0x1111, 7, 1, 1);
    int handle = ovsmpOpenPortal(&wanted);
    ASSERT_GE(handle, 0);
    // Closing the port also closes the logs, so the file is complete when it is read below.
    ovsmpClosePortal(handle);

    EXPECT_FALSE(Exists(ErrorFile()));
    std::string log = Contents(DebugFile());
    std::istringstream lines(log);
    std::vector<std::string> entries;
    int timeLines = 0;
    for (std::string line; std::getline(lines, line);) {
        // Times differ from run to run, so these lines are checked for their shape and counted,
        // and the rest are compared word for word.
        if (IsTimeLine(line)) {
            ++timeLines;
        } else {
            entries.push_back(line);
        }
    }
    EXPECT_EQ(timeLines, 3);
    EXPECT_EQ(
        entries,
        (std::vector<std::string>{
            "ovsmpOpenPortal In",
            "ovsmpOpenNative opened:/dev/usb/lp0(fd=" + std::to_string(handle) + ")",
            "ovsmpOpenPortal reuse device desc.:/dev/usb/lp0(fd=" + std::to_string(handle) + ")",
            "ovsmpCloseNative fd=" + std::to_string(handle) + "(bWait=1)",
        }));
}

TEST_F(CommLogTest, ReadLogShowsTheSkippedStatusBlockAndTheBytes) {
    ASSERT_EQ(system_mkdir(DebugDir()), 0);
    ASSERT_EQ(system_mkdir(ErrorDir()), 0);
    nodes.Add(0, 0x1111, 7, 1, 1);
    OVS_USB_DEVICE wanted = Device(0x1111, 7, 1, 1);
    int handle = ovsmpOpenPortal(&wanted);
    ASSERT_GE(handle, 0);
    Bytes packet = Packet(0x02, ToBytes("A"));
    // The block's 15 bytes and the packet's 7 arrive in one read of 22, the numbers the log lines
    // below must show.
    nodes.Node(0).device.QueueRead(Concat({StatusBlock({0x01, 0x01, 0x04}), packet}));
    unsigned char buffer[64];
    unsigned int count = 0;
    ASSERT_EQ(ovsmpReadPortal(handle, buffer, sizeof(buffer), &count), 0);
    ovsmpCloseLogs();

    std::string log = Contents(DebugFile());
    EXPECT_NE(log.find("ovsmpReadPortal readLen=22\n"), std::string::npos);
    EXPECT_NE(log.find("ovsmpReadPortal(416) totalReadLen=0 readLen=22 skip byte=15 \n"),
              std::string::npos);
    // This entry breaks its lines with \r, not \n. The bytes appear in hex and then as text, with
    // a dot for each of the six that cannot be printed.
    EXPECT_NE(log.find("ovsmpReadPortal waitTimeAllTotal=0 waitTimeTotal=0 success\r"
                       "02 02 00 07 00 00 41 \r(......A)\r"),
              std::string::npos);
    EXPECT_EQ(Contents(ErrorFile()), "");
}

TEST_F(CommLogTest, ErrorLogNamesTheFailedOpen) {
    ASSERT_EQ(system_mkdir(ErrorDir()), 0);
    nodes.Add(0, 0x1111, 7, 1, 1);
    // ovsmpOpenPortal opens the logs by itself, but this test calls the node open directly and has
    // to do it first.
    ovsmpOpenLogs();
    // Only lp0 exists, so the open fails with ENOENT, the errno 2 in the expected line.
    EXPECT_EQ(ovsmpOpenNative("/dev/usb/lp7"), -1);
    ovsmpCloseLogs();
    EXPECT_EQ(Contents(ErrorFile()), "ovsmpOpenNative errno=2(No such file or directory)\n");
}

TEST_F(CommLogTest, SymbolicLinksInTheLogTreeAreNotFollowed) {
    std::string target = base + "/target";
    ASSERT_EQ(system_mkdir(target), 0);
    // A link in place of the log file, and one in place of a log directory.
    ASSERT_EQ(system_mkdir(DebugDir()), 0);
    // The link's target does not exist yet, so an open that followed the link would create it.
    ASSERT_EQ(symlink((target + "/stolen.log").c_str(), DebugFile().c_str()), 0);
    // This target is a real directory, so following the link would put the error log inside it.
    ASSERT_EQ(symlink(target.c_str(), ErrorDir().c_str()), 0);

    ovsmpOpenLogs();
    EXPECT_FALSE(ovsmpIsDebugLogOpen());
    ovsmpLogTime();
    // With both logs shut, the calls must drop their text quietly.
    ovsmpLogError("%s\n", "must not land anywhere");
    ovsmpCloseLogs();
    EXPECT_FALSE(Exists(target + "/stolen.log"));
    EXPECT_FALSE(Exists(target + "/zrt_communication_err.log"));
}

// Logs are opened again at every port open: what stands at a log file's
// name in place of a file keeps that log shut without waiting, and is named
// once in the process log.
TEST_F(CommLogTest, ThingsPlantedAtTheLogFilesAreNamedOnce) {
    ASSERT_EQ(system_mkdir(DebugDir()), 0);
    ASSERT_EQ(system_mkdir(ErrorDir()), 0);
    // Opening a FIFO for writing normally blocks until a reader comes, and none does here: an open
    // that waited would hang the test.
    ASSERT_EQ(mkfifo(DebugFile().c_str(), 0600), 0);
    ASSERT_EQ(system_mkdir(ErrorFile()), 0);
    orvik_test::StreamCapture<char> log(std::clog);
    for (int opens = 0; opens < 3; ++opens) {
        ovsmpOpenLogs();
        EXPECT_FALSE(ovsmpIsDebugLogOpen());
        ovsmpLogError("%s\n", "must not land anywhere");
        ovsmpCloseLogs();
    }
    // Two names over three opens give two messages, not six: what was reported once is remembered
    // across closing and opening.
    EXPECT_EQ(orvik_test::CountOf(log.Text(), "file cannot be used: "), 2) << log.Text();
    EXPECT_EQ(orvik_test::CountOf(log.Text(),
                                  "file cannot be used: " + DebugFile() + ": not a regular file"),
              1)
        << log.Text();
    // The FIFO is refused for its file type, while for the directory the message carries the
    // system's own error text.
    EXPECT_EQ(
        orvik_test::CountOf(log.Text(), "file cannot be used: " + ErrorFile() + ": Is a directory"),
        1)
        << log.Text();
}

TEST_F(CommLogTest, LogsCloseAtEveryNodeClose) {
    ASSERT_EQ(system_mkdir(DebugDir()), 0);
    nodes.Add(0, 0x1111, 7, 1, 1);
    ovsmpOpenLogs();
    ASSERT_TRUE(ovsmpIsDebugLogOpen());
    // The handle did not come from the library and the call asks for no closing pause; the logs
    // must close all the same.
    ovsmpCloseNative(nodes.OpenHandle(0), 0);
    EXPECT_FALSE(ovsmpIsDebugLogOpen());
}

}  // namespace
