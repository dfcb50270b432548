// Fuzzes percent decoding with the UTF-8 decoding behind it: the result must
// hold only Unicode scalar values and survive a trip through UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string encoded(reinterpret_cast<const char*>(data), size);
    const std::wstring text = orvik::String::UrlDecode(encoded).ToWString();
    for (const wchar_t character : text) {
        const unsigned long value = static_cast<unsigned long>(character);
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            std::abort();
        }
    }
    if (orvik::Utf8ToWide(orvik::String(text).ToUtf8(), L"?") != text) {
        std::abort();
    }
    return 0;
}
