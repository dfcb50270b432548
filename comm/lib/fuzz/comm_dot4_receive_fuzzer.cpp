// Fuzzes IEEE 1284.4 packet reception: after a session with both channels is
// open, the input arrives as port reads (each chunk prefixed by its length
// byte) while the host reads both channels.
#include <cstddef>
#include <cstdint>

#include "comm/lib/dot4.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    commfakes::FakePortTable port(nodes);
    commfakes::FakeDevice& device = nodes.Add(0, 1, 2, 1, 1).device;
    OVS_USB_DEVICE usb = {1, 2, 0x10001, 0, 0, OVS_PORT_MODE_PACKET};
    int handle = -1;
    {
        commfakes::FakeDot4Printer printer(device);
        if (dot4Open(&usb, &handle) != 0 || dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1) != 0 ||
            dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1) != 0) {
            return 0;
        }
    }
    // From here on the device answers with nothing but the input.
    device.ClearReads();
    QueueChunks(device, data, size);
    unsigned char buffer[600];
    for (int i = 0; i < 8 && device.PendingReads() > 0; ++i) {
        int count = 0;
        dot4Read(handle, i % 3 == 2 ? DOT4_CONTROL_CHANNEL : DOT4_DATA_CHANNEL, buffer,
                 static_cast<int>(sizeof(buffer)) - i * 70, &count);
    }
    dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
    dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
    dot4Close(handle);
    return 0;
}
