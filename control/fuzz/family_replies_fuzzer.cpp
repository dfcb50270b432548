// Feeds arbitrary bytes as the ink-slot and cleaning-notice replies, as they
// came and inside a zero-filled reply buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/family_reply_parsers.h"

namespace {

void ReadEverything(const std::vector<unsigned char>& reply) {
    InkSlotInfo slots;
    OVLumo::ParseInkSlotReply(reply.data(), reply.size(), slots);
    int time = 0;
    int length = 0;
    OVLumo::ParseCleaningNoticeReply(reply.data(), reply.size(), time, length);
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
