// The 1028-byte printer record the library hands to the program (find
// callback, known-printer list, save file); its layout is fixed byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/lib/usb_device.h"

struct _tagOVS_PRINTER_ {
    uint16_t version;  // always 1
    uint16_t reserved0;
    uint32_t capabilities;
    char manufacturer[64];
    char model[64];
    char key[64];
    char address[32];
    char printerId[128];
    uint32_t kind;
    int32_t language;
    char mac[32];
    char serial[32];
    OVS_USB_DEVICE usbDevice;
    uint16_t tcpPort;
    uint16_t reserved1;
    uint32_t modelId;
    unsigned char reserved2[564];
};

static_assert(sizeof(OVS_USB_DEVICE) == 24, "USB device is six 32-bit fields");
static_assert(offsetof(_tagOVS_PRINTER_, printerId) == 232, "printer ID offset");
static_assert(offsetof(_tagOVS_PRINTER_, kind) == 360, "kind offset");
static_assert(offsetof(_tagOVS_PRINTER_, usbDevice) == 432, "USB device offset");
static_assert(offsetof(_tagOVS_PRINTER_, tcpPort) == 456, "TCP port offset");
static_assert(offsetof(_tagOVS_PRINTER_, modelId) == 460, "model id offset");
static_assert(sizeof(_tagOVS_PRINTER_) == 1028, "exported record size");
