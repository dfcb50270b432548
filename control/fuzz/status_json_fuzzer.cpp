// Feeds arbitrary bytes as a status reply (length word first) to the
// default status-to-JSON converter, with and without the values printer
// control adds, and serialises the result, which must be UTF-8 whatever the
// printer sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "control/printer_control.h"
#include "formats/status_reply.h"
#include "foundation/text.h"

namespace {

void CheckUtf8(const picojson::object& object) {
    if (!orvik::IsWellFormedUtf8(picojson::value(object).serialize())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> copy(data, data + size);
    StatusReply reply;
    reply.SetReply(reinterpret_cast<const unsigned short*>(copy.data()), size);
    picojson::object plain;
    OVLumo::PrinterControl::Status2JSON(reply, plain);
    CheckUtf8(plain);

    if (size > 0) {
        reply.SetAttributes(data[0] << 1);
        reply.SetCurrentBank(data[size - 1]);
        reply.SetAllErrors(std::vector<int>(data, data + (size < 8 ? size : 8)));
        reply.SetRemainingTimeToCleaning(data[size / 2]);
        reply.SetCurrentCleaningTime(data[0]);
    }
    picojson::object added;
    OVLumo::PrinterControl::Status2JSON(reply, added);
    CheckUtf8(added);
    return 0;
}
