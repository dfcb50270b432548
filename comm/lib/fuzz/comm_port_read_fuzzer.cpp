// Fuzzes the port layer's paced read over a fake node: the first byte picks
// the framing (1284.4 packet or "@BDC" reply) and the buffer size, the rest
// arrives in reads of the sizes its chunk prefixes say. The read must stay in
// the buffer, drop only whole status blocks and end within its time cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/usb_port.h"
#include "comm/lib/usb_port_private.h"

namespace {

void QueueChunks(commfakes::FakeDevice& device, const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at) {
            length = size - at;
        }
        if (length == 0) {
            device.QueueReadNothing();
        } else {
            device.QueueRead(commfakes::Bytes(data + at, data + at + length));
        }
        at += length;
    }
}

constexpr unsigned long long kCapUs = 30000000ull;
// The pauses may pass the cap by one pause, and the first pause comes before.
constexpr unsigned long long kLongestPauseUs = 300000ull;
constexpr unsigned long long kFirstPauseUs = 30000ull;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    nodes.Add(0, 1, 2, 1, 1);
    const int handle = nodes.OpenHandle(0);
    const bool packet = (data[0] & 0x80) == 0;
    ovsmpSetFraming(handle, packet ? OVSMP_FRAMING_PACKET : OVSMP_FRAMING_REPLY);
    const unsigned int bufferSize = 16u + (data[0] & 0x7Fu) * 8u;
    QueueChunks(nodes.Node(0).device, data + 1, size - 1);

    std::vector<unsigned char> bytes(bufferSize);
    unsigned char* buffer = bytes.data();
    unsigned int count = 0xFFFFFFFFu;
    const int result = ovsmpReadPortal(handle, buffer, bufferSize, &count);
    const bool bounded = system.SleptUs() <= kFirstPauseUs + kCapUs + kLongestPauseUs;
    const bool inside = count <= bufferSize && (result == 0 || result == -1);
    // A complete packet read never hands out a status block in front of it.
    const bool statusDropped = !packet || result != 0 || count < 12 ||
                               std::memcmp(buffer, "@BDC ST2\r\n", 10) != 0 ||
                               count == bufferSize || count < 12u + (buffer[10] | buffer[11] << 8);
    ovsmpSetFraming(handle, OVSMP_FRAMING_PACKET);
    nodes.CloseHandle(handle);
    if (!bounded || !inside || !statusDropped) {
        std::abort();
    }
    return 0;
}
