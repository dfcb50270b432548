// The data channel inside a print job: behind the language entry every ESC
// command carries a 32-bit length, so raster and JPEG bytes are stepped over
// whole and never read as control sequences.
#include <cstring>

#include "tools/vprinter/remote_stream.h"

namespace vprinter {
namespace {

// ESC, the command byte, the 32-bit little-endian length, four letters.
constexpr size_t kJobHeader = 10;

}  // namespace

bool IsLanguageEntry(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"ZCMPR", "ZCMPRJ"};
    if (size < 5 || data[0] != 0x1B || data[1] != '(' || data[2] != 'R') return false;
    const size_t length = GetLe16(data + 3);
    for (const char* name : kNames) {
        const size_t nameLength = std::strlen(name);
        if (length == nameLength + 1 && size >= 5 + length && data[5] == 0x00 &&
            std::memcmp(data + 6, name, nameLength) == 0) {
            return true;
        }
    }
    return false;
}

Token NextJobToken(const uint8_t* data, size_t size) {
    if (size == 0) return Token{};
    if (data[0] != 0x1B) {
        Token other;
        other.kind = TokenKind::kOther;
        other.size = 1;
        return other;
    }
    if (size < 2) return Token{};
    // Remote-mode blocks and resets keep their meaning between job commands.
    if (data[1] == '(' || data[1] == '@') return NextToken(data, size, false);
    if (size < kJobHeader) return Token{};
    const size_t length =
        data[2] | data[3] << 8 | data[4] << 16 | static_cast<size_t>(data[5]) << 24;
    if (size - kJobHeader < length) return Token{};
    Token token;
    token.kind = TokenKind::kJobCommand;
    token.size = kJobHeader + length;
    token.letters.assign(reinterpret_cast<const char*>(data + 6), 4);
    token.params.assign(data + kJobHeader, data + kJobHeader + length);
    return token;
}

}  // namespace vprinter
