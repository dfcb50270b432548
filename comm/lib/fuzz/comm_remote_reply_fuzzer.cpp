// Fuzzes the collection of a remote command's reply: once a session with the
// data channel is open, the input arrives as data packets (each chunk
// prefixed by its length byte) while the host collects the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/lib/api.h"
#include "comm/lib/dot4.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    commfakes::FakePortTable port(nodes);
    commfakes::FakeDevice& device = nodes.Add(0, 1, 2, 1, 1).device;
    OVS_USB_DEVICE usb = {1, 2, 0x10001, 0, 0, OVS_PORT_MODE_PACKET};
    int handle = -1;
    {
        commfakes::FakeDot4Printer printer(device);
        printer.openCredit = 8;
        if (dot4Open(&usb, &handle) != 0 || dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1) != 0) {
            return 0;
        }
    }
    device.ClearReads();
    // The first byte sizes the host's reply buffer.
    const int replySize = 1 + data[0] * 4;
    for (size_t at = 1; at < size;) {
        size_t length = data[at++];
        if (length > size - at) {
            length = size - at;
        }
        device.QueueRead(
            commfakes::Dot4Packet(0x40, commfakes::Bytes(data + at, data + at + length)));
        at += length;
    }
    const unsigned char command[] = {'v', 'i', 0x01, 0x00, 0x00};
    unsigned char reply[1024];
    int length = -1;
    ovsRemoteCommand(nullptr, handle, command, reply, sizeof(command), replySize, &length, 10);
    if (length < 0 || length > replySize) {
        std::abort();
    }
    dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
    dot4Close(handle);
    return 0;
}
