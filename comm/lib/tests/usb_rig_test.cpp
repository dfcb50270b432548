// The USB layers against the virtual printer on the real /dev/usb/lpN path,
// with the real waits: enumeration, identification, 1284.4 sessions, remote
// mode, plain mode, busy nodes, unplugging, credit starvation and broken
// replies. Every case ends with a clear result code. Runs in the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "comm/lib/common.h"
#include "comm/lib/dot4.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/found_printers.h"
#include "comm/lib/tests/virtual_usb.h"
#include "comm/lib/usb.h"
#include "comm/lib/usb_port.h"

namespace {

using commfakes::VirtualUsb;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Wraps a string explicitly, so that the initializer lists of Printer and Rule hold picojson
// values throughout and no conversion is left to overload resolution.
picojson::value Text(const std::string& text) {
    return picojson::value(text);
}
picojson::value Number(double value) {
    return picojson::value(value);
}

// Copies the default printer and replaces the given keys. A nested object is replaced as a whole
// and not merged: passing "status" with two fields drops whatever other fields the default
// "status" had.
picojson::object Printer(
    std::initializer_list<std::pair<const std::string, picojson::value>> changes) {
    picojson::object printer = VirtualUsb::DefaultPrinter();
    for (const auto& change : changes) {
        printer[change.first] = change.second;
    }
    return printer;
}

picojson::object Rule(std::initializer_list<std::pair<const std::string, picojson::value>> fields) {
    return picojson::object(fields);
}

// The command list begins with END4, which makes the search report remote mode where the default
// printer is reported in packet mode. The key is built from MDL, hence "ORVIK-P9" followed by the
// serial number.
const std::string kRemoteId = "MFG:ORVIK;CMD:END4,ZCMPR1;MDL:ORVIK-P9;ELG:0B11;";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class UsbRigTest : public ::testing::Test {
public:
    UsbRigTest() : usb(ORVIK_VPRINTER_PATH) {}

    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test goes on without the
        // sandbox or a running virtual printer. TearDown still runs in that case.
        ASSERT_TRUE(VirtualUsb::InsideSandbox()) << "mounts over /dev/usb: run in the sandbox";
        std::string error;
        ASSERT_TRUE(usb.Start(&error)) << error;
        // Both tables are global and the tests themselves call through osSystemTable, for example
        // to free a reply, so they have to be filled before the body starts.
        osFillUsbPortTable(&osUsbPortTable);
        osFillSystemTable(&osSystemTable, nullptr);
    }
    void TearDown() override {
        // Found records and the fallback 1284.4 session outlive a single call. Dropping them here
        // keeps one test's session state from reaching the next.
        found.Clear();
        dot4FreeSession(dot4FallbackSession());
    }

    // The exported record of a printer as the program keeps it.
    _tagOVS_PRINTER_ Exported(unsigned int vendor, unsigned int product, int bus, int address,
                              unsigned int portMode) {
        _tagOVS_PRINTER_ record = {};
        record.usbDevice.vendorId = vendor;
        record.usbDevice.productId = product;
        // Bus number in the upper 16 bits, device address in the lower: bus 3 and address 7 give
        // 0x30007, the value the enumeration test expects.
        record.usbDevice.busAddress = static_cast<unsigned int>(bus << 16 | address);
        record.usbDevice.portMode = portMode;
        return record;
    }
    // Carries the same ids and bus address that EnumeratesOnePrinter reads from the default
    // printer. A test that attaches a printer with another address or mode needs Exported with
    // matching values.
    _tagOVS_PRINTER_ DefaultRecord() {
        return Exported(0xFE1D, 0x0A01, 3, 7, OVS_PORT_MODE_PACKET);
    }

    // Opens the control channel, reads the status and closes again.
    int ReadStatus(_tagOVS_PRINTER_& record, OVS_STATUS* status, std::string* serial = nullptr) {
        int handle = ovsOpenUsbChannel(&record, 1);
        // There is no handle to close after a failed open, so the function leaves at once. Callers
        // see -1 for it, and the output status stays untouched.
        if (handle < 0) {
            return -1;
        }
        unsigned char buffer[1024] = {};
        int length = 0;
        int result = usbGetStatusReply(handle, &record, buffer, sizeof(buffer), &length);
        // The status and the serial are written only after a good read. Callers that expect a
        // failure may therefore pass an uninitialised status, as long as they look at nothing but
        // the returned code.
        if (result == 0) {
            EXPECT_EQ(cmnParseStatusReply(buffer, length, 0, status), 0);
            char text[32];
            if (serial != nullptr && cmnGetStatusSerial(buffer, length, text, sizeof(text)) == 0) {
                *serial = text;
            }
        }
        // Runs after a failed read as well, so the node is released on both paths and a following
        // OpenCount of 0 holds for error cases too.
        EXPECT_EQ(ovsCloseUsbChannel(&record, handle, 1), 0);
        return result;
    }

    int OpenCount(int node) { return static_cast<int>(usb.State(node)["open"].get<double>()); }

    VirtualUsb usb;
    commfakes::FoundPrinters found;
};

// --- enumeration and identification ---

TEST_F(UsbRigTest, EnumeratesOnePrinter) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    int budget = 20000;
    ASSERT_EQ(usbFindPrinters(&budget, 0x52), 0);
    ASSERT_EQ(found.records.size(), 1u);
    const OVS_PRINTER_INFO& printer = *found.records[0];
    // The key is the model followed by the serial number: "ORVIK-T54" and "XAB1234567". The
    // printer id below carries the vendor and product as four hex digits each and then the model.
    EXPECT_STREQ(printer.key, "ORVIK-T54XAB1234567");
    EXPECT_STREQ(printer.manufacturer, "ORVIK");
    EXPECT_STREQ(printer.printerId, "P#0010#D#FE1D.0A01.ORVIK-T54");
    EXPECT_EQ(printer.capabilities, 3u);  // level 7
    EXPECT_EQ(printer.modelId, 0x1234);
    EXPECT_EQ(printer.usbDevice->vendorId, 0xFE1Du);
    EXPECT_EQ(printer.usbDevice->productId, 0x0A01u);
    EXPECT_EQ(printer.usbDevice->busAddress, 0x30007u);
    EXPECT_EQ(printer.usbDevice->portMode, unsigned(OVS_PORT_MODE_PACKET));
    // A used-up budget comes back as 1, so a value above 1 shows that time was left, and one below
    // 20000 shows that the search charged its time.
    EXPECT_GT(budget, 1);
    EXPECT_LT(budget, 20000);
    EXPECT_EQ(OpenCount(0), 0);
}

TEST_F(UsbRigTest, EnumeratesSeveralPrintersOnTheirNodes) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    // Same model as on node 0, so the serial number alone tells the two keys apart. The address
    // differs as well, because records are matched to devices by bus address.
    usb.Attach(3, Printer({{"serial", Text("XAB7654321")}, {"address", Number(9)}}));
    usb.Attach(7, Printer({{"device_id", Text(kRemoteId)},
                           {"serial", Text("PLAIN00001")},
                           {"pid", Text("0x0160")},
                           {"address", Number(11)}}));
    // a device of another maker
    usb.Attach(9,
               Printer({{"device_id", Text("MFG:ACME;CMD:PCL;MDL:X;")}, {"address", Number(12)}}));
    int budget = 0;
    // Three records are found and the code is still "not found": the foreign device sits on the
    // last node visited, and its result is what the call returns. The records have to be looked at
    // apart from the code.
    EXPECT_EQ(usbFindPrinters(&budget, 0x52), OVS_RC_PRINTER_NOT_FOUND);
    ASSERT_EQ(found.records.size(), 3u);
    EXPECT_STREQ(found.records[0]->key, "ORVIK-T54XAB1234567");
    EXPECT_EQ(found.records[0]->usbDevice->nodeIndex, 0u);
    EXPECT_STREQ(found.records[1]->key, "ORVIK-T54XAB7654321");
    EXPECT_EQ(found.records[1]->usbDevice->nodeIndex, 3u);
    EXPECT_STREQ(found.records[2]->key, "ORVIK-P9PLAIN00001");
    // The node index is the N of lpN and not the position in the search: the third record belongs
    // to node 7.
    EXPECT_EQ(found.records[2]->usbDevice->nodeIndex, 7u);
    EXPECT_EQ(found.records[2]->usbDevice->portMode, unsigned(OVS_PORT_MODE_REMOTE));
    for (int node : {0, 3, 7, 9}) {
        EXPECT_EQ(OpenCount(node), 0) << node;
    }
}

TEST_F(UsbRigTest, DeviceIdAndIdentifiers) {
    usb.Attach(2, VirtualUsb::DefaultPrinter());
    // Without a device to match, the open takes the printer it finds, here the one on node 2.
    int handle = ovsmpOpenPortal(nullptr);
    ASSERT_GE(handle, 0);
    OVS_USB_DEVICE device = {};
    // Success is 1 for the address query, whereas the device id query and the close below report
    // success as 0.
    EXPECT_EQ(ovsmpGetDeviceAddress(handle, &device), 1);
    EXPECT_EQ(device.vendorId, 0xFE1Du);
    EXPECT_EQ(device.productId, 0x0A01u);
    EXPECT_EQ(device.busAddress, 0x30007u);

    const std::string text = VirtualUsb::DefaultPrinter()["device_id"].to_str();
    unsigned char id[512];
    // The length goes in as the room in the buffer and comes out as the bytes stored. With 10 the
    // id is cut to ten bytes, and that still counts as success.
    int length = 10;
    ASSERT_EQ(ovsmpGetDeviceId(handle, id, &length), 0);
    EXPECT_EQ(length, 10);
    length = 511;
    ASSERT_EQ(ovsmpGetDeviceId(handle, id, &length), 0);
    // The id starts with a two-byte length in front of the text, hence two bytes more than the
    // text and the comparison from id + 2.
    EXPECT_EQ(length, static_cast<int>(text.size() + 2));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 2, text.size()), text);
    int level = 0;
    int language = 0;
    EXPECT_EQ(cmnParseDeviceId(id, length, nullptr, nullptr, &level, &language, nullptr), 1);
    EXPECT_EQ(language, OVS_LANG_ZCMPR);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(ovsmpClosePortal(handle), 0);
    EXPECT_EQ(OpenCount(2), 0);
}

// --- IEEE 1284.4 ---

TEST_F(UsbRigTest, PacketSessionReadsTheStatus) {
    usb.Attach(0, Printer({{"status", picojson::value(picojson::object{{"state", Number(4)},
                                                                       {"error", Number(4)}})}}));
    _tagOVS_PRINTER_ record = DefaultRecord();
    OVS_STATUS status = {};
    std::string serial;
    ASSERT_EQ(ReadStatus(record, &status, &serial), 0);
    // Parsed values are not the numbers handed to the printer: state 4 is reported as 16 and error
    // 4 as 5.
    EXPECT_EQ(status.state, 16);
    EXPECT_EQ(status.error, 5);
    EXPECT_EQ(serial, "XAB1234567");
    EXPECT_EQ(record.usbDevice.nodeIndex, 0u);
    auto commands = usb.Commands(0);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), std::make_pair(std::string("st"), std::string("control")));
    EXPECT_EQ(OpenCount(0), 0);

    // A status block in front of the reply packet is dropped on the way.
    usb.Fault(0, Rule({{"mode", Text("status_block")}, {"target", Text("st")}}));
    // Cleared so that the error below has to come from the second reply and cannot be left over
    // from the first.
    status = {};
    ASSERT_EQ(ReadStatus(record, &status), 0);
    EXPECT_EQ(status.error, 5);
}

TEST_F(UsbRigTest, RemoteModeCommandOnTheDataChannel) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    _tagOVS_PRINTER_ record = DefaultRecord();
    int handle = ovsOpenUsbChannel(&record, 0);
    ASSERT_GE(handle, 0);
    // The length is given because the literal contains zero bytes that would end a plain string.
    // The 0x08 is a little-endian count of what follows it: one zero byte and the seven letters of
    // REMOTE1.
    const std::string enter = std::string("\x1b(R\x08\x00\x00REMOTE1", 13);
    // Each command is two letters, a little-endian parameter count and the parameters. The block
    // has to run enter, commands, exit: 13 + 5 + 5 + 4 = 27 bytes.
    const std::string block = enter + std::string("vi\x01\x00\x00", 5) +
                              std::string("ST\x01\x00\x01", 5) + std::string("\x1b\x00\x00\x00", 4);
    int written = 0;
    ASSERT_EQ(
        dot4Write(handle, DOT4_DATA_CHANNEL, reinterpret_cast<const unsigned char*>(block.data()),
                  static_cast<int>(block.size()), &written),
        0);
    EXPECT_EQ(written, static_cast<int>(block.size()));
    std::string replies;
    // The two answers may come in separate reads and a read may bring nothing yet, so a failed
    // read is tolerated. Ten rounds bound the wait, and count starts at 0 in each round.
    for (int i = 0; i < 10 && replies.find("ST:") == std::string::npos; ++i) {
        unsigned char buffer[512];
        int count = 0;
        int result = dot4Read(handle, DOT4_DATA_CHANNEL, buffer, sizeof(buffer), &count);
        ASSERT_TRUE(result == 0 || result == DOT4_RC_READ_FAILED) << result;
        replies.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(count));
    }
    EXPECT_NE(replies.find("@BDC PS\r\nvi:00:AB12C3;\f"), std::string::npos) << replies;
    // The loop stops as soon as "ST:" has arrived, so only the head of the status answer can be
    // relied on here, while the "vi" answer in front of it is complete.
    EXPECT_NE(replies.find("@BDC PS\r\nST:"), std::string::npos) << replies;
    EXPECT_EQ(ovsCloseUsbChannel(&record, handle, 0), 0);
    EXPECT_EQ(OpenCount(0), 0);
}

// --- plain mode ---

TEST_F(UsbRigTest, PlainModePrinterAnswersStatusAndPages) {
    // 700 bytes do not fit into one chunk of 512, so the answer has to be put together from more
    // than one page. The changing byte values make a lost or shifted byte visible.
    Bytes media(700);
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < media.size(); ++i) {
        media[i] = static_cast<unsigned char>(i * 13);
        std::snprintf(digits, sizeof(digits), "%02x", media[i]);
        hex += digits;
    }
    // The key "130" is the decimal form of 0x82, the kind that a USB_INFO_MEDIA_EXTENDED request
    // carries.
    usb.Attach(1, Printer({{"device_id", Text(kRemoteId)},
                           {"pi_data", picojson::value(picojson::object{{"130", Text(hex)}})}}));
    int budget = 0;
    ASSERT_EQ(usbFindPrinters(&budget, 0x52), 0);
    ASSERT_EQ(found.records.size(), 1u);
    EXPECT_STREQ(found.records[0]->key, "ORVIK-P9XAB1234567");

    _tagOVS_PRINTER_ record = Exported(0xFE1D, 0x0A01, 3, 7, OVS_PORT_MODE_REMOTE);
    // the status arrives in pieces and still comes whole
    usb.Fault(1, Rule({{"mode", Text("split")}, {"target", Text("ST2")}, {"pieces", Number(3)}}));
    int handle = ovsOpenUsbChannel(&record, 0);
    ASSERT_GE(handle, 0);
    unsigned char buffer[1024];
    int length = 0;
    ASSERT_EQ(usbGetStatusReply(handle, &record, buffer, sizeof(buffer), &length), 0);
    OVS_STATUS status = {};
    ASSERT_EQ(cmnParseStatusReply(buffer, length, 0, &status), 0);
    EXPECT_EQ(status.state, 16);

    // A null pointer with size 0 asks the call to allocate. The block then belongs to the caller
    // and goes back through osSystemTable.free.
    unsigned char* pages = nullptr;
    int size = 0;
    ASSERT_EQ(usbRequestInfoRemote(handle, USB_INFO_MEDIA_EXTENDED, &pages, &size), 0);
    EXPECT_EQ(Bytes(pages, pages + size), media);
    osSystemTable.free(pages);
    EXPECT_EQ(ovsCloseUsbChannel(&record, handle, 0), 0);
    EXPECT_EQ(OpenCount(1), 0);
}

// --- busy nodes ---

TEST_F(UsbRigTest, BusyNodeIsSkippedBySearchesAndWaitedForByOpens) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    int held = open("/dev/usb/lp0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    OVS_USB_DEVICE device = {};
    // A search does not wait for a held node: it fails after the single refused open counted
    // below.
    EXPECT_EQ(ovsmpFindFirst(&device), -1);
    EXPECT_EQ(usb.BusyOpens(0), 1);

    // Released after a second: the open waits for it and succeeds.
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        close(held);
    });
    _tagOVS_PRINTER_ record = DefaultRecord();
    int handle = ovsOpenUsbChannel(&record, 1);
    // Joined before the assertion on the handle: a fatal assertion returns from the test, and
    // destroying a thread that is still joinable would end the whole program.
    release.join();
    ASSERT_GE(handle, 0);
    // The counter still holds the one refusal of the search, so 3 means that the waiting open was
    // refused at least twice before it got the node.
    EXPECT_GE(usb.BusyOpens(0), 3);
    EXPECT_EQ(ovsCloseUsbChannel(&record, handle, 1), 0);
}

TEST_F(UsbRigTest, NodeHeldByAnotherProgramEndsTheOpenAfterItsRetries) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    int held = open("/dev/usb/lp0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    _tagOVS_PRINTER_ record = DefaultRecord();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ovsOpenUsbChannel(&record, 1), -1);
    // The open gives up after exactly 101 refused tries. The time limit below leaves them about
    // 0.4 s each.
    EXPECT_EQ(usb.BusyOpens(0), 101);
    EXPECT_LT(Seconds(start), 40.0);
    close(held);
}

// --- failures in the middle of a session ---

TEST_F(UsbRigTest, PrinterUnpluggedInTheMiddleOfASession) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    _tagOVS_PRINTER_ record = DefaultRecord();
    int handle = ovsOpenUsbChannel(&record, 1);
    ASSERT_GE(handle, 0);
    unsigned char buffer[1024];
    int length = 0;
    ASSERT_EQ(usbGetStatusReply(handle, &record, buffer, sizeof(buffer), &length), 0);

    usb.Detach(0);
    EXPECT_EQ(usbGetStatusReply(handle, &record, buffer, sizeof(buffer), &length),
              OVS_RC_COMM_ERROR);
    EXPECT_EQ(length, 0);
    // Closing still succeeds although the device is gone, so a caller can clean up in the usual
    // way. Opening again is what fails.
    EXPECT_EQ(ovsCloseUsbChannel(&record, handle, 1), 0);
    EXPECT_EQ(ovsOpenUsbChannel(&record, 1), -1);
}

TEST_F(UsbRigTest, PrinterThatUnplugsOnACommand) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    // The rule is bound to the "st" command, so the channel opens normally and the device vanishes
    // only when the status is requested.
    usb.Fault(0, Rule({{"mode", Text("unplug")}, {"target", Text("st")}}));
    _tagOVS_PRINTER_ record = DefaultRecord();
    OVS_STATUS status;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadStatus(record, &status), OVS_RC_COMM_ERROR);
    // ENODEV ends the reads and the retries at once
    EXPECT_LT(Seconds(start), 10.0);
}

TEST_F(UsbRigTest, StatusBlockFloodEndsThePacketReadAfterItsCap) {
    // Before 1284.4 is entered the printer answers every idle read with its
    // status, so a packet read drops block after block; each restarts the
    // 5 s limit, and only the cap of 30 s of pauses in all ends the read.
    picojson::object printer = VirtualUsb::DefaultPrinter();
    printer["unsolicited_status"] = picojson::value(true);
    usb.Attach(0, printer);
    _tagOVS_PRINTER_ record = DefaultRecord();
    // Opens the bare portal and no channel, which leaves the printer outside 1284.4 and keeps the
    // status blocks coming.
    int handle = ovsmpOpenPortal(&record.usbDevice);
    ASSERT_GE(handle, 0);
    unsigned char buffer[512];
    unsigned int count = 0;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ovsmpReadPortal(handle, buffer, sizeof(buffer), &count), -1);
    EXPECT_GE(Seconds(start), 30.0);
    EXPECT_LT(Seconds(start), 90.0);
    EXPECT_EQ(ovsmpClosePortal(handle), 0);
}

TEST_F(UsbRigTest, CreditStarvationEndsTheRequest) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    // The rule names no target, unlike the other faults here. The request repeats its write with
    // real pauses between the tries, which is why the limit below is as wide as 90 s.
    usb.Fault(0, Rule({{"mode", Text("credit_starvation")}}));
    _tagOVS_PRINTER_ record = DefaultRecord();
    OVS_STATUS status;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadStatus(record, &status), OVS_RC_COMM_ERROR);
    EXPECT_LT(Seconds(start), 90.0);
    EXPECT_EQ(OpenCount(0), 0);
}

TEST_F(UsbRigTest, BrokenRepliesGiveClearResults) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    _tagOVS_PRINTER_ record = DefaultRecord();
    struct Case {
        const char* name;
        picojson::object rule;
        // A code belongs to a status request that was answered badly. The two faults in setting up
        // 1284.4 give -1, the value ReadStatus returns when the channel does not open.
        int result;
    } cases[] = {
        // "NA" in place of the status
        {"status not available", Rule({{"mode", Text("na")}, {"target", Text("st")}}),
         OVS_RC_NOT_AVAILABLE},
        // a reply shorter than its own length word
        {"truncated status",
         Rule({{"mode", Text("truncate")}, {"target", Text("st")}, {"keep", Number(14)}}),
         OVS_RC_COMM_ERROR},
        // 1284.4 replies that do not answer the request
        {"malformed OpenChannel reply",
         Rule({{"mode", Text("malform")},
               {"target", Text("OpenChannel")},
               {"offset", Number(6)},
               {"value", Number(0x90)}}),
         -1},
        {"refused init",
         Rule({{"mode", Text("result")}, {"target", Text("Init")}, {"result", Number(2)}}), -1},
    };
    for (const Case& c : cases) {
        // Rules add up until they are cleared, so the one of the previous case has to go before
        // the next is set.
        usb.ClearFaults(0);
        usb.Fault(0, c.rule);
        OVS_STATUS status;
        EXPECT_EQ(ReadStatus(record, &status), c.result) << c.name;
        EXPECT_EQ(OpenCount(0), 0) << c.name;
    }
    // After four failed sessions the same record must work again, which shows that none of them
    // left a state behind that blocks the next open.
    usb.ClearFaults(0);
    OVS_STATUS status = {};
    EXPECT_EQ(ReadStatus(record, &status), 0);
    EXPECT_EQ(status.state, 16);
}

}  // namespace
