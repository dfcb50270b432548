// Writes a medium N times over the virtual printer on /dev/usb, as the
// SetMedia request does (a printer-control object through the real bridge
// and library: one write, then the read-backs of record, ExpandParam and
// table, which match the first time), and prints per operation the time
// taken, the waits the library and printer control are bound to make
// (every sleep they ask for) and the overhead above them.
//
//     build/normal/bench/media_write_bench [operations]
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/bridge/printer_library.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/control_pause.h"
#include "control/printer_control.h"
#include "formats/media_settings_sign.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the waits of both hooks below, in microseconds; main clears it before each operation.
unsigned long long s_requestedUs = 0;

// Forwards to osSleepUs and not to osSystemTable.sleep, which points to this function once main
// has installed it and would recurse without end.
int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return osSleepUs(microseconds);
}

// Printer control pauses in milliseconds, so the count is scaled to match the sleeps: 250 adds
// 250000. It waits with usleep directly, which keeps the pause from being counted a second time by
// CountingSleep.
void CountingPause(int milliseconds) {
    s_requestedUs += static_cast<unsigned long long>(milliseconds) * 1000;
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

class SignBenchControl : public OVLumo::PrinterControl {
public:
    explicit SignBenchControl(const orvik::String& key) : PrinterControl(key) {}
    unsigned char GetModelCode() override { return 0x4C; }
    // The reference points into this object, so it is valid only as long as the control lives.
    MediaSettings& GetMediaSettings() override { return codec; }

private:
    MediaSettingsSign codec;
};

picojson::object Medium() {
    picojson::value value;
    picojson::parse(value, R"({"version":0,"No":3,"BaseMedia":1,"PlatenGap":2,
        "PreHeaterTemperature":30,"PlatenHeaterTemperature":40,"AfterHeaterTemperature":50,
        "DryTime":6,"DryFeed":7,"Blower":8,"Tension":9,"PaperSuction":10,"CarriageMovement":11,
        "PrintMultipleLayers":12,"MediaFeedSpeed":13,"PressureRollerLoad":14,"RemoveSkew":15,
        "PeriodicCLCycle":5,"MediaID":7,"MediaName":"Bench roll","MediaTable":"AQID",
        "ExpandParam":4660})");
    // get needs the parsed value to be an object, so the text above must stay valid JSON with an
    // object at its top level.
    return value.get<picojson::object>();
}

std::vector<OVLumo::FoundPrinter> s_found;

// Copies the entries, so that s_found does not depend on the list the search passes in.
void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        // execv replaces the process, so this returns only when the sandbox could not be started;
        // the copy started inside passes the check and goes on.
        return RunInSandbox(argc, argv);
    }
    const int operations = argc > 1 ? std::atoi(argv[1]) : 20;
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "media_write_bench: %s\n", error.c_str());
        return 1;
    }
    picojson::object printer = commfakes::VirtualUsb::DefaultPrinter();
    printer["device_id"] = picojson::value(
        "MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:QK-2210;CLS:PRINTER;DES:ORVIK QK-2210;ELG:1234;");
    printer["vid"] = picojson::value("0xf00d");
    printer["pid"] = picojson::value("0x2210");
    usb.Attach(0, printer);
    std::filesystem::create_directories(
        std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    if (OVLumo::ISearchPrinter::Search(OnFound, {}) != 0 || s_found.empty()) {
        std::fprintf(stderr, "media_write_bench: the virtual printer was not found\n");
        return 1;
    }
    const orvik::String key = s_found.front().GetId();
    // Installed after the search, which sets the system table up. The library sleeps through this
    // table and printer control through the pause function, so both hooks are needed to catch all
    // the waits.
    osSystemTable.sleep = CountingSleep;
    OVLumo::SetPauseFunction(CountingPause);

    std::printf("SetMedia over the virtual printer (write, record, ExpandParam and table read)\n");
    std::printf("%4s %12s %12s %10s %12s\n", "op", "total ms", "waits ms", "ratio", "overhead %");
    double sumTotal = 0;
    double sumWaits = 0;
    double worst = 0;
    int failures = 0;
    // Built once outside the loop, so parsing the JSON is not charged to an operation.
    const picojson::object medium = Medium();
    for (int i = 1; i <= operations; ++i) {
        s_requestedUs = 0;
        const Clock::time_point start = Clock::now();
        long result = -1;
        {
            SignBenchControl control(key);
            picojson::object out;
            result = control.SetMedia(medium, out);
        }
        const double totalMs =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double waitsMs = static_cast<double>(s_requestedUs) / 1000.0;
        // The time beyond the waits as a share of them: 203 ms with 200 ms of waits gives 1.5 %
        // and a ratio of 1.0150. The waits are the divisor, so an operation must have slept for
        // the figure to mean anything.
        const double overhead = (totalMs - waitsMs) / waitsMs * 100.0;
        std::printf("%4d %12.2f %12.2f %10.4f %12.2f%s\n", i, totalMs, waitsMs, totalMs / waitsMs,
                    overhead, result == 0 ? "" : "  (failed)");
        sumTotal += totalMs;
        sumWaits += waitsMs;
        worst = overhead > worst ? overhead : worst;
        failures += result == 0 ? 0 : 1;
    }
    // The overall overhead comes from the sums, which weights long operations more than a mean of
    // the rows would: 110 over 100 ms and 303 over 300 ms give 3.25 %, not 5.5 %.
    std::printf("all  %12.2f %12.2f %10.4f %12.2f  (worst %.2f %%, goal <= 2 %%, %d failed)\n",
                sumTotal, sumWaits, sumTotal / sumWaits, (sumTotal - sumWaits) / sumWaits * 100.0,
                worst, failures);
    // Runs after the loop, when each control object has already been destroyed.
    OVLumo::IPrinterLibrary::ReleaseLibrary();
    unlink(OVLumo::SAVE_FILE_PATH);
    return 0;
}
