// Lossless band compression (mode 20) for colour page printers: per chunk of
// four lines and per colour plane, predicted differences written with a
// fixed canonical code, or the plane stored raw when coding does not pay.
#pragma once

#include <cstddef>

// The compression mode travels in the upper 16 bits of the mode word.
enum {
    BANDC_MODE_20 = 20,
    BANDC_MODE_SHIFT = 16,
    BANDC_WORK_SIZE = 880,
    BANDC_HEADER_SIZE = 10,
    BANDC_CHUNK_LINES = 4,
    BANDC_CODED_FLAG = 32,  // added to the plane number of a coded block
};

// Codes of each length 1 to 12 (index 0 unused); they fill the code space.
extern const unsigned short bandcCodeLengthCounts[13];

// The work area of one encoding; it fits in bandcWorkSize() bytes.
typedef struct _tagBANDC_WORK {
    unsigned short codes[256];  // bit-reversed, ready to be ORed in low bits first
    unsigned char lengths[256];
    unsigned char* cursor;
    unsigned int remaining;
    unsigned int accumulator;
    int bitCount;
    int dropped;  // bytes lost to a full output area in the current plane
    unsigned char header[BANDC_HEADER_SIZE];
    unsigned int rawSize;
    unsigned char planeNumbers[3];  // by byte offset in the pixel
} BANDC_WORK;

// A band image: rows padded to 4 bytes; a positive height stores the rows
// bottom-up, zero or negative top-down.
typedef struct _tagBANDC_IMAGE {
    int width;
    int height;
    int bitsPerPixel;
} BANDC_IMAGE;

// The region of an image to encode.
typedef struct _tagBANDC_REGION {
    int x;
    int y;
    int width;
    int lines;
} BANDC_REGION;

// The work-area size of a mode word: BANDC_WORK_SIZE for mode 20, else 0.
unsigned int bandcWorkSize(unsigned int modeWord);
// Fills the work area's code table from bandcCodeLengthCounts.
void bandcBuildHuffmanTable(BANDC_WORK* work);
// Points the work area at an output area of size bytes. planeOrder set: byte
// offset 0 of a pixel is plane 2, offset 2 plane 0; clear: offset k is plane k.
void bandcSetup(BANDC_WORK* work, unsigned char* output, unsigned int size, int planeOrder);
// Encodes region of the image at data into the output area of bandcSetup.
// The bytes written, or 0: empty region, no work area, region outside the
// image, mode other than 20, depth other than 24 or 32 bits, output area too
// small, or one that the result would fill without a byte to spare.
int bandcEncodeBand(BANDC_WORK* work, unsigned int modeWord, const BANDC_IMAGE* image,
                    const unsigned char* data, const BANDC_REGION* region);
// Encodes one chunk of lines (1 to 4) whose first line starts at row; stride
// steps to the next line and may be negative. The bytes written, or 0 when
// the output area cannot take it.
int bandcEncodeChunk(BANDC_WORK* work, const unsigned char* row, std::ptrdiff_t stride,
                     int bytesPerPixel, int width, int lines);
// Appends the code of one difference to the current plane's bits.
void bandcPutCode(BANDC_WORK* work, unsigned char difference);
// Compresses a whole band (region x and y are ignored: all of it) with the
// plane order of the colour driver. A new buffer from the system table, which
// the caller frees, with its size in outSize and the mode word in outMode;
// null (outMode 0) when the band cannot be encoded or memory runs out.
unsigned char* bandcCompressBand(const BANDC_REGION* band, const BANDC_IMAGE* image,
                                 const unsigned char* data, unsigned int modeWord,
                                 unsigned int* outMode, unsigned int* outSize);
