// Hex conversion for descriptions, the control channel and the byte log.
#include "tools/vprinter/bytes.h"

#include <cctype>

namespace vprinter {

// Converts bytes to hexadecimal text and back, and compares a buffer with a pattern at an offset.
// FromHex() reads what ToHex() writes, and also accepts upper-case digits and blanks between
// pairs.
std::string ToHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

bool FromHex(const std::string& text, Bytes& out) {
    out.clear();
    // Holds the first digit of a pair, or -1 between pairs.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank may not split a pair: "1b 40" parses, "1 b" does not.
            if (high >= 0) return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int nibble = std::isdigit(static_cast<unsigned char>(c))
                               ? c - '0'
                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + nibble));
            high = -1;
        }
    }
    return high < 0;
}

bool StartsWith(const Bytes& data, size_t offset, const Bytes& pattern) {
    // Checking the offset first keeps the unsigned subtraction from wrapping around.
    if (offset > data.size() || data.size() - offset < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (data[offset + i] != pattern[i]) return false;
    }
    return true;
}

}  // namespace vprinter
