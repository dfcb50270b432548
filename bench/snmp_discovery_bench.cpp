// One network search over segments of 16, 64 and 253 printers of the test
// rig, with the library's SNMP discovery and the network search's rules:
// a broadcast probe, replies collected one at a time, a new probe 2000 ms
// after the last reply, for 20000 ms. A counting callback stands in for the
// found-printer list. Prints the printers found, the time to the last new
// one, the probes sent and the datagrams the probe socket dropped.
//
//     build/normal/bench/snmp_discovery_bench [sizes...]
//
// It builds a network of namespaces, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm/lib/os_tables.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/snmp.h"
#include "comm/lib/snmp_discovery.h"
#include "comm/lib/tests/network_segment.h"
#include "comm/lib/tests/virtual_usb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSearchMs = 20000;
constexpr double kReprobeMs = 2000;
const char* const kInterpreter = "1.3.6.1.2.1.43.15.1.1.5.1.1";

int RunInSandbox(int argc, char** argv) {
    std::vector<char*> arguments = {const_cast<char*>(ORVIK_SANDBOX_PATH), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    execv(ORVIK_SANDBOX_PATH, arguments.data());
    std::perror("snmp_discovery_bench: cannot start the sandbox");
    return 1;
}

// Udp RcvbufErrors of this network namespace.
long ReceiveBufferErrors() {
    std::ifstream in("/proc/net/snmp");
    std::string header;
    std::string values;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Udp: ", 0) == 0) {
            if (header.empty()) {
                header = line;
            } else {
                values = line;
                break;
            }
        }
    }
    std::istringstream names(header);
    std::istringstream numbers(values);
    std::string name;
    std::string number;
    while (names >> name && numbers >> number) {
        if (name == "RcvbufErrors") {
            return std::atol(number.c_str());
        }
    }
    return -1;
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Result {
    int found;
    double lastNewMs;
    int probes;
    long dropped;
};

Result Search() {
    long droppedBefore = ReceiveBufferErrors();
    std::set<std::string> found;
    Result result = {0, 0, 0, 0};
    Clock::time_point start = Clock::now();
    int socket = -1;
    if (snmpProbe(&socket, "255.255.255.255", 1) != 0) {
        return result;
    }
    result.probes = 1;
    double quietSince = 0;
    while (Since(start) < kSearchMs) {
        OVS_PRINTER_INFO* record = nullptr;
        int code = snmpCollect(socket, 515, 0x40, &record);
        double now = Since(start);
        if (code == 0) {
            if (found.insert(record->address).second) {
                result.lastNewMs = now;
            }
            infoFree(record);
        }
        if (code != -6) {
            quietSince = now;
        } else if (now - quietSince >= kReprobeMs) {
            if (snmpProbe(&socket, "255.255.255.255", 1) != 0) {
                break;
            }
            ++result.probes;
            quietSince = now;
        }
    }
    snmpProbeClose(socket);
    result.found = static_cast<int>(found.size());
    result.dropped = ReceiveBufferErrors() - droppedBefore;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {16, 64, 253};
    }
    osFillSocketTable(&osSocketTable);
    osFillSystemTable(&osSystemTable, nullptr);
    std::printf("Network search of %.0f ms over one segment\n", kSearchMs);
    std::printf("%9s %7s %14s %7s %9s\n", "printers", "found", "last new (ms)", "probes",
                "dropped");
    for (int size : sizes) {
        commfakes::NetworkSegment segment(ORVIK_PEER_NETWORK, ORVIK_VPRINTER_PATH);
        commfakes::SegmentPlan plan;
        plan.printers = size;
        std::string error;
        if (!segment.Start(plan, &error)) {
            std::fprintf(stderr, "snmp_discovery_bench: %s\n", error.c_str());
            return 1;
        }
        // snmpd starts a relay to the printer at the first request of each
        // subtree it passes on; a printer in the field answers at once
        for (const commfakes::NetworkPrinter& printer : segment.Printers()) {
            for (const char* oid : {snmpOidPrinterName, snmpOidPwgDeviceId, kInterpreter}) {
                OVS_SNMP_VALUE value;
                snmpRequestOnce(printer.address.c_str(), 5000, oid, SNMP_PDU_GET, &value);
            }
        }
        Result result = Search();
        std::printf("%9d %7d %14.0f %7d %9ld\n", size, result.found, result.lastNewMs,
                    result.probes, result.dropped);
    }
    return 0;
}
