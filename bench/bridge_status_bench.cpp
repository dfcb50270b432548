// Reads a printer's status N times through the bridge (a control object's
// Open, GetStatus and Close) and N times directly through the library
// (control channel, status reply, close), and prints for both the time
// taken, the waits the library is bound to make and the overhead above them.
//
//     build/normal/bench/bridge_status_bench [operations]
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/bridge/printer_library.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/api.h"
#include "comm/lib/tests/virtual_usb.h"
#include "comm/lib/usb.h"
#include "formats/status_reply_light.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long long s_requestedUs = 0;

int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return libSleepUs(microseconds);
}

void NoPrinters(std::vector<OVLumo::FoundPrinter>*) {}

// Runs read `operations` times and prints one line of sums.
void Measure(const char* name, int operations, const std::function<bool()>& read) {
    s_requestedUs = 0;
    int failures = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < operations; ++i) {
        failures += read() ? 0 : 1;
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double waits = static_cast<double>(s_requestedUs) / 1000.0;
    std::printf("%-8s %5d %12.1f %12.1f %12.2f  (%d failed)\n", name, operations, total, waits,
                (total - waits) / waits * 100.0, failures);
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    const int operations = argc > 1 ? std::atoi(argv[1]) : 20;
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "bridge_status_bench: %s\n", error.c_str());
        return 1;
    }
    usb.Attach(0, commfakes::VirtualUsb::DefaultPrinter());
    if (OVLumo::ISearchPrinter::Search(NoPrinters, {}) != 0 ||
        OVLumo::ISearchPrinter::IsListEmpty()) {
        std::fprintf(stderr, "bridge_status_bench: the printer was not found\n");
        return 1;
    }
    _tagOVS_PRINTER_ record;
    {
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        record = OVLumo::ovs_prirnter_list.front();
    }
    const orvik::String key(std::string(record.key));
    osSystemTable.sleep = CountingSleep;

    std::printf("USB status read: through the bridge, and directly through the library\n");
    std::printf("%-8s %5s %12s %12s %12s\n", "path", "ops", "total ms", "waits ms", "overhead %");
    Measure("bridge", operations, [&key] {
        OVLumo::IPrinterLibrary bridge(key);
        StatusReplyLight status;
        return bridge.Open() == 1 && bridge.GetStatus(status);
    });
    Measure("direct", operations, [&record] {
        const int handle = ovsOpenUsbChannel(&record, 1);
        if (handle < 0) {
            return false;
        }
        unsigned char buffer[1024];
        int length = 0;
        const int result = ovsGetStatusReply(handle, &record, buffer, sizeof(buffer), &length);
        ovsCloseUsbChannel(&record, handle, 1);
        return result == 0;
    });
    std::printf("goal: overhead <= 2 %% on both paths\n");
    OVLumo::IPrinterLibrary::ReleaseLibrary();
    return 0;
}
