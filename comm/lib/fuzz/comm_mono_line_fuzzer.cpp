// Fuzzes the monochrome line encoder over arbitrary widths and bit lines.
// The encode buffer is exactly as large as the driver makes it, and the
// coded elements must expand back to the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/lib/mono_page_driver.h"

namespace {

// Expands coded elements (v, v, n for n bytes v; any other byte itself).
std::vector<unsigned char> Expand(const unsigned char* coded, int length) {
    std::vector<unsigned char> out;
    for (int i = 0; i < length;) {
        if (i + 2 < length && coded[i + 1] == coded[i]) {
            out.insert(out.end(), coded[i + 2], coded[i]);
            i += 3;
        } else {
            out.push_back(coded[i++]);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const int width = 1 + (data[0] << 8 | data[1]) % 8000;
    PGMONO_LINE line;
    if (pgmonoInitLine(&line, width) != 0) {
        return 0;
    }
    // Sparse inputs spread out, so long white and long equal runs occur.
    const size_t body = size - 2;
    for (int i = 0; i < line.bytesPerLine; ++i) {
        line.bits[i] = body == 0 ? 0 : data[2 + static_cast<size_t>(i) % body];
    }
    const int length = pgmonoEncodeLine(&line, line.bytesPerLine);
    if (length > pgmonoEncodeSize(line.bytesPerLine) || line.bitsCovered % 8 != 0) {
        std::abort();
    }
    const std::vector<unsigned char> expanded = Expand(line.encoded, length);
    const size_t covered = static_cast<size_t>(line.bitsCovered / 8);
    if (expanded.size() != covered ||
        (covered != 0 && std::memcmp(expanded.data(), line.bits, covered) != 0)) {
        std::abort();
    }
    for (int i = static_cast<int>(covered); i < line.bytesPerLine; ++i) {
        if (line.bits[i] != 0) {
            std::abort();
        }
    }
    pgmonoFreeLine(&line);
    return 0;
}
