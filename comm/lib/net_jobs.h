// Print jobs to network printers over TCP: LPR (port 515, kind 0x40) with
// its job preamble, and raw jobs (port 9100, kind 0x80); their job
// operations, status through SNMP, and the discovery wrappers that search
// for printers of their kind. The job connection and the job number belong
// to the library's state: a print job reaches them under the library mutex,
// a raw job with it let go, one raw job at a time under ovsRawJobMutex.
#pragma once

#include "comm/lib/common.h"
#include "comm/lib/printer_info.h"

typedef struct _tagOVS_NET_CONNECTION {
    int jobSocket;   // -1 while closed
    int snmpSocket;  // -1 while closed
    int resetSent;
    int pageEnded;
} OVS_NET_CONNECTION;

constexpr unsigned short LPR_PORT = 515;
constexpr unsigned short RAW_PORT = 9100;

// --- job operations ---
// `printer` is the library's current printer; it is bidirectional when its
// kind carries the initialisation flag 0x02. Every entry but open answers
// -1052 without a current job connection.

// Makes a connection current and connects (LPR: runs the preamble), with a
// UDP socket for status when bidirectional. On failure nothing stays open or
// current. 0, -1001, -1053 (a connection is current), -1100; raw also -1003
// and the status query's code.
int lprJobOpen(OVS_PRINTER_INFO* printer, int initFlags);
int rawJobOpen(OVS_PRINTER_INFO* printer, int initFlags);
// Closes both sockets and frees the connection. 0.
int lprJobClose(OVS_PRINTER_INFO* printer, int initFlags);
int rawJobClose(OVS_PRINTER_INFO* printer, int initFlags);
// Connects again when the job socket is closed.
int lprJobReopen(OVS_PRINTER_INFO* printer, int initFlags);
int rawJobReopen(OVS_PRINTER_INFO* printer, int initFlags);
// One send of the bytes, waiting 100 ms for the socket when bidirectional,
// 180000 ms otherwise. *written: the count sent. 0, -2 (time-out, nothing
// counted), -1100.
int lprJobWrite(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written);
int rawJobWrite(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written);
// headerSent: the job's start commands went out; then, unless the job has
// been cancelled (the cancelled mark of the library's job state), the reset
// command goes to the printer over SNMP. The job socket is closed in any
// case. 0, or the command's -1100.
int lprJobReset(OVS_PRINTER_INFO* printer, int headerSent);
int rawJobReset(OVS_PRINTER_INFO* printer, int headerSent);
// Page start connects again when the job socket is closed (LPR: a new job
// number); page end closes it.
int lprPageStart(OVS_PRINTER_INFO* printer);
int rawPageStart(OVS_PRINTER_INFO* printer);
int lprPageEnd(OVS_PRINTER_INFO* printer);
int rawPageEnd(OVS_PRINTER_INFO* printer);
// The status over the connection's SNMP socket (zeroed first).
int lprJobGetStatus(OVS_PRINTER_INFO* printer, OVS_STATUS* status);
int rawJobGetStatus(OVS_PRINTER_INFO* printer, OVS_STATUS* status);
// The status on a socket of its own, with whether printing goes on and
// whether the job ended (both outs or neither). Also without a connection.
// -1011 unless bidirectional; -1100 or the query's code.
int lprJobGetStatusEx(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing, int* ended);
int rawJobGetStatusEx(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing, int* ended);

// --- connecting ---

// The LPR preamble when the job socket is closed: receive-job for queue
// "P1", the control file and the announcement of the data file, each
// acknowledged within 5000 ms. 0, -1001, -1100 (the job socket closed).
int lprSendPreamble(OVS_NET_CONNECTION* connection, OVS_PRINTER_INFO* printer);
// The next LPR job number: 1, 2, ... 999, 0, 1, ...
int lprNextJobNumber(void);
// Connects to the printer's port when the job socket is closed; a
// bidirectional printer must report state 16 first (-1003). 0, -1100 or the
// status query's code.
int rawConnect(OVS_NET_CONNECTION* connection, OVS_PRINTER_INFO* printer);
// Shuts down and closes an open job socket: the close's result, 0 when closed.
int lprCloseSocket(OVS_NET_CONNECTION* connection);
int rawCloseSocket(OVS_NET_CONNECTION* connection);

// --- ports, discovery, status operations ---

int lprGetPort(void);
int rawGetPort(void);
int lprProbe(int* socket, const char* address, int broadcast);
int lprCollect(int socket, OVS_PRINTER_INFO** record);
int lprProbeClose(int socket);
int lprFindPrinterById(const char* printerId, int timeoutMs, OVS_PRINTER_INFO** record);
int rawProbe(int* socket, const char* address, int broadcast);
int rawCollect(int socket, OVS_PRINTER_INFO** record);
int rawProbeClose(int socket);
int rawFindPrinterById(const char* printerId, int timeoutMs, OVS_PRINTER_INFO** record);
// The SNMP information and command operations of the transport.
int lprGetInfo(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length);
int lprSendCommand(OVS_PRINTER_INFO* printer, int number);
int rawGetInfo(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length);
int rawSendCommand(OVS_PRINTER_INFO* printer, int number);
// Binds the transport's status operations to the printer's model id.
void lprBindStatusOps(const OVS_PRINTER_INFO* printer);
void rawBindStatusOps(const OVS_PRINTER_INFO* printer);
