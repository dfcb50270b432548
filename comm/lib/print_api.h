// The library's print-job entries: jobs and pages of raster, JPEG and raw
// data, cancel and continue, and the information queries a print client
// needs (status, inks, supported media, printable areas, layouts, paper
// limits). Every entry takes the library mutex itself and answers an
// ovsResultCodes value; none may be called with the mutex held.
#pragma once

#include "comm/lib/common.h"
#include "comm/lib/exported_printer.h"
#include "comm/lib/job_attributes.h"
#include "comm/lib/media_types.h"

// One piece of job data for ovsSendBlock.
typedef struct _tagOVS_DATA_BLOCK {
    const unsigned char* data;
    int width;  // raster: pixels a line; JPEG and raw: bytes
    int lines;  // raster: lines in, lines sent out
} OVS_DATA_BLOCK;

// The printer's state as a print client sees it.
typedef struct _tagOVS_PRINTER_STATUS {
    int state;  // 0 idle, 1 printing, 2 busy, 3 job ended, 4 error
    int error;
    int resumable;
} OVS_PRINTER_STATUS;

// The leading part of the ink information: the slots and their levels.
typedef struct _tagOVS_INK_LEVELS {
    int slotCount;
    int colors[20];
    int levels[20];
    int slotStates[20];
} OVS_INK_LEVELS;

// --- jobs and pages ---

// Starts a job on the printer (listed by model and address), or on the
// current printer when printer is null: checks the printer's state and the
// attributes, opens the job and sends its header. 0, -1051, -1053, -1450,
// -1351, -1407, -1003, -1015, -1000 for a raster line too long for its
// buffers, -1001, or an attribute code (-1400 .. -1436).
int ovsBeginJob(const OVS_JOB_ATTRIBUTES* attributes, const _tagOVS_PRINTER_* printer);
// Starts a page. 0, -1052, -1055, -1003.
int ovsBeginPage(void);
// Sends raster lines (width pixels a line, *lines lines in, lines sent
// out), a JPEG chunk (width bytes) or raw data (width bytes) by the job's
// data mode. 0, 41 (page full), -1600 (no data), -1601 (no line count),
// -1603 (no width), -1610 (JPEG chunk too large), -1003, -1054, 40.
int ovsSendData(const unsigned char* data, int width, int* lines);
// ovsSendData of a block record.
int ovsSendBlock(OVS_DATA_BLOCK* block);
// Ends the page. 0, -1052, -1054, -1003, 40.
int ovsEndPage(int reserved);
// Ends the job (and its page); a double-sided job of an odd page count
// gets a blank back side. 0, or -1052 without a job.
int ovsEndJob(void);
// Asks the printer to drop the job, then ends it. 0, -1011, -1650.
int ovsCancelJob(int reserved);
// Resumes after the printer stopped with error 7 or 12: the interrupted
// page start or end again, or the pending data. 0, -1052, -1011, -1003.
int ovsContinueJob(void);

// --- information ---

// 0, -1011, -1351, -1700.
int ovsGetPrinterStatus(OVS_PRINTER_STATUS* status);
// 0, -1351, -1710, the request's code.
int ovsGetInkInfo(OVS_INK_LEVELS* levels);
// 0, -1351, -1711, the request's code.
int ovsGetInkSlots(OVS_INK_INFO* info);
// The current printer's supported media (the arrays stay the library's
// until its media information is read again). 0, -1011, -1351, -1750, the
// reading's code.
int ovsGetSupportedMedia(OVS_SUPPORTED_MEDIA* media);
// Printable width and height in dots. 0, -1051, -1351, -1450, -1800,
// -1801, -1015, or the print area's code.
int ovsGetPrintableArea(const OVS_JOB_ATTRIBUTES* attributes, int* width, int* height);
// The same with the margins (top, left, bottom, right). -1850..-1853 for a
// null out.
int ovsGetPrintableAreaEx(const OVS_JOB_ATTRIBUTES* attributes, int* width, int* height,
                          OVS_LAYOUT_AREA* margins);
// The borderless and bordered areas of one paper at 360 dpi (the arrays
// stay the library's). 0, 43 (from the paper tables alone), -1051, -1351,
// -1851, -1015, -1400.
int ovsGetLayouts(int paperSizeId, OVS_PAPER_AREA* areas);
// Smallest and largest paper width and smallest and largest height of the
// printer's papers at a resolution, in dots. 0, -1051, -1351, -1015, -1405,
// or the media reading's code with the fallback limits.
int ovsGetPaperLimits(int resolution, int* minWidth, int* maxWidth, int* minHeight, int* maxHeight);
// Reserved entries: -1012.
int ovsReservedCallA(void);
int ovsReservedCallB(void);
int ovsReservedCallC(void);
