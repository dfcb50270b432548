// DiscoverPrinter: the printer search on a thread of its own, announcing
// each readable printer as it is found.
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "comm/bridge/search_printer.h"
#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "control/pseudo_printer.h"
#include "foundation/console.h"
#include "foundation/exception_text.h"
#include "foundation/logger.h"
#include "foundation/ov_ptr.h"
#include "foundation/printer_process_define.h"
#include "service/printer_probe.h"
#include "service/printer_process.h"

namespace {

// Only the request worker starts and joins the thread, and main joins the
// last one after the worker has ended, so the pointer needs no lock.
ovstd::ov_ptr<std::thread> s_discoverThread;
// Set by the worker, cleared by the discovery thread.
std::atomic<bool> s_discovering(false);

std::string DescribeDiscoveryError() {
    try {
        throw;
    } catch (const std::exception& error) {
        return FormatString("error occurred: %s", error.what());
    } catch (...) {
        return "unknown error occurred";
    }
}

void RaiseEndDiscoverPrinter() {
    orvik::Console::Event(PrinterProcessDefine::END_DISCOVER_PRINTER_EVENT);
}

}  // namespace

long PrinterProcess::DiscoverPrinter(const Fields& fields) {
    const bool running = s_discoverThread.get() != nullptr && s_discovering;
    if (!running) {
        try {
            JoinDiscoverThread();
            s_discovering = true;
            s_discoverThread.reset(new std::thread(DiscoverThreadMain, fields));
        } catch (...) {
            ORVIK_LOG(DescribeDiscoveryError());
            s_discovering = false;
            // the client waits for the end of every search it was answered 0 for
            RaiseEndDiscoverPrinter();
        }
    }
    orvik::Console::Response(ToResponseId(fields[0]), fields[1], 0);
    return 0;
}

void PrinterProcess::DiscoverThreadMain(Fields fields) {
    try {
        OVLumo::ISearchPrinter::Search(OnPrinterFound, fields);
    } catch (...) {
        ORVIK_LOG_OR_DROP(DescribeDiscoveryError());
    }
    // Cleared before the event: a DiscoverPrinter sent on it must start a
    // new search, not be taken for a second request during this one.
    s_discovering = false;
    RaiseEndDiscoverPrinter();
}

void PrinterProcess::OnPrinterFound(std::vector<OVLumo::FoundPrinter>* found) {
    try {
        for (const OVLumo::FoundPrinter& printer : *found) {
            ProbeFoundPrinter(printer);
        }
    } catch (...) {
        ORVIK_LOG_OR_DROP(DescribeDiscoveryError());
    }
}

void PrinterProcess::ProbeFoundPrinter(const OVLumo::FoundPrinter& printer) {
    const orvik::String key = printer.GetId();
    if (PseudoPrinter::IsMonitoring(key)) {
        return;
    }
    const std::string name = printer.GetName().ToUtf8();
    picojson::object data;
    {
        // the cache is cleared so that model, serial number and address are
        // read afresh
        const ovstd::ov_ptr<OVLumo::PrinterControl> control(
            PrinterControlFactory::Create(key, false, true));
        bool readable = false;
        const long code = ReadProbeStatus(*control, data, readable);
        if (!readable) {
            ORVIK_LOG(FormatString("error: #0x%02X", static_cast<unsigned>(code)));
            return;
        }
        AddProbeFirmware(*control, data);
        data[PrinterProcessDefine::KEY_MODEL] = picojson::value(name);
        orvik::String address;
        if (control->GetIPAddress(address)) {
            data[PrinterProcessDefine::KEY_IP] = picojson::value(address.ToUtf8());
        }
    }
    data[PrinterProcessDefine::KEY_DRIVER_NAME] = picojson::value(name);
    orvik::Console::Event(PrinterProcessDefine::PRINTER_DISCOVERED_EVENT, key, data);
}

void PrinterProcess::JoinDiscoverThread() {
    if (s_discoverThread.get() != nullptr) {
        s_discoverThread->join();
        s_discoverThread.reset();
    }
}
