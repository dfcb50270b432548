// Feeds arbitrary bytes as a service-data page reply, exactly as received
// and inside a zero-filled reply buffer with only the received count trusted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/service_data_reply.h"
#include "foundation/base64.h"

namespace {

void Read(const std::vector<unsigned char>& buffer, size_t received) {
    OVLumo::ServiceDataPage page;
    if (OVLumo::ParseServiceDataReply(buffer.empty() ? nullptr : buffer.data(), received, page) !=
        0) {
        return;
    }
    // The chunk must be readable exactly where the page says it lies.
    const auto chunk = buffer.begin() + OVLumo::kServiceDataChunkStart;
    Base64Encode(std::vector<char>(chunk, chunk + page.length), 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> reply(data, data + size);
    Read(reply, size);
    if (size < 1024) {
        reply.resize(1024, 0);
        Read(reply, size);
    }
    return 0;
}
