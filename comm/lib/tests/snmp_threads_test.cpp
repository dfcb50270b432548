// SNMP exchanges run without the library mutex: status reads on two threads
// while a third searches the segment, each with its own message buffer and
// walk, ids from the one counter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/lib/result_codes.h"
#include "comm/lib/snmp.h"
#include "comm/lib/snmp_discovery.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

using commfakes::Bytes;
using commfakes::SnmpAgent;
using commfakes::StatusField;
using commfakes::StatusReply;
using commfakes::ToBytes;

// Each reader makes this many reads, so the two of them send 400 requests while the searcher sends
// its own.
constexpr int kReads = 200;
constexpr int kSearches = 20;

// The reply carries state byte 4 and the serial in field 0x1F. The serial differs per printer, so
// a reader can tell its own reply from the other's. ServeAgents gets raw pointers, so the returned
// owner has to live until the threads are joined.
std::unique_ptr<SnmpAgent> Printer(const std::string& address, const std::string& serial) {
    auto agent = std::make_unique<SnmpAgent>(address);
    agent->SetString(snmpOidDeviceId, "MFG:ORVIK;MDL:ZX-100;CMD:ZCMPR2;");
    agent->SetString(snmpOidPrinterName, "printer " + address);
    agent->SetOctets("1.3.6.1.2.1.2.2.1.6.1", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
    agent->SetInteger("1.3.6.1.2.1.6.13.1.3.0.0.0.0.515.0.0.0.0.0", 515);
    agent->SetOctets(snmpOidStatus,
                     StatusReply({StatusField(0x01, {4}), StatusField(0x1F, ToBytes(serial))}));
    return agent;
}

TEST(SnmpThreadsTest, StatusReadsAndADiscoveryRunSideBySide) {
    // The real system table: its allocations and clock are thread-safe.
    commfakes::FakeNetwork network;
    auto first = Printer("192.0.2.91", "SERIAL0091");
    auto second = Printer("192.0.2.92", "SERIAL0092");
    commfakes::ServeAgents(network, {first.get(), second.get()});

    // Each thread opens its own socket and counts into its own int, which the test reads only
    // after the join, so the counters need no lock. A failed ASSERT here leaves the lambda, not
    // the test.
    auto ReadStatus = [](const char* address, const char* serial, int* good) {
        int socket = -1;
        ASSERT_EQ(snmpOpenSocket(&socket), 0);
        for (int i = 0; i < kReads; ++i) {
            OVS_SNMP_VALUE value;
            if (snmpRequest(socket, address, 5000, snmpOidStatus, SNMP_PDU_GET, "quarto", nullptr,
                            &value) != 0) {
                // A failed request is only skipped; it shows up later as a count below kReads.
                continue;
            }
            char read[32];
            // the value must still be this thread's reply
            if (value.type == SNMP_TAG_OCTET_STRING &&
                cmnGetStatusSerial(value.bytes, value.length, read, sizeof(read)) == 0 &&
                std::strcmp(read, serial) == 0) {
                ++*good;
            }
        }
        snmpCloseSocket(&socket);
    };
    int goodFirst = 0;
    int goodSecond = 0;
    std::atomic<int> found{0};
    std::thread reader1(ReadStatus, "192.0.2.91", "SERIAL0091", &goodFirst);
    std::thread reader2(ReadStatus, "192.0.2.92", "SERIAL0092", &goodSecond);
    std::thread searcher([&found] {
        for (int search = 0; search < kSearches; ++search) {
            int socket = -1;
            ASSERT_EQ(snmpProbe(&socket, "255.255.255.255", 1), 0);
            int result = 0;
            // One broadcast can bring several replies, so collecting goes on until none is left. A
            // result that is neither 0 nor SNMP_RC_NO_REPLY yields no record and does not end the
            // loop.
            while (result != SNMP_RC_NO_REPLY) {
                OVS_PRINTER_INFO* record = nullptr;
                result = snmpCollect(socket, 515, OVS_KIND_LPR, &record);
                if (result == 0) {
                    ++found;
                    infoFree(record);
                }
            }
            snmpProbeClose(socket);
        }
    });
    reader1.join();
    reader2.join();
    searcher.join();
    EXPECT_EQ(goodFirst, kReads);
    EXPECT_EQ(goodSecond, kReads);
    // Both printers answer each of the 20 searches, which makes 40 records.
    EXPECT_EQ(found.load(), 2 * kSearches);
    EXPECT_EQ(network.OpenCount(), 0);

    // every request carried an id of its own
    std::set<int> ids;
    size_t requests = 0;
    for (const commfakes::Datagram& sent : network.Sent()) {
        ids.insert(commfakes::DecodeRequest(sent.bytes).id);
        ++requests;
    }
    // The set drops repeats: ids 5, 6, 6 would leave 2 against 3 requests.
    EXPECT_EQ(ids.size(), requests);
}

}  // namespace
