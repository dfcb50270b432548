// GetRequests to one network printer of the test rig (Debian's snmpd with
// the virtual printer behind it): the status object, which snmpd passes to
// the printer, and sysUpTime.0, which snmpd answers itself; each through the
// library's snmpRequest and through net-snmp's library, in one run. Prints
// microseconds per request and the ratio of the two.
//
//     build/normal/bench/snmp_request_bench [requests]
//
// It builds a network of namespaces, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/snmp.h"
#include "comm/lib/tests/network_segment.h"
#include "comm/lib/tests/virtual_usb.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSysUpTime = "1.3.6.1.2.1.1.3.0";

struct Figure {
    double microseconds;
    int answered;
};

Figure OwnRequests(const std::string& address, const char* oid, int count) {
    int socket = -1;
    if (snmpOpenSocket(&socket) != 0) {
        return {0, 0};
    }
    int answered = 0;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        OVS_SNMP_VALUE value;
        if (snmpRequest(socket, address.c_str(), SNMP_RECEIVE_TIMEOUT_MS, oid, SNMP_PDU_GET,
                        "quarto", nullptr, &value) == 0) {
            ++answered;
        }
        snmpFreeValue(&value);
    }
    double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    snmpCloseSocket(&socket);
    return {elapsed / count, answered};
}

Figure NetSnmpRequests(const std::string& address, const char* oid, int count) {
    std::string command =
        std::string(ORVIK_NETSNMP_GET) + " " + address + " " + oid + " " + std::to_string(count);
    Figure figure = {0, 0};
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) {
        return figure;
    }
    if (std::fscanf(output, "%lf %d", &figure.microseconds, &figure.answered) != 2) {
        figure = {0, 0};
    }
    pclose(output);
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    commfakes::NetworkSegment segment(ORVIK_PEER_NETWORK, ORVIK_VPRINTER_PATH);
    std::string error;
    if (!segment.Start(commfakes::SegmentPlan(), &error)) {
        std::fprintf(stderr, "snmp_request_bench: %s\n", error.c_str());
        return 1;
    }
    osFillSocketTable(&osSocketTable);
    osFillSystemTable(&osSystemTable, nullptr);
    const std::string address = segment.Printers().front().address;

    std::printf("SNMP GetRequests to one printer, %d each\n", count);
    std::printf("%-28s %12s %12s %8s\n", "object", "library us", "net-snmp us", "ratio");
    struct Row {
        const char* name;
        const char* oid;
    } rows[] = {{"status (passed to printer)", snmpOidStatus}, {"sysUpTime.0 (snmpd)", kSysUpTime}};
    for (const Row& row : rows) {
        // one warm-up request each, so neither side pays for a first lookup
        OwnRequests(address, row.oid, 1);
        NetSnmpRequests(address, row.oid, 1);
        Figure own = OwnRequests(address, row.oid, count);
        Figure peer = NetSnmpRequests(address, row.oid, count);
        std::printf("%-28s %12.1f %12.1f %8.2f   (answered %d / %d)\n", row.name, own.microseconds,
                    peer.microseconds,
                    peer.microseconds > 0 ? own.microseconds / peer.microseconds : 0.0,
                    own.answered, peer.answered);
    }
    return 0;
}
