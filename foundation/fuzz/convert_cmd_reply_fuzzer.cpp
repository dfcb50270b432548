// Fuzzes ConvertCmdReply2Byte on whole reply payloads: it must answer 0, 12
// or 27 and never produce more bytes than the digits allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "foundation/reply_bytes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // High bytes log a line each; the run would drown in them. Without a
    // buffer the log stays silent however often its state is cleared.
    std::clog.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so reading past the length shows up.
    std::vector<char> text(data, data + size);
    std::vector<char> output;
    const long result = ConvertCmdReply2Byte(text.data(), static_cast<int>(size), output);
    const size_t digits =
        static_cast<size_t>(std::find(text.begin(), text.end(), ';') - text.begin());
    switch (result) {
        case 0:
            if (output.size() != (digits + 1) / 2) {
                std::abort();
            }
            break;
        case 12:
        case 27:
            if (output.size() > (digits + 1) / 2) {
                std::abort();
            }
            break;
        default:
            std::abort();
    }
    return 0;
}
