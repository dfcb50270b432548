// A node that another thread of this process has just opened holds through
// the open's pause, which lets go of the library mutex. It is not held by
// another program: a walk that meets it busy must wait and find it, or a
// printer looks gone (and then in use) while a neighbour's walk passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/lib/library.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/usb_port.h"

namespace {

std::atomic<bool> s_holdFirstPause{false};
std::atomic<bool> s_inFirstPause{false};

// Every pause lets go of the library mutex, as the library's own sleep does;
// the first one after s_holdFirstPause is set lasts long enough for another
// thread to meet the node it holds.
int UnlockingSleep(unsigned int /*microseconds*/) {
    OvsLibraryUnlock unlocked;
    if (s_holdFirstPause.exchange(false)) {
        s_inFirstPause = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return 0;
}

TEST(UsbPortThreadsTest, NodeInAnotherThreadsOpenPauseIsFoundOnceThePauseEnds) {
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    nodes.Add(0, 0x1111, 0x2222, 1, 4).exclusive = true;
    osSystemTable.sleep = UnlockingSleep;
    OVS_USB_DEVICE device = {};
    {
        OvsLibraryLock lock;
        const int scan = ovsmpFindFirst(&device);
        ASSERT_GT(scan, 0);
        ovsmpFindClose(scan);
    }

    s_holdFirstPause = true;
    std::thread walker([] {
        OvsLibraryLock lock;
        OVS_USB_DEVICE seen = {};
        const int scan = ovsmpFindFirst(&seen);
        if (scan > 0) {
            ovsmpFindClose(scan);
        }
    });
    while (!s_inFirstPause) {
        std::this_thread::yield();
    }
    int present = -1;
    {
        OvsLibraryLock lock;
        present = ovsmpIsDevicePresent(&device);
    }
    walker.join();

    EXPECT_EQ(present, 0);
    EXPECT_EQ(nodes.OpenHandles(), 0);
}

}  // namespace
