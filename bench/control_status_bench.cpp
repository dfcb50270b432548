// Printer control's status path, timed two ways:
//  1. N times over the virtual printer on /dev/usb, as a monitoring pass does:
//     make a control object, GetStatusJSON, destroy it. Per operation it
//     prints the time taken, the waits the communication library is bound to
//     make (every sleep it asks the system table for) and the overhead above
//     them (goal: 2 % at most).
//  2. The default converter alone over a set of status replies, in replies
//     per second.
//
//     build/normal/bench/control_status_bench [operations] [conversions]
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/printer_control.h"
#include "formats/status_reply.h"
#include "formats/tests/status_reply_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long long s_requestedUs = 0;
int (*s_systemSleep)(unsigned int) = nullptr;

// The system table's sleep, counting what the library asks for.
int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return s_systemSleep(microseconds);
}

// The smallest concrete control object: no family behaviour.
class BenchPrinterControl : public OVLumo::PrinterControl {
public:
    explicit BenchPrinterControl(const orvik::String& key) : PrinterControl(key) {}
    unsigned char GetModelCode() override { return 0; }
    MediaSettings& GetMediaSettings() override { throw std::logic_error("no media codec"); }
};

std::vector<OVLumo::FoundPrinter> s_found;

void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

Operation StatusOnce(const orvik::String& key) {
    s_requestedUs = 0;
    const Clock::time_point start = Clock::now();
    long result = -1;
    {
        BenchPrinterControl control(key);
        picojson::object status;
        result = control.GetStatusJSON(status);
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {total, static_cast<double>(s_requestedUs) / 1000.0, result};
}

int RunStatusPasses(int operations) {
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "control_status_bench: %s\n", error.c_str());
        return 1;
    }
    picojson::object printer = commfakes::VirtualUsb::DefaultPrinter();
    printer["device_id"] =
        picojson::value("MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:QV-1200;CLS:PRINTER;DES:ORVIK QV-1200;");
    printer["vid"] = picojson::value("0xfff0");
    printer["pid"] = picojson::value("0x0101");
    printer["all_errors"] = picojson::value(picojson::array{picojson::value(17.0)});
    usb.Attach(0, printer);
    std::filesystem::create_directories(
        std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    if (OVLumo::ISearchPrinter::Search(OnFound, {}) != 0 || s_found.empty()) {
        std::fprintf(stderr, "control_status_bench: the virtual printer was not found\n");
        return 1;
    }
    const orvik::String key = s_found.front().GetId();
    // The search set the system table up; count its sleeps from here on.
    s_systemSleep = osSystemTable.sleep;
    osSystemTable.sleep = CountingSleep;

    std::printf("Control object over the virtual printer (create, GetStatusJSON, destroy)\n");
    PrintOverheadTable(operations, 2, [&key] { return StatusOnce(key); });
    osSystemTable.sleep = s_systemSleep;
    OVLumo::IPrinterLibrary::ReleaseLibrary();
    return 0;
}

// Replies of every shape the converter writes.
std::vector<std::vector<unsigned char>> MakeReplies() {
    std::vector<std::vector<unsigned char>> replies;
    replies.push_back(StatusReplyBuilder().Field(1, {4}).Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {4})
                          .Field(15, {5, 1, 0, 44, 100, 0, 1, 1, 45, 100, 0, 1, 2, 95, 100, 0})
                          .Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {4})
                          .Field(2, {0x10})
                          .Field(4, {0x20})
                          .Field(13, {55})
                          .Field(67, {'i'})
                          .Bytes());
    replies.push_back(
        StatusReplyBuilder().Field(1, {4}).Field(46, {1, 40, 38, 1, 50, 0, 0, 1, 0, 0}).Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {4})
                          .Field(33, {1, 0x10, 0x27})
                          .Field(73, {2, 0x64, 0x00})
                          .Field(44, {0x40, 0x06})
                          .Field(45, {3, 7})
                          .Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {3})
                          .Field(25, {0, 0, 0, 0, 0, 'P', 'o', 's', 't', 'e', 'r', 0})
                          .TextField(31, "SN7")
                          .Field(12, {0x2C, 0x01})
                          .Field(40, {0x88, 0x04})
                          .Bytes());
    return replies;
}

void RunConversions(int conversions) {
    const std::vector<std::vector<unsigned char>> replies = MakeReplies();
    std::vector<StatusReply> holders(replies.size());
    for (size_t i = 0; i < replies.size(); ++i) {
        SetReplyBytes(holders[i], replies[i]);
        holders[i].SetAttributes(0x122);
        holders[i].SetCurrentBank(1);
        holders[i].SetAllErrors({0x10});
    }
    size_t keys = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < conversions; ++i) {
        picojson::object out;
        OVLumo::PrinterControl::Status2JSON(holders[i % holders.size()], out);
        keys += out.size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "Status2JSON over %zu reply shapes: %d replies in %.3f s, %.0f replies/s, %zu keys "
        "written\n",
        replies.size(), conversions, seconds, conversions / seconds, keys);
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    const int operations = argc > 1 ? std::atoi(argv[1]) : 20;
    const int conversions = argc > 2 ? std::atoi(argv[2]) : 200000;
    const int result = RunStatusPasses(operations);
    RunConversions(conversions);
    return result;
}
