// Replies that printing needs: the media information a printer supports
// ("pm") and the bare "OK" of the job reset ("rj") and continue ("pe")
// commands. Shared by the USB channels and the network face.
#pragma once

#include <optional>

#include "tools/vprinter/brain.h"

namespace vprinter {

// "pm" with one parameter byte p: the description's reply for p whole (1 the
// "@BDC PM" reply, 2 the paper-source reply, 3 the extended information).
// "pm" 03, page index, chunk size (16-bit little-endian each): "pm:", the
// five parameter bytes, the page (page_data.h) and ";\f". Anything missing
// answers "pm:NA;\f".
std::optional<Message> AnswerMediaInfo(const Command& command,
                                       const PrinterDescription& description);

// The command's letters, ":OK;\f".
std::optional<Message> AnswerBareOk(const Command& command, const PrinterDescription& description);

}  // namespace vprinter
