// The update-counter, cleaning-value and ExpandParam readers.
#include "control/media_reply_parsers.h"

#include <cstring>
#include <initializer_list>

#include "control/result_code.h"
#include "foundation/reply_bytes.h"

namespace OVLumo {

namespace {

const char kHead[] = "@BDC PS\r\n";
const size_t kHeadLength = 9;
const char kBankEcho[] = "EX:0000001C";
const size_t kBankEchoLength = 11;
// 9 header bytes and 11 echo bytes put the first counter digit at offset 20.
const size_t kCountersOffset = kHeadLength + kBankEchoLength;
const char kNotAvailable[] = "NA;\f";
const size_t kNotAvailableLength = 4;
const char kCleaningEcho[] = "ch:";
const size_t kCleaningEchoLength = 3;
const unsigned char kCleaningQuery = 0x80;
const size_t kExpandParamMaximum = 8;

bool HasAt(const unsigned char* reply, size_t size, size_t offset, const char* text,
           size_t length) {
    // The length is compared first, so memcmp never reads past the reply.
    return size >= offset + length && std::memcmp(reply + offset, text, length) == 0;
}

}  // namespace

long ParseMediaUpdatedCounts(const unsigned char* reply, size_t size, int count,
                             std::vector<int>& counts, bool& flush) {
    // Cleared at the start, so that a well-formed "NA" reply or a failed digit conversion returns
    // with flush false.
    flush = false;
    if (!HasAt(reply, size, 0, kHead, kHeadLength) ||
        !HasAt(reply, size, kHeadLength, kBankEcho, kBankEchoLength)) {
        flush = true;
        return RESULT_UNEXPECTED_REPLY;
    }
    if (HasAt(reply, size, kCountersOffset, kNotAvailable, kNotAvailableLength)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    // A count of 2 gives 4 digits, so the ";" must stand at offset 24. A count of zero or less
    // expects it right at 20.
    const size_t digits = count > 0 ? 2 * static_cast<size_t>(count) : 0;
    if (size <= kCountersOffset + digits || reply[kCountersOffset + digits] != ';') {
        flush = true;
        return RESULT_UNEXPECTED_REPLY;
    }
    std::vector<char> bytes;
    const long converted = ConvertCmdReply2Byte(
        reinterpret_cast<const char*>(reply) + kCountersOffset, static_cast<int>(digits), bytes);
    if (converted != RESULT_SUCCESS) {
        return converted;
    }
    for (const char byte : bytes) {
        // Without the cast a counter of FF would become -1 where char is signed; it has to be 255.
        counts.push_back(static_cast<unsigned char>(byte));
    }
    return RESULT_SUCCESS;
}

long ParseCleaningValue(const unsigned char* reply, size_t size, int id, int& value) {
    if (!HasAt(reply, size, 0, kHead, kHeadLength) || FindBytes(reply, size, ";\f", 2) <= 0) {
        return RESULT_UNEXPECTED_REPLY;
    }
    const unsigned char* payload = reply + kHeadLength;
    const size_t payloadSize = size - kHeadLength;
    // "NA" may stand in place of the echo's query, of its id or of the value.
    for (const size_t offset : {3, 5, 7}) {
        if (HasAt(payload, payloadSize, offset, kNotAvailable, kNotAvailableLength)) {
            return RESULT_UNEXPECTED_REPLY;
        }
    }
    const size_t kValueOffset = kCleaningEchoLength + 2;
    // Three echo bytes, query, id and four value bytes make 9; a shorter payload must be refused
    // before the direct reads below.
    if (payloadSize < kValueOffset + 4) {
        return RESULT_UNEXPECTED_REPLY;
    }
    // The id is matched by its low byte alone, so an id of 0x101 accepts an echoed 01.
    if (!HasAt(payload, payloadSize, 0, kCleaningEcho, kCleaningEchoLength) ||
        payload[kCleaningEchoLength] != kCleaningQuery ||
        payload[kCleaningEchoLength + 1] != static_cast<unsigned char>(id & 0xFF)) {
        return RESULT_INVALID_PARAMETER;
    }
    const unsigned char* bytes = payload + kValueOffset;
    // The lowest byte comes first: 10 27 00 00 gives 10000.
    const unsigned long number = bytes[0] | (static_cast<unsigned long>(bytes[1]) << 8) |
                                 (static_cast<unsigned long>(bytes[2]) << 16) |
                                 (static_cast<unsigned long>(bytes[3]) << 24);
    value = static_cast<int>(number);
    return RESULT_SUCCESS;
}

long ParseExpandParamValue(const std::vector<unsigned char>& bytes, unsigned long long& value) {
    if (bytes.size() > kExpandParamMaximum) {
        return RESULT_UNEXPECTED_REPLY;
    }
    value = 0;
    // Going from the last byte to the first makes the first one the lowest: 34 12 gives 0x12, then
    // 0x1234. No bytes at all give 0 and success.
    for (size_t i = bytes.size(); i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return RESULT_SUCCESS;
}

}  // namespace OVLumo
