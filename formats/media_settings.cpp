// The media codec base: the media table both ways, and the rules every
// family's record codec shares.
#include "formats/media_settings.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "formats/int64_truncation.h"
#include "formats/key_strings.h"
#include "formats/media_settings_private.h"
#include "foundation/base64.h"
#include "foundation/reply_bytes.h"
#include "foundation/text.h"

namespace media_codec {

namespace {

// Translates between JSON media objects and the printer's byte forms. The media_codec helpers read
// numbers and names from JSON, place them in a command begun by StartWriteCommand, and check
// replies by head, echo and terminator. MediaSettings uses them for the media table and answers
// kNotSupported to the other operations, which a family overrides as it needs. Helpers that read
// required JSON values throw on bad ones, so they belong inside GuardCodec, as in the table
// writer; the reply checks return result codes instead.
const char kHead[] = "@BDC PS\r\n";
// The lengths leave out the zero byte that ends each literal: this head is nine bytes in a
// ten-byte array. A changed text needs its length changed with it.
const size_t kHeadLength = 9;
const char kRecordEcho[] = "EX:0000001B";
const size_t kRecordEchoLength = 11;
const char kDefaultEcho[] = "ex36:";
const size_t kDefaultEchoLength = 5;
const char kTerminator[] = ";\f";
const size_t kTerminatorLength = 2;
// Where the not-available mark is looked for depends on the reply: 26 for a record, 18 for a
// default medium, and 23 for a media table further down.
const size_t kRecordNotAvailableOffset = 26;
const size_t kDefaultNotAvailableOffset = 18;
const unsigned char kMediaRecordCommand = 0x1B;

// Index of the first ";\f" at or after from, or -1.
long FindTerminator(const Bytes& reply, size_t from) {
    // Without this test the subtraction below would wrap for a start beyond the end.
    if (from >= reply.size()) {
        return -1;
    }
    const int found =
        FindBytes(reply.data() + from, reply.size() - from, kTerminator, kTerminatorLength);
    // FindBytes counts from the start of the search, so a hit at 5 in a search from 30 is index 35
    // of the reply.
    return found < 0 ? -1 : static_cast<long>(from) + found;
}

const picojson::value& RequireNumber(const picojson::object& media, const std::string& key) {
    const auto found = media.find(key);
    if (found == media.end()) {
        throw std::invalid_argument("missing key " + key);
    }
    if (!found->second.is<double>()) {
        throw std::invalid_argument(key + " is no number");
    }
    return found->second;
}

}  // namespace

// Looks the key up without throwing, so it can run ahead of GuardCodec. A missing version or the
// text "0" counts as not zero.
bool IsVersionZero(const picojson::object& media) {
    const auto found = media.find(MediaSettingsDefine::KEY_VERSION);
    return found != media.end() && found->second.is<double>() && found->second.get<double>() == 0;
}

int ReadInt(const picojson::object& media, const std::string& key) {
    const double value = std::trunc(RequireNumber(media, key).get<double>());
    // The fraction is gone before the range is tested, so 2147483647.9 is accepted as 2147483647
    // and 2147483648 is refused. Written as a negated test, it also refuses NaN, whose comparisons
    // are false.
    if (!(value >= -2147483648.0 && value <= 2147483647.0)) {
        throw std::out_of_range(key + " is out of range");
    }
    return static_cast<int>(value);
}

long long ReadInt64(const picojson::object& media, const std::string& key) {
    long long value = 0;
    if (!TruncateToInt64(RequireNumber(media, key).get<double>(), value)) {
        throw std::out_of_range(key + " is out of range");
    }
    return value;
}

void PutByte(Bytes& record, size_t offset, const picojson::object& media, const std::string& key) {
    // Only the low byte is kept, with no error for larger values: 300 is stored as 44 and -1 as
    // 255. The caller must have sized the record beyond offset.
    record[offset] = static_cast<unsigned char>(ReadInt(media, key) & 0xFF);
}

void PutLittleEndian16(Bytes& bytes, size_t offset, unsigned int value) {
    bytes[offset] = static_cast<unsigned char>(value & 0xFF);
    bytes[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The low half goes first, so 0x12345678 is laid out as 78 56 34 12 whatever the byte order of the
// host.
void PutLittleEndian32(Bytes& bytes, size_t offset, unsigned long value) {
    PutLittleEndian16(bytes, offset, static_cast<unsigned int>(value & 0xFFFF));
    PutLittleEndian16(bytes, offset + 2, static_cast<unsigned int>((value >> 16) & 0xFFFF));
}

unsigned int GetLittleEndian16(const unsigned char* bytes) {
    return bytes[0] | (static_cast<unsigned int>(bytes[1]) << 8);
}

// Reads four bytes without a length, so the caller must know that they are there.
unsigned long GetLittleEndian32(const unsigned char* bytes) {
    return GetLittleEndian16(bytes) |
           (static_cast<unsigned long>(GetLittleEndian16(bytes + 2)) << 16);
}

void PutName(Bytes& bytes, size_t offset, const picojson::object& media) {
    const auto found = media.find(MediaSettingsDefine::KEY_MEDIA_NAME);
    if (found == media.end()) {
        throw std::invalid_argument("missing key " + MediaSettingsDefine::KEY_MEDIA_NAME);
    }
    if (!found->second.is<std::string>()) {
        throw std::invalid_argument(MediaSettingsDefine::KEY_MEDIA_NAME + " is no text");
    }
    const std::string& name = found->second.get<std::string>();
    const size_t count = name.size() < kNameCopyLimit ? name.size() : kNameCopyLimit;
    const size_t textLength = std::strlen(name.substr(0, count).c_str());
    // Fills the whole field in three zones: the text, zero bytes from an embedded zero up to
    // count, then spaces. "AB" gives A, B and spaces; a three-byte name of A, zero, B gives A, two
    // zeros and spaces, so nothing behind the zero is sent.
    for (size_t i = 0; i < kNameLength; ++i) {
        unsigned char byte = ' ';
        if (i < textLength) {
            byte = static_cast<unsigned char>(name[i]);
        } else if (i < count) {
            byte = 0;
        }
        bytes[offset + i] = byte;
    }
}

// A field without a zero byte is taken at its full length. Trimming the end removes the spaces
// PutName pads with, and a field of blanks alone gives an empty name.
std::string ReadName(const unsigned char* bytes, size_t length) {
    const unsigned char* end = static_cast<const unsigned char*>(std::memchr(bytes, 0, length));
    std::string name(reinterpret_cast<const char*>(bytes),
                     end != nullptr ? static_cast<size_t>(end - bytes) : length);
    const size_t last = name.find_last_not_of(" \t\n\v\f\r");
    name.erase(last == std::string::npos ? 0 : last + 1);
    return name;
}

Bytes StartWriteCommand(size_t recordLength, int modelCode) {
    Bytes command(kRecordOffset + recordLength, 0);
    command[0] = 'E';
    command[1] = 'X';
    // The length word counts what follows it, so a 236-byte command carries 232. Bytes 4 to 7 keep
    // the zeros the vector was built with. recordLength must be at least 1, as the model code is
    // the first record byte.
    PutLittleEndian16(command, 2, static_cast<unsigned int>(command.size() - 4));
    command[8] = kMediaRecordCommand;
    command[kRecordOffset] = static_cast<unsigned char>(modelCode & 0xFF);
    return command;
}

bool HasBytesAt(const Bytes& reply, size_t offset, const char* text, size_t length) {
    // The size is tested first, so a reply that is too short is a plain mismatch and memcmp stays
    // inside it.
    return reply.size() >= offset + length && std::memcmp(reply.data() + offset, text, length) == 0;
}

long CheckRecordReplyHead(const Bytes& reply) {
    if (!HasBytesAt(reply, 0, kHead, kHeadLength) ||
        !HasBytesAt(reply, kHeadLength, kRecordEcho, kRecordEchoLength)) {
        return kUnexpectedReply;
    }
    // Index 0 belongs to the head just matched, so a terminator found is above 0 and the test
    // rejects only -1.
    return FindTerminator(reply, 0) > 0 ? kSuccess : kUnexpectedReply;
}

long DecodeHexReply(const Bytes& reply, bool notAvailableFirst, long notAvailableResult,
                    Bytes& payload) {
    const long checked = CheckRecordReplyHead(reply);
    if (checked != kSuccess) {
        return checked;
    }
    const long terminator = FindTerminator(reply, 0);
    const bool notAvailable =
        HasBytesAt(reply, kRecordNotAvailableOffset, kNotAvailable, kNotAvailableLength);
    // notAvailableFirst settles which result wins when the mark is present and the conversion
    // fails too: true reports the mark, false reports the conversion code. payload is written on
    // success alone.
    if (notAvailableFirst && notAvailable) {
        return notAvailableResult;
    }
    std::vector<char> decoded;
    const long converted =
        ConvertCmdReply2Byte(reinterpret_cast<const char*>(reply.data()) + kRecordPayloadOffset,
                             static_cast<int>(terminator - kRecordPayloadOffset), decoded);
    if (converted != kSuccess) {
        return converted;
    }
    if (notAvailable) {
        return notAvailableResult;
    }
    payload.assign(decoded.begin(), decoded.end());
    return kSuccess;
}

long CheckDefaultMediaReply(const Bytes& reply, size_t minimum, size_t valuesEnd, size_t nameLength,
                            size_t& terminator) {
    if (reply.size() < minimum) {
        return kInvalidParameter;
    }
    if (!HasBytesAt(reply, 0, kHead, kHeadLength) ||
        !HasBytesAt(reply, kHeadLength, kDefaultEcho, kDefaultEchoLength)) {
        return kUnexpectedReply;
    }
    if (reply.size() > kDefaultValuesOffset && reply[kDefaultValuesOffset] == kDefaultMediaMarker) {
        // Sought behind the values, which are raw bytes and may hold ";\f"
        // themselves; the name must fit between the two.
        const long found = FindTerminator(reply, valuesEnd);
        // With values ending at 40 and a name of 32 bytes, a terminator at 72 is accepted and one
        // at 71 is not.
        if (found < 0 || static_cast<size_t>(found) < valuesEnd + nameLength) {
            return kUnexpectedReply;
        }
        terminator = static_cast<size_t>(found);
        return kSuccess;
    }
    // Without the marker byte the one answer understood is a terminated not-available reply. It is
    // handled without raw values, so the search can begin at the start.
    if (FindTerminator(reply, 0) <= 0) {
        return kUnexpectedReply;
    }
    return HasBytesAt(reply, kDefaultNotAvailableOffset, kNotAvailable, kNotAvailableLength)
               ? kNoMoreRecords
               : kUnexpectedReply;
}

void AddNumber(picojson::object& media, const std::string& key, double value) {
    media.emplace(key, picojson::value(value));
}

void AddText(picojson::object& media, const std::string& key, const std::string& value) {
    // Reply text is raw printer bytes, while JSON text has to be UTF-8.
    media.emplace(key, picojson::value(orvik::DropInvalidUtf8(value)));
}

}  // namespace media_codec

using namespace media_codec;

namespace {

const size_t kTableLength = 224;
// The three bytes ahead of the table are model code, media number and kind, 227 bytes in all.
const size_t kTableRecordLength = 3 + kTableLength;
const unsigned char kTableKind = 0x80;
// Head, then model code, number and kind, then the table and ";\f".
const size_t kTableReplyMinimum = kRecordPayloadOffset + kTableRecordLength;
const size_t kTableNotAvailableOffset = 23;

}  // namespace

MediaSettings::~MediaSettings() = default;

long MediaSettings::Json2Command(int, const picojson::object&, Bytes&, Bytes*) const {
    return kNotSupported;
}

long MediaSettings::Reply2Json(int, const Bytes&, picojson::object&, Bytes*) const {
    return kNotSupported;
}

long MediaSettings::Json2CommandMediaTable(int modelCode, const picojson::object& media,
                                           Bytes& command) const {
    if (media.find(MediaSettingsDefine::KEY_MEDIA_TABLE) == media.end() || !IsVersionZero(media)) {
        return kInvalidParameter;
    }
    return GuardCodec(__func__, __LINE__, [&] {
        Bytes table = StartWriteCommand(kTableRecordLength, modelCode);
        PutByte(table, kRecordOffset + 1, media, MediaSettingsDefine::KEY_NO);
        table[kRecordOffset + 2] = kTableKind;
        const picojson::value& text = media.at(MediaSettingsDefine::KEY_MEDIA_TABLE);
        if (!text.is<std::string>()) {
            throw std::invalid_argument(MediaSettingsDefine::KEY_MEDIA_TABLE + " is no text");
        }
        std::vector<char> decoded;
        Base64Decode(text.get<std::string>(), decoded);
        // A table of another size is cleared rather than cut or padded.
        if (!decoded.empty() && decoded.size() <= kTableLength) {
            // StartWriteCommand has already zeroed the record. A table of 100 bytes therefore
            // fills the first 100 and leaves 124 zeros behind it, while one of 225 is not copied
            // and leaves 224 zeros.
            std::memcpy(table.data() + kRecordOffset + 3, decoded.data(), decoded.size());
        }
        // Swapped in last, so an exception further up leaves the caller's command as it was.
        command.swap(table);
        return kSuccess;
    });
}

long MediaSettings::Reply2JsonMediaTable(int modelCode, const Bytes& reply, picojson::object& media,
                                         Bytes* table) const {
    // This bound is what allows the 227 payload bytes to be read below without further checks.
    if (reply.size() < kTableReplyMinimum) {
        return kInvalidParameter;
    }
    const long checked = CheckRecordReplyHead(reply);
    if (checked != kSuccess) {
        return checked;
    }
    if (HasBytesAt(reply, kTableNotAvailableOffset, kNotAvailable, kNotAvailableLength)) {
        return kUnexpectedReply;
    }
    const unsigned char* payload = reply.data() + kRecordPayloadOffset;
    // Just the low byte of the model code travels in a record, so model 0x123 is matched against
    // 0x23.
    if (payload[0] != static_cast<unsigned char>(modelCode & 0xFF) || payload[2] != kTableKind) {
        return kInvalidParameter;
    }
    if (table != nullptr) {
        table->assign(payload, payload + kTableRecordLength);
    }
    AddNumber(media, MediaSettingsDefine::KEY_NO, payload[1]);
    // The version added is 128, which Json2CommandMediaTable refuses. Since AddNumber does not
    // replace a key, media that came in with version 0 keeps it and passes that check.
    AddNumber(media, MediaSettingsDefine::KEY_VERSION, kTableKind);
    const std::vector<char> bytes(payload + 3, payload + kTableRecordLength);
    AddText(media, MediaSettingsDefine::KEY_MEDIA_TABLE, Base64Encode(bytes, 0, nullptr));
    return kSuccess;
}

long MediaSettings::Reply2ExpandParam(const unsigned char*, const Bytes&, Bytes&) const {
    return kNotSupported;
}

long MediaSettings::DefaultMediaReply2Json(const Bytes&, picojson::object&) const {
    return kNotSupported;
}
