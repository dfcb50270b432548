// Bridges on several threads at once over fake printers: a search whose
// callback opens bridges and reads status, while other threads read status,
// send commands and re-check a printer that moved. Each printer is used by
// one bridge at a time, as printer control's per-printer mutex ensures.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "comm/bridge/printer_library.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/api.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "formats/status_reply_light.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::ToBytes;

constexpr int kRounds = 20;

// One mutex a printer key, as printer control keeps them.
std::mutex s_printersLock;
std::map<std::string, std::unique_ptr<std::mutex>> s_printerLocks;

// The map's lock ends on return, before the caller locks the printer's mutex, so waiting for one
// printer does not hold up lookups for others. The reference stays valid because entries are not
// erased.
std::mutex& PrinterLock(const std::string& key) {
    std::lock_guard<std::mutex> lock(s_printersLock);
    std::unique_ptr<std::mutex>& entry = s_printerLocks[key];
    if (!entry) {
        entry = std::make_unique<std::mutex>();
    }
    return *entry;
}

std::atomic<int> s_statusFailures{0};
std::atomic<int> s_callbackReads{0};

// The mutex guard is declared before the bridge and so outlives it: the bridge is destroyed before
// another thread can take this printer. 4 is the status the fakes put in their reply.
bool ReadStatus(const std::string& key) {
    std::lock_guard<std::mutex> printer(PrinterLock(key));
    OVLumo::IPrinterLibrary bridge{orvik::String(key)};
    StatusReplyLight status;
    return bridge.Open() == 1 && bridge.GetStatus(status) && status.GetStatus() == 4;
}

// Runs inside Search, with s_searchlock held, and takes printer mutexes. That fixes the order as
// search lock, then printer mutex: a thread that started a Search while holding a printer mutex
// could deadlock with this callback.
void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    for (const OVLumo::FoundPrinter& printer : *printers) {
        ++s_callbackReads;
        if (!ReadStatus(printer.GetId().ToUtf8())) {
            ++s_statusFailures;
        }
    }
}

// The length prefix is high byte first and counts its own two bytes. For QX-410 the text has 40
// characters, so the prefix is 42, or 00 2A.
Bytes DeviceId(const std::string& model) {
    const std::string text = "MFG:ORVIK;MDL:" + model + ";CMD:ZCMPL2;ELG:B14;";
    return Concat({{static_cast<unsigned char>((text.size() + 2) >> 8),
                    static_cast<unsigned char>((text.size() + 2) & 0xFF)},
                   ToBytes(text)});
}

// The library initialised with the search's callback before the fakes
// replace slots of its tables.
struct SearchLibrary {
    SearchLibrary() {
        OVS_SYSTEM_TABLE table = {};
        table.findCallback = OVLumo::ISearchPrinter::_linux_FindCallback;
        ovsInitLibrary(0x52, &table);
    }
    ~SearchLibrary() {
        ovsReleaseLibrary();
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
    }
};

class BridgeThreadsTest : public ::testing::Test {
public:
    void AddPrinter(int index, const std::string& model, const std::string& serial) {
        commfakes::FakeNode& node = nodes.Add(index, 0x1111, 0x0100 + index, 1, index + 1);
        node.deviceId = DeviceId(model);
        node.exclusive = true;
        printers.push_back(std::make_unique<commfakes::FakeDot4Printer>(node.device));
        // Copied into the handler below, because this local is gone by the time the fake printer
        // calls it.
        const Bytes status = commfakes::StatusReply(
            {commfakes::StatusField(0x01, {4}), commfakes::StatusField(0x1F, ToBytes(serial))});
        printers.back()->openCredit = 8;
        printers.back()->defaultGrant = 8;
        printers.back()->onData = [status](unsigned char socket, const Bytes& payload) {
            if (socket == 0x02) {
                return status;
            }
            // a remote-mode block: its reply, then the marker's answer
            const bool marked = payload.size() > 20;
            // Both answers come back in one piece, so the bridge has to separate the reply from
            // the ST: part. A payload of 20 bytes or fewer gets an empty answer.
            return marked
                       ? Concat({ToBytes("@BDC PS\r\nvi:00:AB;\f"), ToBytes("@BDC PS\r\nST:04;\f")})
                       : Bytes();
        };
    }

    // Declaration order is the setup and, reversed, the teardown: the printers go before the nodes
    // whose devices they use, and the library is released last, after the fakes.
    SearchLibrary library;
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    std::vector<std::unique_ptr<commfakes::FakeDot4Printer>> printers;
};

TEST_F(BridgeThreadsTest, SearchStatusCommandsAndRecheckTogether) {
    // A key here is the model followed by the serial, so the two QX-410 printers differ by serial
    // alone.
    AddPrinter(0, "QX-410", "SN0000");
    AddPrinter(1, "QX-410", "SN0001");
    AddPrinter(2, "QX-500", "SN0002");
    // A first pass without competing threads: all three printers must be reported and must answer
    // from within the callback before concurrency is added.
    ASSERT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
    ASSERT_EQ(s_callbackReads.load(), 3);
    ASSERT_EQ(s_statusFailures.load(), 0);

    {
        // unplugged and plugged in again since the search: another address,
        // which the bridge's re-check finds
        OvsLibraryLock lock;
        nodes.Node(2).address = 13;
    }
    ASSERT_TRUE(ReadStatus("QX-500SN0002"));

    std::atomic<int> failures{0};
    // The other three threads keep to one printer each and do not compete among themselves. This
    // thread's callback reads all three printers and meets each of those threads at the printer's
    // mutex.
    std::thread search([&] {
        for (int round = 0; round < 3; ++round) {
            if (OVLumo::ISearchPrinter::Search(OnFound, {}) != 0) ++failures;
        }
    });
    std::thread status([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (!ReadStatus("QX-410SN0001")) ++failures;
        }
    });
    std::thread commands([&] {
        for (int round = 0; round < kRounds; ++round) {
            std::lock_guard<std::mutex> printer(PrinterLock("QX-410SN0000"));
            OVLumo::IPrinterLibrary bridge{orvik::String("QX-410SN0000")};
            unsigned char reply[256];
            int received = 0;
            if (bridge.Open() != 1 ||
                !bridge.WriteRead(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                  sizeof(reply), 1, &received) ||
                received <= 0) {
                ++failures;
            }
        }
    });
    std::thread recheck([&] {
        for (int round = 0; round < kRounds; ++round) {
            std::lock_guard<std::mutex> printer(PrinterLock("QX-500SN0002"));
            OVLumo::IPrinterLibrary bridge{orvik::String("QX-500SN0002")};
            StatusReplyLight reply;
            if (bridge.Open() != 1 || !bridge.GetStatus(reply)) ++failures;
        }
    });
    search.join();
    status.join();
    commands.join();
    recheck.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(s_statusFailures.load(), 0);
    // All bridges are gone by now, so a nonzero count would mean that a node was left open.
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

}  // namespace
