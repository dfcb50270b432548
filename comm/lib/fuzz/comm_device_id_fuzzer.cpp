// Fuzzes the IEEE 1284 device-ID parser with arbitrary IDs: the result is
// one of its three values, names stay terminated within their 64 bytes, the
// language is one of the two known ones and the model id has 4 hex digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/lib/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char manufacturer[64];
    char model[64];
    std::memset(manufacturer, 'x', sizeof(manufacturer));
    std::memset(model, 'x', sizeof(model));
    int level = -7;
    int language = -7;
    int modelId = 0;
    int length = static_cast<int>(size > 4096 ? 4096 : size);
    const int result =
        cmnParseDeviceId(data, length, manufacturer, model, &level, &language, &modelId);
    const bool named = std::memchr(manufacturer, 0, sizeof(manufacturer)) != nullptr &&
                       std::memchr(model, 0, sizeof(model)) != nullptr;
    const bool languageKnown = result != 1 || language == 1 || language == 10;
    const bool languageUntouched = result != 0 || (language == -7 && level == -7);
    if (result < -1 || result > 1 || (result == 1 && !named) || !languageKnown ||
        !languageUntouched || modelId < 0 || modelId > 0xFFFF) {
        std::abort();
    }
    cmnParseDeviceId(data, length, nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}
