// Fuzzes the filter and reader of extended media information.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/lib/media_info.h"

// Hands the input to the parser as one reply, then releases the printer record's media list and
// stored reply whatever the parser returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    OVS_PRINTER_INFO printer;
    // Cleanup also follows a rejected reply, so the record's pointers must start null.
    std::memset(&printer, 0, sizeof(printer));
    std::vector<unsigned char> reply(data, data + size);
    mediaParseExtInfo(&printer, reply.data(), static_cast<int>(reply.size()));
    mediaFreeSupportedMedia(&printer.supportedMedia);
    mediaClearStoredReply(&printer);
    return 0;
}
