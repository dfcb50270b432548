// BER writers and readers and SNMP message building and parsing, checked
// against byte tables and an independent encoder.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "comm/lib/result_codes.h"
#include "comm/lib/snmp.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

using commfakes::BerInteger;
using commfakes::BerNull;
using commfakes::BerOid;
using commfakes::BerString;
using commfakes::BerTlv;
using commfakes::Bytes;
using commfakes::Concat;
using commfakes::SnmpResponse;
using commfakes::ToBytes;

// Checks the SNMP layer from the bottom up: lengths, integers and identifiers first, then whole
// messages, replies, walks and failed allocations. Writers are compared with fixed byte tables and
// with the encoder of the fake agents, which shares no code with the library, so an error common
// to writer and reader does not go unseen. Replies for the parser come from that same encoder, and
// most go through the fixture's Parse, which frees what the parser allocated unless the test asks
// for the value. The fixture's destructor then checks that nothing stays allocated.
const char* const kColumn = "1.3.6.1.2.1.2.2.1.6";

// Each test gets its own FakeSystem, so the count of live allocations starts afresh and a leak on
// an error path fails the test that caused it.
class SnmpMessageTest : public ::testing::Test {
protected:
    ~SnmpMessageTest() override { EXPECT_EQ(system.LiveAllocations(), 0); }

    // Parses a whole message; the OBJECT IDENTIFIER text is freed here.
    int Parse(const Bytes& message, int expectedId = 0, const char* prefix = nullptr,
              OVS_SNMP_VALUE* value = nullptr) {
        OVS_SNMP_VALUE local;
        // With no value given, the result goes to a local and is freed below. A caller that passes
        // its own value takes over any identifier text in it and must call snmpFreeValue.
        OVS_SNMP_VALUE* out = value != nullptr ? value : &local;
        // Zeroed first, so that freeing after a parse that stopped early finds a null identifier
        // and not stray stack bytes.
        std::memset(out, 0, sizeof(*out));
        int result = snmpParseMessage(message.data(), static_cast<int>(message.size()), expectedId,
                                      prefix, out, nullptr, 0);
        if (value == nullptr) {
            snmpFreeValue(&local);
        }
        return result;
    }

    commfakes::FakeSystem system;
};

// Up to 127 the length is the byte itself. Above that the first byte is 0x80 plus the number of
// bytes that follow: 300 is 0x012C and becomes 82 01 2C. snmpLengthSize must agree with the bytes
// written.
TEST_F(SnmpMessageTest, LengthsAreWrittenInTheShortestForm) {
    struct Row {
        int length;
        Bytes bytes;
    } rows[] = {
        // short form
        {0, {0x00}},
        {127, {0x7F}},
        // long form with the fewest bytes
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {300, {0x82, 0x01, 0x2C}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
        {0x1000000, {0x84, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        unsigned char out[8] = {0};
        ASSERT_EQ(snmpPutLength(out, sizeof(out), row.length), static_cast<int>(row.bytes.size()));
        EXPECT_EQ(Bytes(out, out + row.bytes.size()), row.bytes) << row.length;
        EXPECT_EQ(snmpLengthSize(row.length), static_cast<int>(row.bytes.size()));
    }
    unsigned char small[2];
    // 300 takes three bytes and two are offered, which is refused with a code instead of being
    // written past the end.
    EXPECT_EQ(snmpPutLength(small, sizeof(small), 300), OVS_RC_NO_MEMORY);
}

// Two codes are kept apart: more than four length bytes give OVS_RC_NO_MEMORY, while a length that
// is cut off, too large for an int or longer than the bytes present gives OVS_RC_COMM_ERROR. The
// row with 0x85 would be consistent if five bytes were read (length 1, one byte behind it), so it
// is refused for its count alone.
TEST_F(SnmpMessageTest, LengthsAreReadOnlyInsideTheBytesReceived) {
    struct Row {
        const char* name;
        Bytes bytes;  // the length, then what follows it
        int result;
        int length;
        // Counts the length field itself without the contents: 03 01 02 03 gives length 3 and used
        // 1.
        int used;
    } rows[] = {
        {"short", {0x03, 1, 2, 3}, 0, 3, 1},
        {"long, one byte", Concat({{0x81, 0x80}, Bytes(128)}), 0, 128, 2},
        {"long, two bytes", Concat({{0x82, 0x01, 0x2C}, Bytes(300)}), 0, 300, 3},
        {"0x80 reads as zero", {0x80}, 0, 0, 1},
        // malformed
        {"five length bytes", {0x85, 0, 0, 0, 0, 1, 0}, OVS_RC_NO_MEMORY, 0, 0},
        {"longest tag byte", {0xFF}, OVS_RC_NO_MEMORY, 0, 0},
        {"beyond the contents", {0x82, 0x01, 0x2C, 0, 0}, OVS_RC_COMM_ERROR, 0, 0},
        {"short form beyond", {0x05, 1}, OVS_RC_COMM_ERROR, 0, 0},
        {"length bytes cut", {0x82, 0x01}, OVS_RC_COMM_ERROR, 0, 0},
        {"above INT_MAX", {0x84, 0xFF, 0xFF, 0xFF, 0xFF}, OVS_RC_COMM_ERROR, 0, 0},
        {"nothing", {}, OVS_RC_COMM_ERROR, 0, 0},
    };
    for (const Row& row : rows) {
        int length = -1;
        int used = -1;
        EXPECT_EQ(
            snmpReadLength(row.bytes.data(), static_cast<int>(row.bytes.size()), &length, &used),
            row.result)
            << row.name;
        // The outputs are compared for accepted lengths only, as a failed read promises nothing
        // about them.
        if (row.result == 0) {
            EXPECT_EQ(length, row.length) << row.name;
            EXPECT_EQ(used, row.used) << row.name;
        }
    }
}

// Contents are two's complement with as few bytes as keep the sign. 128 needs the leading 00,
// because 80 alone reads as -128, and -129 needs FF 7F, because 7F alone reads as 127.
TEST_F(SnmpMessageTest, IntegersRoundTripInTheFewestBytes) {
    struct Row {
        int value;
        Bytes bytes;
    } rows[] = {
        {0, {0x02, 0x01, 0x00}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},
        {-1, {0x02, 0x01, 0xFF}},
        {-128, {0x02, 0x01, 0x80}},
        {-129, {0x02, 0x02, 0xFF, 0x7F}},
        {0x7FFFFFFE, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFE}},
        {INT_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        unsigned char out[8];
        ASSERT_EQ(snmpPutInteger(out, sizeof(out), row.value), static_cast<int>(row.bytes.size()));
        EXPECT_EQ(Bytes(out, out + row.bytes.size()), row.bytes) << row.value;
        int value = 0;
        int used = 0;
        ASSERT_EQ(
            snmpReadInteger(row.bytes.data(), static_cast<int>(row.bytes.size()), &value, &used),
            0);
        EXPECT_EQ(value, row.value);
        // For an integer, used covers the tag, length and contents, so a reader can step to the
        // next element by it.
        EXPECT_EQ(used, static_cast<int>(row.bytes.size()));
    }
}

// Unlike a length field with five bytes, an INTEGER with five content bytes gives
// OVS_RC_COMM_ERROR, the same as the other defects here.
TEST_F(SnmpMessageTest, MalformedIntegersAreRefused) {
    const Bytes rows[] = {
        {0x02, 0x00},                    // no contents
        {0x02, 0x05, 0x01, 0, 0, 0, 0},  // more than four bytes
        {0x04, 0x01, 0x00},              // not an INTEGER
        {0x02, 0x02, 0x01},              // beyond the bytes
        {0x02},                          // no length
    };
    for (const Bytes& row : rows) {
        int value = 0;
        int used = 0;
        EXPECT_EQ(snmpReadInteger(row.data(), static_cast<int>(row.size()), &value, &used),
                  OVS_RC_COMM_ERROR);
    }
}

// The first two arcs share one byte, 1 * 40 + 3 = 43 or 0x2B. Later arcs are split into groups of
// seven bits with the top bit set on all but the last: 32473 is 1, 125, 89 in base 128 and becomes
// 81 FD 59, and 200 is 1, 72 and becomes 81 48.
TEST_F(SnmpMessageTest, IdentifiersRoundTripArcByArc) {
    struct Row {
        const char* text;
        Bytes contents;
    } rows[] = {
        {"1.3.6.1", {0x2B, 0x06, 0x01}},
        {"1.3.6.1.4.1.32473", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59}},
        // a command byte of 200 takes two groups
        {"1.3.200", {0x2B, 0x81, 0x48}},
        {"1.3.4294967295", {0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        // information 14 as sent
        {"1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.112.109.1.0.1",
         {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x01, 0x02, 0x02,
          0x2C, 0x01, 0x01, 0x02, 0x01, 0x70, 0x6D, 0x01, 0x00, 0x01}},
    };
    for (const Row& row : rows) {
        unsigned char out[SNMP_OID_MAX_BYTES];
        ASSERT_EQ(snmpTextToOid(row.text, out, sizeof(out)), static_cast<int>(row.contents.size()))
            << row.text;
        EXPECT_EQ(Bytes(out, out + row.contents.size()), row.contents) << row.text;
        char* text = nullptr;
        ASSERT_EQ(snmpOidToText(row.contents.data(), static_cast<int>(row.contents.size()), &text),
                  0);
        EXPECT_STREQ(text, row.text);
        // snmpOidToText allocates the text and the caller owns it. It goes back through the system
        // table, where the fixture's count sees it released.
        osSystemTable.free(text);
    }
}

TEST_F(SnmpMessageTest, IdentifiersOutsideTheLimitsAreRefused) {
    // text: more than 128 encoded bytes, or not dotted decimal arcs
    std::string longText = "1.3";  // one byte, then one a further arc
    // 1.3 encodes to one byte and each .1 adds one, so 128 rounds give 129 bytes, one above
    // SNMP_OID_MAX_BYTES.
    for (int i = 0; i < 128; ++i) {
        longText += ".1";
    }
    // Larger than the identifier limit, so the refusal below comes from the limit and not from a
    // full buffer.
    unsigned char out[256];
    EXPECT_EQ(snmpTextToOid(longText.c_str(), out, sizeof(out)), OVS_RC_NO_MEMORY);
    // Dropping the last two characters removes one arc and leaves exactly 128 bytes, the longest
    // identifier accepted.
    EXPECT_EQ(snmpTextToOid((longText.substr(0, longText.size() - 2)).c_str(), out, sizeof(out)),
              SNMP_OID_MAX_BYTES);
    // Text that is not an identifier gives OVS_RC_GENERAL_ERROR, apart from the code for one that
    // is too long. A single arc is too few, and 4294967296 is one more than 32 bits hold.
    for (const char* text : {"1", "1.3.x", "1..3", "1.3.", "", "1.3.4294967296"}) {
        EXPECT_EQ(snmpTextToOid(text, out, sizeof(out)), OVS_RC_GENERAL_ERROR) << text;
    }
    // contents: empty, an unterminated last arc, an arc beyond 32 bits
    const Bytes contents[] = {
        {},
        {0x2B, 0x06, 0x81},
        {0x2B, 0x90, 0x80, 0x80, 0x80, 0x00},
    };
    // In the last row the first group is 16, shifted by 28 bits: 2 to the power of 32, just past
    // the largest arc. The text pointer stays null on failure, so there is nothing to free.
    for (const Bytes& row : contents) {
        char* text = nullptr;
        EXPECT_EQ(snmpOidToText(row.data(), static_cast<int>(row.size()), &text),
                  OVS_RC_COMM_ERROR);
        EXPECT_EQ(text, nullptr);
    }
}

// The rows reach the edges of the encoding: an id of four content bytes, an id of 128 that needs a
// leading zero, and a community of 300 characters that pushes its own length and that of the
// message into the long form.
TEST_F(SnmpMessageTest, MessagesMatchAnIndependentEncoder) {
    struct Row {
        const char* name;
        int pduType;
        std::string community;
        int id;
        const char* oid;
    } rows[] = {
        {"get", SNMP_PDU_GET, "quarto", 2, "1.3.6.1.2.1.1.3.0"},
        {"get-next, largest id", SNMP_PDU_GET_NEXT, "quarto", 0x7FFFFFFE, kColumn},
        {"long community", SNMP_PDU_GET, std::string(300, 'c'), 128, "1.3.6.1.2.1.1.3.0"},
    };
    for (const Row& row : rows) {
        // The binding's identifier field is a plain char pointer, hence the cast. The text behind
        // it is constant and must not be written through it.
        OVS_SNMP_VARBIND binding = {const_cast<char*>(row.oid),
                                    {SNMP_TAG_NULL, 0, 0, nullptr, nullptr}};
        unsigned char buffer[SNMP_MESSAGE_SIZE];
        int length = 0;
        ASSERT_EQ(snmpBuildMessage(buffer, row.pduType, row.community.c_str(), row.id, &binding, 1,
                                   &length),
                  0)
            << row.name;
        Bytes pdu =
            BerTlv(static_cast<unsigned char>(row.pduType),
                   Concat({BerInteger(row.id), BerInteger(0), BerInteger(0),
                           BerTlv(0x30, BerTlv(0x30, Concat({BerOid(row.oid), BerNull()})))}));
        Bytes expected = BerTlv(0x30, Concat({BerInteger(0), BerString(row.community), pdu}));
        EXPECT_EQ(Bytes(buffer, buffer + length), expected) << row.name;
    }
    // the first request of a status read, byte by byte
    OVS_SNMP_VARBIND binding = {const_cast<char*>("1.3.6.1.2.1.1.3.0"),
                                {SNMP_TAG_NULL, 0, 0, nullptr, nullptr}};
    unsigned char buffer[SNMP_MESSAGE_SIZE];
    int length = 0;
    ASSERT_EQ(snmpBuildMessage(buffer, SNMP_PDU_GET, "quarto", 2, &binding, 1, &length), 0);
    // The lengths add up from the inside: the binding is 10 bytes of identifier and 2 of NULL,
    // 0x0C. Its header makes the list 0x0E. Three integers of 3 bytes and the list with its header
    // give 9 + 16 = 25, 0x19. Version 3, community 8 and the PDU with its header 27 give 38, 0x26.
    const Bytes expected = {
        0x30, 0x26, 0x02, 0x01, 0x00, 0x04, 0x06, 'q', 'u', 'a', 'r', 't', 'o',  // version,
                                                                                 // community
        0xA0, 0x19, 0x02, 0x01, 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,  // id 2, status, index
        0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00, 0x05,
        0x00,  // NULL value
    };
    EXPECT_EQ(Bytes(buffer, buffer + length), expected);
}

TEST_F(SnmpMessageTest, BindingValuesOfEveryWrittenType) {
    // Has no closing zero, so the length 2 in the binding is what ends the value.
    const unsigned char text[] = {'a', 'b'};
    OVS_SNMP_VARBIND bindings[] = {
        {const_cast<char*>("1.3.1"), {SNMP_TAG_INTEGER, 0, -129, nullptr, nullptr}},
        {const_cast<char*>("1.3.2"), {SNMP_TAG_OCTET_STRING, 2, 0, text, nullptr}},
        {const_cast<char*>("1.3.3"), {SNMP_TAG_OID, 0, 0, nullptr, const_cast<char*>("1.3.6.1")}},
    };
    unsigned char out[128];
    // snmpBuildPdu returns the length itself and writes the PDU alone, without version and
    // community. That is why the expected bytes begin at the 0xA0 tag.
    int length = snmpBuildPdu(out, sizeof(out), SNMP_PDU_GET, 5, bindings, 3);
    Bytes list = Concat({BerTlv(0x30, Concat({BerOid("1.3.1"), BerInteger(-129)})),
                         BerTlv(0x30, Concat({BerOid("1.3.2"), BerString("ab")})),
                         BerTlv(0x30, Concat({BerOid("1.3.3"), BerOid("1.3.6.1")}))});
    Bytes expected =
        BerTlv(0xA0, Concat({BerInteger(5), BerInteger(0), BerInteger(0), BerTlv(0x30, list)}));
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(out, out + length), expected);
}

TEST_F(SnmpMessageTest, MessagesThatDoNotFitAreRefused) {
    // The community alone is as long as the whole buffer, so no room is left for the fields around
    // it.
    std::string community(SNMP_MESSAGE_SIZE, 'c');
    OVS_SNMP_VARBIND binding = {const_cast<char*>("1.3.6.1"),
                                {SNMP_TAG_NULL, 0, 0, nullptr, nullptr}};
    unsigned char buffer[SNMP_MESSAGE_SIZE];
    int length = 0;
    EXPECT_EQ(snmpBuildMessage(buffer, SNMP_PDU_GET, community.c_str(), 2, &binding, 1, &length),
              OVS_RC_NO_MEMORY);
    // Starting 40 characters in shortens the community by 40. With length fields of three bytes
    // the rest of the message needs 33: 22 for the PDU, 3 for the version and 4 each for the
    // headers of the community and the message.
    EXPECT_EQ(
        snmpBuildMessage(buffer, SNMP_PDU_GET, community.c_str() + 40, 2, &binding, 1, &length), 0);
}

// The counter is advanced before it is returned, so setting it to 1 gives 2. After 0x7FFFFFFE it
// goes on at 1: ids stay positive and skip 0, which the parser takes to mean that no particular id
// is expected.
TEST_F(SnmpMessageTest, RequestIdsRunFromTwoAndWrapToOne) {
    snmpRequestId = 1;
    EXPECT_EQ(snmpNextRequestId(), 2);
    EXPECT_EQ(snmpNextRequestId(), 3);
    snmpRequestId = 0x7FFFFFFD;
    EXPECT_EQ(snmpNextRequestId(), 0x7FFFFFFE);
    EXPECT_EQ(snmpNextRequestId(), 1);
    EXPECT_EQ(snmpNextRequestId(), 2);
}

TEST_F(SnmpMessageTest, RepliesGiveTheirFirstValue) {
    // an OCTET STRING points into the message
    Bytes reply = SnmpResponse(7, "quarto", 0, "1.3.6.1.2.1.1.5.0", BerString("printer"));
    OVS_SNMP_VALUE value;
    char current[SNMP_OID_TEXT_SIZE];
    ASSERT_EQ(snmpParseMessage(reply.data(), static_cast<int>(reply.size()), 7, nullptr, &value,
                               current, sizeof(current)),
              0);
    EXPECT_EQ(value.type, SNMP_TAG_OCTET_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.bytes), value.length), "printer");
    // The value is not copied, so it can be read only while reply is unchanged. The checks on it
    // come before reply is assigned again below.
    EXPECT_GE(value.bytes, reply.data());
    EXPECT_STREQ(current, "1.3.6.1.2.1.1.5.0");
    // an INTEGER, and an identifier text that passes to the caller
    reply = SnmpResponse(7, "quarto", 0, "1.3.6.1.2.1.1.7.0", BerInteger(-300));
    ASSERT_EQ(Parse(reply, 7, nullptr, &value), 0);
    EXPECT_EQ(value.integer, -300);
    reply = SnmpResponse(7, "quarto", 0, "1.3.6.1.2.1.1.2.0", BerOid("1.3.6.1.4.1.32473"));
    ASSERT_EQ(Parse(reply, 7, nullptr, &value), 0);
    EXPECT_STREQ(value.oid, "1.3.6.1.4.1.32473");
    // Identifier text is allocated for the caller, unlike octets. Without this call the fixture's
    // allocation check would fail.
    snmpFreeValue(&value);
    // the current identifier is cut to its size
    reply = SnmpResponse(7, "quarto", 0, "1.3.6.1.2.1.1.5.0", BerString("x"));
    // Six bytes hold five characters and the closing zero. The cut is by characters, not by arcs,
    // and is no error.
    char shortCurrent[6];
    // Expected id 0 turns the id check off, and the value may be null when the caller wants the
    // identifier alone.
    ASSERT_EQ(snmpParseMessage(reply.data(), static_cast<int>(reply.size()), 0, nullptr, nullptr,
                               shortCurrent, sizeof(shortCurrent)),
              0);
    EXPECT_STREQ(shortCurrent, "1.3.6");
}

// A smaller id than expected is a late answer to an earlier request and has its own code, so that
// a caller can tell it from a real mismatch. A larger id gives OVS_RC_COMM_ERROR. Of the error
// statuses used here, noSuchName (2) means that the object is absent, and the other two count as
// failures.
TEST_F(SnmpMessageTest, IdsAndErrorStatusDecideTheResult) {
    struct Row {
        const char* name;
        int replyId;
        int expectedId;
        int errorStatus;
        int result;
    } rows[] = {
        {"same id", 10, 10, 0, 0},
        {"no id expected", 99, 0, 0, 0},
        {"earlier request", 9, 10, 0, SNMP_RC_EARLIER_REPLY},
        {"later request", 11, 10, 0, OVS_RC_COMM_ERROR},
        {"noSuchName", 10, 10, 2, OVS_RC_NOT_AVAILABLE},
        {"genErr", 10, 10, 5, OVS_RC_COMM_ERROR},
        {"tooBig", 10, 10, 1, OVS_RC_COMM_ERROR},
    };
    for (const Row& row : rows) {
        Bytes reply = SnmpResponse(row.replyId, "quarto", row.errorStatus, "1.3.6.1", BerNull());
        EXPECT_EQ(Parse(reply, row.expectedId), row.result) << row.name;
    }
}

// A comparison by characters would take ...1.60.1 for a child of ...1.6. Arc by arc, 60 differs
// from 6 and the walk ends. An identifier equal to the prefix still counts as inside it.
TEST_F(SnmpMessageTest, WalkPrefixIsComparedByArcs) {
    struct Row {
        const char* identifier;
        int result;
    } rows[] = {
        {"1.3.6.1.2.1.2.2.1.6.1", 0},
        {"1.3.6.1.2.1.2.2.1.6.4000.2", 0},
        {"1.3.6.1.2.1.2.2.1.6", 0},
        // the next columns
        {"1.3.6.1.2.1.2.2.1.7.1", SNMP_RC_END_OF_WALK},
        {"1.3.6.1.2.1.2.2.1.10.1", SNMP_RC_END_OF_WALK},
        {"1.3.6.1.2.1.2.2.1.60.1", SNMP_RC_END_OF_WALK},
        // before the column
        {"1.3.6.1.2.1.2.2.1.5.1", SNMP_RC_END_OF_WALK},
    };
    for (const Row& row : rows) {
        Bytes reply = SnmpResponse(3, "quarto", 0, row.identifier, BerString(""));
        EXPECT_EQ(Parse(reply, 3, kColumn), row.result) << row.identifier;
    }
}

TEST_F(SnmpMessageTest, MalformedRepliesAreRefused) {
    Bytes good = SnmpResponse(4, "quarto", 0, "1.3.6.1.2.1.1.5.0", BerString("name"));
    Bytes binding = BerTlv(0x30, Concat({BerOid("1.3.6.1"), BerNull()}));
    // These two helpers build a correct message around whatever part a row replaces, so each row
    // built with them has a single defect and the lengths around it still match.
    auto Message = [](const Bytes& version, const Bytes& pdu) {
        return BerTlv(0x30, Concat({version, BerString("quarto"), pdu}));
    };
    auto Pdu = [](unsigned char tag, const Bytes& id, const Bytes& list) {
        return BerTlv(tag, Concat({id, BerInteger(0), BerInteger(0), list}));
    };
    struct Row {
        const char* name;
        Bytes message;
        // The codes are not all alike. An id that is no INTEGER is reported as
        // SNMP_RC_EARLIER_REPLY, and a length field of five bytes passes on the OVS_RC_NO_MEMORY
        // of the length reader.
        int result;
    } rows[] = {
        {"version 1", Message(BerInteger(1), Pdu(0xA2, BerInteger(4), BerTlv(0x30, binding))),
         OVS_RC_COMM_ERROR},
        {"a GetRequest", Message(BerInteger(0), Pdu(0xA0, BerInteger(4), BerTlv(0x30, binding))),
         OVS_RC_COMM_ERROR},
        {"id no INTEGER", Message(BerInteger(0), Pdu(0xA2, BerString("4"), BerTlv(0x30, binding))),
         SNMP_RC_EARLIER_REPLY},
        {"no bindings", Message(BerInteger(0), Pdu(0xA2, BerInteger(4), BerTlv(0x30, {}))),
         OVS_RC_COMM_ERROR},
        {"binding no SEQUENCE",
         Message(BerInteger(0), Pdu(0xA2, BerInteger(4), BerTlv(0x30, BerString("x")))),
         OVS_RC_COMM_ERROR},
        {"identifier no OID",
         Message(BerInteger(0),
                 Pdu(0xA2, BerInteger(4),
                     BerTlv(0x30, BerTlv(0x30, Concat({BerString("1"), BerNull()}))))),
         OVS_RC_COMM_ERROR},
        {"empty identifier",
         Message(BerInteger(0), Pdu(0xA2, BerInteger(4),
                                    BerTlv(0x30, BerTlv(0x30, Concat({{0x06, 0x00}, BerNull()}))))),
         OVS_RC_COMM_ERROR},
        {"five length bytes",
         {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00},
         OVS_RC_NO_MEMORY},
        {"length beyond the datagram",
         {0x30, 0x82, 0x01, 0x00, 0x02, 0x01, 0x00},
         OVS_RC_COMM_ERROR},
        {"empty", {}, OVS_RC_COMM_ERROR},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Parse(row.message, 4), row.result) << row.name;
    }
    // every cut of a good reply fails without reading past the cut
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Each cut is copied into a vector of its own, so its bytes end where the cut ends, and
        // the complete reply does not lie behind them.
        Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_NE(Parse(part, 4), 0) << cut;
    }
    // The same reply parses whole, so the failures above come from the cuts and not from the
    // message.
    EXPECT_EQ(Parse(good, 4), 0);
}

TEST_F(SnmpMessageTest, EnvelopeGivesCommunityAndId) {
    Bytes reply = SnmpResponse(0x12345, "other", 0, "1.3.6.1", BerNull());
    const unsigned char* community = nullptr;
    int length = 0;
    int id = 0;
    ASSERT_EQ(
        snmpParseEnvelope(reply.data(), static_cast<int>(reply.size()), &community, &length, &id),
        0);
    // The community is given as a pointer into the reply and a length, with no closing zero, so
    // the string must be built with the length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(community), length), "other");
    EXPECT_EQ(id, 0x12345);
    // The id 0x12345 has three content bytes and its element fills bytes 14 to 18 of this reply.
    // Each cut up to 15 bytes therefore ends before the id is complete.
    for (size_t cut = 0; cut < 16; ++cut) {
        EXPECT_EQ(snmpParseEnvelope(reply.data(), static_cast<int>(cut), &community, &length, &id),
                  OVS_RC_COMM_ERROR);
    }
}

// The number is how many allocations succeed before one fails. Parsing this reply allocates twice,
// as its OCTET STRING value needs no memory of its own. In the second case the array already
// exists when the text fails, and the fixture's check shows that it is released.
TEST_F(SnmpMessageTest, FailedAllocationsGiveNoMemory) {
    Bytes reply = SnmpResponse(4, "quarto", 0, "1.3.6.1.2.1.1.5.0", BerString("name"));
    system.FailAllocationAfter(0);  // the bindings' array
    EXPECT_EQ(Parse(reply, 4), OVS_RC_NO_MEMORY);
    system.FailAllocationAfter(1);  // the identifier text
    EXPECT_EQ(Parse(reply, 4), OVS_RC_NO_MEMORY);
}

}  // namespace
