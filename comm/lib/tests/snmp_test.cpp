// SNMP requests, walks, status, information and commands over a fake
// network with scripted agents and a virtual clock.
#include "comm/lib/snmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

using commfakes::BerInteger;
using commfakes::BerNull;
using commfakes::BerOctets;
using commfakes::BerString;
using commfakes::Bytes;
using commfakes::Concat;
using commfakes::FakeNetwork;
using commfakes::FakeSystem;
using commfakes::SnmpAgent;
using commfakes::SnmpRequest;
using commfakes::SnmpResponse;
using commfakes::ToBytes;

// The agent is served at this address and requests are sent to it. The stray test that answers
// from elsewhere depends on using a different one.
const char* const kAddress = "192.0.2.10";
const char* const kSysUpTime = "1.3.6.1.2.1.1.3.0";
// Unlike kSysUpTime, which names a complete instance, this and the next two are table columns
// without a row. Tests append the row, such as ".1", and walks are expected to stop where the
// prefix no longer matches.
const std::string kMac = "1.3.6.1.2.1.2.2.1.6";
const std::string kTcpPort = "1.3.6.1.2.1.6.13.1.3";
const std::string kInterpreter = "1.3.6.1.2.1.43.15.1.1.5.1";
// Information requests and commands append their bytes to this prefix, one arc per byte.
// ".112.109.1.0.1" is the two letters "pm", a length of 1 with the low byte first, then the single
// data byte 1.
const std::string kCommandPrefix = "1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1";

// A reply value as the printer sends it: one leading byte, then the text.
Bytes PrinterReply(const std::string& text) {
    // The library drops the leading zero byte, so "pm:ok;\f" goes out as eight bytes and callers
    // get seven back.
    return BerOctets(Concat({{0x00}, ToBytes(text)}));
}

// Shared setup for the SNMP tests: a virtual clock and allocator, a network built on them and one
// agent attached to that network. Member order matters, because network takes the address of
// system and so has to be constructed after it and destroyed before it. Tests script the agent
// through its mib or its answer hook, call the library, then inspect the recorded requests and
// waits.
class SnmpTest : public ::testing::Test {
protected:
    SnmpTest() : network(&system), agent(kAddress) {
        // The request counter is a global that outlives a test. Resetting it makes the first
        // request of each test carry id 2, which some tests rely on.
        snmpRequestId = 1;
        commfakes::ServeAgents(network, {&agent});
    }
    // Runs after each test while the fakes still exist, so a socket left open or a block not freed
    // fails the test that caused it. This is why tests free every reply buffer the library
    // allocated for them.
    ~SnmpTest() override {
        EXPECT_EQ(network.OpenCount(), 0);
        EXPECT_EQ(system.LiveAllocations(), 0);
    }

    // Builds a record in which only the address is set; all other fields are zero.
    OVS_PRINTER_INFO Printer() {
        OVS_PRINTER_INFO printer;
        std::memset(&printer, 0, sizeof(printer));
        std::strcpy(printer.address, kAddress);
        return printer;
    }

    FakeSystem system;
    FakeNetwork network;
    SnmpAgent agent;
};

TEST_F(SnmpTest, RequestSendsOneDatagramAndReadsItsReply) {
    agent.SetInteger(kSysUpTime, 4711);
    int socket = -1;
    ASSERT_EQ(snmpOpenSocket(&socket), 0);
    OVS_SNMP_VALUE value;
    ASSERT_EQ(
        snmpRequest(socket, kAddress, 5000, kSysUpTime, SNMP_PDU_GET, "quarto", nullptr, &value),
        0);
    // Closing takes the socket by pointer so that it can reset the variable to -1, which the next
    // check confirms.
    snmpCloseSocket(&socket);
    EXPECT_EQ(socket, -1);
    EXPECT_EQ(value.type, SNMP_TAG_INTEGER);
    EXPECT_EQ(value.integer, 4711);

    ASSERT_EQ(network.Sent().size(), 1u);
    EXPECT_EQ(network.Sent()[0].address, kAddress);
    EXPECT_EQ(network.Sent()[0].port, 161);
    SnmpRequest sent = agent.Requests()[0];
    EXPECT_EQ(sent.community, "quarto");
    // The counter started at 1 and is stepped before the request is encoded, so the first id on
    // the wire is 2.
    EXPECT_EQ(sent.id, 2);
    EXPECT_EQ(sent.pduType, SNMP_PDU_GET);
    EXPECT_EQ(sent.oid, kSysUpTime);
    // A GET has no value to send, yet its binding still carries an encoded NULL.
    EXPECT_EQ(sent.value, BerNull());
    // Sending has its own wait of 500 ms; the 5000 passed by the caller governs only the receive.
    EXPECT_EQ(network.SendWaits(), std::vector<int>({500}));
    EXPECT_EQ(network.ReceiveWaits(), std::vector<int>({5000}));
}

TEST_F(SnmpTest, ErrorStatusAndSilenceGiveTheirCodes) {
    struct Row {
        const char* name;
        // This is the SNMP error-status field of the reply. Only noSuchName, 2, is reported as not
        // available; other errors look the same to the caller as silence.
        int errorStatus;  // -1: no answer
        int result;
    } rows[] = {
        {"noSuchName", 2, OVS_RC_NOT_AVAILABLE},
        {"genErr", 5, OVS_RC_COMM_ERROR},
        {"silence", -1, OVS_RC_COMM_ERROR},
    };
    for (const Row& row : rows) {
        agent.answer = [&](const SnmpRequest& request) {
            if (row.errorStatus < 0) {
                return std::vector<Bytes>();
            }
            return std::vector<Bytes>{
                SnmpResponse(request.id, "quarto", row.errorStatus, request.oid, BerNull())};
        };
        OVS_SNMP_VALUE value;
        EXPECT_EQ(snmpRequestOnce(kAddress, 5000, kSysUpTime, SNMP_PDU_GET, &value), row.result)
            << row.name;
    }
    network.failSendTo = true;
    OVS_SNMP_VALUE value;
    EXPECT_EQ(snmpRequestOnce(kAddress, 5000, kSysUpTime, SNMP_PDU_GET, &value), OVS_RC_COMM_ERROR);
    // Makes one socket open fail, so the request cannot get as far as sending.
    network.failOpens = 1;
    EXPECT_EQ(snmpRequestOnce(kAddress, 5000, kSysUpTime, SNMP_PDU_GET, &value), OVS_RC_COMM_ERROR);
}

TEST_F(SnmpTest, AFloodOfOldRepliesEndsWithTheRequestsTimeOut) {
    // each stale datagram costs 100 ms; 200 of them would take 20 s
    network.receiveCostMs = 100;
    agent.answer = [](const SnmpRequest& request) {
        // The id is one below the current request's, so none of these may be taken as its answer.
        // There are 200 because only 50 can be read before the deadline, so the queue never runs
        // dry.
        return std::vector<Bytes>(
            200, SnmpResponse(request.id - 1, "quarto", 0, request.oid, BerNull()));
    };
    OVS_SNMP_VALUE value;
    unsigned int start = system.NowMs();
    EXPECT_EQ(snmpRequestOnce(kAddress, 5000, kSysUpTime, SNMP_PDU_GET, &value), OVS_RC_COMM_ERROR);
    // The deadline covers the whole request. If each stale reply restarted the wait, the clock
    // would pass 5000.
    EXPECT_EQ(system.NowMs() - start, 5000u);
    std::vector<int> waits = network.ReceiveWaits();
    // At 100 ms a datagram, 5000 ms allows 50 receives. Each waits only for the time left: 5000,
    // 4900 and so on, down to 5000 - 49 * 100 = 100 for the last.
    ASSERT_EQ(waits.size(), 50u);
    EXPECT_EQ(waits.front(), 5000);
    EXPECT_EQ(waits.back(), 100);
}

TEST_F(SnmpTest, MacAddressIsTheFirstNonEmptyInterfaceAddress) {
    agent.SetOctets(kMac + ".1", {});  // loopback
    agent.SetOctets(kMac + ".2", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
    // A second usable address, there to show that the walk stops at row 2 and never reaches this
    // one.
    agent.SetOctets(kMac + ".3", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    char text[32];
    ASSERT_EQ(snmpGetMacAddress(kAddress, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "0A1B2C3D4E5F");
    std::vector<SnmpRequest> requests = agent.Requests();
    // Row 1 is fetched directly with GET. Its value is empty, so a GET-NEXT from the same
    // identifier follows and returns row 2, which ends the walk.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].pduType, SNMP_PDU_GET);
    EXPECT_EQ(requests[0].oid, kMac + ".1");
    EXPECT_EQ(requests[1].pduType, SNMP_PDU_GET_NEXT);
    EXPECT_EQ(requests[1].oid, kMac + ".1");
    EXPECT_EQ(network.ReceiveWaits(), std::vector<int>({5000, 5000}));
    // a short buffer takes whole bytes only
    char shortText[8];
    ASSERT_EQ(snmpGetMacAddress(kAddress, shortText, sizeof(shortText)), 0);
    // Each byte needs two digits, and the terminator one more place. Three bytes take 7 of the 8
    // characters; a fourth would need 9.
    EXPECT_STREQ(shortText, "0A1B2C");
}

TEST_F(SnmpTest, WalksStayInsideTheirColumn) {
    // interfaces without an address, and column 10 after missing 7 to 9
    agent.SetOctets(kMac + ".1", {});
    // The next entry in identifier order after the empty row. It holds three bytes, so a walk that
    // did not check its column would report them as an address.
    agent.SetOctets("1.3.6.1.2.1.2.2.1.10.1", {0x01, 0x02, 0x03});
    char text[32] = "untouched";
    EXPECT_EQ(snmpGetMacAddress(kAddress, text, sizeof(text)), SNMP_RC_END_OF_WALK);
    // A walk that finds nothing leaves the caller's buffer as it was.
    EXPECT_STREQ(text, "untouched");

    agent.SetInteger(kTcpPort + ".0.0.0.0.199.0.0.0.0.0", 199);
    agent.SetInteger(kTcpPort + ".0.0.0.0.515.0.0.0.0.0", 515);
    // Port 9100 appears only as a value in the following column. Finding it there would be a false
    // match, so the check below must end without success.
    agent.SetInteger("1.3.6.1.2.1.6.13.1.4.0.0.0.0.9100.0.0.0.0.0", 9100);
    EXPECT_EQ(snmpCheckTcpPort(kAddress, 515), 0);
    EXPECT_EQ(snmpCheckTcpPort(kAddress, 9100), SNMP_RC_END_OF_WALK);
    // The walk's last question is a GET-NEXT from the 515 row. Its answer lies outside the column
    // and ends the walk, so nothing is asked beyond it.
    EXPECT_EQ(agent.Requests().back().oid, kTcpPort + ".0.0.0.0.515.0.0.0.0.0");
}

// An agent that answers GET-NEXT without advancing could hold a walk forever. These rows pin down
// both guards, the check for progress and the cap on steps, and both report a communication error
// rather than a normal end of walk.
TEST_F(SnmpTest, WalksEndWhenTheAgentDoesNotMoveOn) {
    struct Row {
        const char* name;
        std::function<std::string(const std::string& requested)> next;
        // Number of requests the walk may send before giving up. In the first two rows the first
        // reply is accepted as a starting point, and the second brings no later identifier.
        int requests;
    } rows[] = {
        {"same identifier", [](const std::string& requested) { return requested; }, 2},
        {"an earlier one", [](const std::string&) { return kMac + ".0"; }, 2},
        // an endless column: every step a new row without an address
        {"1024 steps",
         [](const std::string& requested) {
             size_t dot = requested.rfind('.');
             // Raises the last arc by one, so a request for row 7 is answered as row 8. The walk
             // always makes progress here, and only the step limit can stop it.
             return kMac + "." + std::to_string(std::stoi(requested.substr(dot + 1)) + 1);
         },
         1024},
    };
    for (const Row& row : rows) {
        int requests = 0;
        agent.answer = [&](const SnmpRequest& request) {
            ++requests;
            // The value is empty in every row, so the walk never finds an address that would let
            // it finish early.
            return std::vector<Bytes>{
                SnmpResponse(request.id, "quarto", 0, row.next(request.oid), BerString(""))};
        };
        char text[32];
        EXPECT_EQ(snmpGetMacAddress(kAddress, text, sizeof(text)), OVS_RC_COMM_ERROR) << row.name;
        EXPECT_EQ(requests, row.requests) << row.name;
    }
}

TEST_F(SnmpTest, LanguageComesFromTheFirstInterpreterThatNamesOne) {
    // Rows 1 and 2 must both be passed over, one because its text names no known language and the
    // other because it is empty.
    agent.SetString(kInterpreter + ".1", "Other interpreter");
    agent.SetOctets(kInterpreter + ".2", {});
    agent.SetString(kInterpreter + ".3", "ZCM-P/L2 Version 1.0");
    agent.SetString(kInterpreter + ".4", "ZCM-P/R");
    int language = 0;
    ASSERT_EQ(snmpGetLanguageFromMib(kAddress, &language), 0);
    EXPECT_EQ(language, OVS_LANG_ZCMPL2);
    // Three requests reach row 3. Row 4 also names a language but is not asked for, since the
    // first match wins.
    EXPECT_EQ(agent.Requests().size(), 3u);

    agent.mib.clear();
    agent.SetString(kInterpreter + ".1", "Other interpreter");
    agent.SetString("1.3.6.1.2.1.43.15.1.1.6.1.1", "ZCM-P/R");  // the next column
    EXPECT_EQ(snmpGetLanguageFromMib(kAddress, &language), SNMP_RC_END_OF_WALK);
}

TEST_F(SnmpTest, AnInterpreterTextFillingTheWholeMessageIsTerminatedSafely) {
    // a reply of exactly 1024 bytes whose value ends the datagram
    std::string oid = kInterpreter + ".1";
    // Measures the fixed overhead. It uses id 2 because that is the id the real request will
    // carry, and the id's encoding is part of the size.
    Bytes empty = SnmpResponse(2, "quarto", 0, oid, BerString(""));
    // five lengths take two bytes more each once the value passes 255 bytes
    std::string text = "ZCM-P/R" + std::string(1024 - empty.size() - 10 - 7, ' ');
    agent.SetString(oid, text);
    agent.answer = [&](const SnmpRequest& request) {
        Bytes reply = SnmpResponse(request.id, "quarto", 0, oid, BerString(text));
        // Guards the arithmetic above: with any other size the text would no longer end exactly at
        // the 1024-byte limit, and the test would not cover the case it is meant for.
        EXPECT_EQ(reply.size(), 1024u);
        return std::vector<Bytes>{reply};
    };
    int language = 0;
    ASSERT_EQ(snmpGetLanguageFromMib(kAddress, &language), 0);
    EXPECT_EQ(language, OVS_LANG_ZCMPR);
}

TEST_F(SnmpTest, StatusIsTriedThreeTimesAndDecoded) {
    Bytes reply = commfakes::StatusReply({commfakes::StatusField(0x01, {0x04})});
    agent.SetOctets(snmpOidStatus, reply);
    int socket = -1;
    ASSERT_EQ(snmpOpenSocket(&socket), 0);
    OVS_STATUS status;
    ASSERT_EQ(snmpGetStatus(socket, kAddress, 0, &status), 0);
    EXPECT_EQ(agent.Requests().back().oid, snmpOidStatus);

    agent.answer = [](const SnmpRequest&) { return std::vector<Bytes>(); };
    EXPECT_EQ(snmpGetStatus(socket, kAddress, 0, &status), OVS_RC_COMM_ERROR);
    // One request for the successful call above, plus three attempts while the agent is silent.
    EXPECT_EQ(agent.Requests().size(), 4u);
    std::vector<int> waits = network.ReceiveWaits();
    // Each attempt gets the full 5000 ms; the three do not share one deadline. The parentheses
    // build a vector of three elements equal to 5000.
    EXPECT_EQ(std::vector<int>(waits.end() - 3, waits.end()), std::vector<int>(3, 5000));

    // Removing the hook makes the agent answer from its mib again, now with a value that is an
    // integer instead of an octet string.
    agent.answer = nullptr;
    agent.SetInteger(snmpOidStatus, 1);
    EXPECT_EQ(snmpGetStatus(socket, kAddress, 0, &status), OVS_RC_COMM_ERROR);
    snmpCloseSocket(&socket);
    // This variant takes no socket and manages its own, so it is called after the shared one is
    // closed. The fixture's destructor confirms that it leaves none open.
    EXPECT_EQ(snmpGetStatusAt(kAddress, &status), OVS_RC_COMM_ERROR);
}

TEST_F(SnmpTest, RawStatusNeverClaimsMoreThanItCopied) {
    Bytes reply = commfakes::StatusReply({commfakes::StatusField(0x01, {0x04})});
    agent.SetOctets(snmpOidStatus, reply);
    _tagOVS_PRINTER_ record;
    std::memset(&record, 0, sizeof(record));
    std::strcpy(record.address, kAddress);
    unsigned char buffer[1024];
    // Starts at -1, so the test can tell that the call wrote the length.
    int length = -1;
    ASSERT_EQ(snmpGetStatusRaw(&record, buffer, sizeof(buffer), &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), reply);
    // A buffer that is too small is not an error: the reply is cut, and the length reports the 5
    // bytes stored, not the size of the full reply.
    ASSERT_EQ(snmpGetStatusRaw(&record, buffer, 5, &length), 0);
    EXPECT_EQ(length, 5);

    agent.mib.clear();
    EXPECT_EQ(snmpGetStatusRaw(&record, buffer, sizeof(buffer), &length), OVS_RC_NOT_AVAILABLE);
    network.failOpens = 1;
    EXPECT_EQ(snmpGetStatusRaw(&record, buffer, sizeof(buffer), &length), OVS_RC_COMM_ERROR);
}

TEST_F(SnmpTest, InformationAndCommandsTravelAsIdentifierArcs) {
    // Pairs each information id with the exact arcs it must produce. The agent knows the reply
    // only under that identifier, so a wrong arc makes the request fail.
    struct Row {
        int id;
        const char* arcs;
    } rows[] = {
        {SNMP_INFO_STATUS, ".115.116.1.0.1"},        {SNMP_INFO_MEDIA, ".112.109.1.0.1"},
        {SNMP_INFO_MEDIA_SOURCES, ".112.109.1.0.2"}, {SNMP_INFO_SERIAL, ".99.100.1.0.0"},
        {SNMP_INFO_VERSION, ".118.105.1.0.5"},
    };
    OVS_PRINTER_INFO printer = Printer();
    for (const Row& row : rows) {
        agent.mib[kCommandPrefix + row.arcs] = PrinterReply("xx:reply;\f");
        // A null buffer with length 0 asks the library to allocate. The caller then owns the block
        // and has to return it through osSystemTable.free.
        unsigned char* buffer = nullptr;
        int length = 0;
        ASSERT_EQ(snmpGetInfo(&printer, row.id, &buffer, &length), 0) << row.id;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "xx:reply;\f");
        osSystemTable.free(buffer);
    }
    agent.mib[kCommandPrefix + ".112.101.1.0.1"] = PrinterReply("pe:OK;\f");
    EXPECT_EQ(snmpSendCommand(&printer, SNMP_COMMAND_CONTINUE), 0);
    // The longest command here. The length 14.0 is followed by 14 data bytes: six zeros and eight
    // non-zero ones.
    agent.mib[kCommandPrefix + ".114.106.14.0.0.0.0.0.0.0.90.67.77.80.82.76.105.98"] =
        PrinterReply("rj:OK;\f");
    EXPECT_EQ(snmpSendCommand(&printer, SNMP_COMMAND_JOB_RESET), 0);

    // Unknown ids have to be rejected before any network traffic, so the datagram count is taken
    // first and compared at the end.
    size_t sent = network.Sent().size();
    unsigned char* buffer = nullptr;
    int length = 0;
    EXPECT_EQ(snmpGetInfo(&printer, 15, &buffer, &length), OVS_RC_GENERAL_ERROR);
    EXPECT_EQ(snmpSendCommand(&printer, 9), OVS_RC_GENERAL_ERROR);
    EXPECT_EQ(network.Sent().size(), sent);
}

TEST_F(SnmpTest, InformationRepliesAreCutToWhatArrived) {
    OVS_PRINTER_INFO printer = Printer();
    std::string oid = kCommandPrefix + ".112.109.1.0.1";
    struct Row {
        const char* name;
        Bytes value;
        // Passed in as the length, which the call then replaces with the number of bytes
        // delivered. "pm:ok;\f" in a buffer of 4 succeeds as "pm:o".
        int capacity;  // 0: allocated by the request
        int result;
        std::string reply;
    } rows[] = {
        {"allocated", PrinterReply("pm:ok;\f"), 0, 0, "pm:ok;\f"},
        {"cut to the buffer", PrinterReply("pm:ok;\f"), 4, 0, "pm:o"},
        {"only the leading byte", BerOctets({0x00}), 16, 0, ""},
        // no leading byte at all
        {"empty", BerOctets({}), 16, OVS_RC_COMM_ERROR, ""},
        {"no string", BerInteger(1), 16, OVS_RC_COMM_ERROR, ""},
    };
    for (const Row& row : rows) {
        agent.mib[oid] = row.value;
        unsigned char storage[16];
        unsigned char* buffer = row.capacity > 0 ? storage : nullptr;
        int length = row.capacity;
        ASSERT_EQ(snmpGetInfo(&printer, SNMP_INFO_MEDIA, &buffer, &length), row.result) << row.name;
        // The contents are checked only on success; the failing rows fix nothing but the result
        // code.
        if (row.result == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), row.reply) << row.name;
        }
        if (row.capacity == 0 && buffer != nullptr) {
            osSystemTable.free(buffer);
        }
    }
    agent.mib[oid] = PrinterReply("pm:ok;\f");
    // Makes the very next allocation fail. The agent's reply is valid, so the result can only come
    // from the missing memory.
    system.FailAllocationAfter(0);
    unsigned char* buffer = nullptr;
    int length = 0;
    EXPECT_EQ(snmpGetInfo(&printer, SNMP_INFO_MEDIA, &buffer, &length), OVS_RC_NO_MEMORY);
}

// A command counts as done only if the text behind the leading byte reports OK. With
// BerString("OK") the first letter is dropped as that byte, leaving "K". An integer 0 is not
// accepted as success either.
TEST_F(SnmpTest, CommandsSucceedOnlyOnOk) {
    OVS_PRINTER_INFO printer = Printer();
    std::string oid = kCommandPrefix + ".112.101.1.0.1";
    struct Row {
        Bytes value;
        int result;
    } rows[] = {
        {PrinterReply("pe:OK;\f"), 0},
        {PrinterReply("pe:NA;\f"), OVS_RC_COMM_ERROR},
        // the leading byte is not part of the text
        {BerString("OK"), OVS_RC_COMM_ERROR},
        {BerInteger(0), OVS_RC_COMM_ERROR},
    };
    for (const Row& row : rows) {
        agent.mib[oid] = row.value;
        EXPECT_EQ(snmpSendCommand(&printer, SNMP_COMMAND_CONTINUE), row.result);
    }
    agent.mib.clear();
    // An identifier the agent does not know is a plain communication error for a command, whereas
    // the raw status request reports it as not available.
    EXPECT_EQ(snmpSendCommand(&printer, SNMP_COMMAND_CONTINUE), OVS_RC_COMM_ERROR);
}

// --- paged information ---

Bytes U16(unsigned int value) {
    // Low byte first: 600 is 0x0258 and becomes 0x58, 0x02. The page arcs in the requests use the
    // same order, there as 88.2.
    return {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
}

// The header reply announcing pages of chunk bytes.
Bytes PagedHeader(unsigned int pages, unsigned int chunk) {
    // Counting the leading byte as offset 0, the page count sits at offset 9 and the chunk size at
    // 11. The whole value is 15 bytes.
    return BerOctets(Concat({{0x00}, ToBytes("pm:xxxxx"), U16(pages), U16(chunk), {0, 0}}));
}

// One page with `declared` as its data length and `data` behind byte 23.
Bytes Page(unsigned int declared, const Bytes& data) {
    // The declared length sits at offset 17, after the leading byte and 16 characters, and four
    // zero bytes follow it. Since it is independent of data, a test can announce more than it
    // supplies.
    return BerOctets(
        Concat({{0x00}, ToBytes("pm:xxxxxxxxxxxxx"), U16(declared), Bytes(4, 0), data}));
}

// Adds an agent that serves paged replies from a table and logs what was asked. Serve may be
// called again within a test: it replaces the table but keeps the log.
class SnmpPagedTest : public SnmpTest {
protected:
    // Answers page requests from the table: index 0 the header.
    void Serve(std::vector<Bytes> pages) {
        // The table is captured by value, so it outlives the caller's temporary; the log is
        // reached through this.
        agent.answer = [this, pages](const SnmpRequest& request) {
            std::string prefix = kCommandPrefix + ".112.109.5.0.3.";
            if (request.oid.compare(0, prefix.size(), prefix) != 0) {
                return std::vector<Bytes>();
            }
            int low = std::stoi(request.oid.substr(prefix.size()));
            requested.push_back(request.oid.substr(prefix.size()));
            size_t index = static_cast<size_t>(low);
            // A page past the end of the table is refused with NA, which is how a test simulates a
            // missing page.
            Bytes value = index < pages.size() ? pages[index] : PrinterReply("pm:NA;\f");
            return std::vector<Bytes>{SnmpResponse(request.id, "quarto", 0, request.oid, value)};
        };
    }
    std::vector<std::string> requested;
};

TEST_F(SnmpPagedTest, PagesGrowTheBufferAndAreJoined) {
    Bytes first(600, 0x11);
    Bytes second(600, 0x22);
    Serve({PagedHeader(2, 600), Page(600, first), Page(600, second)});
    OVS_PRINTER_INFO printer = Printer();
    unsigned char* buffer = nullptr;
    int length = 0;
    ASSERT_EQ(snmpGetInfo(&printer, SNMP_INFO_MEDIA_EXTENDED, &buffer, &length), 0);
    // Two pages of 600 bytes exceed the 512 first allocated, so the result also proves that the
    // buffer was enlarged and that page 1 survived the move.
    ASSERT_EQ(length, 1200);
    EXPECT_EQ(Bytes(buffer, buffer + length), Concat({first, second}));
    osSystemTable.free(buffer);
    // the header asks with the capacity of 512 bytes, the pages with the chunk
    EXPECT_EQ(requested, std::vector<std::string>({"0.0.0.2", "1.0.88.2", "2.0.88.2"}));
    // one socket for all pages
    EXPECT_EQ(network.Opened(2).size(), 1u);
}

TEST_F(SnmpPagedTest, RefusedAndMalformedRepliesFreeWhatWasAllocated) {
    // A valid header for one page of 8 bytes, shared by the rows whose fault lies in the page
    // itself.
    Bytes header = PagedHeader(1, 8);
    // Failures at each stage: a refusal, an unusable header, an unusable page. A 15-byte page ends
    // before its length at offset 17. A page of 600 bytes is complete but does not fit the 512
    // allocated for an 8-byte announcement. The last row's product is 4294836225, above the
    // 2147483647 a signed 32-bit length can hold.
    struct Row {
        const char* name;
        std::vector<Bytes> pages;
        int result;
    } rows[] = {
        {"not available", {PrinterReply("pm:NA;\f")}, OVS_RC_NOT_AVAILABLE},
        {"empty answer", {PrinterReply("pm:;\f")}, OVS_RC_NOT_AVAILABLE},
        {"busy", {PrinterReply("pm:BUSY;\f")}, OVS_RC_COMM_ERROR},
        {"no string", {BerInteger(3)}, OVS_RC_COMM_ERROR},
        // short headers: 7, 9 and 13 bytes
        {"seven bytes", {BerOctets(Bytes(7, 0x20))}, OVS_RC_NOT_AVAILABLE},
        {"nine bytes", {BerOctets(Bytes(9, 0x20))}, OVS_RC_COMM_ERROR},
        {"thirteen bytes", {BerOctets(Bytes(13, 0x20))}, OVS_RC_NOT_AVAILABLE},
        // pages
        {"page cut before its length", {header, BerOctets(Bytes(15, 0x20))}, OVS_RC_COMM_ERROR},
        {"page length beyond its data", {header, Page(8, Bytes(4, 1))}, OVS_RC_COMM_ERROR},
        {"page beyond the buffer", {header, Page(600, Bytes(600, 1))}, OVS_RC_GENERAL_ERROR},
        {"page missing", {PagedHeader(2, 8), Page(8, Bytes(8, 1))}, OVS_RC_NOT_AVAILABLE},
        // 65535 pages of 65535 bytes: more than a length can say
        {"product beyond 31 bits", {PagedHeader(65535, 65535)}, OVS_RC_NOT_AVAILABLE},
    };
    OVS_PRINTER_INFO printer = Printer();
    for (const Row& row : rows) {
        Serve(row.pages);
        unsigned char* buffer = nullptr;
        int length = 0;
        EXPECT_EQ(snmpGetInfoPaged(&printer, SNMP_INFO_MEDIA_EXTENDED, &buffer, &length),
                  row.result)
            << row.name;
        EXPECT_EQ(length, 0) << row.name;
        EXPECT_EQ(buffer, nullptr) << row.name;
        // Checked per row, not just in the destructor, so that a leak is reported with the name of
        // its row.
        EXPECT_EQ(system.LiveAllocations(), 0) << row.name;
    }
}

TEST_F(SnmpPagedTest, ACallersBufferStaysTheCallers) {
    Serve({PrinterReply("pm:NA;\f")});
    OVS_PRINTER_INFO printer = Printer();
    // Taken from the library's own allocator, so that a wrong free or replacement inside the call
    // would be possible and would show up here.
    unsigned char* buffer = static_cast<unsigned char*>(osSystemTable.alloc(64));
    unsigned char* given = buffer;
    int length = 64;
    EXPECT_EQ(snmpGetInfoPaged(&printer, SNMP_INFO_MEDIA_EXTENDED, &buffer, &length),
              OVS_RC_NOT_AVAILABLE);
    // On failure the caller keeps the same block and still has to free it; only the length is
    // cleared.
    EXPECT_EQ(buffer, given);
    EXPECT_EQ(length, 0);
    // a page that fits keeps the buffer too
    Serve({PagedHeader(1, 8), Page(8, Bytes(8, 7))});
    // The failed call left 0 here. The length is the capacity on input, so it has to be set again
    // before the buffer is reused.
    length = 64;
    ASSERT_EQ(snmpGetInfoPaged(&printer, SNMP_INFO_MEDIA_EXTENDED, &buffer, &length), 0);
    EXPECT_EQ(buffer, given);
    EXPECT_EQ(Bytes(buffer, buffer + length), Bytes(8, 7));
    // The log was not reset by the second Serve, so entry 0 is the header request of the first
    // call. It announces the caller's 64 bytes instead of the default 512.
    EXPECT_EQ(requested[0], "0.0.64.0");
    osSystemTable.free(buffer);
}

// --- datagrams that are not the answer ---

// A message with the PDU `pdu` and the binding list's contents `bindings`.
Bytes Message(unsigned char pdu, int id, const Bytes& bindings) {
    // Builds by hand what SnmpResponse is not used for: another PDU type, an empty binding list or
    // broken bindings. The three integers in the PDU are the id, an error status of 0 and an error
    // index of 0. The bindings go in unchecked, while the lengths around them stay correct.
    return commfakes::BerTlv(
        SNMP_TAG_SEQUENCE,
        Concat({BerInteger(0), BerString("quarto"),
                commfakes::BerTlv(pdu, Concat({BerInteger(id), BerInteger(0), BerInteger(0),
                                               commfakes::BerTlv(SNMP_TAG_SEQUENCE, bindings)}))}));
}

// One binding of the identifier and a value's whole TLV.
Bytes Binding(const std::string& oid, const Bytes& value) {
    // The value brings its own tag and length, so a test can pass one whose length is malformed.
    return commfakes::BerTlv(SNMP_TAG_SEQUENCE, Concat({commfakes::BerOid(oid), value}));
}

// One datagram that reaches a request's socket ahead of its answer. Made
// from the request and the answer the agent gives it.
struct Stray {
    const char* name;
    // Returns source address and port along with the bytes, so that a stray can differ from the
    // real answer in its origin alone.
    std::function<commfakes::Datagram(const SnmpRequest&, const Bytes&)> make;
};

// An answer that would be read if it were taken: its value differs.
Bytes Impostor(int id, const SnmpRequest& request) {
    // Well formed, without error status and for the requested identifier. If it were accepted, the
    // caller would see the text "stray" where it expects something else, and the test would fail.
    return SnmpResponse(id, "quarto", 0, request.oid, BerString("stray"));
}

// Every entry has to be skipped without ending the request. The order is significant, because
// AnAnswerWithThisIdKeepsItsOutcome picks the entry at index 2.
const Stray kStrays[] = {
    // from the printer's address and port
    {"a cut copy of the answer",
     [](const SnmpRequest&, const Bytes& answer) {
         // Dropping the last three bytes leaves an outer length that promises more than the
         // datagram holds.
         return commfakes::Datagram{kAddress, 161, Bytes(answer.begin(), answer.end() - 3)};
     }},
    {"random bytes",
     [](const SnmpRequest&, const Bytes&) {
         // a SEQUENCE tag, then a length of 0x3C7 beyond the 12 bytes there are
         return commfakes::Datagram{
             kAddress,
             161,
             {0x30, 0x82, 0x03, 0xC7, 0x5E, 0x01, 0xA2, 0xF4, 0x00, 0x9B, 0x17, 0x66}};
     }},
    {"a higher id",
     [](const SnmpRequest& request, const Bytes&) {
         return commfakes::Datagram{kAddress, 161, Impostor(request.id + 1, request)};
     }},
    {"a lower id",
     [](const SnmpRequest& request, const Bytes&) {
         return commfakes::Datagram{kAddress, 161, Impostor(request.id - 1, request)};
     }},
    {"this id, a binding that does not decode",
     [](const SnmpRequest& request, const Bytes&) {
         // 30 05: five bytes announced, three there (an identifier cut short)
         return commfakes::Datagram{
             kAddress, 161, Message(SNMP_PDU_RESPONSE, request.id, {0x30, 0x05, 0x06, 0x01, 0x2B})};
     }},
    {"this id in a GetRequest",
     [](const SnmpRequest& request, const Bytes&) {
         // Both the id and the binding are right; only the PDU type shows that this is a request
         // and not a response.
         return commfakes::Datagram{
             kAddress, 161,
             Message(SNMP_PDU_GET, request.id, Binding(request.oid, BerString("stray")))};
     }},
    // this id from elsewhere
    {"this id from another address",
     [](const SnmpRequest& request, const Bytes&) {
         // This message would be accepted from the printer. Only the sender's address gives it
         // away, as only the port does in the next entry.
         return commfakes::Datagram{"192.0.2.99", 161, Impostor(request.id, request)};
     }},
    {"this id from another port",
     [](const SnmpRequest& request, const Bytes&) {
         return commfakes::Datagram{kAddress, 1161, Impostor(request.id, request)};
     }},
};

class SnmpStrayTest : public SnmpTest {
protected:
    // Serves the agent with the stray ahead of every answer; with `answers`
    // false the stray comes alone.
    void ServeWithStray(const Stray& stray, bool answers = true) {
        // Takes over the handling of datagrams, so it has to decode, record and answer each
        // request itself. The stray is held by reference and must outlive the handler, which the
        // entries of kStrays do.
        network.onDatagram = [this, &stray, answers](int socket, const commfakes::Datagram& sent) {
            SnmpRequest request = commfakes::DecodeRequest(sent.bytes);
            agent.Record(request);
            std::vector<Bytes> replies =
                agent.answer ? agent.answer(request) : agent.Answer(request);
            // The stray is derived from exactly one answer, so hooks that return none or several
            // cannot be used with this helper. The answer is computed even when it is not
            // delivered.
            ASSERT_EQ(replies.size(), 1u);
            commfakes::Datagram first = stray.make(request, replies[0]);
            // Delivered first so that the request has to read and discard it before it can reach
            // the real answer.
            network.Deliver(socket, first.address, first.port, first.bytes);
            if (answers) {
                network.Deliver(socket, kAddress, 161, replies[0]);
            }
        };
    }
};

TEST_F(SnmpStrayTest, RequestsTakeTheAnswerBehindAStray) {
    agent.SetInteger(kSysUpTime, 4711);
    agent.SetOctets(kMac + ".1", {});
    // With row 1 empty, the walk needs two requests, so it meets a stray on its first step and
    // again on its GET-NEXT.
    agent.SetOctets(kMac + ".2", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
    agent.mib[kCommandPrefix + ".118.105.1.0.5"] = PrinterReply("vi:00:AB12;\f");
    // a header of one page of 8 bytes (asked with the capacity 512), and the page
    agent.mib[kCommandPrefix + ".112.109.5.0.3.0.0.0.2"] = PagedHeader(1, 8);
    agent.mib[kCommandPrefix + ".112.109.5.0.3.1.0.8.0"] = Page(8, Bytes(8, 0x5A));
    for (const Stray& stray : kStrays) {
        ServeWithStray(stray);
        // one request
        OVS_SNMP_VALUE value;
        ASSERT_EQ(snmpRequestOnce(kAddress, 5000, kSysUpTime, SNMP_PDU_GET, &value), 0)
            << stray.name;
        EXPECT_EQ(value.type, SNMP_TAG_INTEGER) << stray.name;
        EXPECT_EQ(value.integer, 4711) << stray.name;
        // every step of a walk
        char mac[32] = "";
        EXPECT_EQ(snmpGetMacAddress(kAddress, mac, sizeof(mac)), 0) << stray.name;
        EXPECT_STREQ(mac, "0A1B2C3D4E5F") << stray.name;
        // an information request
        OVS_PRINTER_INFO printer = Printer();
        unsigned char* reply = nullptr;
        int length = 0;
        ASSERT_EQ(snmpGetInfo(&printer, SNMP_INFO_VERSION, &reply, &length), 0) << stray.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), "vi:00:AB12;\f")
            << stray.name;
        osSystemTable.free(reply);
        // every page of a paged one
        reply = nullptr;
        length = 0;
        ASSERT_EQ(snmpGetInfoPaged(&printer, SNMP_INFO_MEDIA_EXTENDED, &reply, &length), 0)
            << stray.name;
        EXPECT_EQ(Bytes(reply, reply + length), Bytes(8, 0x5A)) << stray.name;
        osSystemTable.free(reply);
    }
}

TEST_F(SnmpStrayTest, AStrayAloneEndsTheRequestAtItsOneDeadline) {
    // each datagram read costs 100 ms of the request's 5000
    network.receiveCostMs = 100;
    agent.SetInteger(kSysUpTime, 4711);
    for (const Stray& stray : kStrays) {
        ServeWithStray(stray, false);
        // The list of waits grows over the whole test. Remembering its size lets each stray be
        // judged by its own receives.
        size_t before = network.ReceiveWaits().size();
        unsigned int start = system.NowMs();
        OVS_SNMP_VALUE value;
        EXPECT_EQ(snmpRequestOnce(kAddress, 5000, kSysUpTime, SNMP_PDU_GET, &value),
                  OVS_RC_COMM_ERROR)
            << stray.name;
        EXPECT_EQ(system.NowMs() - start, 5000u) << stray.name;
        std::vector<int> waits = network.ReceiveWaits();
        // The first receive reads the stray and uses up 100 ms. The second may wait only for the
        // remaining 4900 and finds nothing, which makes 5000 in total.
        EXPECT_EQ(std::vector<int>(waits.begin() + static_cast<long>(before), waits.end()),
                  std::vector<int>({5000, 4900}))
            << stray.name;
    }
}

// A skipped stray must not change how the real answer is judged. A complete response with the
// right id settles the request even if it is an error or has no binding; it is not passed over
// like a datagram that fails to decode, which would end in a time-out.
TEST_F(SnmpStrayTest, AnAnswerWithThisIdKeepsItsOutcome) {
    const Stray& higher = kStrays[2];
    // Stops the test if kStrays is reordered, since the index above would then pick another kind
    // of stray.
    ASSERT_STREQ(higher.name, "a higher id");
    struct Row {
        const char* name;
        std::function<Bytes(int id)> answer;
        int result;
    } rows[] = {
        {"noSuchName", [](int id) { return SnmpResponse(id, "quarto", 2, kSysUpTime, BerNull()); },
         OVS_RC_NOT_AVAILABLE},
        {"genErr", [](int id) { return SnmpResponse(id, "quarto", 5, kSysUpTime, BerNull()); },
         OVS_RC_COMM_ERROR},
        {"no binding", [](int id) { return Message(SNMP_PDU_RESPONSE, id, {}); },
         OVS_RC_COMM_ERROR},
        // a value's length in five bytes: 85 00 00 00 00 01
        {"a length of five bytes",
         [](int id) {
             // The tag 0x04 is followed by 0x85, meaning five length bytes, which spell a length
             // of 1 for the single byte 0x41. The surrounding lengths are correct, so the
             // oversized length field is all that is unusual, and it has its own result code.
             return Message(SNMP_PDU_RESPONSE, id,
                            Binding(kSysUpTime, {0x04, 0x85, 0, 0, 0, 0, 1, 0x41}));
         },
         OVS_RC_NO_MEMORY},
    };
    for (const Row& row : rows) {
        agent.answer = [&](const SnmpRequest& request) {
            return std::vector<Bytes>{row.answer(request.id)};
        };
        ServeWithStray(higher);
        OVS_SNMP_VALUE value;
        EXPECT_EQ(snmpRequestOnce(kAddress, 5000, kSysUpTime, SNMP_PDU_GET, &value), row.result)
            << row.name;
    }
}

}  // namespace
