// Readers of the media and maintenance replies that printer control parses
// itself (the records, tables and default media go to the family's codec):
// pure functions over bytes, so they can be tested and fuzzed apart from
// any printer.
#pragma once

#include <cstddef>
#include <vector>

namespace OVLumo {

// The "EX" 1C 01 reply: header, "EX:0000001C", 2 x count hexadecimal digits
// (one counter a media number from 1), ";". 0 with the counters appended;
// 29 for another form or "NA" (flush set when the header, the echo or the
// ";" is wrong); a failed digit conversion gives its code.
long ParseMediaUpdatedCounts(const unsigned char* reply, size_t size, int count,
                             std::vector<int>& counts, bool& flush);

// The "ch" 80 id reply: header, "ch:", 80, id, the value as 32-bit
// little-endian, ";\f". 0 with the value; 29 without header or end mark or
// with "NA" where the echo or value stands; 27 for another query's echo.
long ParseCleaningValue(const unsigned char* reply, size_t size, int id, int& value);

// The ExpandParam bytes as a little-endian unsigned number; 29 for more
// than 8 bytes.
long ParseExpandParamValue(const std::vector<unsigned char>& bytes, unsigned long long& value);

}  // namespace OVLumo
