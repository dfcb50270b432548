/*
 * Checks two kinds of printer reply against fixed byte layouts and copies their fields out. Each
 * parser first tests the header, the echo and the end mark through HasAt and EndsAtOrAfter, and
 * only then reads the values at their offsets. The outputs are written last, so a refused reply
 * leaves them as they were.
 */
#include "control/family_reply_parsers.h"

#include <cstdint>
#include <cstring>

#include "control/result_code.h"
#include "foundation/reply_bytes.h"

namespace OVLumo {

namespace {

const char kHead[] = "@BDC PS\r\n";
const size_t kHeadLength = sizeof kHead - 1;
const char kEnd[] = ";\f";
const size_t kEndLength = sizeof kEnd - 1;

const char kSlotEcho[] = "ex47:";
// The header takes 9 bytes and the echo 5, so the total stands at 14, the common length at 15, the
// record size at 20 and the first record at 21.
const size_t kTotalOffset = kHeadLength + sizeof kSlotEcho - 1;
const size_t kCommonLengthOffset = kTotalOffset + 1;
const size_t kCommonLength = 4;
const size_t kRecordSizeOffset = kCommonLengthOffset + 1 + kCommonLength;
const size_t kRecordSize = 8;
const size_t kFirstRecord = kRecordSizeOffset + 1;
// The two length bytes that the total counts besides the records.
const size_t kTotalOverhead = 2 + kCommonLength;

const char kNoticeEcho[] = "ex:0000004A";
const size_t kNoticeTimeOffset = kHeadLength + sizeof kNoticeEcho - 1 + 2;
const size_t kNoticeEnd = kNoticeTimeOffset + 8;

bool HasAt(const unsigned char* reply, size_t size, size_t offset, const char* text) {
    const size_t length = std::strlen(text);
    return offset + length <= size && std::memcmp(reply + offset, text, length) == 0;
}

// True when the end mark occurs at or after offset.
bool EndsAtOrAfter(const unsigned char* reply, size_t size, size_t offset) {
    // The comparison comes first because size - offset would wrap around for an offset past the
    // end.
    return offset <= size && FindBytes(reply + offset, size - offset, kEnd, kEndLength) >= 0;
}

int LittleEndian32(const unsigned char* bytes) {
    // The casts keep a high byte from being shifted into the sign bit of an int; 01 02 00 00 gives
    // 513.
    const std::uint32_t value = bytes[0] | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<int>(value);
}

}  // namespace

long ParseInkSlotReply(const unsigned char* reply, size_t size, InkSlotInfo& out) {
    // The size test must come first: the bytes at 14, 15 and 20 are read without a further check.
    if (size < kFirstRecord || !HasAt(reply, size, 0, kHead) ||
        !HasAt(reply, size, kHeadLength, kSlotEcho) ||
        reply[kCommonLengthOffset] != kCommonLength || reply[kRecordSizeOffset] != kRecordSize) {
        return RESULT_UNEXPECTED_REPLY;
    }
    const size_t total = reply[kTotalOffset];
    // The end mark is sought past the payload: slot bytes may hold 3B 0C.
    if (!EndsAtOrAfter(reply, size, kCommonLengthOffset + total)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    // For two slots the total is 22, and (22 - 6) / 8 gives 2. A total below 6 would wrap around,
    // so it means no slots; an incomplete last record is dropped.
    const size_t count = total >= kTotalOverhead ? (total - kTotalOverhead) / kRecordSize : 0;
    InkSlotInfo slots;
    std::memcpy(slots.commonInfo, reply + kCommonLengthOffset + 1, kCommonLength);
    for (size_t index = 0; index < count; ++index) {
        const unsigned char* record = reply + kFirstRecord + index * kRecordSize;
        InkSlotInfo::Slot slot;
        slot.color = record[0];
        slot.slotState = record[1];
        slot.chargeState = record[2];
        slot.reserveInfo = record[3];
        slot.remain = record[4];
        slot.leverOpen = record[5];
        slot.chargeLevel = record[6];
        slot.inkEnd = record[7];
        slots.slotInfo.push_back(slot);
    }
    out = slots;
    return RESULT_SUCCESS;
}

long ParseCleaningNoticeReply(const unsigned char* reply, size_t size, int& time, int& length) {
    // "NA" is looked for at offset 20, right behind the echo, where the two skipped bytes
    // otherwise stand.
    if (!HasAt(reply, size, 0, kHead) || !HasAt(reply, size, kHeadLength, kNoticeEcho) ||
        size < kNoticeEnd || HasAt(reply, size, kNoticeTimeOffset - 2, "NA") ||
        !EndsAtOrAfter(reply, size, kNoticeEnd)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    time = LittleEndian32(reply + kNoticeTimeOffset);
    length = LittleEndian32(reply + kNoticeTimeOffset + 4);
    return RESULT_SUCCESS;
}

}  // namespace OVLumo
