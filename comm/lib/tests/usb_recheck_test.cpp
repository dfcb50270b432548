// The re-check of a recorded USB printer before the bridge opens it, over
// fake device nodes with scripted 1284.4 printers and a virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/lib/api.h"
#include "comm/lib/discovery.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/library_fixture.h"
#include "comm/lib/usb.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::ToBytes;

std::vector<_tagOVS_PRINTER_> s_refreshed;

int OnRefresh(_tagOVS_PRINTER_ printer) {
    s_refreshed.push_back(printer);
    return OVS_FIND_GO_ON;
}

Bytes DeviceId(const std::string& text) {
    return Concat({{static_cast<unsigned char>((text.size() + 2) >> 8),
                    static_cast<unsigned char>((text.size() + 2) & 0xFF)},
                   ToBytes(text)});
}

class UsbRecheckTest : public ::testing::Test {
public:
    void SetUp() override { s_refreshed.clear(); }
    void TearDown() override { EXPECT_EQ(nodes.OpenHandles(), 0); }

    // A packet-mode printer "QX-410" with the serial number on node index
    // at the given device address.
    void AddPrinter(int index, int address, const std::string& serial) {
        commfakes::FakeNode& node = nodes.Add(index, 0x1111, 0x0100, 1, address);
        node.deviceId = DeviceId("MFG:ORVIK;MDL:QX-410;CMD:ZCMPL2;ELG:B14;");
        printers.push_back(std::make_unique<commfakes::FakeDot4Printer>(node.device));
        const Bytes status = commfakes::StatusReply(
            {commfakes::StatusField(0x01, {4}), commfakes::StatusField(0x1F, ToBytes(serial))});
        printers.back()->onData = [status](unsigned char socket, const Bytes& payload) {
            return socket == 0x02 && payload.size() >= 2 && payload[0] == 's' ? status : Bytes();
        };
    }
    // Searches and hands back the exported record of the printer found.
    _tagOVS_PRINTER_ Search() {
        EXPECT_EQ(ovsSearchPrinters(0x10, 20000), 0);
        std::vector<_tagOVS_PRINTER_> found = library.reported.Printers();
        EXPECT_FALSE(found.empty());
        return found.empty() ? _tagOVS_PRINTER_{} : found.back();
    }
    size_t OpenAttempts() const { return nodes.openAttempts.size(); }

    commfakes::InitializedLibrary library;  // before the fakes it would overwrite
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    std::vector<std::unique_ptr<commfakes::FakeDot4Printer>> printers;
};

TEST_F(UsbRecheckTest, PrinterInPlaceIsReadyAtOnce) {
    AddPrinter(0, 4, "SN0001");
    _tagOVS_PRINTER_ record = Search();
    EXPECT_STREQ(record.key, "QX-410SN0001");
    EXPECT_EQ(ovsCheckUsbPrinter(&record, OnRefresh), 0);
    EXPECT_TRUE(s_refreshed.empty());
    // a key the list does not hold: nothing to check, no search
    _tagOVS_PRINTER_ other = record;
    std::strcpy(other.key, "QX-410SN9999");
    const size_t attempts = OpenAttempts();
    EXPECT_EQ(ovsCheckUsbPrinter(&other, OnRefresh), 0);
    EXPECT_EQ(OpenAttempts(), attempts);
}

TEST_F(UsbRecheckTest, NodeHeldByAnotherProcessIsBusyWithoutASearch) {
    AddPrinter(0, 4, "SN0001");
    _tagOVS_PRINTER_ record = Search();
    nodes.Node(0).busyOpens = -1;
    system.ClearSleeps();
    EXPECT_EQ(ovsCheckUsbPrinter(&record, OnRefresh), OVS_RC_DEVICE_BUSY);
    EXPECT_TRUE(s_refreshed.empty());
}

TEST_F(UsbRecheckTest, GonePrinterIsLookedForAgain) {
    AddPrinter(0, 4, "SN0001");
    _tagOVS_PRINTER_ record = Search();
    nodes.Node(0).exists = false;
    EXPECT_EQ(ovsCheckUsbPrinter(&record, OnRefresh), OVS_RC_DEVICE_CHANGED);
    EXPECT_TRUE(s_refreshed.empty());
    // the record stays as it was
    EXPECT_EQ(record.usbDevice.busAddress, 0x10004u);
}

TEST_F(UsbRecheckTest, MovedPrinterUpdatesTheRecordAndReportsToTheRefreshOnly) {
    AddPrinter(0, 4, "SN0001");
    _tagOVS_PRINTER_ record = Search();
    const size_t reported = library.reported.Printers().size();
    // unplugged and plugged in again: same node, new device address
    nodes.Node(0).address = 9;
    EXPECT_EQ(ovsCheckUsbPrinter(&record, OnRefresh), OVS_RC_DEVICE_CHANGED);
    EXPECT_EQ(record.usbDevice.busAddress, 0x10009u);
    ASSERT_EQ(s_refreshed.size(), 1u);
    EXPECT_STREQ(s_refreshed[0].key, "QX-410SN0001");
    EXPECT_EQ(library.reported.Printers().size(), reported);
    // now in place
    EXPECT_EQ(ovsCheckUsbPrinter(&record, OnRefresh), 0);
}

TEST_F(UsbRecheckTest, EmptyListSearchesFirst) {
    AddPrinter(2, 5, "SN0002");
    _tagOVS_PRINTER_ record = {};
    std::strcpy(record.key, "QX-410SN0002");
    record.usbDevice = OVS_USB_DEVICE{0x1111, 0x0100, 0x10005, 2, 0, 1};
    EXPECT_EQ(ovsCheckUsbPrinter(&record, OnRefresh), 0);
    EXPECT_EQ(s_refreshed.size(), 1u);
}

// A printer without packet mode held open by one caller keeps only its own
// device ID from being read; the other printers are still identified.
TEST_F(UsbRecheckTest, OpenPlainPortHoldsBackOnlyItsOwnDevice) {
    AddPrinter(0, 4, "SN0001");
    commfakes::FakeNode& remoteNode = nodes.Add(1, 0x1111, 0x0200, 1, 6);
    remoteNode.deviceId = DeviceId("MFG:ORVIK;MDL:QR-5010;CMD:END4,ZCMPR1;");
    commfakes::FakeRemotePrinter remote(remoteNode.device);
    _tagOVS_PRINTER_ held = {};
    held.usbDevice = OVS_USB_DEVICE{0x1111, 0x0200, 0x10006, 1, 0, OVS_PORT_MODE_REMOTE};
    const int handle = ovsOpenUsbChannel(&held, 0);
    ASSERT_GE(handle, 0);
    // both channels of the printer share the one node
    EXPECT_EQ(ovsOpenUsbChannel(&held, 1), handle);
    char model[64] = "";
    OVS_USB_DEVICE packet = {0x1111, 0x0100, 0x10004, 0, 0, 0};
    {
        OvsLibraryLock lock;
        EXPECT_EQ(usbReadDeviceId(&packet, nullptr, model, nullptr, nullptr), 0);
        EXPECT_STREQ(model, "QX-410");
        OVS_USB_DEVICE remoteDevice = held.usbDevice;
        EXPECT_EQ(usbReadDeviceId(&remoteDevice, nullptr, model, nullptr, nullptr),
                  OVS_RC_PORT_IN_USE);
    }
    EXPECT_EQ(ovsCloseUsbChannel(&held, handle, 1), 0);
    EXPECT_EQ(nodes.OpenHandles(), 1);
    EXPECT_EQ(ovsCloseUsbChannel(&held, handle, 0), 0);
}

}  // namespace
