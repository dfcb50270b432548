// Readers of the printer's replies and of the pass-through command text:
// pure functions over bytes, so they can be tested and fuzzed apart from
// any printer.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "foundation/text.h"

namespace OVLumo {

// The "EX" 1C bank reply: header, "EX:0000001C", two hexadecimal digits,
// ";". 0 with the bank; 29 for another form, "NA" or digits that are not
// hexadecimal. flush is set when the header or echo is wrong.
long ParseBankReply(const unsigned char* reply, size_t size, int& bank, bool& flush);

// The "ex" 40 reply: header, "ex40:", status digits "00", a count byte n,
// n raw codes, ";\f". 0 with the codes appended; 29 otherwise (errors then
// empty).
long ParseAllErrorReply(const unsigned char* reply, size_t size, std::vector<int>& errors);

// The "vi" reply: header, "vi:00:", the version up to the first ";" (which
// must lie before the buffer's last byte). 0 with the text; 29 otherwise.
long ParseVersionReply(const unsigned char* reply, size_t size, orvik::String& version);

// The "di" reply: "@QJL ID\r\n", "key:value;" pieces, ";\f". 0 with the
// pairs (the first of a key wins); 29 without the end mark or header.
long ParseDeviceInfoReply(const unsigned char* reply, size_t size,
                          std::map<orvik::String, orvik::String>& pairs);

// The pass-through text: two command letters, then pairs read as "%02x"
// reads them. 27 for an odd length, fewer than two characters or a pair
// that does not begin with a hexadecimal digit; else 0 with the bytes
// appended to command.
long ParseCommandText(const orvik::String& text, PrinterCommand& command);

// The reply up to its first ";\f" (all of it without one) as upper-case
// hexadecimal, two digits a byte.
std::string FormatReplyHex(const unsigned char* reply, size_t size);

}  // namespace OVLumo
