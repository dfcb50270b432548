// The bridge against virtual printers on the real /dev/usb/lpN path, after
// a search through ISearchPrinter: unknown keys, busy nodes, send modes and
// status replies. Runs in the sandbox, with the real waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "comm/bridge/printer_library.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/api.h"
#include "comm/lib/tests/virtual_usb.h"
#include "formats/status_reply.h"
#include "formats/status_reply_light.h"

namespace {

using commfakes::VirtualUsb;
using Bytes = std::vector<unsigned char>;

// Global because the search takes a plain function pointer without a context argument. Results of
// successive searches pile up here until a test clears it.
std::vector<OVLumo::FoundPrinter> s_found;

void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

// Overlays the changes on the default printer's description, so a test names just the keys in
// which its printer differs; a key the default lacks is added.
picojson::object Printer(
    std::initializer_list<std::pair<const std::string, picojson::value>> changes) {
    picojson::object printer = VirtualUsb::DefaultPrinter();
    for (const auto& change : changes) {
        printer[change.first] = change.second;
    }
    return printer;
}

const char* const kRemoteId = "MFG:ORVIK;CMD:END4,ZCMPR1;MDL:QR-5010;ELG:0B11;";

class BridgeRigTest : public ::testing::Test {
public:
    BridgeRigTest() : usb(ORVIK_VPRINTER_PATH) {}

    void SetUp() override {
        // A failure here leaves SetUp before usb.Start, and googletest then skips the test body
        // but still runs TearDown.
        ASSERT_TRUE(VirtualUsb::InsideSandbox()) << "mounts over /dev/usb: run in the sandbox";
        std::string error;
        ASSERT_TRUE(usb.Start(&error)) << error;
        s_found.clear();
        // The process never creates the save file's directory.
        std::filesystem::create_directories(
            std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    }
    // The library is released before the list lock is taken, since that lock must not be held
    // across a library call. The save file goes too, because the next test's search would merge
    // its printers into the list.
    void TearDown() override {
        OVLumo::IPrinterLibrary::ReleaseLibrary();
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
        unlink(OVLumo::SAVE_FILE_PATH);
    }

    // Searches and hands back the key of the printer found first.
    std::string SearchOne() {
        // EXPECT because ASSERT cannot be used in a function that returns a value. A test that
        // searches twice clears s_found in between, or front() would still be the first search's
        // result.
        EXPECT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
        return s_found.empty() ? std::string() : s_found.front().GetId().ToUtf8();
    }

    // The total is cumulative: SendModes expects 1 after its first accepted send and 2 after the
    // second.
    int Count(int node, const std::string& letters) {
        int count = 0;
        for (const auto& command : usb.Commands(node)) {
            count += command.first == letters ? 1 : 0;
        }
        return count;
    }

    VirtualUsb usb;
};

TEST_F(BridgeRigTest, SearchListsAndSavesThePrinter) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    const std::string key = SearchOne();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(s_found.front().GetName().ToUtf8().rfind("ORVIK ", 0), 0u);
    EXPECT_EQ(s_found.front().GetType(), 256);
    std::vector<_tagOVS_PRINTER_> saved;
    // Reads the file back instead of looking at the list, so this covers the rewrite at the end of
    // Search.
    ASSERT_EQ(OVLumo::LoadSaveFile(OVLumo::SAVE_FILE_PATH, saved), OVLumo::SAVE_FILE_LOADED);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(std::string(saved[0].key), key);
    // a second search reports the printer again and lists it once
    s_found.clear();
    EXPECT_EQ(SearchOne(), key);
    // Taken after SearchOne has returned, as the find callback needs the same lock to list a
    // printer.
    std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
    EXPECT_EQ(OVLumo::ovs_prirnter_list.size(), 1u);
}

TEST_F(BridgeRigTest, UnknownKeySendsNoByte) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    SearchOne();
    // The search may itself talk to the printer, so its traffic is the baseline. Searching first
    // also fills the list, which makes the key the reason for the failure and not an empty list.
    const size_t before = usb.Commands(0).size();
    OVLumo::IPrinterLibrary bridge(orvik::String("no such printer"));
    EXPECT_EQ(bridge.Open(), 0u);
    // Tells an unknown key apart from a held node, for which Open returns 0 as well.
    EXPECT_FALSE(bridge.IsInUse());
    orvik::String name;
    EXPECT_EQ(bridge.GetModelName(name), 1);
    EXPECT_TRUE(name.empty());
    unsigned char reply[1024];
    EXPECT_FALSE(bridge.WriteRead(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                  sizeof(reply), 1));
    StatusReplyLight status;
    EXPECT_FALSE(bridge.GetStatus(status));
    EXPECT_EQ(usb.Commands(0).size(), before);
}

TEST_F(BridgeRigTest, NodeHeldElsewhereIsInUseUntilFreed) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    const std::string key = SearchOne();
    // Opened after the search, so the printer is listed and Open fails on the node rather than on
    // the key. The library does not own this descriptor, which therefore plays the part of another
    // process.
    const int held = open("/dev/usb/lp0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    {
        OVLumo::IPrinterLibrary bridge{orvik::String(key)};
        EXPECT_EQ(bridge.Open(), 0u);
        EXPECT_TRUE(bridge.IsInUse());
    }
    close(held);
    OVLumo::IPrinterLibrary bridge{orvik::String(key)};
    EXPECT_EQ(bridge.Open(), 1u);
    EXPECT_FALSE(bridge.IsInUse());
    StatusReplyLight status;
    EXPECT_TRUE(bridge.GetStatus(status));
    EXPECT_EQ(status.GetStatus(), 4);
}

TEST_F(BridgeRigTest, CommandsAndStatusOnAPacketPrinter) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    OVLumo::IPrinterLibrary bridge{orvik::String(SearchOne())};
    ASSERT_EQ(bridge.Open(), 1u);
    unsigned char reply[1024] = {};
    // No reply has the length -1, so the later check also shows that the call wrote received. More
    // than 9 means there is text behind the 9-byte header.
    int received = -1;
    ASSERT_TRUE(bridge.WriteRead(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                 sizeof(reply), 1, &received));
    ASSERT_GT(received, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 9), "@BDC PS\r\n");
    // the status marker's answer is not part of the reply
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), received).find("ST:"), std::string::npos);
    received = -1;
    ASSERT_TRUE(bridge.WriteReadRaw(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                    sizeof(reply), 1, &received));
    EXPECT_GT(received, 0);
    StatusReply status;
    EXPECT_TRUE(bridge.GetStatus(status));
    EXPECT_EQ(status.GetStatus(), 4);
}

TEST_F(BridgeRigTest, ReplySharingAPacketWithTheStatusAnswerComesBackAlone) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    OVLumo::IPrinterLibrary bridge{orvik::String(SearchOne())};
    ASSERT_EQ(bridge.Open(), 1u);
    // The search and Open run before the fault is set, so they meet an ordinary printer.
    usb.Fault(
        0, picojson::object{{"mode", picojson::value("join")}, {"command", picojson::value("vi")}});
    unsigned char reply[1024] = {};
    int received = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridge.WriteRead(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                 sizeof(reply), 1, &received));
    const std::string text(reinterpret_cast<char*>(reply), received);
    EXPECT_EQ(text.rfind("@BDC PS\r\nvi:", 0), 0u) << text;
    // The reply has to end in its own terminator: a cut too late would leave bytes of the status
    // answer, one too early would lose the semicolon and form feed.
    EXPECT_EQ(text.substr(text.size() - 2), ";\f");
    EXPECT_EQ(text.find("ST:"), std::string::npos);
    // at once, not after the read attempts run out
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(BridgeRigTest, SilentPrinterDoesNotDelayAnotherStatusRead) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    // Serial and address are set so that the two printers can be told apart; with equal keys a
    // lookup would return the first record for both.
    usb.Attach(
        1, Printer({{"serial", picojson::value("XAB7654321")}, {"address", picojson::value(9.0)}}));
    SearchOne();
    ASSERT_EQ(s_found.size(), 2u);
    // Relies on the search reporting node 0 first: the fault goes to node 0, while the silent key
    // is taken from s_found[0].
    const std::string silent = s_found[0].GetId().ToUtf8();
    const std::string other = s_found[1].GetId().ToUtf8();
    usb.Fault(0, picojson::object{{"mode", picojson::value("silence")},
                                  {"command", picojson::value("st")}});
    const auto start = std::chrono::steady_clock::now();
    std::thread waiting([&silent] {
        OVLumo::IPrinterLibrary bridge{orvik::String(silent)};
        StatusReplyLight status;
        EXPECT_EQ(bridge.Open(), 1u);
        EXPECT_FALSE(bridge.GetStatus(status));
    });
    // Gives the thread time to be inside its silent status read before the other printer is asked.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    {
        const auto asked = std::chrono::steady_clock::now();
        OVLumo::IPrinterLibrary bridge{orvik::String(other)};
        StatusReplyLight status;
        ASSERT_EQ(bridge.Open(), 1u);
        EXPECT_TRUE(bridge.GetStatus(status));
        // its own opens and reads only, not the silent printer's retries
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    waiting.join();
    // Shows that the reads overlapped. The main thread was done after about 1 + 5 = 6 s at most,
    // so more than 8 s in total means the silent read was still waiting then.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(BridgeRigTest, SendModes) {
    usb.Attach(0, VirtualUsb::DefaultPrinter());
    OVLumo::IPrinterLibrary bridge{orvik::String(SearchOne())};
    ASSERT_EQ(bridge.Open(), 1u);
    const OVLumo::PrinterCommand command(Bytes{'C', 'H', 2, 0, 0, 0x10});
    // mode 3 is no mode: nothing is sent, and the next send is normal again
    bridge.SetMode(3);
    unsigned char reply[1024];
    EXPECT_FALSE(bridge.WriteRead(command, reply, sizeof(reply), 0));
    EXPECT_EQ(Count(0, "CH"), 0);
    // mode 1: the block goes out without waiting for a reply
    bridge.SetMode(1);
    EXPECT_TRUE(bridge.Write(command));
    EXPECT_EQ(Count(0, "CH"), 1);
    // mode 2: one raw job that leaves packet mode first
    bridge.SetMode(2);
    EXPECT_TRUE(bridge.Write(command));
    EXPECT_EQ(Count(0, "CH"), 2);
    // The count shows that the command arrived; the virtual printer's own state shows that it was
    // left outside packet mode.
    EXPECT_EQ(usb.State(0)["mode"].to_str(), "plain");
}

TEST_F(BridgeRigTest, RemoteModePrinterOpensItsNodeOnce) {
    usb.Attach(0, Printer({{"device_id", picojson::value(kRemoteId)}}));
    OVLumo::IPrinterLibrary bridge{orvik::String(SearchOne())};
    ASSERT_EQ(bridge.Open(), 1u);
    StatusReplyLight status;
    // The status read comes first so that the node is already in use when the control path is
    // tried; a second open would then show up in BusyOpens.
    EXPECT_TRUE(bridge.GetStatus(status));
    EXPECT_EQ(status.GetStatus(), 4);
    // the control path shares the node the status read holds: no second open,
    // and a path the printer cannot carry fails without a byte
    unsigned char reply[1024];
    EXPECT_FALSE(bridge.WriteReadRaw(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                     sizeof(reply), 1));
    EXPECT_EQ(usb.BusyOpens(0), 0);
    // picojson returns numbers as double, hence the cast. 1 here and 0 after Close show that the
    // bridge gives up the one handle it held.
    EXPECT_EQ(static_cast<int>(usb.State(0)["open"].get<double>()), 1);
    bridge.Close();
    EXPECT_EQ(static_cast<int>(usb.State(0)["open"].get<double>()), 0);
}

}  // namespace
