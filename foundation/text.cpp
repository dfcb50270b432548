// orvik::String and its UTF-8 codec, percent coding, formatting and the
// bounded-copy shims.
#include "foundation/text.h"

#include <algorithm>
#include <boost/locale/encoding.hpp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "foundation/format_private.h"

namespace orvik {

namespace {

// Walks well-formed UTF-8 (shortest forms of U+0000..U+10FFFF, surrogates
// excluded), handing each character to put; false at the first byte outside
// that form.
template <class Put>
bool ScanWellFormedUtf8(const std::string& bytes, Put put) {
    size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            put(static_cast<wchar_t>(lead));
            ++at;
            continue;
        }
        size_t trail = 0;
        unsigned long value = 0;
        unsigned long least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            value = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            value = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            value = lead & 0x07u;
            least = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - at <= trail) {
            return false;
        }
        for (size_t i = 1; i <= trail; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            value = value << 6 | (next & 0x3Fu);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        put(static_cast<wchar_t>(value));
        at += trail + 1;
    }
    return true;
}

// Decodes well-formed UTF-8 into text; false at the first byte outside that
// form. The character-set converter gives the same characters for such
// input, but opens and closes a converter on every call, which costs far
// more than a request field's decoding.
bool DecodeWellFormedUtf8(const std::string& bytes, std::wstring& text) {
    // Sized once and written in place; a character never takes fewer bytes
    // than one.
    text.assign(bytes.size(), L'\0');
    wchar_t* out = &text[0];
    const bool whole = ScanWellFormedUtf8(bytes, [&out](wchar_t character) { *out++ = character; });
    text.resize(static_cast<size_t>(out - text.data()));
    return whole;
}

// Bytes of a character's UTF-8 form; 0 for what is no Unicode scalar value
// (a surrogate, a value above U+10FFFF, a negative wchar_t), which the
// character-set converter's skip policy drops as well.
size_t Utf8Length(wchar_t character) {
    const auto value = static_cast<std::uint32_t>(character);
    if (value < 0x80) {
        return 1;
    }
    if (value < 0x800) {
        return 2;
    }
    if (value < 0x10000) {
        return value >= 0xD800 && value <= 0xDFFF ? 0 : 3;
    }
    return value <= 0x10FFFF ? 4 : 0;
}

// Writes the UTF-8 form of a character whose Utf8Length is length; nothing
// for a length of 0.
char* PutUtf8(char* out, wchar_t character, size_t length) {
    const auto value = static_cast<std::uint32_t>(character);
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    if (length <= 1) {
        if (length == 1) {
            *out++ = static_cast<char>(value);
        }
        return out;
    }
    *out++ = static_cast<char>(kLead[length] | value >> 6 * (length - 1));
    for (size_t shift = 6 * (length - 1); shift > 0;) {
        shift -= 6;
        *out++ = static_cast<char>(0x80u | (value >> shift & 0x3Fu));
    }
    return out;
}

}  // namespace

const std::string Utf8Codec::s_utf8 = "utf-8";

// Encoded here rather than through the character-set converter, which opens
// a converter on every call and costs many times the text's length; the
// output is sized once, so a long text is never copied while it grows.
std::string Utf8Codec::to_bytes(const std::wstring& text) const {
    size_t size = 0;
    for (const wchar_t character : text) {
        size += Utf8Length(character);
    }
    std::string bytes(size, '\0');
    char* out = &bytes[0];
    for (const wchar_t character : text) {
        out = PutUtf8(out, character, Utf8Length(character));
    }
    return bytes;
}

std::string Utf8Codec::to_bytes(wchar_t character) const {
    return to_bytes(std::wstring(1, character));
}

std::wstring Utf8Codec::from_bytes(const std::string& bytes) const {
    std::wstring text;
    if (DecodeWellFormedUtf8(bytes, text)) {
        return text;
    }
    return boost::locale::conv::to_utf<wchar_t>(bytes, s_utf8, boost::locale::conv::skip);
}

std::wstring Utf8Codec::from_bytes(char byte) const {
    return from_bytes(std::string(1, byte));
}

std::string WideToUtf8(const std::wstring& text, const std::string& replacement) {
    const Utf8Codec codec;
    try {
        return codec.to_bytes(text);
    } catch (const std::exception&) {
        // The converter itself failed: salvage what converts, one character at a time.
        std::string bytes;
        for (const wchar_t character : text) {
            try {
                bytes += codec.to_bytes(character);
            } catch (const std::exception&) {
                bytes += replacement;
            }
        }
        return bytes;
    }
}

std::wstring Utf8ToWide(const std::string& bytes, const std::wstring& replacement) {
    const Utf8Codec codec;
    try {
        return codec.from_bytes(bytes);
    } catch (const std::exception&) {
        std::wstring text;
        for (const char byte : bytes) {
            try {
                text += codec.from_bytes(byte);
            } catch (const std::exception&) {
                text += replacement;
            }
        }
        return text;
    }
}

// Checked without decoding: an output line may be many megabytes long.
bool IsWellFormedUtf8(const std::string& bytes) {
    return ScanWellFormedUtf8(bytes, [](wchar_t) {});
}

std::string DropInvalidUtf8(std::string bytes) {
    if (IsWellFormedUtf8(bytes)) {
        return bytes;
    }
    return WideToUtf8(Utf8ToWide(bytes, L"?"), "?");
}

namespace {

// The room a String's wide formatting starts with.
constexpr size_t kStringFormatRoom = 100;

// The argument is read as a C string: an embedded zero byte ends the text.
std::wstring DecodeCString(const char* bytes) {
    if (bytes == nullptr) {
        throw std::invalid_argument("null C string");
    }
    return Utf8ToWide(bytes, L"?");
}

bool IsUnreservedByte(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

const char kLowerHexDigits[] = "0123456789abcdef";

// Length of a byte's percent-encoded form: "%%%x" has no leading zero.
size_t EscapedLength(unsigned char byte) {
    if (IsUnreservedByte(byte)) {
        return 1;
    }
    return byte >= 0x10 ? 3 : 2;
}

// A hexadecimal digit's value, or -1.
int HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// The two characters after a "%", read as sscanf reads "%x"; a position past
// the end reads as a zero byte, which ends the number.
unsigned char ReadPercentByte(const std::string& encoded, size_t percent) {
    // Two hexadecimal digits, the form every client writes, read directly;
    // sscanf costs far more than the byte when a field holds millions.
    if (encoded.size() - percent > 2) {
        const int high = HexDigitValue(encoded[percent + 1]);
        const int low = HexDigitValue(encoded[percent + 2]);
        if (high >= 0 && low >= 0) {
            return static_cast<unsigned char>(high << 4 | low);
        }
    }
    char digits[3] = {0, 0, 0};
    for (size_t k = 0; k < 2; ++k) {
        const size_t position = percent + 1 + k;
        if (position >= encoded.size() || encoded[position] == '\0') {
            break;
        }
        digits[k] = encoded[position];
    }
    unsigned int value = 0;
    if (std::sscanf(digits, "%x", &value) != 1) {
        value = 0;
    }
    return static_cast<unsigned char>(value & 0xFFu);
}

// "%xx" escapes and "+" blanks decoded over the text itself.
void PercentDecodeInPlace(std::string& bytes) {
    // Nothing moves before the first escape or blank
    const size_t percent = bytes.find('%');
    const size_t plus = bytes.find('+');
    size_t kept = std::min(std::min(percent, plus), bytes.size());
    size_t i = kept;
    while (i < bytes.size()) {
        const char character = bytes[i];
        if (character == '%') {
            bytes[kept++] = static_cast<char>(ReadPercentByte(bytes, i));
            i += 3;
        } else {
            bytes[kept++] = character == '+' ? ' ' : character;
            ++i;
        }
    }
    bytes.resize(kept);
}

}  // namespace

size_t PutUrlEncoded(unsigned char byte, char* out) {
    if (IsUnreservedByte(byte)) {
        *out = static_cast<char>(byte);
        return 1;
    }
    char* const begin = out;
    *out++ = '%';
    if (byte >= 0x10) {
        *out++ = kLowerHexDigits[byte >> 4];
    }
    *out++ = kLowerHexDigits[byte & 0x0Fu];
    return static_cast<size_t>(out - begin);
}

String::String() = default;
String::String(const std::string& bytes) : m_text(DecodeCString(bytes.c_str())) {}
String::String(const char* bytes) : m_text(DecodeCString(bytes)) {}
String::String(const std::wstring& text) : m_text(text) {}
String::String(const wchar_t* text) : m_text(text) {}
String::String(const String& other) = default;
String::String(String&& other) noexcept = default;
String::String(long value) : String(NumberToString(value)) {}
String::String(unsigned long value) : String(NumberToString(value)) {}
String::String(int value) : String(NumberToString(value)) {}
String::String(unsigned int value) : String(NumberToString(value)) {}
String::String(double value) : String(NumberToString(value)) {}
String::~String() = default;

String& String::operator=(const std::string& bytes) {
    m_text = DecodeCString(bytes.c_str());
    return *this;
}

String& String::operator=(const char* bytes) {
    m_text = DecodeCString(bytes);
    return *this;
}

String& String::operator=(const std::wstring& text) {
    m_text = text;
    return *this;
}

String& String::operator=(const wchar_t* text) {
    m_text = text;
    return *this;
}

String& String::operator=(const String& other) = default;
String& String::operator=(String&& other) noexcept = default;

std::string String::ToUtf8() const {
    return WideToUtf8(m_text, "?");
}
String::operator std::string() const {
    return Utf8Codec().to_bytes(m_text);
}
std::wstring String::ToWString() const {
    return m_text;
}
String::operator std::wstring() const {
    return m_text;
}
const wchar_t* String::c_str() const {
    return m_text.c_str();
}
size_t String::length() const {
    return m_text.length();
}

int String::ToInt() const {
    return std::stoi(m_text);
}
float String::ToFloat() const {
    return std::stof(m_text);
}

void String::CopyTo(char* buffer, size_t size) const {
    const std::string bytes = ToUtf8();
    if (bytes.size() >= size) {
        throw std::out_of_range("Buffer size error.");
    }
    strncpy_s(buffer, size, bytes.c_str(), static_cast<size_t>(-1));
}

void String::CopyTo(wchar_t* buffer, size_t count) const {
    if (m_text.size() >= count) {
        throw std::out_of_range("Buffer size error.");
    }
    wcsncpy_s(buffer, count, m_text.c_str(), static_cast<size_t>(-1));
}

std::string String::UrlEncode(const std::string& bytes) {
    // Sized in a first pass and filled in a second: an answer line may be
    // many megabytes long.
    const size_t end = std::min(bytes.find('\0'), bytes.size());
    size_t size = 0;
    for (size_t i = 0; i < end; ++i) {
        size += EscapedLength(static_cast<unsigned char>(bytes[i]));
    }
    std::string encoded(size, '\0');
    char* out = &encoded[0];
    for (size_t i = 0; i < end; ++i) {
        out += PutUrlEncoded(static_cast<unsigned char>(bytes[i]), out);
    }
    return encoded;
}

std::string String::UrlEncode(const String& text) {
    return UrlEncode(static_cast<std::string>(text));
}

String String::UrlDecode(const std::string& encoded) {
    return UrlDecode(std::string(encoded));
}

String String::UrlDecode(std::string&& encoded) {
    // Decoded where it stands, since no byte takes more room than its
    // escape, and from there straight into the result: a field may be many
    // megabytes long.
    std::string bytes = std::move(encoded);
    PercentDecodeInPlace(bytes);
    String text;
    text.m_text = Utf8Codec().from_bytes(bytes);
    return text;
}

String String::UrlDecode(std::string&& encoded, bool& plainText) {
    std::string bytes = std::move(encoded);
    PercentDecodeInPlace(bytes);
    plainText = bytes.find('\0') == std::string::npos && IsWellFormedUtf8(bytes);
    String text;
    text.m_text = Utf8Codec().from_bytes(bytes);
    return text;
}

String& String::Format(const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatWideV(m_text, kStringFormatRoom, format, arguments);
    va_end(arguments);
    return *this;
}

String String::FormatWide(const wchar_t* format, ...) {
    String result;
    va_list arguments;
    va_start(arguments, format);
    FormatWideV(result.m_text, kStringFormatRoom, format, arguments);
    va_end(arguments);
    return result;
}

String String::Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string bytes;
    try {
        bytes = FormatNarrowV(format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
    return String(bytes);
}

std::vector<String> String::Split(wchar_t separator) const {
    if (separator == L'"') {
        throw std::invalid_argument("\" can't use Split");
    }
    std::vector<String> pieces;
    std::wstring rest = m_text;
    for (size_t cut = rest.find(separator); cut != std::wstring::npos; cut = rest.find(separator)) {
        if (cut > 0) {
            pieces.emplace_back(rest.substr(0, cut));
        }
        rest.erase(0, cut + 1);
    }
    if (!rest.empty()) {
        pieces.emplace_back(rest);
    }
    return pieces;
}

int String::compare(const String& other) const {
    return m_text.compare(other.m_text);
}
bool String::operator<(const String& other) const {
    return compare(other) < 0;
}
bool String::operator==(const String& other) const {
    return compare(other) == 0;
}
bool String::empty() const {
    return m_text.empty();
}
void String::clear() {
    m_text.clear();
}

}  // namespace orvik

namespace {

template <class Character>
void BoundedCopy(Character* destination, size_t size, const Character* source, size_t count) {
    if (destination == nullptr || source == nullptr || size == 0) {
        return;
    }
    const size_t limit = count == static_cast<size_t>(-1) ? size - 1 : std::min(count, size - 1);
    size_t copied = 0;
    while (copied < limit && source[copied] != 0) {
        destination[copied] = source[copied];
        ++copied;
    }
    destination[copied] = 0;
}

}  // namespace

void strncpy_s(char* destination, size_t size, const char* source, size_t count) {
    BoundedCopy(destination, size, source, count);
}

void wcsncpy_s(wchar_t* destination, size_t size, const wchar_t* source, size_t count) {
    BoundedCopy(destination, size, source, count);
}
