// What the colour and the monochrome page-printer drivers share: the check of
// a page-printer job, the table of driver operations, the paper and tray
// tables, the QJL job framing and the page-setup and media commands, and the
// page-printer forms of the supported-media and print-area functions.
#pragma once

#include <initializer_list>

#include "comm/lib/job_attributes.h"
#include "comm/lib/media_types.h"

struct _tagOVS_PRINTER_INFO;

// Page-printer resolution codes.
enum {
    PGCMN_RES_600 = 16,
    PGCMN_RES_300 = 8,
    PGCMN_RES_150 = 4,
};

// A driver's growing byte buffer; link is the driver's own state behind it.
typedef struct _tagPGCMN_COMMAND_BUFFER {
    unsigned int capacity;
    unsigned int length;
    unsigned char* bytes;
    void* link;
} PGCMN_COMMAND_BUFFER;

// Makes room for more bytes behind the buffer's length: 0 or -1001.
typedef int (*PGCMN_ENSURE_CAPACITY)(PGCMN_COMMAND_BUFFER* buffer, unsigned int more);

// The operations of the installed driver, in slot order.
typedef struct _tagOVS_PAGE_DRIVER_OPS {
    int (*initJob)(void);
    void (*releaseJob)(void);
    int (*startJob)(const OVS_JOB_ATTRIBUTES* job);
    int (*endJob)(void);
    int (*startPage)(void);
    int (*endPage)(void);  // null for the monochrome driver
    int (*line)(const unsigned char* pixels, int left, int right);
    int (*flush)(void);
} OVS_PAGE_DRIVER_OPS;

extern OVS_PAGE_DRIVER_OPS pgcmnDriverOps;

// A paper of the page printers, in dots at 600 dpi.
typedef struct _tagPGCMN_PAPER_SIZE {
    int id;
    int width;
    int height;
    int printableWidth;
    int printableHeight;
    int reserved;
    const char* name;
} PGCMN_PAPER_SIZE;

typedef struct _tagPGCMN_TRAY {
    int source;
    const char* name;
} PGCMN_TRAY;

enum { PGCMN_PAPER_SIZES = 7, PGCMN_TRAYS = 7, PGCMN_PALETTE_MAX = 768 };

extern const PGCMN_PAPER_SIZE pgcmnPaperSizes[PGCMN_PAPER_SIZES];
extern const PGCMN_TRAY pgcmnTrays[PGCMN_TRAYS];

// The checked page-printer job: the kept copy of its attributes (its palette
// pointing into the copy below) and what the check derived from them.
typedef struct _tagPGCMN_JOB_STATE {
    OVS_JOB_ATTRIBUTES job;
    unsigned char palette[PGCMN_PALETTE_MAX];
    int printableWidth;  // dots
    int printableHeight;
    int marginX;
    int marginY;
    int bytesPerPixel;  // 1 palette, 3 full colour
    int whiteIndex;     // of the palette, 255 without a white entry
} PGCMN_JOB_STATE;

extern PGCMN_JOB_STATE pgcmnJob;

// Checks a page-printer job against the current printer, keeps it, derives
// the job state and installs its driver. 0, -1013, -1400, -1401, -1402,
// -1404, -1405, -1407, -1408, -1409, -1426, -1427, -1428; the driver table is
// empty after a failure.
int pgcmnCheckJob(const OVS_JOB_ATTRIBUTES* job);
// The monochrome driver's operations for a monochrome job, else the colour
// driver's.
void pgcmnInstallDriver(void);

// The installed driver's operations. Without an installed driver they answer
// -1052, except release (nothing) and end page (0, as for a driver without
// that operation).
int pgcmnInitJob(void);
void pgcmnReleaseJob(void);
int pgcmnStartJob(void);
int pgcmnEndJob(void);
int pgcmnStartPage(void);
int pgcmnEndPage(void);
int pgcmnLine(const unsigned char* pixels, int left, int right);
int pgcmnFlush(void);

// The media code of a media type: 1 for 0 and 257, the low byte of other
// types from 256 on; -1401 for 255 and the other types below 256.
int pgcmnMediaCode(int mediaType);

// The paper command's code of a paper size (14 for A4 and unknown sizes).
int pgcmnPaperCode(int paperSizeId);
// Dots per inch of a page-printer resolution code; 0 for another code.
int pgcmnResolutionDpi(int resolution);

// Writers of the job's commands; each returns 0 or the error of ensure.
int pgcmnWriteJobHeader(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure);
int pgcmnWriteJobEnd(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure, int pageCount);
int pgcmnWritePageSetup(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure);
// Also -1401 for a refused media type (nothing written).
int pgcmnWriteMediaType(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure, int mediaType);
// Appends bytes, or printf-style text, after asking ensure for room.
int pgcmnAppend(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure, const void* bytes,
                unsigned int count);
int pgcmnAppendFormat(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure,
                      const char* format, ...) __attribute__((format(printf, 3, 4)));
// Appends each command text led by GS.
int pgcmnAppendCommands(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure,
                        std::initializer_list<const char*> texts);
// Runs writing steps in order until one fails: 0 or the failing step's result.
template <class... Steps>
int pgcmnSequence(Steps... steps) {
    int result = 0;
    ((result = result == 0 ? steps() : result), ...);
    return result;
}
// The capacity a buffer grows to for more bytes: the next multiple of 256
// above length + more.
unsigned int pgcmnGrownCapacity(unsigned int length, unsigned int more);

// Output through the library's paced writer, which keeps what it could not
// send as pending data; pending data from an earlier send goes first. 0 or
// the writer's error (nothing new is sent when the pending data fails).
int pgcmnSend(const unsigned char* bytes, unsigned int count);
// Whether the paced writer holds pending data, and sending it: 0 or the
// writer's error.
int pgcmnHasPendingData(void);
int pgcmnSendPendingData(void);

// The page printers' papers as the printer's supported media: source bits
// apply when argumentCount is 4, else 0x8066. 0 or -1001.
int pgcmnBuildSupportedMedia(struct _tagOVS_PRINTER_INFO* printer, int sourceBits,
                             int argumentCount);
void pgcmnFreeSupportedMedia(struct _tagOVS_PRINTER_INFO* printer);
// Geometry of a job's paper in dots of its resolution: 0, -1400 (paper),
// -1402 (layout other than 2), -1405 (resolution).
int pgcmnGetPaperLimits(const OVS_JOB_ATTRIBUTES* job, int* width, int* height);
int pgcmnGetPrintArea(const OVS_JOB_ATTRIBUTES* job, int* paperWidth, int* paperHeight,
                      OVS_LAYOUT_AREA* area);
// Every page-printer paper with its bordered area: 0, -1405, -1001; the
// caller frees the list with mediaFreePaperAreaList.
int pgcmnBuildPaperAreaList(int resolution, OVS_PAPER_AREA_LIST* list);
