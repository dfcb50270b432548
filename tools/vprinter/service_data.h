// The printer's service data: the block it hands out in chunks through "ex"
// 36 10, with one read position per printer that "f" 00 restarts and "f" 01
// moves on.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/vprinter/bytes.h"
#include "tools/vprinter/message.h"

namespace vprinter {

struct Command;
struct PrinterDescription;

struct ServiceDataState {
    Bytes data;           // at most 65535 bytes: the reply's total is 16 bits
    size_t chunk = 0;     // bytes a reply carries at most; 0: one control-channel packet
    size_t position = 0;  // where the next "f" 01 read starts

    picojson::value ToJson() const;
};

// Whether a description key belongs to the service data.
bool IsServiceDataKey(const std::string& key);
// Whether a description update names a service-data key, so that the read
// position starts again over the new data.
bool UpdateReseedsServiceData(const picojson::object& changes);
// From the description's "service_data" (hexadecimal text, or {"size": n,
// "seed": s}) and "service_data_chunk"; throws std::invalid_argument naming
// the offending key.
ServiceDataState ParseServiceData(const picojson::object& description);

// The seeded data: byte i is bits 16-23 of the (i+1)-th step of the 32-bit
// generator x = x * 1103515245 + 12345 started at seed. The rig's Python
// helper makes the same bytes.
Bytes SeededServiceData(size_t size, uint32_t seed);

// The "ex" 36 10 reply: the echo, 10, the more-data flag, total, offset and
// length (16-bit little-endian), one zero byte, the chunk, ";\f". Its length
// field is the reply's, so wrong_length changes the chunk length.
std::optional<Message> AnswerServiceData(const Command& command,
                                         const PrinterDescription& description);

}  // namespace vprinter
