// The attributes of a print job as a caller of the printing entries gives
// them; the library keeps a checked copy for the job's lifetime.
#pragma once

// Data modes of a job.
enum {
    OVS_DATA_RASTER = 0,   // full colour, 3 bytes a pixel
    OVS_DATA_PALETTE = 1,  // 1 byte a pixel through the palette
    OVS_DATA_JPEG = 2,
    OVS_DATA_RAW = 3,
};

// Resolution codes of a job.
enum {
    OVS_RES_360 = 1,
    OVS_RES_720 = 2,
    OVS_RES_300 = 8,
    OVS_RES_600 = 16,
};

// What a job is to print. A raw job needs version 2 or more and raw mode 1
// to 3; the other fields serve raster and JPEG jobs (and page printers).
typedef struct _tagOVS_JOB_ATTRIBUTES {
    unsigned short version;  // 2: raw jobs; 4: user paper sizes
    unsigned char dataMode;  // OVS_DATA_*
    int paperSizeId;         // a paper-table id; 99 the user size below
    int mediaTypeId;
    int layout;       // 0 custom area, 1 borderless, 2 and 8 bordered, 4 disc
    int quality;      // 1, 2, 4
    int paperSource;  // 0, or one of 1, 2, 4 ... 512
    int brightness;   // -50 to 50
    int contrast;
    int saturation;
    int discInner;  // mm
    int discOuter;
    int rawMode;      // 1 to 3
    int doubleSided;  // 0 off, 1 or 2 on (page printers: long and short edge)
    int userWidth;    // paper size 99, dots of the job's resolution
    int userHeight;
    int colorMode;
    int paletteLength;             // bytes, 3 to 768
    const unsigned char* palette;  // the caller's; the library copies it
    int jpegOptions[3];
    int resolution;   // OVS_RES_* in the low byte (page printers: 4, 8, 16)
    short marginTop;  // custom area, dots
    short marginLeft;
    short marginBottom;
    short marginRight;
    int rasterOption;  // 0 or 1
    int copies;
    int monochrome;  // page printers
    int face;        // page printers: 0 or 1
} OVS_JOB_ATTRIBUTES;
