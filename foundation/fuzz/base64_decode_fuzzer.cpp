// Fuzzes Base64Decode: only the alphabet error may escape, a decoded text
// has the length its characters give, and encoding then decoding any bytes
// gives them back.
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/base64.h"

namespace {

size_t LengthWithoutPadding(const std::string& text) {
    size_t length = text.size();
    for (int dropped = 0; dropped < 2 && length > 0 && text[length - 1] == '='; ++dropped) {
        --length;
    }
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<char> output{'x'};
    try {
        Base64Decode(text, output);
        const size_t length = LengthWithoutPadding(text);
        const size_t expected = length == 0 ? 1 : length * 6 / 8;
        if (output.size() != expected || length % 4 == 1) {
            std::abort();
        }
    } catch (const boost::archive::iterators::dataflow_exception&) {
        if (output != std::vector<char>{'x'}) {
            std::abort();
        }
    }

    const std::vector<char> bytes(text.begin(), text.end());
    std::vector<char> decoded;
    Base64Decode(Base64Encode(bytes, 0, nullptr), decoded);
    if (decoded != bytes) {
        std::abort();
    }
    return 0;
}
