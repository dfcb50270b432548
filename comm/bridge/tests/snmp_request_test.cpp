// SNMP requests built from printer commands and the cutting of their replies.
#include "comm/bridge/snmp_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/lib/settings_private.h"

namespace {

using ::testing::ElementsAreArray;
using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const OVLumo::PrinterCommand& command) {
    return Bytes(command.data(), command.data() + command.size());
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The expected messages spell out a six-byte community, so settings with another one would change
// the text and the lengths around it. Loading a path that does not exist is what keeps the default
// in force.
class SnmpRequestTest : public ::testing::Test {
protected:
    // The default community, whatever the machine's install directory holds.
    SnmpRequestTest() { settingsLoadFrom("/nonexistent/settings.json"); }
};

TEST(PutBerLengthTest, ShortAndLongForms) {
    struct Row {
        size_t length;
        Bytes encoded;
    };
    // The rows sit on both sides of the steps. From 128 on, the first byte is 0x80 plus the number
    // of length bytes that follow, highest first: 256 needs two, hence 82 01 00.
    const Row rows[] = {
        // short form
        {0, {0x00}},
        {127, {0x7F}},
        // long form, as few bytes as the length needs
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
        {0x1000000, {0x84, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        Bytes out;
        OVLumo::PutBerLength(out, row.length);
        EXPECT_EQ(out, row.encoded) << row.length;
    }
}

TEST_F(SnmpRequestTest, CommandRequestCarriesTheCommandInItsIdentifier) {
    const OVLumo::PrinterCommand command(Bytes{'v', 'i', 0x01, 0x00, 0x85});
    OVLumo::PrinterCommand request;
    ASSERT_TRUE(OVLumo::MakeSnmpCommandRequest(command, request));
    // Identifier parts are written in base 128, with the top bit set on all octets but the last:
    // 32473 is 1 * 16384 + 125 * 128 + 89, hence 81 FD 59, and the command byte 0x85 is 128 + 5,
    // hence 81 05.
    const Bytes oid = {
        0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59,  // 1.3.6.1.4.1.32473
        0x01, 0x02, 0x02, 0x28, 0x01, 0x01, 0x02,        // .1.2.2.40.1.1.2
        0x08, 0x08, 0x00, 0x05,                          // length + 3, 0x08, length
        'v',  'i',  0x01, 0x00, 0x81, 0x05,              // the command; 0x85 in two octets
    };
    // The lengths add up from the inside: the identifier has 25 octets (0x19), with its own header
    // and the null value 29 (0x1D), the list around it 31 (0x1F), the request 42 (0x2A) and the
    // message 55 (0x37). A command of another length moves all five.
    const Bytes expected = Join({
        {0x30, 0x37, 0x02, 0x01, 0x00, 0x04, 0x06},  // message, version 0, community
        Text("quarto"),
        {0xA0, 0x2A, 0x02, 0x01, 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00},  // id 2, 0, 0
        {0x30, 0x1F, 0x30, 0x1D, 0x06, 0x19},
        oid,
        {0x05, 0x00},
    });
    EXPECT_THAT(BytesOf(request), ElementsAreArray(expected));
}

TEST_F(SnmpRequestTest, RequestsThatDoNotFitAreRefusedUntouched) {
    const OVLumo::PrinterCommand untouched(Bytes{0xAA});
    struct Row {
        const char* name;
        Bytes command;
        bool fits;
    };
    // The payload is the command plus four bytes in front, so 507 gives 511. A byte of 0xFF is 1 *
    // 128 + 127 and takes two octets, so 507 of them need 1014 and fail on the message size
    // although the payload still fits.
    const Row rows[] = {
        {"payload of 511 bytes", Bytes(507, 0x01), true},
        {"payload of 512 bytes", Bytes(508, 0x01), false},
        // every byte takes two octets: the message outgrows its area
        {"507 bytes of 0xFF", Bytes(507, 0xFF), false},
    };
    for (const Row& row : rows) {
        // Each row starts from a one-byte marker, so a refusal that had already written part of a
        // message would show.
        OVLumo::PrinterCommand request = untouched;
        EXPECT_EQ(OVLumo::MakeSnmpCommandRequest(OVLumo::PrinterCommand(row.command), request),
                  row.fits)
            << row.name;
        if (!row.fits) {
            EXPECT_EQ(BytesOf(request), Bytes{0xAA}) << row.name;
        } else {
            EXPECT_LE(request.size(), OVLumo::SNMP_REQUEST_MAX) << row.name;
        }
    }
}

TEST_F(SnmpRequestTest, RawRequestLengthsAbove255TakeTheLongerForm) {
    OVLumo::PrinterCommand request;
    // An x is below 0x80 and takes one octet, so the identifier has 16 fixed octets and 300 more:
    // 316, which is the 82 01 3C in the prefix below.
    ASSERT_TRUE(OVLumo::MakeSnmpRawRequest(OVLumo::PrinterCommand(Bytes(300, 'x')), request));
    const Bytes bytes = BytesOf(request);
    // message 30 82 nn nn, and its length is what follows
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_EQ(bytes[1], 0x82);
    // The two length bytes come highest first, and the four header bytes are not counted in them.
    EXPECT_EQ(static_cast<size_t>(bytes[2] << 8 | bytes[3]), bytes.size() - 4);
    // request id 1 and the raw identifier
    const Bytes prefix = {0x06, 0x82, 0x01, 0x3C, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81,
                          0xFD, 0x59, 0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), prefix.begin(), prefix.end()), bytes.end());
    EXPECT_FALSE(OVLumo::MakeSnmpRawRequest(OVLumo::PrinterCommand(Bytes(1000, 'x')), request));
}

TEST(StripStatusHeaderTest, MovesTheReplyToItsHeader) {
    const Bytes reply = Text("@BDC PS\r\nvi:00:AB12;\f");
    struct Row {
        const char* name;
        Bytes buffer;
        int length;
        Bytes expected;
    };
    Bytes longReply = Join({Text("xx"), reply, Bytes(600, 'z')});
    // The length says how much was received. In the row with 8 the received bytes end after
    // "junk@BDC": the rest of the header lies in the buffer but does not count, so nothing moves.
    const Row rows[] = {
        {"text in front", Join({Text("junk"), reply}), 4 + static_cast<int>(reply.size()), reply},
        {"header at the start", reply, static_cast<int>(reply.size()), reply},
        {"no header", Text("NA;\f"), 4, Text("NA;\f")},
        // the header must lie within the bytes received
        {"header beyond the length", Join({Text("junk"), reply}), 8, Text("junk@BDC")},
        // a reply that runs beyond the 512-byte window moves whole
        {"long reply", longReply, static_cast<int>(longReply.size()),
         Join({reply, Bytes(600, 'z')})},
    };
    for (const Row& row : rows) {
        Bytes buffer = row.buffer;
        int length = row.length;
        OVLumo::StripStatusHeader(buffer.data(), &length);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), row.expected) << row.name;
    }
}

// A GetResponse to the raw request for "ab": identifier, error status,
// value tag and value.
Bytes Response(unsigned char errorStatus, const Bytes& oidTail, unsigned char valueTag,
               const Bytes& value) {
    // The lengths in this builder are written as one byte in the short form, so the content of the
    // whole message must stay below 128 bytes.
    const Bytes oid = Join({{0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x01, 0x02, 0x02, 0x2C,
                             0x01, 0x01, 0x02, 0x01},
                            oidTail});
    const Bytes varbind = Join({{0x06, static_cast<unsigned char>(oid.size())},
                                oid,
                                {valueTag, static_cast<unsigned char>(value.size())},
                                value});
    const Bytes list = Join({{0x30, static_cast<unsigned char>(varbind.size() + 2), 0x30,
                              static_cast<unsigned char>(varbind.size())},
                             varbind});
    const Bytes pdu = Join({{0x02, 0x01, 0x01, 0x02, 0x01, errorStatus, 0x02, 0x01, 0x00}, list});
    const Bytes body = Join({{0x02, 0x01, 0x00, 0x04, 0x06},
                             Text("quarto"),
                             {0xA2, static_cast<unsigned char>(pdu.size())},
                             pdu});
    return Join({{0x30, static_cast<unsigned char>(body.size())}, body});
}

TEST(ExtractSnmpValueTest, OnlyTheAnswerToTheRequestCounts) {
    const OVLumo::PrinterCommand command(Text("ab"));
    const Bytes answer = Text("@BDC PS\r\nab:OK;\f");
    // The value carries a zero byte before the answer, which the extraction drops; a value of one
    // byte therefore has no answer in it.
    const Bytes value = Join({{0x00}, answer});
    struct Row {
        const char* name;
        Bytes reply;
        Bytes expected;  // empty: no reply
    };
    // Cutting the end leaves the lengths in front as they were, so the message announces three
    // bytes more than arrived.
    Bytes truncated = Response(0, Text("ab"), 0x04, value);
    truncated.resize(truncated.size() - 3);
    const Row rows[] = {
        {"the answer", Response(0, Text("ab"), 0x04, value), answer},
        // refusals
        {"noSuchName", Response(2, Text("ab"), 0x05, {}), {}},
        {"another identifier", Response(0, Text("ac"), 0x04, value), {}},
        {"a value of one byte", Response(0, Text("ab"), 0x04, {0x00}), {}},
        {"cut short", truncated, {}},
        {"not SNMP", Text("@BDC PS\r\nab:OK;\f"), {}},
    };
    for (const Row& row : rows) {
        Bytes buffer = row.reply;
        int length = static_cast<int>(buffer.size());
        OVLumo::ExtractSnmpValue(command, buffer.data(), &length);
        // A refusal shows as length 0, which makes this range empty whatever the buffer still
        // holds.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), row.expected) << row.name;
    }
}

}  // namespace
