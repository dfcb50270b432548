// The common file of the communication library: IEEE 1284 device-ID parsing,
// decoders of the binary "ST2" status reply and of the "cd:" serial reply,
// the lists of printer models that need special handling, and small
// utilities. Parsers are pure functions over a byte span and its length.
#pragma once

#include "comm/lib/os_tables.h"

struct _tagOVS_PRINTER_INFO;

// --- utilities ---

// Byte-order and width codes of cmnPutInt; their sum selects the store.
enum {
    CMN_BIG_ENDIAN = 1001,
    CMN_LITTLE_ENDIAN = 1002,
    CMN_WIDTH_2 = 2000,
    CMN_WIDTH_4 = 4000,
};

// The library's byte-order code (CMN_LITTLE_ENDIAN after cmnInitByteOrder).
extern int cmnByteOrder;
void cmnInitByteOrder(void);

// A zeroed block of newSize through the system table holding the first
// min(oldSize, newSize) bytes of block; block is freed either way. Null when
// the allocation failed.
void* cmnRealloc(void* block, unsigned int oldSize, unsigned int newSize);
// Stores value by order + width: 3001 two bytes big-endian, 5001 four bytes
// big-endian, 5002 four bytes little-endian; other combinations store nothing.
void cmnPutInt(int order, int width, unsigned int value, unsigned char* out);
int cmnCountBits(unsigned int value);
// Data mode 1 (palette) only: the index of the first FF FF FF entry of the
// 3-byte RGB palette, else 255.
int cmnFindWhiteIndex(int dataMode, const unsigned char* palette, int length);
// Sleeps through the table's microsecond sleep; nothing when the slot is empty.
void cmnSleepMs(unsigned int milliseconds, const OVS_SYSTEM_TABLE* table);
// Case-insensitive search of pattern (shorter than 64 characters): the match,
// or the position behind it when behind is nonzero; null when absent.
const char* cmnStrCaseStr(const char* text, const char* pattern, int behind);
const unsigned char* cmnMemCaseStr(const unsigned char* buffer, int length, const char* pattern);
