// Fuzzes the reader of the "cd:" serial-number reply. A reply of type 7 (no
// "/" marker) succeeds without touching the serial; any other success copies
// the 10 characters at its type's offset.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/lib/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int length = static_cast<int>(size > 65536 ? 65536 : size);
    char serial[10];
    std::memset(serial, '#', sizeof(serial));
    if (cmnParseCdReply(data, length, serial) != 0) {
        return 0;
    }
    const uint8_t marker[] = {'c', 'd', ':'};
    const uint8_t* cd = std::search(data, data + length, marker, marker + 3);
    const int available = static_cast<int>(data + length - cd);
    const int declared = cd[5] | cd[6] << 8;
    const int type = available - 7 > declared + 2 && data[length - 4] == '/' ? data[length - 3] : 7;
    if (type == 7) {
        if (std::memcmp(serial, "##########", sizeof(serial)) != 0) {
            std::abort();
        }
    } else if (std::memcmp(serial, cd + (type == 8 || type == 16 ? 38 : 53), sizeof(serial)) != 0) {
        std::abort();
    }
    return 0;
}
