// Fuzzes the cutting of network command replies: the status-header cutter
// and the value extraction, which must stay within the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "comm/bridge/snmp_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the command whose value is looked for.
    const size_t commandSize = data[0] % 8 < size ? data[0] % 8 : size;
    const OVLumo::PrinterCommand command(data, commandSize);
    std::vector<unsigned char> reply(data + 1, data + size);
    int length = static_cast<int>(reply.size());
    OVLumo::ExtractSnmpValue(command, reply.data(), &length);
    if (length < 0 || length > static_cast<int>(size - 1)) {
        std::abort();
    }
    reply.assign(data + 1, data + size);
    length = static_cast<int>(reply.size());
    OVLumo::StripStatusHeader(reply.data(), &length);
    if (length < 0 || length > static_cast<int>(size - 1)) {
        std::abort();
    }
    return 0;
}
