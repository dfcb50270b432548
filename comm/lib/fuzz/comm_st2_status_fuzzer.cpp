// Fuzzes the decoders of the "ST2" status reply: status, serial number and
// ink information.
#include <cstddef>
#include <cstdint>

#include "comm/lib/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int length = static_cast<int>(size > 65536 ? 65536 : size);
    OVS_STATUS status;
    cmnParseStatusReply(data, length, OVS_MODEL_RANGE_E + 4, &status);
    cmnParseStatusReply(data, length, OVS_MODEL_ID_A, &status);
    char serial[32];
    cmnGetStatusSerial(data, length, serial, sizeof(serial));
    OVS_INK_INFO ink;
    cmnParseInkInfo(data, length, &ink);
    return 0;
}
