// Paper sizes in dots at 360 and 300 dpi, the known media types, the margins
// of each layout, the print area of a job, the paper-area lists and the
// adjustment of a job's quality to what the printer allows. Results are the
// library's result codes.
#pragma once

#include "comm/lib/job_attributes.h"
#include "comm/lib/media_types.h"

struct _tagOVS_PRINTER_INFO;

// One row of a paper table, in dots of the table's resolution.
typedef struct _tagOVS_PAPER_SIZE {
    int id;  // -1 ends the table
    int width;
    int height;
    int printableWidth;
    int printableHeight;
    short borderlessLeft;  // negative: the borderless image begins beyond the edge
    short borderlessTop;
    int borderlessWidth;
    int borderlessHeight;
} OVS_PAPER_SIZE;

constexpr int OVS_PAPER_TABLE_ROWS = 70;  // terminator included
constexpr int OVS_MEDIA_TYPE_COUNT = 64;
constexpr int OVS_USER_PAPER_SIZE = 99;

extern const OVS_PAPER_SIZE ovsPaperSizes360[OVS_PAPER_TABLE_ROWS];
extern const OVS_PAPER_SIZE ovsPaperSizes300[OVS_PAPER_TABLE_ROWS];
extern const int ovsMediaTypeIds[OVS_MEDIA_TYPE_COUNT];

// The paper table of a resolution code with its multiplier, standard margin
// and borderless extra (dots of the table), and the row of the paper at hand.
typedef struct _tagOVS_PAPER_TABLE_SELECTION {
    const OVS_PAPER_SIZE* table;
    int multiplier;
    int margin;
    int borderlessExtra;
    const OVS_PAPER_SIZE* row;  // null until a paper is chosen
} OVS_PAPER_TABLE_SELECTION;

// The row of id in table, or null (the terminator is never found).
const OVS_PAPER_SIZE* mediaFindPaperSize(const OVS_PAPER_SIZE* table, int id);
// 1 when id stands in the paper table (the 360 dpi table's id column).
int libIsKnownPaperSize(int id);
// 1 when id is one of ovsMediaTypeIds.
int libIsKnownMediaType(int id);

// Tenths of a millimetre in dots of the resolution code; the product is
// taken in 64 bits, the quotient truncated toward zero.
int libTenthMmToDots(int resolution, int tenths);
// 0, or -1405 for a code other than 1, 2, 8 and 16.
int mediaSelectPaperTable(int resolution, OVS_PAPER_TABLE_SELECTION* selection);
// The margins of area->layout for the selection's row. job may be null (no
// custom margins to check, no disc layout then); minMargins (top, left,
// bottom, right) may be null. 0, -1402, -1420..-1423, -1435, -1000 (a disc
// margin beyond an int).
int mediaGetLayoutArea(int fixedDisc, const OVS_PAPER_TABLE_SELECTION* selection,
                       const OVS_JOB_ATTRIBUTES* job, OVS_LAYOUT_AREA* area, int* minMargins);
// The job's paper size in dots and the margins of its layout; the stored
// media reply (kind, bytes, length) may be null. The paper less its margins
// fits an int: a user size whose dots do not gives -1000. 0, -1400, -1402,
// -1405, -1420..-1423, -1435, -1000.
int mediaGetPrintArea(int fixedDisc, const OVS_JOB_ATTRIBUTES* job, int storedKind,
                      const unsigned char* stored, int storedLength, int* paperWidth,
                      int* paperHeight, OVS_LAYOUT_AREA* area, int* minMargins);
// The paper areas (borderless, bordered) of the supported sizes, or of the
// whole table when media is null. 0, -1405, -1001, a layout code. On failure
// the entries built so far stay in the list for the caller to free.
int mediaBuildPaperAreaList(const OVS_SUPPORTED_MEDIA* media, int resolution,
                            OVS_PAPER_AREA_LIST* list);
// The same from stored extended media information, with its margins for the
// bordered area. 0, -1405, -1001, -1000.
int mediaBuildPaperAreaListFromExt(const unsigned char* stored, int length, int resolution,
                                   OVS_PAPER_AREA_LIST* list);
// Frees every entry's areas and the array; the count becomes 0. Null does
// nothing.
void mediaFreePaperAreaList(OVS_PAPER_AREA_LIST* list);
// Replaces the job's quality by one that the printer's stored media reply
// allows. Always 0.
int mediaAdjustJobQuality(const struct _tagOVS_PRINTER_INFO* printer, OVS_JOB_ATTRIBUTES* job);
