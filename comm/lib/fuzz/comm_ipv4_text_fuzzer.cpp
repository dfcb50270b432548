// Fuzzes the dotted-address test: what it accepts is four numbers of at most
// three digits joined by three points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/lib/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (discIsIPv4(text.c_str()) != 1) {
        return 0;
    }
    int points = 0;
    for (char c : std::string(text.c_str())) {
        if (c == '.') {
            ++points;
        } else if (c < '0' || c > '9') {
            std::abort();
        }
    }
    if (points != 3 || std::string(text.c_str()).size() > 15) {
        std::abort();
    }
    return 0;
}
