// Discovery's calls into the network half by transport. Until the LPR
// module is part of the library, network printers are neither searched nor
// reached: every call answers that the transport is not available.
#include "comm/lib/discovery_private.h"

int discFindNetworkPrinterById(const char* /*devicePart*/, int /*timeoutMs*/,
                               OVS_PRINTER_INFO** record) {
    *record = nullptr;
    return OVS_RC_PRINTER_NOT_FOUND;
}

int discRequestNetworkInfo(OVS_PRINTER_INFO* /*record*/, int /*id*/, unsigned char** /*reply*/,
                           int* length) {
    *length = 0;
    return OVS_RC_COMM_ERROR;
}

int discBindNetworkJobOps(OVS_PRINTER_INFO* /*record*/, OVS_JOB_OPS* /*ops*/) {
    return OVS_RC_GENERAL_ERROR;
}

int discSendNetworkCommand(OVS_PRINTER_INFO* /*record*/, int /*number*/) {
    return OVS_RC_COMM_ERROR;
}

int discOpenNetworkJob(OVS_PRINTER_INFO* /*record*/) {
    return OVS_RC_COMM_ERROR;
}

int discWriteNetworkJob(const unsigned char* /*bytes*/, int /*length*/, int* written) {
    *written = 0;
    return OVS_RC_COMM_ERROR;
}

int discCloseNetworkJob(void) {
    return OVS_RC_NO_JOB;
}

int discGetNetworkStatus(const _tagOVS_PRINTER_* /*printer*/, unsigned char* /*buffer*/,
                         int /*size*/, int* length) {
    *length = 0;
    return OVS_RC_COMM_ERROR;
}

int discNetworkExchange(const char* /*address*/, const unsigned char* /*request*/,
                        unsigned char* /*reply*/, int /*length*/, int /*size*/, int* replyLength,
                        int /*tries*/) {
    *replyLength = 0;
    return OVS_RC_COMM_ERROR;
}
