// Fuzzes IEEE 1284.4 packet reception and the write path: after a session
// with both channels is open, the input arrives as port reads while the host
// reads both channels, writes the data channel (credit, CreditRequest) and
// asks for information on the control channel (command and its reply).
// Afterwards a printer that reconnects must get the data channel open again:
// no packet the input left behind may block the command channel for good.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/lib/dot4.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/usb.h"

namespace {

// Each chunk is prefixed by its length: one byte below 0x80, else two bytes
// (15 bits), so packets of any size the channels allow can arrive whole.
void QueueChunks(commfakes::FakeDevice& device, const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length >= 0x80 && at < size) {
            length = (length & 0x7F) << 8 | data[at++];
        }
        if (length > size - at) {
            length = size - at;
        }
        device.QueueRead(commfakes::Bytes(data + at, data + at + length));
        at += length;
    }
}

// Every packet the input can leave on the command channel is at most one
// 512-byte ring of 6-byte packets.
constexpr int kReopenAttempts = 100;

// One information request on the control channel: the reply is handed out
// terminated inside its buffer, or the buffer allocated for it is gone.
void RequestInformation(int handle, int id) {
    unsigned char* buffer = nullptr;
    int length = 0;
    const int result = usbRequestInfoPacket(handle, id, &buffer, &length);
    const bool handedOut =
        result == 0 && buffer != nullptr && length > 4 && length < 512 && buffer[length] == 0;
    const bool refused = result != 0 && buffer == nullptr && length == 0 &&
                         (result == OVS_RC_NOT_AVAILABLE || result == OVS_RC_COMM_ERROR ||
                          result == OVS_RC_GENERAL_ERROR);
    if (!handedOut && !refused) {
        std::abort();
    }
    osSystemTable.free(buffer);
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
    unsigned char buffer[600] = {};
    for (int i = 0; i < 12 && device.PendingReads() > 0; ++i) {
        int count = 0;
        if (i % 4 == 3) {
            dot4Write(handle, DOT4_DATA_CHANNEL, buffer, 40 + i * 30, &count);
        } else if (i % 4 == 1) {
            RequestInformation(handle, i < 4 ? USB_INFO_STATUS : USB_INFO_VERSION);
        } else {
            dot4Read(handle, i % 4 == 2 ? DOT4_CONTROL_CHANNEL : DOT4_DATA_CHANNEL, buffer,
                     static_cast<int>(sizeof(buffer)) - i * 40, &count);
        }
    }
    device.ClearReads();
    {
        commfakes::FakeDot4Printer printer(device);
        dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
        int reopened = -1;
        for (int attempt = 0; attempt < kReopenAttempts && reopened != 0; ++attempt) {
            reopened = dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 0);
        }
        if (reopened != 0) {
            std::abort();
        }
        dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
        dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
        dot4Close(handle);
    }
    if (nodes.OpenHandles() != 0 || system.LiveAllocations() != 0) {
        std::abort();
    }
    return 0;
}
