// Feeds arbitrary bytes to every reader of printer replies and, as text, to
// the reader of pass-through commands.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "control/printer_reply_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the reply is caught.
    const std::vector<unsigned char> reply(data, data + size);
    const unsigned char* bytes = reply.empty() ? nullptr : reply.data();

    int bank = 0;
    bool flush = false;
    OVLumo::ParseBankReply(bytes, size, bank, flush);
    std::vector<int> errors;
    OVLumo::ParseAllErrorReply(bytes, size, errors);
    orvik::String version;
    OVLumo::ParseVersionReply(bytes, size, version);
    std::map<orvik::String, orvik::String> pairs;
    OVLumo::ParseDeviceInfoReply(bytes, size, pairs);
    OVLumo::FormatReplyHex(bytes, size);

    OVLumo::PrinterCommand command;
    OVLumo::ParseCommandText(orvik::String(std::string(data, data + size)), command);
    return 0;
}
