// FindBytes and ConvertCmdReply2Byte: the ";\f" end of a printer reply and
// the hexadecimal payload in front of it.
#include "foundation/reply_bytes.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/logger.h"

int FindBytes(const void* data, size_t dataLength, const void* pattern, size_t patternLength) {
    if (dataLength < patternLength) {
        return -1;
    }
    // An empty pattern matches at the start, as std::string::find has it.
    if (patternLength == 0) {
        return 0;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i + patternLength <= dataLength; ++i) {
        if (std::memcmp(bytes + i, pattern, patternLength) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int HexDigitToNibble(char digit) {
    const unsigned char byte = static_cast<unsigned char>(digit);
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 0x80) {
        throw std::range_error(FormatString("%04x", static_cast<unsigned int>(byte)));
    }
    return byte + 256;
}

namespace {

// Fills output from the digits before the first ";"; see ConvertCmdReply2Byte.
long ConvertDigits(const char* text, int length, std::vector<char>& output) {
    output.clear();
    const size_t limit = static_cast<size_t>(length);
    const void* semicolon = std::memchr(text, ';', limit);
    const size_t count = semicolon != nullptr
                             ? static_cast<size_t>(static_cast<const char*>(semicolon) - text)
                             : limit;
    std::string digits(text, count);
    // An odd last digit is the high half of the last byte.
    if (digits.size() % 2 != 0) {
        digits += '0';
    }
    if (digits.empty()) {
        return 12;
    }
    output.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigitToNibble(digits[i]);
        const int low = HexDigitToNibble(digits[i + 1]);
        output.push_back(high >= 256 || low >= 256 ? 0 : static_cast<char>(16 * high + low));
    }
    return 0;
}

}  // namespace

long ConvertCmdReply2Byte(const char* text, int length, std::vector<char>& output) {
    if (text == nullptr || length <= 0) {
        return 27;
    }
    try {
        return ConvertDigits(text, length, output);
    } catch (const std::exception& error) {
        orvik::Logger::Write("ConvertCmdReply2Byte", 70, FormatString("error: %s", error.what()));
        return 12;
    } catch (long code) {
        orvik::Logger::Write("ConvertCmdReply2Byte", 75,
                             FormatString("error: #0x%02X", static_cast<unsigned int>(code)));
        return code;
    } catch (...) {
        return 7;
    }
}
