// The Kelvane family's status paths over the virtual printer on /dev/usb,
// each N times as a request or monitoring pass runs it (make a control
// object, the operation, destroy it):
//  1. the status read with its ink-slot and cleaning-notice queries, and the
//     family's converter;
//  2. the walk over every status-sheet category.
// Per operation it prints the time taken, the waits the communication
// library is bound to make (every sleep it asks the system table for) and
// the overhead above them (goal: 1 % at most).
//
//     build/normal/bench/family_status_bench [operations]
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/printer_control_kelvane.h"
#include "control/tests/family_rig_printers.h"
#include "formats/status_reply.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long long s_requestedUs = 0;
int (*s_systemSleep)(unsigned int) = nullptr;

// The system table's sleep, counting what the library asks for.
int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return s_systemSleep(microseconds);
}

std::vector<OVLumo::FoundPrinter> s_found;

void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

// A Kelvane printer that answers every status-sheet category.
picojson::object BenchPrinter() {
    picojson::object printer = familyrig::FamilyPrinter(familyrig::Family::kKelvane);
    picojson::value sheets;
    picojson::parse(sheets, R"({
        "0": [[1, "180C1F173B3B"], [2, "512D30303031"], [6, ")" +
                                std::string(180, 'A') + R"("],
              [7, "C0A80105"], [8, "FFFFFF00"], [9, "C0A80101"]],
        "1": [[1, "3412"], [2, "0100"], [3, "0200"], [4, "05"], [13, "05"], [14, "10270000"],
              [15, "01"], [22, "02"]],
        "2": [[1, "01"], [2, "02"], [3, "03"], [4, "04"], [5, "05"]],
        "3": [[1, "10270000"], [2, "01000001"]],
        "4": [[1, ")" + std::string(144, 'B') +
                                R"("], [3, "FF"], [4, "0102030405060708"]],
        "5": [[1, "180C1F173B3B190101000000"]],
        "6": [[1, "180C1F173B3B"]],
        "7": [[1, "01000200"], [2, "180C1F173B3B"]]})");
    printer["status_sheets"] = sheets;
    return printer;
}

Operation Timed(const std::function<long()>& operation) {
    s_requestedUs = 0;
    const Clock::time_point start = Clock::now();
    const long result = operation();
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {total, static_cast<double>(s_requestedUs) / 1000.0, result};
}

void Report(const char* title, int operations, const std::function<long()>& operation) {
    std::printf("%s\n", title);
    PrintOverheadTable(operations, 1, [&operation] { return Timed(operation); });
    std::printf("\n");
}

int Run(int operations) {
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "family_status_bench: %s\n", error.c_str());
        return 1;
    }
    usb.Attach(0, BenchPrinter());
    std::filesystem::create_directories(
        std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    if (OVLumo::ISearchPrinter::Search(OnFound, {}) != 0 || s_found.empty()) {
        std::fprintf(stderr, "family_status_bench: the virtual printer was not found\n");
        return 1;
    }
    const orvik::String key = s_found.front().GetId();
    // The search set the system table up; count its sleeps from here on.
    s_systemSleep = osSystemTable.sleep;
    osSystemTable.sleep = CountingSleep;

    Report("Kelvane status (create, GetStatus with ink slots and notice, Status2JSON, destroy)",
           operations, [&key] {
               PrinterControlKelvane control(key);
               StatusReply reply;
               const long result = control.GetStatus(reply);
               picojson::object status;
               OVLumo::PrinterControl::ConvertStatus2JSON(key, reply, status);
               return result;
           });
    Report("Status-sheet walk (create, GetStatusSheetInfo over 8 categories, destroy)", operations,
           [&key] {
               PrinterControlKelvane control(key);
               std::vector<picojson::value> sheets;
               const long result = control.GetStatusSheetInfo(sheets, -1);
               return result == 0 && sheets.size() != 8 ? -1 : result;
           });
    osSystemTable.sleep = s_systemSleep;
    OVLumo::IPrinterLibrary::ReleaseLibrary();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    return Run(argc > 1 ? std::atoi(argv[1]) : 20);
}
