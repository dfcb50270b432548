// The USB device layer: turns usblp printer nodes into printer records and
// talks to one USB printer at a time, as an IEEE 1284.4 session (packet
// mode) or as a plain node with remote-mode "PI" blocks and "@BDC" framed
// replies. Results are the library's result codes (result_codes.h); every
// wait goes through the system table.
#pragma once

#include "comm/lib/common.h"
#include "comm/lib/exported_printer.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/usb_device.h"

// Information a printer is asked for.
enum {
    USB_INFO_STATUS = 10,          // "@BDC ST2" reply
    USB_INFO_MEDIA = 14,           // "@BDC PM" reply
    USB_INFO_DEVICE = 15,          // packet mode only
    USB_INFO_MEDIA_SOURCES = 16,   // second "@BDC PM" reply
    USB_INFO_SERIAL = 18,          // "cd:" reply
    USB_INFO_MEDIA_EXTENDED = 19,  // extended media information
    USB_INFO_VERSION = 20,         // packet mode only
};

// Initialisation flag: bidirectional communication.
constexpr int OVS_INIT_BIDIRECTIONAL = 0x02;

typedef struct _tagOVS_USB_JOB {
    int handle;
    int resetSent;
} OVS_USB_JOB;

// --- library entries ---

// Opens the port of the record's USB device and, in packet mode, the control
// channel (mode 1) or the data channel (other modes). The handle, or -1 when
// the port or the channel could not be opened (a port that no channel uses
// is closed again). Ports without packet mode have no channels; their
// handle is the plain node's. Blocks for the port's pacing and retries.
int ovsOpenUsbChannel(_tagOVS_PRINTER_* record, int mode);
// Closes the channel that ovsOpenUsbChannel opened with the same mode, then
// the port once no channel of the printer remains open. 0 or -1102.
int ovsCloseUsbChannel(_tagOVS_PRINTER_* record, int handle, int mode);

// --- search and identification ---

// Reports every attached printer of the maker through the found-printer
// list's add (with report). With a clock, *budgetMs above 0 limits the
// search (checked after each printer) and is lowered by the time used, to at
// least 1. 0; -1300 when no printer node exists; the code of the last node
// whose device ID could not be read; the add's code (42 when the search was
// stopped) or -1001, which end the search.
int usbFindPrinters(int* budgetMs, int initFlags);
// Finds the printer whose device part is "VVVV.PPPP.model" (hexadecimal ids,
// both nonzero; only the model selects the printer) and builds its record
// into *record, which the caller owns. 0, -1303 for a malformed device part,
// or the search's code.
int usbFindPrinterById(const char* devicePart, int timeoutMs, int initFlags,
                       OVS_PRINTER_INFO** record);
// Walks the nodes until one's device ID carries the model; device and the
// outs (each may be null) describe it. 0, -1300, or a device-ID read failure
// other than -1300.
int usbFindPrinterByModel(const char* model, int timeoutMs, OVS_USB_DEVICE* device,
                          char* manufacturer, char* modelOut, int* level, int* modelId);
// Reads and parses the device ID of the device's node and sets its port
// mode. 0, -1103 (a plain port of this device is open), -1101, -1001, -1100
// (the read failed), -1300 (not the maker's printer or no "CMD:" key).
int usbReadDeviceId(OVS_USB_DEVICE* device, char* manufacturer, char* model, int* level,
                    int* modelId);
// Port mode by the device ID's "CMD:" list: 2 when an entry begins with
// "END4", else 1. Always 0.
int usbParseCmdField(const unsigned char* id, int length, unsigned int* portMode);
// The serial number from the printer's status reply into serial (32 bytes,
// empty when the printer does not answer). 0, the port open's code, -1001,
// -1101 (no control channel), or the serial reader's -1000.
int usbReadSerialNumber(OVS_USB_DEVICE* device, char* serial);
// A new USB printer record (see printer_info.h) in *record. 0 or -1001.
int usbCreatePrinterInfo(int initFlags, const OVS_USB_DEVICE* device, const char* manufacturer,
                         const char* model, const char* serial, int level, int modelId,
                         OVS_PRINTER_INFO** record);

// --- ports and information requests ---

// Packet mode: the printer's 1284.4 session; other modes: the plain node
// (the first printer node for mode 3), marked as the open plain port.
// 0 or -1101 (*handle -1).
int usbOpenPort(OVS_USB_DEVICE* device, int* handle);
// 0 or -1102.
int usbClosePort(unsigned int portMode, int handle);
// 1 while a plain port of the device (or of a plain device, which is the
// first printer node) is open through usbOpenPort; its device ID cannot be
// read meanwhile. Other devices stay readable.
int usbIsPlainPortOpenFor(const OVS_USB_DEVICE* device);
// The information by port mode. *buffer null with *length 0: a 512-byte
// buffer is allocated for the reply; on failure a buffer allocated here is
// freed again (see usbRequestInfoRemote for a caller's buffer that had to
// grow). *length: capacity in, reply length out. 0, -1000 (unknown id
// or a reply that does not fit), -1001, -1016 (the printer answered "NA"),
// -1100.
int usbRequestInfo(int handle, unsigned int portMode, int id, unsigned char** buffer, int* length);
// As usbRequestInfo, as a two-letter command on the control channel (write
// and read 5 attempts each, 2000 ms apart). The reply is terminated behind
// its last byte.
int usbRequestInfoPacket(int handle, int id, unsigned char** buffer, int* length);
// As usbRequestInfo, for ports without packet mode: the status reply as it
// arrives, other information by "PI" blocks, page by page. When the pages
// need more room the buffer is replaced by a larger one (the old block is
// freed, so a caller's buffer must come from the system table's alloc), and
// *length becomes its capacity; -1000 when the pages would take more than
// 4 MiB. Whatever the result, *buffer is the live block: a caller that
// supplied its buffer frees whatever pointer comes back.
int usbRequestInfoRemote(int handle, int id, unsigned char** buffer, int* length);
// Writes all bytes in up to 5 rounds, 2000 ms apart. 0 or -1100.
int usbRemoteWrite(int handle, const unsigned char* bytes, int length, int* written);
// Reads one "@BDC" reply by the length word behind its header line; the
// reply is recognised as soon as that word is in. Bytes that arrive behind
// the reply's end are kept for the handle's next reply (until the port
// closes or opens again). *length: capacity in, count out. 0, -1000 (the
// reply does not fit), -1100 (a read failed, or five reads brought nothing,
// 500 ms apart).
int usbRemoteRead(int handle, unsigned char* buffer, int* length);
// The status reply by the record's port mode into the caller's buffer.
int usbGetStatusReply(int handle, const _tagOVS_PRINTER_* record, unsigned char* buffer, int size,
                      int* length);

// --- raw jobs ---

// Makes {handle, 0} the current USB job and clears the printer's job flag.
// 0 or -1001.
int usbAllocRawJob(int handle, OVS_PRINTER_INFO* printer);
// 0, or -1052 without a current USB job.
int usbFreeRawJob(void);

// --- job operations ---
// Printing over USB for the printing half of the library: `printer` is the
// library's current printer, `initFlags` the library's initialisation flags.
// Without a current USB job the operations that need one answer -1052.

// Opens the printer for a job (packet mode: the session with control and
// data channel) and makes the job current. 0, -1001, -1101, -1003 (no data
// channel), -1103 (the first node is already held by a job).
int usbJobOpen(OVS_PRINTER_INFO* printer, int initFlags);
// Packet mode with bidirectional communication: opens the data channel again
// (-1003) and clears the job flag. Otherwise 0.
int usbJobReopen(OVS_PRINTER_INFO* printer, int initFlags);
// Closes the job's channels and port and frees the job. 0, -1052, -1102.
int usbJobClose(OVS_PRINTER_INFO* printer, int initFlags);
// Sends job data: -2 when the data channel has no credit, -1100 on other
// failures.
int usbJobWrite(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written);
// Cancels the job at the printer. Without packet mode a soft reset (-1100).
// In packet mode, once the job header was sent (headerSent), the "rj"
// command on the control channel until "rj:OK;" (-1650 after 5 rounds), then
// the data channel is closed (-1102) and the device's job flag set.
int usbJobReset(OVS_PRINTER_INFO* printer, int headerSent);
// The printer's status on the job's handle; a cancel indicator of -300
// marks the job reset.
int usbJobGetStatus(OVS_PRINTER_INFO* printer, OVS_STATUS* status);
// The status with whether printing goes on and whether the job ended.
int usbJobGetStatusEx(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing, int* ended);
// An information request on the job's handle while a plain port is open,
// else on a port and control channel of its own.
int usbGetInfo(OVS_PRINTER_INFO* printer, int initFlags, int id, unsigned char** buffer,
               int* length);
// An information request on a port of its own.
int usbRequestInfoOnce(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length);
// Status request (id 10) decoded with the printer's model id; -1100 when the
// request fails.
int usbGetStatus(int handle, const OVS_PRINTER_INFO* printer, OVS_STATUS* status);
// Opens the printer's port after checking that its recorded device still
// carries its model (else it is looked for again and the record updated).
// -1011 without bidirectional communication, -1101.
int usbOpenPrinter(OVS_PRINTER_INFO* printer, int initFlags, int* handle);
// Control command by number (0 "ch", 1 "nc", 2 "ei", 6-7 "xi", 8 "pe", 9 "pj",
// 12-13 "xi"); 0 when the reply holds "OK", else -1100; -1052.
int usbMaintenanceCommand(OVS_PRINTER_INFO* printer, int number);
