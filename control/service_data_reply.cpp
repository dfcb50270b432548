#include "control/service_data_reply.h"

#include <cstring>

#include "control/result_code.h"

namespace OVLumo {

namespace {

const char kHeader[] = "@BDC PS\r";
const char kEcho[] = "ex36";
const char kNotAvailable[] = "NA;\f";
const size_t kEchoAt = 9;
// The printer's refusal lands anywhere from the first byte after the echo
// to the flag, depending on the firmware.
const size_t kNotAvailableFirst = 13;
const size_t kNotAvailableLast = 15;

int Word(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8);
}

bool HasAt(const unsigned char* reply, size_t at, const char* text) {
    return std::memcmp(reply + at, text, std::strlen(text)) == 0;
}

}  // namespace

long ParseServiceDataReply(const unsigned char* reply, size_t received, ServiceDataPage& page) {
    if (reply == nullptr || received < kServiceDataChunkStart || !HasAt(reply, 0, kHeader) ||
        !HasAt(reply, kEchoAt, kEcho)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    for (size_t at = kNotAvailableFirst; at <= kNotAvailableLast; ++at) {
        if (HasAt(reply, at, kNotAvailable)) {
            return RESULT_UNEXPECTED_REPLY;
        }
    }
    ServiceDataPage read;
    read.more = reply[15] != 0;
    read.total = Word(reply + 16);
    read.offset = Word(reply + 18);
    read.length = Word(reply + 20);
    // An empty chunk with more to come would let a download spin forever.
    if (read.length == 0 && (read.more || read.offset < read.total)) {
        return RESULT_UNEXPECTED_REPLY;
    }
    if (kServiceDataChunkStart + read.length > received) {
        return RESULT_UNEXPECTED_REPLY;
    }
    page = read;
    return RESULT_SUCCESS;
}

}  // namespace OVLumo
