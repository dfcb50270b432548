// A control object with a real media codec over the fake bridge, and the
// command and reply bytes the media and maintenance tests share.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "control/tests/sign_control.h"
#include "formats/tests/media_reply_builder.h"

namespace media_control_test {

using Bytes = std::vector<unsigned char>;

const unsigned char kSignModel = 0x4C;

using controlfakes::SignControl;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// "EX" 1B read of the kind for media number.
inline Bytes MediaRead(unsigned char number, unsigned char kind) {
    return {'E', 'X', 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1B, kSignModel, number, kind};
}

// A printer in the given state, serial number "SN4711".
inline Bytes IdleStatus(int state = 4) {
    return controltest::StatusBytes(state, "SN4711");
}

// The data-path commands that reached the printer, in order.
inline std::vector<Bytes> DataCommands(const controlfakes::FakeBridge& bridge,
                                       const std::string& key) {
    std::vector<Bytes> commands;
    for (const controlfakes::SentCommand& sent : bridge.Sent(key)) commands.push_back(sent.bytes);
    return commands;
}

}  // namespace media_control_test
