// Byte buffers and the small encoders the virtual printer's replies need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vprinter {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

inline void Append(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

inline void PutLe16(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

inline void PutBe16(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

inline unsigned GetBe16(const uint8_t* data) {
    return (unsigned{data[0]} << 8) | data[1];
}

inline unsigned GetLe16(const uint8_t* data) {
    return unsigned{data[0]} | (unsigned{data[1]} << 8);
}

// Lower-case hexadecimal, two digits a byte, no separators.
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& data) {
    return ToHex(data.data(), data.size());
}

// Parses hexadecimal text (blanks allowed between digit pairs); false on an
// odd digit count or a non-hex character.
bool FromHex(const std::string& text, Bytes& out);

// True when data[offset...] begins with pattern.
bool StartsWith(const Bytes& data, size_t offset, const Bytes& pattern);

}  // namespace vprinter
