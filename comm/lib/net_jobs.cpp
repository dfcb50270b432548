// The job operations the LPR and raw transports share.
#include <cstring>

#include "comm/lib/library.h"
#include "comm/lib/net_jobs_private.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/sockets.h"
#include "comm/lib/usb.h"

// Runs a network print job for whichever transport is passed in. netJobOpen allocates the
// connection, records it with the transport's kind and calls the transport's connect; the later
// operations find it through OwnConnection, so a call from the other transport gets OVS_RC_NO_JOB.
// Page end and reset close the job socket but keep the connection, and page start and reopen go
// through connect again. The connection is freed by netJobClose or by a failed open. Nothing here
// takes a lock, so callers must serialise their calls.
OVS_NET_CONNECTION* netCurrentConnection = nullptr;
unsigned int netCurrentKind = 0;

namespace {

constexpr int kWriteWaitBidirectionalMs = 100;
constexpr int kWriteWaitMs = 180000;
constexpr int kStateReady = 16;
constexpr int kStateBusy = 8;
constexpr int kErrorNoJob = 100;
constexpr int kCancelReset = -300;

// The current connection when the transport opened it, else null.
OVS_NET_CONNECTION* OwnConnection(const OVS_NET_TRANSPORT* transport) {
    return netCurrentKind == transport->kind ? netCurrentConnection : nullptr;
}

// Leaves the sockets alone; callers close both first, because the handles are stored in the block
// being freed.
void FreeCurrent(void) {
    osSystemTable.free(netCurrentConnection);
    netCurrentConnection = nullptr;
    netCurrentKind = 0;
}

}  // namespace

bool netIsBidirectional(const OVS_PRINTER_INFO* printer) {
    return (printer->kind & OVS_INIT_BIDIRECTIONAL) != 0;
}

int netCloseJobSocket(OVS_NET_CONNECTION* connection) {
    // The -1 mark makes the call repeatable: a job close after a page end finds the socket closed
    // and answers 0.
    if (connection->jobSocket == -1) {
        return 0;
    }
    osSocketTable.shutdown(connection->jobSocket, OVS_SOCK_SHUT_SEND);
    osSocketTable.shutdown(connection->jobSocket, OVS_SOCK_SHUT_RECEIVE);
    osSocketTable.shutdown(connection->jobSocket, OVS_SOCK_SHUT_BOTH);
    int result = osSocketTable.close(connection->jobSocket);
    // Marked closed even when the close fails, so the same descriptor number is not closed a
    // second time after the system has reused it.
    connection->jobSocket = -1;
    return result;
}

int netJobOpen(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer) {
    // Looks at the pointer, not the kind: an open LPR job also blocks a raw open.
    if (netCurrentConnection != nullptr) {
        return OVS_RC_JOB_OPEN;
    }
    void* block = osSystemTable.alloc(sizeof(OVS_NET_CONNECTION));
    if (block == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    // The new block has no defined contents. Setting both sockets to -1 before anything can fail
    // lets the clean-up below tell opened sockets from unopened ones.
    netCurrentConnection = static_cast<OVS_NET_CONNECTION*>(block);
    *netCurrentConnection = {-1, -1, 0, 0};
    netCurrentKind = transport->kind;
    int result = transport->connect(netCurrentConnection, printer);
    if (result == 0 && netIsBidirectional(printer)) {
        result = snmpOpenSocket(&netCurrentConnection->snmpSocket);
    }
    // Also reached when connect succeeded and the SNMP socket failed; the job socket is then open
    // and is closed here.
    if (result != 0) {
        netCloseJobSocket(netCurrentConnection);
        snmpCloseSocket(&netCurrentConnection->snmpSocket);
        FreeCurrent();
    }
    return result;
}

int netJobClose(const OVS_NET_TRANSPORT* transport) {
    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    if (connection == nullptr) {
        return OVS_RC_NO_JOB;
    }
    netCloseJobSocket(connection);
    snmpCloseSocket(&connection->snmpSocket);
    FreeCurrent();
    return 0;
}

int netJobReopen(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer) {
    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    if (connection == nullptr) {
        return OVS_RC_NO_JOB;
    }
    return transport->connect(connection, printer);
}

int netJobWrite(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer,
                const unsigned char* bytes, int length, int* written) {
    *written = 0;
    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    if (connection == nullptr) {
        return OVS_RC_NO_JOB;
    }
    // The short wait suits a caller that tries again, as libWritePaced does on -2. It gives a
    // one-way printer a single write, which therefore waits up to three minutes.
    int waitMs = netIsBidirectional(printer) ? kWriteWaitBidirectionalMs : kWriteWaitMs;
    int sent = osSocketTable.send(connection->jobSocket, bytes, length, waitMs);
    // Passed on unchanged with *written still 0, so the caller can offer the same bytes again;
    // other negative results become OVS_RC_COMM_ERROR. A short send counts as success: 4096 of
    // 10000 bytes answers 0 with *written 4096.
    if (sent == -2) {
        return -2;
    }
    if (sent < 0) {
        return OVS_RC_COMM_ERROR;
    }
    *written = sent;
    return 0;
}

int netJobReset(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer, int headerSent) {
    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    if (connection == nullptr) {
        return OVS_RC_NO_JOB;
    }
    int result = 0;
    // A job the printer has already cancelled needs no reset.
    if (headerSent && ovsLibrary.job.cancelled == 0) {
        result = transport->statusOps->sendCommand(printer, SNMP_COMMAND_JOB_RESET);
    }
    // Set even when the command was skipped or failed; netJobGetStatusEx reads it to report the
    // job as ended.
    connection->resetSent = 1;
    netCloseJobSocket(connection);
    return result;
}

int netPageStart(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer) {
    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    if (connection == nullptr) {
        return OVS_RC_NO_JOB;
    }
    connection->pageEnded = 0;
    return transport->connect(connection, printer);
}

int netPageEnd(const OVS_NET_TRANSPORT* transport) {
    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    if (connection == nullptr) {
        return OVS_RC_NO_JOB;
    }
    // Keeps *printing at 1 in netJobGetStatusEx although the job socket is now closed;
    // netPageStart clears it.
    connection->pageEnded = 1;
    netCloseJobSocket(connection);
    return 0;
}

int netJobGetStatus(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer,
                    OVS_STATUS* status) {
    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    if (connection == nullptr) {
        return OVS_RC_NO_JOB;
    }
    std::memset(status, 0, sizeof(*status));
    const OVS_STATUS_OPS* ops = transport->statusOps;
    return ops->getStatus(connection->snmpSocket, printer->address, ops->modelId, status);
}

int netJobGetStatusEx(const OVS_NET_TRANSPORT* transport, OVS_PRINTER_INFO* printer,
                      OVS_STATUS* status, int* printing, int* ended) {
    if (!netIsBidirectional(printer)) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    // With 0xFF in place, a field the query does not write matches neither kStateBusy nor
    // kStateReady.
    std::memset(status, 0xFF, sizeof(*status));
    int socket = -1;
    int result = snmpOpenSocket(&socket);
    if (result != 0) {
        return result;
    }
    const OVS_STATUS_OPS* ops = transport->statusOps;
    result = ops->getStatus(socket, printer->address, ops->modelId, status);

    OVS_NET_CONNECTION* connection = OwnConnection(transport);
    // A connection whose job socket is closed, as after a page end, does not count as an open job.
    bool jobOpen = connection != nullptr && connection->jobSocket != -1;
    // A printer that is busy while no job of ours runs is busy for another.
    if (!jobOpen && status->state == kStateBusy && status->error == 0) {
        status->state = 1;
        status->error = kErrorNoJob;
    }
    if (printing != nullptr && ended != nullptr) {
        if (result != 0) {
            *printing = 0;
            *ended = 0;
        } else {
            *printing = jobOpen || status->state == kStateReady ||
                        (connection != nullptr && connection->pageEnded);
            *ended = 0;
            // After a reset the job reads as ended until the printer reports state 16. A reading
            // of 8 gives *ended 1; a following 16 drops the mark and gives *ended 0.
            if (connection != nullptr && connection->resetSent) {
                if (status->state == kStateReady) {
                    connection->resetSent = 0;
                } else {
                    *ended = 1;
                }
            } else if (connection != nullptr && status->cancel == kCancelReset) {
                *ended = 1;
            }
        }
    }
    snmpCloseSocket(&socket);
    return result;
}
