// The printer's side of the family commands: "ss" status-sheet categories,
// "ex" 47 ink slots, "ex" 4A C0 cleaning notice, "EX" 1B paper-feed
// correction and "EX" 48 media amount reset.
#pragma once

#include <optional>

#include "tools/vprinter/brain.h"

namespace vprinter {

std::optional<Message> AnswerStatusSheet(const Command& command,
                                         const PrinterDescription& description);
std::optional<Message> AnswerInkSlots(const Command& command,
                                      const PrinterDescription& description);
std::optional<Message> AnswerCleaningNotice(const Command& command,
                                            const PrinterDescription& description);
Message CleaningNoticeNotAvailable(const Command& command);
// Paper-feed corrections are kept here; every other record command goes on
// to the media records.
std::optional<Message> AnswerMediaRecordOrPaperFeed(const Command& command,
                                                    const PrinterDescription& description);
std::optional<Message> AnswerMediaAmountReset(const Command& command,
                                              const PrinterDescription& description);

// A status field as the printer reports it now: the amount of media used
// reads 0 after a reset, its unit byte kept.
Bytes CurrentStatusField(const PrinterDescription& description, uint8_t code, const Bytes& data);

}  // namespace vprinter
