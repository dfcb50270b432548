// The common file of the communication library: IEEE 1284 device-ID parsing,
// decoders of the binary "ST2" status reply and of the "cd:" serial reply,
// the lists of printer models that need handling of their own, and small
// utilities. Parsers are pure functions over a byte span and its length.
#pragma once

#include "comm/lib/os_tables.h"

struct _tagOVS_PRINTER_INFO;

// --- command languages and the device ID ---

enum {
    OVS_LANG_ZCMPR = 1,    // device-ID token "ZCMPR", MIB text "ZCM-P/R"
    OVS_LANG_ZCMPL2 = 10,  // device-ID token "ZCMPL2", MIB text "ZCM-P/L2"
};

// Supported languages in order of preference, and their count.
extern int cmnSupportedLanguages[2];
extern int cmnSupportedLanguageCount;

// Parses an IEEE 1284 device ID of `length` bytes (a two-byte length prefix
// is skipped when the first or second byte is 0). Outs may be null;
// manufacturer and model take at most 63 characters and a terminator.
// 1 parsed, 0 no "CMD:" key (language and level untouched), -1 not the
// maker's printer, no known language, or malformed.
int cmnParseDeviceId(const unsigned char* id, int length, char* manufacturer, char* model,
                     int* level, int* language, int* modelId);
// Whichever of the two stands first among the supported languages; 0 when
// neither does.
int cmnPickLanguage(int first, int second);
// Stores at most two codes as the supported list; the count kept.
int cmnSetLanguages(const int* codes, int count);
// 1 and the language for a Printer MIB interpreter text beginning "ZCM-P/R"
// or "ZCM-P/L2"; 0 otherwise.
int cmnLanguageFromMib(const char* text, int* language);

// --- status replies ---

typedef struct _tagOVS_STATUS {
    int state;     // 1, 2, 4, 8, 16, 128, 256, 1024
    int error;     // 0 or an error code
    int warnings;  // bit 0, bit 1
    int cancel;    // 0, -300, -301
    int paper;     // 0, -400 .. -403
    int reserved[3];
} OVS_STATUS;

typedef struct _tagOVS_INK_INFO {
    int slotCount;  // -1 without a slot field
    int colors[20];
    int levels[20];
    int slotStates[20];
    int inkTypeCount;  // -1 without an ink-type field
    int inkTypes[20];
    int inkTypeThirdBytes[20];
    int inkTypeFourthBytes[20];
    int holderState;
    int holderFlag;
    int holderValue;
    int levelCount;
    int levelCodes[10];
    int levelStates[10];
} OVS_INK_INFO;

// Decodes the "ST2" reply within the first `length` bytes of reply; the
// model id is the printer's "ELG:" value. 0, or -1100 without "ST2". Fields
// beyond the received bytes are not read.
int cmnParseStatusReply(const unsigned char* reply, int length, int modelId, OVS_STATUS* out);
// The status reply's serial number (field 0x1F or 0x40) into out, always
// terminated. 0; -1100 without "ST2"; -1000 no serial field or one that
// does not fit in size - 1 characters.
int cmnGetStatusSerial(const unsigned char* reply, int length, char* out, int size);
// The 10-character serial number of a "cd:" reply into serial (not
// terminated). 0 (type 7 replies leave serial untouched) or -1100.
int cmnParseCdReply(const unsigned char* reply, int length, char* serial);
// The ink information of the "ST2" reply. 0, or -1100 without "ST2".
int cmnParseInkInfo(const unsigned char* reply, int length, OVS_INK_INFO* out);

// --- model lists ---

// Model ids ("ELG:" values) the status decoder tells apart.
enum {
    OVS_MODEL_ID_A = 0x0A31,
    OVS_MODEL_RANGE_E = 0x0B10,  // six ids, up to OVS_MODEL_RANGE_E + 5
    OVS_MODEL_ID_B = OVS_MODEL_RANGE_E + 4,
    OVS_MODEL_ID_C = 0x0A52,
    OVS_MODEL_ID_D = 0x0A53,
    OVS_MODEL_ID_F = 0x0C20,
    OVS_MODEL_ID_G = 0x0C21,
};

// The printer whose model the model tests compare (none: every test answers
// not listed) and the job's data mode (0 raster, 1 palette, 2 JPEG, 3 raw).
void cmnSetModelPrinter(const struct _tagOVS_PRINTER_INFO* printer);
void cmnSetJobMode(int dataMode);
void cmnResetModelState(void);
// 2 for JPEG jobs on models that reconnect per page, else 1.
int cmnGetJobQuirk(void);
// Type 1: the model is on the status-quirk list; type 2: among its first 4.
int cmnIsStatusQuirkModel(int listType);
// 1 for paper sizes 0, 1 and 5; otherwise 0 on source-quirk models, else 1.
int cmnIsSizeUnrestricted(int paperSizeId);
int cmnIsSourceQuirkModel(void);
int cmnIsMonoModel(void);
int cmnNeedsZcmprjEntry(void);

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
