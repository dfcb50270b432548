// Fuzzes the replies of the IEEE 1284.4 handshake and channel requests: the
// input, in reads of the sizes its chunk prefixes say, is all the printer
// ever sends while the host enters 1284.4, sends Init, looks up both
// services, opens both channels, writes (asking for credit) and reads. On
// every path the session ends with no node open and nothing allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/lib/dot4.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_system.h"

namespace {

void QueueChunks(commfakes::FakeDevice& device, const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at) {
            length = size - at;
        }
        device.QueueRead(commfakes::Bytes(data + at, data + at + length));
        at += length;
    }
}

bool IsDot4Result(int result) {
    return result <= 0 && result >= DOT4_RC_UNKNOWN_RESULT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    commfakes::FakePortTable port(nodes);
    commfakes::FakeDevice& device = nodes.Add(0, 1, 2, 1, 1).device;
    // The drain before the enter sequence stops at the first empty read.
    device.QueueReadNothing();
    QueueChunks(device, data + 1, size - 1);
    OVS_USB_DEVICE usb = {1, 2, 0x10001, 0, 0, OVS_PORT_MODE_PACKET};
    int handle = -1;
    const int opened = dot4Open(&usb, &handle);
    if (opened != 0) {
        if (handle != -1 || (!IsDot4Result(opened) && opened != DOT4_RC_PORT_OPEN_FAILED) ||
            nodes.OpenHandles() != 0 || system.LiveAllocations() != 0) {
            std::abort();
        }
        return 0;
    }
    const int retry = data[0] & 1;
    int results[4] = {
        dot4OpenChannel(handle, DOT4_DATA_CHANNEL, retry),
        dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, retry),
    };
    unsigned char bytes[700] = {};
    int count = 0;
    results[2] = dot4Write(handle, DOT4_DATA_CHANNEL, bytes, 1 + (data[0] >> 1) * 5, &count);
    results[3] = dot4Read(handle, DOT4_CONTROL_CHANNEL, bytes, sizeof(bytes), &count);
    dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
    dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
    dot4Close(handle);
    for (int result : results) {
        if (!IsDot4Result(result)) {
            std::abort();
        }
    }
    if (nodes.OpenHandles() != 0 || system.LiveAllocations() != 0) {
        std::abort();
    }
    return 0;
}
