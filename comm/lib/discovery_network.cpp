// Discovery's calls into the network half: the LPR transport's search,
// information, job and command parts, the status reply over SNMP, and the
// one UDP exchange that carries the bridge's SNMP requests. Their waits on a
// printer (socket time-outs of up to 5 s, LPR acknowledgements, 1500 ms
// pauses) run without the library mutex, so one silent printer holds up no
// other.
#include <cstring>

#include "comm/lib/discovery_private.h"
#include "comm/lib/net_jobs.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/snmp.h"

namespace {

// Each send and each receive of an exchange waits this long; a failed one is
// tried again after the pause while attempts remain.
constexpr int kExchangeWaitMs = 500;
constexpr unsigned int kExchangePauseMs = 1500;
// Without a clock a receive window is bounded by reads instead.
constexpr int kReadsWithoutClock = 64;
// Dotted IPv4 text and its terminator.
constexpr int kAddressTextSize = 16;

// What a network transport reads of a printer, copied so that its waits can
// run without the library mutex while the listed record stays the list's.
OVS_PRINTER_INFO TargetOf(const OVS_PRINTER_INFO* printer) {
    OVS_PRINTER_INFO target;
    std::memset(&target, 0, sizeof(target));
    target.kind = printer->kind;
    target.capabilities = printer->capabilities;
    target.tcpPort = printer->tcpPort;
    target.language = printer->language;
    target.modelId = printer->modelId;
    std::memcpy(target.address, printer->address, sizeof(target.address));
    std::memcpy(target.model, printer->model, sizeof(target.model));
    std::memcpy(target.mac, printer->mac, sizeof(target.mac));
    target.address[sizeof(target.address) - 1] = 0;
    target.model[sizeof(target.model) - 1] = 0;
    target.mac[sizeof(target.mac) - 1] = 0;
    return target;
}

// The request id of an SNMP request as built: the message and the PDU are
// entered, version and community passed over. False when it does not read.
bool RequestIdOf(const unsigned char* request, int length, int* id) {
    int at = 0;
    for (int element = 0; element < 4; ++element) {
        int size = 0;
        int used = 0;
        if (at + 1 >= length ||
            snmpReadLength(request + at + 1, length - at - 1, &size, &used) != 0) {
            return false;
        }
        const bool enter = element == 0 || element == 3;
        at += 1 + used + (enter ? 0 : size);
    }
    int used = 0;
    return at < length && snmpReadInteger(request + at, length - at, id, &used) == 0;
}

// The answer to our request: from the printer's port 161, a GetResponse
// that carries the request's id and decodes whole. Anything else on the
// socket is not ours.
bool IsAnswer(const unsigned char* datagram, int length, const char* sender,
              unsigned short senderPort, const char* address, int id) {
    return senderPort == SNMP_PORT && std::strcmp(sender, address) == 0 &&
           snmpCheckAnswer(datagram, length, id) == 0;
}

unsigned int NowMs() {
    return osSystemTable.clock != nullptr ? osSystemTable.clock() : 0;
}

// The wait left of a receive window before its next read; 0 when spent.
int WindowLeftMs(unsigned int start, int reads) {
    if (reads == 0) {
        return kExchangeWaitMs;
    }
    if (osSystemTable.clock == nullptr) {
        return reads < kReadsWithoutClock ? kExchangeWaitMs : 0;
    }
    const unsigned int spent = osSystemTable.clock() - start;
    return spent >= static_cast<unsigned int>(kExchangeWaitMs)
               ? 0
               : kExchangeWaitMs - static_cast<int>(spent);
}

// One receive of at most 500 ms into reply. Datagrams that are not the
// answer are dropped (their bytes cleared) and the window read on. The count
// of the answer, else the last receive's result (below 1).
int ReceiveWindow(int socket, const char* address, int id, unsigned char* reply, int size) {
    const unsigned int start = NowMs();
    for (int reads = 0;; ++reads) {
        const int waitMs = WindowLeftMs(start, reads);
        if (waitMs <= 0) {
            return 0;
        }
        char sender[kAddressTextSize] = {};
        unsigned short senderPort = 0;
        const int received =
            osSocketTable.recvFrom(socket, reply, size, sender, &senderPort, waitMs);
        if (received < 1) {
            return received;
        }
        if (IsAnswer(reply, received, sender, senderPort, address, id)) {
            return received;
        }
        std::memset(reply, 0, static_cast<size_t>(received));
    }
}

// Sends the request, again after a pause while attempts remain. 0 or -1100.
int SendRequest(int socket, const char* address, const unsigned char* request, int length,
                int* attempts) {
    for (;;) {
        if (osSocketTable.sendTo(socket, request, length, address, SNMP_PORT, kExchangeWaitMs) >=
            1) {
            return 0;
        }
        if (*attempts <= 0) {
            return OVS_RC_COMM_ERROR;
        }
        cmnSleepMs(kExchangePauseMs, &osSystemTable);
        --*attempts;
    }
}

// Receives the answer with the attempts the send left. 0 or -1100.
int ReceiveAnswer(int socket, const char* address, int id, unsigned char* reply, int size,
                  int* replyLength, int* attempts) {
    for (;;) {
        *replyLength = ReceiveWindow(socket, address, id, reply, size);
        if (*replyLength >= 1) {
            return 0;
        }
        if (*attempts <= 0) {
            return OVS_RC_COMM_ERROR;
        }
        cmnSleepMs(kExchangePauseMs, &osSystemTable);
        --*attempts;
    }
}

}  // namespace

bool discSocketsInstalled(void) {
    return osSocketTable.open != nullptr && osSocketTable.close != nullptr &&
           osSocketTable.shutdown != nullptr && osSocketTable.sendTo != nullptr &&
           osSocketTable.recvFrom != nullptr && osSocketTable.setBroadcast != nullptr;
}

int discFindNetworkPrinterById(const char* devicePart, int timeoutMs, OVS_PRINTER_INFO** record) {
    *record = nullptr;
    OvsLibraryUnlock unlocked;
    return lprFindPrinterById(devicePart, timeoutMs, record);
}

int discRequestNetworkInfo(OVS_PRINTER_INFO* record, int id, unsigned char** reply, int* length) {
    OVS_PRINTER_INFO target = TargetOf(record);
    OvsLibraryUnlock unlocked;
    return lprGetInfo(&target, id, reply, length);
}

int discBindNetworkJobOps(OVS_PRINTER_INFO* record, OVS_JOB_OPS* ops) {
    ops->open = lprJobOpen;
    ops->close = lprJobClose;
    ops->reopen = lprJobReopen;
    ops->write = lprJobWrite;
    ops->reset = lprJobReset;
    ops->pageStart = lprPageStart;
    ops->pageEnd = lprPageEnd;
    ops->getStatus = lprJobGetStatus;
    ops->getStatusEx = lprJobGetStatusEx;
    lprBindStatusOps(record);
    return 0;
}

int discSendNetworkCommand(OVS_PRINTER_INFO* record, int number) {
    OVS_PRINTER_INFO target = TargetOf(record);
    OvsLibraryUnlock unlocked;
    return lprSendCommand(&target, number);
}

int discOpenNetworkJob(OVS_PRINTER_INFO* record) {
    OVS_PRINTER_INFO target = TargetOf(record);
    const int initFlags = ovsLibrary.initFlags;
    OvsLibraryUnlock unlocked;
    return lprJobOpen(&target, initFlags);
}

int discWriteNetworkJob(const unsigned char* bytes, int length, int* written) {
    *written = 0;
    if (ovsLibrary.currentPrinter == nullptr) {
        return OVS_RC_NO_JOB;
    }
    OVS_PRINTER_INFO target = TargetOf(ovsLibrary.currentPrinter);
    OvsLibraryUnlock unlocked;
    return lprJobWrite(&target, bytes, length, written);
}

int discCloseNetworkJob(void) {
    return lprJobClose(ovsLibrary.currentPrinter, ovsLibrary.initFlags);
}

int discGetNetworkStatus(const _tagOVS_PRINTER_* printer, unsigned char* buffer, int size,
                         int* length) {
    *length = 0;
    if (!discSocketsInstalled()) {
        return OVS_RC_COMM_ERROR;
    }
    return snmpGetStatusRaw(printer, buffer, size, length);
}

int discNetworkExchange(const char* address, const unsigned char* request, unsigned char* reply,
                        int length, int size, int* replyLength, int tries) {
    *replyLength = 0;
    int id = 0;
    if (address == nullptr || reply == nullptr || size <= 0 || !discSocketsInstalled() ||
        !RequestIdOf(request, length, &id)) {
        return OVS_RC_COMM_ERROR;
    }
    int socket = -1;
    int result = snmpOpenSocket(&socket);
    if (result != 0) {
        return result;
    }
    int attempts = tries / 2;
    result = SendRequest(socket, address, request, length, &attempts);
    if (result == 0) {
        result = ReceiveAnswer(socket, address, id, reply, size, replyLength, &attempts);
    }
    snmpCloseSocket(&socket);
    return result;
}
