// Readers of printer replies and of the pass-through command text.
#include "control/printer_reply_parsers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/result_code.h"
#include "foundation/reply_bytes.h"

namespace OVLumo {

namespace {

// Each length below leaves out the terminating NUL, so HasAt compares the visible text alone; a
// changed text needs its length changed with it.
const char kPsHeader[] = "@BDC PS\r\n";
const size_t kPsHeaderLength = 9;
const char kBankEcho[] = "EX:0000001C";
const size_t kBankEchoLength = 11;
const char kAllErrorEcho[] = "ex40:";
const size_t kAllErrorEchoLength = 5;
const char kVersionEcho[] = "vi:00:";
const size_t kVersionEchoLength = 6;
const char kDeviceInfoHeader[] = "@QJL ID\r\n";
const size_t kDeviceInfoHeaderLength = 9;
const char kNotAvailable[] = "NA;\f";
const size_t kNotAvailableLength = 4;
const unsigned char kReplyEnd[] = {';', '\f'};

// Whether text of the given length lies at offset and matches.
bool HasAt(const unsigned char* reply, size_t size, size_t offset, const char* text,
           size_t length) {
    return reply != nullptr && offset + length <= size &&
           std::memcmp(reply + offset, text, length) == 0;
}

// 0-15 for a hexadecimal digit, else -1.
int HexValue(unsigned int character) {
    // The character is compared whole, not as a byte, so a wide character such as U+0130, whose
    // low byte is '0', is no digit.
    if (character >= '0' && character <= '9') return static_cast<int>(character - '0');
    if (character >= 'a' && character <= 'f') return static_cast<int>(character - 'a' + 10);
    if (character >= 'A' && character <= 'F') return static_cast<int>(character - 'A' + 10);
    return -1;
}

// The byte of two hexadecimal digits at offset, or -1.
int HexByteAt(const unsigned char* reply, size_t size, size_t offset) {
    if (offset + 2 > size) return -1;
    const int high = HexValue(reply[offset]);
    const int low = HexValue(reply[offset + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Pieces of text between separators, empty ones left out.
std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // A separator at the very end leaves start equal to the size; that round adds nothing and ends
    // the loop. "a;;b" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

// Works on fixed offsets: header at 0, echo at 9, digits at 20 and 21, ";" at 22, so at least 23
// bytes are needed. bank is written only on success.
long ParseBankReply(const unsigned char* reply, size_t size, int& bank, bool& flush) {
    const size_t digits = kPsHeaderLength + kBankEchoLength;
    // flush reports a broken frame, a missing ";" included. A reply ending in "NA;" has its ";" in
    // place, so it passes here with flush false and fails on the digits below.
    flush = !HasAt(reply, size, 0, kPsHeader, kPsHeaderLength) ||
            !HasAt(reply, size, kPsHeaderLength, kBankEcho, kBankEchoLength) ||
            !HasAt(reply, size, digits + 2, ";", 1);
    if (flush) {
        return RESULT_UNEXPECTED_REPLY;
    }
    const int value = HexByteAt(reply, size, digits);
    if (value < 0) {
        return RESULT_UNEXPECTED_REPLY;
    }
    bank = value;
    return RESULT_SUCCESS;
}

// Takes the codes by their count, not by searching for the end mark, so a code may itself equal
// ';' or a form feed. With n = 3 the codes lie at 17 to 19 and the end mark must be at 20; n = 0
// succeeds with no codes.
long ParseAllErrorReply(const unsigned char* reply, size_t size, std::vector<int>& errors) {
    errors.clear();
    const size_t status = kPsHeaderLength + kAllErrorEchoLength;
    const size_t count = status + 2;
    // The count's position is checked against the size because reply[count] is read directly
    // below; "NA" is refused before its 'N' could pass for a count of 78.
    if (!HasAt(reply, size, 0, kPsHeader, kPsHeaderLength) ||
        !HasAt(reply, size, kPsHeaderLength, kAllErrorEcho, kAllErrorEchoLength) ||
        HexByteAt(reply, size, status) != 0 || count >= size ||
        HasAt(reply, size, count, kNotAvailable, kNotAvailableLength)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    const size_t n = reply[count];
    const size_t end = count + 1 + n;
    if (!HasAt(reply, size, end, ";\f", 2)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    errors.assign(reply + count + 1, reply + end);
    return RESULT_SUCCESS;
}

// The version begins at 15: for "1.20;\f" the ";" is found at 19 and four characters are copied. A
// ";" at 15 gives an empty version and still succeeds. On failure version is left alone.
long ParseVersionReply(const unsigned char* reply, size_t size, orvik::String& version) {
    const size_t text = kPsHeaderLength + kVersionEchoLength;
    if (!HasAt(reply, size, 0, kPsHeader, kPsHeaderLength) ||
        !HasAt(reply, size, kPsHeaderLength, kVersionEcho, kVersionEchoLength) ||
        HasAt(reply, size, text, kNotAvailable, kNotAvailableLength) || size < 2) {
        return RESULT_UNEXPECTED_REPLY;
    }
    for (size_t end = text; end < size - 1; ++end) {
        if (reply[end] == ';') {
            version = std::string(reinterpret_cast<const char*>(reply + text), end - text);
            return RESULT_SUCCESS;
        }
    }
    return RESULT_UNEXPECTED_REPLY;
}

long ParseDeviceInfoReply(const unsigned char* reply, size_t size,
                          std::map<orvik::String, orvik::String>& pairs) {
    const int end = reply == nullptr ? -1 : FindBytes(reply, size, kReplyEnd, sizeof kReplyEnd);
    if (end <= 0 || !HasAt(reply, size, 0, kDeviceInfoHeader, kDeviceInfoHeaderLength)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    // Cleared only once the reply is accepted, so a refused one leaves the caller's earlier pairs
    // in place.
    pairs.clear();
    // Keeps the subtraction below from wrapping; with nothing between header and end mark it gives
    // 9 - 9 = 0 and no pairs.
    const size_t textEnd = std::max<size_t>(static_cast<size_t>(end), kDeviceInfoHeaderLength);
    const orvik::String text(
        std::string(reinterpret_cast<const char*>(reply) + kDeviceInfoHeaderLength,
                    textEnd - kDeviceInfoHeaderLength));
    for (const std::wstring& piece : SplitText(text.ToWString(), L';')) {
        const std::vector<std::wstring> parts = SplitText(piece, L':');
        // Empty parts are dropped, so "A:" has one part and is skipped, while "A:B:C" stores A
        // with B and ignores C.
        if (parts.size() >= 2) {
            pairs.emplace(orvik::String(parts[0]), orvik::String(parts[1]));
        }
    }
    return RESULT_SUCCESS;
}

// Collects the bytes in a local vector and appends them at the end, so a bad pair leaves command
// untouched. "di1C" gives 'd', 'i' and 0x1C.
long ParseCommandText(const orvik::String& text, PrinterCommand& command) {
    const std::wstring characters = text.ToWString();
    if (characters.size() < 2 || characters.size() % 2 != 0) {
        return RESULT_INVALID_PARAMETER;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(characters.size() / 2 + 1);
    bytes.push_back(static_cast<unsigned char>(characters[0] & 0xFF));
    bytes.push_back(static_cast<unsigned char>(characters[1] & 0xFF));
    for (size_t i = 2; i < characters.size(); i += 2) {
        const int high = HexValue(static_cast<unsigned int>(characters[i]));
        if (high < 0) {
            return RESULT_INVALID_PARAMETER;
        }
        // "%02x" stops at the first character that is no digit.
        const int low = HexValue(static_cast<unsigned int>(characters[i + 1]));
        // A lone first digit counts by itself: "4G" gives 4, not 64.
        bytes.push_back(static_cast<unsigned char>(low < 0 ? high : high * 16 + low));
    }
    command.Append(bytes.data(), bytes.data() + bytes.size());
    return RESULT_SUCCESS;
}

std::string FormatReplyHex(const unsigned char* reply, size_t size) {
    if (reply == nullptr) {
        return std::string();
    }
    const int end = FindBytes(reply, size, kReplyEnd, sizeof kReplyEnd);
    const size_t length = end < 0 ? size : static_cast<size_t>(end);
    std::string text;
    text.reserve(length * 2);
    // Room for two digits and the terminating NUL; an unsigned char never needs more than "FF".
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", reply[i]);
        text += digits;
    }
    return text;
}

}  // namespace OVLumo
