// The media reply builder: the printer's side of the "EX" 1B and "ex" 36
// replies.
#include "formats/tests/media_reply_builder.h"

#include <cstdio>
#include <initializer_list>

namespace media_test {

namespace {

// Builds each reply by joining the head, a command echo, the body and the end mark, then padding
// or cutting the result to the wanted size. The head takes 9 bytes, so the body starts at offset
// 20 after the record echo and at 14 after the default-media echo. Sizing comes last, so a small
// size yields a reply cut before its end mark.
const char kHead[] = "@BDC PS\r\n";
const char kRecordEcho[] = "EX:0000001B";
const char kDefaultEcho[] = "ex36:";

Bytes Hex(const Bytes& bytes) {
    Bytes text;
    for (unsigned char byte : bytes) {
        // The third character is room for the terminating zero that snprintf writes; only the two
        // digits are kept, so 0x4C becomes "4C".
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text.push_back(static_cast<unsigned char>(digits[0]));
        text.push_back(static_cast<unsigned char>(digits[1]));
    }
    return text;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Sized(Bytes bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

Bytes HexRecordReply(const Bytes& payload, size_t size) {
    return Sized(Concat({TextBytes(kHead), TextBytes(kRecordEcho), Hex(payload), TextBytes(";\f")}),
                 size);
}

Bytes NotAvailableRecordReply(const Bytes& echo, size_t size) {
    return Sized(Concat({TextBytes(kHead), TextBytes(kRecordEcho), Hex(echo), TextBytes("NA;\f")}),
                 size);
}

Bytes TableReply(unsigned char modelCode, unsigned char number, const Bytes& table, size_t size) {
    // The three echo bytes sit raw at offsets 20 to 22 and the table starts at 23, so a table of
    // 224 bytes has its end mark at 247.
    return Sized(Concat({TextBytes(kHead),
                         TextBytes(kRecordEcho),
                         {modelCode, number, 0x80},
                         table,
                         TextBytes(";\f")}),
                 size);
}

Bytes NotAvailableTableReply(unsigned char modelCode, unsigned char number, size_t size) {
    return Sized(Concat({TextBytes(kHead),
                         TextBytes(kRecordEcho),
                         {modelCode, number, 0x80},
                         TextBytes("NA;\f")}),
                 size);
}

Bytes DefaultMediaReply(const Bytes& values, const std::string& name, bool withName, size_t size) {
    // Left empty without a name, so the end mark follows the values directly: at offset 33 for 18
    // values, instead of 111 with the name.
    Bytes nameField;
    if (withName) {
        nameField = TextBytes(name);
        nameField.resize(78, ' ');
    }
    return Sized(Concat({TextBytes(kHead),
                         TextBytes(kDefaultEcho),
                         {0x11},
                         values,
                         nameField,
                         TextBytes(";\f")}),
                 size);
}

Bytes NotAvailableDefaultMediaReply(unsigned char first, size_t size) {
    return Sized(
        Concat(
            {TextBytes(kHead), TextBytes(kDefaultEcho), {first, 0x11, 1, 0}, TextBytes("NA;\f")}),
        size);
}

}  // namespace media_test
