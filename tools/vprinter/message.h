// One reply on its way from the printer to the host, with what the fault
// modes need to know about it.
#pragma once

#include <chrono>
#include <string>

#include "tools/vprinter/bytes.h"

namespace vprinter {

using Clock = std::chrono::steady_clock;

struct Message {
    Bytes bytes;
    std::string target;     // what it answers ("vi", "ST2", "OpenChannel", ...)
    int lengthOffset = -1;  // position of its 16-bit length field, -1 when it has none
    bool lengthBigEndian = false;
    Clock::time_point readyAt{};    // not delivered before
    int pieces = 1;                 // reads the host needs to collect it
    bool statusBlockFirst = false;  // an unsolicited status block shares its first read
};

}  // namespace vprinter
