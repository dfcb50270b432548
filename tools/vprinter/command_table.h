// The commands the virtual printer understands, one entry each. New
// commands are added to the table in command_table.cpp and nowhere else.
#pragma once

#include <optional>
#include <string>

#include "tools/vprinter/brain.h"

namespace vprinter {

struct CommandEntry {
    const char* key;  // CommandKey: "vi", "ex:40", ...
    // The reply; null for commands the printer acts on without answering.
    std::optional<Message> (*answer)(const Command& command, const PrinterDescription& description);
    // The "NA" form when it differs from "@BDC PS\r\n" + echo + "NA;\f".
    Message (*notAvailable)(const Command& command);
};

// The entry for key, or null.
const CommandEntry* FindCommand(const std::string& key);

}  // namespace vprinter
