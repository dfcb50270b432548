// Internals of the discovery module shared with the library's entries and
// with tests: installing the found-printer list, the network transports a
// network search may use, and the network half's calls by transport.
#pragma once

#include "comm/lib/discovery.h"

// Makes infoPrinterList reach the found-printer list.
void discInstallList(void);

// A network transport of the network search (slot 0 LPR, 1 raw; only LPR
// is searched).
typedef struct _tagOVS_NET_SEARCH_TRANSPORT {
    int kind;  // 0: none
    int (*probe)(int* socket, const char* address, int broadcast);
    int (*collect)(int socket, OVS_PRINTER_INFO** record);
    int (*close)(int socket);
} OVS_NET_SEARCH_TRANSPORT;

// Replaces a slot; null empties it. Tests install fakes here.
void discSetNetTransport(int slot, const OVS_NET_SEARCH_TRANSPORT* transport);

// Whether the socket table holds the slots the network half uses: only an
// initialisation that enables a network transport installs them.
bool discSocketsInstalled(void);

// The LPR module's parts that discovery reaches by transport. Their waits
// run without the library mutex; what they read of a listed record is
// copied first.
int discFindNetworkPrinterById(const char* devicePart, int timeoutMs, OVS_PRINTER_INFO** record);
int discRequestNetworkInfo(OVS_PRINTER_INFO* record, int id, unsigned char** reply, int* length);
int discBindNetworkJobOps(OVS_PRINTER_INFO* record, OVS_JOB_OPS* ops);
int discSendNetworkCommand(OVS_PRINTER_INFO* record, int number);
// The network job connection of a raw job to the current printer. Open
// and write let go of the library mutex, so only ovsRawJobMutex keeps
// another raw job off the connection; close runs under the library mutex.
int discOpenNetworkJob(OVS_PRINTER_INFO* record);
int discWriteNetworkJob(const unsigned char* bytes, int length, int* written);
int discCloseNetworkJob(void);
// The status reply of a network printer over SNMP. No lock needed.
int discGetNetworkStatus(const _tagOVS_PRINTER_* printer, unsigned char* buffer, int size,
                         int* length);
// One UDP exchange with port 161 of address: the request is sent (500 ms)
// and one answer received (500 ms), each again after 1500 ms while attempts
// remain (tries / 2 in all, shared). Only a GetResponse from the address's
// port 161 with the request's id is taken; other datagrams are dropped. 0, or
// -1100 (also for a request that is no SNMP message). No lock needed.
int discNetworkExchange(const char* address, const unsigned char* request, unsigned char* reply,
                        int length, int size, int* replyLength, int tries);
