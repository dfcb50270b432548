// Library discovery: searches on USB and the network, probes of one printer
// by printer ID or address, the found-printer list with its rule against
// duplicates, the export of records to the program, and the re-check of a
// recorded USB printer. Unless a comment says otherwise, the caller holds
// the library mutex (OvsLibraryLock).
#pragma once

#include "comm/lib/api.h"
#include "comm/lib/exported_printer.h"
#include "comm/lib/library.h"
#include "comm/lib/printer_info.h"

// One node of the found-printer list.
typedef struct _tagOVS_PRINTER_NODE {
    OVS_PRINTER_INFO* info;
    struct _tagOVS_PRINTER_NODE* next;
} OVS_PRINTER_NODE;

// One network transport of a network search: its probe, collect and close
// functions and its probe socket (-1 while none).
typedef struct _tagOVS_NET_DISCOVERY {
    int (*probe)(int* socket, const char* address, int broadcast);
    int (*collect)(int socket, OVS_PRINTER_INFO** record);
    int (*close)(int socket);
    int socket;
    char address[32];
    void* userData;
} OVS_NET_DISCOVERY;

// The find callback for the records discAddPrinter reports; the system
// table's own unless a USB re-check runs on this thread (see
// discCheckUsbPrinter).
OVS_FIND_CALLBACK discFindCallback(void);

// Searches the transports. Time-out in ms, 0 without limit. See ovsSearchPrinters.
int discSearch(int transports, int timeoutMs);
// Network search of one address, or broadcast. 0, -1300, 42, -1100 when
// the socket table is empty (no network transport initialised), or a
// transport's failure. Ends once the time-out is reached, checked after each
// reply.
int discNetSearch(int transports, int timeoutMs, int broadcast, const char* address);
// 0, -1303, -1010 or the transport's code.
int discProbeById(const OVS_PROBE_REQUEST* request);
// 0, -1300, -1304, -1010 or the search's code.
int discProbeByAddress(const OVS_PROBE_REQUEST* request);

// Lists the record (ownership passes to the list, also on failure) and,
// with report 1, hands its export to the find callback with the library
// mutex released. 0, 42 (the callback answered -30), -1000 (kind 0), -1001.
int discAddPrinter(OVS_PRINTER_INFO* record, int report);
// Fills printer (zeroed first) from record.
void discExportPrinter(_tagOVS_PRINTER_* printer, const OVS_PRINTER_INFO* record);
// "P#%04X#D#%s" from the kind and the device part. Needs no lock.
void discSetPrinterId(OVS_PRINTER_INFO* record, const char* devicePart);
// 1 for exactly four decimal numbers of 0 to 255 separated by ".". Needs no
// lock.
int discIsIPv4(const char* text);
// The first listed record with the printer's model and address text, or null.
OVS_PRINTER_INFO* discLookupPrinter(const _tagOVS_PRINTER_* printer);
// Re-checks a recorded USB printer; see ovsCheckUsbPrinter. Takes the library
// mutex itself.
int discCheckUsbPrinter(_tagOVS_PRINTER_* printer, OVS_FIND_CALLBACK callback);
// Frees every listed printer; count 0.
void discClearList(void);
// Frees the record's media information; the limits return to their
// defaults (JPEG size limit 3145728, 360 dpi).
void discClearMedia(OVS_PRINTER_INFO* record);
// The information id from the printer by its transport. -1011 unless
// bidirectional, -1000 for other kinds, or the transport's code. A network
// printer's request runs on a copy of the record with the library mutex
// let go.
int discRequestInfo(OVS_PRINTER_INFO* record, int id, unsigned char** reply, int* length);
// The job operations of the record's transport into ops. 0, or -1000 for
// kinds without any.
int discBindJobOps(OVS_PRINTER_INFO* record, OVS_JOB_OPS* ops);
// A record for a network printer given by address text (optionally ":port"),
// listed without report, in *record. 0, -1200, -1304, -1352, -1001.
int discPrinterFromAddress(const _tagOVS_PRINTER_* printer, OVS_PRINTER_INFO** record);
// 1 when the first listed printer with the address (and model, when not
// null) has transport bits not above the kind's.
int discIsListed(const char* address, const char* model, int kind);
// Control command 8 to the current printer by its transport; 0 for others.
// A network printer's command runs with the library mutex let go.
int discSendContinue(void);

// Number of listed printers.
int discCount(void);
