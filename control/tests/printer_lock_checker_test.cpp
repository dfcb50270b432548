// The printer lock against a second process that plays the application
// owning the lock file and the semaphore.
#include "control/printer_lock_checker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/result_code.h"
#include "control/tests/lock_holder_process.h"
#include "foundation/tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using locktest::GetSemaphoreValue;
using locktest::kLockDirectory;
using locktest::LockFileOf;
using locktest::LockHolder;
using locktest::SemaphoreOf;

// The tests play both sides of the lock. A LockHolder stands in for the other application, with
// its lock file and semaphore, and a PrinterLockChecker is then made for the serial number those
// names belong to. The semaphore's value, read from outside, shows whether a count was taken or
// given back.
class PrinterLockCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The names are fixed system paths: only a private sandbox may see them.
        ASSERT_NE(std::getenv("ORVIK_SANDBOX"), nullptr) << "run through ctest (orvik-sandbox)";
        fs::create_directories(kLockDirectory);
    }
};

TEST_F(PrinterLockCheckerTest, HoldsOneCountUntilTheCheckerEnds) {
    // The holder locks the file exclusively and offers one free count, the only combination in
    // which the checker can take the printer.
    LockHolder holder(LockFileOf("X123"), "exclusive", SemaphoreOf("X123"), 1);
    ASSERT_TRUE(holder.IsReady());
    {
        PrinterLockChecker checker("X123");
        EXPECT_TRUE(checker.IsLocked());
        EXPECT_TRUE(checker.IsChecked());
        // The constructor has already taken the count, 1 down to 0, without a call to Lock.
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("X123")), 0);
        // A second count is never taken.
        EXPECT_EQ(checker.Lock(), OVLumo::RESULT_SEQUENCE_MISMATCH);
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("X123")), 0);
    }
    // The destructor puts the count back. If it did not, the other application would find its
    // printer taken for good.
    EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("X123")), 1);
    EXPECT_EQ(holder.Stop(), 0);
}

TEST_F(PrinterLockCheckerTest, UnlockGivesTheCountBackOnlyOnce) {
    LockHolder holder(LockFileOf("X124"), "exclusive", SemaphoreOf("X124"), 1);
    ASSERT_TRUE(holder.IsReady());
    {
        PrinterLockChecker checker("X124");
        ASSERT_TRUE(checker.IsLocked());
        EXPECT_EQ(checker.Unlock(), OVLumo::RESULT_SUCCESS);
        EXPECT_FALSE(checker.IsLocked());
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("X124")), 1);
        // Unlocking again is no error but must not post a second time. Neither may the destructor
        // that follows: each extra post would raise the value to 2 and let two users in at once.
        EXPECT_EQ(checker.Unlock(), OVLumo::RESULT_SUCCESS);
    }
    EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("X124")), 1);
}

struct NotHeldCase {
    const char* what;
    const char* lockMode;
    int count;  // -1: no semaphore
    // What IsChecked should say. Among these rows it is true only for "count 0", where the file is
    // locked and the semaphore opens but has nothing to give, so it does not mean that the lock is
    // held.
    bool checked;
};

TEST_F(PrinterLockCheckerTest, HoldsNothingUnlessTheFileIsLockedAndACountIsFree) {
    const NotHeldCase cases[] = {
        // the other application is not running
        {"no lock file", "absent", 1, false},
        {"file not locked", "unlocked", 1, false},
        // a shared lock does not say the printer is taken
        {"shared lock only", "shared", 1, false},
        // the file is locked but the semaphore cannot give a count
        {"no semaphore", "exclusive", -1, false},
        {"count 0", "exclusive", 0, true},
    };
    for (const NotHeldCase& row : cases) {
        SCOPED_TRACE(row.what);
        LockHolder holder(LockFileOf("N1"), row.lockMode, SemaphoreOf("N1"), row.count);
        ASSERT_TRUE(holder.IsReady());
        {
            PrinterLockChecker checker("N1");
            EXPECT_FALSE(checker.IsLocked());
            EXPECT_EQ(checker.IsChecked(), row.checked);
            // A retry fails as well, but with another code than Lock on a checker that already
            // holds its count, which gives RESULT_SEQUENCE_MISMATCH.
            EXPECT_EQ(checker.Lock(), OVLumo::RESULT_UNKNOWN_ERROR);
            EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("N1")), row.count);
        }
        // Neither the file nor the semaphore is ever made by the checker.
        EXPECT_EQ(fs::exists(LockFileOf("N1")), std::string(row.lockMode) != "absent");
        // Checked again after the checker has ended: its destructor must not give back a count it
        // never took, which would turn the 0 of the last row into 1.
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("N1")), row.count);
        // All rows use the same names, so each holder has to leave nothing behind. The "no
        // semaphore" row would otherwise find the one from the row before.
        EXPECT_EQ(holder.Stop(), 0);
    }
}

TEST_F(PrinterLockCheckerTest, UnsafeSerialNumbersNameTheirOwnFileAndSemaphore) {
    // Slashes and control characters each become '_', and dots stay, so no serial number can lead
    // out of the lock directory. The third literal is split because a hex escape takes every hex
    // digit after it: "\x01C" would be one character and not two.
    const struct {
        const char* serialNumber;
        const char* nameSuffix;
    } cases[] = {
        {"../../../../etc/x", ".._.._.._.._etc_x"},
        {"..", ".."},
        {"A\nB\x01"
         "C",
         "A_B_C"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.nameSuffix);
        LockHolder holder(LockFileOf(row.nameSuffix), "exclusive", SemaphoreOf(row.nameSuffix), 1);
        ASSERT_TRUE(holder.IsReady());
        PrinterLockChecker checker(row.serialNumber);
        EXPECT_TRUE(checker.IsLocked());
        // The count is gone from the semaphore with the expected name, which proves that the
        // checker arrived at that name and not merely at some lock.
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf(row.nameSuffix)), 0);
    }
}

TEST_F(PrinterLockCheckerTest, EmptySerialNumberTouchesNothing) {
    // Without a serial number the names would be shared by every printer.
    LockHolder holder(LockFileOf(""), "exclusive", SemaphoreOf(""), 1);
    ASSERT_TRUE(holder.IsReady());
    PrinterLockChecker checker("");
    EXPECT_FALSE(checker.IsLocked());
    EXPECT_FALSE(checker.IsChecked());
    // Here Lock answers as it does when called out of turn, not with the RESULT_UNKNOWN_ERROR of a
    // lock that could not be had.
    EXPECT_EQ(checker.Lock(), OVLumo::RESULT_SEQUENCE_MISMATCH);
    EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("")), 1);
}

TEST_F(PrinterLockCheckerTest, LinkAtTheLockFileNameIsNotFollowed) {
    // The link's target is a file that really is locked. A checker that followed the link would
    // take it for the printer's lock file and use up the count, which the value 1 below rules out.
    const std::string target = (kLockDirectory / "elsewhere").string();
    LockHolder holder(target, "exclusive", SemaphoreOf("L1"), 1);
    ASSERT_TRUE(holder.IsReady());
    fs::create_symlink(target, LockFileOf("L1"));
    {
        PrinterLockChecker checker("L1");
        EXPECT_FALSE(checker.IsLocked());
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("L1")), 1);
    }
    // The holder was given the target's name and not the link's, so the test removes the link
    // itself.
    fs::remove(LockFileOf("L1"));
}

TEST_F(PrinterLockCheckerTest, PathThatCannotBeTestedCountsAsNotHeldAndIsLogged) {
    // A link loop is neither a file nor a missing one.
    fs::create_symlink(LockFileOf("E1"), LockFileOf("E1"));
    // The holder gets the file name of E2, because the name of E1 is taken by the loop, but it
    // offers the semaphore of E1. A free count is thus at hand, and only the path test can keep
    // the checker from it.
    LockHolder holder(LockFileOf("E2"), "unlocked", SemaphoreOf("E1"), 1);
    ASSERT_TRUE(holder.IsReady());
    // Starts once the holder is ready, so the captured text covers the checkers alone.
    testing::internal::CaptureStderr();
    {
        PrinterLockChecker checker("E1");
        EXPECT_FALSE(checker.IsLocked());
        EXPECT_FALSE(checker.IsChecked());
        PrinterLockChecker lookOnly("E1", PrinterLockChecker::check_only);
        EXPECT_FALSE(lookOnly.IsChecked());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("E1")), 1);
    EXPECT_NE(log.find("\terror: "), std::string::npos) << log;
    fs::remove(LockFileOf("E1"));
}

// Anyone may create the semaphore's file. One that is not a regular file of
// a semaphore's size would be mapped short and end the process at its first
// use: it is a semaphore that cannot be opened, named once in the log.
TEST_F(PrinterLockCheckerTest, SemaphoreFilesThatCannotHoldASemaphoreHoldNothing) {
    // The kinds of thing a row puts in place of the semaphore's file. The first two are regular
    // files that are too small; the others are not regular files at all.
    enum class Planted { kEmpty, kShort, kFifo, kDirectory, kLink };
    struct Row {
        const char* serial;
        Planted planted;
        const char* reason;
    };
    const Row rows[] = {
        {"M1", Planted::kEmpty, "too short for a semaphore"},
        {"M2", Planted::kShort, "too short for a semaphore"},
        {"M3", Planted::kFifo, "not a regular file"},
        {"M4", Planted::kDirectory, "not a regular file"},
        {"M5", Planted::kLink, "Too many levels of symbolic links"},
    };
    // a sound semaphore with a count to spare, for the link to point at
    LockHolder sound(LockFileOf("M0"), "unlocked", SemaphoreOf("M0"), 1);
    ASSERT_TRUE(sound.IsReady());
    for (const Row& row : rows) {
        // With a count of -1 the holder makes no semaphore, which leaves its name free for the
        // planted file. The lock file is exclusively locked, so the checker does go on to the
        // semaphore.
        LockHolder holder(LockFileOf(row.serial), "exclusive", SemaphoreOf(row.serial), -1);
        ASSERT_TRUE(holder.IsReady()) << row.serial;
        // On Linux, glibc keeps a named semaphore as a file in /dev/shm whose name starts with
        // "sem.".
        const fs::path planted = "/dev/shm/sem." + SemaphoreOf(row.serial);
        switch (row.planted) {
            case Planted::kEmpty:
                std::ofstream{planted};
                break;
            case Planted::kShort:
                // One byte less than needed, the closest miss there is: with a 32-byte sem_t the
                // file has 31 bytes.
                std::ofstream{planted} << std::string(sizeof(sem_t) - 1, '\0');
                break;
            case Planted::kFifo:
                ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
                break;
            case Planted::kDirectory:
                fs::create_directory(planted);
                break;
            case Planted::kLink:
                // The link leads to a semaphore that would open and has a count to spare, so only
                // the refusal to follow links makes this row fail.
                fs::create_symlink("/dev/shm/sem." + SemaphoreOf("M0"), planted);
                break;
        }
        testing::internal::CaptureStderr();
        {
            PrinterLockChecker checker(row.serial);
            EXPECT_FALSE(checker.IsLocked()) << row.serial;
            EXPECT_FALSE(checker.IsChecked()) << row.serial;
            EXPECT_EQ(checker.Lock(), OVLumo::RESULT_UNKNOWN_ERROR) << row.serial;
            PrinterLockChecker lookOnly(row.serial, PrinterLockChecker::check_only);
            EXPECT_FALSE(lookOnly.IsChecked()) << row.serial;
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string said = "file cannot be used: " + planted.string() + ": ";
        // By now a constructor, a Lock and a look-only checker have met the same file, yet the
        // message may appear only once. The next check ties the reason to that same message.
        EXPECT_EQ(orvik_test::CountOf(log, said), 1) << row.serial << "\n" << log;
        EXPECT_EQ(orvik_test::CountOf(log, said + row.reason), 1) << row.serial << "\n" << log;
        // The planted file must be unchanged: the short one keeps its size, the empty one is not
        // filled up, and whatever is not a regular file counts as 0. symlink_status looks at the
        // link itself and not at its target.
        EXPECT_EQ(fs::symlink_status(planted).type() == fs::file_type::regular
                      ? fs::file_size(planted)
                      : 0u,
                  row.planted == Planted::kShort ? sizeof(sem_t) - 1 : 0u)
            << row.serial;
        fs::remove(planted);
        EXPECT_EQ(holder.Stop(), 0) << row.serial;
    }
    // The semaphore behind the link of row M5 still has its count after all the rows.
    EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("M0")), 1);
}

TEST_F(PrinterLockCheckerTest, CheckOnlyLooksWithoutTakingACount) {
    {
        LockHolder holder(LockFileOf("C1"), "exclusive", SemaphoreOf("C1"), 1);
        ASSERT_TRUE(holder.IsReady());
        // With check_only the constructor finds out whether the lock could be had and stops there:
        // IsChecked is true, IsLocked stays false and the count remains 1.
        PrinterLockChecker checker("C1", PrinterLockChecker::check_only);
        EXPECT_TRUE(checker.IsChecked());
        EXPECT_FALSE(checker.IsLocked());
        EXPECT_EQ(GetSemaphoreValue(SemaphoreOf("C1")), 1);
    }
    // The names are the same as in the block above, whose holder has ended by now. A free count
    // alone is not enough: with the file unlocked, the other application is taken as not running
    // and IsChecked is false.
    LockHolder holder(LockFileOf("C1"), "unlocked", SemaphoreOf("C1"), 1);
    ASSERT_TRUE(holder.IsReady());
    PrinterLockChecker checker("C1", PrinterLockChecker::check_only);
    EXPECT_FALSE(checker.IsChecked());
}

}  // namespace
