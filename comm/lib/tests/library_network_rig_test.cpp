// The library's entries against the test rig's network printers, with the
// real tables and waits: searches through ovsSearchPrinters, status replies
// read while a search runs, and the exchange with an address that never
// answers. Runs in the sandbox; each case in its own namespaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/lib/api.h"
#include "comm/lib/discovery.h"
#include "comm/lib/settings.h"
#include "comm/lib/settings_private.h"
#include "comm/lib/snmp.h"
#include "comm/lib/tests/library_fixture.h"
#include "comm/lib/tests/network_segment.h"
#include "foundation/paths.h"

namespace {

using commfakes::NetworkPrinter;
using commfakes::NetworkSegment;
using commfakes::SegmentPlan;
using Clock = std::chrono::steady_clock;

// Every host the cases start reports this one identity, so printers are told apart by name and
// address.
const std::string kDeviceId = "MFG:ORVIK;CMD:ZCMPR2,ZCMPL2;MDL:ZX-100;CLS:PRINTER;ELG:0B14;";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The network object is left out when empty, so a printer without one has no such key at all
// rather than an empty value.
picojson::object Printer(const std::string& name, const picojson::object& network = {}) {
    picojson::object printer = {{"device_id", picojson::value(kDeviceId)},
                                {"name", picojson::value(name)},
                                {"serial", picojson::value("ZXS0000042")}};
    if (!network.empty()) {
        printer["network"] = picojson::value(network);
    }
    return printer;
}

class LibraryNetworkRigTest : public ::testing::Test {
public:
    LibraryNetworkRigTest() : segment(ORVIK_PEER_NETWORK, ORVIK_VPRINTER_PATH, ORVIK_PLAN_DRIVER) {}

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so outside the sandbox no
        // case gets as far as starting a segment.
        ASSERT_TRUE(NetworkSegment::InPrivateNetwork())
            << "builds a network of namespaces: run in the sandbox";
    }

    void Start(const std::map<int, picojson::object>& printers, bool warm = true) {
        SegmentPlan plan;
        plan.hosts = printers;
        std::string error;
        ASSERT_TRUE(segment.Start(plan, &error)) << error;
        if (warm) {
            segment.Warm();
        }
    }

    // Only kind and address are filled in and the rest stays zero; that is enough for
    // ovsGetStatusReply to reach the printer without a search having found it first.
    _tagOVS_PRINTER_ Exported(const NetworkPrinter& printer) const {
        _tagOVS_PRINTER_ exported = {};
        exported.kind = 0x42;
        std::snprintf(exported.address, sizeof(exported.address), "%s", printer.address.c_str());
        return exported;
    }

    // Declared before library and so destroyed after it: the library is released while the segment
    // object still exists.
    NetworkSegment segment;
    commfakes::InitializedLibrary library;
};

TEST_F(LibraryNetworkRigTest, StatusReadsOnTwoThreadsWhileASearchRuns) {
    Start({{2, Printer("North hall")}, {3, Printer("South hall")}});
    std::atomic<bool> searching{true};
    std::atomic<int> failures{0};
    std::atomic<int> slow{0};
    // Plain ints will do here: each reader writes only its own element, and the main thread looks
    // at them after the joins.
    std::vector<int> reads(2, 0);
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because it changes while the threads run; the rest is
        // captured by reference and outlives them, since they are joined before the case ends.
        readers.emplace_back([&, i] {
            const _tagOVS_PRINTER_ printer = Exported(segment.Printers()[i]);
            while (searching) {
                unsigned char buffer[1024] = {};
                int length = 0;
                const Clock::time_point asked = Clock::now();
                // The length is tested before memcmp, so a reply shorter than the 10-byte header
                // counts as a failure without being compared.
                if (ovsGetStatusReply(-1, &printer, buffer, sizeof(buffer), &length) != 0 ||
                    length < 10 || std::memcmp(buffer, "@BDC ST2\r\n", 10) != 0) {
                    ++failures;
                }
                // one exchange of its own, never the search's waits
                if (Seconds(asked) > 1.0) {
                    ++slow;
                }
                ++reads[i];
            }
        });
    }
    const Clock::time_point start = Clock::now();
    // EXPECT rather than ASSERT: leaving the case here would destroy threads that are still
    // joinable, which ends the whole process.
    EXPECT_EQ(ovsSearchPrinters(0x40, 6000), 0);
    const double took = Seconds(start);
    // Cleared after the time is taken, so the readers' last exchanges do not count towards the
    // search.
    searching = false;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(slow, 0);
    // Readers held up until the search ended would manage only a read or two in its six seconds.
    EXPECT_GT(reads[0], 10);
    EXPECT_GT(reads[1], 10);
    // both printers listed once, whatever the reads did meanwhile
    EXPECT_EQ(discCount(), 2);
    // The search uses its full 6000 ms although both printers answer, because the callback's
    // default answer lets it go on; up to two seconds of overhead are accepted.
    EXPECT_GE(took, 6.0);
    EXPECT_LT(took, 8.0);
}

TEST_F(LibraryNetworkRigTest, AnotherCommunityIsSearchedWithTheSetting) {
    const std::string community = "c0mm-51d2";
    // not warmed: the agent would answer nothing of ours
    Start({{2, Printer("Private hall", {{"community", picojson::value(community)}})}}, false);
    // The same search as below, but before the setting is loaded: the printer must stay unfound
    // and the callback uncalled, or the later success would prove nothing.
    EXPECT_EQ(ovsSearchPrinters(0x40, 2500), OVS_RC_PRINTER_NOT_FOUND);
    EXPECT_TRUE(library.reported.Printers().empty());

    // the setting beside model_info.json, in the sandbox's install directory
    std::string directory;
    // Narrows the wide path one character at a time, which holds for plain ASCII paths; the file
    // name is then appended without a separator, so the path has to end in one.
    for (wchar_t c : GetInstallDirectory()) {
        directory += static_cast<char>(c);
    }
    std::filesystem::create_directories(directory);
    const std::string settings = directory + "settings.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // settingsLoadFrom opens it.
    std::ofstream(settings) << R"({"snmpCommunity": ")" << community << R"("})";
    settingsLoadFrom(settings.c_str());
    ASSERT_STREQ(ovsGetSnmpCommunity(), community.c_str());
    segment.Warm();
    EXPECT_EQ(ovsSearchPrinters(0x40, 2500), 0);
    const std::vector<_tagOVS_PRINTER_> found = library.reported.Printers();
    ASSERT_FALSE(found.empty());
    // back() is the latest report; a search may report one printer more than once, so the case
    // does not check the count.
    EXPECT_STREQ(found.back().key, "Private hall");
    EXPECT_STREQ(found.back().address, segment.Printers()[0].address.c_str());
    // and the status reply asks with it too
    unsigned char buffer[1024] = {};
    int length = 0;
    EXPECT_EQ(ovsGetStatusReply(-1, &found.back(), buffer, sizeof(buffer), &length), 0);
    EXPECT_GT(length, 10);
    std::remove(settings.c_str());
}

TEST_F(LibraryNetworkRigTest, SilentAddressCostsSixReceivesAndFivePauses) {
    // The silent half needs the segment up too, and the printer serves as the counterpart in the
    // second half.
    Start({{2, Printer("Quiet hall")}});
    // an address of the segment that no host carries
    const std::string silent = "192.0.2.200";
    OVS_SNMP_VARBIND binding = {};
    binding.oid = const_cast<char*>(snmpOidStatus);
    binding.value.type = SNMP_TAG_NULL;
    unsigned char request[SNMP_MESSAGE_SIZE];
    int length = 0;
    // The 2 passed here must match the 2 given to snmpParseMessage at the end, which checks the
    // reply against it.
    ASSERT_EQ(snmpBuildMessage(request, SNMP_PDU_GET, "quarto", 2, &binding, 1, &length), 0);
    unsigned char reply[1024] = {};
    int replyLength = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ovsNetCommand(nullptr, silent.c_str(), request, reply, length, sizeof(reply),
                            &replyLength, 1, 10),
              OVS_RC_COMM_ERROR);
    const double took = Seconds(start);
    // The window is 1.1 s wide, so any change that makes the waits longer or shorter by more than
    // that fails here.
    EXPECT_GE(took, 10.4);
    EXPECT_LT(took, 11.5);
    // the same request to a printer comes back at once
    const std::string address = segment.Printers()[0].address;
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(ovsNetCommand(nullptr, address.c_str(), request, reply, length, sizeof(reply),
                            &replyLength, 1, 10),
              0);
    EXPECT_LT(Seconds(asked), 1.0);
    OVS_SNMP_VALUE value;
    ASSERT_EQ(snmpParseMessage(reply, replyLength, 2, nullptr, &value, nullptr, 0), 0);
    EXPECT_EQ(value.type, SNMP_TAG_OCTET_STRING);
}

}  // namespace
