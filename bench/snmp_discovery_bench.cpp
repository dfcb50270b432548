// One network search over segments of 16, 64 and 253 printers of the test
// rig, with the library's SNMP discovery and the network search's rules:
// a broadcast probe, replies collected one at a time, a new probe 2000 ms
// after the last reply, for 20000 ms. A counting callback stands in for the
// found-printer list. Prints the printers found, the time to the last new
// one, the probes sent, the datagrams the probe socket dropped and the
// receive buffer the system gave it (as it reports it). Then the
// same segment through the library's entry, ovsSearchPrinters (LPR, 20000
// ms), as discovery runs it: printers listed, reports, the time to the last
// new one and the time taken against the 20000 ms the search must wait.
//
//     build/normal/bench/snmp_discovery_bench [sizes...]
//
// It builds a network of namespaces, so it runs itself inside the sandbox.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/lib/api.h"
#include "comm/lib/discovery.h"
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
    int bufferBytes;
};

Result Search() {
    long droppedBefore = ReceiveBufferErrors();
    std::set<std::string> found;
    Result result = {0, 0, 0, 0, 0};
    Clock::time_point start = Clock::now();
    int socket = -1;
    if (snmpProbe(&socket, "255.255.255.255", 1) != 0) {
        return result;
    }
    result.probes = 1;
    socklen_t size = sizeof(result.bufferBytes);
    getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &result.bufferBytes, &size);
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

// The library's search: each report's address and when it first came.
Clock::time_point s_libraryStart;
std::set<std::string> s_reported;
int s_reports = 0;
double s_lastNewMs = 0;

int CountReport(_tagOVS_PRINTER_ printer) {
    ++s_reports;
    if (s_reported.insert(printer.address).second) {
        s_lastNewMs = Since(s_libraryStart);
    }
    return OVS_FIND_GO_ON;
}

struct Listed {
    int code;
    int listed;
    int reports;
    double lastNewMs;
    double totalMs;
};

Listed LibrarySearch() {
    OVS_SYSTEM_TABLE table = {};
    table.findCallback = CountReport;
    s_reported.clear();
    s_reports = 0;
    s_lastNewMs = 0;
    Listed result = {0, 0, 0, 0, 0};
    if (ovsInitLibrary(0x42, &table) != 0) {
        result.code = OVS_RC_ALREADY_INITIALIZED;
        return result;
    }
    s_libraryStart = Clock::now();
    result.code = ovsSearchPrinters(0x40, static_cast<int>(kSearchMs));
    result.totalMs = Since(s_libraryStart);
    {
        OvsLibraryLock lock;
        result.listed = discCount();
    }
    ovsReleaseLibrary();
    result.reports = s_reports;
    result.lastNewMs = s_lastNewMs;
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
        segment.Warm();
        Result result = Search();
        std::printf("%9s %7s %14s %7s %9s %13s\n", "printers", "found", "last new (ms)", "probes",
                    "dropped", "buffer (KiB)");
        std::printf("%9d %7d %14.0f %7d %9ld %13d\n", size, result.found, result.lastNewMs,
                    result.probes, result.dropped, result.bufferBytes / 1024);
        Listed listed = LibrarySearch();
        std::printf("  through ovsSearchPrinters (%d):\n", listed.code);
        std::printf("%9s %7s %8s %14s %10s %12s %9s\n", "printers", "listed", "reports",
                    "last new (ms)", "took (ms)", "waits (ms)", "overhead");
        std::printf("%9d %7d %8d %14.0f %10.0f %12.0f %8.2f%%\n", size, listed.listed,
                    listed.reports, listed.lastNewMs, listed.totalMs, kSearchMs,
                    100.0 * (listed.totalMs - kSearchMs) / kSearchMs);
        // the library's tables go for the next segment's direct search
        osFillSocketTable(&osSocketTable);
        osFillSystemTable(&osSystemTable, nullptr);
    }
    return 0;
}
