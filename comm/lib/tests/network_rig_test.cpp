// The SNMP client, the discovery and the network jobs against the test rig's
// network printers (Debian's snmpd with the virtual printer behind it, its
// LPD and raw port), with the real tables and waits. Runs in the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "comm/lib/common.h"
#include "comm/lib/net_jobs.h"
#include "comm/lib/net_jobs_private.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/settings.h"
#include "comm/lib/settings_private.h"
#include "comm/lib/snmp.h"
#include "comm/lib/snmp_discovery.h"
#include "comm/lib/tests/network_segment.h"
#include "comm/lib/tests/virtual_usb.h"
#include "comm/lib/usb.h"
#include "foundation/paths.h"
#include "foundation/tests/test_support.h"

namespace {

using commfakes::NetworkPrinter;
using commfakes::NetworkSegment;
using commfakes::SegmentPlan;
using commfakes::VirtualUsb;
using Clock = std::chrono::steady_clock;

// The tests read these fields back: MDL comes out as model "ZX-100", ELG 0B14 as modelId 0xB14,
// and the CMD list as language OVS_LANG_ZCMPR. A change here has to be matched in the expectations
// of the discovery and find-by-id tests.
const std::string kDeviceId = "MFG:ORVIK;CMD:ZCMPR2,ZCMPL2;MDL:ZX-100;CLS:PRINTER;ELG:0B14;";

picojson::value Text(const std::string& text) {
    return picojson::value(text);
}

picojson::value Texts(std::initializer_list<std::string> texts) {
    picojson::array array;
    for (const std::string& text : texts) {
        array.push_back(Text(text));
    }
    return picojson::value(array);
}

picojson::value Numbers(std::initializer_list<double> numbers) {
    picojson::array array;
    for (double number : numbers) {
        array.push_back(picojson::value(number));
    }
    return picojson::value(array);
}

// A printer of ours: the rig's default with an invented model and name.
picojson::object Printer(
    const std::string& name,
    std::initializer_list<std::pair<const std::string, picojson::value>> more = {}) {
    // The defaults go in first and the entries of more are assigned over them, so a test can
    // replace a default such as device_id as well as add new keys. A key given twice in more keeps
    // its last value.
    picojson::object printer = {
        {"device_id", Text(kDeviceId)}, {"name", Text(name)}, {"serial", Text("ZXS0000042")}};
    for (const auto& change : more) {
        printer[change.first] = change.second;
    }
    return printer;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Output of a command, standard error dropped.
std::string RunCommand(const std::string& command) {
    // A command that cannot be started and one that prints nothing both give an empty string, and
    // the exit status is dropped. Callers therefore judge the text alone. The command passes
    // through a shell, so its arguments are split at spaces.
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

// std::getline drops the newline and also returns a last line that has none. Blank lines are kept
// as empty strings, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Wall time the tshark row may take after its segment is up, well inside
// CTest's 120 s: a loaded machine slows each tshark start to seconds, so the
// waits count time, never tries. The first part is for tshark to start and
// take in the requests, the second to stop it and read the file once more.
constexpr std::chrono::seconds kCaptureBudget(45);
// This budget starts anew once the requests have been seen, so a slow capture takes nothing from
// the time to stop tshark. Together the two come to 45 + 15 = 60 s.
constexpr std::chrono::seconds kFinishBudget(15);
// Longest single read of the capture file.
constexpr std::chrono::seconds kReadLimit(20);
// Pause between two looks, shared by the wait for the file, the wait for tshark's end and the
// repeated decoding.
constexpr std::chrono::milliseconds kPollInterval(100);

// Whole seconds from now to deadline, at least 1 (for timeout(1)).
long SecondsLeft(Clock::time_point deadline, std::chrono::seconds limit) {
    // The cast cuts fractions off, so 0.9 s left becomes 0 and a passed deadline can become
    // negative. Both are raised to 1, because timeout(1) takes 0 as no limit at all. With 45 s
    // left and a limit of 20 s the result is 20.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
    return std::max<long>(1, std::min(left, limit).count());
}

// tshark writing the requests that cross the segment's bridge to a file in a
// directory of its own: /tmp may be the machine's, and this process has the
// same id (1) in every sandbox, so no fixed or id-made name is safe there.
class RequestCapture {
public:
    // Only datagrams going to port 161 match. An agent's replies leave from that port and go to
    // the client's own, so they stay out of the file and each decoded line stands for a request.
    static constexpr const char* kRequests = "udp dst port 161";

    // Starts tshark without a shell and does not wait for it; WaitUntilWriting has to follow
    // before any request is sent. If the spawn fails the object still exists, with m_pid at -1,
    // and the wait then returns false at once.
    RequestCapture() : m_file(m_directory.File("requests.pcap")) {
        const std::string errors = m_directory.File("tshark.err");
        const char* const file = m_file.c_str();
        const char* const argv[] = {"tshark",  "-q", "-i", "orvikbr0", "-f",
                                    kRequests, "-w", file, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Standard error goes to a file in the same directory, so Errors() can show why tshark
        // ended when a test fails.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawnp returns an error number rather than -1 and may leave any value in m_pid
        // when it fails. The id is therefore set to -1 by hand, which Ended() reads as no process.
        // The cast only satisfies the parameter type.
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv),
                         environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends a tshark that is still running when a test leaves early through a failed assertion.
    // After a Stop in the test this does nothing, as the process is already reaped. It runs before
    // the members are destroyed, so tshark is gone before its directory object is.
    ~RequestCapture() { Stop(Clock::now() + std::chrono::seconds(5)); }
    RequestCapture(const RequestCapture&) = delete;
    RequestCapture& operator=(const RequestCapture&) = delete;

    // Waits until tshark writes the file, which it starts once it captures;
    // false when it ended or the deadline passed first.
    bool WaitUntilWriting(Clock::time_point deadline) {
        // The file is looked for before the process, so a tshark that made its file and then ended
        // still gives true here. That end shows up later, as a false from Stop.
        while (!std::filesystem::exists(m_file)) {
            if (Ended() || Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return true;
    }

    // Community, request id and first identifier of each SNMP datagram in the
    // file so far, one tab-separated line each; the read ends by deadline.
    std::string Decoded(Clock::time_point deadline) const {
        // May be called while tshark is still writing: a packet cut off at the end of the file
        // costs only that packet, and the complaint about it is dropped by RunCommand. With -k 1,
        // timeout sends a kill one second after its first signal, so a stuck read can overrun the
        // deadline by a little over a second.
        return RunCommand("timeout -k 1 " + std::to_string(SecondsLeft(deadline, kReadLimit)) +
                          " tshark -r " + m_file +
                          " -T fields -E separator=/t -e snmp.community -e snmp.request_id"
                          " -e snmp.name -Y snmp");
    }

    // Interrupts tshark, so it writes out what it holds, and reaps it; false
    // when it had to be killed at the deadline.
    bool Stop(Clock::time_point deadline) {
        // A tshark that is already gone also gives false, whether it ended by itself, never
        // started or was stopped before. A test that asserts on the result therefore notices a
        // capture that ended too early.
        if (Ended()) {
            return false;
        }
        // Ended() returned false just above, so m_pid is positive here. This matters because kill
        // with -1 would signal every process this one may signal.
        kill(m_pid, SIGINT);
        while (!Ended()) {
            if (Clock::now() >= deadline) {
                // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows comes
                // to an end and leaves no zombie behind.
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return true;
    }

    // What tshark wrote to its standard error.
    std::string Errors() const { return orvik_test::ReadAll(m_directory.File("tshark.err")); }

private:
    // Whether tshark is gone (it is reaped then).
    bool Ended() {
        // With WNOHANG, waitpid gives 0 while the child runs, its id once it has ended, and -1 on
        // an error. The last two both clear m_pid, so the id is neither waited for nor signalled
        // again after the system may have given it to another process.
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) != 0) {
            m_pid = -1;
        }
        return m_pid <= 0;
    }

    // Has to be declared before m_file, because members are initialised in this order and m_file
    // takes its path from the directory.
    orvik_test::TempDir m_directory;
    std::string m_file;
    pid_t m_pid = -1;
};

// Whether decoded lines hold the status request and both device-ID probes.
bool HoldsEveryRequest(const std::string& decoded) {
    // The identifier is the last field Decoded prints, so the newline after it marks its end.
    // Without it, a longer identifier that merely begins with one of these names would count as a
    // match.
    for (const char* name : {snmpOidStatus, snmpOidDeviceId, snmpOidPwgDeviceId}) {
        if (decoded.find(std::string(name) + "\n") == std::string::npos) {
            return false;
        }
    }
    return true;
}

// Fixture that gives each test a network segment of its own. SetUp checks the sandbox and fills
// the tables; the test then starts the segment, through Start for printers or directly for
// responders and LPRng peers. The segment goes away with the fixture object, so no printer or
// fault carries over to the next test.
class NetworkRigTest : public ::testing::Test {
public:
    NetworkRigTest() : segment(ORVIK_PEER_NETWORK, ORVIK_VPRINTER_PATH, ORVIK_PLAN_DRIVER) {}

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing tries to build
        // the segment outside the sandbox.
        ASSERT_TRUE(NetworkSegment::InPrivateNetwork())
            << "builds a network of namespaces: run in the sandbox";
        // Must come before the client or the jobs are used: the tests themselves release reply
        // buffers through osSystemTable.free.
        osFillSocketTable(&osSocketTable);
        osFillSystemTable(&osSystemTable, nullptr);
    }

    // The keys of printers are the host numbers that Host, Record and the fault calls take later.
    // Pass false for warm when a printer would not answer the community currently set, and call
    // Warm once it does.
    void Start(const std::map<int, picojson::object>& printers, bool warm = true) {
        SegmentPlan plan;
        plan.hosts = printers;
        std::string error;
        ASSERT_TRUE(segment.Start(plan, &error)) << error;
        if (warm) {
            Warm();
        }
    }

    // snmpd starts the relay to the printer at its first request, which
    // would outlast a search's 100 ms wait for replies.
    void Warm() {
        // Only the side effect counts, so the result and the value are ignored. The 5000 ms leave
        // room for the slow first answer, against the 100 ms of a search.
        for (const NetworkPrinter& printer : segment.Printers()) {
            OVS_SNMP_VALUE value;
            snmpRequestOnce(printer.address.c_str(), 5000, snmpOidPrinterName, SNMP_PDU_GET,
                            &value);
        }
    }

    const NetworkPrinter& Host(int host) const {
        // An unknown number throws instead of returning something empty; GoogleTest reports the
        // exception as a failure of the running test.
        for (const NetworkPrinter& printer : segment.Printers()) {
            if (printer.host == host) {
                return printer;
            }
        }
        throw std::runtime_error("no such host");
    }

    OVS_PRINTER_INFO Record(int host, unsigned int kind, unsigned short port) const {
        // Zeroed first, so that every field not set below is zero or null when the record reaches
        // the library. snprintf cuts an address that is too long and still terminates it.
        OVS_PRINTER_INFO record;
        std::memset(&record, 0, sizeof(record));
        std::snprintf(record.address, sizeof(record.address), "%s", Host(host).address.c_str());
        record.kind = kind;
        record.tcpPort = port;
        return record;
    }

    // Collects replies of one broadcast probe until 100 ms pass without one.
    std::vector<OVS_PRINTER_INFO*> Search() {
        // The caller owns the records and has to pass each one to infoFree. A printer can appear
        // more than once, because a printer that answers for both device-ID objects yields two
        // records.
        std::vector<OVS_PRINTER_INFO*> found;
        int socket = -1;
        EXPECT_EQ(snmpProbe(&socket, "255.255.255.255", 1), 0);
        int result = 0;
        // Only SNMP_RC_NO_REPLY ends the loop. Any other code, such as for a reply that is not
        // taken as one of our printers, adds no record but keeps the loop reading, so one foreign
        // answer does not hide those behind it.
        while (result != SNMP_RC_NO_REPLY) {
            OVS_PRINTER_INFO* record = nullptr;
            result = snmpCollect(socket, LPR_PORT, OVS_KIND_LPR, &record);
            if (result == 0) {
                found.push_back(record);
            }
        }
        EXPECT_EQ(snmpProbeClose(socket), 0);
        return found;
    }

    NetworkSegment segment;
};

TEST_F(NetworkRigTest, StatusInformationAndCommands) {
    // extended media information of 1000 bytes: pages behind a header
    std::string extended;
    std::vector<unsigned char> expected;
    // The values run from 00 to FA and start over at 251, so the pattern does not line up with
    // powers of two: byte 256 holds 05, not 00. A page that is lost, repeated or swapped then
    // shows in the comparison. The 1000 bytes become 2000 hex digits.
    for (int i = 0; i < 1000; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", i % 251);
        extended += hex;
        expected.push_back(static_cast<unsigned char>(i % 251));
    }
    Start({{2, Printer("Status room", {{"media_ext_info", Text(extended)}})}});
    const std::string address = Host(2).address;
    OVS_STATUS status;
    ASSERT_EQ(snmpGetStatusAt(address.c_str(), &status), 0);
    EXPECT_EQ(status.state, 16);

    _tagOVS_PRINTER_ exported;
    std::memset(&exported, 0, sizeof(exported));
    std::snprintf(exported.address, sizeof(exported.address), "%s", address.c_str());
    unsigned char reply[1024];
    int length = 0;
    // Asks for the same status as raw bytes. The length returned here goes into the parser, since
    // the reply need not fill the 1024 bytes.
    ASSERT_EQ(snmpGetStatusRaw(&exported, reply, sizeof(reply), &length), 0);
    char serial[32];
    ASSERT_EQ(cmnGetStatusSerial(reply, length, serial, sizeof(serial)), 0);
    EXPECT_STREQ(serial, "ZXS0000042");

    OVS_PRINTER_INFO printer = Record(2, OVS_KIND_LPR, LPR_PORT);
    // snmpGetInfo hands back a buffer that the caller frees through osSystemTable.free. Pointer
    // and length are cleared before every call, so a value left from the call before cannot pass
    // for a result.
    unsigned char* buffer = nullptr;
    length = 0;
    ASSERT_EQ(snmpGetInfo(&printer, SNMP_INFO_SERIAL, &buffer, &length), 0);
    // Room for the ten characters of a serial such as "ZXS0000042" and the terminating zero.
    char cdSerial[11] = {0};
    EXPECT_EQ(cmnParseCdReply(buffer, length, cdSerial), 0);
    osSystemTable.free(buffer);

    buffer = nullptr;
    length = 0;
    ASSERT_EQ(snmpGetInfo(&printer, SNMP_INFO_MEDIA, &buffer, &length), 0);
    // The reply is bytes with a length, not a C string, so exactly three bytes are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "pm:");
    osSystemTable.free(buffer);

    buffer = nullptr;
    length = 0;
    ASSERT_EQ(snmpGetInfoPaged(&printer, SNMP_INFO_MEDIA_EXTENDED, &buffer, &length), 0);
    // Comparing the whole vector checks length and content at once: a page header left between the
    // parts, or a part missing, would make it differ from the 1000 bytes set up above.
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + length), expected);
    osSystemTable.free(buffer);

    EXPECT_EQ(snmpSendCommand(&printer, SNMP_COMMAND_CONTINUE), 0);
    EXPECT_EQ(snmpSendCommand(&printer, SNMP_COMMAND_JOB_RESET), 0);
}

TEST_F(NetworkRigTest, ColumnWalksAgreeWithSnmpwalk) {
    // The matching interpreter stands second, so the language is found only if the walk goes on
    // past the first row.
    picojson::object network = {{"interpreters", Texts({"Other", "ZCM-P/L2 2.0"})}};
    Start({{2, Printer("Walk room", {{"network", picojson::value(network)}})}});
    const std::string address = Host(2).address;

    // the first interface with an address, as snmpwalk lists them
    char mac[32];
    ASSERT_EQ(snmpGetMacAddress(address.c_str(), mac, sizeof(mac)), 0);
    std::string walked;
    for (const std::string& line :
         Lines(RunCommand("snmpwalk -v1 -c quarto -On -Ox " + address + " 1.3.6.1.2.1.2.2.1.6"))) {
        // "Hex-STRING: " is 12 characters long, so the digits begin at at + 12. Rows without that
        // text are passed by, and once walked is filled later interfaces are ignored. Dropping the
        // spaces turns "02 42 AC" into "0242AC", the form the library returns.
        size_t at = line.find("Hex-STRING: ");
        if (at != std::string::npos && walked.empty()) {
            for (char c : line.substr(at + 12)) {
                if (c != ' ') {
                    walked += c;
                }
            }
        }
    }
    EXPECT_EQ(mac, walked);
    EXPECT_EQ(mac, Host(2).mac);

    // This column lists the local port of each TCP connection entry, listening ones included, so
    // snmpwalk shows independently what snmpCheckTcpPort should find.
    std::string ports =
        RunCommand("snmpwalk -v1 -c quarto -On " + address + " 1.3.6.1.2.1.6.13.1.3");
    EXPECT_NE(ports.find("INTEGER: 515"), std::string::npos) << ports;
    EXPECT_EQ(snmpCheckTcpPort(address.c_str(), 515), 0);
    // The newline keeps the search from matching a longer number that starts with 7. As port 7 is
    // not listed, the library's walk has to run off the end of the column, which is the code
    // expected next.
    EXPECT_EQ(ports.find("INTEGER: 7\n"), std::string::npos);
    EXPECT_EQ(snmpCheckTcpPort(address.c_str(), 7), SNMP_RC_END_OF_WALK);

    int language = 0;
    ASSERT_EQ(snmpGetLanguageFromMib(address.c_str(), &language), 0);
    EXPECT_EQ(language, OVS_LANG_ZCMPL2);
}

TEST_F(NetworkRigTest, BroadcastDiscoveryTakesOurPrintersOnly) {
    // Longer than the record's key takes: of the 70 characters the first 62 are expected back.
    const std::string longName(70, 'L');
    picojson::object both = {{"device_id_objects", Texts({"private", "pwg"})}};
    // Together with a device ID that has no CMD field, this leaves the interpreter list as the
    // source of the language. With only one device-ID object the printer answers the search once.
    picojson::object noCommands = {{"interpreters", Texts({"ZCM-P/L2 1.0"})},
                                   {"device_id_objects", Texts({"private"})}};
    // Listens on 9100 only, so nothing serves port 515. The search asks for LPR printers on that
    // port and has to leave this host out even though its device ID is ours.
    picojson::object noLpd = {{"listen", Numbers({9100})}};
    Start({
        {2, Printer("Both objects", {{"network", picojson::value(both)}})},
        {3, Printer(longName, {{"device_id", Text("MFG:ORVIK;MDL:ZX-300;CLS:PRINTER;")},
                               {"network", picojson::value(noCommands)}})},
        {4, Printer("Other maker", {{"device_id", Text("MFG:OTHERCO;CMD:PCL;MDL:Q1;")}})},
        {5, Printer("No LPD", {{"network", picojson::value(noLpd)}})},
    });
    std::vector<OVS_PRINTER_INFO*> found = Search();
    // Groups the replies by host, as their order is not fixed. The map only borrows the pointers;
    // found still holds every record for the release at the end.
    std::map<std::string, std::vector<OVS_PRINTER_INFO*>> byAddress;
    for (OVS_PRINTER_INFO* record : found) {
        byAddress[record->address].push_back(record);
    }
    // Hosts 2 and 3 remain. Host 4 drops out for its maker and host 5 for its missing LPD.
    ASSERT_EQ(byAddress.size(), 2u);
    ASSERT_EQ(byAddress[Host(2).address].size(), 2u);
    for (const OVS_PRINTER_INFO* record : byAddress[Host(2).address]) {
        EXPECT_EQ(record->kind, 0x40u);
        EXPECT_EQ(record->capabilities, 3u);
        EXPECT_STREQ(record->manufacturer, "ORVIK");
        EXPECT_STREQ(record->model, "ZX-100");
        EXPECT_STREQ(record->key, "Both objects");
        EXPECT_STREQ(record->serial, "ZXS0000042");
        // The identifier is built from the kind as four hex digits (0x40 gives 0040), the model
        // and the MAC address, so it changes when any of them does.
        EXPECT_EQ(record->printerId, "P#0040#D#ZX-100?" + Host(2).mac);
        EXPECT_EQ(record->tcpPort, 515);
        EXPECT_EQ(record->language, OVS_LANG_ZCMPR);
        EXPECT_EQ(record->modelId, 0xB14);
        EXPECT_EQ(record->mac, Host(2).mac);
    }
    ASSERT_EQ(byAddress[Host(3).address].size(), 1u);
    const OVS_PRINTER_INFO* plain = byAddress[Host(3).address][0];
    EXPECT_EQ(plain->language, OVS_LANG_ZCMPL2);
    EXPECT_EQ(plain->capabilities, 1u);
    EXPECT_EQ(std::string(plain->key), longName.substr(0, 62));
    EXPECT_EQ(plain->printerId, "P#0040#D#ZX-300?" + Host(3).mac);
    for (OVS_PRINTER_INFO* record : found) {
        infoFree(record);
    }
}

TEST_F(NetworkRigTest, AnotherCommunityNeedsTheSetting) {
    const std::string community = "c0mm-7f3a";
    picojson::object network = {{"community", Text(community)}};
    // Warming is put off, because this printer does not answer the default community and the
    // request would only run into its time-out.
    Start({{2, Printer("Private room", {{"network", picojson::value(network)}})}}, false);
    // Both captures begin before the first search, so the checks at the end cover what is logged
    // with the old community as well as with the new one.
    orvik_test::StreamCapture<char> log(std::clog);
    orvik_test::StreamCapture<wchar_t> wideLog(std::wclog);
    EXPECT_TRUE(Search().empty());

    // the setting beside model_info.json, in the sandbox's install directory
    std::string directory;
    // Keeps the low byte of each wide character, which is enough for a plain ASCII path.
    for (wchar_t c : GetInstallDirectory()) {
        directory += static_cast<char>(c);
    }
    std::filesystem::create_directories(directory);
    // The file name is appended directly, so the directory has to end in a slash.
    const std::string settings = directory + "settings.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before settingsLoadFrom opens it.
    std::ofstream(settings) << R"({"snmpCommunity": ")" << community << R"("})";
    settingsLoadFrom(settings.c_str());
    ASSERT_STREQ(ovsGetSnmpCommunity(), community.c_str());
    // Now that the new community is in force, the printer answers and its relay can start before
    // the search with its short wait.
    Warm();
    std::vector<OVS_PRINTER_INFO*> found = Search();
    ASSERT_EQ(found.size(), 2u);  // both device-ID objects answer
    EXPECT_EQ(found[0]->address, Host(2).address);
    for (OVS_PRINTER_INFO* record : found) {
        infoFree(record);
    }
    std::remove(settings.c_str());
    // The community works as a password, so it must not appear in either log. The wide log needs a
    // wide copy of the text, made character by character.
    EXPECT_EQ(log.Text().find(community), std::string::npos);
    EXPECT_EQ(wideLog.Text().find(std::wstring(community.begin(), community.end())),
              std::wstring::npos);
}

TEST_F(NetworkRigTest, FindPrinterByIdPicksTheRightOneOfThree) {
    Start({{2, Printer("First")}, {3, Printer("Second")}, {4, Printer("Third")}});
    OVS_PRINTER_INFO* record = nullptr;
    // All three printers share model and serial number, so only the MAC address after the question
    // mark tells them apart.
    const std::string devicePart = "ZX-100?" + Host(3).mac;
    ASSERT_EQ(snmpFindPrinterById(devicePart.c_str(), LPR_PORT, OVS_KIND_LPR, 10000, &record), 0);
    EXPECT_EQ(record->address, Host(3).address);
    EXPECT_STREQ(record->key, "Second");
    infoFree(record);
}

TEST_F(NetworkRigTest, DatagramsDecodeInTshark) {
    Start({{2, Printer("Traced")}});
    const std::string address = Host(2).address;
    // Taken before tshark is spawned, so its start counts against the budget too.
    const Clock::time_point deadline = Clock::now() + kCaptureBudget;
    RequestCapture capture;
    ASSERT_TRUE(capture.WaitUntilWriting(deadline))
        << "tshark wrote no capture file: " << capture.Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The lowest id the requests below can have, as the counter moves on with each request. With
    // last, read after the search, it encloses every id this test sends, while the warm-up
    // requests lie below it.
    int first = snmpRequestId.load() + 1;
    OVS_STATUS status;
    ASSERT_EQ(snmpGetStatusAt(address.c_str(), &status), 0);
    std::vector<OVS_PRINTER_INFO*> found = Search();
    for (OVS_PRINTER_INFO* record : found) {
        infoFree(record);
    }
    int last = snmpRequestId.load();
    // Stopped only once the requests are in the file: a datagram that
    // tshark has not taken in by then would be lost with it.
    std::string text = capture.Decoded(deadline);
    // The file fills some time after the datagrams were sent, so it is read again until all three
    // identifiers are in it or the time is up. The assertion after the loop tells the two endings
    // apart.
    while (!HoldsEveryRequest(text) && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
        text = capture.Decoded(deadline);
    }
    ASSERT_TRUE(HoldsEveryRequest(text)) << "not every request in the capture within "
                                         << kCaptureBudget.count() << " s; decoded so far:\n"
                                         << text << capture.Errors();
    const Clock::time_point finish = Clock::now() + kFinishBudget;
    ASSERT_TRUE(capture.Stop(finish)) << "tshark did not end on SIGINT";
    // Read once more after tshark has ended, when the file is complete; the earlier text may lack
    // datagrams written since.
    std::vector<std::string> decoded = Lines(capture.Decoded(finish));
    ASSERT_FALSE(decoded.empty());
    std::set<int> ids;
    for (const std::string& line : decoded) {
        std::vector<std::string> fields;
        std::istringstream stream(line);
        // std::getline yields nothing for an empty field at the end of a line, so a datagram
        // without an identifier gives two fields and fails the size check.
        for (std::string field; std::getline(stream, field, '\t');) {
            fields.push_back(field);
        }
        ASSERT_EQ(fields.size(), 3u) << line;
        EXPECT_EQ(fields[0], "quarto");
        int id = std::atoi(fields[1].c_str());
        EXPECT_GE(id, first);
        EXPECT_LE(id, last);
        ids.insert(id);
    }
    // A set drops duplicates, so equal sizes mean that no two datagrams carried the same request
    // id.
    EXPECT_EQ(ids.size(), decoded.size());
    // the status request and both probes, by identifier
    std::string all;
    // Lines removed the line ends, and the searches below need them to match whole identifiers.
    for (const std::string& line : decoded) {
        all += line + "\n";
    }
    EXPECT_NE(all.find(std::string(snmpOidStatus) + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find(std::string(snmpOidDeviceId) + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find(std::string(snmpOidPwgDeviceId) + "\n"), std::string::npos) << all;
}

TEST_F(NetworkRigTest, LprJobsReachTheLpd) {
    Start({{2, Printer("Spool room")}});
    OVS_PRINTER_INFO printer = Record(2, OVS_KIND_LPR | OVS_INIT_BIDIRECTIONAL, LPR_PORT);
    ASSERT_EQ(lprJobOpen(&printer, 0x42), 0);
    int written = 0;
    const std::string data = "job data for the spool";
    ASSERT_EQ(lprJobWrite(&printer, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()), &written),
              0);
    EXPECT_EQ(written, static_cast<int>(data.size()));
    ASSERT_EQ(lprJobClose(&printer, 0x42), 0);
    // the spool keeps the control file as sent and the data as it came
    std::string control;
    std::string spooled;
    // The LPD may still be storing the job after the close, so the spool is read up to 50 times,
    // 100 ms apart, about 5 s in all. A half-written file is simply read again in the next round.
    // Waiting for the data alone is enough, since the control file was sent before it, while the
    // job was opened.
    for (int i = 0; i < 50 && spooled != data; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& entry : std::filesystem::directory_iterator(Host(2).spool)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
            std::string name = entry.path().filename().string();
            // The name's first three letters tell the files apart: cfA for the control file, dfA
            // for the data.
            if (name.rfind("cfA", 0) == 0) {
                control = content;
            } else if (name.rfind("dfA", 0) == 0) {
                spooled = content;
            }
        }
    }
    EXPECT_EQ(spooled, data);
    // The job number goes in without padding, so job 123 gives "dfA123zcmpr-lib". The control file
    // has to name exactly this file in its v and U lines, as that is how the LPD connects the two.
    const std::string dataFile = "dfA" + std::to_string(lprJobNumber) + "zcmpr-lib";
    EXPECT_EQ(control, "Hzcmpr-lib\nPorvik\nv" + dataFile + "\nU" + dataFile + "\nNorvik.prn\n");

    // a refused control file and a silent printer end the preamble
    struct Row {
        const char* name;
        const char* mode;
        const char* step;
        // Least number of seconds the failing open may take; the upper bound is two seconds more.
        // A refusal must therefore end in under 2 s, and a silent printer between 5 and 7 s.
        double atLeast;
    } rows[] = {
        {"control file refused", "refuse", "lpd:control_file", 0},
        {"job not acknowledged", "silence", "lpd:job", 5},
    };
    for (const Row& row : rows) {
        // Removes the fault of the row before, which would otherwise still be in force and could
        // end the preamble at the wrong step.
        segment.ClearFaults(2);
        segment.Fault(2, {{"mode", Text(row.mode)}, {"command", Text(row.step)}});
        Clock::time_point start = Clock::now();
        EXPECT_EQ(lprJobOpen(&printer, 0x42), OVS_RC_COMM_ERROR) << row.name;
        double took = Seconds(start);
        EXPECT_GE(took, row.atLeast) << row.name;
        EXPECT_LT(took, row.atLeast + 2) << row.name;
        int none = 0;
        // A failed open must leave no job behind. Writing then gives its own code, and the next
        // row can open again with the same record.
        EXPECT_EQ(lprJobWrite(&printer, reinterpret_cast<const unsigned char*>("x"), 1, &none),
                  OVS_RC_NO_JOB);
    }
}

TEST_F(NetworkRigTest, RawJobsOnlyToAReadyPrinter) {
    Start({{2, Printer("Raw room")}});
    OVS_PRINTER_INFO printer = Record(2, OVS_KIND_RAW | OVS_INIT_BIDIRECTIONAL, RAW_PORT);
    ASSERT_EQ(rawJobOpen(&printer, 0x82), 0);
    int written = 0;
    ASSERT_EQ(rawJobWrite(&printer, reinterpret_cast<const unsigned char*>("raw"), 3, &written), 0);
    ASSERT_EQ(rawJobClose(&printer, 0x82), 0);

    picojson::object busy = {{"state", picojson::value(3.0)}, {"error", picojson::value(0.0)}};
    // Changes the status of the running printer, so the open that succeeded above now fails on the
    // same record. The status is thus asked anew for each job.
    segment.Update(2, {{"status", picojson::value(busy)}});
    EXPECT_EQ(rawJobOpen(&printer, 0x82), OVS_RC_NOT_READY);
}

// The fault responder stands in for a printer's agent: each of its cases
// ends with its code, within the request's time-out.
TEST_F(NetworkRigTest, FaultResponderCasesEndInTime) {
    SegmentPlan plan;
    // The segment has no printers here, so it is started directly, without the warm-up that Start
    // does.
    plan.responders = {9};
    std::string error;
    ASSERT_TRUE(segment.Start(plan, &error)) << error;
    picojson::object responder =
        segment.Ready().at("responders").get<picojson::array>()[0].get<picojson::object>();
    const std::string address = responder["address"].to_str();
    // Path of the rule file the responder works from. The test rewrites it for every row instead
    // of starting a new segment.
    const std::string planPath = responder["plan"].to_str();
    const std::string status = std::string(".") + snmpOidStatus;
    const std::string tcpPort = ".1.3.6.1.2.1.6.13.1.3";
    // Wide enough that "at once" and "at the time-out" stay apart on a loaded
    // machine.
    constexpr int kTimeoutMs = 2000;
    // One case: the responder's rule, the kind of request sent, the code expected and whether that
    // code may come only at the time-out. An empty rule leaves the plan empty, and the responder
    // answers normally.
    struct Row {
        const char* name;
        std::string rule;  // one plan rule, JSON
        bool walk;         // a column walk instead of a status request
        int result;
        bool waits;  // ends at the time-out rather than at once
    } rows[] = {
        {"answer", "", false, 0, false},
        {"silence", R"({"mode": "silence"})", false, OVS_RC_COMM_ERROR, true},
        // what is not the answer is passed over: alone it leaves the request
        // to its time-out, ahead of the answer the answer is taken
        {"later id only", R"({"mode": "wrong_id", "delta": 1})", false, OVS_RC_COMM_ERROR, true},
        {"earlier id only", R"({"mode": "wrong_id", "delta": -1})", false, OVS_RC_COMM_ERROR, true},
        {"another address only", R"({"mode": "second_address"})", false, OVS_RC_COMM_ERROR, true},
        {"cut reply only", R"({"mode": "malformed", "case": "truncated"})", false,
         OVS_RC_COMM_ERROR, true},
        // few enough that a slow reader's receive buffer never drops the answer
        {"old ids, then the answer", R"({"mode": "flood", "kind": "old_id", "count": 60})", false,
         0, false},
        {"garbage, then the answer", R"({"mode": "flood", "kind": "garbage", "count": 5})", false,
         0, false},
        {"every kind, then the answer",
         R"({"mode": "flood", "kind": ["cut", "later_id", "old_id", "second_address", "garbage"],
             "count": 5})",
         false, 0, false},
        {"noSuchName", R"({"mode": "error_status", "status": 2})", false, OVS_RC_NOT_AVAILABLE,
         false},
        {"genErr", R"({"mode": "error_status", "status": 5})", false, OVS_RC_COMM_ERROR, false},
        // malformed replies, then the answer
        {"length beyond", R"({"mode": "flood", "kind": "length_beyond", "count": 1})", false, 0,
         false},
        {"five length bytes", R"({"mode": "flood", "kind": "length_of_five_bytes", "count": 1})",
         false, 0, false},
        {"version 1", R"({"mode": "flood", "kind": "wrong_version", "count": 1})", false, 0, false},
        {"six-byte id", R"({"mode": "flood", "kind": "long_integer", "count": 1})", false, 0,
         false},
        {"empty id", R"({"mode": "flood", "kind": "empty_integer", "count": 1})", false, 0, false},
        {"unterminated arc", R"({"mode": "flood", "kind": "unterminated_oid", "count": 1})", false,
         0, false},
        {"empty identifier", R"({"mode": "flood", "kind": "empty_oid", "count": 1})", false, 0,
         false},
        {"arc above 32 bits", R"({"mode": "flood", "kind": "huge_arc", "count": 1})", false, 0,
         false},
        {"a GetRequest back", R"({"mode": "flood", "kind": "not_a_response", "count": 1})", false,
         0, false},
        // the answer itself, its SEQUENCE tag replaced
        {"no SEQUENCE tag, not checked", R"({"mode": "malformed", "case": "not_a_sequence"})",
         false, 0, false},
        // walks that do not move on
        {"walk repeats", R"({"mode": "walk", "kind": "repeat"})", true, OVS_RC_COMM_ERROR, false},
        // the parent of the column lies outside it
        {"walk goes back", R"({"mode": "walk", "kind": "backwards"})", true, SNMP_RC_END_OF_WALK,
         false},
    };
    for (const Row& row : rows) {
        std::string rule = row.rule;
        if (!rule.empty()) {
            // Adds the identifier the rule applies to right behind the opening brace: {"mode":
            // "silence"} becomes {"oid": "...", "mode": "silence"}. Rows can so leave out the
            // identifier, which depends only on the walk flag.
            rule.insert(1, "\"oid\": \"" + (row.walk ? tcpPort : status) + "\", ");
        }
        // Replaces the whole plan, and the temporary stream closes the file at the end of the
        // statement, so the new rule is complete before the request goes out.
        std::ofstream(planPath) << "[" << rule << "]";
        Clock::time_point start = Clock::now();
        int result = 0;
        if (row.walk) {
            // Takes no time-out from the test, so kTimeoutMs does not apply here. Both walk rows
            // are expected to end at once.
            result = snmpCheckTcpPort(address.c_str(), 515);
        } else {
            // Every row gets a new socket, so late or surplus replies from the row before are not
            // waiting in its receive buffer.
            int socket = -1;
            ASSERT_EQ(snmpOpenSocket(&socket), 0);
            OVS_SNMP_VALUE value;
            result = snmpRequest(socket, address.c_str(), kTimeoutMs, snmpOidStatus, SNMP_PDU_GET,
                                 "quarto", nullptr, &value);
            snmpCloseSocket(&socket);
        }
        double took = Seconds(start);
        EXPECT_EQ(result, row.result) << row.name;
        if (row.waits) {
            // Slightly below the 2000 ms, to allow for rounding. The gap between 1.2 s for an
            // immediate end and 1.9 s for a time-out keeps the two kinds of result from being
            // mistaken for each other.
            EXPECT_GE(took, 1.9) << row.name;
            EXPECT_LT(took, 3.5) << row.name;
        } else {
            EXPECT_LT(took, 1.2) << row.name;
        }
    }
}

TEST_F(NetworkRigTest, LprToLprng) {
    SegmentPlan plan;
    plan.lprng = {"20", "21=1M"};
    std::string error;
    ASSERT_TRUE(segment.Start(plan, &error)) << error;
    const picojson::array& peers = segment.Ready().at("lprng").get<picojson::array>();
    // Has to be a fatal check, because the rows below index both elements.
    ASSERT_EQ(peers.size(), 2u);
    struct Row {
        const char* name;
        std::string address;
        int result;
    } rows[] = {
        {"room to spool", peers[0].get<picojson::object>().at("address").to_str(), 0},
        // the data file announced is larger than the spool
        {"1M spool", peers[1].get<picojson::object>().at("address").to_str(), OVS_RC_COMM_ERROR},
    };
    for (const Row& row : rows) {
        // Filled by hand, since Record looks addresses up among the segment's printers and these
        // peers are listed under "lprng" instead.
        OVS_PRINTER_INFO printer;
        std::memset(&printer, 0, sizeof(printer));
        std::snprintf(printer.address, sizeof(printer.address), "%s", row.address.c_str());
        printer.kind = OVS_KIND_LPR;
        printer.tcpPort = LPR_PORT;
        // The size is announced while the job is opened, so the small spool turns it down here,
        // before any data is written.
        EXPECT_EQ(lprJobOpen(&printer, 0x40), row.result) << row.name;
        // Only an opened job is written to and closed. Just 4 bytes follow the large announced
        // size, and the peer with room still has to accept the close.
        if (row.result == 0) {
            int written = 0;
            EXPECT_EQ(
                lprJobWrite(&printer, reinterpret_cast<const unsigned char*>("data"), 4, &written),
                0);
            EXPECT_EQ(lprJobClose(&printer, 0x40), 0);
        }
    }
}

}  // namespace
