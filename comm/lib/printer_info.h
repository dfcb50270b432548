// The communication library's own record of one printer: what it is, how it
// is reached (USB device or TCP port, IEEE 1284.4 session) and what it
// supports; and the access to the found-printer list, which the discovery
// module owns and installs.
#pragma once

#include "comm/lib/dot4.h"
#include "comm/lib/media_types.h"
#include "comm/lib/usb_device.h"

// Transport bits of the kind; bits 0..3 are the initialisation flags'.
enum {
    OVS_KIND_USB = 0x10,
    OVS_KIND_LPR = 0x40,
    OVS_KIND_RAW = 0x80,
    OVS_KIND_TRANSPORTS = 0xFF0,
};

typedef struct _tagOVS_PRINTER_INFO {
    unsigned int kind;
    unsigned int capabilities;  // bit 0 always; bit 1 from the command level
    char manufacturer[64];
    char model[64];
    char key[64];
    char address[32];
    char serial[32];
    char printerId[128];
    OVS_USB_DEVICE* usbDevice;  // owned; null for a network printer
    unsigned short tcpPort;
    int language;
    int modelId;
    char mac[32];
    OVS_DOT4_SESSION session;
    OVS_SUPPORTED_MEDIA supportedMedia;  // owned arrays
    int jpegSizeLimit;                   // the limit in force
    OVS_PAPER_AREA_LIST paperAreas;      // owned, built on demand
    int storedReplyKind;                 // 0 none, 1 "@BDC PM" text, 3 extended information
    int storedReplyLength;
    unsigned char* storedReply;  // owned
} OVS_PRINTER_INFO;

// A zeroed record through the system table's alloc (its session without a
// handle), or null.
OVS_PRINTER_INFO* infoCreate(void);
// Frees the record with its USB device, its session buffers, its media
// information and its stored reply through the system table. Null does
// nothing.
void infoFree(OVS_PRINTER_INFO* record);

// The found-printer list as the layers below the discovery module see it:
// next(null) is the first record, next(record) the one after it, null at the
// end; add takes ownership of a record (report 1: hand it to the find
// callback) and answers 0, 42 when the callback stopped the search, or a
// failure code. Both are null until the discovery module installs them;
// until then no record is listed and records that a search builds are freed.
typedef struct _tagOVS_PRINTER_LIST_ACCESS {
    OVS_PRINTER_INFO* (*next)(const OVS_PRINTER_INFO* current);
    int (*add)(OVS_PRINTER_INFO* record, int report);
} OVS_PRINTER_LIST_ACCESS;

extern OVS_PRINTER_LIST_ACCESS infoPrinterList;
