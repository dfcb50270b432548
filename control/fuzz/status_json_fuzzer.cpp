// Feeds arbitrary bytes as a status reply (length word first) to the
// default status-to-JSON converter, with and without the values printer
// control adds, and serialises the result.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "control/printer_control.h"
#include "formats/status_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> copy(data, data + size);
    StatusReply reply;
    reply.SetReply(reinterpret_cast<const unsigned short*>(copy.data()), size);
    picojson::object plain;
    OVLumo::PrinterControl::Status2JSON(reply, plain);
    picojson::value(std::move(plain)).serialize();

    if (size > 0) {
        reply.SetAttributes(data[0] << 1);
        reply.SetCurrentBank(data[size - 1]);
        reply.SetAllErrors(std::vector<int>(data, data + (size < 8 ? size : 8)));
        reply.SetRemainingTimeToCleaning(data[size / 2]);
        reply.SetCurrentCleaningTime(data[0]);
    }
    picojson::object added;
    OVLumo::PrinterControl::Status2JSON(reply, added);
    picojson::value(std::move(added)).serialize();
    return 0;
}
