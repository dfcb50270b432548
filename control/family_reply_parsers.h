// Readers of the replies only the Tavrin and Kelvane families query: the ink
// slots and the cleaning notice. Pure functions over bytes, so they can be
// tested and fuzzed apart from any printer.
#pragma once

#include <cstddef>

#include "formats/status_reply_records.h"

namespace OVLumo {

// The "ex" 47 reply: header, "ex47:", the payload count, 04 and the 4 common
// bytes, 08 and 8-byte slot records, ";\f". 0 with the slots as the printer
// sent them (colour codes unconverted); 29 for another form, or when the
// end mark does not follow the announced payload: zero filler past a short
// reply must not turn into slots.
long ParseInkSlotReply(const unsigned char* reply, size_t size, InkSlotInfo& out);

// The "ex" 4A C0 reply: header, "ex:0000004A", two bytes, the notice time and
// length as 32-bit little-endian ints, ";\f". 0 with both; 29 for another
// form, also for "NA" or an end mark in place of the values.
long ParseCleaningNoticeReply(const unsigned char* reply, size_t size, int& time, int& length);

}  // namespace OVLumo
