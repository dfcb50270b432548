// Pieces the media codecs share: the command head, the reply checks, the
// value and name rules, and the guard that keeps exceptions inside a codec.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <exception>
#include <string>

#include "formats/media_settings.h"
#include "foundation/logger.h"

namespace media_codec {

using Bytes = MediaSettings::Bytes;

const long kSuccess = 0;
const long kUnexpectedException = 7;
const long kNoMoreRecords = 12;
const long kInvalidParameter = 27;
const long kUnexpectedReply = 29;
const long kNotSupported = 34;

// Write commands: "EX", length word, four zero bytes, then the record.
const size_t kRecordOffset = 9;
const size_t kNameLength = 32;
const size_t kNameCopyLimit = 30;
// Record and table replies: "@BDC PS\r\n" and "EX:0000001B", then payload.
const size_t kRecordPayloadOffset = 20;
// Default-media replies: "@BDC PS\r\n" and "ex36:", then 17 and the values.
const size_t kDefaultValuesOffset = 14;
const unsigned char kDefaultMediaMarker = 17;
const size_t kDefaultNameLength = 78;
const char kNotAvailable[] = "NA;\f";
const size_t kNotAvailableLength = 4;

// Runs body and turns what it throws into the codec's result, logged under
// function and line as every codec write must.
template <class Body>
long GuardCodec(const char* function, int line, Body body) {
    try {
        return body();
    } catch (const std::exception& exception) {
        orvik::Logger::Write(function, line, FormatString("error: %s", exception.what()));
        return kInvalidParameter;
    } catch (...) {
        orvik::Logger::Write(function, line, std::string("unkonown error occurred."));
        return kUnexpectedException;
    }
}

// "version" present, a number and 0.
bool IsVersionZero(const picojson::object& media);
// The key's number truncated toward zero; std::invalid_argument when the key
// is missing or no number, std::out_of_range when the value has no int.
int ReadInt(const picojson::object& media, const std::string& key);
// As ReadInt for a 64-bit integer ("MediaID").
long long ReadInt64(const picojson::object& media, const std::string& key);
// Stores the key's value as one byte (its low 8 bits) at record[offset].
void PutByte(Bytes& record, size_t offset, const picojson::object& media, const std::string& key);
void PutLittleEndian16(Bytes& bytes, size_t offset, unsigned int value);
void PutLittleEndian32(Bytes& bytes, size_t offset, unsigned long value);
unsigned int GetLittleEndian16(const unsigned char* bytes);
unsigned long GetLittleEndian32(const unsigned char* bytes);
// The 32-byte name field: at most 30 bytes of "MediaName" (zero from a zero
// byte on, up to that count), spaces to the end.
void PutName(Bytes& bytes, size_t offset, const picojson::object& media);
// Text up to the first zero byte, trailing white space removed.
std::string ReadName(const unsigned char* bytes, size_t length);

// A command of kRecordOffset + recordLength zero bytes with "EX", the length
// word, 0x1B and the model code filled in.
Bytes StartWriteCommand(size_t recordLength, int modelCode);

// Whether reply holds the length bytes of text at offset.
bool HasBytesAt(const Bytes& reply, size_t offset, const char* text, size_t length);
// 0 when reply begins "@BDC PS\r\n" "EX:0000001B" and holds ";\f" after
// its first byte; else 29.
long CheckRecordReplyHead(const Bytes& reply);
// Checks head and terminator of a record or ExpandParam reply and decodes its
// hexadecimal payload. notAvailableResult: what "NA" at offset 26 gives; the
// ExpandParam reader tests it before decoding, the record reader after.
long DecodeHexReply(const Bytes& reply, bool notAvailableFirst, long notAvailableResult,
                    Bytes& payload);
// Checks a default-media reply whose values take valuesEnd - 14 bytes after
// the head. 0 when the values are readable: terminator then holds the ";\f"
// sought from valuesEnd on, at least nameLength bytes after valuesEnd.
// Otherwise 27 (shorter than minimum), 12 ("NA" at offset 18) or 29.
long CheckDefaultMediaReply(const Bytes& reply, size_t minimum, size_t valuesEnd, size_t nameLength,
                            size_t& terminator);

// Inserts unless media holds the key already.
void AddNumber(picojson::object& media, const std::string& key, double value);
// The same for a text from the printer's bytes; bytes that are not UTF-8 are
// dropped, since the client reads every line as UTF-8 JSON.
void AddText(picojson::object& media, const std::string& key, const std::string& value);

}  // namespace media_codec
