// The printer's answers to the command protocol: status, device
// information, version and serial number replies, remote-mode replies and
// "NA" for what it does not know. Transport-independent: the 1284.4 layer
// and the plain node stream hand it commands and deliver its replies.
#pragma once

#include <optional>
#include <string>

#include "tools/vprinter/description.h"
#include "tools/vprinter/message.h"

namespace vprinter {

enum class Channel { kControl, kData, kPlain };

const char* ChannelName(Channel channel);

struct Command {
    std::string letters;
    Bytes params;
    Channel channel = Channel::kPlain;
};

// The echo a reply carries after "@BDC PS\r\n": "vi:00:", "EX:0000001C",
// "ex40:", or the letters and ":".
std::string Echo(const Command& command);

// The command-table key: the letters, or for "EX"/"ex" the letters, ":" and
// the sub-command in two upper-case hex digits ("ex:40").
std::string CommandKey(const Command& command);

// Fault-matching names of a command: its letters and its key, "|"-joined.
std::string CommandTarget(const Command& command);

// "@BDC PS\r\n" + echo + payload + ";\f".
Message PsReply(const Command& command, const std::string& payload);

// The "ST2" status reply as the description has it.
Message StatusReply(const PrinterDescription& description);

// A command's reply (none for commands the printer only acts on);
// notAvailable answers it in the command's "NA" form.
std::optional<Message> Answer(const Command& command, const PrinterDescription& description,
                              bool notAvailable);

}  // namespace vprinter
