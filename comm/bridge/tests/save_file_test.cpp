// The save file: which records a load takes, and a rewrite that never
// leaves a broken file behind.
#include "comm/bridge/save_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/regular_file.h"
#include "foundation/tests/test_support.h"

namespace {

// Far above any load or write here.
constexpr unsigned int kHangBoundSeconds = 20;

using Bytes = std::vector<unsigned char>;

// Zeroes the whole record before filling it, because the tests compare records as raw bytes:
// padding and the space behind each string must be the same in every copy. The result passes
// IsUsableRecord as it stands, so a case can spoil one field and know what caused the refusal. A
// key longer than its field is cut by snprintf and stays terminated.
_tagOVS_PRINTER_ UsbPrinter(const char* key) {
    _tagOVS_PRINTER_ record;
    std::memset(&record, 0, sizeof(record));
    record.version = 1;
    record.kind = 0x12;
    std::strcpy(record.manufacturer, "ORVIK");
    std::strcpy(record.model, "QX-410");
    std::snprintf(record.key, sizeof(record.key), "%s", key);
    std::strcpy(record.address, "USB");
    record.usbDevice = OVS_USB_DEVICE{0x1111, 0x0100, 0x10002, 3, 0, 1};
    return record;
}

// Starts from the USB record and changes only what a network printer needs. The USB device has to
// be cleared again, since a network record that still carries one is refused, as the "network with
// a device" row below shows.
_tagOVS_PRINTER_ NetworkPrinter(const char* key) {
    _tagOVS_PRINTER_ record = UsbPrinter(key);
    record.kind = 0x42;
    std::strcpy(record.address, "192.0.2.5");
    record.usbDevice = OVS_USB_DEVICE{};
    record.tcpPort = 515;
    return record;
}

// The memory image of the records, back to back, which is also the layout of the save file. It
// therefore serves both to write test files and to compare records, padding included. An empty
// vector gives no bytes.
Bytes BytesOf(const std::vector<_tagOVS_PRINTER_>& records) {
    const unsigned char* start = reinterpret_cast<const unsigned char*>(records.data());
    return Bytes(start, start + records.size() * sizeof(_tagOVS_PRINTER_));
}

// The names in a directory, "." and ".." left out.
std::vector<std::string> List(const orvik_test::TempDir& directory) {
    std::vector<std::string> names;
    // The iteration order is unspecified, so callers may rely on the count and the names but not
    // on positions.
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A file that cannot be opened reads as no bytes, the same as an empty one. The callers compare
// with at least one record, so a missing file still fails them.
Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SaveFileTest, LoadTakesWholeUsableRecordsOnly) {
    struct Row {
        const char* name;
        _tagOVS_PRINTER_ record;
        bool usable;
    };
    std::vector<Row> rows = {
        {"USB printer", UsbPrinter("A"), true},
        {"network printer", NetworkPrinter("B"), true},
    };
    // Takes the record by value and applies one change to that copy, so each row added here
    // differs from a usable record in a single respect and is expected to be refused.
    auto changed = [&rows](const char* name, _tagOVS_PRINTER_ record, auto change) {
        change(record);
        rows.push_back({name, record, false});
    };
    // record headers
    changed("version 2", UsbPrinter("C"), [](auto& r) { r.version = 2; });
    // 0x02 is the USB kind 0x12 without its 0x10 bit, and it has no 0x40 bit of the network kind
    // 0x42 either.
    changed("no transport", UsbPrinter("D"), [](auto& r) { r.kind = 0x02; });
    // 0x212 keeps the valid 0x12 and adds 0x200: a known transport does not excuse an unknown bit
    // beside it.
    changed("unknown transport bit", UsbPrinter("E"), [](auto& r) { r.kind = 0x212; });
    // texts without their terminator
    changed("key", UsbPrinter("F"), [](auto& r) { std::memset(r.key, 'k', sizeof(r.key)); });
    changed("address", UsbPrinter("G"),
            [](auto& r) { std::memset(r.address, 'a', sizeof(r.address)); });
    changed("printer ID", UsbPrinter("H"),
            [](auto& r) { std::memset(r.printerId, 'p', sizeof(r.printerId)); });
    // USB devices
    changed("port mode 0", UsbPrinter("I"), [](auto& r) { r.usbDevice.portMode = 0; });
    changed("port mode 4", UsbPrinter("J"), [](auto& r) { r.usbDevice.portMode = 4; });
    changed("node 20", UsbPrinter("K"), [](auto& r) { r.usbDevice.nodeIndex = 20; });
    changed("network with a device", NetworkPrinter("L"),
            [](auto& r) { r.usbDevice.vendorId = 1; });

    std::vector<_tagOVS_PRINTER_> records;
    for (const Row& row : rows) {
        records.push_back(row.record);
        EXPECT_EQ(OVLumo::IsUsableRecord(row.record), row.usable) << row.name;
    }
    // Twelve whole records and 100 stray bytes go in, and only A and B may come out. The count is
    // asserted before the elements are indexed.
    Bytes bytes = BytesOf(records);
    bytes.insert(bytes.end(), 100, 0xEE);  // a partial record at the end
    const auto loaded = OVLumo::ParseSaveFile(bytes.data(), bytes.size());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_STREQ(loaded[0].key, "A");
    EXPECT_STREQ(loaded[1].key, "B");
    EXPECT_TRUE(OVLumo::ParseSaveFile(nullptr, 0).empty());
}

TEST(SaveFileTest, ThreeRecordsAndAPartOfOne) {
    orvik_test::TempDir directory;
    const std::string path = directory.File("ZcmprSaveFile");
    std::vector<_tagOVS_PRINTER_> records = {UsbPrinter("A"), NetworkPrinter("B"), UsbPrinter("C")};
    Bytes bytes = BytesOf(records);
    bytes.insert(bytes.end(), 100, 0x01);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the load opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    std::vector<_tagOVS_PRINTER_> loaded;
    ASSERT_EQ(OVLumo::LoadSaveFile(path, loaded), OVLumo::SAVE_FILE_LOADED);
    EXPECT_EQ(BytesOf(loaded), BytesOf(records));
    // an empty file loads, with nothing in it
    std::ofstream(path, std::ios::trunc).close();
    // The vector still holds the three records of the first load, so finding it empty afterwards
    // shows that a successful load replaces the contents and does not append.
    EXPECT_EQ(OVLumo::LoadSaveFile(path, loaded), OVLumo::SAVE_FILE_LOADED);
    EXPECT_TRUE(loaded.empty());
}

// Only a file that is not there is missing; one that is there and cannot be
// read loads nothing and says so.
TEST(SaveFileTest, AMissingFileIsToldFromOneThatCannotBeRead) {
    // a load that waits on the FIFO fails the test here
    const orvik_test::HangBound bound(kHangBoundSeconds);
    orvik_test::TempDir directory;
    const std::string fifo = directory.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToFifo = directory.File("link to fifo");
    ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    // reads of this file fail with an I/O error
    const std::string failing = directory.File("failing");
    // Reading starts at offset 0, which stands for address 0 of the process; nothing is mapped
    // there, so the open succeeds and the read gives EIO.
    ASSERT_EQ(symlink("/proc/self/mem", failing.c_str()), 0);
    const std::string dangling = directory.File("dangling");
    ASSERT_EQ(symlink(directory.File("missing").c_str(), dangling.c_str()), 0);
    struct Row {
        const char* name;
        std::string path;
        OVLumo::SaveFileLoad load;
        int error;  // errno after an unreadable one
    };
    // Links are followed, so a dangling one counts as missing and one to a FIFO as unreadable. The
    // last row runs through something that is no directory, which gives ENOTDIR and not ENOENT,
    // and so is unreadable too.
    const Row rows[] = {
        {"no file", directory.File("missing"), OVLumo::SAVE_FILE_MISSING, 0},
        {"a link to no file", dangling, OVLumo::SAVE_FILE_MISSING, 0},
        {"a directory at the path", directory.path(), OVLumo::SAVE_FILE_UNREADABLE,
         orvik::NOT_REGULAR_FILE},
        {"a FIFO at the path", fifo, OVLumo::SAVE_FILE_UNREADABLE, orvik::NOT_REGULAR_FILE},
        {"a link to a FIFO", linkToFifo, OVLumo::SAVE_FILE_UNREADABLE, orvik::NOT_REGULAR_FILE},
        {"a device at the path", "/dev/zero", OVLumo::SAVE_FILE_UNREADABLE,
         orvik::NOT_REGULAR_FILE},
        {"a read that fails", failing, OVLumo::SAVE_FILE_UNREADABLE, EIO},
        {"a path through a file", directory.File("failing/x"), OVLumo::SAVE_FILE_UNREADABLE,
         ENOTDIR},
    };
    const std::vector<_tagOVS_PRINTER_> records = {UsbPrinter("A")};
    for (const Row& row : rows) {
        // Starts with one record in the vector, because a load that does not succeed must leave
        // the caller's records untouched; the byte comparison at the end of the loop checks that.
        std::vector<_tagOVS_PRINTER_> loaded = records;
        // Cleared so that an error left by the previous row cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(OVLumo::LoadSaveFile(row.path, loaded), row.load) << row.name;
        if (row.load == OVLumo::SAVE_FILE_UNREADABLE) {
            EXPECT_EQ(errno, row.error) << row.name;
        }
        EXPECT_EQ(BytesOf(loaded), BytesOf(records)) << row.name;
    }
}

TEST(SaveFileTest, RewriteKeepsTheModeAndLeavesNoTemporaryFile) {
    orvik_test::TempDir directory;
    const std::string path = directory.File("ZcmprSaveFile");
    const std::vector<_tagOVS_PRINTER_> first = {UsbPrinter("A")};
    ASSERT_TRUE(OVLumo::WriteSaveFile(path, first));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::vector<_tagOVS_PRINTER_> second = {UsbPrinter("A"), NetworkPrinter("B")};
    ASSERT_TRUE(OVLumo::WriteSaveFile(path, second));
    EXPECT_EQ(ReadFile(path), BytesOf(second));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, which must still be
    // the 0600 set between the two writes.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(List(directory).size(), 1u);
    // a directory that does not exist: nothing written, no failure beyond false
    EXPECT_FALSE(OVLumo::WriteSaveFile(directory.File("none/ZcmprSaveFile"), second));
}

// Each step gets its own child process, which ends itself from the step hook in the middle of a
// rewrite. The parent then looks at what is on disk. The loop relies on the steps being
// consecutive integers from created to renamed.
TEST(SaveFileTest, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile) {
    orvik_test::TempDir directory;
    const std::string path = directory.File("ZcmprSaveFile");
    const std::vector<_tagOVS_PRINTER_> oldRecords = {UsbPrinter("A")};
    const std::vector<_tagOVS_PRINTER_> newRecords = {UsbPrinter("A"), NetworkPrinter("B"),
                                                      UsbPrinter("C")};
    for (int step = OVLumo::SAVE_STEP_CREATED; step <= OVLumo::SAVE_STEP_RENAMED; ++step) {
        // Puts the one-record file back before each round, so that old and new contents can be
        // told apart.
        ASSERT_TRUE(OVLumo::WriteSaveFile(path, oldRecords));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Static, so that the lambda can read it without a capture. Both it and the hook are
            // set after the fork, in the child's memory only, and the parent's own writes run
            // unhooked.
            static int s_stopAt;
            s_stopAt = step;
            OVLumo::saveFileStepHook = [](int reached) {
                if (reached == s_stopAt) _exit(9);
            };
            OVLumo::WriteSaveFile(path, newRecords);
            // Exit code 0 means the write finished without reaching the step, which the parent's
            // check for 9 turns into a failure. _exit also skips destructors, so the child does
            // not run TempDir's on the directory the parent is still using.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << step;
        const Bytes now = ReadFile(path);
        // The rename is the point of change: stopped at any earlier step, the path must still hold
        // the one old record, and after it all three new ones.
        const Bytes expected = BytesOf(step == OVLumo::SAVE_STEP_RENAMED ? newRecords : oldRecords);
        EXPECT_EQ(now, expected) << "stopped after step " << step;
        // A writer stopped before the rename can leave its temporary file behind, so anything but
        // the save file is removed before the next round.
        for (const std::string& name : List(directory)) {
            if (name != "ZcmprSaveFile") unlink(directory.File(name).c_str());
        }
    }
}

}  // namespace
