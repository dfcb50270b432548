// The control object's life: cache entries, opening, the printer's mutex,
// the attribute bits and the codes of an object that is not open.
#include "control/printer_control.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/tests/allocation_meter.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::TestPrinterControl;
using OVLumo::PrinterControl;

using controltest::KeyOf;
using controltest::StatusBytes;

// The bridge is new for each test, whereas the cache entries behind GetInfo stay for the whole
// process. Whatever a test leaves in an entry is still there when the same key is used again.
class PrinterControlTest : public ::testing::Test {
protected:
    FakeBridge bridge;
};

TEST_F(PrinterControlTest, CacheEntryIsMadeOnceAndResetKeepsNameAndFlags) {
    const std::string key = KeyOf("a");
    PrinterControl::PrinterControlInfo* info = PrinterControl::GetInfo(key);
    // Callers may keep the pointer: a later GetInfo with the same key returns the same entry, and
    // another key gets a different one.
    ASSERT_EQ(info, PrinterControl::GetInfo(key));
    EXPECT_NE(info, PrinterControl::GetInfo(KeyOf("b")));

    info->SetSerialNumber("SN0001");
    info->SetModelName("Orvik TestJet 1");
    info->SetIPAddress("127.0.0.9");
    info->SetRegionID("03");
    info->SetHasDefaultMedia(true);
    info->SetAdvancedMediaSettings(true);
    info->SetMultipleHeadCleaning(true);
    // A count that was never stored reads as -1. Storing count 2 alone does not make
    // HasMediaUpdatedCounts true; storing count 1 does, even with the value 0, so 0 is a real
    // count and not a sign of absence.
    EXPECT_EQ(info->GetMediaUpdatedCount(2), -1);
    EXPECT_FALSE(info->HasMediaUpdatedCounts());
    info->SetMediaUpdatedCount(2, 7);
    EXPECT_FALSE(info->HasMediaUpdatedCounts());
    info->SetMediaUpdatedCount(1, 0);
    EXPECT_TRUE(info->HasMediaUpdatedCounts());
    EXPECT_EQ(info->GetMediaUpdatedCount(2), 7);

    // Reset drops what was read from the printer, the texts and the counts, which return to -1.
    // The name and the three flags set above stay, so code that resets an entry must not expect
    // the flags to be cleared.
    info->Reset();
    EXPECT_EQ(info->GetName(), orvik::String(key));
    EXPECT_TRUE(info->GetSerialNumber().empty());
    EXPECT_TRUE(info->GetModelName().empty());
    EXPECT_TRUE(info->GetIPAddress().empty());
    EXPECT_TRUE(info->GetRegionID().empty());
    EXPECT_EQ(info->GetMediaUpdatedCount(2), -1);
    EXPECT_TRUE(info->HasDefaultMedia());
    EXPECT_TRUE(info->IsAdvancedMediaSettings());
    EXPECT_TRUE(info->IsMultipleHeadCleaning());
    // No model entry: three-layer media is not offered.
    EXPECT_FALSE(info->IsThreeLayersMediaPrint());
}

// A printer key may be megabytes long, and its cache entry lives as long as
// the process: the entry names itself by the registry's key, held once.
TEST_F(PrinterControlTest, ALongKeyIsHeldOnceByItsCacheEntry) {
    constexpr size_t kLength = 1 << 20;
    // Made before the meter, so that the test's own copy of the key does not fall into the
    // measured span.
    const orvik::String key(std::wstring(kLength, L'q'));
    const orvik_test::AllocationMeter meter;
    PrinterControl::PrinterControlInfo* info = PrinterControl::GetInfo(key);
    EXPECT_EQ(info, PrinterControl::GetInfo(key));
    EXPECT_EQ(info->GetName(), key);
    // The limit is one copy of the text plus 64 KiB for everything else. With a four-byte wchar_t
    // that is 4194304 + 65536 = 4259840 bytes; a second copy, even a temporary one, would go over
    // it because the peak is measured.
    EXPECT_LE(meter.PeakBytes(), kLength * sizeof(wchar_t) + kLength / 16);
}

TEST_F(PrinterControlTest, DeferredObjectAnswersNotOpenUntilOpened) {
    const std::string key = KeyOf("usb");
    bridge.Printer(key).status = StatusBytes(4, "SN0002");
    TestPrinterControl control(key, PrinterControl::defer_open);
    orvik::String version;
    EXPECT_EQ(control.GetFirmVersion(version), OVLumo::RESULT_NOT_OPEN);
    // Asking a deferred object for something does not open it behind the caller's back: the
    // request fails and the bridge has seen no open.
    EXPECT_EQ(bridge.Opens(key), 0);
    EXPECT_TRUE(control.Open());
    // No firmware reply is set up, so the call need not succeed. It only has to get past the check
    // for an open printer.
    EXPECT_NE(control.GetFirmVersion(version), OVLumo::RESULT_NOT_OPEN);
}

TEST_F(PrinterControlTest, AttributesTellNetworkFromUsb) {
    // The rows can be checked bit by bit. 0x1D1 is 0x111 plus 0xC0 for both media flags, and 0x1A2
    // is 0x122 plus 0x80 for advanced media alone, which leaves 0x40 for default media. An unknown
    // serial number changes no bit.
    const struct {
        const char* name;
        bool network;
        const char* serial;
        bool defaultMedia;
        bool advancedMedia;
        int bits;
    } cases[] = {
        {"network printer", true, "SN1", false, false, 0x111},
        {"network printer with both media flags", true, "SN1", true, true, 0x1D1},
        {"USB printer, serial known", false, "SN2", false, false, 0x122},
        {"USB printer, serial unknown", false, "", false, true, 0x1A2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = KeyOf(row.name);
        bridge.Printer(key).status = StatusBytes(4, row.serial);
        bridge.Printer(key).network = row.network;
        bridge.Printer(key).ipAddress = "127.0.0.4";
        // The media flags live in the shared cache entry and not in the control object, so they
        // can be set before any object of this printer exists.
        PrinterControl::GetInfo(key)->SetHasDefaultMedia(row.defaultMedia);
        PrinterControl::GetInfo(key)->SetAdvancedMediaSettings(row.advancedMedia);
        TestPrinterControl control(key);
        EXPECT_EQ(control.GetAttributes(), row.bits);
        // None of the rows contains the bits of 0x00C. UpdateAttributes has to work the value out
        // anew from the printer and the cache; if it only added bits, these would remain.
        control.SetAttribute(0x00C);
        EXPECT_EQ(control.UpdateAttributes(), row.bits);
        if (row.network) {
            EXPECT_EQ(control.GetPrinterControlInfo()->GetIPAddress(), orvik::String("127.0.0.4"));
        }
    }
}

TEST_F(PrinterControlTest, ObjectsOfAnUnknownOrBusyPrinterAreNotOpen) {
    const struct {
        const char* name;
        bool known;
        bool busy;
        long code;
    } cases[] = {
        {"unknown printer", false, false, OVLumo::RESULT_NOT_OPEN},
        {"node held by another process", true, true, OVLumo::RESULT_PORT_IN_USE},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = KeyOf(row.name);
        bridge.Printer(key).known = row.known;
        bridge.Printer(key).busy = row.busy;
        bridge.Printer(key).status = StatusBytes(4, "SN3");
        TestPrinterControl control(key);
        // The constructor has already failed to open the printer without raising. A further Open
        // does not help while the cause remains, and the object stays usable for asking why.
        EXPECT_FALSE(control.Open());
        EXPECT_EQ(control.IsPortInUse(), row.busy);
        // This code is the one the calls below give back, so a caller can tell a printer that is
        // not there from one that another process holds.
        EXPECT_EQ(control.GetNotOpenError(), row.code);
        orvik::String text;
        std::vector<int> errors;
        std::map<orvik::String, orvik::String> pairs;
        EXPECT_EQ(control.GetFirmVersion(text), row.code);
        EXPECT_EQ(control.GetAllError(errors), row.code);
        EXPECT_EQ(control.GetDeviceInfo(pairs), row.code);
        EXPECT_EQ(control.CheckCanPrint(), row.code);
        EXPECT_EQ(control.SendResetCommand(), row.code);
        EXPECT_TRUE(control.GetSerialNumber().empty());
        // The refusal happens before any command goes out, also for the reset command.
        EXPECT_TRUE(bridge.Sent(key).empty());
        // Flush tells only whether the bridge holds a connection record.
        EXPECT_TRUE(control.Flush());
    }
}

TEST_F(PrinterControlTest, ChannelsCloseWhileThePrinterIsStillHeld) {
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "never opened" : "opened");
        const std::string key = KeyOf(deferred ? "deferred" : "open");
        // The reference outlives the control objects, since the mutex belongs to the cache entry.
        // That lets the test examine it after they are gone.
        std::mutex& mutex = PrinterControl::GetInfo(key)->GetMutex();
        int closedWhileHeld = 0;
        bridge.Printer(key).status = StatusBytes(4, "SN4");
        bridge.Printer(key).onClose = [&mutex, &closedWhileHeld] {
            if (mutex.try_lock()) {
                mutex.unlock();
            } else {
                ++closedWhileHeld;
            }
        };
        // Each object lives only inside its branch, so its destructor has finished before the
        // checks below. A deferred object that was never opened must close its channels under the
        // mutex too.
        if (deferred) {
            TestPrinterControl control(key, PrinterControl::defer_open);
        } else {
            TestPrinterControl control(key);
        }
        EXPECT_GE(closedWhileHeld, 1);
        // After the destructor the mutex has to be free again, or the next object of this printer
        // would wait forever.
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
    }
}

// C++ does not run the destructor of an object whose constructor raised. The mutex and the channel
// must therefore be given back while the exception leaves the constructor; otherwise every later
// object of this printer would block.
TEST_F(PrinterControlTest, ConstructorThatRaisesFreesThePrinter) {
    const std::string key = KeyOf("a");
    bridge.Printer(key).throwOnOpen = true;
    EXPECT_THROW(TestPrinterControl control(key), std::runtime_error);
    std::mutex& mutex = PrinterControl::GetInfo(key)->GetMutex();
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
    // The open that raised is still followed by exactly one close.
    EXPECT_EQ(bridge.Closes(key), 1);

    bridge.Printer(key).throwOnOpen = false;
    bridge.Printer(key).status = StatusBytes(4, "SN5");
    // The same printer works again once the cause is gone, which also shows that the failed
    // attempt left no lasting mark in the cache entry.
    TestPrinterControl control(key);
    EXPECT_TRUE(control.Open());
}

TEST_F(PrinterControlTest, OpenIsAskedOnceAndResetInfoEmptiesTheCache) {
    const std::string key = KeyOf("a");
    bridge.Printer(key).status = StatusBytes(4, "SN6");
    TestPrinterControl control(key, PrinterControl::defer_open);
    EXPECT_TRUE(control.Open());
    // A second Open on an open object just reports success; the count below shows that the bridge
    // is not asked again.
    EXPECT_TRUE(control.Open());
    EXPECT_EQ(bridge.Opens(key), 1);
    EXPECT_EQ(control.GetSerialNumber(), orvik::String("SN6"));
    // Empties the cache entry while the object stays open, so the serial number just read is gone
    // from it.
    control.ResetInfo();
    EXPECT_TRUE(control.GetPrinterControlInfo()->GetSerialNumber().empty());

    EXPECT_EQ(PrinterControl::Test(), 0);
    PrinterControl::ReleaseLibrary();
    EXPECT_EQ(bridge.Releases(), 1);
}

}  // namespace
