// Feeds arbitrary bytes as the "ss" reply of every built-in category. The walk
// sees only the bytes received, as the control object hands it them; a zero
// tail is the fuzzer's to write. What the walk writes must serialise as UTF-8.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "control/status_sheet_reader.h"
#include "foundation/text.h"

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
        if (!orvik::IsWellFormedUtf8(picojson::value(std::move(data)).serialize())) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> reply(data, data + size);
    ReadEverything(reply);
    return 0;
}
