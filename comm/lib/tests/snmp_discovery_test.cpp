// SNMP discovery over a fake network segment of scripted printers: probes,
// replies taken and refused, the records they give, and the search for one
// printer by model and MAC address.
#include "comm/lib/snmp_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/lib/result_codes.h"
#include "comm/lib/snmp.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

using commfakes::BerInteger;
using commfakes::BerOid;
using commfakes::BerString;
using commfakes::BerTlv;
using commfakes::Bytes;
using commfakes::Concat;
using commfakes::FakeNetwork;
using commfakes::FakeSystem;
using commfakes::MakePrinter;
using commfakes::PrinterSetup;
using commfakes::SnmpAgent;
using commfakes::SnmpRequest;
using commfakes::SnmpResponse;
using commfakes::StatusField;
using commfakes::StatusReply;
using commfakes::ToBytes;

// Drives the SNMP discovery calls of the library against scripted agents on a fake network and a
// fake clock, and checks result codes, record contents, elapsed time and leftovers. A test
// registers printers with Add, which hands the current agents to the network. Search then sends
// one broadcast probe, collects until no reply is left, closes the socket and stores the records
// it got. Tests change an agent's MIB or its answer callback to produce the case they need. The
// fixture owns agents and records, and its destructor frees the records before it checks that no
// socket or allocation remains.
const std::string kMac = "1.3.6.1.2.1.2.2.1.6";
const std::string kTcpPort = "1.3.6.1.2.1.6.13.1.3";
const std::string kInterpreter = "1.3.6.1.2.1.43.15.1.1.5.1";
const std::string kDeviceId = commfakes::kNetworkDeviceId;

// A GetResponse to id with our community around one binding as given.
Bytes ResponseWithBinding(int id, const Bytes& binding) {
    // The nesting follows an SNMPv1 message: version 0, community, then a GetResponse PDU (0xA2)
    // with id, error status 0, error index 0 and the binding list. The argument is placed in the
    // list as it is, so a binding must bring its own 0x30 header. Empty bytes give the list 30 00.
    return BerTlv(0x30, Concat({BerInteger(0), BerString("quarto"),
                                BerTlv(0xA2, Concat({BerInteger(id), BerInteger(0), BerInteger(0),
                                                     BerTlv(0x30, binding)}))}));
}

// Bindings that do not decode, each behind a whole envelope.
struct BrokenBinding {
    const char* name;
    Bytes binding;
};
// BerTlv computes the outer lengths from what it is given, so the message, PDU and list around
// these entries stay consistent and the defect lies in the binding alone. The flood test uses
// entry 0 by index, so keep an entry there that does not decode.
const BrokenBinding kBrokenBindings[] = {
    // 06 02 2B 86: the last arc lacks its closing byte
    {"identifier with an unterminated arc",
     BerTlv(0x30, Concat({{0x06, 0x02, 0x2B, 0x86}, BerString(kDeviceId)}))},
    // 04 7F 'x': the value claims 127 bytes and has one
    {"value longer than its binding",
     BerTlv(0x30, Concat({BerOid(snmpOidDeviceId), {0x04, 0x7F, 'x'}}))},
};

class SnmpDiscoveryTest : public ::testing::Test {
protected:
    // The network takes the address of system, so system has to stay declared ahead of it: members
    // are built in order of declaration and destroyed in reverse.
    SnmpDiscoveryTest() : network(&system) {}
    ~SnmpDiscoveryTest() override {
        // Records kept by the tests are released first, as each one still held would show up in
        // the allocation count below.
        for (OVS_PRINTER_INFO* record : records) {
            infoFree(record);
        }
        EXPECT_EQ(network.OpenCount(), 0);
        EXPECT_EQ(system.LiveAllocations(), 0);
    }

    // The reference stays good when more printers are added, because the vector holds unique_ptrs
    // and growing it moves the pointers, not the agents. Clearing agents ends it.
    SnmpAgent& Add(const PrinterSetup& setup) {
        agents.push_back(MakePrinter(setup));
        std::vector<SnmpAgent*> serving;
        for (auto& agent : agents) {
            serving.push_back(agent.get());
        }
        // The list holds borrowed pointers to objects that agents owns. Tests that clear agents
        // between rows therefore call Add again before they search.
        commfakes::ServeAgents(network, serving);
        return *agents.back();
    }

    // Probes the segment and collects until nothing more comes; the codes
    // of every collect.
    std::vector<int> Search(unsigned short tcpPort = 515, unsigned int kind = OVS_KIND_LPR) {
        int socket = -1;
        EXPECT_EQ(snmpProbe(&socket, "255.255.255.255", 1), 0);
        EXPECT_TRUE(network.IsBroadcast(socket));
        std::vector<int> results;
        int result = 0;
        // Refused replies and records both let the loop go on, and SNMP_RC_NO_REPLY ends it after
        // being stored, so it is the last code in the result. The limit of 32 stops the loop if
        // that code never comes.
        while (result != SNMP_RC_NO_REPLY && results.size() < 32) {
            OVS_PRINTER_INFO* record = nullptr;
            result = snmpCollect(socket, tcpPort, kind, &record);
            results.push_back(result);
            // A record is handed over with result 0 only, and from then on the fixture must free
            // it.
            if (result == 0) {
                records.push_back(record);
            }
        }
        EXPECT_EQ(snmpProbeClose(socket), 0);
        return results;
    }

    FakeSystem system;
    FakeNetwork network;
    std::vector<std::unique_ptr<SnmpAgent>> agents;
    std::vector<OVS_PRINTER_INFO*> records;
};

// One broadcast carries two requests, one for each device ID object. This printer answers both, so
// a single host gives two records with the same contents; the other tests leave pwgDeviceId off
// and see the second reply refused.
TEST_F(SnmpDiscoveryTest, APrinterAnsweringBothDeviceIdsGivesTwoFullRecords) {
    PrinterSetup setup;
    setup.address = "192.0.2.31";
    setup.pwgDeviceId = true;
    Add(setup);
    EXPECT_EQ(Search(), std::vector<int>({0, 0, SNMP_RC_NO_REPLY}));
    ASSERT_EQ(records.size(), 2u);
    for (const OVS_PRINTER_INFO* record : records) {
        EXPECT_EQ(record->kind, 0x40u);
        EXPECT_EQ(record->capabilities, 3u);
        EXPECT_STREQ(record->manufacturer, "ORVIK");
        EXPECT_STREQ(record->model, "ZX-100");
        EXPECT_STREQ(record->key, "Press room");
        EXPECT_STREQ(record->address, "192.0.2.31");
        EXPECT_STREQ(record->serial, "SER0000001");
        // The identifier joins the kind as four hex digits (0x40 gives 0040), the model, a
        // question mark and the twelve hex digits of the MAC address. The part from the model
        // onward is the form snmpFindPrinterById takes.
        EXPECT_STREQ(record->printerId, "P#0040#D#ZX-100?0A1B2C3D4E5F");
        EXPECT_EQ(record->tcpPort, 515);
        EXPECT_EQ(record->language, OVS_LANG_ZCMPR);
        EXPECT_EQ(record->modelId, 0xB14);
        EXPECT_STREQ(record->mac, "0A1B2C3D4E5F");
        EXPECT_EQ(record->usbDevice, nullptr);
    }
    // both probes carried the community and went to port 161
    std::vector<commfakes::Datagram> sent = network.Sent();
    // At least two, not exactly two: filling in a record sends further requests, and these are
    // counted here as well. The probes come first.
    ASSERT_GE(sent.size(), 2u);
    SnmpRequest first = commfakes::DecodeRequest(sent[0].bytes);
    SnmpRequest second = commfakes::DecodeRequest(sent[1].bytes);
    EXPECT_EQ(first.oid, snmpOidDeviceId);
    EXPECT_EQ(second.oid, snmpOidPwgDeviceId);
    EXPECT_EQ(first.community, "quarto");
    EXPECT_EQ(sent[0].port, 161);
    EXPECT_EQ(network.SendWaits().front(), 0);
    // the probe socket holds both replies of every host of a /24 at a
    // message's full size; the follow-up requests' sockets keep the default
    const std::vector<int> from = network.SentFrom();
    // 254 hosts with 2 replies each make 508 messages. The first sender is the probe socket and
    // the last one belongs to a follow-up request.
    EXPECT_GE(network.ReceiveBuffer(from.front()), 254 * 2 * SNMP_MESSAGE_SIZE);
    EXPECT_EQ(network.ReceiveBuffer(from.back()), 0);
}

TEST_F(SnmpDiscoveryTest, LanguageAndLevelOfTheDeviceId) {
    struct Row {
        const char* name;
        std::string deviceId;
        std::string interpreter;  // empty: none in the MIB
        int language;
        // The last digit of the CMD entry is the level. ZCMPL21 is OVS_LANG_ZCMPL2 at level 1 and
        // gives 1, while ZCMPR0 is level 0 and gives 3, the same as level 2. Without a CMD key
        // both values come from the interpreter text in the MIB.
        unsigned int capabilities;
    } rows[] = {
        {"level 2", kDeviceId, "", OVS_LANG_ZCMPR, 3},
        {"level 1", "MFG:ORVIK;MDL:ZX-100;CMD:ZCMPL21;", "", OVS_LANG_ZCMPL2, 1},
        {"level 0 counts as every bit", "MFG:ORVIK;MDL:ZX-100;CMD:ZCMPR0;", "", OVS_LANG_ZCMPR, 3},
        {"no CMD key", "MFG:ORVIK;MDL:ZX-100;", "ZCM-P/L2 Version 2", OVS_LANG_ZCMPL2, 1},
    };
    for (const Row& row : rows) {
        agents.clear();
        // The pointers must be freed before the vector is cleared, or they are lost and the
        // fixture's allocation check fails.
        for (OVS_PRINTER_INFO* record : records) {
            infoFree(record);
        }
        records.clear();
        PrinterSetup setup;
        setup.address = "192.0.2.32";
        setup.deviceId = row.deviceId;
        SnmpAgent& agent = Add(setup);
        if (!row.interpreter.empty()) {
            agent.SetString(kInterpreter + ".1", row.interpreter);
        }
        // the second probe asks for an object the printer lacks: refused
        EXPECT_EQ(Search(), std::vector<int>({0, OVS_RC_REPLY_IGNORED, SNMP_RC_NO_REPLY}))
            << row.name;
        ASSERT_EQ(records.size(), 1u) << row.name;
        EXPECT_EQ(records[0]->language, row.language) << row.name;
        EXPECT_EQ(records[0]->capabilities, row.capabilities) << row.name;
    }
}

// Each printer breaks one condition for a record: the manufacturer, the listening LPD port, a
// known language (neither a CMD key nor an interpreter entry) and the MAC address. The replies of
// all four end in one OVS_RC_REPLY_IGNORED, because a single collect keeps reading past refused
// replies until nothing more comes.
TEST_F(SnmpDiscoveryTest, RepliesThatAreNoPrinterOfOursAreRefused) {
    PrinterSetup other;
    other.address = "192.0.2.41";
    other.deviceId = "MFG:OTHERCO;MDL:Q1;CMD:PCL;";
    Add(other);
    PrinterSetup noLpd;
    noLpd.address = "192.0.2.42";
    noLpd.listensOnLpd = false;
    Add(noLpd);
    PrinterSetup noInterpreter;
    noInterpreter.address = "192.0.2.43";
    noInterpreter.deviceId = "MFG:ORVIK;MDL:ZX-100;";
    Add(noInterpreter);
    PrinterSetup noMac;
    noMac.address = "192.0.2.44";
    noMac.mac = {};
    Add(noMac);
    // refused replies come, none is taken; then nothing more
    EXPECT_EQ(Search(), std::vector<int>({OVS_RC_REPLY_IGNORED, SNMP_RC_NO_REPLY}));
    EXPECT_TRUE(records.empty());
}

TEST_F(SnmpDiscoveryTest, RepliesMustAnswerThisSocketsProbesWithOurCommunity) {
    PrinterSetup setup;
    setup.address = "192.0.2.51";
    SnmpAgent& agent = Add(setup);
    struct Row {
        const char* name;
        std::string community;
        // Added to the id of the request, so a probe with id 5 would be answered as 1005. Each row
        // spoils one property and leaves the other right.
        int idOffset;
    } rows[] = {
        {"another community", "public", 0},
        {"an id never sent", "quarto", 1000},
    };
    for (const Row& row : rows) {
        // The callback holds row by reference, so it must not outlive its iteration. The next row
        // replaces it and the line after the loop clears it.
        agent.answer = [&](const SnmpRequest& request) {
            if (request.oid != snmpOidDeviceId) {
                return agent.Answer(request);
            }
            return std::vector<Bytes>{SnmpResponse(request.id + row.idOffset, row.community, 0,
                                                   request.oid, BerString(kDeviceId))};
        };
        EXPECT_EQ(Search(), std::vector<int>({OVS_RC_REPLY_IGNORED, SNMP_RC_NO_REPLY})) << row.name;
    }
    // a printer set to another community stays silent
    agent.answer = nullptr;
    agent.community = "private";
    // Silence differs from refusal: with no datagram at all the first collect already gives
    // SNMP_RC_NO_REPLY, without an OVS_RC_REPLY_IGNORED ahead of it.
    EXPECT_EQ(Search(), std::vector<int>({SNMP_RC_NO_REPLY}));
    EXPECT_TRUE(records.empty());
}

TEST_F(SnmpDiscoveryTest, EachPrintersReplyToAProbeIsTakenOnce) {
    // two hosts answer the same probe with three copies each
    for (const char* address : {"192.0.2.53", "192.0.2.54"}) {
        PrinterSetup setup;
        setup.address = address;
        SnmpAgent& agent = Add(setup);
        // The captured agent is the object owned by the fixture, not a local of the loop, so the
        // callback still works when Search runs after the loop.
        agent.answer = [&agent](const SnmpRequest& request) {
            std::vector<Bytes> replies = agent.Answer(request);
            if (request.oid == snmpOidDeviceId) {
                // One reply becomes three. front() needs an answer to exist, which holds because
                // the agent keeps its default community and that is the one the probe carries.
                replies.insert(replies.end(), 2, replies.front());
            }
            return replies;
        };
    }
    // Six device ID replies arrive and one from each address is taken. The four copies left over
    // and the refusals of the second probe share one OVS_RC_REPLY_IGNORED. A filter by request id
    // alone would lose the second host, as both answer the same probe.
    EXPECT_EQ(Search(), std::vector<int>({0, 0, OVS_RC_REPLY_IGNORED, SNMP_RC_NO_REPLY}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0]->address, "192.0.2.53");
    EXPECT_STREQ(records[1]->address, "192.0.2.54");
}

// A copy with the probe's id and our community that is no device-ID reply,
// ahead of the printer's own reply from the same address: the copy takes
// nothing, the reply is taken.
TEST_F(SnmpDiscoveryTest, AForgedCopyAheadOfTheReplyLeavesTheReplyToBeTaken) {
    PrinterSetup setup;
    setup.address = "192.0.2.55";
    SnmpAgent& agent = Add(setup);
    struct Row {
        std::string name;
        // Builds the copy from the request, because it has to carry the id the probe was sent with
        // to get past the id check.
        std::function<Bytes(const SnmpRequest&)> copy;
    };
    std::vector<Row> rows;
    // bindings that do not decode
    for (const BrokenBinding& broken : kBrokenBindings) {
        rows.push_back({broken.name, [&broken](const SnmpRequest& request) {
                            return ResponseWithBinding(request.id, broken.binding);
                        }});
    }
    // replies that decode whole but carry no device ID
    rows.push_back({"error status 5 (genErr) beside a device ID", [](const SnmpRequest& request) {
                        // The value is a device ID that would be accepted, so the error status
                        // alone has to rule this reply out.
                        return SnmpResponse(request.id, "quarto", 5, request.oid,
                                            BerString(kDeviceId));
                    }});
    rows.push_back({"no binding", [](const SnmpRequest& request) {
                        return ResponseWithBinding(request.id, {});
                    }});
    rows.push_back({"an OBJECT IDENTIFIER value", [](const SnmpRequest& request) {
                        return SnmpResponse(request.id, "quarto", 0, request.oid,
                                            BerOid("1.3.6.1.4.1.32473.1"));
                    }});
    for (const Row& row : rows) {
        for (OVS_PRINTER_INFO* record : records) {
            infoFree(record);
        }
        records.clear();
        agent.answer = [&agent, &row](const SnmpRequest& request) {
            std::vector<Bytes> replies = agent.Answer(request);
            if (request.oid == snmpOidDeviceId) {
                // The copy goes to the front so that it is read before the real reply. If it used
                // up the address's one reply to this probe, the real one would be dropped as a
                // duplicate and the first collect would not give 0.
                replies.insert(replies.begin(), row.copy(request));
            }
            return replies;
        };
        // the second probe asks for an object the printer lacks: refused
        EXPECT_EQ(Search(), std::vector<int>({0, OVS_RC_REPLY_IGNORED, SNMP_RC_NO_REPLY}))
            << row.name;
        ASSERT_EQ(records.size(), 1u) << row.name;
        EXPECT_STREQ(records[0]->address, "192.0.2.55") << row.name;
        EXPECT_STREQ(records[0]->printerId, "P#0040#D#ZX-100?0A1B2C3D4E5F") << row.name;
    }
}

TEST_F(SnmpDiscoveryTest, NamesAreCutTo62Characters) {
    PrinterSetup setup;
    setup.address = "192.0.2.61";
    setup.name = std::string(70, 'n');
    Add(setup);
    Search();
    ASSERT_EQ(records.size(), 1u);
    // The name has 70 characters in the MIB, so the last 8 are dropped.
    EXPECT_EQ(std::string(records[0]->key), std::string(62, 'n'));
}

TEST_F(SnmpDiscoveryTest, SerialNumberFromStatusElseFromTheCdReplyElseEmpty) {
    // a "cd" reply of type 8: the serial stands at offset 38
    Bytes cd = Concat(
        {ToBytes("cd:ab"), {41, 0}, Bytes(31, '0'), ToBytes("CDSERIAL01"), ToBytes("xx/\x08;\f")});
    // The arcs 99.100 are the character codes of c and d, the command this entry answers.
    const std::string cdOid = "1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.99.100.1.0.0";
    struct Row {
        const char* name;
        // The first row offers both sources, which shows that the serial number from the status
        // wins over the one in the cd reply.
        bool statusSerial;
        bool cdReply;
        const char* serial;
    } rows[] = {
        {"status", true, true, "SER0000001"},
        {"cd reply", false, true, "CDSERIAL01"},
        {"neither", false, false, ""},
    };
    for (const Row& row : rows) {
        agents.clear();
        for (OVS_PRINTER_INFO* record : records) {
            infoFree(record);
        }
        records.clear();
        PrinterSetup setup;
        setup.address = "192.0.2.62";
        SnmpAgent& agent = Add(setup);
        if (!row.statusSerial) {
            // Overwrites the status MakePrinter put in the MIB with one that has a single field
            // and no serial number.
            agent.SetOctets(snmpOidStatus, StatusReply({StatusField(0x01, {4})}));
        }
        if (row.cdReply) {
            // One zero byte stands ahead of the reply in the OCTET STRING. Offset 38 counts from
            // the c of cd (5 + 2 + 31 bytes), so the serial number begins at byte 39 of the value.
            agent.SetOctets(cdOid, Concat({{0x00}, cd}));
        }
        Search();
        ASSERT_EQ(records.size(), 1u) << row.name;
        EXPECT_STREQ(records[0]->serial, row.serial) << row.name;
    }
}

TEST_F(SnmpDiscoveryTest, AFloodOfRefusedRepliesEndsACollectAfterTwoSeconds) {
    PrinterSetup setup;
    setup.address = "192.0.2.71";
    SnmpAgent& agent = Add(setup);
    struct Row {
        const char* name;
        std::function<Bytes(const SnmpRequest&)> copy;
    } rows[] = {
        // the first copy is taken and refused, the others are copies
        {"a foreign printer's reply",
         [](const SnmpRequest& request) {
             return SnmpResponse(request.id, "quarto", 0, request.oid,
                                 BerString("MFG:OTHERCO;MDL:Q1;"));
         }},
        // none is ever taken
        {"a reply that does not decode",
         [](const SnmpRequest& request) {
             return ResponseWithBinding(request.id, kBrokenBindings[0].binding);
         }},
    };
    for (const Row& row : rows) {
        agent.answer = [&row](const SnmpRequest& request) {
            // The callback answers both requests of the probe this way, so 2000 datagrams are
            // waiting, far more than either time limit lets through.
            return std::vector<Bytes>(1000, row.copy(request));
        };
        // Reading costs 10 ms of fake time a datagram, so the two seconds of a collect cover about
        // 200 of them and the one second of the close about 100 more.
        network.receiveCostMs = 10;
        int socket = -1;
        ASSERT_EQ(snmpProbe(&socket, "192.0.2.71", 0), 0) << row.name;
        OVS_PRINTER_INFO* record = nullptr;
        unsigned int start = system.NowMs();
        // Running out of time still reports that replies came and were refused, not that there
        // were none.
        EXPECT_EQ(snmpCollect(socket, 515, OVS_KIND_LPR, &record), OVS_RC_REPLY_IGNORED)
            << row.name;
        EXPECT_EQ(system.NowMs() - start, 2000u) << row.name;
        // closing drains for one second, not the whole flood
        start = system.NowMs();
        EXPECT_EQ(snmpProbeClose(socket), 0) << row.name;
        EXPECT_EQ(system.NowMs() - start, 1000u) << row.name;
        EXPECT_EQ(network.Shutdowns(socket), std::vector<int>({1, 2, 3})) << row.name;
    }
}

TEST_F(SnmpDiscoveryTest, FindPrinterByIdPicksItsPrinter) {
    for (int i = 0; i < 3; ++i) {
        PrinterSetup setup;
        setup.address = "192.0.2.8" + std::to_string(i);
        setup.mac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, static_cast<unsigned char>(0x50 + i)};
        Add(setup);
    }
    OVS_PRINTER_INFO* record = nullptr;
    ASSERT_EQ(snmpFindPrinterById("ZX-100?0A1B2C3D4E51", 515, OVS_KIND_LPR, 10000, &record), 0);
    records.push_back(record);
    EXPECT_STREQ(record->address, "192.0.2.81");
    EXPECT_STREQ(record->printerId, "P#0040#D#ZX-100?0A1B2C3D4E51");
    // another model with that MAC address is not it
    record = nullptr;
    // The MAC address exists on the segment but under model ZX-100, so the search runs to its
    // limit and leaves the pointer null.
    EXPECT_EQ(snmpFindPrinterById("ZX-200?0A1B2C3D4E51", 515, OVS_KIND_LPR, 3000, &record),
              OVS_RC_PRINTER_NOT_FOUND);
    EXPECT_EQ(record, nullptr);
}

// No printer is added, so the search has to use up its whole time. At 10000 ms the limit is
// reached and no sixth probe goes out.
TEST_F(SnmpDiscoveryTest, FindPrinterByIdProbesEveryTwoSecondsUntilItsLimit) {
    OVS_PRINTER_INFO* record = nullptr;
    unsigned int start = system.NowMs();
    EXPECT_EQ(snmpFindPrinterById("ZX-100?0A1B2C3D4E5F", 515, OVS_KIND_LPR, 10000, &record),
              OVS_RC_PRINTER_NOT_FOUND);
    EXPECT_EQ(system.NowMs() - start, 10000u + 100u);  // the search, then the drain's read
    // probes at 0, 2000, 4000, 6000 and 8000 ms, two requests each
    EXPECT_EQ(network.Sent().size(), 10u);
    for (const commfakes::Datagram& datagram : network.Sent()) {
        EXPECT_EQ(datagram.address, "255.255.255.255");
    }
    // malformed device parts send nothing
    for (const char* part : {"ZX-100", "?0A1B2C3D4E5F", "ZX-100?", ""}) {
        EXPECT_EQ(snmpFindPrinterById(part, 515, OVS_KIND_LPR, 1000, &record),
                  OVS_RC_BAD_PRINTER_ID)
            << part;
    }
    EXPECT_EQ(network.Sent().size(), 10u);
}

TEST_F(SnmpDiscoveryTest, ProbeFailuresCloseTheSocket) {
    // One step fails in each row: opening the socket, allowing broadcast, sending. All three
    // switches are set on every pass so that a failure from the row before does not linger. The
    // fixture's count of open sockets shows whether the later two failures closed what was opened.
    struct Row {
        const char* name;
        int failOpens;
        bool failBroadcast;
        bool failSendTo;
    } rows[] = {
        {"no socket", 1, false, false},
        {"no broadcast", 0, true, false},
        {"send fails", 0, false, true},
    };
    for (const Row& row : rows) {
        network.failOpens = row.failOpens;
        network.failBroadcast = row.failBroadcast;
        network.failSendTo = row.failSendTo;
        int socket = -1;
        EXPECT_EQ(snmpProbe(&socket, "255.255.255.255", 1), OVS_RC_COMM_ERROR) << row.name;
        EXPECT_EQ(socket, -1) << row.name;
    }
    // Closing the -1 that a failed probe leaves behind is accepted and gives 0.
    EXPECT_EQ(snmpProbeClose(-1), 0);
    EXPECT_EQ(snmpIsCancelled(), 0);
}

}  // namespace
