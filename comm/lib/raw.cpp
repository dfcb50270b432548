// Raw jobs to network printers (port 9100): a plain TCP connection, opened
// only while a bidirectional printer is ready.
#include "comm/lib/net_jobs_private.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/snmp_discovery.h"
#include "comm/lib/sockets.h"

namespace {

// Raw jobs are run by handing a fixed transport description to the shared network job code, which
// calls back into rawConnect when it needs a connection. Searches go to the SNMP code with the raw
// port and kind filled in. Status, information and command requests share one table of operations,
// which rawBindStatusOps refills for a printer's model.
constexpr int kStateReady = 16;

// Starts filled: rawConnect queries the status before any printer is bound.
OVS_STATUS_OPS s_statusOps = {snmpGetStatus, snmpGetStatusAt, snmpGetInfo, snmpSendCommand, 0};
// Holds the address of s_statusOps, not a copy, so a later rawBindStatusOps takes effect here
// without touching the transport.
const OVS_NET_TRANSPORT kTransport = {OVS_KIND_RAW, rawConnect, &s_statusOps};

}  // namespace

// Does nothing when a job socket is already open, so it can be called repeatedly. The socket
// reaches the connection only after connect succeeds; on every failure jobSocket stays -1 and a
// later call starts afresh.
int rawConnect(OVS_NET_CONNECTION* connection, OVS_PRINTER_INFO* printer) {
    if (connection->jobSocket != -1) {
        return 0;
    }
    // A printer that cannot answer is connected without a status check. For the others a failed
    // query returns its own code, while an answered state other than 16 gives OVS_RC_NOT_READY.
    if (netIsBidirectional(printer)) {
        OVS_STATUS status;
        int result = rawJobGetStatusEx(printer, &status, nullptr, nullptr);
        if (result != 0) {
            return result;
        }
        if (status.state != kStateReady) {
            return OVS_RC_NOT_READY;
        }
    }
    int socket = osSocketTable.open(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
    if (socket < 0) {
        return OVS_RC_COMM_ERROR;
    }
    if (osSocketTable.connect(socket, printer->address, printer->tcpPort) != 0) {
        osSocketTable.close(socket);
        return OVS_RC_COMM_ERROR;
    }
    connection->jobSocket = socket;
    // These marks describe what was sent on one connection, so a new socket starts with both
    // cleared.
    connection->resetSent = 0;
    connection->pageEnded = 0;
    return 0;
}

int rawCloseSocket(OVS_NET_CONNECTION* connection) {
    return netCloseJobSocket(connection);
}

int rawJobOpen(OVS_PRINTER_INFO* printer, int /*initFlags*/) {
    return netJobOpen(&kTransport, printer);
}

int rawJobClose(OVS_PRINTER_INFO* /*printer*/, int /*initFlags*/) {
    return netJobClose(&kTransport);
}

int rawJobReopen(OVS_PRINTER_INFO* printer, int /*initFlags*/) {
    return netJobReopen(&kTransport, printer);
}

int rawJobWrite(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written) {
    return netJobWrite(&kTransport, printer, bytes, length, written);
}

int rawJobReset(OVS_PRINTER_INFO* printer, int headerSent) {
    return netJobReset(&kTransport, printer, headerSent);
}

int rawPageStart(OVS_PRINTER_INFO* printer) {
    return netPageStart(&kTransport, printer);
}

int rawPageEnd(OVS_PRINTER_INFO* /*printer*/) {
    return netPageEnd(&kTransport);
}

int rawJobGetStatus(OVS_PRINTER_INFO* printer, OVS_STATUS* status) {
    return netJobGetStatus(&kTransport, printer, status);
}

int rawJobGetStatusEx(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing, int* ended) {
    return netJobGetStatusEx(&kTransport, printer, status, printing, ended);
}

int rawGetPort(void) {
    return RAW_PORT;
}

int rawProbe(int* socket, const char* address, int broadcast) {
    return snmpProbe(socket, address, broadcast);
}

int rawCollect(int socket, OVS_PRINTER_INFO** record) {
    return snmpCollect(socket, RAW_PORT, OVS_KIND_RAW, record);
}

int rawProbeClose(int socket) {
    return snmpProbeClose(socket);
}

int rawFindPrinterById(const char* printerId, int timeoutMs, OVS_PRINTER_INFO** record) {
    return snmpFindPrinterById(printerId, RAW_PORT, OVS_KIND_RAW, timeoutMs, record);
}

// Goes through the table rather than calling snmpGetInfo directly, so it follows whatever
// operations are bound.
int rawGetInfo(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length) {
    return s_statusOps.getInfo(printer, id, buffer, length);
}

int rawSendCommand(OVS_PRINTER_INFO* printer, int number) {
    return s_statusOps.sendCommand(printer, number);
}

void rawBindStatusOps(const OVS_PRINTER_INFO* printer) {
    snmpInitStatusOps(&s_statusOps, printer->modelId);
}
