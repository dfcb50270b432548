// Dispatch of commands to the command table, and the reply shapes shared by
// its entries.
#include "tools/vprinter/brain.h"

#include <cstdio>

#include "tools/vprinter/command_table.h"
#include "tools/vprinter/family_commands.h"

namespace vprinter {

// Turns a parsed command into the bytes the virtual printer sends back, or into no reply at all.
// Answer() decides: a canned reply from the description comes first, then the command table entry,
// then the "NA" form. Both lookups try the full key from CommandKey() before the bare letters, so
// a sub-command can be treated apart from its family. Replies leave here with target set, which
// names the command they belong to.
const char* ChannelName(Channel channel) {
    switch (channel) {
        case Channel::kControl:
            return "control";
        case Channel::kData:
            return "data";
        case Channel::kPlain:
            return "plain";
    }
    return "?";
}

namespace {

// The sub-command is the fifth parameter. With fewer than five the command counts as plain, so
// callers may read params[4] once this holds.
bool IsExtended(const Command& command) {
    return (command.letters == "EX" || command.letters == "ex") && command.params.size() >= 5;
}

// "EX" with the direction bytes 00 00 00 00.
bool IsSetDirection(const Command& command) {
    return command.letters == "EX" && IsExtended(command) && command.params[0] == 0 &&
           command.params[1] == 0 && command.params[2] == 0 && command.params[3] == 0;
}

}  // namespace

// The two extended forms differ: sub-command 0x1C gives "EX:0000001C" for "EX" but "ex1C:" for
// "ex". A command too short for its form falls back to its letters and a colon.
std::string Echo(const Command& command) {
    char text[32];
    if (command.letters == "EX" && IsExtended(command)) {
        std::snprintf(text, sizeof text, "EX:%08X", command.params[4]);
    } else if (command.letters == "ex" && IsExtended(command)) {
        std::snprintf(text, sizeof text, "ex%02X:", command.params[4]);
    } else if (command.letters == "vi" && !command.params.empty()) {
        std::snprintf(text, sizeof text, "vi:%02X:", command.params[0]);
    } else {
        return command.letters + ":";
    }
    return text;
}

std::string CommandKey(const Command& command) {
    if (!IsExtended(command)) return command.letters;
    char text[16];
    std::snprintf(text, sizeof text, "%s:%02X", command.letters.c_str(), command.params[4]);
    return text;
}

// An "ex" command with sub-command 0x40 gives "ex|ex:40", while "vi" gives just "vi" since its key
// and letters are the same.
std::string CommandTarget(const Command& command) {
    const std::string key = CommandKey(command);
    return key == command.letters ? key : command.letters + "|" + key;
}

Message PsReply(const Command& command, const std::string& payload) {
    Message message;
    message.bytes = ToBytes("@BDC PS\r\n" + Echo(command) + payload + ";\f");
    message.target = CommandTarget(command);
    return message;
}

Message StatusReply(const PrinterDescription& description) {
    Bytes fields;
    // Each field is a code byte, a length byte and the data, so a one-byte state takes three
    // bytes.
    auto addField = [&fields](uint8_t code, const Bytes& data) {
        fields.push_back(code);
        fields.push_back(static_cast<uint8_t>(data.size()));
        Append(fields, data);
    };
    addField(0x01, {static_cast<uint8_t>(description.statusState)});
    // A negative statusError means that the description has no error, and the field is left out.
    if (description.statusError >= 0)
        addField(0x02, {static_cast<uint8_t>(description.statusError)});
    bool hasSerial = false;
    for (const auto& [code, data] : description.statusFields) {
        addField(code, CurrentStatusField(description, code, data));
        hasSerial = hasSerial || code == 0x1F;
    }
    // The serial number is added only when the listed fields did not bring their own 0x1F, so it
    // does not appear twice.
    if (!hasSerial && !description.serial.empty()) addField(0x1F, ToBytes(description.serial));

    Message message;
    message.bytes = ToBytes("@BDC ST2\r\n");
    // The length counts the fields alone, without the header or these two bytes.
    PutLe16(message.bytes, static_cast<unsigned>(fields.size()));
    Append(message.bytes, fields);
    message.target = "ST2";
    // "@BDC ST2\r\n" is 10 bytes long, so the two length bytes start at offset 10.
    message.lengthOffset = 10;
    return message;
}

namespace {

// The description's canned reply for the command, by key before letters.
std::optional<Message> CannedReply(const Command& command, const PrinterDescription& description) {
    auto found = description.replies.find(CommandKey(command));
    if (found == description.replies.end()) found = description.replies.find(command.letters);
    if (found == description.replies.end()) return std::nullopt;
    Message message;
    message.bytes = found->second;
    message.target = CommandTarget(command);
    return message;
}

}  // namespace

std::optional<Message> Answer(const Command& command, const PrinterDescription& description,
                              bool notAvailable) {
    // A canned reply would hide the "NA" form, so it is passed over when the command is to be
    // refused.
    if (!notAvailable) {
        std::optional<Message> canned = CannedReply(command, description);
        if (canned) return canned;
    }
    const CommandEntry* entry = FindCommand(CommandKey(command));
    if (entry == nullptr) entry = FindCommand(command.letters);
    // Setting commands are carried out silently; only reads answer.
    if (IsSetDirection(command)) {
        // The entry still runs for its effect and its reply is dropped. When the command is
        // refused, the effect is left out as well.
        if (entry != nullptr && entry->answer != nullptr && !notAvailable) {
            entry->answer(command, description);
        }
        return std::nullopt;
    }
    if (entry == nullptr || notAvailable) {
        if (entry != nullptr && entry->notAvailable != nullptr) {
            Message message = entry->notAvailable(command);
            message.target = CommandTarget(command);
            return message;
        }
        // An entry without an answer function stays silent even when refused; an unknown command
        // gets "NA".
        if (entry != nullptr && entry->answer == nullptr) return std::nullopt;
        return PsReply(command, "NA");
    }
    if (entry->answer == nullptr) return std::nullopt;
    std::optional<Message> message = entry->answer(command, description);
    // Set here so that the entries' own functions need not fill in the target.
    if (message) message->target = CommandTarget(command);
    return message;
}

}  // namespace vprinter
