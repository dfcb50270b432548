// The command table: what the virtual printer answers to each command.
#include "tools/vprinter/command_table.h"

#include <cstdio>

#include "tools/vprinter/family_commands.h"
#include "tools/vprinter/media_commands.h"
#include "tools/vprinter/page_data.h"
#include "tools/vprinter/printing_replies.h"
#include "tools/vprinter/service_data.h"

namespace vprinter {
namespace {

std::optional<Message> AnswerStatus(const Command&, const PrinterDescription& description) {
    return StatusReply(description);
}

// The library checks the bytes at offsets 3 and 4 for "NA" in the replies
// to its five-byte information requests.
Message StatusNotAvailable(const Command& command) {
    Message message;
    message.bytes = ToBytes(command.letters + ":NA;\f");
    return message;
}

// The status request that closes a remote-mode block: its answer tells the
// host that the replies before it are complete.
std::optional<Message> AnswerStatusMarker(const Command& command,
                                          const PrinterDescription& description) {
    char state[8];
    std::snprintf(state, sizeof state, "%02X", description.statusState & 0xFF);
    return PsReply(command, state);
}

std::optional<Message> AnswerDeviceInfo(const Command&, const PrinterDescription& description) {
    auto pairs = SplitDeviceId(description.deviceId);
    if (!description.region.empty()) pairs.emplace_back("RID", description.region);
    for (const auto& extra : description.deviceInfo) {
        bool replaced = false;
        for (auto& pair : pairs) {
            if (pair.first == extra.first) {
                pair.second = extra.second;
                replaced = true;
            }
        }
        if (!replaced) pairs.push_back(extra);
    }
    std::string text = "@QJL ID\r\n";
    for (const auto& [key, value] : pairs) text += key + ":" + value + ";";
    Message message;
    message.bytes = ToBytes(text + "\f");
    return message;
}

std::optional<Message> AnswerVersion(const Command& command,
                                     const PrinterDescription& description) {
    if (description.firmware.empty()) return PsReply(command, "NA");
    return PsReply(command, description.firmware);
}

// "cd:", the parameter in hex, a 16-bit little-endian length, the record,
// "/" and the record type 0x10, whose serial number sits at record offset 31.
std::optional<Message> AnswerSerialNumber(const Command& command,
                                          const PrinterDescription& description) {
    if (description.serial.empty()) return PsReply(command, "NA");
    char parameter[8];
    std::snprintf(parameter, sizeof parameter, "%02X",
                  command.params.empty() ? 0 : command.params[0]);
    Bytes record(48, ' ');
    for (size_t i = 0; i < 10 && i < description.serial.size(); ++i) {
        record[31 + i] = static_cast<uint8_t>(description.serial[i]);
    }
    Message message;
    message.bytes = ToBytes("@BDC PS\r\ncd:" + std::string(parameter));
    PutLe16(message.bytes, static_cast<unsigned>(record.size()));
    Append(message.bytes, record);
    Append(message.bytes, Bytes{'/', 0x10, ';', '\f'});
    return message;
}

// "@BDC PI\r\n", a 16-bit little-endian count of the bytes behind it, then
// "PI:", the request's six bytes with a zero, and the answer from offset 21:
// page count and chunk size for page 0, else the page with its data length
// at offset 29 and its data from offset 35.
Message PageReply(const Bytes& request, const Bytes& answer) {
    Bytes body = ToBytes("PI:");
    body.insert(body.end(), request.begin(), request.begin() + 6);
    body.push_back(0x00);
    Append(body, answer);
    Append(body, Bytes{';', '\f'});
    Message message;
    message.bytes = ToBytes("@BDC PI\r\n");
    PutLe16(message.bytes, static_cast<unsigned>(body.size()));
    Append(message.bytes, body);
    message.lengthOffset = 9;
    return message;
}

std::optional<Message> AnswerPageInfo(const Command& command,
                                      const PrinterDescription& description) {
    if (command.params.size() < 6) return PageReply(Bytes(6, 0), ToBytes("NA"));
    const auto data = description.pageData.find(command.params[1]);
    if (data == description.pageData.end()) return PageReply(command.params, ToBytes("NA"));
    const std::optional<Bytes> answer = PageAnswer(data->second, GetLe16(command.params.data() + 2),
                                                   GetLe16(command.params.data() + 4));
    return PageReply(command.params, answer ? *answer : ToBytes("NA"));
}

Message PageNotAvailable(const Command& command) {
    Bytes request = command.params;
    request.resize(6, 0);
    return PageReply(request, ToBytes("NA"));
}

std::optional<Message> AnswerOk(const Command& command, const PrinterDescription&) {
    return PsReply(command, "OK");
}

// "ex" 40: status "00", a count byte and one raw byte per current error.
std::optional<Message> AnswerAllErrors(const Command& command,
                                       const PrinterDescription& description) {
    Message message;
    message.bytes = ToBytes("@BDC PS\r\n" + Echo(command) + "00");
    message.bytes.push_back(static_cast<uint8_t>(description.allErrors.size()));
    Append(message.bytes, description.allErrors);
    Append(message.bytes, Bytes{';', '\f'});
    return message;
}

Message AllErrorsNotAvailable(const Command& command) {
    Message message;
    message.bytes = ToBytes("@BDC PS\r\n" + Echo(command) + "00NA;\f");
    return message;
}

// "ex" 36 serves two reads, told apart by the byte after the sub-command:
// 10 the service data, anything else the default media list.
std::optional<Message> AnswerExtended36(const Command& command,
                                        const PrinterDescription& description) {
    const size_t kRead = 5;
    if (command.params.size() > kRead && command.params[kRead] == 0x10) {
        return AnswerServiceData(command, description);
    }
    return AnswerDefaultMedia(command, description);
}

const CommandEntry kCommands[] = {
    {"st", AnswerStatus, StatusNotAvailable},
    {"ST", AnswerStatusMarker, nullptr},
    {"di", AnswerDeviceInfo, nullptr},
    {"vi", AnswerVersion, nullptr},
    {"cd", AnswerSerialNumber, nullptr},
    {"PI", AnswerPageInfo, PageNotAvailable},
    {"rs", AnswerOk, nullptr},
    {"ex:40", AnswerAllErrors, AllErrorsNotAvailable},
    // Commands the printer carries out without an answer: the host writes
    // them without reading.
    {"CH", nullptr, nullptr},
    {"SV", nullptr, nullptr},
    {"JS", nullptr, nullptr},
    {"PP", nullptr, nullptr},
    {"NC", nullptr, nullptr},
    {"JE", nullptr, nullptr},
    // Media records, tables, banks and maintenance (media_commands.cpp).
    {"EX:1B", AnswerMediaRecordOrPaperFeed, MediaRecordNotAvailable},
    {"EX:1C", AnswerMediaBank, nullptr},
    {"EX:1E", AnswerInitMedia, nullptr},
    {"EX:39", AnswerPreheat, nullptr},
    {"EX:02", AnswerBuzzer, nullptr},
    {"ex:36", AnswerExtended36, nullptr},
    {"ch", AnswerCleaningValue, nullptr},
    // Media information and the job commands of printing.
    {"pm", AnswerMediaInfo, StatusNotAvailable},
    {"rj", AnswerBareOk, StatusNotAvailable},
    {"pe", AnswerBareOk, StatusNotAvailable},
    // The printer families' own commands (family_commands.cpp).
    {"ss", AnswerStatusSheet, nullptr},
    {"ex:47", AnswerInkSlots, nullptr},
    {"ex:4A", AnswerCleaningNotice, CleaningNoticeNotAvailable},
    {"EX:48", AnswerMediaAmountReset, nullptr},
};

}  // namespace

const CommandEntry* FindCommand(const std::string& key) {
    for (const CommandEntry& entry : kCommands) {
        if (key == entry.key) return &entry;
    }
    return nullptr;
}

}  // namespace vprinter
