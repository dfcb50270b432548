// Fuzzes the IEEE 1284 device-ID parser with arbitrary IDs.
#include <cstddef>
#include <cstdint>

#include "comm/lib/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char manufacturer[64];
    char model[64];
    int level = 0;
    int language = 0;
    int modelId = 0;
    int length = static_cast<int>(size > 4096 ? 4096 : size);
    cmnParseDeviceId(data, length, manufacturer, model, &level, &language, &modelId);
    cmnParseDeviceId(data, length, nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}
