// LPR jobs to network printers (port 515): the receive-job preamble with its
// control file, and the LPR entries of the job operations.
#include <cstdio>
#include <cstring>

#include "comm/lib/net_jobs_private.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/snmp_discovery.h"
#include "comm/lib/sockets.h"

// Starts an LPR job as a dialogue in which the printer must acknowledge each step before the next
// is sent, and leaves the socket open for the job's data. The job entries pass kTransport to the
// shared network job code, which gets the preamble and the status operations from it. Status and
// discovery go by SNMP instead. The job number and s_statusOps are shared by the whole process and
// not locked here, so callers must keep jobs apart.
int lprJobNumber = 0;

namespace {

constexpr int kWorkSize = 512;
constexpr int kSendWaitMs = 500;
constexpr int kAcknowledgeWaitMs = 5000;
constexpr int kJobNumberLimit = 1000;
const char* const kQueue = "P1";
const char* const kHost = "zcmpr-lib";
const char* const kUser = "orvik";
const char* const kSourceName = "orvik.prn";
// The data file is announced larger than any job, which then ends with the
// connection.
const char* const kDataSize = "1073741824000";

// Starts filled, so status queries work before a printer is bound.
OVS_STATUS_OPS s_statusOps = {snmpGetStatus, snmpGetStatusAt, snmpGetInfo, snmpSendCommand, 0};
// The record is constant, but it points to the changeable s_statusOps, so a later lprBindStatusOps
// takes effect through it.
const OVS_NET_TRANSPORT kTransport = {OVS_KIND_LPR, lprSendPreamble, &s_statusOps};

bool SendAll(int socket, const unsigned char* bytes, int length) {
    // A partly sent block counts as failure; the rest is not tried again.
    return osSocketTable.send(socket, bytes, length, kSendWaitMs) == length;
}

bool SendText(int socket, const char* text) {
    return SendAll(socket, reinterpret_cast<const unsigned char*>(text),
                   static_cast<int>(std::strlen(text)));
}

// A positive acknowledgement: at least one byte, the first 0.
bool Acknowledged(int socket, unsigned char* work) {
    // The length is tested first, so work[0] is not read when a timeout or a closed connection
    // brought no byte.
    return osSocketTable.recv(socket, work, kWorkSize, kAcknowledgeWaitMs) >= 1 && work[0] == 0;
}

// The exchanges of the preamble on a connected socket.
bool RunPreamble(int socket, char* work) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(work);
    std::snprintf(work, kWorkSize, "\x02%s\n", kQueue);
    // The same buffer holds the command and then its reply. That works because the command is
    // already sent and the next one is formatted afresh.
    if (!SendText(socket, work) || !Acknowledged(socket, bytes)) {
        return false;
    }
    // One number serves both names, which ties the files together: 7 gives dfA7zcmpr-lib and
    // cfA7zcmpr-lib.
    int number = lprNextJobNumber();
    char dataFile[32];
    char controlName[32];
    std::snprintf(dataFile, sizeof(dataFile), "dfA%d%s", number, kHost);
    std::snprintf(controlName, sizeof(controlName), "cfA%d%s", number, kHost);
    char control[160];
    int controlLength = std::snprintf(control, sizeof(control), "H%s\nP%s\nv%s\nU%s\nN%s\n", kHost,
                                      kUser, dataFile, dataFile, kSourceName);
    // The announced length leaves out the terminating zero, though the send below adds 1 to
    // include it. For job 7 the lines are 11, 7, 15, 15 and 11 bytes, so 59 is announced and 60
    // bytes go out.
    std::snprintf(work, kWorkSize, "\x02%d %s\n", controlLength, controlName);
    if (!SendText(socket, work) || !Acknowledged(socket, bytes)) {
        return false;
    }
    // The control file goes with one zero byte behind it.
    if (!SendAll(socket, reinterpret_cast<const unsigned char*>(control), controlLength + 1) ||
        !Acknowledged(socket, bytes)) {
        return false;
    }
    std::snprintf(work, kWorkSize, "\x03%s %s\n", kDataSize, dataFile);
    return SendText(socket, work) && Acknowledged(socket, bytes);
}

}  // namespace

int lprNextJobNumber(void) {
    // Runs 1, 2 ... 999, 0 and round again, so the number never takes more than three digits in
    // the file names.
    lprJobNumber = (lprJobNumber + 1) % kJobNumberLimit;
    return lprJobNumber;
}

int lprSendPreamble(OVS_NET_CONNECTION* connection, OVS_PRINTER_INFO* printer) {
    // A socket of -1 means no connection. With any other value the preamble is taken as done, so a
    // repeated call does not start a second job.
    if (connection->jobSocket != -1) {
        return 0;
    }
    char* work = static_cast<char*>(osSystemTable.alloc(kWorkSize));
    if (work == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    connection->jobSocket =
        osSocketTable.open(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
    // The tests stop at the first failure, so connect and the preamble are not tried on a socket
    // that did not open.
    bool done =
        connection->jobSocket >= 0 &&
        osSocketTable.connect(connection->jobSocket, printer->address, printer->tcpPort) == 0 &&
        RunPreamble(connection->jobSocket, work);
    osSystemTable.free(work);
    if (!done) {
        // A failed open also comes this way, so lprCloseSocket has to cope with a negative socket.
        lprCloseSocket(connection);
        return OVS_RC_COMM_ERROR;
    }
    connection->resetSent = 0;
    connection->pageEnded = 0;
    return 0;
}

int lprCloseSocket(OVS_NET_CONNECTION* connection) {
    return netCloseJobSocket(connection);
}

// The unused flags here and in the close and reopen entries keep the signatures that the
// OVS_JOB_OPS slots ask for.
int lprJobOpen(OVS_PRINTER_INFO* printer, int /*initFlags*/) {
    return netJobOpen(&kTransport, printer);
}

int lprJobClose(OVS_PRINTER_INFO* /*printer*/, int /*initFlags*/) {
    return netJobClose(&kTransport);
}

int lprJobReopen(OVS_PRINTER_INFO* printer, int /*initFlags*/) {
    return netJobReopen(&kTransport, printer);
}

int lprJobWrite(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written) {
    return netJobWrite(&kTransport, printer, bytes, length, written);
}

int lprJobReset(OVS_PRINTER_INFO* printer, int headerSent) {
    return netJobReset(&kTransport, printer, headerSent);
}

int lprPageStart(OVS_PRINTER_INFO* printer) {
    return netPageStart(&kTransport, printer);
}

int lprPageEnd(OVS_PRINTER_INFO* /*printer*/) {
    return netPageEnd(&kTransport);
}

int lprJobGetStatus(OVS_PRINTER_INFO* printer, OVS_STATUS* status) {
    return netJobGetStatus(&kTransport, printer, status);
}

int lprJobGetStatusEx(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing, int* ended) {
    return netJobGetStatusEx(&kTransport, printer, status, printing, ended);
}

int lprGetPort(void) {
    return LPR_PORT;
}

int lprProbe(int* socket, const char* address, int broadcast) {
    return snmpProbe(socket, address, broadcast);
}

int lprCollect(int socket, OVS_PRINTER_INFO** record) {
    return snmpCollect(socket, LPR_PORT, OVS_KIND_LPR, record);
}

int lprProbeClose(int socket) {
    return snmpProbeClose(socket);
}

int lprFindPrinterById(const char* printerId, int timeoutMs, OVS_PRINTER_INFO** record) {
    return snmpFindPrinterById(printerId, LPR_PORT, OVS_KIND_LPR, timeoutMs, record);
}

int lprGetInfo(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length) {
    // Goes through the table, not straight to snmpGetInfo, so that the binding made for the
    // printer's model is used.
    return s_statusOps.getInfo(printer, id, buffer, length);
}

int lprSendCommand(OVS_PRINTER_INFO* printer, int number) {
    return s_statusOps.sendCommand(printer, number);
}

void lprBindStatusOps(const OVS_PRINTER_INFO* printer) {
    // Rebinds the single table for all LPR printers; queries to a printer of another model need it
    // bound again first.
    snmpInitStatusOps(&s_statusOps, printer->modelId);
}
