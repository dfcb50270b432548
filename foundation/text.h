// orvik::String, the wide-character text of every own interface, with its
// UTF-8 codec, percent coding, printf-style formatting and splitting.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace orvik {

// UTF-8 codec with the operations of the standard wide converter. Malformed
// input is skipped, never reported; only a converter that cannot be set up
// (or exhausted memory) raises.
class Utf8Codec {
public:
    // The character-set name handed to boost.locale: "utf-8".
    static const std::string s_utf8;

    std::string to_bytes(const std::wstring& text) const;
    std::string to_bytes(wchar_t character) const;
    std::wstring from_bytes(const std::string& bytes) const;
    std::wstring from_bytes(char byte) const;
};

class String {
public:
    String();
    // Decodes the bytes before the first zero byte as UTF-8.
    String(const std::string& bytes);
    // As above; a null pointer raises std::invalid_argument.
    String(const char* bytes);
    String(const std::wstring& text);
    String(const wchar_t* text);
    String(const String& other);
    String(String&& other) noexcept;
    explicit String(long value);
    explicit String(unsigned long value);
    explicit String(int value);
    explicit String(unsigned int value);
    explicit String(double value);
    virtual ~String();

    String& operator=(const std::string& bytes);
    String& operator=(const char* bytes);
    String& operator=(const std::wstring& text);
    String& operator=(const wchar_t* text);
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    // UTF-8 of the whole text, embedded zero characters included; falls
    // back to one character at a time ("?" for a failing one).
    std::string ToUtf8() const;
    // UTF-8 through the codec alone; a codec failure reaches the caller.
    operator std::string() const;
    std::wstring ToWString() const;
    operator std::wstring() const;
    const wchar_t* c_str() const;
    size_t length() const;

    // std::stoi rules: std::invalid_argument / std::out_of_range ("stoi").
    int ToInt() const;
    // std::stof rules: std::invalid_argument / std::out_of_range ("stof").
    float ToFloat() const;
    // Raises std::out_of_range("Buffer size error.") and writes nothing when
    // the text does not fit with its terminating zero.
    void CopyTo(char* buffer, size_t size) const;
    void CopyTo(wchar_t* buffer, size_t count) const;

    // Keeps [0-9A-Za-z-._~]; every other byte becomes "%" and lower-case hex
    // without leading zero; the first zero byte ends the output.
    static std::string UrlEncode(const std::string& bytes);
    static std::string UrlEncode(const String& text);
    // "%xx" bytes (read as sscanf "%x" reads them), "+" as blank, then UTF-8.
    static String UrlDecode(const std::string& encoded);
    // The same, decoding in the given text's own storage.
    static String UrlDecode(std::string&& encoded);
    // The same; plainText tells whether the decoded bytes were well-formed
    // UTF-8 without a zero byte, that is whether the text holds exactly the
    // bytes sent: a zero byte stays in the text but cuts it short wherever
    // it is used as a C string (a file name), and bytes that are not UTF-8
    // are dropped from it.
    static String UrlDecode(std::string&& encoded, bool& plainText);

    // Wide printf rules; replaces this text with the result. On a formatter
    // failure that more room cannot cure the text becomes empty.
    String& Format(const wchar_t* format, ...);
    // The same, returning a new String.
    static String FormatWide(const wchar_t* format, ...);
    // Narrow printf rules, the result decoded as UTF-8.
    static String Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Pieces between separators, empty ones left out; '"' raises
    // std::invalid_argument("\" can't use Split").
    std::vector<String> Split(wchar_t separator) const;

    int compare(const String& other) const;
    bool operator<(const String& other) const;
    bool operator==(const String& other) const;
    bool empty() const;
    void clear();

private:
    std::wstring m_text;
};

// The number as a wide string stream writes it with default formatting.
template <class Number>
String NumberToString(Number value) {
    std::wostringstream stream;
    stream << value;
    return String(stream.str());
}

// Wide text to UTF-8; characters the converter fails on become replacement.
std::string WideToUtf8(const std::wstring& text, const std::string& replacement);
// UTF-8 to wide text; bytes the converter fails on become replacement.
std::wstring Utf8ToWide(const std::string& bytes, const std::wstring& replacement);

// Whether bytes are well-formed UTF-8 throughout: shortest forms of Unicode
// scalar values, zero bytes included.
bool IsWellFormedUtf8(const std::string& bytes);
// Bytes from outside (a printer's reply) as text that JSON and log lines may
// carry: well-formed UTF-8 comes back byte for byte, zero bytes included;
// every byte that neither begins nor continues a well-formed sequence is
// dropped, as the String decoding drops it.
std::string DropInvalidUtf8(std::string bytes);
// One byte by String::UrlEncode's rule (which stops at a zero byte: that is
// the caller's to do), written at out; returns the characters written, 1 to
// 3. For a line encoded piece by piece.
size_t PutUrlEncoded(unsigned char byte, char* out);

// Cuts at every character of separators, keeping empty pieces and the rest
// after the last cut.
template <class Text>
std::vector<Text> Split(const Text& text, const Text& separators) {
    std::vector<Text> pieces;
    typename Text::size_type start = 0;
    for (;;) {
        const typename Text::size_type cut = text.find_first_of(separators, start);
        if (cut == Text::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, cut - start));
        start = cut + 1;
    }
}

}  // namespace orvik

// Bounded copies under the names of another platform's C functions: copy at
// most size - 1 characters (all of source before its zero when count is
// (size_t)-1, else at most count) and terminate; nothing when either is null.
void strncpy_s(char* destination, size_t size, const char* source, size_t count);
void wcsncpy_s(wchar_t* destination, size_t size, const wchar_t* source, size_t count);
