// What the LPR and raw transports share: the current job connection and the
// job operations, parametrised by the transport.
#pragma once

#include "comm/lib/net_jobs.h"
#include "comm/lib/snmp.h"

typedef struct _tagOVS_NET_TRANSPORT {
    unsigned int kind;  // OVS_KIND_LPR or OVS_KIND_RAW
    int (*connect)(OVS_NET_CONNECTION* connection, OVS_PRINTER_INFO* printer);
    OVS_STATUS_OPS* statusOps;
} OVS_NET_TRANSPORT;

// The current job connection and the kind of the transport that opened it.
extern OVS_NET_CONNECTION* netCurrentConnection;
extern unsigned int netCurrentKind;
// The LPR job counter (0 at start).
extern int lprJobNumber;

int netJobOpen(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer);
int netJobClose(const OVS_NET_TRANSPORT* transport);
int netJobReopen(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer);
int netJobWrite(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer,
                const unsigned char* bytes, int length, int* written);
int netJobReset(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer, int headerSent);
int netPageStart(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer);
int netPageEnd(const OVS_NET_TRANSPORT* transport);
int netJobGetStatus(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer,
                    OVS_STATUS* status);
int netJobGetStatusEx(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer,
                      OVS_STATUS* status, int* printing, int* ended);
// Shuts down both sides and closes the job socket; the close's result.
int netCloseJobSocket(OVS_NET_CONNECTION* connection);
bool netIsBidirectional(const OVS_PRINTER_INFO* printer);
