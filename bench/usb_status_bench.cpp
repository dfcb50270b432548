// Reads a printer's status over the virtual printer on /dev/usb N times, as a
// printer-control object does (open the control channel, status, close), and
// prints per operation the time taken, the waits the library is bound to make
// (every sleep it asks the system table for) and the overhead above them.
//
//     build/normal/bench/usb_status_bench [operations]
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/tests/virtual_usb.h"
#include "comm/lib/usb.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long long s_requestedUs = 0;

// The system table's sleep, counting what the library asks for.
int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return osSleepUs(microseconds);
}

Operation ReadStatusOnce(_tagOVS_PRINTER_& record) {
    s_requestedUs = 0;
    Clock::time_point start = Clock::now();
    int result = -1;
    int handle = ovsOpenUsbChannel(&record, 1);
    if (handle >= 0) {
        unsigned char buffer[1024];
        int length = 0;
        result = usbGetStatusReply(handle, &record, buffer, sizeof(buffer), &length);
        ovsCloseUsbChannel(&record, handle, 1);
    }
    double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {total, static_cast<double>(s_requestedUs) / 1000.0, result};
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    int operations = argc > 1 ? std::atoi(argv[1]) : 20;
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "usb_status_bench: %s\n", error.c_str());
        return 1;
    }
    usb.Attach(0, commfakes::VirtualUsb::DefaultPrinter());
    osFillUsbPortTable(&osUsbPortTable);
    osFillSystemTable(&osSystemTable, nullptr);
    osSystemTable.sleep = CountingSleep;

    _tagOVS_PRINTER_ record = {};
    record.usbDevice.vendorId = 0xFE1D;
    record.usbDevice.productId = 0x0A01;
    record.usbDevice.busAddress = 3 << 16 | 7;
    record.usbDevice.portMode = OVS_PORT_MODE_PACKET;

    std::printf("USB status read over the virtual printer (open control channel, status, close)\n");
    PrintOverheadTable(operations, 2, [&record] { return ReadStatusOnce(record); });
    return 0;
}
