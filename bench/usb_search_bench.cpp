// Searches 1, 5, 10 and 20 virtual USB printers through ovsSearchPrinters
// and prints per search the time taken, the waits the library is bound to
// make (every sleep it asks the system table for) and the overhead above
// them.
//
//     build/normal/bench/usb_search_bench
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/lib/api.h"
#include "comm/lib/tests/virtual_usb.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long long s_requestedUs = 0;
int s_found = 0;

int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return libSleepUs(microseconds);
}

int CountFound(_tagOVS_PRINTER_) {
    ++s_found;
    return OVS_FIND_GO_ON;
}

picojson::object Printer(int index) {
    picojson::object printer = commfakes::VirtualUsb::DefaultPrinter();
    char serial[16];
    std::snprintf(serial, sizeof(serial), "SN%08d", index);
    printer["serial"] = picojson::value(serial);
    printer["address"] = picojson::value(static_cast<double>(index + 1));
    return printer;
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "usb_search_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("USB search through ovsSearchPrinters over virtual printers\n");
    std::printf("%9s %7s %12s %12s %12s\n", "printers", "found", "total ms", "waits ms",
                "overhead %");
    int attached = 0;
    for (int count : {1, 5, 10, 20}) {
        for (; attached < count; ++attached) {
            usb.Attach(attached, Printer(attached));
        }
        OVS_SYSTEM_TABLE table = {};
        table.findCallback = CountFound;
        ovsInitLibrary(0x52, &table);
        osSystemTable.sleep = CountingSleep;
        s_requestedUs = 0;
        s_found = 0;
        const Clock::time_point start = Clock::now();
        const int result = ovsSearchPrinters(0x10, 0);
        const double total =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double waits = static_cast<double>(s_requestedUs) / 1000.0;
        std::printf("%9d %7d %12.1f %12.1f %12.2f%s\n", count, s_found, total, waits,
                    (total - waits) / waits * 100.0, result == 0 ? "" : "  (failed)");
        ovsReleaseLibrary();
    }
    std::printf("goal: overhead <= 2 %%\n");
    return 0;
}
