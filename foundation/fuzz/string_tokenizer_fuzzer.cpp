// Fuzzes StringTokenizer: the first byte picks a delimiter of one to three of
// the following bytes, the rest is the text. Each token must be the text up
// to the first delimiter (or all of it when there is none), the tokens and
// the delimiters they consumed must make up the text, and CountTokens must
// agree with the tokens handed out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/string_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t delimiterLength = 1 + data[0] % 3;
    if (size < 1 + delimiterLength) {
        return 0;
    }
    const std::string delimiter(reinterpret_cast<const char*>(data + 1), delimiterLength);
    if (delimiter.find('\0') != std::string::npos) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1 + delimiterLength),
                           size - 1 - delimiterLength);

    StringTokenizer tokenizer(text, delimiter.c_str());
    const int counted = tokenizer.CountTokens();
    int handedOut = 0;
    size_t position = 0;
    while (tokenizer.HasMoreTokens()) {
        const std::string rest = text.substr(position);
        const std::string token = tokenizer.NextToken();
        ++handedOut;
        const size_t cut = rest.find(delimiter);
        if (cut == std::string::npos) {
            if (token != rest) {
                std::abort();
            }
            position = text.size();
        } else {
            if (token != rest.substr(0, cut)) {
                std::abort();
            }
            position += cut + delimiter.size();
        }
        if (tokenizer.GetRemaining() != text.substr(position)) {
            std::abort();
        }
    }
    if (counted != handedOut || position != text.size()) {
        std::abort();
    }
    return 0;
}
