// The printer's side of the media and maintenance commands: "EX" 1B record,
// table and ExpandParam reads and writes, "EX" 1C bank and counters, "EX"
// 1E, 39 and 02, "ex" 36 11 default media and "ch" 80 cleaning values.
#pragma once

#include <optional>

#include "tools/vprinter/brain.h"

namespace vprinter {

std::optional<Message> AnswerMediaRecord(const Command& command,
                                         const PrinterDescription& description);
// The "NA" form of a record read by its kind: after the echo's six digits,
// or after the raw echo for a table.
Message MediaRecordNotAvailable(const Command& command);
std::optional<Message> AnswerMediaBank(const Command& command,
                                       const PrinterDescription& description);
std::optional<Message> AnswerInitMedia(const Command& command,
                                       const PrinterDescription& description);
std::optional<Message> AnswerPreheat(const Command& command, const PrinterDescription& description);
std::optional<Message> AnswerBuzzer(const Command& command, const PrinterDescription& description);
std::optional<Message> AnswerDefaultMedia(const Command& command,
                                          const PrinterDescription& description);
std::optional<Message> AnswerCleaningValue(const Command& command,
                                           const PrinterDescription& description);

}  // namespace vprinter
