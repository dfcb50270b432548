// Two threads on one printer's IEEE 1284.4 session while every wait lets go
// of the library mutex, as the library's own sleep does: one reads status
// on the control channel, the other sends commands on the data channel, each
// opening and closing the port every round. Neither may end the session
// under the other, nor take the other's replies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/lib/dot4.h"
#include "comm/lib/library.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_system.h"

namespace {

using commfakes::Bytes;
using commfakes::ToBytes;

constexpr int kRounds = 150;

int YieldingSleep(unsigned int /*microseconds*/) {
    OvsLibraryUnlock unlocked;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return 0;
}

class Dot4ThreadsTest : public ::testing::Test {
public:
    Dot4ThreadsTest() : port(nodes), printer(nodes.Add(0, 0x1111, 0x2222, 1, 4).device) {
        osSystemTable.sleep = YieldingSleep;
        device.vendorId = 0x1111;
        device.productId = 0x2222;
        device.busAddress = 0x10004;
        device.portMode = OVS_PORT_MODE_PACKET;
        printer.openCredit = 8;
        printer.defaultGrant = 8;
        printer.onData = [](unsigned char socket, const Bytes& payload) {
            return socket == 0x02 ? ToBytes("status") : Bytes(payload.rbegin(), payload.rend());
        };
    }

    // One round of a thread: open, one exchange on the channel, close.
    // Whether the printer answered what this thread asked.
    bool Exchange(int channel, const Bytes& request, const Bytes& expected) {
        OvsLibraryLock lock;
        int handle = -1;
        if (dot4Open(&device, &handle) != 0) {
            return false;
        }
        bool answered = false;
        if (dot4OpenChannel(handle, channel, 1) == 0) {
            int written = 0;
            unsigned char reply[64] = {};
            int count = 0;
            answered = dot4Write(handle, channel, request.data(), static_cast<int>(request.size()),
                                 &written) == 0 &&
                       dot4Read(handle, channel, reply, sizeof(reply), &count) == 0 &&
                       Bytes(reply, reply + count) == expected;
            answered = dot4CloseChannel(handle, channel) == 0 && answered;
        }
        return dot4Close(handle) == 0 && answered;
    }

    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    commfakes::FakePortTable port;
    commfakes::FakeDot4Printer printer;
    OVS_USB_DEVICE device = {};
};

TEST_F(Dot4ThreadsTest, SharedSessionServesBothThreadsWhole) {
    std::atomic<int> statusFailures{0};
    std::atomic<int> commandFailures{0};
    std::thread status([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (!Exchange(DOT4_CONTROL_CHANNEL, ToBytes("st"), ToBytes("status"))) {
                ++statusFailures;
            }
        }
    });
    std::thread commands([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (!Exchange(DOT4_DATA_CHANNEL, ToBytes("vi01"), ToBytes("10iv"))) {
                ++commandFailures;
            }
        }
    });
    status.join();
    commands.join();
    EXPECT_EQ(statusFailures.load(), 0);
    EXPECT_EQ(commandFailures.load(), 0);
    // The last close ended the session: no port and no buffer left.
    EXPECT_EQ(nodes.OpenHandles(), 0);
    EXPECT_EQ(dot4FallbackSession()->handle, -1);
    EXPECT_EQ(system.LiveAllocations(), 0);
}

}  // namespace
