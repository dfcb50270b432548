// Information too long for one reply, handed out in pages: the page-0
// header and the pages share one layout whether a "PI" block over USB or a
// "pm" request over the network asked for them.
#pragma once

#include <optional>

#include "tools/vprinter/bytes.h"

namespace vprinter {

// Page 0: page count and chunk size (16-bit little-endian each). Page n:
// n, the page count, the chunk size, 0, the page's data length (each 16-bit
// little-endian), four zero bytes, then the data. Empty (the printer answers
// "NA") for a chunk size of 0 or a page beyond the last.
std::optional<Bytes> PageAnswer(const Bytes& data, unsigned page, unsigned chunk);

}  // namespace vprinter
