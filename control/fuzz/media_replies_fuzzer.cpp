// Feeds arbitrary bytes as the update-counter and cleaning-value replies
// that printer control reads itself, as they came and inside a zero-filled
// reply buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/media_reply_parsers.h"

namespace {

void ReadEverything(const std::vector<unsigned char>& reply) {
    std::vector<int> counts;
    bool flush = false;
    OVLumo::ParseMediaUpdatedCounts(reply.data(), reply.size(), 30, counts, flush);
    int value = 0;
    OVLumo::ParseCleaningValue(reply.data(), reply.size(), 0x80, value);
    unsigned long long number = 0;
    OVLumo::ParseExpandParamValue(reply, number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> reply(data, data + size);
    ReadEverything(reply);
    if (size < 1024) {
        reply.resize(1024, 0);
        ReadEverything(reply);
    }
    return 0;
}
