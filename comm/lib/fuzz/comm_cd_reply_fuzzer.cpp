// Fuzzes the reader of the "cd:" serial-number reply.
#include <cstddef>
#include <cstdint>

#include "comm/lib/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char serial[10];
    cmnParseCdReply(data, static_cast<int>(size > 65536 ? 65536 : size), serial);
    return 0;
}
