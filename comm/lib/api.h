// The communication library's entries that the program calls: initialisation
// and release, search and location, the command entries that carry printer
// commands over USB and the network, the raw jobs those use and the status
// reply. Every entry returns an ovsResultCodes value (result_codes.h) and
// takes the library mutex itself; none may be called with it held.
#pragma once

#include "comm/lib/exported_printer.h"
#include "comm/lib/library.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"

// Kinds of a location request.
enum {
    OVS_PROBE_BY_ID = 1,
    OVS_PROBE_BY_ADDRESS = 2,
};

constexpr int OVS_PROBE_ADDRESS_SIZE = 124;

// The argument of ovsLocatePrinter. The target starts at offset 12: a
// printer ID text for kind 1; for kind 2 the protocol bits to query (0x40,
// 0x80) followed by the dotted IPv4 address at offset 16.
typedef struct _tagOVS_PROBE_REQUEST {
    int reserved;  // ignored; the search writes 1
    int kind;      // OVS_PROBE_BY_*
    int timeoutMs;
    union {
        char printerId[128];
        struct {
            int protocol;
            char address[OVS_PROBE_ADDRESS_SIZE];
        } byAddress;
    } target;
} OVS_PROBE_REQUEST;

// Callback answers.
constexpr int OVS_FIND_GO_ON = -20;
constexpr int OVS_FIND_STOP = -30;

// --- initialisation ---

// Installs the built-in tables (USB with flags 0x10, sockets with any of
// 0xC0) and the caller's find callback (second slot of system, which may be
// null), empties the found-printer list and clears the job state. 0, or
// -1050 when already initialised (nothing changes).
int ovsInitLibrary(int flags, const OVS_SYSTEM_TABLE* system);
// The same with the caller's tables, checked slot by slot first (-1050,
// -1200, -1201..-1234, -1001); the found-printer list is kept.
int ovsInitLibraryEx(int flags, const OVS_USB_PORT_TABLE* usb, const OVS_SOCKET_TABLE* sockets,
                     const OVS_SYSTEM_TABLE* system, int reserved0, int reserved1);
// Ends an open job, frees the found-printer list, its records and their
// IEEE 1284.4 sessions, and forgets the current printer. 0 or -1051. Waits
// for no one: every thread that may be inside an entry or keep a listed
// record (monitoring sessions, discovery, service-data downloads, the
// request worker) must have been joined first, as the process's stop
// sequence does before PseudoPrinter::EndAll calls this.
int ovsReleaseLibrary(void);

// --- search ---

// Searches the transports (0x10 USB, 0x40/0x80 network) for up to timeoutMs;
// every printer found reaches the find callback, which runs without the
// library mutex and may call the library. 0 when the found-printer list
// holds a printer afterwards, -1300 when not, -1051, -1053, -1200, 42 when
// the callback answered -30, or a transport's failure.
int ovsSearchPrinters(int transports, int timeoutMs);
// One printer by printer ID (kind 1) or address (kind 2); found printers
// are listed and reported. 0, -1301, -1051, -1053, -1302, or the probe's
// code (-1300, -1303, -1304, -1010, ...).
int ovsLocatePrinter(const OVS_PROBE_REQUEST* request);
// -1051, -1305 outside a search; else 0 with both lock slots, -1012
// without. Stops nothing.
int ovsCancelSearch(void);
// Makes a listed printer (same model and address), or one given by address
// text ("a.b.c.d" or "a.b.c.d:port"), current for a print job and binds its
// job operations. 0, -1051, -1053, -1350; for an address -1200, -1304,
// -1352 or -1001; -1000 for a record of no known transport.
int ovsSelectPrinter(const _tagOVS_PRINTER_* printer);

// --- command entries ---
// tries / 2 attempts. The USB entries hold the library mutex for each
// transfer (the port is non-blocking) and let it go in every pause and
// while another thread's request has the IEEE 1284.4 session; the handle
// comes from ovsOpenUsbChannel. A printer without packet mode gives -1100
// before a byte is written.

// Writes the command on the control channel and reads one reply. 0 or
// -1100. Up to 2000 ms between attempts.
int ovsControlCommand(_tagOVS_PRINTER_* printer, int handle, const unsigned char* command,
                      unsigned char* reply, int length, int size, int* replyLength, int tries);
// Writes the command in a remote-mode block closed by the status marker on
// the data channel and collects the replies up to the marker's answer, which
// is not kept. 0 or -1100 (also when the replies fill the buffer first).
int ovsRemoteCommand(_tagOVS_PRINTER_* printer, int handle, const unsigned char* command,
                     unsigned char* reply, int length, int size, int* replyLength, int tries);
// Variant 0: the command in a plain remote-mode block on the data channel;
// variant 1: the block behind the packet-mode exit as a raw job. 0, -1100,
// or the job start's code.
int ovsSendRemoteBlock(_tagOVS_PRINTER_* printer, int handle, const unsigned char* command,
                       int length, int variant, int tries);
// Transport 0: the request in a plain remote-mode block as a raw network
// job to the listed printer (under ovsRawJobMutex): 0, ovsBeginRawJob's
// codes, -1100, or -2 when the write timed out. Any other transport: one
// UDP exchange with port 161 of address, without the library mutex; only a
// GetResponse from there with the request's id is the reply. Each send and
// receive waits up to 500 ms, with a 1500 ms pause before each further
// attempt. 0 or -1100 (also without a socket table, or when the request's
// id does not read).
int ovsNetCommand(_tagOVS_PRINTER_* printer, const char* address, const unsigned char* request,
                  unsigned char* reply, int length, int size, int* replyLength, int transport,
                  int tries);
// The printer's raw "ST2" status reply into buffer: USB by its port mode
// (under the library mutex), other printers over SNMP (without it). -1000
// for a null printer or buffer, -1100 without a socket table, else the
// layer's code.
int ovsGetStatusReply(int handle, const _tagOVS_PRINTER_* printer, unsigned char* buffer, int size,
                      int* replyLength);

// --- raw jobs ---
// Caller holds ovsRawJobMutex from begin to end, not the library mutex.

// Makes the listed printer with the record's model and address current,
// checks its language and the attributes and opens the job (USB: a raw-job
// record for handle; LPR: the job connection). 0, -1351, -1015, attribute
// codes, -1003 for a transport failure, or the open's code.
int ovsBeginRawJob(int handle, const OVS_JOB_ATTRIBUTES* attributes,
                   const _tagOVS_PRINTER_* printer);
// Closes what ovsBeginRawJob opened and clears the job state. 0.
int ovsEndRawJob(const _tagOVS_PRINTER_* printer);
// Ends the job in progress: -1052 without one, otherwise 0.
int ovsEndJob(void);

// --- USB re-check ---

// Re-checks a recorded USB printer before it is opened (see
// discCheckUsbPrinter): 0, 100 when another process holds its node, -1211
// when it was found again with another device (record updated), -1051.
// The re-search, up to 5000 ms, reports through refresh.
int ovsCheckUsbPrinter(_tagOVS_PRINTER_* printer, OVS_FIND_CALLBACK refresh);
