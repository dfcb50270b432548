// Control objects against the fixed system paths: the cross-process lock of
// a USB printer held by another application, and the command-log files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "control/tests/lock_holder_process.h"

namespace {

namespace fs = std::filesystem;
using controlfakes::FakeBridge;
using controlfakes::TestPrinterControl;
using controltest::Bytes;
using controltest::KeyOf;
using controltest::PsReply;
using controltest::StatusBytes;
using controltest::ToBytes;
using locktest::GetSemaphoreValue;
using locktest::LockFileOf;
using locktest::LockHolder;
using locktest::SemaphoreOf;
using OVLumo::PrinterCommand;
using OVLumo::PrinterControl;

// Lies under the tree that TearDown removes, so records from one test never reach the next.
const fs::path kCmdLog = "/var/tmp/Orvik/ZRT Program Data/tmp/CmdLog";

// Stream-buffer iterators skip no whitespace, so the CR and LF in a logged reply survive. A file
// that can't be opened gives an empty result, which fails the comparison.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed system paths: only a private sandbox may see them.
        ASSERT_NE(std::getenv("ORVIK_SANDBOX"), nullptr) << "run through ctest (orvik-sandbox)";
        fs::create_directories(locktest::kLockDirectory);
    }
    void TearDown() override { fs::remove_all("/var/tmp/Orvik"); }

    FakeBridge bridge;
};

// Monitoring needs both an exclusive lock held by another process and a semaphore count above
// zero. Only the first row has both, and its bits differ from the others by 0x10 alone.
TEST_F(SandboxTest, UsbPrinterIsMonitoredOnlyWhileTheOtherApplicationLendsItsLock) {
    const struct {
        const char* name;
        const char* serial;
        const char* lockMode;  // null: no other application
        // The semaphore's starting value. A monitoring object takes one and returns it when
        // destroyed: in the first row 1 becomes 0, then 1 again.
        int count;
        int bits;
    } cases[] = {
        {"lock held elsewhere", "QK100", "exclusive", 1, 0x132},
        {"no count to spare", "QK101", "exclusive", 0, 0x122},
        {"lock file not locked", "QK102", "unlocked", 1, 0x122},
        {"no other application", "QK103", nullptr, 0, 0x122},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Declared outside the control object's scope so that the holder outlives it and the
        // semaphore can still be read after the object is gone.
        std::unique_ptr<LockHolder> holder;
        if (row.lockMode != nullptr) {
            holder.reset(new LockHolder(LockFileOf(row.serial), row.lockMode,
                                        SemaphoreOf(row.serial), row.count));
            // The lock has to be in place before the control object looks for it, or the result
            // would depend on timing.
            ASSERT_TRUE(holder->IsReady());
        }
        // Each row has its own key and serial number, so no status, lock or semaphore carries over
        // between rows.
        const std::string key = KeyOf(row.name);
        bridge.Printer(key).status = StatusBytes(4, row.serial);
        {
            TestPrinterControl control(key);
            EXPECT_EQ(control.GetAttributes(), row.bits);
            if (row.bits & PrinterControl::ATTRIBUTE_MONITORING) {
                EXPECT_EQ(GetSemaphoreValue(SemaphoreOf(row.serial)), row.count - 1);
            }
        }
        if (holder) {
            // Also covers the rows without monitoring: a count of 0 must stay 0, so an object that
            // took nothing gives nothing back.
            EXPECT_EQ(GetSemaphoreValue(SemaphoreOf(row.serial)), row.count);
            EXPECT_EQ(holder->Stop(), 0);
        }
    }
}

TEST_F(SandboxTest, LockIsTakenOnceTheSerialNumberIsKnown) {
    LockHolder holder(LockFileOf("QK200"), "exclusive", SemaphoreOf("QK200"), 1);
    ASSERT_TRUE(holder.IsReady());
    const std::string key = KeyOf("a");
    // The holder already lends its lock, so the missing serial number is all that keeps this
    // object from monitoring.
    bridge.Printer(key).status = StatusBytes(4);
    {
        // No serial number yet: no lock checker, and no share in any lock.
        TestPrinterControl control(key);
        EXPECT_EQ(control.GetAttributes(), 0x122);
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("QK200")), 1);

        bridge.Printer(key).status = StatusBytes(4, "QK200");
        // The same object picks up the serial number on this call, so its attributes change
        // without it being rebuilt.
        EXPECT_EQ(control.UpdateAttributes(), 0x132);
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("QK200")), 0);
    }
    // The share taken by UpdateAttributes is returned on destruction, just like one taken at the
    // start.
    EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("QK200")), 1);
    EXPECT_EQ(holder.Stop(), 0);
}

TEST_F(SandboxTest, SendsWriteTheirCommandLogRecords) {
    // SetUp creates only the lock directory, so the log directory is made here before the control
    // object exists.
    fs::create_directories(kCmdLog);
    const std::string key = KeyOf("a");
    bridge.Printer(key).status = StatusBytes(4, "QK300");
    bridge.Printer(key).network = true;
    bridge.Printer(key).ipAddress = "127.0.0.30";
    // The bytes after the form feed test where the log cuts the reply: its record ends at "AB",
    // without the semicolon, the form feed or "XY".
    bridge.Reply(key, ToBytes("vi"), PsReply("vi:00:AB;\fXY"));
    PrinterCommand command(Bytes{'C', 'H', 0x02, 0x00, 0x00, 0x10});
    // This value is the last byte of the command's log record, 0x01 here. The version command
    // leaves it unset and is logged with 0x00.
    command.SetWaitReply(1);
    const PrinterCommand version(Bytes{'v', 'i', 0x01, 0x00, 0x00});
    {
        TestPrinterControl control(key);
        ASSERT_EQ(control.Send(command), 0);
        // Far larger than the reply. Only the 17 reply bytes are logged, not the whole buffer.
        std::vector<unsigned char> reply(1024, 0);
        ASSERT_EQ(control.SendReceive(version, reply), 0);
        // A busy printer: nothing sent, nothing logged.
        bridge.Printer(key).status = StatusBytes(3);
        EXPECT_EQ(control.Send(command), OVLumo::RESULT_PRINTER_BUSY);
        // Logged before it is sent, so even a failed send leaves its record.
        bridge.Printer(key).failWrites = true;
        // The status is still the busy one that made Send refuse above. SendNoReply goes ahead
        // regardless and returns 0 although the write fails.
        EXPECT_EQ(control.SendNoReply(version), 0);
    }
    // Records follow one another with no separator: 7, 6, 17 and 6 bytes, 36 in all. The reply
    // record has no flag byte, so the next command starts right after "AB".
    const Bytes expected = {
        'C', 'H', 0x02, 0x00, 0x00, 0x10, 0x01,  // Send, flag 1
        'v', 'i', 0x01, 0x00, 0x00, 0x00,        // SendReceive's command
        '@', 'B', 'D',  'C',  ' ',  'P',  'S',  '\r', '\n', 'v',  'i',  ':',
        '0', '0', ':',  'A',  'B',  'v',  'i',  0x01, 0x00, 0x00, 0x00,  // SendNoReply
    };
    EXPECT_EQ(ReadBytes(kCmdLog / (key + " 001.bin")), expected);
}

}  // namespace
