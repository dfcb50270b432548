// What a printer supports (papers, media types, resolutions) and the paper
// areas built from it: the records kept in the library's printer record and
// handed to the printing entries.
#pragma once

typedef struct _tagOVS_MEDIA_TYPE {
    int id;         // an id of ovsMediaTypeIds
    int layouts;    // 1 borderless, 2 bordered, 4 disc label, 8 second bordered layout
    int qualities;  // bits 1, 2, 4: the quality levels a job may ask for
    int sources;    // paper-source bits (10 bits)
    int duplex;
} OVS_MEDIA_TYPE;

typedef struct _tagOVS_MEDIA_SIZE {
    int id;  // an id of the paper tables
    int typeCount;
    OVS_MEDIA_TYPE* types;  // owned, typeCount entries
} OVS_MEDIA_SIZE;

// Resolution bits of OVS_SUPPORTED_MEDIA.
enum {
    OVS_MEDIA_RES_360 = 1,  // always set
    OVS_MEDIA_RES_720 = 2,
    OVS_MEDIA_RES_300 = 8,
    OVS_MEDIA_RES_600 = 0x18,
};

typedef struct _tagOVS_SUPPORTED_MEDIA {
    int jpegSizeLimit;
    int sizeCount;
    OVS_MEDIA_SIZE* sizes;  // owned, sizeCount entries
    int resolutions;        // OVS_MEDIA_RES_* bits
    int colour;
} OVS_SUPPORTED_MEDIA;

// Layout codes of a job and of a paper area.
enum {
    OVS_LAYOUT_CUSTOM = 0,
    OVS_LAYOUT_BORDERLESS = 1,
    OVS_LAYOUT_BORDERED = 2,
    OVS_LAYOUT_DISC = 4,
    OVS_LAYOUT_BORDERED_2 = 8,  // computed as bordered
};

// Margins in dots; negative means beyond the paper's edge.
typedef struct _tagOVS_LAYOUT_AREA {
    int layout;
    int top;
    int left;
    int bottom;
    int right;
} OVS_LAYOUT_AREA;

typedef struct _tagOVS_PAPER_AREA {
    int id;
    int width;
    int height;
    int areaCount;           // always 2
    OVS_LAYOUT_AREA* areas;  // owned: borderless, then bordered
} OVS_PAPER_AREA;

typedef struct _tagOVS_PAPER_AREA_LIST {
    int count;
    OVS_PAPER_AREA* areas;  // owned, count entries
} OVS_PAPER_AREA_LIST;

// Kinds of the stored media reply of the printer record.
enum {
    OVS_STORED_NONE = 0,
    OVS_STORED_PM_TEXT = 1,
    OVS_STORED_EXTENDED = 3,
};
