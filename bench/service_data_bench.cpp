// The service-data stream's per-chunk path over the virtual printer on
// /dev/usb: a control object per chunk from the factory, the chunk read,
// the object destroyed and the event posted, over about 16 KiB. It prints
// bytes per second, the time per chunk against the waits the communication
// library is bound to make (every sleep it asks the system table for) with
// the overhead above them (goal: 2 % at most), then the trailer's time
// against its 258 pauses of 10 ms.
//
//     build/normal/bench/service_data_bench [bytes]
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/bridge/printer_library.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/control_pause.h"
#include "foundation/console.h"
#include "service/service_data_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long long s_requestedUs = 0;
int (*s_systemSleep)(unsigned int) = nullptr;

// The system table's sleep, counting what the library asks for.
int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return s_systemSleep(microseconds);
}

// Standard output stays for the figures; events go nowhere.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type character) override { return character; }
};

std::vector<OVLumo::FoundPrinter> s_found;

void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool FindPrinter(commfakes::VirtualUsb& usb, int bytes, orvik::String& key) {
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "service_data_bench: %s\n", error.c_str());
        return false;
    }
    picojson::object printer = commfakes::VirtualUsb::DefaultPrinter();
    printer["device_id"] =
        picojson::value("MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:QV-1200;CLS:PRINTER;DES:ORVIK QV-1200;");
    printer["service_data"] = picojson::value(picojson::object{
        {"size", picojson::value(static_cast<double>(bytes))}, {"seed", picojson::value(1.0)}});
    usb.Attach(0, printer);
    std::filesystem::create_directories(
        std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    if (OVLumo::ISearchPrinter::Search(OnFound, {}) != 0 || s_found.empty()) {
        std::fprintf(stderr, "service_data_bench: the virtual printer was not found\n");
        return false;
    }
    key = s_found.front().GetId();
    return true;
}

void RunChunks(ServiceDataStream& stream, int bytes) {
    std::printf("Service-data chunks over the virtual printer (factory, read, destroy, event)\n");
    std::printf("%5s %10s %12s %12s %12s\n", "chunk", "code", "total ms", "waits ms", "overhead %");
    double sumTotal = 0;
    double sumWaits = 0;
    int chunks = 0;
    while (!stream.IsDataDone()) {
        s_requestedUs = 0;
        const Clock::time_point start = Clock::now();
        const long code = stream.ReadChunk();
        const double total = MillisecondsSince(start);
        const double waits = static_cast<double>(s_requestedUs) / 1000.0;
        ++chunks;
        std::printf("%5d %10ld %12.2f %12.2f %12.2f\n", chunks, code, total, waits,
                    (total - waits) / waits * 100.0);
        sumTotal += total;
        sumWaits += waits;
    }
    std::printf(
        "%d bytes in %d chunks: %.0f bytes/s, %.2f ms a chunk, waits %.2f ms a chunk, "
        "overhead %.2f %% (goal <= 2 %%); code %ld\n",
        bytes, chunks, bytes / (sumTotal / 1000.0), sumTotal / chunks, sumWaits / chunks,
        (sumTotal - sumWaits) / sumWaits * 100.0, stream.GetCode());
}

// The thread's trailer loop: a piece, then its pause.
void RunTrailer(ServiceDataStream& stream) {
    int pieces = 0;
    const Clock::time_point start = Clock::now();
    bool more = true;
    while (more) {
        more = stream.SendTrailerPiece();
        OVLumo::PauseMilliseconds(ServiceDataStream::TRAILER_PAUSE_MS);
        ++pieces;
    }
    const double total = MillisecondsSince(start);
    const double pauses = pieces * static_cast<double>(ServiceDataStream::TRAILER_PAUSE_MS);
    std::printf("Trailer: %d pieces in %.2f ms against %.0f ms of pauses, overhead %.2f %%\n",
                pieces, total, pauses, (total - pauses) / pauses * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    const int bytes = argc > 1 ? std::atoi(argv[1]) : 16384;
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    orvik::String key;
    if (!FindPrinter(usb, bytes, key)) {
        return 1;
    }
    NullBuffer nothing;
    std::ostream events(&nothing);
    orvik::Console::SetOutput(&events);
    orvik::Console::Start();
    // The search set the system table up; count its sleeps from here on.
    s_systemSleep = osSystemTable.sleep;
    osSystemTable.sleep = CountingSleep;

    ServiceDataStream stream(key);
    RunChunks(stream, bytes);
    RunTrailer(stream);

    osSystemTable.sleep = s_systemSleep;
    orvik::Console::Stop();
    orvik::Console::SetOutput(&std::cout);
    OVLumo::IPrinterLibrary::ReleaseLibrary();
    return 0;
}
