// Byte helpers for printer replies: finding the ";\f" end and turning a
// reply's hexadecimal text into bytes.
#pragma once

#include <cstddef>
#include <vector>

// Index of the first occurrence of pattern in data, or -1.
int FindBytes(const void* data, size_t dataLength, const void* pattern, size_t patternLength);

// Converts the hex digits before the first ";" within length into output.
// 0 success; 27 null text or length <= 0 (output untouched); 12 nothing to
// convert or a byte >= 0x80 among the digits; 7 an unexpected exception; a
// thrown long code as itself.
long ConvertCmdReply2Byte(const char* text, int length, std::vector<char>& output);

// 0-15 for a hex digit, the byte + 256 for another byte below 0x80;
// std::range_error("%04x") for a byte of 0x80 and above.
int HexDigitToNibble(char digit);
