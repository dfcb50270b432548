// The attributes of a print job as a caller of the printing entries gives
// them; the library keeps a checked copy for the job's lifetime.
#pragma once

// Data modes.
enum {
    OVS_DATA_RGB = 0,      // full-colour raster, 3 bytes a pixel
    OVS_DATA_PALETTE = 1,  // palette raster, 1 byte a pixel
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

typedef struct _tagOVS_JOB_ATTRIBUTES {
    unsigned short version;  // 2: raw jobs; 4: user paper sizes
    unsigned char dataMode;  // OVS_DATA_*
    unsigned char reserved;
    int resolution;  // OVS_RES_* in the low byte (page printers: 4, 8, 16)
    int paperSize;   // a paper-table id; 99 the user size below
    int mediaType;
    int layout;       // OVS_LAYOUT_* (media_types.h)
    int quality;      // 1, 2 or 4
    int paperSource;  // 0, or one of 1, 2, 4, ..., 512
    int brightness;   // -50 .. 50
    int contrast;
    int saturation;
    int discInner;  // millimetres
    int discOuter;
    int rawMode;    // 1 .. 3
    int duplex;     // 0 off; 1 and 2 on (page printers: long and short edge)
    int userWidth;  // dots of the job's resolution, paper size 99
    int userHeight;
    short marginTop;  // custom layout, dots
    short marginLeft;
    short marginBottom;
    short marginRight;
    int colourMode;
    int rasterOption;              // 0 or 1
    int paletteLength;             // bytes, 3 .. 768
    const unsigned char* palette;  // the caller's; the library copies it
    int jpegOptions[3];
    int copies;
    int monochrome;  // page printers
    int face;        // page printers: 0 or 1
} OVS_JOB_ATTRIBUTES;
