// Base64 encoding and decoding with the standard alphabet and "=" padding.
#include "foundation/base64.h"

#include <boost/archive/iterators/dataflow_exception.hpp>

namespace {

// Encoding packs three bytes at a time into a 24-bit group and looks up each six-bit slice in the
// table below. Decoding reverses this with character ranges instead of the table, collecting six
// bits per character and emitting a byte whenever eight are ready. The two must agree on the
// alphabet, so a change to one needs the other.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void ThrowNotBase64() {
    throw boost::archive::iterators::dataflow_exception(
        boost::archive::iterators::dataflow_exception::invalid_base64_character);
}

// The six bits a character stands for; an "=" left inside the text is 0.
unsigned int DecodeCharacter(char character) {
    if (character >= 'A' && character <= 'Z') {
        return static_cast<unsigned int>(character - 'A');
    }
    if (character >= 'a' && character <= 'z') {
        return static_cast<unsigned int>(character - 'a' + 26);
    }
    if (character >= '0' && character <= '9') {
        return static_cast<unsigned int>(character - '0' + 52);
    }
    switch (character) {
        case '+':
            return 62;
        case '/':
            return 63;
        case '=':
            return 0;
        default:
            ThrowNotBase64();
    }
}

}  // namespace

std::string Base64Encode(const std::vector<char>& data, unsigned int offset, unsigned int* count) {
    size_t length = data.size() - offset;
    if (count != nullptr) {
        // With 4 bytes left, a count of 10 is lowered to 4, while a count of 3 stays and shortens
        // the piece.
        if (*count < length) {
            length = *count;
        } else {
            *count = static_cast<unsigned int>(length);
        }
    }
    std::string text;
    if (length == 0) {
        return text;
    }
    text.reserve((length + 2) / 3 * 4);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        // Bytes past the end enter the group as zeros, and "=" later replaces the characters they
        // alone would fill.
        const unsigned long group = (static_cast<unsigned long>(bytes[i]) << 16) |
                                    (left > 1 ? static_cast<unsigned long>(bytes[i + 1]) << 8 : 0) |
                                    (left > 2 ? static_cast<unsigned long>(bytes[i + 2]) : 0);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return text;
}

void Base64Decode(const std::string& text, std::vector<char>& output) {
    size_t length = text.size();
    for (int dropped = 0; dropped < 2 && length > 0 && text[length - 1] == '='; ++dropped) {
        --length;
    }
    if (length == 0) {
        return;
    }
    // A lone last character carries six bits, too few for a byte.
    if (length % 4 == 1) {
        ThrowNotBase64();
    }
    std::vector<char> bytes;
    bytes.reserve(length * 6 / 8);
    unsigned int bits = 0;
    int bitCount = 0;
    for (size_t i = 0; i < length; ++i) {
        // Old high bits may shift out harmlessly, as only the low bitCount bits are still unread.
        // For "TW", 19 and 22 give 1238; shifting right by 4 yields 77, "M".
        bits = (bits << 6) | DecodeCharacter(text[i]);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    output.swap(bytes);
}
