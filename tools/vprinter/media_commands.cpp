// Media and maintenance commands over the printer's media state.
#include "tools/vprinter/media_commands.h"

#include <algorithm>
#include <cstdio>

#include "tools/vprinter/media_state.h"

namespace vprinter {
namespace {

// Extended command parameters: direction (4 bytes), sub-command, its own.
const size_t kSub = 5;
// The third byte after the direction selects the kind. Records and ExpandParam are answered in hex
// digits, tables in raw bytes.
const uint8_t kKindRecord = 0x00;
const uint8_t kKindExpandParam = 0x08;
const uint8_t kKindTable = 0x80;
const size_t kTableLength = 224;
const size_t kSignRecordLength = 59;
const size_t kWideRecordLength = 63;
const int kCounterCount = 30;

// Only direction 1 is a read; any other value, or no parameters at all, counts as a write.
bool IsRead(const Command& command) {
    return !command.params.empty() && command.params[0] == 1;
}

MediaState& State(const PrinterDescription& description) {
    // The description is const but the state behind its pointer is not, so changes last from one
    // command to the next. The pointer must be set, as it is not tested here.
    return *description.media;
}

// The payload goes out as bytes, not hex, and the caller supplies the ending: ";\f" for data or
// "NA;\f" for none.
Message RawReply(const Command& command, const Bytes& payload, const std::string& end) {
    Message message;
    message.bytes = ToBytes("@BDC PS\r\n" + Echo(command));
    Append(message.bytes, payload);
    Append(message.bytes, end);
    return message;
}

std::string UpperHex(const Bytes& bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// The record as the printer hands it back: its own byte 25 and the update
// counter where the record's layout keeps them.
Bytes RecordForRead(const MediaState& state, int media, Bytes record) {
    // The length decides the layout: 59 bytes keep the counter at 26, 63 bytes at 30, and other
    // lengths are returned unchanged. Only the low byte is sent, so 256 updates read as 0.
    const unsigned count = state.updateCounts.count(media) ? state.updateCounts.at(media) : 0;
    if (record.size() == kSignRecordLength) {
        record[25] = state.recordByte25;
        record[26] = static_cast<uint8_t>(count);
    } else if (record.size() == kWideRecordLength) {
        record[30] = static_cast<uint8_t>(count);
    }
    return record;
}

std::optional<Message> ReadMedia(const Command& command, MediaState& state) {
    // The echo is three bytes, with the media number second and the kind third. AnswerMediaRecord
    // has checked that they exist.
    const Bytes echo(command.params.begin() + kSub, command.params.begin() + kSub + 3);
    const int media = echo[1];
    switch (echo[2]) {
        case kKindRecord: {
            const auto found = state.records.find(media);
            if (found == state.records.end()) return MediaRecordNotAvailable(command);
            return PsReply(command, UpperHex(RecordForRead(state, media, found->second)));
        }
        case kKindExpandParam: {
            if (state.noExpandParam) return MediaRecordNotAvailable(command);
            // A value never written reads as 0, not "NA". With echo 00 05 08 and value 300
            // (0x012C) the digits are 0005082C01.
            const unsigned value = state.expandParams.count(media) ? state.expandParams[media] : 0;
            Bytes payload = echo;
            PutLe16(payload, value);
            return PsReply(command, UpperHex(payload));
        }
        case kKindTable: {
            const auto found = state.tables.find(media);
            if (found == state.tables.end()) return MediaRecordNotAvailable(command);
            Bytes payload = echo;
            Append(payload, found->second);
            return RawReply(command, payload, ";\f");
        }
        default:
            return MediaRecordNotAvailable(command);
    }
}

void WriteMedia(const Command& command, MediaState& state) {
    const Bytes& params = command.params;
    const int media = params[kSub + 1];
    const Bytes data(params.begin() + kSub + 3, params.end());
    switch (params[kSub + 2]) {
        case kKindRecord:
            if (state.neverStores) return;
            // The record is stored with its three leading bytes, so a read needs no echo in front.
            // Tables are stored without them, and ReadMedia puts the echo back.
            state.records[media] = Bytes(params.begin() + kSub, params.end());
            ++state.updateCounts[media];
            return;
        case kKindExpandParam:
            if (data.size() >= 2) state.expandParams[media] = GetLe16(data.data());
            return;
        case kKindTable:
            // A table of another length is dropped and the old one stays.
            if (data.size() == kTableLength) state.tables[media] = data;
            return;
        default:
            return;
    }
}

}  // namespace

std::optional<Message> AnswerMediaRecord(const Command& command,
                                         const PrinterDescription& description) {
    if (command.params.size() < kSub + 3) return PsReply(command, "NA");
    if (IsRead(command)) return ReadMedia(command, State(description));
    WriteMedia(command, State(description));
    // Writes get no reply, even when nothing was stored.
    return std::nullopt;
}

Message MediaRecordNotAvailable(const Command& command) {
    // The min keeps the range valid for commands shorter than five bytes. Missing echo bytes
    // become 0, so a cut command takes the hex form of kind 00.
    Bytes echo(command.params.begin() + std::min(command.params.size(), kSub),
               command.params.end());
    echo.resize(3, 0);
    if (echo[2] == kKindTable) return RawReply(command, echo, "NA;\f");
    return PsReply(command, UpperHex(echo) + "NA");
}

std::optional<Message> AnswerMediaBank(const Command& command,
                                       const PrinterDescription& description) {
    MediaState& state = State(description);
    const Bytes& params = command.params;
    if (!IsRead(command)) {
        if (params.size() < kSub + 1) return PsReply(command, "NA");
        const int bank = params[kSub];
        if (state.bankChangesAfterReads == 0) {
            state.bank = bank;
        } else {
            // The old bank stays readable for a number of reads. A second selection replaces the
            // waiting one and starts the count again.
            state.pendingBank = bank;
            state.bankReadsSinceSelect = 0;
        }
        return std::nullopt;
    }
    if (params.size() > kSub && params[kSub] == 0x01) {
        Bytes counts;
        // Media 1 to 30 give one byte each, so the reply has 60 hex digits, with 00 for media
        // never written.
        for (int media = 1; media <= kCounterCount; ++media) {
            counts.push_back(static_cast<uint8_t>(
                state.updateCounts.count(media) ? state.updateCounts[media] : 0));
        }
        return PsReply(command, UpperHex(counts));
    }
    if (state.bank < 0) return PsReply(command, "NA");
    if (state.pendingBank >= 0) {
        // With bankChangesAfterReads at 2, the first two reads after a selection return the old
        // bank and the third switches and returns the new one.
        if (state.bankReadsSinceSelect >= state.bankChangesAfterReads) {
            state.bank = state.pendingBank;
            state.pendingBank = -1;
        } else {
            ++state.bankReadsSinceSelect;
        }
    }
    return PsReply(command, UpperHex({static_cast<uint8_t>(state.bank)}));
}

std::optional<Message> AnswerInitMedia(const Command& command,
                                       const PrinterDescription& description) {
    if (command.params.size() >= kSub + 2) {
        // Repeats are kept, so the list shows each request in order. A command too short to name a
        // media is ignored without a reply.
        State(description).initialisedMedia.push_back(command.params[kSub + 1]);
    }
    return std::nullopt;
}

std::optional<Message> AnswerPreheat(const Command&, const PrinterDescription& description) {
    ++State(description).preheats;
    return std::nullopt;
}

std::optional<Message> AnswerBuzzer(const Command& command, const PrinterDescription& description) {
    // Only the latest setting is kept; a command without one changes nothing.
    if (command.params.size() > kSub) State(description).buzzer = command.params[kSub];
    return std::nullopt;
}

// Records are numbered from 1; past the last one the printer answers its
// end-of-list form with "NA" at reply offset 18.
std::optional<Message> AnswerDefaultMedia(const Command& command,
                                          const PrinterDescription& description) {
    const Bytes& params = command.params;
    if (params.size() < kSub + 2 || params[kSub] != 0x11) return PsReply(command, "NA");
    const std::vector<Bytes>& records = State(description).defaultMedia;
    const size_t index = params[kSub + 1];
    if (index == 0 || index > records.size()) {
        // This form has four payload bytes where a record reply starts with 11 alone. Changing
        // their number would move the "NA". Index 0 is answered the same way.
        return RawReply(command, Bytes{0x00, 0x11, static_cast<uint8_t>(index), 0x00}, "NA;\f");
    }
    Bytes payload = {0x11};
    Append(payload, records[index - 1]);
    return RawReply(command, payload, ";\f");
}

// "ch" 80 id: the echo 80 id, then the value as 32-bit little-endian.
std::optional<Message> AnswerCleaningValue(const Command& command,
                                           const PrinterDescription& description) {
    const Bytes& params = command.params;
    // This command has no four-byte direction, so its fields sit at 1 and 2 and kSub does not
    // apply.
    if (params.size() < 3 || params[1] != 0x80) return PsReply(command, "NA");
    Bytes payload = {0x80, params[2]};
    const auto& values = State(description).cleaningValues;
    const auto found = values.find(params[2]);
    // An unknown id still gets its echo, so the host can tell which value is missing.
    if (found == values.end()) return RawReply(command, payload, "NA;\f");
    // The low half goes first: 0x00012345 is sent as 45 23 01 00.
    PutLe16(payload, found->second & 0xFFFF);
    PutLe16(payload, found->second >> 16);
    return RawReply(command, payload, ";\f");
}

}  // namespace vprinter
