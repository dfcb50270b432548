// The monochrome page-printer driver: raster lines become ink through a tone
// curve, are halftoned by error diffusion with a little noise, and leave as
// 1-bit lines coded in zero runs and run-length stretches.
#pragma once

#include "comm/lib/page_common.h"

// Ink per pixel byte, indexed by 255 - the byte (0 no ink, 255 full ink).
extern const unsigned char pgmonoToneCurve[256];

// One line of the page, sized for the printable width.
typedef struct _tagPGMONO_LINE {
    int bytesPerLine;     // (width + 7) / 8
    int width;            // printable width in pixels
    int lineWidth;        // pixels of the current line
    unsigned char* bits;  // bit 7 of byte 0 is the first pixel; a set bit prints
    unsigned char* ink;   // width bytes
    int encodedLength;
    int bitsCovered;           // 8 x the line bytes the encoded elements stand for
    unsigned char* encoded;    // pgmonoEncodeSize(bytesPerLine) bytes
    unsigned char* reference;  // bytesPerLine zero bytes: a white line
} PGMONO_LINE;

// The error cells of one line: the width plus a guard cell at each end.
typedef short PGMONO_ERROR;
enum { PGMONO_ERROR_SUBTRACT = 8192 };

// The encode buffer for a line of bytes: runs of two code as three bytes, so
// half as much again as the line, and a spare element.
int pgmonoEncodeSize(int bytesPerLine);

// Allocates the buffers of a line of width pixels through the system table:
// 0, or -1001 (nothing stays allocated). pgmonoFreeLine frees them all.
int pgmonoInitLine(PGMONO_LINE* line, int width);
void pgmonoFreeLine(PGMONO_LINE* line);

// Halftones the first lineWidth pixels of ink into the bit line (which the
// caller clears) and carries their error into errors (width + 2 cells).
// Draws one rand() per pixel that is neither white nor full ink.
void pgmonoHalftoneLine(PGMONO_LINE* line, PGMONO_ERROR* errors);

// Encodes the first count bytes of the bit line against the reference line
// into encoded, encodedLength and bitsCovered; returns encodedLength (0 for a
// white line).
int pgmonoEncodeLine(PGMONO_LINE* line, int count);

// The monochrome driver's operations, in the slot order of the table; it has
// no end-page operation.
extern const OVS_PAGE_DRIVER_OPS pgmonoDriverOps;
