// The library's entries for initialisation and search, and the
// found-printer list's rules, over fake device nodes and a virtual clock.
#include "comm/lib/discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/lib/api.h"
#include "comm/lib/discovery_private.h"
#include "comm/lib/net_jobs.h"
#include "comm/lib/snmp.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/library_fixture.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

using commfakes::FakeSystem;
using commfakes::ReportedPrinters;

// Tests hand-build printer records, or let a search produce them, and check three things: the
// found-printer list, the reports made to the find callback and the codes returned. DiscoveryTest
// initialises the library first and then puts a fake system under it, so searches lasting seconds
// run on a virtual clock. For the search rules ScriptedTransport stands in for the LPR transport,
// while the SNMP test lets the library's own one talk to fake datagrams. Calls that read or change
// the list are made with OvsLibraryLock held; the ovs entries are called without it.
OVS_PRINTER_INFO* NetworkRecord(unsigned int kind, const char* address, const char* key,
                                const char* model = "QN-200") {
    OVS_PRINTER_INFO* record = infoCreate();
    record->kind = kind;
    std::snprintf(record->address, sizeof(record->address), "%s", address);
    std::snprintf(record->key, sizeof(record->key), "%s", key);
    std::snprintf(record->model, sizeof(record->model), "%s", model);
    std::snprintf(record->manufacturer, sizeof(record->manufacturer), "ORVIK");
    record->language = 10;
    return record;
}

// Builds on NetworkRecord and then hangs a device block on the record. The block comes from the
// library's own allocator table, not from new, because it becomes part of a record that the
// library manages. The bus address is the one device value the tests vary.
OVS_PRINTER_INFO* UsbRecord(const char* key, unsigned int busAddress) {
    OVS_PRINTER_INFO* record = NetworkRecord(0x12, "USB", key, "QX-410");
    record->usbDevice = static_cast<OVS_USB_DEVICE*>(osSystemTable.alloc(sizeof(OVS_USB_DEVICE)));
    *record->usbDevice = OVS_USB_DEVICE{0x1111, 0x0100, busAddress, 0, 0, 1};
    return record;
}

// Members are built in the order written and destroyed in reverse, so the fake system goes away
// while the library is still initialised. The reference comes last because it binds to a member of
// library; it is the same object the find callback fills, not a copy.
class DiscoveryTest : public ::testing::Test {
protected:
    commfakes::InitializedLibrary library;  // before the fakes it would overwrite
    FakeSystem system;
    ReportedPrinters& reported = library.reported;
};

TEST(DiscIsIPv4Test, FourNumbersFrom0To255) {
    struct Row {
        const char* text;
        int expected;
    };
    const Row rows[] = {
        // addresses
        {"192.0.2.1", 1},
        {"0.0.0.0", 1},
        {"255.255.255.255", 1},
        // wrong count of parts
        {"192.0.2", 0},
        {"192.0.2.1.5", 0},
        {"", 0},
        // numbers out of range or missing
        {"192.0.2.256", 0},
        {"192.0..1", 0},
        {"192.0.2.", 0},
        {".192.0.2", 0},
        {"1000.0.0.1", 0},
        // not numbers
        {"printer.example", 0},
        {"192.0.2.1 ", 0},
        {"192.0.2.-1", 0},
        {"192.0.2.1:515", 0},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the text printed
    // with it tells which row failed.
    for (const Row& row : rows) {
        EXPECT_EQ(discIsIPv4(row.text), row.expected) << row.text;
    }
    EXPECT_EQ(discIsIPv4(nullptr), 0);
}

// Each call gets a record of its own with the same kind, address and key, as two answers of one
// printer would. The second argument 1 asks for a report, and a repeat is reported although the
// list does not grow.
TEST_F(DiscoveryTest, OnePrinterAnsweringTwiceIsOneEntryReportedTwice) {
    OvsLibraryLock lock;
    EXPECT_EQ(discAddPrinter(NetworkRecord(0x42, "192.0.2.7", "Printer A"), 1), 0);
    EXPECT_EQ(discAddPrinter(NetworkRecord(0x42, "192.0.2.7", "Printer A"), 1), 0);
    EXPECT_EQ(discCount(), 1);
    // The size is asserted before the second report is indexed, so a missing report ends the test
    // instead of reading past the vector.
    ASSERT_EQ(reported.printers.size(), 2u);
    EXPECT_STREQ(reported.printers[1].key, "Printer A");
    EXPECT_EQ(reported.printers[1].version, 1u);
}

// Kind 0x42 beats 0x82 whichever comes first. What the callback sees is the entry as it stands
// after the call, not the record just passed in: the third call hands over 0x82, yet the third
// report says 0x42.
TEST_F(DiscoveryTest, LowerTransportWinsTheEntry) {
    OvsLibraryLock lock;
    // raw first, then LPR: LPR takes the place
    EXPECT_EQ(discAddPrinter(NetworkRecord(0x82, "192.0.2.8", "Printer B"), 1), 0);
    EXPECT_EQ(discAddPrinter(NetworkRecord(0x42, "192.0.2.8", "Printer B"), 1), 0);
    // LPR listed, raw found again: the LPR record stays
    EXPECT_EQ(discAddPrinter(NetworkRecord(0x82, "192.0.2.8", "Printer B"), 1), 0);
    EXPECT_EQ(discCount(), 1);
    ASSERT_EQ(reported.printers.size(), 3u);
    EXPECT_EQ(reported.printers[0].kind, 0x82u);
    EXPECT_EQ(reported.printers[1].kind, 0x42u);
    EXPECT_EQ(reported.printers[2].kind, 0x42u);
    // another key at the same address is another printer
    EXPECT_EQ(discAddPrinter(NetworkRecord(0x42, "192.0.2.8", "Printer C"), 0), 0);
    EXPECT_EQ(discCount(), 2);
    EXPECT_EQ(reported.printers.size(), 3u);
}

// For a USB printer the key identifies the entry and the bus address is only where it is plugged
// in now. The second record therefore replaces the device of the first, 0x10002 becoming 0x10009,
// and later lookups must lead to the new place.
TEST_F(DiscoveryTest, UsbPrinterFoundOnANewBusAddressKeepsItsEntryWithTheNewDevice) {
    OvsLibraryLock lock;
    EXPECT_EQ(discAddPrinter(UsbRecord("QX-410SN1", 0x10002), 1), 0);
    EXPECT_EQ(discAddPrinter(UsbRecord("QX-410SN1", 0x10009), 1), 0);
    EXPECT_EQ(discCount(), 1);
    ASSERT_EQ(reported.printers.size(), 2u);
    EXPECT_EQ(reported.printers[1].usbDevice.busAddress, 0x10009u);
    // Zeroed first, so that the lookup has just the model and the address to go by; the key is
    // left blank.
    _tagOVS_PRINTER_ wanted = {};
    std::strcpy(wanted.model, "QX-410");
    std::strcpy(wanted.address, "USB");
    ASSERT_NE(discLookupPrinter(&wanted), nullptr);
    EXPECT_EQ(discLookupPrinter(&wanted)->usbDevice->busAddress, 0x10009u);
}

// A record of kind 0 is turned away before it reaches the list. A callback that answers stop
// changes the returned code but does not undo the listing, so callers may not read
// OVS_RC_SEARCH_STOPPED as "not added".
TEST_F(DiscoveryTest, AddRefusalsAndStops) {
    OvsLibraryLock lock;
    EXPECT_EQ(discAddPrinter(NetworkRecord(0, "192.0.2.9", "Zero"), 1), OVS_RC_GENERAL_ERROR);
    EXPECT_EQ(discCount(), 0);
    reported.answer = OVS_FIND_STOP;
    EXPECT_EQ(discAddPrinter(NetworkRecord(0x42, "192.0.2.9", "Stop"), 1), OVS_RC_SEARCH_STOPPED);
    // the stopped printer is listed all the same
    EXPECT_EQ(discCount(), 1);
    // Built before the failure is armed, so that the failing allocation is one made by
    // discAddPrinter and not one made while building the record.
    OVS_PRINTER_INFO* noRoom = NetworkRecord(0x42, "192.0.2.10", "NoRoom");
    system.FailAllocationAfter(0);
    EXPECT_EQ(discAddPrinter(noRoom, 1), OVS_RC_NO_MEMORY);
    EXPECT_EQ(discCount(), 1);
}

// Callers read the exported structure by byte position, so the checks go through raw offsets:
// moving a field breaks this test even where the code still compiles. The single-byte checks
// compare the low byte of a little-endian number.
TEST_F(DiscoveryTest, ExportCopiesTheRecordAtItsOffsets) {
    OVS_PRINTER_INFO* record = UsbRecord("QX-410SN2", 0x10003);
    std::strcpy(record->serial, "SN2");
    std::strcpy(record->mac, "");
    record->capabilities = 3;
    record->modelId = 0xB14;
    discSetPrinterId(record, "1111.0100.QX-410");
    _tagOVS_PRINTER_ exported;
    // Filling with 0xAA makes each byte the export leaves unwritten visible; on zeroed memory the
    // check of the tail would prove nothing.
    std::memset(&exported, 0xAA, sizeof(exported));
    discExportPrinter(&exported, record);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&exported);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 136), "QX-410SN2");
    // The ID is put together from the record's kind and the device part: kind 0x12 appears as
    // 0010, without its low digit, followed by the text given to discSetPrinterId.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 232), "P#0010#D#1111.0100.QX-410");
    EXPECT_EQ(bytes[360], 0x12);
    EXPECT_EQ(bytes[364], 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 400), "SN2");
    EXPECT_EQ(exported.usbDevice.busAddress, 0x10003u);
    EXPECT_EQ(exported.modelId, 0xB14u);
    // everything beyond the model id stays zero
    for (size_t at = 464; at < sizeof(exported); ++at) {
        ASSERT_EQ(bytes[at], 0) << at;
    }
    // This record was not handed to the list, so the test has to free it.
    infoFree(record);
}

// --- the network search's rules, over a scripted transport ---

// What one collect gives: a printer at an address, or a code; each costs
// virtual time. Once the script is spent every collect hears nothing for
// 100 ms, as the SNMP collect waits.
struct CollectStep {
    int code;
    unsigned int costMs;
    const char* address;
};
CollectStep Printer(const char* address, unsigned int costMs = 50) {
    return {0, costMs, address};
}
// For nonzero codes only: the address is null, and Collect builds a record from the address when
// the code is 0.
CollectStep Reply(int code) {
    return {code, 100, nullptr};
}

// The network transport slot played by a script, on the fixture's clock.
class ScriptedTransport {
public:
    // The transport slot holds plain functions without a context argument, so the static functions
    // find their object through s_current. Two of these objects therefore cannot be in use at
    // once.
    explicit ScriptedTransport(FakeSystem* system) : m_system(system) {
        s_current = this;
        const OVS_NET_SEARCH_TRANSPORT transport = {OVS_KIND_LPR, Probe, Collect, Close};
        discSetNetTransport(0, &transport);
    }
    // Puts the LPR functions back into slot 0. Without this, later searches in the same process
    // would still call the script, through a pointer that is null by then.
    ~ScriptedTransport() {
        const OVS_NET_SEARCH_TRANSPORT lpr = {OVS_KIND_LPR, lprProbe, lprCollect, lprProbeClose};
        discSetNetTransport(0, &lpr);
        s_current = nullptr;
    }
    // A copy's destructor would restore the slot and clear s_current while the first object is
    // still in use.
    ScriptedTransport(const ScriptedTransport&) = delete;
    ScriptedTransport& operator=(const ScriptedTransport&) = delete;

    // Read by index with collects as the position, so setting collects to 0 replays the script, or
    // starts a new one, from its first step.
    std::vector<CollectStep> script;
    int probeResult = 0;  // what every probe after the first answers
    // Clock readings as they were, not relative to the search. The length also tells Probe whether
    // it is answering the first probe, so clearing this vector makes the next probe count as a
    // first one again.
    std::vector<unsigned int> probesAt;
    std::vector<std::string> probedAddresses;
    int collects = 0;
    int closes = 0;

private:
    static int Probe(int* socket, const char* address, int /*broadcast*/) {
        ScriptedTransport& self = *s_current;
        self.probesAt.push_back(self.m_system->NowMs());
        self.probedAddresses.push_back(address);
        *socket = 7;
        // The time was pushed above, so a size of 1 means this is the first probe. It succeeds
        // whatever probeResult says, which lets a search start and then fail when it asks again.
        return self.probesAt.size() == 1 ? 0 : self.probeResult;
    }
    static int Collect(int /*socket*/, OVS_PRINTER_INFO** record) {
        ScriptedTransport& self = *s_current;
        const size_t at = static_cast<size_t>(self.collects++);
        const CollectStep step =
            at < self.script.size() ? self.script[at] : CollectStep{-6, 100, nullptr};
        // Time moves on here even when nothing is heard. The search waits on the virtual clock,
        // and if silent collects cost nothing its time-out would not come nearer.
        self.m_system->AdvanceMs(step.costMs);
        // The address serves as the key too, so two different addresses in a script are two
        // different printers to the list.
        if (step.code == 0) {
            *record = NetworkRecord(0x40, step.address, step.address);
        }
        return step.code;
    }
    static int Close(int /*socket*/) {
        ++s_current->closes;
        return 0;
    }

    static ScriptedTransport* s_current;
    FakeSystem* m_system;
};
ScriptedTransport* ScriptedTransport::s_current = nullptr;

class NetSearchTest : public DiscoveryTest {
protected:
    // discNetSearch with the library mutex held, as the entries call it.
    int Search(int timeoutMs, int broadcast, const char* address = nullptr) {
        OvsLibraryLock lock;
        start = system.NowMs();
        return discNetSearch(OVS_KIND_LPR, timeoutMs, broadcast, address);
    }
    unsigned int Took() const { return system.NowMs() - start; }

    // Being a member of the derived fixture, it is installed after the library and the fake system
    // exist and removed before they go.
    ScriptedTransport transport{&system};
    unsigned int start = 0;
};

// Finding printers does not show in the code: a search that runs to its end answers
// OVS_RC_PRINTER_NOT_FOUND even after reports. Two printers at 50 ms each leave 900 ms, filled by
// nine silent collects of 100 ms, hence 1000. The endless row passes the check at 900 ms and stops
// after its fourth printer, at 1200.
TEST_F(NetSearchTest, CollectRulesByReply) {
    struct Row {
        const char* name;
        int broadcast;
        int expected;
        size_t reports;
        unsigned int tookMs;
        std::vector<CollectStep> script;
    };
    const std::vector<CollectStep> refused = {Reply(OVS_RC_REPLY_IGNORED)};
    const std::vector<CollectStep> twoPrinters = {Printer("192.0.2.21"), Printer("192.0.2.22")};
    const std::vector<CollectStep> failing = {Printer("192.0.2.25"), Reply(OVS_RC_COMM_ERROR)};
    // With 61 steps of 300 ms the script outlasts the search many times over, so the end cannot
    // come from the script running dry.
    const std::vector<CollectStep> endless(61, Printer("192.0.2.20", 300));
    const Row rows[] = {
        // a broadcast search asks again after each printer and listens on
        // to its time-out; refused replies do not end it
        {"broadcast, two printers", 1, OVS_RC_PRINTER_NOT_FOUND, 2, 1000, twoPrinters},
        {"broadcast, refused reply", 1, OVS_RC_PRINTER_NOT_FOUND, 0, 1000, refused},
        // one address: its first printer or refusal ends the search
        {"address, a printer", 0, OVS_RC_PRINTER_NOT_FOUND, 1, 50, twoPrinters},
        {"address, refused reply", 0, OVS_RC_REPLY_IGNORED, 0, 100, refused},
        // a failing transport ends either
        {"broadcast, failure", 1, OVS_RC_COMM_ERROR, 1, 150, failing},
        // printers that never stop answering: the time-out, checked after
        // every reply, still ends the search
        {"broadcast, endless printers", 1, OVS_RC_PRINTER_NOT_FOUND, 4, 1200, endless},
    };
    for (const Row& row : rows) {
        transport.script = row.script;
        transport.collects = 0;
        // Only the reports are cleared between rows. A printer already listed by an earlier row
        // still counts here, because a repeated find is reported again.
        reported.printers.clear();
        EXPECT_EQ(Search(1000, row.broadcast, "192.0.2.23"), row.expected) << row.name;
        EXPECT_EQ(reported.printers.size(), row.reports) << row.name;
        EXPECT_EQ(Took(), row.tookMs) << row.name;
    }
    // every search closed its entry; the address went to the probe
    EXPECT_EQ(transport.closes, 6);
    EXPECT_EQ(transport.probedAddresses[0], "255.255.255.255");
    // The rows end before 2000 ms of silence, so each sends one probe. Index 0 and 1 belong to the
    // two broadcast rows, and index 2 is the first search by address. The broadcast rows were
    // given an address as well, but the probe got the broadcast address.
    EXPECT_EQ(transport.probedAddresses[2], "192.0.2.23");
}

// The second printer stays in the script: the stop takes effect right after the first report. The
// transport must be closed on this way out too.
TEST_F(NetSearchTest, TheFindCallbackStopsTheSearch) {
    transport.script = {Printer("192.0.2.26"), Printer("192.0.2.27")};
    reported.answer = OVS_FIND_STOP;
    EXPECT_EQ(Search(5000, 1), OVS_RC_SEARCH_STOPPED);
    EXPECT_EQ(reported.printers.size(), 1u);
    EXPECT_EQ(transport.closes, 1);
}

// In the silent row the timer starts at 100 ms and is due at 2100. After that probe it starts at
// 2200 and is due at 4200, and the next would fall beyond the 5000 ms. In the reply row fourteen
// silent collects and the reply end at 1500 ms, which puts the probe at 3500.
TEST_F(NetSearchTest, SilenceProbesAgain2000MsAfterTheLastReply) {
    struct Row {
        const char* name;
        std::vector<CollectStep> script;
        int probeResult;
        int expected;
        std::vector<unsigned int> probesAt;
        unsigned int tookMs;
    };
    std::vector<CollectStep> lateReply(14, Reply(-6));
    lateReply.push_back(Reply(OVS_RC_REPLY_IGNORED));
    const Row rows[] = {
        // the timer starts after the first silent pass and again after each
        // probe
        {"silence", {}, 0, OVS_RC_PRINTER_NOT_FOUND, {0, 2100, 4200}, 5000},
        // a reply at 1500 ms starts it over
        {"a reply", lateReply, 0, OVS_RC_PRINTER_NOT_FOUND, {0, 3500}, 5000},
        // a failing probe ends the search with its code
        {"probe fails", {}, OVS_RC_COMM_ERROR, OVS_RC_COMM_ERROR, {0, 2100}, 2100},
    };
    for (const Row& row : rows) {
        transport.script = row.script;
        transport.probeResult = row.probeResult;
        transport.collects = 0;
        // Needed for more than the comparison: Probe lets just the first recorded probe succeed
        // unconditionally, so leftovers would make the last row fail at its very first probe.
        transport.probesAt.clear();
        const unsigned int origin = system.NowMs();
        EXPECT_EQ(Search(5000, 1), row.expected) << row.name;
        // The clock runs on from row to row, so the times are turned into offsets from the start
        // of this search.
        for (unsigned int& at : transport.probesAt) {
            at -= origin;
        }
        EXPECT_EQ(transport.probesAt, row.probesAt) << row.name;
        EXPECT_EQ(Took(), row.tookMs) << row.name;
    }
}

// --- the network search over SNMP ---

class SnmpSearchTest : public DiscoveryTest {
protected:
    commfakes::FakeNetwork network{&system};
};

TEST_F(SnmpSearchTest, AHostReplayingItsReplyIsTakenOncePerProbe) {
    commfakes::PrinterSetup setup;
    setup.address = "192.0.2.90";
    std::unique_ptr<commfakes::SnmpAgent> agent = commfakes::MakePrinter(setup);
    // The host answers every request, and with each follow-up request of a
    // reply taken sends its device-ID reply to the probe socket once more.
    int probeSocket = -1;
    commfakes::Bytes replay;
    int replays = 0;
    int probes = 0;
    // Plays the host. The device-ID request is the probe: its socket and reply are remembered. A
    // request on another socket is a follow-up and triggers a replay to the probe socket. The
    // limit of 300 keeps replay and follow-up from feeding each other without end if the search
    // were to take each copy.
    network.onDatagram = [&](int socket, const commfakes::Datagram& sent) {
        const commfakes::SnmpRequest request = commfakes::DecodeRequest(sent.bytes);
        const std::vector<commfakes::Bytes> answers = agent->Answer(request);
        for (const commfakes::Bytes& answer : answers) {
            network.Deliver(socket, setup.address, 161, answer);
        }
        if (request.oid == snmpOidDeviceId) {
            ++probes;
            probeSocket = socket;
            replay = answers.at(0);
        } else if (socket != probeSocket && !replay.empty() && replays < 300) {
            ++replays;
            network.Deliver(probeSocket, setup.address, 161, replay);
        }
    };
    const unsigned int start = system.NowMs();
    EXPECT_EQ(ovsSearchPrinters(OVS_KIND_LPR, 5000), 0);
    // the search ends at its time-out (and the close's last 100 ms read)
    EXPECT_EQ(system.NowMs() - start, 5100u);
    // Shows that surplus copies really were sent; without it the next check could pass with no
    // replay at all.
    EXPECT_GT(replays, probes);
    EXPECT_EQ(reported.printers.size(), static_cast<size_t>(probes));
    OvsLibraryLock lock;
    EXPECT_EQ(discCount(), 1);
}

// The caller supplies no port and no JPEG limit, so the record made by ovsSelectPrinter has to
// fill them in: 515, the standard LPR port, and no limit.
TEST_F(DiscoveryTest, APrinterGivenByAddressHasNoJpegLimit) {
    _tagOVS_PRINTER_ printer = {};
    printer.kind = 0x42;
    printer.language = OVS_LANG_ZCMPR;
    std::strcpy(printer.address, "192.0.2.12");
    std::strcpy(printer.model, "ZX-100");
    ASSERT_EQ(ovsSelectPrinter(&printer), 0);
    OvsLibraryLock lock;
    const OVS_PRINTER_INFO* record = discLookupPrinter(&printer);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->tcpPort, 515);
    EXPECT_EQ(record->jpegSizeLimit, OVS_JPEG_SIZE_UNLIMITED);
}

// --- library entries ---

TEST(LibraryEntriesTest, InitialisationAndReleaseCodes) {
    ReportedPrinters reported;
    EXPECT_EQ(ovsReleaseLibrary(), OVS_RC_NOT_INITIALIZED);
    EXPECT_EQ(ovsSearchPrinters(0x10, 100), OVS_RC_NOT_INITIALIZED);
    EXPECT_EQ(ovsCancelSearch(), OVS_RC_NOT_INITIALIZED);
    EXPECT_EQ(ovsInitLibrary(0x52, &reported.table), 0);
    {
        OvsLibraryLock lock;
        ASSERT_EQ(discAddPrinter(NetworkRecord(0x42, "192.0.2.11", "Kept"), 0), 0);
    }
    // a second initialisation changes nothing: list and callback stay
    OVS_SYSTEM_TABLE other = {};
    EXPECT_EQ(ovsInitLibrary(0x52, &other), OVS_RC_ALREADY_INITIALIZED);
    {
        OvsLibraryLock lock;
        EXPECT_EQ(discCount(), 1);
        EXPECT_EQ(discFindCallback(), reported.table.findCallback);
    }
    // The library was initialised with 0x52, which lacks the bit 0x80, so this kind is refused
    // although the library is up.
    EXPECT_EQ(ovsSearchPrinters(0x80, 100), OVS_RC_BAD_INIT_FLAGS);
    EXPECT_EQ(ovsCancelSearch(), OVS_RC_NO_SEARCH);
    EXPECT_EQ(ovsLocatePrinter(nullptr), OVS_RC_NULL_PROBE);
    OVS_PROBE_REQUEST request = {};
    request.kind = 3;
    EXPECT_EQ(ovsLocatePrinter(&request), OVS_RC_BAD_PROBE_KIND);
    EXPECT_EQ(ovsReleaseLibrary(), 0);
    EXPECT_EQ(ovsReleaseLibrary(), OVS_RC_NOT_INITIALIZED);
}

TEST(LibraryEntriesTest, AnAddressProbeWithoutNetworkTransportHasNoSockets) {
    commfakes::InitializedLibrary library(0x12);  // USB alone: an empty socket table
    FakeSystem system;
    OVS_PROBE_REQUEST request = {};
    request.kind = OVS_PROBE_BY_ADDRESS;
    request.timeoutMs = 1000;
    request.target.byAddress.protocol = OVS_KIND_LPR;
    std::strcpy(request.target.byAddress.address, "192.0.2.1");
    EXPECT_EQ(ovsLocatePrinter(&request), OVS_RC_COMM_ERROR);
    // The clock still stands at 0 despite the 1000 ms allowed: with no socket to listen on, the
    // probe fails at once instead of waiting.
    EXPECT_EQ(system.NowMs(), 0u);
}

// The ID rows up to the 0080 one each spoil one part of the well-formed P#0010#D#1111.0100.QX-410:
// the end, the first letter, the protocol number, a hex digit, the letter before the device. The
// first wrong part is enough for OVS_RC_BAD_PRINTER_ID.
TEST_F(DiscoveryTest, LocationCodes) {
    struct Row {
        int kind;
        const char* target;
        int expected;
    };
    const Row rows[] = {
        // malformed printer IDs
        {OVS_PROBE_BY_ID, "P#0010#D", OVS_RC_BAD_PRINTER_ID},
        {OVS_PROBE_BY_ID, "Q#0010#D#1111.0100.QX-410", OVS_RC_BAD_PRINTER_ID},
        {OVS_PROBE_BY_ID, "P#0000#D#1111.0100.QX-410", OVS_RC_BAD_PRINTER_ID},
        {OVS_PROBE_BY_ID, "P#00G0#D#1111.0100.QX-410", OVS_RC_BAD_PRINTER_ID},
        {OVS_PROBE_BY_ID, "P#0010#E#1111.0100.QX-410", OVS_RC_BAD_PRINTER_ID},
        // a protocol the library does not search
        {OVS_PROBE_BY_ID, "P#0080#D#QN-200?0011223344", OVS_RC_BAD_PRINTER_ID},
        // a malformed device part
        {OVS_PROBE_BY_ID, "P#0010#D#0000.0100.QX-410", OVS_RC_BAD_PRINTER_ID},
        // addresses
        {OVS_PROBE_BY_ADDRESS, "printer.example", OVS_RC_BAD_ADDRESS},
        {OVS_PROBE_BY_ADDRESS, "192.0.2.300", OVS_RC_BAD_ADDRESS},
    };
    for (const Row& row : rows) {
        OVS_PROBE_REQUEST request = {};
        request.kind = row.kind;
        request.timeoutMs = 1000;
        if (row.kind == OVS_PROBE_BY_ID) {
            std::snprintf(request.target.printerId, sizeof(request.target.printerId), "%s",
                          row.target);
        } else {
            // 0xC0 contains the network bits 0x40 and 0x80, so the protocol passes and the refusal
            // can come only from the address text.
            request.target.byAddress.protocol = 0xC0;
            std::snprintf(request.target.byAddress.address,
                          sizeof(request.target.byAddress.address), "%s", row.target);
        }
        EXPECT_EQ(ovsLocatePrinter(&request), row.expected) << row.target;
    }
    // an address without a network protocol
    OVS_PROBE_REQUEST request = {};
    request.kind = OVS_PROBE_BY_ADDRESS;
    std::strcpy(request.target.byAddress.address, "192.0.2.1");
    request.target.byAddress.protocol = 0x10;
    EXPECT_EQ(ovsLocatePrinter(&request), OVS_RC_TRANSPORT_DISABLED);
}

}  // namespace
