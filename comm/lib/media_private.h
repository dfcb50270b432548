// Helpers shared by the readers of media information: the walk over the
// records of binary extended media information, every length checked
// against the bytes at hand.
#pragma once

// Record tags of extended media information; ';' 0xFF ends it.
enum {
    MEDIA_EXT_LAYOUTS = 'L',
    MEDIA_EXT_PRINTER = 'P',
    MEDIA_EXT_SIZES = 'S',
    MEDIA_EXT_TYPES = 'T',
    MEDIA_EXT_END = ';',
};

// The smallest length byte of an entry of the 'S', 'T' and 'L' records.
constexpr int MEDIA_EXT_SIZE_ENTRY_MIN = 13;
constexpr int MEDIA_EXT_TYPE_ENTRY_MIN = 6;
constexpr int MEDIA_EXT_LAYOUT_ENTRY_MIN = 4;

// The byte count of the record at offset (tag included), or -1000 when the
// tag is unknown or the record runs past length. ';' counts 2 bytes and
// needs its 0xFF.
int mediaExtRecordSize(const unsigned char* bytes, int length, int offset);
// ORs the resolutions of the 'T' record at offset into *bits (720 dpi: 2,
// 600: 0x18, 300: 8). 0, or -1000 for an entry whose length byte is 5 or
// less or that runs past the record.
int mediaExtTypeResolutions(const unsigned char* bytes, int length, int offset, int* bits);
// The resolution bits of the first 'T' record (1 when there is none), or
// -1000 when a record before it is malformed.
int mediaExtResolutionBits(const unsigned char* bytes, int length);
// 16-bit big-endian.
inline int mediaGetBe16(const unsigned char* bytes) {
    return bytes[0] << 8 | bytes[1];
}

// The built-in "@BDC PM" reply (header included) that replaces the reply of
// a listed model, or null; its length into *length.
const unsigned char* mediaBuiltinPmReply(const char* model, int* length);
// 1 for the models whose paper size 1 takes no disc media type 91.
int mediaDropsDiscOnLetter(const char* model);
