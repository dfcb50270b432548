// SNMPv1 GetRequests built from printer commands, and the reply cutter.
#include "comm/bridge/snmp_request.h"

#include <cstring>
#include <string>

#include "comm/lib/settings.h"

namespace OVLumo {

namespace {

using Bytes = std::vector<unsigned char>;

// The limit counts the 4-byte header and is itself refused, so the longest command that fits has
// 507 bytes: 4 + 507 = 511.
constexpr size_t kPayloadLimit = 512;
constexpr int kReplyWindow = 512;
constexpr unsigned char kCommandPayloadTag = 0x08;
constexpr int kCommandRequestId = 2;
constexpr int kRawRequestId = 1;

// 1.3.6.1.4.1.32473.1.2.2.40.1.1.2 and 1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1.
const Bytes kCommandPrefix = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59,
                              0x01, 0x02, 0x02, 0x28, 0x01, 0x01, 0x02};
// Identifier contents without tag or length. 0x2B packs the first two arcs as 1 * 40 + 3, and
// 32473 takes three octets: 1 * 16384 + 125 * 128 + 89. The request and the reply check both start
// from this prefix.
const Bytes kRawPrefix = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59,
                          0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01};

const unsigned char kPsHeader[] = {'@', 'B', 'D', 'C', ' ', 'P', 'S', '\r', '\n'};

// One sub-identifier per byte: bytes from 0x80 on take two octets.
void PutByteArcs(Bytes& out, const unsigned char* bytes, size_t size) {
    // Arcs are base 128, with the top bit set on all octets but the last. 200 becomes 0x81 0x48, 1
    // * 128 + 72; as the single octet 0xC8 it would run into the next arc.
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] >= 0x80) {
            out.push_back(0x81);
            out.push_back(static_cast<unsigned char>(bytes[i] - 0x80));
        } else {
            out.push_back(bytes[i]);
        }
    }
}

// The length stands in front of the contents, so nested elements have to be built from the inside
// out.
Bytes Tlv(unsigned char tag, const Bytes& content) {
    Bytes out = {tag};
    PutBerLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// SEQUENCE { version 0, community, GetRequest { id, 0, 0, { { oid, NULL } } } }.
bool BuildGetRequest(const Bytes& oid, int requestId, PrinterCommand& request) {
    const std::string community = ovsGetSnmpCommunity();
    const Bytes binding = Tlv(0x30, Join({Tlv(0x06, oid), Bytes{0x05, 0x00}}));
    const Bytes pdu = Tlv(0xA0, Join({Tlv(0x02, {static_cast<unsigned char>(requestId)}),
                                      Tlv(0x02, {0x00}), Tlv(0x02, {0x00}), Tlv(0x30, binding)}));
    const Bytes message = Tlv(
        0x30, Join({Tlv(0x02, {0x00}), Tlv(0x04, Bytes(community.begin(), community.end())), pdu}));
    // Checked on the finished message, because bytes from 0x80 on double in size. A command of 507
    // such bytes passes the payload limit, yet its identifier alone takes 1035 octets.
    if (message.size() > SNMP_REQUEST_MAX) {
        return false;
    }
    request = PrinterCommand(message);
    return true;
}

// One BER element within [at, end): its tag, contents and where it ends.
struct Element {
    unsigned char tag = 0;
    size_t contents = 0;
    size_t size = 0;
    size_t end = 0;
};

// end is the parent's end, which keeps a child from reaching past its parent. On false, element
// may be partly filled and must not be used.
bool ReadElement(const unsigned char* bytes, size_t at, size_t end, Element& element) {
    if (at + 2 > end) {
        return false;
    }
    element.tag = bytes[at];
    size_t length = bytes[at + 1];
    size_t position = at + 2;
    if (length >= 0x80) {
        // 30 82 01 2C has count 2 and length 0x012C = 300, with the contents four bytes after the
        // tag. Count 0, the indefinite form, is refused.
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || position + count > end) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = length << 8 | bytes[position + i];
        }
        position += count;
    }
    // position is at most end here, so the subtraction cannot wrap.
    if (length > end - position) {
        return false;
    }
    element.contents = position;
    element.size = length;
    element.end = position + length;
    return true;
}

// The value element of a GetResponse without error for oid; false when the
// reply is anything else.
bool FindResponseValue(const unsigned char* reply, size_t size, const Bytes& oid, Element& value) {
    Element message, version, community, pdu, id, status, index, list, binding, name;
    // The chain is the walk itself: each read starts at its parent's contents or where the
    // previous sibling ended, and runs when all before it succeeded, so no offset of an unread
    // element is used. The error index and the value are accepted with any tag.
    if (!ReadElement(reply, 0, size, message) || message.tag != 0x30 ||
        !ReadElement(reply, message.contents, message.end, version) || version.tag != 0x02 ||
        !ReadElement(reply, version.end, message.end, community) || community.tag != 0x04 ||
        !ReadElement(reply, community.end, message.end, pdu) || pdu.tag != 0xA2 ||
        !ReadElement(reply, pdu.contents, pdu.end, id) || id.tag != 0x02 ||
        !ReadElement(reply, id.end, pdu.end, status) || status.tag != 0x02 ||
        !ReadElement(reply, status.end, pdu.end, index) ||
        !ReadElement(reply, index.end, pdu.end, list) || list.tag != 0x30 ||
        !ReadElement(reply, list.contents, list.end, binding) || binding.tag != 0x30 ||
        !ReadElement(reply, binding.contents, binding.end, name) || name.tag != 0x06 ||
        !ReadElement(reply, name.end, binding.end, value)) {
        return false;
    }
    for (size_t i = 0; i < status.size; ++i) {
        if (reply[status.contents + i] != 0) {
            return false;
        }
    }
    // Sizes are compared first, or memcmp could run past the name.
    return name.size == oid.size() &&
           std::memcmp(reply + name.contents, oid.data(), oid.size()) == 0;
}

}  // namespace

void ExtractSnmpValue(const PrinterCommand& command, unsigned char* reply, int* length) {
    if (reply == nullptr || length == nullptr || *length <= 0) {
        return;
    }
    // Uses the same prefix and arc encoding as MakeSnmpRawRequest, so a reply to that request
    // matches byte for byte.
    Bytes oid = kRawPrefix;
    if (command.size() > 0) {
        PutByteArcs(oid, command.data(), command.size());
    }
    Element value;
    if (!FindResponseValue(reply, static_cast<size_t>(*length), oid, value) || value.size < 2) {
        *length = 0;
        return;
    }
    // The value's first byte is not part of the printer's answer.
    const size_t count = value.size - 1;
    // Source and target overlap in one buffer, hence memmove. A 13-byte value leaves 12 bytes.
    std::memmove(reply, reply + value.contents + 1, count);
    *length = static_cast<int>(count);
}

void PutBerLength(std::vector<unsigned char>& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    int count = 1;
    // For 300, a shift by 8 leaves 1 and a shift by 16 leaves 0, so count stops at 2 and the
    // output is 82 01 2C. ReadElement accepts up to the same 4 length bytes.
    while (count < 4 && (length >> (8 * count)) != 0) {
        ++count;
    }
    out.push_back(static_cast<unsigned char>(0x80 | count));
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(length >> shift));
    }
}

bool MakeSnmpCommandRequest(const PrinterCommand& command, PrinterCommand& request) {
    const size_t length = command.size();
    // The first byte counts what follows it: the tag, two length bytes and the command. Five
    // command bytes give 08 08 00 05. From 253 on it wraps, 253 + 3 becoming 0, while the two
    // length bytes still hold the full count.
    Bytes payload = {static_cast<unsigned char>((length + 3) & 0xFF), kCommandPayloadTag,
                     static_cast<unsigned char>((length >> 8) & 0xFF),
                     static_cast<unsigned char>(length & 0xFF)};
    if (length > 0) {
        payload.insert(payload.end(), command.data(), command.data() + length);
    }
    if (payload.size() >= kPayloadLimit) {
        return false;
    }
    Bytes oid = kCommandPrefix;
    PutByteArcs(oid, payload.data(), payload.size());
    return BuildGetRequest(oid, kCommandRequestId, request);
}

bool MakeSnmpRawRequest(const PrinterCommand& command, PrinterCommand& request) {
    Bytes oid = kRawPrefix;
    if (command.size() > 0) {
        PutByteArcs(oid, command.data(), command.size());
    }
    return BuildGetRequest(oid, kRawRequestId, request);
}

void StripStatusHeader(unsigned char* reply, int* length) {
    if (reply == nullptr || length == nullptr) {
        return;
    }
    // The header must lie wholly inside the window, so the last place tried is 503. A negative
    // *length skips the loop.
    const int window = *length < kReplyWindow ? *length : kReplyWindow;
    const int header = static_cast<int>(sizeof(kPsHeader));
    for (int at = 0; at + header <= window; ++at) {
        if (std::memcmp(reply + at, kPsHeader, sizeof(kPsHeader)) != 0) {
            continue;
        }
        if (at > 0) {
            // The reply moves whole, also beyond the window it was found in.
            std::memmove(reply, reply + at, static_cast<size_t>(*length - at));
            *length -= at;
        }
        return;
    }
}

}  // namespace OVLumo
