// LPR and raw jobs over a fake network: the preamble's bytes and waits, job
// numbers, connections per page, writes, resets and the status flags.
#include "comm/lib/net_jobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/lib/library.h"
#include "comm/lib/net_jobs_private.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/snmp_agent.h"
#include "comm/lib/usb.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::FakeNetwork;
using commfakes::FakeSystem;
using commfakes::SnmpAgent;
using commfakes::SnmpRequest;
using commfakes::StatusField;
using commfakes::StatusReply;
using commfakes::ToBytes;

const char* const kAddress = "192.0.2.20";
// The tail carries the command one byte per arc: 114.106 is "rj", as in the "rj:OK" reply scripted
// for the reset test, then 14.0 is a length, low byte first, for the 14 arcs behind it.
const std::string kResetOid =
    "1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.114.106.14.0.0.0.0.0.0.0.90.67.77.80.82.76.105.98";

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each test drives the entries against one fake printer that answers on two paths: its SNMP agent
// for status and commands, and an LPD that acknowledges stream messages. Tests steer it through
// `refuseAt`, `silentAt` and SetState.
class NetJobsTest : public ::testing::Test {
protected:
    NetJobsTest() : network(&system), agent(kAddress) {
        // The job counter is a global that outlives a test, so it starts at 0 here and the first
        // job of a test is number 1.
        lprJobNumber = 0;
        commfakes::ServeAgents(network, {&agent});
        // The printer's LPD acknowledges each message with a zero byte; it
        // refuses message `refuseAt` and stays silent on `silentAt`.
        network.onStreamSend = [this](int socket, const Bytes&) {
            // Messages are counted per socket, so a new connection starts again at message 1. Job
            // data counts as well, not just the preamble.
            ++messages[socket];
            if (messages[socket] == silentAt) {
                return;
            }
            unsigned char answer = messages[socket] == refuseAt ? 0x01 : 0x00;
            network.QueueRead(socket, {answer});
        };
        SetState(4);
        // One way LPR is the default. Tests that need a status socket or status replies add
        // OVS_INIT_BIDIRECTIONAL themselves.
        std::memset(&printer, 0, sizeof(printer));
        std::strcpy(printer.address, kAddress);
        printer.kind = OVS_KIND_LPR;
        printer.tcpPort = LPR_PORT;
    }
    ~NetJobsTest() override {
        // A test may end with its job still open. Closing both transports covers either kind, and
        // the one without a connection just returns an error that is ignored here. Sockets and
        // allocations are counted afterwards, so a leak in any test fails that test.
        lprJobClose(&printer, 0);
        rawJobClose(&printer, 0);
        EXPECT_EQ(network.OpenCount(), 0);
        EXPECT_EQ(system.LiveAllocations(), 0);
    }

    // The printer state byte of its status reply, and one more field.
    void SetState(unsigned char state, const Bytes& extra = {}) {
        Bytes field = StatusField(0x01, {state});
        agent.SetOctets(snmpOidStatus,
                        extra.empty() ? StatusReply({field}) : StatusReply({field, extra}));
    }

    // Lists the stream sockets opened so far, closed ones included, in order of opening. back() is
    // therefore the newest connection and size() counts connections over the whole test. Kind 2 is
    // the status socket.
    std::vector<int> StreamSockets() const { return network.Opened(1); }

    // Members are built in this order, and `network` takes the address of `system`, so `system`
    // has to stay in front of it.
    FakeSystem system;
    FakeNetwork network;
    SnmpAgent agent;
    OVS_PRINTER_INFO printer;
    std::map<int, int> messages;
    // Both positions count from 1, so 0 matches no message and switches the behaviour off.
    int refuseAt = 0;
    int silentAt = 0;
};

TEST_F(NetJobsTest, PreambleOfJobTwelveAnnouncesItsFiles) {
    lprJobNumber = 11;
    ASSERT_EQ(lprJobOpen(&printer, 0x40), 0);
    ASSERT_EQ(StreamSockets().size(), 1u);
    int socket = StreamSockets()[0];
    EXPECT_EQ(network.ConnectedTo(socket), "192.0.2.20:515");
    const std::string control =
        "Hzcmpr-lib\nPorvik\nvdfA12zcmpr-lib\nUdfA12zcmpr-lib\nNorvik.prn\n";
    // The announced size must equal the control file's length without its closing zero byte: 11 +
    // 7 + 16 + 16 + 11 = 61. The job number appears in two of the lines, so a one-digit number
    // would make it 59.
    ASSERT_EQ(control.size(), 61u);
    // The literals are split after \x02 and \x03 because a hex escape takes in every hex digit
    // that follows, here the digits of the sizes. The zero byte is appended as a string of its
    // own, since a literal would end there. The data file size is 1000 times 2^30, announced
    // before any data is known.
    std::string expected = std::string("\x02P1\n") +
                           "\x02"
                           "61 cfA12zcmpr-lib\n" +
                           control + std::string(1, '\0') +
                           "\x03"
                           "1073741824000 dfA12zcmpr-lib\n";
    EXPECT_EQ(Text(network.StreamBytes(socket)), expected);
    // Four messages, each sent and then acknowledged: the queue, the control file's announcement,
    // the control file together with its zero byte, and the data file's announcement.
    EXPECT_EQ(network.SendWaits(), std::vector<int>(4, 500));
    EXPECT_EQ(network.ReceiveWaits(), std::vector<int>(4, 5000));
    // without bidirectional communication no status socket
    EXPECT_TRUE(network.Opened(2).empty());
}

TEST_F(NetJobsTest, JobNumbersRunFromOneToNineHundredNinetyNineThenZero) {
    struct Row {
        int counter;
        int next;
    } rows[] = {{0, 1}, {1, 2}, {998, 999}, {999, 0}};
    // The rows follow counter + 1 modulo 1000: 998 gives 999, and 999 gives 0. Zero is thus a
    // valid number after a wrap, although a fresh counter starts with 1.
    for (const Row& row : rows) {
        lprJobNumber = row.counter;
        EXPECT_EQ(lprNextJobNumber(), row.next) << row.counter;
    }
}

TEST_F(NetJobsTest, ARefusalOrSilenceEndsThePreambleWithAClosedSocket) {
    struct Row {
        const char* name;
        int refuseAt;
        int silentAt;
    } rows[] = {
        {"queue refused", 1, 0},           {"control file announcement refused", 2, 0},
        {"control file refused", 3, 0},    {"data file announcement refused", 4, 0},
        {"silence after the queue", 0, 1}, {"silence after the data file announcement", 0, 4},
    };
    for (const Row& row : rows) {
        refuseAt = row.refuseAt;
        silentAt = row.silentAt;
        // The counts are keyed by socket, so they are dropped in case a socket number comes back
        // for the next row.
        messages.clear();
        unsigned int start = system.NowMs();
        EXPECT_EQ(lprJobOpen(&printer, 0x40), OVS_RC_COMM_ERROR) << row.name;
        int socket = StreamSockets().back();
        EXPECT_EQ(network.Shutdowns(socket), std::vector<int>({1, 2, 3})) << row.name;
        EXPECT_EQ(network.OpenCount(), 0) << row.name;
        // The clock is virtual. A refusal arrives at once and costs no time, while silence costs
        // one receive wait of 5000 ms, whether at message 1 or at message 4, because the earlier
        // answers took no time.
        EXPECT_EQ(system.NowMs() - start, row.silentAt != 0 ? 5000u : 0u) << row.name;
        int written = 0;
        // A failed open leaves no current connection, so a write afterwards finds no job rather
        // than a dead socket.
        EXPECT_EQ(lprJobWrite(&printer, ToBytes("x").data(), 1, &written), OVS_RC_NO_JOB);
    }
    // a refused connection
    network.acceptConnect = [](const std::string&, unsigned short) { return false; };
    EXPECT_EQ(lprJobOpen(&printer, 0x40), OVS_RC_COMM_ERROR);
}

TEST_F(NetJobsTest, OpenFailuresLeaveNothingBehind) {
    // The argument is the number of allocations that still succeed: 0 fails the first one, 1 lets
    // the connection through and fails the work buffer.
    system.FailAllocationAfter(0);  // the connection
    EXPECT_EQ(lprJobOpen(&printer, 0x40), OVS_RC_NO_MEMORY);
    system.FailAllocationAfter(1);  // the preamble's work buffer
    EXPECT_EQ(lprJobOpen(&printer, 0x40), OVS_RC_NO_MEMORY);
    // the status socket of a bidirectional printer: the job socket closes again
    printer.kind |= OVS_INIT_BIDIRECTIONAL;
    network.failOpensOfKind = 2;
    EXPECT_EQ(lprJobOpen(&printer, 0x40), OVS_RC_COMM_ERROR);
    // Opened sockets stay listed after closing, so a count of one also shows that the two opens
    // without memory failed before they opened a stream socket.
    ASSERT_EQ(StreamSockets().size(), 1u);
    EXPECT_EQ(network.Shutdowns(StreamSockets()[0]), std::vector<int>({1, 2, 3}));
    network.failOpensOfKind = 0;
    // one connection at a time
    ASSERT_EQ(lprJobOpen(&printer, 0x40), 0);
    EXPECT_EQ(lprJobOpen(&printer, 0x40), OVS_RC_JOB_OPEN);
    // LPR and raw jobs share the single current connection, so an open LPR job blocks a raw one as
    // well.
    EXPECT_EQ(rawJobOpen(&printer, 0x80), OVS_RC_JOB_OPEN);
    EXPECT_EQ(lprJobClose(&printer, 0x40), 0);
    EXPECT_EQ(lprJobClose(&printer, 0x40), OVS_RC_NO_JOB);
}

TEST_F(NetJobsTest, EntriesNeedAConnectionOfTheirTransport) {
    OVS_STATUS status;
    int written = 0;
    const unsigned char byte = 'x';
    // The first pass runs without any connection. The second runs with a raw job open, which shows
    // that the LPR entries check the transport of the connection and not merely that there is one.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(lprJobClose(&printer, 0), OVS_RC_NO_JOB);
        EXPECT_EQ(lprJobReopen(&printer, 0), OVS_RC_NO_JOB);
        EXPECT_EQ(lprJobWrite(&printer, &byte, 1, &written), OVS_RC_NO_JOB);
        EXPECT_EQ(lprJobReset(&printer, 1), OVS_RC_NO_JOB);
        EXPECT_EQ(lprPageStart(&printer), OVS_RC_NO_JOB);
        EXPECT_EQ(lprPageEnd(&printer), OVS_RC_NO_JOB);
        EXPECT_EQ(lprJobGetStatus(&printer, &status), OVS_RC_NO_JOB);
        // the second pass with a raw job open
        if (pass == 0) {
            printer.tcpPort = RAW_PORT;
            ASSERT_EQ(rawJobOpen(&printer, 0x80), 0);
        }
    }
    // The raw job still accepts data, so the refused LPR close and reset did not touch it.
    EXPECT_EQ(rawJobWrite(&printer, &byte, 1, &written), 0);
}

TEST_F(NetJobsTest, WritesWaitByBidirectionalityAndReportTheirCount) {
    // The wait depends on the printer's kind: 100 ms if bidirectional, 180000 ms if one way. A
    // send result of -2, the time-out, is passed on as it is, while -1 becomes OVS_RC_COMM_ERROR.
    struct Row {
        const char* name;
        unsigned int kind;
        int sendResult;
        int result;
        int written;
        int waitMs;
    } rows[] = {
        {"bidirectional", OVS_KIND_LPR | OVS_INIT_BIDIRECTIONAL, 0, 0, 3, 100},
        {"one way", OVS_KIND_LPR, 0, 0, 3, 180000},
        {"time-out", OVS_KIND_LPR, -2, -2, 0, 180000},
        {"error", OVS_KIND_LPR | OVS_INIT_BIDIRECTIONAL, -1, OVS_RC_COMM_ERROR, 0, 100},
    };
    for (const Row& row : rows) {
        printer.kind = row.kind;
        ASSERT_EQ(lprJobOpen(&printer, 0x40), 0) << row.name;
        // Set after the open, because the preamble goes out through the same fake send and would
        // fail first. It is put back to 0 below so that the next row can open its job.
        network.sendResult = row.sendResult;
        // Starting at -1 shows that the count is stored on failure too, as 0.
        int written = -1;
        EXPECT_EQ(lprJobWrite(&printer, ToBytes("abc").data(), 3, &written), row.result)
            << row.name;
        EXPECT_EQ(written, row.written) << row.name;
        EXPECT_EQ(network.SendWaits().back(), row.waitMs) << row.name;
        network.sendResult = 0;
        EXPECT_EQ(lprJobClose(&printer, 0x40), 0);
    }
}

TEST_F(NetJobsTest, PageEndThenPageStartIsANewConnectionWithTheNextNumber) {
    ASSERT_EQ(lprJobOpen(&printer, 0x40), 0);
    int written = 0;
    ASSERT_EQ(lprJobWrite(&printer, ToBytes("page one").data(), 8, &written), 0);
    // Page end closes the stream but keeps the job, so the page start that follows can connect
    // again and send a whole preamble with number 2.
    ASSERT_EQ(lprPageEnd(&printer), 0);
    ASSERT_EQ(lprPageStart(&printer), 0);
    ASSERT_EQ(lprJobWrite(&printer, ToBytes("page two").data(), 8, &written), 0);
    std::vector<int> sockets = StreamSockets();
    ASSERT_EQ(sockets.size(), 2u);
    EXPECT_EQ(network.Shutdowns(sockets[0]), std::vector<int>({1, 2, 3}));
    std::string first = Text(network.StreamBytes(sockets[0]));
    std::string second = Text(network.StreamBytes(sockets[1]));
    EXPECT_NE(first.find("cfA1zcmpr-lib"), std::string::npos);
    // The data follows the preamble directly, so the page is the last 8 bytes of its connection.
    EXPECT_EQ(first.substr(first.size() - 8), "page one");
    EXPECT_NE(second.find("cfA2zcmpr-lib"), std::string::npos);
    EXPECT_EQ(second.substr(second.size() - 8), "page two");
    // a page start on an open connection connects nothing
    ASSERT_EQ(lprPageStart(&printer), 0);
    ASSERT_EQ(lprJobReopen(&printer, 0x40), 0);
    EXPECT_EQ(StreamSockets().size(), 2u);
}

TEST_F(NetJobsTest, ResetSendsTheResetCommandOnceTheJobStartedUnlessCancelled) {
    agent.SetOctets(kResetOid, Concat({{0x00}, ToBytes("rj:OK;\f")}));
    struct Row {
        const char* name;
        int headerSent;
        int cancelled;  // the job's cancelled mark
        size_t requests;
    } rows[] = {
        {"before the job started", 0, 0, 0},
        {"started", 1, 0, 1},
        {"started, then cancelled at the printer", 1, 1, 0},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(lprJobOpen(&printer, 0x40), 0) << row.name;
        ovsLibrary.job.cancelled = row.cancelled;
        // The agent's log runs on across the rows, so each row compares against the count before
        // its own reset.
        size_t before = agent.Requests().size();
        EXPECT_EQ(lprJobReset(&printer, row.headerSent), 0) << row.name;
        ovsLibrary.job.cancelled = 0;
        EXPECT_EQ(agent.Requests().size() - before, row.requests) << row.name;
        if (row.requests != 0) {
            EXPECT_EQ(agent.Requests().back().oid, kResetOid) << row.name;
        }
        // The stream is closed in each row, whether or not a command went out. The connection
        // itself stays, marked `resetSent`, and still needs its close.
        EXPECT_EQ(network.Shutdowns(StreamSockets().back()), std::vector<int>({1, 2, 3}));
        EXPECT_EQ(netCurrentConnection->resetSent, 1) << row.name;
        EXPECT_EQ(lprJobClose(&printer, 0x40), 0);
    }
    // With an empty MIB the reset command gets no usable answer, and the reset reports that
    // failure. The job stays open for the fixture to close.
    agent.mib.clear();
    ASSERT_EQ(lprJobOpen(&printer, 0x40), 0);
    EXPECT_EQ(lprJobReset(&printer, 1), OVS_RC_COMM_ERROR);
}

TEST_F(NetJobsTest, StatusWithJobFlags) {
    const Bytes cancelled = StatusField(0x13, {0x81});
    // The same printer state reads differently with and without a job: busy (3) gives 1 when no
    // job is open and 8 during ours. `ended` is set by the cancelled field, or by a sent reset
    // while the printer is still busy. Once it is ready (4) again, the status query itself clears
    // `resetSent`, and `ended` is 0.
    struct Row {
        const char* name;
        unsigned char state;  // status byte: 3 busy, 4 ready, 1 other
        bool cancel;
        bool jobOpen;
        bool pageEnded;
        bool resetSent;
        int printing;
        int ended;
        int outState;
        bool resetSentAfter;
    } rows[] = {
        // without a job
        {"ready, no job", 4, false, false, false, false, 1, 0, 16, false},
        {"busy for another", 3, false, false, false, false, 0, 0, 1, false},
        // during a job
        {"busy with our job", 3, false, true, false, false, 1, 0, 8, false},
        {"between pages", 1, false, true, true, false, 1, 0, 2, false},
        {"cancelled at the printer", 3, true, true, false, false, 1, 1, 8, false},
        {"reset, still busy", 3, false, true, false, true, 1, 1, 8, true},
        {"reset, ready again", 4, false, true, false, true, 1, 0, 16, false},
    };
    printer.kind |= OVS_INIT_BIDIRECTIONAL;
    for (const Row& row : rows) {
        SetState(row.state, row.cancel ? cancelled : Bytes());
        if (row.jobOpen) {
            ASSERT_EQ(lprJobOpen(&printer, 0x40), 0) << row.name;
            if (row.pageEnded) {
                lprPageEnd(&printer);
            }
            // Set directly instead of through lprJobReset, which would also close the stream and
            // send the command.
            netCurrentConnection->resetSent = row.resetSent;
        }
        OVS_STATUS status;
        int printing = -1;
        int ended = -1;
        EXPECT_EQ(lprJobGetStatusEx(&printer, &status, &printing, &ended), 0) << row.name;
        EXPECT_EQ(printing, row.printing) << row.name;
        EXPECT_EQ(ended, row.ended) << row.name;
        EXPECT_EQ(status.state, row.outState) << row.name;
        if (row.jobOpen) {
            EXPECT_EQ(netCurrentConnection->resetSent != 0, row.resetSentAfter) << row.name;
            lprJobClose(&printer, 0x40);
        }
    }
    // a failed query clears both flags; one way printers have no status
    agent.mib.clear();
    OVS_STATUS status;
    int printing = -1;
    int ended = -1;
    // Unlike lprJobGetStatus, this entry works without an open job, so the error here comes from
    // the missing answer and not from a missing connection.
    EXPECT_EQ(lprJobGetStatusEx(&printer, &status, &printing, &ended), OVS_RC_NOT_AVAILABLE);
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(ended, 0);
    printer.kind = OVS_KIND_LPR;
    EXPECT_EQ(lprJobGetStatusEx(&printer, &status, &printing, &ended), OVS_RC_NOT_BIDIRECTIONAL);
}

TEST_F(NetJobsTest, JobStatusUsesTheConnectionsSocketAndTheBoundModel) {
    printer.kind |= OVS_INIT_BIDIRECTIONAL;
    printer.modelId = 0x1234;
    lprBindStatusOps(&printer);
    ASSERT_EQ(lprJobOpen(&printer, 0x40), 0);
    OVS_STATUS status;
    ASSERT_EQ(lprJobGetStatus(&printer, &status), 0);
    EXPECT_EQ(status.state, 16);
    // The query leaves from the socket that was opened with the job, not from one opened for the
    // query.
    EXPECT_EQ(network.SentFrom().back(), netCurrentConnection->snmpSocket);
    // The binding is not part of the fixture, so it is set back for model 0 before the test ends.
    printer.modelId = 0;
    lprBindStatusOps(&printer);
}

TEST_F(NetJobsTest, RawJobsConnectOnlyToAReadyPrinter) {
    printer.kind = OVS_KIND_RAW | OVS_INIT_BIDIRECTIONAL;
    printer.tcpPort = RAW_PORT;
    struct Row {
        const char* name;
        unsigned char state;
        bool answers;
        int result;
    } rows[] = {
        {"ready", 4, true, 0},
        {"busy", 3, true, OVS_RC_NOT_READY},
        {"printing elsewhere", 1, true, OVS_RC_NOT_READY},
        {"no status", 4, false, OVS_RC_NOT_AVAILABLE},
    };
    for (const Row& row : rows) {
        // Writes the status object anew for each row. The last row then clears the MIB, so its
        // state of 4 is never seen.
        SetState(row.state);
        if (!row.answers) {
            agent.mib.clear();
        }
        // A printer that is not ready must be turned away before any stream socket is opened,
        // which an unchanged count shows.
        size_t streams = StreamSockets().size();
        EXPECT_EQ(rawJobOpen(&printer, 0x80), row.result) << row.name;
        if (row.result == 0) {
            EXPECT_EQ(network.ConnectedTo(StreamSockets().back()), "192.0.2.20:9100");
            // no preamble: the job's bytes are the data
            int written = 0;
            ASSERT_EQ(rawJobWrite(&printer, ToBytes("data").data(), 4, &written), 0);
            EXPECT_EQ(Text(network.StreamBytes(StreamSockets().back())), "data");
            EXPECT_EQ(rawJobClose(&printer, 0x80), 0);
        } else {
            EXPECT_EQ(StreamSockets().size(), streams) << row.name;
        }
    }
    // one way: no status query before connecting
    printer.kind = OVS_KIND_RAW;
    // The MIB is still empty from the last row, so this open could not succeed if it depended on a
    // status reply.
    size_t queries = agent.Requests().size();
    ASSERT_EQ(rawJobOpen(&printer, 0x80), 0);
    EXPECT_EQ(agent.Requests().size(), queries);
}

TEST_F(NetJobsTest, PortsAndPassThroughs) {
    EXPECT_EQ(lprGetPort(), 515);
    EXPECT_EQ(rawGetPort(), 9100);
    agent.SetOctets("1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.112.101.1.0.1",
                    Concat({{0x00}, ToBytes("pe:OK;\f")}));
    // Command 8 goes out as the object ending in 112.101.1.0.1, "pe" with one byte of data. No job
    // is open here, so neither transport needs a connection for it.
    EXPECT_EQ(lprSendCommand(&printer, 8), 0);
    EXPECT_EQ(rawSendCommand(&printer, 8), 0);
    agent.SetOctets("1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.99.100.1.0.0",
                    Concat({{0x00}, ToBytes("cd:serial")}));
    unsigned char* buffer = nullptr;
    int length = 0;
    ASSERT_EQ(lprGetInfo(&printer, 18, &buffer, &length), 0);
    // The value's leading zero byte is not handed on: 10 bytes are scripted and 9 come back.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "cd:serial");
    // The reply buffer belongs to the caller and goes back through the system table. Without this
    // the fixture's allocation count would not be zero.
    osSystemTable.free(buffer);
}

}  // namespace
