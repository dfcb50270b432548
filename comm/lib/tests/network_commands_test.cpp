// The library's network half over a fake network with scripted agents and a
// virtual clock: the UDP exchange of the bridge's requests, status replies,
// commands as raw network jobs, the LPR search through the library's entries
// and the network branches of information, job operations and continue.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/lib/api.h"
#include "comm/lib/discovery.h"
#include "comm/lib/net_jobs.h"
#include "comm/lib/net_jobs_private.h"
#include "comm/lib/snmp.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/library_fixture.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

using commfakes::BerOctets;
using commfakes::Bytes;
using commfakes::Concat;
using commfakes::Datagram;
using commfakes::FakeNetwork;
using commfakes::FakeSystem;
using commfakes::PrinterSetup;
using commfakes::SnmpAgent;
using commfakes::SnmpResponse;
using commfakes::ToBytes;

const char* const kAddress = "192.0.2.40";
// A remote-command request as the bridge wraps "vi" 01 00 05.
const std::string kCommandOid = "1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.118.105.1.0.5";

Bytes Request(int id) {
    OVS_SNMP_VARBIND binding;
    std::memset(&binding, 0, sizeof(binding));
    binding.oid = const_cast<char*>(kCommandOid.c_str());
    binding.value.type = SNMP_TAG_NULL;
    unsigned char buffer[SNMP_MESSAGE_SIZE];
    int length = 0;
    EXPECT_EQ(snmpBuildMessage(buffer, SNMP_PDU_GET, "quarto", id, &binding, 1, &length), 0);
    return Bytes(buffer, buffer + length);
}

Bytes Answer(int id) {
    return SnmpResponse(id, "quarto", 0, kCommandOid,
                        BerOctets(Concat({{0x00}, ToBytes("vi:00:AB12;\f")})));
}

// An answer to the id whose binding does not decode: 30 05 announces five
// bytes where three follow.
Bytes UndecodableAnswer(int id) {
    using commfakes::BerInteger;
    using commfakes::BerTlv;
    return BerTlv(0x30,
                  Concat({BerInteger(0), commfakes::BerString("quarto"),
                          BerTlv(0xA2, Concat({BerInteger(id), BerInteger(0), BerInteger(0),
                                               BerTlv(0x30, {0x30, 0x05, 0x06, 0x01, 0x2B})}))}));
}

class NetworkCommandsTest : public ::testing::Test {
protected:
    NetworkCommandsTest() : network(&system) { snmpRequestId = 1; }
    ~NetworkCommandsTest() override { EXPECT_EQ(network.OpenCount(), 0); }

    // One exchange of the request with tries; the reply as received.
    int Exchange(const Bytes& request, int tries, Bytes* reply) {
        unsigned char buffer[1024] = {};
        int length = 0;
        int result =
            ovsNetCommand(nullptr, kAddress, request.data(), buffer,
                          static_cast<int>(request.size()), sizeof(buffer), &length, 1, tries);
        reply->assign(buffer, buffer + (length > 0 ? length : 0));
        replyLength = length;
        untouched = true;
        for (int at = length > 0 ? length : 0; at < static_cast<int>(sizeof(buffer)); ++at) {
            untouched = untouched && buffer[at] == 0;
        }
        return result;
    }

    int CountSleeps(unsigned int ms) const {
        int count = 0;
        for (unsigned int sleep : system.SleepsMs()) {
            count += sleep == ms ? 1 : 0;
        }
        return count;
    }

    commfakes::InitializedLibrary library;  // before the fakes it would overwrite
    FakeSystem system;
    FakeNetwork network;
    int replyLength = 0;
    bool untouched = true;  // nothing of a dropped datagram stays behind the reply
};

TEST_F(NetworkCommandsTest, ExchangeTakesOnlyThePrintersAnswerToTheRequest) {
    const Bytes answer = Answer(2);
    struct Row {
        const char* name;
        int requestId;
        std::vector<Datagram> arriving;  // in order, for the one request sent
        int result;
    };
    const Row rows[] = {
        // the answer
        {"the answer", 2, {{kAddress, 161, answer}}, 0},
        {"the raw request's id", 1, {{kAddress, 161, Answer(1)}}, 0},
        // dropped before the answer, within one receive
        {"another sender", 2, {{"192.0.2.41", 161, answer}, {kAddress, 161, answer}}, 0},
        {"another port", 2, {{kAddress, 1161, answer}, {kAddress, 161, answer}}, 0},
        {"another id", 2, {{kAddress, 161, Answer(3)}, {kAddress, 161, answer}}, 0},
        {"not SNMP", 2, {{kAddress, 161, ToBytes("garbage")}, {kAddress, 161, answer}}, 0},
        {"a request, not a response", 2, {{kAddress, 161, Request(2)}, {kAddress, 161, answer}}, 0},
        {"a cut copy of the answer",
         2,
         {{kAddress, 161, Bytes(answer.begin(), answer.end() - 3)}, {kAddress, 161, answer}},
         0},
        {"a lower id", 3, {{kAddress, 161, Answer(2)}, {kAddress, 161, Answer(3)}}, 0},
        {"this id, a binding that does not decode",
         2,
         {{kAddress, 161, UndecodableAnswer(2)}, {kAddress, 161, answer}},
         0},
        // never the answer
        {"only strangers",
         2,
         {{"192.0.2.41", 161, answer}, {kAddress, 162, answer}, {kAddress, 161, Answer(7)}},
         OVS_RC_COMM_ERROR},
    };
    for (const Row& row : rows) {
        network.onDatagram = [this, &row](int socket, const Datagram&) {
            for (const Datagram& datagram : row.arriving) {
                network.Deliver(socket, datagram.address, datagram.port, datagram.bytes);
            }
        };
        Bytes reply;
        EXPECT_EQ(Exchange(Request(row.requestId), 10, &reply), row.result) << row.name;
        if (row.result == 0) {
            EXPECT_EQ(reply, row.arriving.back().bytes) << row.name;
        }
        EXPECT_TRUE(untouched) << row.name;
    }
    const std::vector<Datagram> sent = network.Sent();
    ASSERT_EQ(sent.size(), sizeof(rows) / sizeof(rows[0]));
    for (const Datagram& datagram : sent) {
        EXPECT_EQ(datagram.address, kAddress);
        EXPECT_EQ(datagram.port, 161);
    }
}

TEST_F(NetworkCommandsTest, AttemptsAreHalfTheTriesSharedBySendAndReceive) {
    struct Row {
        const char* name;
        int tries;
        bool sendFails;
        size_t sends;     // datagrams sent (or tried)
        size_t receives;  // receive waits of 500 ms
        int pauses;       // of 1500 ms
    };
    const Row rows[] = {
        // a silent address: one send, then six receives 1500 ms apart (about 10.5 s)
        {"silent, the bridge's 10 tries", 10, false, 1, 6, 5},
        {"silent, 3 tries", 3, false, 1, 2, 1},
        {"silent, 1 try", 1, false, 1, 1, 0},
        // a send that never goes out uses up every attempt before any receive
        {"send fails", 10, true, 6, 0, 5},
    };
    for (const Row& row : rows) {
        system.ClearSleeps();
        const unsigned int start = system.NowMs();
        const size_t sendsBefore = network.SendWaits().size();
        const size_t receivesBefore = network.ReceiveWaits().size();
        network.failSendTo = row.sendFails;
        Bytes reply;
        EXPECT_EQ(Exchange(Request(2), row.tries, &reply), OVS_RC_COMM_ERROR) << row.name;
        EXPECT_LT(replyLength, 1) << row.name;

        std::vector<int> sends = network.SendWaits();
        sends.erase(sends.begin(), sends.begin() + static_cast<long>(sendsBefore));
        EXPECT_EQ(sends, std::vector<int>(row.sends, 500)) << row.name;
        std::vector<int> receives = network.ReceiveWaits();
        receives.erase(receives.begin(), receives.begin() + static_cast<long>(receivesBefore));
        EXPECT_EQ(receives, std::vector<int>(row.receives, 500)) << row.name;
        EXPECT_EQ(CountSleeps(1500), row.pauses) << row.name;
        EXPECT_EQ(system.SleepsMs().size(), static_cast<size_t>(row.pauses)) << row.name;
        EXPECT_EQ(system.NowMs() - start, 500 * row.receives + 1500u * row.pauses) << row.name;
    }
}

TEST_F(NetworkCommandsTest, StraysDoNotStretchTheReceiveWindows) {
    // each datagram read costs 100 ms of the first 500 ms window
    network.receiveCostMs = 100;
    network.onDatagram = [this](int socket, const Datagram&) {
        const Bytes answer = Answer(2);
        network.Deliver(socket, kAddress, 161, Bytes(answer.begin(), answer.end() - 3));
        network.Deliver(socket, kAddress, 161, Answer(3));
        network.Deliver(socket, kAddress, 161, UndecodableAnswer(2));
        network.Deliver(socket, "192.0.2.41", 161, answer);
    };
    const unsigned int start = system.NowMs();
    Bytes reply;
    EXPECT_EQ(Exchange(Request(2), 10, &reply), OVS_RC_COMM_ERROR);
    // as long as silence: six windows of 500 ms, five pauses of 1500 ms
    EXPECT_EQ(system.NowMs() - start, 6 * 500 + 5 * 1500u);
    EXPECT_EQ(network.ReceiveWaits(),
              std::vector<int>({500, 400, 300, 200, 100, 500, 500, 500, 500, 500}));
    EXPECT_TRUE(untouched);
}

TEST_F(NetworkCommandsTest, ExchangeRefusesWhatCannotBeAnswered) {
    unsigned char buffer[64] = {};
    int length = 7;
    const Bytes request = Request(2);
    // not an SNMP message: no id to wait for
    const Bytes text = ToBytes("vi");
    EXPECT_EQ(
        ovsNetCommand(nullptr, kAddress, text.data(), buffer, 2, sizeof(buffer), &length, 1, 10),
        OVS_RC_COMM_ERROR);
    EXPECT_EQ(length, 0);
    // a request cut short
    EXPECT_EQ(
        ovsNetCommand(nullptr, kAddress, request.data(), buffer, 5, sizeof(buffer), &length, 1, 10),
        OVS_RC_COMM_ERROR);
    EXPECT_EQ(ovsNetCommand(nullptr, kAddress, nullptr, buffer, 0, sizeof(buffer), &length, 1, 10),
              OVS_RC_COMM_ERROR);
    EXPECT_TRUE(network.Sent().empty());
    // no socket
    network.failOpens = 1;
    EXPECT_EQ(ovsNetCommand(nullptr, kAddress, request.data(), buffer,
                            static_cast<int>(request.size()), sizeof(buffer), &length, 1, 10),
              OVS_RC_COMM_ERROR);
    EXPECT_TRUE(network.Sent().empty());
}

TEST(NetworkWithoutSocketsTest, RequestsFailWithoutTouchingTheNetwork) {
    // USB only: the library installs no socket table
    commfakes::InitializedLibrary library(0x12);
    _tagOVS_PRINTER_ printer = {};
    printer.kind = OVS_KIND_LPR;
    std::strcpy(printer.address, kAddress);
    unsigned char buffer[256] = {};
    int length = 7;
    EXPECT_EQ(ovsGetStatusReply(-1, &printer, buffer, sizeof(buffer), &length), OVS_RC_COMM_ERROR);
    EXPECT_EQ(length, 0);
    const Bytes request = Request(2);
    EXPECT_EQ(ovsNetCommand(&printer, kAddress, request.data(), buffer,
                            static_cast<int>(request.size()), sizeof(buffer), &length, 1, 10),
              OVS_RC_COMM_ERROR);
}

// A library that has searched a fake segment with one network printer of
// ours; its LPD acknowledges every message of a job.
class NetworkPrinterTest : public NetworkCommandsTest {
protected:
    NetworkPrinterTest() {
        PrinterSetup setup;
        setup.address = kAddress;
        setup.name = "Press room";
        agent = commfakes::MakePrinter(setup);
        agent->SetOctets("1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.99.100.1.0.0",
                         Concat({{0x00}, ToBytes("cd:SER0000001;\f")}));
        agent->SetOctets("1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.112.101.1.0.1",
                         Concat({{0x00}, ToBytes("pe:OK;\f")}));
        commfakes::ServeAgents(network, {agent.get()});
        network.onStreamSend = [this](int socket, const Bytes&) {
            network.QueueRead(socket, {0x00});
        };
        lprJobNumber = 0;
    }

    // The printer as the search reported it.
    _tagOVS_PRINTER_ Found() {
        const std::vector<_tagOVS_PRINTER_> found = library.reported.Printers();
        return found.empty() ? _tagOVS_PRINTER_{} : found.back();
    }

    std::unique_ptr<SnmpAgent> agent;
};

TEST_F(NetworkPrinterTest, SearchFindsThePrinterAndItsStatusAndCommandsReachIt) {
    // a broadcast search hears the printer (both device-ID objects answer,
    // and again at each probe), then waits out its time-out
    ASSERT_EQ(ovsSearchPrinters(0x40, 3000), 0);
    const std::vector<_tagOVS_PRINTER_> reported = library.reported.Printers();
    ASSERT_GE(reported.size(), 2u);
    for (const _tagOVS_PRINTER_& each : reported) {
        EXPECT_STREQ(each.key, "Press room");
    }
    EXPECT_EQ(discCount(), 1);
    _tagOVS_PRINTER_ printer = Found();
    EXPECT_STREQ(printer.address, kAddress);
    EXPECT_EQ(printer.kind, 0x42u);
    EXPECT_EQ(printer.tcpPort, 515);
    EXPECT_GE(system.NowMs(), 3000u);
    EXPECT_LT(system.NowMs(), 3300u);

    // the status reply over SNMP
    unsigned char buffer[1024] = {};
    int length = 0;
    ASSERT_EQ(ovsGetStatusReply(-1, &printer, buffer, sizeof(buffer), &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length),
              commfakes::StatusReply({commfakes::StatusField(0x01, {4}),
                                      commfakes::StatusField(0x1F, ToBytes("SER0000001"))}));

    // a command without reply: an LPR job holding the plain block
    const Bytes command = {'p', 'e', 0x01, 0x00, 0x01};
    ASSERT_EQ(ovsNetCommand(&printer, printer.address, command.data(), buffer,
                            static_cast<int>(command.size()), sizeof(buffer), &length, 0, 10),
              0);
    const std::vector<int> streams = network.Opened(1);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(network.ConnectedTo(streams[0]), std::string(kAddress) + ":515");
    const Bytes sent = network.StreamBytes(streams[0]);
    const Bytes block = Concat({{0x1B, 0x28, 0x52, 0x08, 0x00, 0x00},
                                ToBytes("REMOTE1"),
                                command,
                                {0x1B, 0x00, 0x00, 0x00}});
    ASSERT_GE(sent.size(), block.size());
    EXPECT_EQ(Bytes(sent.end() - static_cast<long>(block.size()), sent.end()), block);
    const std::string preamble(sent.begin(), sent.end() - static_cast<long>(block.size()));
    EXPECT_EQ(preamble.rfind("\x02P1\n", 0), 0u);
    EXPECT_NE(preamble.find("\x03"
                            "1073741824000 dfA1zcmpr-lib\n"),
              std::string::npos);
    EXPECT_EQ(netCurrentConnection, nullptr);  // the job is over
}

TEST_F(NetworkPrinterTest, CommandJobToAPrinterNoSearchFoundFails) {
    _tagOVS_PRINTER_ printer = {};
    printer.kind = 0x42;
    std::strcpy(printer.address, kAddress);
    std::strcpy(printer.model, "ZX-100");
    printer.language = OVS_LANG_ZCMPR;
    const Bytes command = {'p', 'e', 0x01, 0x00, 0x01};
    unsigned char buffer[64];
    int length = 0;
    EXPECT_EQ(ovsNetCommand(&printer, printer.address, command.data(), buffer,
                            static_cast<int>(command.size()), sizeof(buffer), &length, 0, 10),
              OVS_RC_NO_PRINTER);
    EXPECT_TRUE(network.Opened(1).empty());
    // while its status, which uses the record's address, comes
    EXPECT_EQ(ovsGetStatusReply(-1, &printer, buffer, sizeof(buffer), &length), 0);
}

TEST_F(NetworkPrinterTest, InformationJobOperationsAndContinueGoThroughLpr) {
    ASSERT_EQ(ovsSearchPrinters(0x40, 500), 0);
    _tagOVS_PRINTER_ printer = Found();
    ASSERT_EQ(ovsSelectPrinter(&printer), 0);
    OvsLibraryLock lock;
    OVS_PRINTER_INFO* current = ovsLibrary.currentPrinter;
    ASSERT_NE(current, nullptr);

    // job operations of the LPR transport, status bound to the printer's model
    OVS_JOB_OPS ops;
    ASSERT_EQ(discBindJobOps(current, &ops), 0);
    EXPECT_EQ(ops.open, lprJobOpen);
    EXPECT_EQ(ops.close, lprJobClose);
    EXPECT_EQ(ops.reopen, lprJobReopen);
    EXPECT_EQ(ops.write, lprJobWrite);
    EXPECT_EQ(ops.reset, lprJobReset);
    EXPECT_EQ(ops.pageStart, lprPageStart);
    EXPECT_EQ(ops.pageEnd, lprPageEnd);
    EXPECT_EQ(ops.getStatus, lprJobGetStatus);
    EXPECT_EQ(ops.getStatusEx, lprJobGetStatusEx);

    // information over SNMP: the reply text behind the value's first byte
    unsigned char* reply = nullptr;
    int length = 0;
    ASSERT_EQ(discRequestInfo(current, SNMP_INFO_SERIAL, &reply, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(length)),
              "cd:SER0000001;\f");
    osSystemTable.free(reply);

    // continue: command 8 over SNMP
    const size_t before = agent->Requests().size();
    EXPECT_EQ(discSendContinue(), 0);
    const std::vector<commfakes::SnmpRequest> requests = agent->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().oid, "1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.112.101.1.0.1");
}

TEST_F(NetworkPrinterTest, UnreachableNetworkDoesNotUndoTheUsbHalf) {
    commfakes::FakeNodes nodes;  // no USB printer
    network.failSendTo = true;   // as with no route for the broadcast
    EXPECT_EQ(ovsSearchPrinters(0x40, 500), OVS_RC_COMM_ERROR);
    // nothing found, rather than the network's failure
    EXPECT_EQ(ovsSearchPrinters(0x50, 500), OVS_RC_PRINTER_NOT_FOUND);
    network.failSendTo = false;
    ASSERT_EQ(ovsSearchPrinters(0x40, 500), 0);
    network.failSendTo = true;
    EXPECT_EQ(ovsSearchPrinters(0x40, 500), OVS_RC_COMM_ERROR);
    // the listed printer stands for a search that covered USB as well
    EXPECT_EQ(ovsSearchPrinters(0x50, 500), 0);
}

}  // namespace
