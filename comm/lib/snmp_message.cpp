// SNMPv1 messages in BER: the writers of requests and the bounded readers of
// replies. Pure functions over byte spans; no I/O.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/snmp.h"

namespace {

// Longest long-form length taken, in bytes behind the first one; snmpReadLength answers a longer
// one with OVS_RC_NO_MEMORY. Four bytes can still hold more than INT_MAX, so the value is checked
// separately there.
constexpr int kMaxLengthBytes = 4;
constexpr int kTextStep = 16;
// The SNMPv1 error status noSuchName. snmpParseMessage reports it as OVS_RC_NOT_AVAILABLE, while
// other non-zero statuses become OVS_RC_COMM_ERROR.
constexpr int kNoSuchName = 2;

// A text block through the system table, its size a multiple of 16.
char* AllocateText(const std::string& text) {
    // The added step keeps the block larger than the text, so the terminator fits: 15 characters
    // take 16 bytes, 16 characters take 32.
    unsigned int size = static_cast<unsigned int>((text.size() / kTextStep + 1) * kTextStep);
    char* block = static_cast<char*>(osSystemTable.alloc(size));
    if (block != nullptr) {
        std::memcpy(block, text.c_str(), text.size() + 1);
    }
    return block;
}

// Base-128 groups of one arc, most significant first.
int PutArc(unsigned char* out, int room, uint32_t arc) {
    // Five groups of seven bits cover the 32 bits of an arc.
    unsigned char groups[5];
    int count = 0;
    // The body runs once even for arc 0, which must still produce one zero byte.
    do {
        groups[count++] = static_cast<unsigned char>(arc & 0x7F);
        arc >>= 7;
    } while (arc != 0);
    if (count > room) {
        return OVS_RC_NO_MEMORY;
    }
    // The groups were collected lowest first, so they are written backwards, with the high bit set
    // on each but the last. Arc 311 is 2 * 128 + 55 and becomes 82 37.
    for (int i = 0; i < count; ++i) {
        unsigned char group = groups[count - 1 - i];
        out[i] = static_cast<unsigned char>(i + 1 < count ? group | 0x80 : group);
    }
    return count;
}

// The decimal arcs of dotted text; false for anything else.
bool ReadArcs(const char* text, std::vector<uint32_t>* arcs) {
    const char* at = text;
    while (true) {
        // Every arc must start with a digit, which turns away empty text, a leading or trailing
        // dot and two dots in a row.
        if (*at < '0' || *at > '9') {
            return false;
        }
        uint64_t arc = 0;
        while (*at >= '0' && *at <= '9') {
            arc = arc * 10 + static_cast<uint64_t>(*at - '0');
            // Tested after each digit, so the 64-bit sum stays far from overflowing however long
            // the run of digits is.
            if (arc > UINT32_MAX) {
                return false;
            }
            ++at;
        }
        arcs->push_back(static_cast<uint32_t>(arc));
        // Two arcs are the minimum because the encoding merges the first two into one number;
        // snmpTextToOid relies on this when it reads arcs[1].
        if (*at == 0) {
            return arcs->size() >= 2;
        }
        if (*at != '.') {
            return false;
        }
        ++at;
    }
}

int PutValue(unsigned char* out, int room, const OVS_SNMP_VALUE& value) {
    switch (value.type) {
        case SNMP_TAG_INTEGER:
            return snmpPutInteger(out, room, value.integer);
        case SNMP_TAG_OCTET_STRING:
            return snmpPutOctetString(out, room, value.bytes, value.length);
        case SNMP_TAG_OID:
            return snmpPutOid(out, room, value.oid);
        // Any type without a writer of its own goes out as NULL, the empty value that a request
        // for reading carries in its bindings.
        default:
            if (room < 2) {
                return OVS_RC_NO_MEMORY;
            }
            out[0] = SNMP_TAG_NULL;
            out[1] = 0;
            return 2;
    }
}

// One binding: SEQUENCE { identifier, value }.
int PutBinding(unsigned char* out, int room, const OVS_SNMP_VARBIND& binding) {
    // Identifier and value are written at the start of the space without a header. snmpWrapLength
    // then moves both up, because the size of the header depends on their total length.
    int oid = snmpPutOid(out, room, binding.oid);
    if (oid < 0) {
        return oid;
    }
    int value = PutValue(out + oid, room - oid, binding.value);
    if (value < 0) {
        return value;
    }
    return snmpWrapLength(out, room, SNMP_TAG_SEQUENCE, oid + value);
}

// Tag and length of one element inside `available` bytes; the contents
// start at *contents.
int ReadHeader(const unsigned char* bytes, int available, unsigned char* tag, int* length,
               int* contents) {
    if (available < 2) {
        return OVS_RC_COMM_ERROR;
    }
    int used = 0;
    // snmpReadLength also checks that the contents fit into what is left. After a 0 from here,
    // callers may therefore read `length` bytes from `contents` on without another bounds check.
    int result = snmpReadLength(bytes + 1, available - 1, length, &used);
    if (result != 0) {
        return result;
    }
    *tag = bytes[0];
    *contents = 1 + used;
    return 0;
}

// Counts the bindings of a binding list's contents; -1100 when one is no
// SEQUENCE or overruns.
int CountBindings(const unsigned char* bytes, int length) {
    int count = 0;
    // Each pass moves on by at least the two header bytes, so the loop ends even when the bindings
    // are empty. An empty list counts as 0.
    for (int at = 0; at < length; ++count) {
        unsigned char tag = 0;
        int size = 0;
        int contents = 0;
        int result = ReadHeader(bytes + at, length - at, &tag, &size, &contents);
        if (result != 0) {
            return result;
        }
        if (tag != SNMP_TAG_SEQUENCE) {
            return OVS_RC_COMM_ERROR;
        }
        at += contents + size;
    }
    return count;
}

// Fills a binding that the caller has zeroed. When the value fails to parse, the identifier text
// is already allocated and stays in the binding, so the caller has to release it; snmpParsePdu
// does so through snmpFreePdu.
int ParseBinding(const unsigned char* bytes, int available, OVS_SNMP_VARBIND* binding, int* used) {
    unsigned char tag = 0;
    int size = 0;
    int contents = 0;
    int result = ReadHeader(bytes, available, &tag, &size, &contents);
    if (result != 0) {
        return result;
    }
    const unsigned char* inner = bytes + contents;
    unsigned char oidTag = 0;
    int oidSize = 0;
    int oidContents = 0;
    result = ReadHeader(inner, size, &oidTag, &oidSize, &oidContents);
    if (result != 0) {
        return result;
    }
    if (oidTag != SNMP_TAG_OID) {
        return OVS_RC_COMM_ERROR;
    }
    result = snmpOidToText(inner + oidContents, oidSize, &binding->oid);
    if (result != 0) {
        return result;
    }
    // The value starts right behind the identifier and may only use the rest of this binding's
    // SEQUENCE. The count handed back covers the whole SEQUENCE, so bytes behind the value are
    // skipped.
    int valueAt = oidContents + oidSize;
    int valueUsed = 0;
    result = snmpParseValue(inner + valueAt, size - valueAt, &binding->value, &valueUsed);
    *used = contents + size;
    return result;
}

// Whether the identifier's arcs begin with all of the prefix's arcs.
bool IsInside(const char* prefix, const char* identifier) {
    size_t length = std::strlen(prefix);
    return std::strncmp(prefix, identifier, length) == 0 &&
           (identifier[length] == 0 || identifier[length] == '.');
}

}  // namespace

// Only an identifier value owns memory; `bytes` of a parsed value points into the message and is
// not released. Zeroing the value afterwards makes a second call harmless.
void snmpFreeValue(OVS_SNMP_VALUE* value) {
    if (value->type == SNMP_TAG_OID && value->oid != nullptr) {
        osSystemTable.free(value->oid);
    }
    std::memset(value, 0, sizeof(*value));
}

// Also works on a PDU whose parsing stopped halfway, because snmpParsePdu zeroes the bindings
// before filling them and unfilled ones hold null pointers. The PDU is zeroed at the end, so it
// can be freed again or reused.
void snmpFreePdu(OVS_SNMP_PDU* pdu) {
    if (pdu->bindings != nullptr) {
        for (int i = 0; i < pdu->count; ++i) {
            if (pdu->bindings[i].oid != nullptr) {
                osSystemTable.free(pdu->bindings[i].oid);
            }
            snmpFreeValue(&pdu->bindings[i].value);
        }
        osSystemTable.free(pdu->bindings);
    }
    std::memset(pdu, 0, sizeof(*pdu));
}

// --- writers ---

int snmpLengthSize(int length) {
    // Lengths up to 127 fit in the single short-form byte. Above that, one byte gives the number
    // of length bytes that follow: 128 takes 2 bytes (81 80), 300 takes 3 (82 01 2C).
    if (length < 0x80) {
        return 1;
    }
    int size = 1;
    for (unsigned int rest = static_cast<unsigned int>(length); rest != 0; rest >>= 8) {
        ++size;
    }
    return size;
}

int snmpPutLength(unsigned char* out, int room, int length) {
    int size = snmpLengthSize(length);
    // A negative length is turned away here, since snmpLengthSize does not reject it but counts it
    // as a large unsigned number.
    if (length < 0 || size > room) {
        return OVS_RC_NO_MEMORY;
    }
    if (size == 1) {
        out[0] = static_cast<unsigned char>(length);
        return 1;
    }
    out[0] = static_cast<unsigned char>(0x80 + size - 1);
    for (int i = 1; i < size; ++i) {
        out[i] =
            static_cast<unsigned char>(static_cast<unsigned int>(length) >> (8 * (size - 1 - i)));
    }
    return size;
}

// The fewest bytes that hold the value in two's complement with its sign intact. 127 needs one
// byte but 128 needs two (00 80), since a lone 80 would read as -128; -129 also needs two.
int snmpIntegerBytes(int value) {
    for (int bytes = 1; bytes < 4; ++bytes) {
        int64_t limit = int64_t{1} << (8 * bytes - 1);
        if (value >= -limit && value < limit) {
            return bytes;
        }
    }
    return 4;
}

// The contents are at most four bytes, so the length always fits in one short-form byte. The value
// -129 is written as 02 02 FF 7F.
int snmpPutInteger(unsigned char* out, int room, int value) {
    int bytes = snmpIntegerBytes(value);
    if (2 + bytes > room) {
        return OVS_RC_NO_MEMORY;
    }
    out[0] = SNMP_TAG_INTEGER;
    out[1] = static_cast<unsigned char>(bytes);
    for (int i = 0; i < bytes; ++i) {
        out[2 + i] =
            static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * (bytes - 1 - i)));
    }
    return 2 + bytes;
}

int snmpPutOctetString(unsigned char* out, int room, const unsigned char* bytes, int length) {
    if (length < 0 || room < 1) {
        return OVS_RC_NO_MEMORY;
    }
    // The tag's byte is left free and filled once everything is known to fit. After a failure the
    // output may already hold length bytes, so its contents must not be used.
    int header = snmpPutLength(out + 1, room - 1, length);
    if (header < 0 || 1 + header + length > room) {
        return OVS_RC_NO_MEMORY;
    }
    out[0] = SNMP_TAG_OCTET_STRING;
    // An empty string may come with a null pointer, which must not reach memcpy.
    if (length > 0) {
        std::memcpy(out + 1 + header, bytes, static_cast<size_t>(length));
    }
    return 1 + header + length;
}

int snmpTextToOid(const char* text, unsigned char* out, int room) {
    std::vector<uint32_t> arcs;
    // The first arc is 0, 1 or 2, and under 0 and 1 the second must stay below 40, or the merged
    // number would be ambiguous. The last test keeps 2 * 40 plus the second arc within 32 bits.
    if (text == nullptr || !ReadArcs(text, &arcs) || arcs[0] > 2 ||
        (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > UINT32_MAX - 80) {
        return OVS_RC_GENERAL_ERROR;
    }
    int limit = room < SNMP_OID_MAX_BYTES ? room : SNMP_OID_MAX_BYTES;
    // The first two arcs share one number: 1.3 becomes 1 * 40 + 3 = 43, the byte 2B.
    int length = PutArc(out, limit, arcs[0] * 40 + arcs[1]);
    // A negative length is an error code from PutArc; it ends the loop and is returned unchanged.
    for (size_t i = 2; i < arcs.size() && length >= 0; ++i) {
        int written = PutArc(out + length, limit - length, arcs[i]);
        length = written < 0 ? written : length + written;
    }
    return length;
}

int snmpPutOid(unsigned char* out, int room, const char* text) {
    if (room < 2) {
        return OVS_RC_NO_MEMORY;
    }
    // The contents are written behind the widest header and moved up.
    unsigned char contents[SNMP_OID_MAX_BYTES];
    int length = snmpTextToOid(text, contents, sizeof(contents));
    if (length < 0) {
        return length;
    }
    int header = snmpPutLength(out + 1, room - 1, length);
    if (header < 0 || 1 + header + length > room) {
        return OVS_RC_NO_MEMORY;
    }
    out[0] = SNMP_TAG_OID;
    std::memcpy(out + 1 + header, contents, static_cast<size_t>(length));
    return 1 + header + length;
}

// Puts a header in front of contents that already stand at `out`; `room` counts from `out` and
// must cover both. Wrapping 200 bytes moves them up by 3, writes the tag, 81 and C8, and returns
// 203.
int snmpWrapLength(unsigned char* out, int room, unsigned char tag, int contentLength) {
    int header = 1 + snmpLengthSize(contentLength);
    if (contentLength < 0 || header + contentLength > room) {
        return OVS_RC_NO_MEMORY;
    }
    // The ranges overlap, hence memmove. The move has to come before the header is written, which
    // would otherwise overwrite the first contents bytes.
    std::memmove(out + header, out, static_cast<size_t>(contentLength));
    out[0] = tag;
    snmpPutLength(out + 1, header - 1, contentLength);
    return header + contentLength;
}

// Builds from the inside out: three integers, then the bindings, then the header of the list, and
// last the header of the PDU. The outer length can only be known once the inner header is in
// place. A count of 0 gives an empty list.
int snmpBuildPdu(unsigned char* out, int room, int pduType, int requestId,
                 const OVS_SNMP_VARBIND* bindings, int count) {
    int at = 0;
    // In a request the error status and error index behind the id are both 0.
    for (int field : {requestId, 0, 0}) {
        int written = snmpPutInteger(out + at, room - at, field);
        if (written < 0) {
            return written;
        }
        at += written;
    }
    int listStart = at;
    for (int i = 0; i < count; ++i) {
        int written = PutBinding(out + at, room - at, bindings[i]);
        if (written < 0) {
            return written;
        }
        at += written;
    }
    int list = snmpWrapLength(out + listStart, room - listStart, SNMP_TAG_SEQUENCE, at - listStart);
    if (list < 0) {
        return list;
    }
    return snmpWrapLength(out, room, static_cast<unsigned char>(pduType), listStart + list);
}

// The buffer must hold SNMP_MESSAGE_SIZE bytes and the community must be a terminated string. The
// length is stored only on success; after a failure the buffer is left partly written.
int snmpBuildMessage(unsigned char* buffer, int pduType, const char* community, int requestId,
                     const OVS_SNMP_VARBIND* bindings, int count, int* length) {
    const int room = SNMP_MESSAGE_SIZE;
    // Version number 0 stands for SNMPv1; the readers below accept no other.
    int at = snmpPutInteger(buffer, room, 0);
    int written = snmpPutOctetString(buffer + at, room - at,
                                     reinterpret_cast<const unsigned char*>(community),
                                     static_cast<int>(std::strlen(community)));
    if (written < 0) {
        return written;
    }
    at += written;
    written = snmpBuildPdu(buffer + at, room - at, pduType, requestId, bindings, count);
    if (written < 0) {
        return written;
    }
    // The outer header still has to fit, so contents that just fill the buffer fail here.
    written = snmpWrapLength(buffer, room, SNMP_TAG_SEQUENCE, at + written);
    if (written < 0) {
        return written;
    }
    *length = written;
    return 0;
}

// --- readers ---

int snmpReadLength(const unsigned char* bytes, int available, int* length, int* used) {
    if (available < 1) {
        return OVS_RC_COMM_ERROR;
    }
    uint64_t value = bytes[0];
    int size = 1;
    // With the high bit set, the low seven bits give the number of length bytes that follow: 82 01
    // 2C reads as 300 with 3 bytes used.
    if (bytes[0] >= 0x80) {
        int count = bytes[0] & 0x7F;
        if (count > kMaxLengthBytes) {
            return OVS_RC_NO_MEMORY;
        }
        if (1 + count > available) {
            return OVS_RC_COMM_ERROR;
        }
        value = 0;
        for (int i = 1; i <= count; ++i) {
            value = value << 8 | bytes[i];
        }
        size = 1 + count;
    }
    // This bound is what the other readers build on: a length that is handed out never reaches
    // past the available bytes. The subtraction cannot go negative, as the checks above ensured
    // that the length field itself fits.
    if (value > INT_MAX || value > static_cast<uint64_t>(available - size)) {
        return OVS_RC_COMM_ERROR;
    }
    *length = static_cast<int>(value);
    *used = size;
    return 0;
}

int snmpReadInteger(const unsigned char* bytes, int available, int* value, int* used) {
    unsigned char tag = 0;
    int length = 0;
    int contents = 0;
    int result = ReadHeader(bytes, available, &tag, &length, &contents);
    if (result != 0) {
        return result;
    }
    if (tag != SNMP_TAG_INTEGER || length < 1 || length > 4) {
        return OVS_RC_COMM_ERROR;
    }
    // Reading the first byte as signed carries the sign into the result; the rest are added
    // unsigned. FF 7F gives -1 * 256 + 127 = -129.
    int64_t read = static_cast<signed char>(bytes[contents]);
    for (int i = 1; i < length; ++i) {
        read = read * 256 + bytes[contents + i];
    }
    *value = static_cast<int>(read);
    *used = contents + length;
    return 0;
}

// On success the text is a block from osSystemTable that the caller must free; on failure the
// pointer is null.
int snmpOidToText(const unsigned char* bytes, int length, char** text) {
    *text = nullptr;
    if (length < 1) {
        return OVS_RC_COMM_ERROR;
    }
    std::string out;
    uint64_t arc = 0;
    bool first = true;
    for (int i = 0; i < length; ++i) {
        arc = arc << 7 | (bytes[i] & 0x7F);
        // Checked at every byte, so a long run of continuation bytes is refused before the 64-bit
        // sum can overflow.
        if (arc > UINT32_MAX) {
            return OVS_RC_COMM_ERROR;
        }
        if (bytes[i] & 0x80) {
            continue;
        }
        if (first) {
            out = std::to_string(arc / 40) + "." + std::to_string(arc % 40);
            first = false;
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    // A high bit on the last byte announces another group that is not there, so the final arc is
    // incomplete.
    if (bytes[length - 1] & 0x80) {
        return OVS_RC_COMM_ERROR;
    }
    *text = AllocateText(out);
    return *text == nullptr ? OVS_RC_NO_MEMORY : 0;
}

// `bytes` of the result points into the message buffer and is valid only as long as that buffer,
// while identifier text is a block of its own, released by snmpFreeValue. Tags other than INTEGER
// and the identifier are not decoded; the caller gets their tag, length and raw contents.
int snmpParseValue(const unsigned char* bytes, int available, OVS_SNMP_VALUE* value, int* used) {
    std::memset(value, 0, sizeof(*value));
    unsigned char tag = 0;
    int length = 0;
    int contents = 0;
    int result = ReadHeader(bytes, available, &tag, &length, &contents);
    if (result != 0) {
        return result;
    }
    const unsigned char* data = bytes + contents;
    if (tag == SNMP_TAG_INTEGER) {
        int integerUsed = 0;
        // snmpReadInteger reads the header again and so gets the whole element, whereas
        // snmpOidToText takes the contents alone.
        result = snmpReadInteger(bytes, available, &value->integer, &integerUsed);
    } else if (tag == SNMP_TAG_OID) {
        result = snmpOidToText(data, length, &value->oid);
    }
    if (result != 0) {
        return result;
    }
    // The type is set only after decoding succeeded, so a failed value keeps type 0 and owns
    // nothing.
    value->type = tag;
    value->length = length;
    value->bytes = tag == SNMP_TAG_NULL ? nullptr : data;
    *used = contents + length;
    return 0;
}

// Reads the bindings in two passes: the first counts them to size the array, the second fills it.
// On success the caller releases the PDU with snmpFreePdu; on failure it holds no bindings.
int snmpParsePdu(const unsigned char* bytes, int available, OVS_SNMP_PDU* pdu) {
    std::memset(pdu, 0, sizeof(*pdu));
    unsigned char tag = 0;
    int length = 0;
    int at = 0;
    int result = ReadHeader(bytes, available, &tag, &length, &at);
    if (result != 0) {
        return result;
    }
    if (tag != SNMP_PDU_RESPONSE) {
        return OVS_RC_COMM_ERROR;
    }
    int end = at + length;
    // A response that is empty or does not begin with an INTEGER gets a code of its own; a failure
    // in the three fields below is OVS_RC_COMM_ERROR.
    if (end - at < 1 || bytes[at] != SNMP_TAG_INTEGER) {
        return SNMP_RC_EARLIER_REPLY;
    }
    int* fields[] = {&pdu->requestId, &pdu->errorStatus, &pdu->errorIndex};
    for (int* field : fields) {
        int used = 0;
        if (snmpReadInteger(bytes + at, end - at, field, &used) != 0) {
            return OVS_RC_COMM_ERROR;
        }
        at += used;
    }
    unsigned char listTag = 0;
    int listLength = 0;
    int listContents = 0;
    result = ReadHeader(bytes + at, end - at, &listTag, &listLength, &listContents);
    if (result != 0) {
        return result;
    }
    if (listTag != SNMP_TAG_SEQUENCE) {
        return OVS_RC_COMM_ERROR;
    }
    const unsigned char* list = bytes + at + listContents;
    int count = CountBindings(list, listLength);
    // An empty list is a success with count 0 and null bindings, so callers must check the count
    // before they use the first binding.
    if (count <= 0) {
        return count < 0 ? count : 0;
    }
    size_t size = sizeof(OVS_SNMP_VARBIND) * static_cast<size_t>(count);
    pdu->bindings =
        static_cast<OVS_SNMP_VARBIND*>(osSystemTable.alloc(static_cast<unsigned int>(size)));
    if (pdu->bindings == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    // The zeroing must come before the first binding is parsed: snmpFreePdu visits all `count`
    // entries, even those a failure left unfilled.
    std::memset(pdu->bindings, 0, size);
    pdu->count = count;
    for (int i = 0, offset = 0; i < count; ++i) {
        int used = 0;
        result = ParseBinding(list + offset, listLength - offset, &pdu->bindings[i], &used);
        if (result != 0) {
            snmpFreePdu(pdu);
            return result;
        }
        offset += used;
    }
    return 0;
}

// Checks version and PDU type and hands out community and request id without allocating or looking
// at the bindings. The community points into the message, has no terminator and must be used with
// its length.
int snmpParseEnvelope(const unsigned char* message, int length, const unsigned char** community,
                      int* communityLength, int* requestId) {
    unsigned char tag = 0;
    int size = 0;
    int at = 0;
    if (ReadHeader(message, length, &tag, &size, &at) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    int end = at + size;
    int version = -1;
    int used = 0;
    if (snmpReadInteger(message + at, end - at, &version, &used) != 0 || version != 0) {
        return OVS_RC_COMM_ERROR;
    }
    at += used;
    int contents = 0;
    if (ReadHeader(message + at, end - at, &tag, &size, &contents) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    *community = message + at + contents;
    *communityLength = size;
    at += contents + size;
    int pduSize = 0;
    if (ReadHeader(message + at, end - at, &tag, &pduSize, &contents) != 0 ||
        tag != SNMP_PDU_RESPONSE) {
        return OVS_RC_COMM_ERROR;
    }
    at += contents;
    if (snmpReadInteger(message + at, pduSize, requestId, &used) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    return 0;
}

// Parses a whole reply without judging its id or error status; both are left in the PDU for the
// caller. On success the caller must free the PDU, and its values still point into the message.
int snmpParseReply(const unsigned char* message, int length, OVS_SNMP_PDU* pdu) {
    std::memset(pdu, 0, sizeof(*pdu));
    const unsigned char* community = nullptr;
    int communityLength = 0;
    int id = 0;
    if (snmpParseEnvelope(message, length, &community, &communityLength, &id) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    // The PDU runs from behind the community to the message's end; the
    // envelope has read the message's length already.
    int size = 0;
    int used = 0;
    snmpReadLength(message + 1, length - 1, &size, &used);
    const unsigned char* start = community + communityLength;
    const unsigned char* end = message + 1 + used + size;
    int result = snmpParsePdu(start, static_cast<int>(end - start), pdu);
    // Only OVS_RC_NO_MEMORY passes through; other failures, SNMP_RC_EARLIER_REPLY included, become
    // OVS_RC_COMM_ERROR.
    if (result == OVS_RC_NO_MEMORY) {
        return result;
    }
    return result == 0 ? 0 : static_cast<int>(OVS_RC_COMM_ERROR);
}

// Hands out the first binding only. `value` and `current` may be null and are written only on
// success. The value's `bytes` still points into the message, so the buffer must outlive it.
int snmpParseMessage(const unsigned char* message, int length, int expectedId,
                     const char* walkPrefix, OVS_SNMP_VALUE* value, char* current,
                     int currentSize) {
    if (length < 1) {
        return OVS_RC_COMM_ERROR;
    }
    // The message's own tag is not checked.
    int size = 0;
    int at = 0;
    int result = snmpReadLength(message + 1, length - 1, &size, &at);
    if (result != 0) {
        return result;
    }
    at += 1;
    int end = at + size;
    int version = -1;
    int used = 0;
    if (snmpReadInteger(message + at, end - at, &version, &used) != 0 || version != 0) {
        return OVS_RC_COMM_ERROR;
    }
    at += used;
    unsigned char tag = 0;
    int communitySize = 0;
    int contents = 0;
    result = ReadHeader(message + at, end - at, &tag, &communitySize, &contents);
    if (result != 0) {
        return result;
    }
    at += contents + communitySize;

    OVS_SNMP_PDU pdu;
    result = snmpParsePdu(message + at, end - at, &pdu);
    // No release is needed here, since snmpParsePdu leaves no bindings behind when it fails.
    if (result != 0) {
        return result;
    }
    // An expected id of 0 accepts any reply. Waiting for 7, a reply with 6 gives
    // SNMP_RC_EARLIER_REPLY and one with 9 OVS_RC_COMM_ERROR. The order of the tests matters: the
    // count is checked before the walk test reads the first binding.
    if (expectedId != 0 && pdu.requestId != expectedId) {
        result = pdu.requestId < expectedId ? static_cast<int>(SNMP_RC_EARLIER_REPLY)
                                            : static_cast<int>(OVS_RC_COMM_ERROR);
    } else if (pdu.errorStatus != 0) {
        result = pdu.errorStatus == kNoSuchName ? OVS_RC_NOT_AVAILABLE : OVS_RC_COMM_ERROR;
    } else if (pdu.count < 1) {
        result = OVS_RC_COMM_ERROR;
    } else if (walkPrefix != nullptr && !IsInside(walkPrefix, pdu.bindings[0].oid)) {
        result = SNMP_RC_END_OF_WALK;
    }
    if (result == 0) {
        if (current != nullptr && currentSize > 0) {
            // strncpy writes no terminator when the text is too long, so the last byte is set by
            // hand; a longer identifier is cut off.
            std::strncpy(current, pdu.bindings[0].oid, static_cast<size_t>(currentSize - 1));
            current[currentSize - 1] = 0;
        }
        if (value != nullptr) {
            *value = pdu.bindings[0].value;
            // The identifier text now belongs to the caller.
            pdu.bindings[0].value.oid = nullptr;
        }
    }
    // Reached on success and on refusal alike. An identifier value that was handed over has been
    // nulled in the PDU and survives this.
    snmpFreePdu(&pdu);
    return result;
}
