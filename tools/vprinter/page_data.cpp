// Paging of long information.
#include "tools/vprinter/page_data.h"

#include <algorithm>

namespace vprinter {

// Computes one page from the whole data on each call and keeps no state, so pages can be asked for
// in any order. Empty data has 0 pages, so only page 0 gets an answer.
std::optional<Bytes> PageAnswer(const Bytes& data, unsigned page, unsigned chunk) {
    if (chunk == 0) return std::nullopt;
    // Rounds up: 10 bytes in chunks of 4 give 13 / 4 = 3 pages, and page 3 starts at 8 with 2
    // bytes.
    const unsigned pages = static_cast<unsigned>((data.size() + chunk - 1) / chunk);
    Bytes answer;
    if (page == 0) {
        PutLe16(answer, pages);
        PutLe16(answer, chunk);
        return answer;
    }
    if (page > pages) return std::nullopt;
    const size_t start = static_cast<size_t>(page - 1) * chunk;
    const size_t size = std::min<size_t>(chunk, data.size() - start);
    PutLe16(answer, page);
    PutLe16(answer, pages);
    PutLe16(answer, chunk);
    PutLe16(answer, 0);
    PutLe16(answer, static_cast<unsigned>(size));
    Append(answer, Bytes(4, 0));
    answer.insert(answer.end(), data.begin() + static_cast<long>(start),
                  data.begin() + static_cast<long>(start + size));
    return answer;
}

}  // namespace vprinter
