// Family commands over the printer's family state.
#include "tools/vprinter/family_commands.h"

#include <climits>

#include "tools/vprinter/family_state.h"
#include "tools/vprinter/media_commands.h"

namespace vprinter {
namespace {

// Answers the family commands from the state that the description shares, and records there what
// the host reports. Reads build a framed reply from that state or answer "NA" where the data is
// absent. The two write paths change the state and return no message. A media amount reset shows
// up later, when CurrentStatusField rewrites the matching status field.
const uint8_t kMediaAmountUsedField = 0x49;
const uint8_t kPaperFeedKind = 0x11;
// "EX" 1B write: direction (4), 1B, model code, media, 11, two 32-bit values.
const size_t kPaperFeedLength = 16;
const size_t kCommonLength = 4;
const size_t kSlotLength = 8;

// The description is const, but the state behind its shared pointer is not, which is how handlers
// can record changes. The pointer must be set; only CurrentStatusField allows for a null one.
FamilyState& State(const PrinterDescription& description) {
    return *description.family;
}

// Low half first: 0x12345678 goes out as 78 56 34 12.
void PutLe32(Bytes& out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

// The bits are taken as signed, so FF FF FF FF reads as -1.
int32_t GetLe32(const uint8_t* data) {
    return static_cast<int32_t>(GetLe16(data) | (GetLe16(data + 2) << 16));
}

Message Reply(const std::string& head, const Bytes& payload, const std::string& end) {
    Message message;
    message.bytes = ToBytes(head);
    Append(message.bytes, payload);
    Append(message.bytes, end);
    return message;
}

}  // namespace

// "ss" 01 k: "ss:" 01 k, the item bytes' count, [key, length, value] items.
std::optional<Message> AnswerStatusSheet(const Command& command,
                                         const PrinterDescription& description) {
    const Bytes& params = command.params;
    // The size is tested first because both bytes are read below.
    if (params.size() < 2 || params[0] != 0x01) return PsReply(command, "NA");
    const auto& sheets = State(description).statusSheets;
    const auto found = sheets.find(params[1]);
    // A category that exists but has no items is different: it is answered with a count of 0.
    if (found == sheets.end()) return PsReply(command, "NA");
    Bytes items;
    for (const auto& [key, value] : found->second) {
        items.push_back(key);
        items.push_back(static_cast<uint8_t>(value.size()));
        Append(items, value);
    }
    Bytes payload = {0x01, params[1]};
    // Counts the bytes of the items, not their number: one item 05 with value AA BB is stored as
    // 05 02 AA BB and gives 04 00.
    PutLe16(payload, static_cast<unsigned>(items.size()));
    Append(payload, items);
    return Reply("@BDC PS\r\n" + Echo(command), payload, ";\f");
}

// "ex47:", the count of bytes behind it, 04 and the common bytes, 08 and
// the slot records.
std::optional<Message> AnswerInkSlots(const Command& command,
                                      const PrinterDescription& description) {
    const std::optional<InkSlots>& slots = State(description).inkSlots;
    if (!slots) return PsReply(command, "NA");
    // The count leaves itself out, and its 2 covers the two length bytes 04 and 08. Six slots give
    // 2 + 4 + 48 = 54; a single byte has room for up to 31 slots.
    Bytes payload = {static_cast<uint8_t>(2 + kCommonLength + kSlotLength * slots->slots.size()),
                     static_cast<uint8_t>(kCommonLength)};
    Append(payload, slots->common);
    payload.push_back(static_cast<uint8_t>(kSlotLength));
    for (const Bytes& slot : slots->slots) Append(payload, slot);
    return Reply("@BDC PS\r\n" + Echo(command), payload, ";\f");
}

// Unlike the other extended reads this one echoes "ex:0000004A"; two bytes
// then the notice time and length, INT_MAX both without a notice.
std::optional<Message> AnswerCleaningNotice(const Command&, const PrinterDescription& description) {
    const std::optional<CleaningNotice>& notice = State(description).cleaningNotice;
    Bytes payload = {0x00, 0x00};
    // The cast keeps the bit pattern, so a time of -1 goes out as FF FF FF FF, while a missing
    // notice sends FF FF FF 7F.
    PutLe32(payload, notice ? static_cast<uint32_t>(notice->time) : INT_MAX);
    PutLe32(payload, notice ? static_cast<uint32_t>(notice->length) : INT_MAX);
    return Reply("@BDC PS\r\nex:0000004A", payload, ";\f");
}

Message CleaningNoticeNotAvailable(const Command&) {
    return Reply("@BDC PS\r\nex:0000004A", Bytes(), "NA;\f");
}

std::optional<Message> AnswerMediaRecordOrPaperFeed(const Command& command,
                                                    const PrinterDescription& description) {
    const Bytes& params = command.params;
    // The length test guards the fixed offsets: media at 6, the kind at 7, the expected value at 8
    // and the actual one at 12.
    if (params.size() == kPaperFeedLength && params[0] == 0x00 && params[7] == kPaperFeedKind) {
        State(description)
            .paperFeedCorrections.push_back(
                {params[6], GetLe32(params.data() + 8), GetLe32(params.data() + 12)});
        return std::nullopt;
    }
    return AnswerMediaRecord(command, description);
}

std::optional<Message> AnswerMediaAmountReset(const Command&,
                                              const PrinterDescription& description) {
    // CurrentStatusField asks only whether this is nonzero; the full count is for ToJson.
    ++State(description).mediaAmountResets;
    return std::nullopt;
}

Bytes CurrentStatusField(const PrinterDescription& description, uint8_t code, const Bytes& data) {
    if (code != kMediaAmountUsedField || !description.family ||
        description.family->mediaAmountResets == 0 || data.empty()) {
        return data;
    }
    // The field keeps its length and first byte: 01 34 12 becomes 01 00 00. Empty data was
    // returned above, so index 0 exists.
    Bytes reset(data.size(), 0);
    reset[0] = data[0];
    return reset;
}

}  // namespace vprinter
