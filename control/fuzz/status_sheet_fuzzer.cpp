// Feeds arbitrary bytes as the "ss" reply of every built-in category, as they
// came and inside a zero-filled reply buffer.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/status_sheet_reader.h"

namespace {

void ReadEverything(const std::vector<unsigned char>& reply) {
    for (const OVLumo::StatusSheetCategory& definition : OVLumo::BuiltInStatusSheetCategories()) {
        int count = 0;
        if (OVLumo::ReadStatusSheetHeader(reply.data(), reply.size(), definition.category, count) !=
            0) {
            continue;
        }
        picojson::array data;
        OVLumo::WalkStatusSheetItems(
            reply.data(), reply.size(), count,
            [&definition](const unsigned char* item, picojson::object& out, int& consumed) {
                return OVLumo::DecodeStatusSheetValue(item, definition, out, consumed);
            },
            data);
        picojson::value(data).serialize();
    }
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
