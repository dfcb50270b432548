// The USB device layer over the real port layer, fake device nodes with
// scripted printers (1284.4 and remote mode) and a virtual clock.
#include "comm/lib/usb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "comm/lib/common.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/found_printers.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::FakeDot4Printer;
using commfakes::FakeNodes;
using commfakes::FakeRemotePrinter;
using commfakes::FakeSystem;
using commfakes::PageReply;
using commfakes::StatusField;
using commfakes::StatusReply;
using commfakes::ToBytes;

// Flags for ordinary searches and jobs. The tests that pass 0x10 instead take the path without
// bidirectional communication.
constexpr int kFlags = 0x52;

// Puts the two-byte length in front, high byte first, and the length counts itself: "MFG:ORVIK;"
// has 10 characters, so its prefix is 00 0C.
Bytes DeviceId(const std::string& text) {
    return Concat({{static_cast<unsigned char>((text.size() + 2) >> 8),
                    static_cast<unsigned char>((text.size() + 2) & 0xFF)},
                   ToBytes(text)});
}

// The smallest status these tests need: field 0x01 with 4, which the parser reports as state 16,
// and field 0x1F with the serial number.
Bytes ReadyStatus(const std::string& serial) {
    return StatusReply({StatusField(0x01, {4}), StatusField(0x1F, ToBytes(serial))});
}

class UsbTest : public ::testing::Test {
public:
    // The port table is global. It is saved before the real port functions are filled in, and the
    // destructor puts it back for tests outside this fixture.
    UsbTest() : m_savedPortTable(osUsbPortTable) { osFillUsbPortTable(&osUsbPortTable); }
    // The destructor body runs before the members are destroyed, so the fake system and nodes are
    // still there while the records and the fallback session are freed.
    ~UsbTest() override {
        found.Clear();
        dot4FreeSession(dot4FallbackSession());
        osUsbPortTable = m_savedPortTable;
    }

    // A packet-mode printer whose control channel answers "st" with its
    // status and other commands with `replies`.
    FakeDot4Printer& AddPacketPrinter(int index, int product, const std::string& model,
                                      const std::string& serial,
                                      const std::string& commands = "ZCMPR1,ZCMPL2") {
        // Packet printers sit on bus 1 and remote ones on bus 2, with the index plus one as
        // address, so the bus address tells the nodes apart even when models are alike.
        commfakes::FakeNode& node = nodes.Add(index, 0x1111, product, 1, index + 1);
        node.deviceId = DeviceId("MFG:ORVIK;MDL:" + model + ";CMD:" + commands + ";ELG:B14;");
        // Held through unique_ptr so that the returned reference stays valid when a later call
        // makes the vector grow.
        printers.push_back(std::make_unique<FakeDot4Printer>(node.device));
        FakeDot4Printer& printer = *printers.back();
        Bytes status = ReadyStatus(serial);
        // The status is captured by value, but `replies` is reached through the fixture, so a test
        // can set or change answers after the printer was added.
        printer.onData = [this, status](unsigned char socket, const Bytes& payload) {
            // Only socket 0x02 is answered here. Data on another socket, or a payload too short
            // for the two command letters, gets an empty reply.
            if (socket != 0x02 || payload.size() < 2) {
                return Bytes();
            }
            std::string letters(payload.begin(), payload.begin() + 2);
            if (letters == "st") {
                return status;
            }
            auto reply = replies.find(letters);
            return reply == replies.end() ? Bytes() : reply->second;
        };
        return printer;
    }

    // A printer without packet mode whose status is waiting to be read.
    FakeRemotePrinter& AddRemotePrinter(int index, int product, const std::string& model,
                                        const std::string& serial) {
        commfakes::FakeNode& node = nodes.Add(index, 0x1111, product, 2, index + 1);
        node.deviceId = DeviceId("MFG:ORVIK;MDL:" + model + ";CMD:END4,ZCMPR1;");
        remotes.push_back(std::make_unique<FakeRemotePrinter>(node.device));
        // A status is queued right away because a remote printer's status is read before its other
        // information. Tests that want a different first reply have to call ClearReads first.
        remotes.back()->SendStatus(ReadyStatus(serial));
        return *remotes.back();
    }

    // Builds the device as a caller would know it, with the node index left at 0. For the first
    // packet printer the bus address is 1 << 16 | 1 = 0x10001. The mode is the caller's choice and
    // is not taken from the device id.
    OVS_USB_DEVICE DeviceOf(int index, unsigned int portMode) {
        commfakes::FakeNode& node = nodes.Node(index);
        OVS_USB_DEVICE device = {};
        device.vendorId = static_cast<unsigned int>(node.vendorId);
        device.productId = static_cast<unsigned int>(node.productId);
        device.busAddress = static_cast<unsigned int>(node.bus << 16 | node.address);
        device.portMode = portMode;
        return device;
    }

    // Members are destroyed in reverse order, so the scripted printers go before the nodes whose
    // devices they were built on, and the fake system goes last.
    FakeSystem system;
    FakeNodes nodes;
    commfakes::FoundPrinters found;
    std::vector<std::unique_ptr<FakeDot4Printer>> printers;
    std::vector<std::unique_ptr<FakeRemotePrinter>> remotes;
    std::map<std::string, Bytes> replies;

private:
    OVS_USB_PORT_TABLE m_savedPortTable;
};

// --- search ---

TEST_F(UsbTest, SearchBuildsARecordForEveryPrinterOfTheMaker) {
    AddPacketPrinter(0, 0x0100, "QX-410", "SN0001", "ZCMPL2,ZCMPR3");
    // Neither this node nor the next gives a record: one is of another maker, the other of the
    // right maker but without a command list.
    nodes.Add(1, 0x2222, 1, 1, 9).deviceId = DeviceId("MFG:ACME;MDL:Other;CMD:PCL;");
    nodes.Add(2, 0x1111, 2, 1, 8).deviceId = DeviceId("MFG:ORVIK;MDL:QX-9;");
    AddRemotePrinter(4, 0x0200, "QR-5010", "SN0002");

    int budget = 0;
    // Nodes 1 and 2 were passed over, yet the result is 0, because a printer was found after them.
    // When such a node comes last, as in the next test, its code is what remains.
    EXPECT_EQ(usbFindPrinters(&budget, kFlags), 0);
    ASSERT_EQ(found.records.size(), 2u);
    const OVS_PRINTER_INFO& packet = *found.records[0];
    EXPECT_STREQ(packet.key, "QX-410SN0001");
    // Vendor and product appear as four hex digits, so product 0x0100 reads "0100".
    EXPECT_STREQ(packet.printerId, "P#0010#D#1111.0100.QX-410");
    EXPECT_STREQ(packet.manufacturer, "ORVIK");
    EXPECT_STREQ(packet.address, "USB");
    EXPECT_STREQ(packet.serial, "SN0001");
    EXPECT_EQ(packet.kind, 0x12u);
    EXPECT_EQ(packet.capabilities, 3u);  // level 3 has bit 1
    EXPECT_EQ(packet.language, 10);
    // The ELG field is read as hex: "B14" becomes 0xB14.
    EXPECT_EQ(packet.modelId, 0xB14);
    EXPECT_EQ(packet.usbDevice->portMode, unsigned(OVS_PORT_MODE_PACKET));
    EXPECT_EQ(packet.usbDevice->nodeIndex, 0u);
    const OVS_PRINTER_INFO& remote = *found.records[1];
    EXPECT_STREQ(remote.key, "QR-5010SN0002");
    EXPECT_EQ(remote.capabilities, 1u);
    EXPECT_EQ(remote.usbDevice->portMode, unsigned(OVS_PORT_MODE_REMOTE));
    EXPECT_EQ(remote.usbDevice->nodeIndex, 4u);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbTest, SearchResultIsTheLastUnreadableNodesCode) {
    AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
    nodes.Add(1, 0x2222, 1, 1, 9).deviceId = DeviceId("MFG:ACME;MDL:Other;CMD:PCL;");
    int budget = 0;
    EXPECT_EQ(usbFindPrinters(&budget, kFlags), OVS_RC_PRINTER_NOT_FOUND);
    EXPECT_EQ(found.records.size(), 1u);

    int none = 0;
    FakeNodes empty;
    EXPECT_EQ(usbFindPrinters(&none, kFlags), OVS_RC_PRINTER_NOT_FOUND);
}

TEST_F(UsbTest, SearchEndsWhenTheFindCallbackStopsIt) {
    AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
    AddPacketPrinter(1, 0x0101, "QX-420", "SN0002");
    // The value is returned by the callback for the first printer. Its record is kept all the
    // same, and the second node is not turned into a record any more.
    found.addResult = OVS_RC_SEARCH_STOPPED;
    int budget = 0;
    EXPECT_EQ(usbFindPrinters(&budget, kFlags), OVS_RC_SEARCH_STOPPED);
    EXPECT_EQ(found.records.size(), 1u);
}

TEST_F(UsbTest, SearchBudgetIsCheckedAfterEachPrinterAndLowered) {
    AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
    AddPacketPrinter(1, 0x0101, "QX-420", "SN0002");
    // Time comes from the virtual clock, so the cost of a search can be measured exactly and used
    // to choose the second budget.
    unsigned int start = system.NowMs();
    int budget = 1000000;
    ASSERT_EQ(usbFindPrinters(&budget, kFlags), 0);
    int used = static_cast<int>(system.NowMs() - start);
    // lowered by the time from the first node found on
    EXPECT_LT(budget, 1000000 - used / 2);
    EXPECT_GE(budget, 1000000 - used);
    EXPECT_EQ(found.records.size(), 2u);

    // A budget that one printer uses up ends the search after it, with 1 left.
    found.Clear();
    // The two printers cost about the same, so a quarter of the total is roughly half of what one
    // takes. The first printer overspends the budget and is still recorded, since the check comes
    // after it.
    budget = used / 4;
    ASSERT_EQ(usbFindPrinters(&budget, kFlags), 0);
    EXPECT_EQ(found.records.size(), 1u);
    // Left at 1 and not 0, since a budget of 0 on entry lets a search run through all its nodes,
    // as the tests above do.
    EXPECT_EQ(budget, 1);
}

TEST_F(UsbTest, SearchWithoutBidirectionalCommunicationTakesTheFirstNode) {
    nodes.Add(3, 0x1111, 7, 1, 1);
    int budget = 0;
    // The printer is not asked anything on this path. The record has an empty model and vendor 0,
    // although the node itself has 0x1111, and language 10 is filled in without a device id.
    EXPECT_EQ(usbFindPrinters(&budget, 0x10), 0);
    ASSERT_EQ(found.records.size(), 1u);
    EXPECT_STREQ(found.records[0]->model, "");
    EXPECT_EQ(found.records[0]->language, 10);
    EXPECT_EQ(found.records[0]->usbDevice->portMode, unsigned(OVS_PORT_MODE_PLAIN));
    EXPECT_EQ(found.records[0]->usbDevice->vendorId, 0u);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbTest, FindByDevicePartSelectsByModel) {
    AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
    AddPacketPrinter(1, 0x0101, "QX-420", "SN0002");
    // A null key marks a case that must fail. The text needs vendor, product and model, and both
    // numbers must be valid and, as the "0.0101" case shows for the vendor, not zero.
    struct Case {
        const char* part;
        int result;
        const char* key;
    } cases[] = {
        {"1111.0101.QX-420", 0, "QX-420SN0002"},
        // the ids of the text are not compared
        {"9999.9999.QX-410", 0, "QX-410SN0001"},
        {"1111.0101.QX-999", OVS_RC_PRINTER_NOT_FOUND, nullptr},
        // malformed device parts
        {"1111.0101", OVS_RC_BAD_PRINTER_ID, nullptr},
        {"0.0101.QX-420", OVS_RC_BAD_PRINTER_ID, nullptr},
        {"1111.zz.QX-420", OVS_RC_BAD_PRINTER_ID, nullptr},
        {"", OVS_RC_BAD_PRINTER_ID, nullptr},
    };
    for (const Case& c : cases) {
        // Starts as null in every round, so a record left from the previous case cannot pass for a
        // result.
        OVS_PRINTER_INFO* record = nullptr;
        EXPECT_EQ(usbFindPrinterById(c.part, 0, kFlags, &record), c.result) << c.part;
        if (c.key != nullptr) {
            ASSERT_NE(record, nullptr) << c.part;
            EXPECT_STREQ(record->key, c.key) << c.part;
        }
        infoFree(record);
    }
}

// --- identification ---

TEST_F(UsbTest, CommandListDecidesThePortMode) {
    // END4 counts where a command begins with it, so "END4x" gives 2 and "XEND4" gives 1. It
    // counts only inside the CMD field, and without a CMD field the mode is 1.
    struct Case {
        const char* id;
        unsigned int mode;
    } cases[] = {
        {"MFG:ORVIK;CMD:END4;", 2},
        {"MFG:ORVIK;CMD:ZCMPR1,END4x;", 2},
        {"MFG:ORVIK;CMD:ZCMPR1,XEND4;", 1},
        {"MFG:ORVIK;CMD:ZCMPR1;DES:END4;", 1},
        {"MFG:ORVIK;", 1},
    };
    for (const Case& c : cases) {
        // Each id is parsed as bare text and with its two-byte length in front, and both forms
        // must give the same mode.
        for (const Bytes& id : {ToBytes(c.id), DeviceId(c.id)}) {
            unsigned int mode = 0;
            usbParseCmdField(id.data(), static_cast<int>(id.size()), &mode);
            EXPECT_EQ(mode, c.mode) << c.id;
        }
    }
}

TEST_F(UsbTest, DeviceIdReadsFailClearly) {
    AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
    OVS_USB_DEVICE device = DeviceOf(0, 0);
    char model[64] = "";
    EXPECT_EQ(usbReadDeviceId(&device, nullptr, model, nullptr, nullptr), 0);
    EXPECT_STREQ(model, "QX-410");
    // The mode was passed in as 0, so the value here was written by the read itself.
    EXPECT_EQ(device.portMode, unsigned(OVS_PORT_MODE_PACKET));

    nodes.Node(0).deviceIdFails = true;
    EXPECT_EQ(usbReadDeviceId(&device, nullptr, model, nullptr, nullptr), OVS_RC_COMM_ERROR);
    OVS_USB_DEVICE absent = DeviceOf(0, 0);
    // No node has this product, so the open fails. That is a different code from the one above,
    // where the node opened and its device id could not be read.
    absent.productId = 0x7777;
    EXPECT_EQ(usbReadDeviceId(&absent, nullptr, model, nullptr, nullptr), OVS_RC_OPEN_FAILED);
    nodes.Node(0).deviceIdFails = false;

    // refused for a device while its plain port is open; others stay readable
    AddRemotePrinter(1, 0x0200, "QR-5010", "SN0002");
    OVS_USB_DEVICE remote = DeviceOf(1, OVS_PORT_MODE_REMOTE);
    int handle = -1;
    ASSERT_EQ(usbOpenPort(&remote, &handle), 0);
    // The copy describes the same device as the open port, so the refusal depends on the ids and
    // not on which structure is passed.
    OVS_USB_DEVICE held = remote;
    EXPECT_EQ(usbReadDeviceId(&held, nullptr, model, nullptr, nullptr), OVS_RC_PORT_IN_USE);
    EXPECT_EQ(usbReadDeviceId(&device, nullptr, model, nullptr, nullptr), 0);
    EXPECT_EQ(usbClosePort(OVS_PORT_MODE_REMOTE, handle), 0);
    EXPECT_EQ(usbReadDeviceId(&held, nullptr, model, nullptr, nullptr), 0);
    EXPECT_STREQ(model, "QR-5010");
    // Checked after the failing reads as well as the good ones, so none of the error paths above
    // may keep a buffer.
    EXPECT_EQ(system.LiveAllocations(), 0);
}

// --- packet-mode information ---

class PacketInfoTest : public UsbTest {
public:
    // The port comes first because the channel is opened through its handle. TearDown undoes the
    // two in the reverse order.
    void SetUp() override {
        printer = &AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
        device = DeviceOf(0, OVS_PORT_MODE_PACKET);
        ASSERT_EQ(usbOpenPort(&device, &handle), 0);
        ASSERT_EQ(dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1), 0);
    }
    void TearDown() override {
        dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
        EXPECT_EQ(usbClosePort(OVS_PORT_MODE_PACKET, handle), 0);
        EXPECT_EQ(nodes.OpenHandles(), 0);
    }
    // Counts only sleeps of exactly this length, so the shorter waits of the lower layers do not
    // disturb the number of retry pauses.
    int CountSleeps(unsigned int ms) const {
        int count = 0;
        for (unsigned int sleep : system.SleepsMs()) {
            count += sleep == ms ? 1 : 0;
        }
        return count;
    }
    FakeDot4Printer* printer = nullptr;
    OVS_USB_DEVICE device = {};
    int handle = -1;
};

TEST_F(PacketInfoTest, EachInformationHasItsCommand) {
    struct Case {
        int id;
        // Two letters, a little-endian parameter count of 1 and the parameter. The three "pm"
        // requests differ in the last byte alone: 1, 2 and 3.
        Bytes command;
    } cases[] = {
        {USB_INFO_STATUS, {'s', 't', 1, 0, 1}},  {USB_INFO_MEDIA, {'p', 'm', 1, 0, 1}},
        {USB_INFO_DEVICE, {'d', 'i', 1, 0, 1}},  {USB_INFO_MEDIA_SOURCES, {'p', 'm', 1, 0, 2}},
        {USB_INFO_SERIAL, {'c', 'd', 1, 0, 0}},  {USB_INFO_MEDIA_EXTENDED, {'p', 'm', 1, 0, 3}},
        {USB_INFO_VERSION, {'v', 'i', 1, 0, 5}},
    };
    // Answers are looked up by the two letters, so the three "pm" requests get the same reply.
    // What tells them apart is the command checked in the loop.
    replies["pm"] = ToBytes("@BDC PM\r\npm:media;\f");
    replies["di"] = ToBytes("@QJL ID\r\ndi:info;\f");
    replies["cd"] = ToBytes("@BDC PS\r\ncd:xxxx;\f");
    replies["vi"] = ToBytes("@BDC PS\r\nvi:01.02;\f");
    for (const Case& c : cases) {
        unsigned char* buffer = nullptr;
        int length = 0;
        ASSERT_EQ(usbRequestInfoPacket(handle, c.id, &buffer, &length), 0) << c.id;
        EXPECT_EQ(printer->data[0x02].back(), c.command) << c.id;
        EXPECT_GT(length, 4) << c.id;
        // A zero byte follows the data and is not counted in the length, so an allocated reply can
        // be used as text.
        EXPECT_EQ(buffer[length], 0) << c.id;
        osSystemTable.free(buffer);
    }
    int before = system.LiveAllocations();
    unsigned char* buffer = nullptr;
    int length = 0;
    // 11 names no information that can be requested. The call is refused and leaves neither a
    // pointer nor an allocation behind.
    EXPECT_EQ(usbRequestInfoPacket(handle, 11, &buffer, &length), OVS_RC_GENERAL_ERROR);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(system.LiveAllocations(), before);
}

TEST_F(PacketInfoTest, NotAvailableFreesOnlyTheBufferItAllocated) {
    replies["cd"] = ToBytes("cd:NA;\f");
    // Taken as a baseline because the open port may hold allocations of its own. The test looks at
    // the difference.
    int before = system.LiveAllocations();
    unsigned char* buffer = nullptr;
    int length = 0;
    EXPECT_EQ(usbRequestInfoPacket(handle, USB_INFO_SERIAL, &buffer, &length),
              OVS_RC_NOT_AVAILABLE);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(system.LiveAllocations(), before);

    // a capacity without a buffer is refused, not written through
    buffer = nullptr;
    length = 100;
    EXPECT_EQ(usbRequestInfoPacket(handle, USB_INFO_SERIAL, &buffer, &length),
              OVS_RC_GENERAL_ERROR);

    unsigned char own[64];
    // A supplied buffer lies on the stack here, so freeing it or replacing the pointer would be an
    // error. Only the length is set back to 0.
    unsigned char* supplied = own;
    length = sizeof(own);
    EXPECT_EQ(usbRequestInfoPacket(handle, USB_INFO_SERIAL, &supplied, &length),
              OVS_RC_NOT_AVAILABLE);
    EXPECT_EQ(supplied, own);
    EXPECT_EQ(length, 0);
}

TEST_F(PacketInfoTest, StatusReplyLongerThanOnePacketIsReadToItsEnd) {
    Bytes serialField = StatusField(0x1F, ToBytes("SN0001"));
    Bytes filler = StatusField(0x20, Bytes(250, 0x11));
    // Three fillers of 250 bytes push the reply beyond 512 bytes, and the serial number comes
    // last, so it is found only if the read goes on to the end.
    Bytes status = StatusReply({StatusField(0x01, {4}), filler, filler, filler, serialField});
    ASSERT_GT(status.size(), 512u);
    printer->onData = [&status](unsigned char, const Bytes&) { return status; };
    unsigned char buffer[1024];
    int length = 0;
    ASSERT_EQ(usbGetStatusReply(
                  handle,
                  [] {
                      // Static because the pointer has to outlive the lambda that returns it. Only
                      // the port mode is filled in, which selects the packet path.
                      static _tagOVS_PRINTER_ record = {};
                      record.usbDevice.portMode = OVS_PORT_MODE_PACKET;
                      return &record;
                  }(),
                  buffer, sizeof(buffer), &length),
              0);
    EXPECT_EQ(Bytes(buffer, buffer + length), status);
    char serial[32];
    EXPECT_EQ(cmnGetStatusSerial(buffer, length, serial, sizeof(serial)), 0);
    EXPECT_STREQ(serial, "SN0001");
}

TEST_F(PacketInfoTest, StatusReplyShorterThanItsLengthFails) {
    Bytes status = ReadyStatus("SN0001");
    // Byte 10 is the low byte of the length word. Raising it by 8 announces eight bytes that do
    // not arrive.
    status[10] = static_cast<unsigned char>(status[10] + 8);
    printer->onData = [&status](unsigned char, const Bytes&) { return status; };
    unsigned char buffer[512];
    unsigned char* reply = buffer;
    int length = sizeof(buffer);
    EXPECT_EQ(usbRequestInfoPacket(handle, USB_INFO_STATUS, &reply, &length), OVS_RC_COMM_ERROR);
    EXPECT_EQ(length, 0);
    // the first attempt brought the reply's start, four more waited for the rest
    EXPECT_EQ(CountSleeps(2000), 3);
}

TEST_F(PacketInfoTest, WriteWithoutCreditIsTriedFiveTimes2000MsApart) {
    printer->defaultGrant = 0;
    // the channel's own credit is used up by a first request
    unsigned char* buffer = nullptr;
    int length = 0;
    ASSERT_EQ(usbRequestInfoPacket(handle, USB_INFO_STATUS, &buffer, &length), 0);
    osSystemTable.free(buffer);
    // Drops the pauses of the first, successful request so that the count below belongs to the
    // starved one.
    system.ClearSleeps();
    buffer = nullptr;
    length = 0;
    EXPECT_EQ(usbRequestInfoPacket(handle, USB_INFO_STATUS, &buffer, &length), OVS_RC_COMM_ERROR);
    // Five tries have four pauses between them.
    EXPECT_EQ(CountSleeps(2000), 4);
    // Each of the five tries sends the 1284.4 credit request 51 times, 255 in all. The count
    // covers the whole session, so the first request sent none.
    EXPECT_EQ(printer->Count(0x04), 5 * 51);
}

TEST_F(PacketInfoTest, UnansweredCommandIsReadFiveTimes2000MsApart) {
    // Without a handler the command is accepted but gets no answer, so the reading is retried and
    // not the writing.
    printer->onData = nullptr;
    unsigned char* buffer = nullptr;
    int length = 0;
    EXPECT_EQ(usbRequestInfoPacket(handle, USB_INFO_VERSION, &buffer, &length), OVS_RC_COMM_ERROR);
    EXPECT_EQ(CountSleeps(2000), 4);
    EXPECT_EQ(buffer, nullptr);
}

// --- information without packet mode ---

class RemoteInfoTest : public UsbTest {
public:
    // A remote printer has no channels to open: the port handle alone is enough. The status queued
    // by AddRemotePrinter is still unread when a test begins.
    void SetUp() override {
        remote = &AddRemotePrinter(0, 0x0200, "QR-5010", "SN0002");
        device = DeviceOf(0, OVS_PORT_MODE_REMOTE);
        ASSERT_EQ(usbOpenPort(&device, &handle), 0);
    }
    void TearDown() override {
        EXPECT_EQ(usbClosePort(OVS_PORT_MODE_REMOTE, handle), 0);
        EXPECT_EQ(nodes.OpenHandles(), 0);
    }
    FakeRemotePrinter* remote = nullptr;
    OVS_USB_DEVICE device = {};
    int handle = -1;
};

TEST_F(RemoteInfoTest, StatusReplyIsReadAsItArrivesAndKeptWhole) {
    // Removes the status queued in SetUp, so the reply below can come only from the one sent here.
    nodes.Node(0).device.ClearReads();
    Bytes status = ReadyStatus("SN0002");
    remote->SendStatus(status, 3);
    unsigned char* buffer = nullptr;
    int length = 0;
    ASSERT_EQ(usbRequestInfoRemote(handle, USB_INFO_STATUS, &buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), status);
    osSystemTable.free(buffer);

    // A printer that sends no status has not answered.
    buffer = nullptr;
    length = 0;
    // The single status was used up by the first request, so nothing is left to read and the call
    // fails without an allocation.
    EXPECT_EQ(usbRequestInfoRemote(handle, USB_INFO_STATUS, &buffer, &length), OVS_RC_COMM_ERROR);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(RemoteInfoTest, PagesAreCollectedAndTheBufferGrows) {
    Bytes information(3 * 512);
    for (size_t i = 0; i < information.size(); ++i) {
        information[i] = static_cast<unsigned char>(i * 7);
    }
    remote->information[0x82] = information;
    unsigned char* buffer = nullptr;
    int length = 0;
    ASSERT_EQ(usbRequestInfoRemote(handle, USB_INFO_MEDIA_EXTENDED, &buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), information);
    // Four requests for three pages: page 0 asks for the header with the page count and chunk
    // size, then pages 1 to 3 bring the data.
    ASSERT_EQ(remote->blocks.size(), 4u);
    // enter, "PI" with kind 0x82, page 0, chunk 512, exit
    EXPECT_EQ(remote->blocks[0],
              Concat({{0x1B, 0x28, 0x52, 0x08, 0x00, 0x00},
                      ToBytes("REMOTE1PI"),
                      {0x06, 0x00, 0x01, 0x82, 0x00, 0x00, 0x00, 0x02, 0x1B, 0x00, 0x00, 0x00}}));
    // Byte 19 is the low byte of the page number: six bytes of the enter sequence, nine letters,
    // two of the parameter count, one byte 0x01 and the kind come before it.
    EXPECT_EQ(remote->blocks[3][19], 3);
    osSystemTable.free(buffer);
}

TEST_F(RemoteInfoTest, MediaRepliesCarryTheirHeader) {
    remote->information[0x80] = ToBytes("paper list");
    unsigned char* buffer = nullptr;
    int length = 0;
    ASSERT_EQ(usbRequestInfoRemote(handle, USB_INFO_MEDIA, &buffer, &length), 0);
    // The printer sends only the list. The nine bytes of "@BDC PM\r\n" are put in front by the
    // call, as packet printers send them themselves.
    EXPECT_EQ(Bytes(buffer, buffer + length), ToBytes("@BDC PM\r\npaper list"));
    osSystemTable.free(buffer);

    // Two full pages behind the header need more than two chunks of room.
    Bytes pages(1024, 'p');
    remote->information[0x81] = pages;
    // The request looks at the printer's status before it asks for pages, so a fresh one is queued
    // for the second call.
    remote->SendStatus(ReadyStatus("SN0002"));
    buffer = nullptr;
    length = 0;
    // Needs 9 + 1024 = 1033 bytes, so a buffer sized for the pages alone would be too small.
    ASSERT_EQ(usbRequestInfoRemote(handle, USB_INFO_MEDIA_SOURCES, &buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), Concat({ToBytes("@BDC PM\r\n"), pages}));
    osSystemTable.free(buffer);
}

TEST_F(RemoteInfoTest, RefusalsAndFailures) {
    struct Case {
        const char* name;
        // Gets the fixture as an argument so that the table can change the printer or its queue
        // before the request is made.
        std::function<void(RemoteInfoTest&)> arrange;
        int id;
        int result;
    } cases[] = {
        {"not available", [](RemoteInfoTest& t) { t.remote->notAvailable.insert(0x00); },
         USB_INFO_SERIAL, OVS_RC_NOT_AVAILABLE},
        {"busy", [](RemoteInfoTest& t) { t.remote->busy.insert(0x00); }, USB_INFO_SERIAL,
         OVS_RC_COMM_ERROR},
        {"no device information", [](RemoteInfoTest&) {}, USB_INFO_DEVICE, OVS_RC_GENERAL_ERROR},
        {"header reply without a chunk size",
         [](RemoteInfoTest& t) {
             t.remote->information[0x00] = ToBytes("cd data");
             t.remote->shortHeader = true;
         },
         USB_INFO_SERIAL, OVS_RC_COMM_ERROR},
        {"printer not ready",
         [](RemoteInfoTest& t) {
             t.nodes.Node(0).device.ClearReads();
             t.remote->SendStatus(StatusReply({StatusField(0x01, {1})}));
         },
         USB_INFO_SERIAL, OVS_RC_COMM_ERROR},
    };
    for (const Case& c : cases) {
        c.arrange(*this);
        int before = system.LiveAllocations();
        unsigned char* buffer = nullptr;
        int length = 0;
        EXPECT_EQ(usbRequestInfoRemote(handle, c.id, &buffer, &length), c.result) << c.name;
        EXPECT_EQ(buffer, nullptr) << c.name;
        EXPECT_EQ(system.LiveAllocations(), before) << c.name;
        // The cases share one printer, so the queue and the refusal settings are put back by hand.
        // A new case that changes anything else has to restore it here too.
        nodes.Node(0).device.ClearReads();
        remote->SendStatus(ReadyStatus("SN0002"));
        remote->notAvailable.clear();
        remote->busy.clear();
        remote->shortHeader = false;
    }
}

TEST_F(RemoteInfoTest, CallersBufferGrowsAndStaysLiveWhenALaterPageFails) {
    remote->information[0x82] = Bytes(3 * 512, 'x');
    // The third page is refused, after the buffer grew for all three.
    std::function<void(const Bytes&)> answer = nodes.Node(0).device.onWrite;
    nodes.Node(0).device.onWrite = [this, answer](const Bytes& bytes) {
        // Three blocks have been handled when the fourth arrives: the header request and pages 1
        // and 2. The refusal is set just before the original handler sees the request for page 3.
        if (remote->blocks.size() == 3) {
            remote->busy.insert(0x82);
        }
        answer(bytes);
    };
    int length = 512;
    // Taken from the system table because the call may free this block and put a larger one in its
    // place. A block from elsewhere must not be passed with a capacity that can be outgrown.
    auto* original = static_cast<unsigned char*>(osSystemTable.alloc(512));
    unsigned char* buffer = original;
    EXPECT_EQ(usbRequestInfoRemote(handle, USB_INFO_MEDIA_EXTENDED, &buffer, &length),
              OVS_RC_COMM_ERROR);
    EXPECT_EQ(length, 0);
    ASSERT_NE(buffer, nullptr);
    // The old pointer is no longer valid after the call. The caller has to go on with the returned
    // one, also after a failure.
    EXPECT_NE(buffer, original);
    // The grown block is the one that lives; the pages collected are in it.
    EXPECT_EQ(system.LiveAllocations(), 1);
    // Pages 1 and 2 are still in the block although the reported length is 0, so the length and
    // not the content says that the request failed.
    EXPECT_EQ(Bytes(buffer, buffer + 1024), Bytes(1024, 'x'));
    osSystemTable.free(buffer);
    EXPECT_EQ(system.LiveAllocations(), 0);
}

TEST_F(RemoteInfoTest, PageCountTimesChunkSizeIsBoundedBeforeAnything) {
    // The products are 2,000,000,000, then 4,294,836,225, which a signed 32-bit int cannot hold,
    // then 4,198,400 and 4,194,304. The limit is 4 MiB = 4,194,304 and is itself still accepted.
    struct Case {
        const char* name;
        unsigned int pages;
        unsigned int chunk;
        int result;
    } cases[] = {
        {"2 GB asked for", 40000, 50000, OVS_RC_GENERAL_ERROR},
        {"beyond a signed int", 0xFFFF, 0xFFFF, OVS_RC_GENERAL_ERROR},
        {"just above 4 MiB", 0x401, 0x1000, OVS_RC_GENERAL_ERROR},
        // at the cap the header passes and the first page decides
        {"4 MiB", 0x400, 0x1000, OVS_RC_COMM_ERROR},
    };
    for (const Case& c : cases) {
        // The header reply announces the pages; no page ever answers.
        nodes.Node(0).device.onWrite = [this, &c](const Bytes& bytes) {
            // Bytes 19 and 20 hold the page number, so only the header request is answered and
            // requests for real pages stay without a reply.
            if (bytes[19] == 0 && bytes[20] == 0) {
                // Both numbers go out low byte first: 0x401 pages become 01 04. They follow ten
                // filler bytes, the place where the header reply carries them.
                Bytes counts = {static_cast<unsigned char>(c.pages & 0xFF),
                                static_cast<unsigned char>(c.pages >> 8),
                                static_cast<unsigned char>(c.chunk & 0xFF),
                                static_cast<unsigned char>(c.chunk >> 8)};
                nodes.Node(0).device.QueueRead(PageReply(Concat({Bytes(10, '.'), counts})));
            }
        };
        unsigned char* buffer = nullptr;
        int length = 0;
        EXPECT_EQ(usbRequestInfoRemote(handle, USB_INFO_MEDIA_EXTENDED, &buffer, &length), c.result)
            << c.name;
        EXPECT_EQ(buffer, nullptr) << c.name;
        EXPECT_EQ(system.LiveAllocations(), 0) << c.name;
        nodes.Node(0).device.ClearReads();
        remote->SendStatus(ReadyStatus("SN0002"));
    }
}

TEST_F(RemoteInfoTest, ReplyEndsAtItsLengthWordAndWhatFollowsWaitsForTheNextRead) {
    Bytes empty = StatusReply({});
    // The sizes are pinned because the third case cuts the page reply after five bytes, which has
    // to fall inside its 11 bytes of framing: 27 - 16 = 11.
    ASSERT_EQ(empty.size(), 12u);
    Bytes page = PageReply(Bytes(16, 'p'));
    ASSERT_EQ(page.size(), 27u);
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
    } cases[] = {
        {"one read each", {empty, page}},
        {"both in one read", {Concat({empty, page})}},
        {"the next one begun in the first read",
         {Concat({empty, Bytes(page.begin(), page.begin() + 5)}),
          Bytes(page.begin() + 5, page.end())}},
    };
    for (const Case& c : cases) {
        commfakes::FakeDevice& wire = nodes.Node(0).device;
        wire.ClearReads();
        for (const Bytes& read : c.reads) {
            wire.QueueRead(read);
        }
        Bytes buffer(512);
        // Set again before each read, since the call takes it as the room in the buffer and gives
        // back the length of one reply.
        int length = 512;
        ASSERT_EQ(usbRemoteRead(handle, buffer.data(), &length), 0) << c.name;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), empty) << c.name;
        length = 512;
        ASSERT_EQ(usbRemoteRead(handle, buffer.data(), &length), 0) << c.name;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), page) << c.name;
    }

    // What a port carried goes with its close: a later descriptor of the same
    // number must not receive it.
    nodes.Node(0).device.ClearReads();
    // One read brings both replies. After the first is handed out, the page is still held for this
    // handle when the port is closed.
    nodes.Node(0).device.QueueRead(Concat({empty, page}));
    Bytes buffer(512);
    int length = 512;
    ASSERT_EQ(usbRemoteRead(handle, buffer.data(), &length), 0);
    ASSERT_EQ(usbClosePort(OVS_PORT_MODE_REMOTE, handle), 0);
    length = 512;
    // The held page must not come back through the closed handle: the read fails and reports no
    // bytes.
    EXPECT_EQ(usbRemoteRead(handle, buffer.data(), &length), OVS_RC_COMM_ERROR);
    EXPECT_EQ(length, 0);
    // Opened again because TearDown closes the handle and expects that to succeed.
    ASSERT_EQ(usbOpenPort(&device, &handle), 0);
}

TEST_F(RemoteInfoTest, ReplyLongerThanTheBufferIsRefused) {
    unsigned char buffer[16];
    int length = sizeof(buffer);
    // The queued status has a 12-byte frame and field values of 1 and 6 bytes, at least 19 in all,
    // so it cannot fit into 16.
    EXPECT_EQ(usbRemoteRead(handle, buffer, &length), OVS_RC_GENERAL_ERROR);
}

// --- channel entries ---

TEST_F(UsbTest, PacketChannelsShareOnePortThatClosesWithTheLast) {
    AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
    _tagOVS_PRINTER_ record = {};
    record.usbDevice = DeviceOf(0, OVS_PORT_MODE_PACKET);
    int control = ovsOpenUsbChannel(&record, 1);
    ASSERT_GE(control, 0);
    int data = ovsOpenUsbChannel(&record, 0);
    // Both channels run over one port, so they share its handle. The second argument of the close
    // says which of the two is meant.
    EXPECT_EQ(data, control);
    EXPECT_EQ(ovsCloseUsbChannel(&record, control, 1), 0);
    // Closing the control channel leaves the port open for the data channel. The node is released
    // with the second close.
    EXPECT_EQ(nodes.OpenHandles(), 1);
    EXPECT_EQ(ovsCloseUsbChannel(&record, data, 0), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbTest, ChannelThatCannotOpenLeavesNoPortBehind) {
    FakeDot4Printer& printer = AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
    _tagOVS_PRINTER_ record = {};
    record.usbDevice = DeviceOf(0, OVS_PORT_MODE_PACKET);
    // One entry refuses one OpenChannel request. The list is used up by it, which is why the data
    // channel opens normally below.
    printer.openChannelResults = {5};
    EXPECT_EQ(ovsOpenUsbChannel(&record, 1), -1);
    EXPECT_EQ(nodes.OpenHandles(), 0);

    // With the other channel open the port stays for it.
    int data = ovsOpenUsbChannel(&record, 0);
    ASSERT_GE(data, 0);
    printer.openChannelResults = {5};
    EXPECT_EQ(ovsOpenUsbChannel(&record, 1), -1);
    EXPECT_EQ(nodes.OpenHandles(), 1);
    EXPECT_EQ(ovsCloseUsbChannel(&record, data, 0), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);

    // Here the refusal comes earlier, on entering 1284.4, before a channel is asked for. The port
    // has to be closed on that path too.
    printer.enterResult = 1;
    EXPECT_EQ(ovsOpenUsbChannel(&record, 1), -1);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbTest, PlainModeStatusComesThroughTheDataHandle) {
    FakeRemotePrinter& remote = AddRemotePrinter(0, 0x0200, "QR-5010", "SN0002");
    nodes.Node(0).device.ClearReads();
    Bytes status = ReadyStatus("SN0002");
    remote.SendStatus(status, 2);
    _tagOVS_PRINTER_ record = {};
    record.usbDevice = DeviceOf(0, OVS_PORT_MODE_REMOTE);
    // With 0 the data channel is opened, and in remote mode its handle also serves for reading the
    // status.
    int handle = ovsOpenUsbChannel(&record, 0);
    ASSERT_GE(handle, 0);
    unsigned char buffer[1024];
    int length = 0;
    ASSERT_EQ(usbGetStatusReply(handle, &record, buffer, sizeof(buffer), &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), status);
    EXPECT_EQ(ovsCloseUsbChannel(&record, handle, 0), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbTest, RawJobRecord) {
    EXPECT_EQ(usbFreeRawJob(), OVS_RC_NO_JOB);
    OVS_USB_DEVICE device = {};
    // Set beforehand to show that allocating the raw job clears it.
    device.jobFlag = 1;
    OVS_PRINTER_INFO printer = {};
    printer.usbDevice = &device;
    EXPECT_EQ(usbAllocRawJob(7, &printer), 0);
    EXPECT_EQ(device.jobFlag, 0);
    EXPECT_EQ(usbFreeRawJob(), 0);
    // The first free ended the job, so a second one finds none and says so.
    EXPECT_EQ(usbFreeRawJob(), OVS_RC_NO_JOB);
    // Makes the very next allocation fail, so the job record itself cannot be allocated.
    system.FailAllocationAfter(0);
    EXPECT_EQ(usbAllocRawJob(7, &printer), OVS_RC_NO_MEMORY);
}

// --- job operations ---

class UsbJobTest : public UsbTest {
public:
    void SetUp() override {
        printer = &AddPacketPrinter(0, 0x0100, "QX-410", "SN0001");
        device = DeviceOf(0, OVS_PORT_MODE_PACKET);
        device.jobFlag = 1;
        record.usbDevice = &device;
        std::strcpy(record.model, "QX-410");
    }
    void TearDown() override {
        // The result is not checked, because a test may have closed its job already, and closing
        // without one returns OVS_RC_NO_JOB.
        usbJobClose(&record, kFlags);
        EXPECT_EQ(nodes.OpenHandles(), 0);
    }
    FakeDot4Printer* printer = nullptr;
    OVS_USB_DEVICE device = {};
    OVS_PRINTER_INFO record = {};
};

TEST_F(UsbJobTest, JobOpensBothChannelsAndWritesOnTheDataChannel) {
    EXPECT_EQ(usbJobClose(&record, kFlags), OVS_RC_NO_JOB);
    ASSERT_EQ(usbJobOpen(&record, kFlags), 0);
    EXPECT_EQ(device.jobFlag, 0);
    EXPECT_EQ(device.nodeIndex, 0u);
    Bytes data = ToBytes("job data");
    int written = 0;
    EXPECT_EQ(usbJobWrite(&record, data.data(), static_cast<int>(data.size()), &written), 0);
    EXPECT_EQ(written, 8);
    // Socket 0x40 is the data channel and 0x02 the control channel. The job data arrives there
    // unchanged.
    EXPECT_EQ(printer->data[0x40].back(), data);

    printer->defaultGrant = 0;
    // Without credit the write ends with -2. The job stays open, so it still has to be closed, and
    // that close succeeds.
    EXPECT_EQ(usbJobWrite(&record, data.data(), static_cast<int>(data.size()), &written), -2);
    EXPECT_EQ(usbJobClose(&record, kFlags), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

TEST_F(UsbJobTest, ResetRepeatsTheCommandUntilThePrinterConfirms) {
    ASSERT_EQ(usbJobOpen(&record, kFlags), 0);
    // With 0 the reset returns success without sending a command.
    EXPECT_EQ(usbJobReset(&record, 0), 0);
    EXPECT_TRUE(printer->data[0x02].empty());

    int rounds = 0;
    replies["rj"] = ToBytes("rj:NG;");
    // The first answer refuses and the second confirms, so the call must send "rj" twice to
    // succeed.
    printer->onData = [this, &rounds](unsigned char, const Bytes&) {
        ++rounds;
        return rounds == 2 ? ToBytes("@BDC PS\r\nrj:OK;\f") : replies["rj"];
    };
    ASSERT_EQ(usbJobReset(&record, 1), 0);
    EXPECT_EQ(rounds, 2);
    // The parameter count 0x0E is 14: six zero bytes and the eight letters of "ZCMPRLib".
    EXPECT_EQ(printer->data[0x02][0],
              Concat({ToBytes("rj"), {0x0E, 0x00, 0, 0, 0, 0, 0, 0}, ToBytes("ZCMPRLib")}));
    EXPECT_EQ(device.jobFlag, 1);
    // The last packet is a 1284.4 CloseChannel for socket 0x40, ten bytes with its six-byte
    // header. A confirmed reset thus closes the data channel, and usbJobReopen is needed before
    // the job goes on.
    EXPECT_EQ(printer->packets.back(),
              (Bytes{0x00, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x02, 0x40, 0x40, 0x00}));

    ASSERT_EQ(usbJobReopen(&record, kFlags), 0);
    printer->onData = [](unsigned char, const Bytes&) { return ToBytes("rj:NG;"); };
    system.ClearSleeps();
    EXPECT_EQ(usbJobReset(&record, 1), OVS_RC_RESET_FAILED);
    EXPECT_EQ(system.SleepsMs()[0], 500u);
}

TEST_F(UsbJobTest, MaintenanceCommandsKeepTheLastParameter) {
    EXPECT_EQ(usbMaintenanceCommand(&record, 1), OVS_RC_NO_JOB);
    ASSERT_EQ(usbJobOpen(&record, kFlags), 0);
    // The letters of the answer match none of the commands sent, so it is the "OK" that decides.
    printer->onData = [](unsigned char, const Bytes&) { return ToBytes("xx:OK;"); };
    // The order of the cases matters, since each builds on the command before it: 0 takes over the
    // 128 left by 7, and 5 repeats the "nc" sent for 1.
    struct Case {
        int number;
        Bytes command;
    } cases[] = {
        {7, {'x', 'i', 1, 0, 128}}, {0, {'c', 'h', 1, 0, 128}},  // "ch" keeps the last parameter
        {1, {'n', 'c', 1, 0, 0}},   {5, {'n', 'c', 1, 0, 0}},    // unknown: the last command again
        {13, {'x', 'i', 1, 0, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usbMaintenanceCommand(&record, c.number), 0) << c.number;
        EXPECT_EQ(printer->data[0x02].back(), c.command) << c.number;
    }
    printer->onData = [](unsigned char, const Bytes&) { return ToBytes("xx:NG;"); };
    EXPECT_EQ(usbMaintenanceCommand(&record, 8), OVS_RC_COMM_ERROR);
}

TEST_F(UsbJobTest, StatusOfTheJob) {
    OVS_STATUS status;
    EXPECT_EQ(usbJobGetStatus(&record, &status), OVS_RC_NO_JOB);
    // Without a job the extended status opens a port of its own.
    int printing = -1;
    int ended = -1;
    device.jobFlag = 0;
    ASSERT_EQ(usbJobGetStatusEx(&record, &status, &printing, &ended), 0);
    EXPECT_EQ(status.state, 16);
    EXPECT_EQ(printing, 0);  // the data channel is free
    EXPECT_EQ(ended, 0);
    // The port opened for the status is closed again before the call returns.
    EXPECT_EQ(nodes.OpenHandles(), 0);

    ASSERT_EQ(usbJobOpen(&record, kFlags), 0);
    ASSERT_EQ(usbJobGetStatus(&record, &status), 0);
    EXPECT_EQ(status.state, 16);
}

TEST_F(UsbTest, JobWithoutBidirectionalCommunicationHoldsTheFirstNode) {
    nodes.Add(2, 0x1111, 7, 1, 1);
    OVS_USB_DEVICE device = {};
    device.portMode = OVS_PORT_MODE_PLAIN;
    OVS_PRINTER_INFO record = {};
    record.usbDevice = &device;
    ASSERT_EQ(usbJobOpen(&record, 0x10), 0);
    // One job holds the port, and a second open is refused without disturbing the first, which
    // goes on writing below.
    EXPECT_EQ(usbJobOpen(&record, 0x10), OVS_RC_PORT_IN_USE);
    Bytes data = ToBytes("raw");
    int written = 0;
    EXPECT_EQ(usbJobWrite(&record, data.data(), 3, &written), 0);
    // The bytes reach the node without 1284.4 packets around them.
    EXPECT_EQ(nodes.Node(2).device.written, data);
    EXPECT_EQ(usbJobReset(&record, 1), 0);
    // No command is sent on this path: the reset is a single soft reset of the node.
    EXPECT_EQ(nodes.Node(2).softResets, 1);
    EXPECT_EQ(usbJobClose(&record, 0x10), 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
    int handle = 0;
    // Opening the printer for two-way use is refused with these flags, even though the port is
    // free again.
    EXPECT_EQ(usbOpenPrinter(&record, 0x10, &handle), OVS_RC_NOT_BIDIRECTIONAL);
}

}  // namespace
