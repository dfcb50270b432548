// The USB device layer's search and identification: node walks, device IDs,
// serial numbers and the printer records built from them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/lib/common.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/usb.h"
#include "comm/lib/usb_port.h"
#include "comm/lib/usb_private.h"

namespace {

// Finds USB printers by walking the device nodes and turns what each printer reports into a
// printer record. A bidirectional search reads a node's device ID first, because that yields the
// names and the port mode, then opens the port in that mode to ask for the serial number, and
// builds the record last. Without bidirectional communication only a plain record for the first
// printer node is made, with no names in it. Ports, memory and clock are reached through the
// system tables, so a buffer taken from a table's alloc goes back through the same table.
constexpr int kDeviceIdBuffer = 512;
// Size that callers of usbReadSerialNumber must provide, since it clears this many bytes before
// doing anything else.
constexpr int kSerialSize = 32;

void CopyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// Unsigned subtraction stays correct across one wrap of the clock: start 0xFFFFFFF0 and now 0x10
// give 32. The clock entry is called unchecked, so callers test it for null first.
unsigned int ElapsedMs(unsigned int start) {
    return osSystemTable.clock() - start;
}

// Reads the device ID into a buffer that fits the length the printer
// reports; the buffer through the system table, or null with the code.
unsigned char* ReadRawDeviceId(int handle, int* length, int* result) {
    int capacity = kDeviceIdBuffer;
    unsigned char* buffer = static_cast<unsigned char*>(osSystemTable.alloc(capacity));
    if (buffer == nullptr) {
        *result = OVS_RC_NO_MEMORY;
        return nullptr;
    }
    // The first read is offered 511 bytes, which leaves the zero in the last byte as a terminator.
    std::memset(buffer, 0, capacity);
    *length = capacity - 1;
    int read = osUsbPortTable.getDeviceId(handle, buffer, length);
    // The ID starts with its own length, high byte first: 0x02 0x58 means 600. That exceeds 511,
    // so the buffer grows to 601 bytes and the ID is read again from the start. A reported 511
    // still fits and needs no second read.
    int reported = *length >= 2 ? (buffer[0] << 8 | buffer[1]) : 0;
    if (read == 0 && reported > capacity - 1) {
        buffer = static_cast<unsigned char*>(
            cmnRealloc(buffer, static_cast<unsigned int>(capacity), reported + 1u));
        if (buffer == nullptr) {
            *result = OVS_RC_NO_MEMORY;
            return nullptr;
        }
        *length = reported;
        read = osUsbPortTable.getDeviceId(handle, buffer, length);
    }
    *result = read == 0 ? 0 : OVS_RC_COMM_ERROR;
    // A failed read still returns the buffer along with the error code, so the caller has to free
    // it in that case too.
    return buffer;
}

// Adds a record to the found-printer list with report; without a list the
// record is dropped.
int AddPrinter(OVS_PRINTER_INFO* record) {
    // The caller gives up the record here whatever the outcome, and a dropped record counts as
    // success.
    if (infoPrinterList.add == nullptr) {
        infoFree(record);
        return 0;
    }
    return infoPrinterList.add(record, 1);
}

// The record of a library without bidirectional communication: the first
// printer node, nothing known about it.
int CreatePlainRecord(int initFlags, OVS_PRINTER_INFO** record) {
    int handle = osUsbPortTable.open(nullptr);
    if (handle < 0) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    // The open only proves that a node exists; nothing is read from it.
    osUsbPortTable.close(handle);
    OVS_USB_DEVICE device = {};
    device.portMode = OVS_PORT_MODE_PLAIN;
    // Level 1 lacks bit 2, so the record's capabilities come out as 1.
    return usbCreatePrinterInfo(initFlags, &device, "", "", "", 1, 0, record);
}

// Identifies one node of a search and adds its record. 0, or the node's or
// the add's code; *stop tells whether the search ends.
int AddNode(OVS_USB_DEVICE* device, int initFlags, bool* stop) {
    char manufacturer[64] = "";
    char model[64] = "";
    int level = 1;
    int modelId = 0;
    int result = usbReadDeviceId(device, manufacturer, model, &level, &modelId);
    // Leaves *stop as it was, so a node that cannot be identified does not end the walk.
    if (result != 0) {
        return result;
    }
    char serial[kSerialSize] = "";
    // The result is ignored on purpose of the flow: a printer without a readable serial number is
    // still recorded, with an empty one.
    usbReadSerialNumber(device, serial);
    OVS_PRINTER_INFO* record = nullptr;
    result = usbCreatePrinterInfo(initFlags, device, manufacturer, model, serial, level, modelId,
                                  &record);
    if (result == 0) {
        result = AddPrinter(record);
    }
    *stop = result != 0;
    return result;
}

}  // namespace

int usbParseCmdField(const unsigned char* id, int length, unsigned int* portMode) {
    *portMode = OVS_PORT_MODE_PACKET;
    std::string text(reinterpret_cast<const char*>(id),
                     length > 0 ? static_cast<size_t>(length) : 0);
    // Drops the binary length prefix when one of its bytes is zero, as in 0x00 0x9A for an ID
    // shorter than 256 bytes.
    if (text.size() >= 2 && (text[0] == 0 || text[1] == 0)) {
        text.erase(0, 2);
    }
    size_t start = text.find("CMD:");
    if (start == std::string::npos) {
        return 0;
    }
    start += 4;
    size_t end = text.find(';', start);
    std::string commands = text.substr(start, end == std::string::npos ? end : end - start);
    // Tests the start of each comma-separated entry. "CMD:AAA,END4;" gives "AAA,END4": entry 0
    // fails, the comma at 3 moves on to 4, and END4 selects the remote mode. After a trailing
    // comma entry equals the size, which compare still accepts.
    for (size_t entry = 0; entry <= commands.size();) {
        if (commands.compare(entry, 4, "END4") == 0) {
            *portMode = OVS_PORT_MODE_REMOTE;
            return 0;
        }
        size_t comma = commands.find(',', entry);
        if (comma == std::string::npos) {
            break;
        }
        entry = comma + 1;
    }
    return 0;
}

int usbReadDeviceId(OVS_USB_DEVICE* device, char* manufacturer, char* model, int* level,
                    int* modelId) {
    if (usbIsPlainPortOpenFor(device) != 0) {
        return OVS_RC_PORT_IN_USE;
    }
    int handle = osUsbPortTable.open(device);
    if (handle < 0) {
        return OVS_RC_OPEN_FAILED;
    }
    int length = 0;
    int result = 0;
    unsigned char* id = ReadRawDeviceId(handle, &length, &result);
    // An ID that was read but does not parse counts as no printer, a code that lets
    // usbFindPrinterByModel go on to the next node, unlike a failed open or read.
    if (result == 0 &&
        cmnParseDeviceId(id, length, manufacturer, model, level, nullptr, modelId) < 1) {
        result = OVS_RC_PRINTER_NOT_FOUND;
    }
    if (result == 0) {
        usbParseCmdField(id, length, &device->portMode);
    }
    osSystemTable.free(id);
    osUsbPortTable.close(handle);
    return result;
}

int usbReadSerialNumber(OVS_USB_DEVICE* device, char* serial) {
    std::memset(serial, 0, kSerialSize);
    int handle = -1;
    int result = usbOpenPort(device, &handle);
    if (result != 0) {
        return result;
    }
    unsigned char* buffer = static_cast<unsigned char*>(osSystemTable.alloc(kDeviceIdBuffer));
    // Only packet mode needs the control channel around the request; it is closed again before the
    // port.
    bool packet = device->portMode == OVS_PORT_MODE_PACKET;
    if (buffer == nullptr) {
        result = OVS_RC_NO_MEMORY;
    } else if (packet && dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1) != 0) {
        result = OVS_RC_OPEN_FAILED;
    } else {
        int length = kDeviceIdBuffer;
        unsigned char* reply = buffer;
        // The request receives the address of reply, so buffer keeps the allocated pointer for the
        // free below. If the request fails, the result stays 0 and the serial stays empty.
        if (usbRequestInfo(handle, device->portMode, USB_INFO_STATUS, &reply, &length) == 0) {
            result = cmnGetStatusSerial(reply, length, serial, kSerialSize);
        }
        if (packet) {
            dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
        }
    }
    osSystemTable.free(buffer);
    usbClosePort(device->portMode, handle);
    return result;
}

// Builds a record that owns its own copy of the device, so callers may pass a local one. *record
// stays null on failure. The model and serial go straight into formatted text and must not be
// null.
int usbCreatePrinterInfo(int initFlags, const OVS_USB_DEVICE* device, const char* manufacturer,
                         const char* model, const char* serial, int level, int modelId,
                         OVS_PRINTER_INFO** record) {
    *record = nullptr;
    OVS_PRINTER_INFO* info = infoCreate();
    if (info == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    info->usbDevice = static_cast<OVS_USB_DEVICE*>(osSystemTable.alloc(sizeof(OVS_USB_DEVICE)));
    if (info->usbDevice == nullptr) {
        infoFree(info);
        return OVS_RC_NO_MEMORY;
    }
    *info->usbDevice = *device;
    info->kind = OVS_KIND_USB | (static_cast<unsigned int>(initFlags) & 0x0F);
    // A level of 0 counts as all bits set.
    info->capabilities = 1u | ((level == 0 || (level & 2) != 0) ? 2u : 0u);
    CopyText(info->manufacturer, sizeof(info->manufacturer), manufacturer);
    CopyText(info->model, sizeof(info->model), model);
    std::snprintf(info->key, sizeof(info->key), "%s%s", model, serial);
    CopyText(info->address, sizeof(info->address), "USB");
    CopyText(info->serial, sizeof(info->serial), serial);
    // The mask removes the init flags held in the low four bits of kind. Vendor 0x12AB, product
    // 0x34 and model QX end the ID with "12AB.0034.QX", the form usbFindPrinterById takes apart.
    std::snprintf(info->printerId, sizeof(info->printerId), "P#%04X#D#%04X.%04X.%s",
                  info->kind & 0xFFF0u, device->vendorId, device->productId, model);
    info->tcpPort = 0;
    info->language = OVS_LANG_ZCMPL2;
    info->modelId = modelId;
    *record = info;
    return 0;
}

int usbFindPrinters(int* budgetMs, int initFlags) {
    if ((initFlags & OVS_INIT_BIDIRECTIONAL) == 0) {
        OVS_PRINTER_INFO* record = nullptr;
        int result = CreatePlainRecord(initFlags, &record);
        return result == 0 ? AddPrinter(record) : result;
    }
    OVS_USB_DEVICE device = {};
    int scan = osUsbPortTable.findFirst(&device);
    if (scan < 0) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    const bool timed = osSystemTable.clock != nullptr;
    const unsigned int start = timed ? osSystemTable.clock() : 0;
    // A zero budget switches off both time checks below, which would otherwise call the missing
    // clock.
    if (!timed) {
        *budgetMs = 0;
    }
    int result = 0;
    bool stop = false;
    do {
        result = AddNode(&device, initFlags, &stop);
        // Checked after a node is handled, so even a tiny budget covers the first one.
        if (!stop && result == 0 && *budgetMs > 0 &&
            ElapsedMs(start) >= static_cast<unsigned int>(*budgetMs)) {
            stop = true;
        }
        device = OVS_USB_DEVICE{};
    } while (!stop && osUsbPortTable.findNext(scan, &device) == 1);
    osUsbPortTable.findClose(scan);
    // Hands the unused time back to the caller: 5000 less 1200 elapsed leaves 3800. An overrun
    // gives 1 rather than 0, because 0 means no time limit here.
    if (*budgetMs > 0) {
        long left = static_cast<long>(*budgetMs) - static_cast<long>(ElapsedMs(start));
        *budgetMs = left < 1 ? 1 : static_cast<int>(left);
    }
    return result;
}

int usbFindPrinterByModel(const char* model, int timeoutMs, OVS_USB_DEVICE* device,
                          char* manufacturer, char* modelOut, int* level, int* modelId) {
    *device = OVS_USB_DEVICE{};
    int scan = osUsbPortTable.findFirst(device);
    if (scan < 0) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    const bool timed = timeoutMs > 0 && osSystemTable.clock != nullptr;
    const unsigned int start = timed ? osSystemTable.clock() : 0;
    char found[64];
    int result = OVS_RC_PRINTER_NOT_FOUND;
    do {
        found[0] = 0;
        int read = usbReadDeviceId(device, manufacturer, found, level, modelId);
        // Leaving the loop here keeps the matching node, with its port mode, in *device; going on
        // would clear it for the next node.
        if (read == 0 && std::strcmp(found, model) == 0) {
            result = 0;
            break;
        }
        // Other failures, such as a port in use, end the search with their own code.
        if (read != 0 && read != OVS_RC_PRINTER_NOT_FOUND) {
            result = read;
            break;
        }
        if (timed && ElapsedMs(start) >= static_cast<unsigned int>(timeoutMs)) {
            break;
        }
        *device = OVS_USB_DEVICE{};
    } while (osUsbPortTable.findNext(scan, device) == 1);
    osUsbPortTable.findClose(scan);
    if (result == 0 && modelOut != nullptr) {
        CopyText(modelOut, 64, found);
    }
    return result;
}

int usbFindPrinterById(const char* devicePart, int timeoutMs, int initFlags,
                       OVS_PRINTER_INFO** record) {
    *record = nullptr;
    std::string text = devicePart != nullptr ? devicePart : "";
    size_t first = text.find('.');
    size_t second = first == std::string::npos ? first : text.find('.', first + 1);
    if (second == std::string::npos) {
        return OVS_RC_BAD_PRINTER_ID;
    }
    unsigned long vendor = std::strtoul(text.substr(0, first).c_str(), nullptr, 16);
    unsigned long product =
        std::strtoul(text.substr(first + 1, second - first - 1).c_str(), nullptr, 16);
    // Only the first two dots separate, so "12AB.0034.QX-5.1" gives the model "QX-5.1". The cut at
    // 63 characters matches the 64-byte model buffers.
    std::string model = text.substr(second + 1, 63);
    // Text that is not hexadecimal converts to 0 and is rejected here too.
    if (vendor == 0 || product == 0) {
        return OVS_RC_BAD_PRINTER_ID;
    }
    if ((initFlags & OVS_INIT_BIDIRECTIONAL) == 0) {
        return CreatePlainRecord(initFlags, record);
    }
    OVS_USB_DEVICE device = {};
    char manufacturer[64] = "";
    char found[64] = "";
    int level = 1;
    int modelId = 0;
    int result = usbFindPrinterByModel(model.c_str(), timeoutMs, &device, manufacturer, found,
                                       &level, &modelId);
    if (result != 0) {
        return result;
    }
    char serial[kSerialSize] = "";
    usbReadSerialNumber(&device, serial);
    return usbCreatePrinterInfo(initFlags, &device, manufacturer, found, serial, level, modelId,
                                record);
}
