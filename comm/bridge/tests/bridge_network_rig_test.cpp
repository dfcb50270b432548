// The bridge over a network printer of the test rig, after a search through
// ISearchPrinter: status, commands through both SNMP tunnels, a command
// without reply as an LPR job, and the search's save file. Runs in the
// sandbox, with the real waits (the search takes its whole 20 s).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "comm/bridge/printer_library.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/api.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/tests/network_segment.h"
#include "formats/status_reply.h"
#include "formats/status_reply_light.h"

namespace {

using commfakes::NetworkSegment;
using commfakes::SegmentPlan;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

std::vector<OVLumo::FoundPrinter> s_found;

void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

class BridgeNetworkRigTest : public ::testing::Test {
public:
    BridgeNetworkRigTest() : segment(ORVIK_PEER_NETWORK, ORVIK_VPRINTER_PATH, ORVIK_PLAN_DRIVER) {}

    void SetUp() override {
        ASSERT_TRUE(NetworkSegment::InPrivateNetwork())
            << "builds a network of namespaces: run in the sandbox";
        s_found.clear();
        // the tables the library installs once it searches, for the warming
        osFillSocketTable(&osSocketTable);
        osFillSystemTable(&osSystemTable, nullptr);
        std::filesystem::create_directories(
            std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    }
    void TearDown() override {
        OVLumo::IPrinterLibrary::ReleaseLibrary();
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
        unlink(OVLumo::SAVE_FILE_PATH);
    }

    // Everything the printer's LPD spooled as job data, joined.
    std::string Spooled(const std::string& directory) const {
        std::string data;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().filename().string().rfind("dfA", 0) == 0) {
                std::ifstream in(entry.path(), std::ios::binary);
                data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return data;
    }

    NetworkSegment segment;
};

TEST_F(BridgeNetworkRigTest, SearchedPrinterAnswersStatusAndCommands) {
    SegmentPlan plan;
    plan.hosts = {
        {2,
         {{"device_id",
           picojson::value("MFG:ORVIK;CMD:ZCMPR2,ZCMPL2;MDL:ZX-100;CLS:PRINTER;ELG:0B14;")},
          {"name", picojson::value("Annex press")},
          {"serial", picojson::value("ZXS0000077")}}}};
    std::string error;
    ASSERT_TRUE(segment.Start(plan, &error)) << error;
    segment.Warm();
    const commfakes::NetworkPrinter& host = segment.Printers()[0];

    const Clock::time_point start = Clock::now();
    ASSERT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(19));
    ASSERT_FALSE(s_found.empty());
    const std::string key = s_found.front().GetId().ToUtf8();
    EXPECT_EQ(key, "Annex press");
    EXPECT_EQ(s_found.front().GetName().ToUtf8(), "ORVIK ZX-100");
    std::vector<_tagOVS_PRINTER_> saved;
    ASSERT_EQ(OVLumo::LoadSaveFile(OVLumo::SAVE_FILE_PATH, saved), OVLumo::SAVE_FILE_LOADED);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(std::string(saved[0].address), host.address);
    EXPECT_EQ(std::string(saved[0].mac), host.mac);

    OVLumo::IPrinterLibrary bridge{orvik::String(key)};
    EXPECT_TRUE(bridge.IsNetwork());
    ASSERT_EQ(bridge.Open(), 1u);
    orvik::String address;
    ASSERT_EQ(bridge.GetIPAddress(address), 1);
    EXPECT_EQ(address.ToUtf8(), host.address);

    StatusReply status;
    ASSERT_TRUE(bridge.GetStatus(status));
    EXPECT_GE(status.GetStatus(), 0);

    // a command with reply through the data tunnel: the reply from its header on
    unsigned char reply[1024] = {};
    int received = -1;
    ASSERT_TRUE(bridge.WriteRead(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                 sizeof(reply), 1, &received));
    ASSERT_GT(received, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 12), "@BDC PS\r\nvi:");
    // through the control tunnel: the value behind its first byte, no SNMP
    received = -1;
    ASSERT_TRUE(bridge.WriteReadRaw(OVLumo::PrinterCommand(Bytes{'v', 'i', 1, 0, 0}), reply,
                                    sizeof(reply), 1, &received));
    ASSERT_GT(received, 12);
    const std::string raw(reinterpret_cast<char*>(reply), static_cast<size_t>(received));
    EXPECT_EQ(raw.substr(0, 12), "@BDC PS\r\nvi:") << raw;
    EXPECT_EQ(raw.substr(raw.size() - 2), ";\f") << raw;

    // a command without reply: one LPR job holding the command in a block
    const Bytes command = {'C', 'H', 2, 0, 0, 0x10};
    ASSERT_TRUE(bridge.Write(OVLumo::PrinterCommand(command)));
    const std::string block = std::string("\x1b(R\x08\x00\x00", 6) + "REMOTE1" +
                              std::string(command.begin(), command.end()) +
                              std::string("\x1b\x00\x00\x00", 4);
    std::string spooled;
    for (int i = 0; i < 50 && spooled.find(block) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        spooled = Spooled(host.spool);
    }
    EXPECT_NE(spooled.find(block), std::string::npos);
}

}  // namespace
