// Service data through the real bridge and communication library against
// the virtual printer on /dev/usb: the chunk walk, the file and what the
// printer saw, and replies of unexpected form. Runs in the sandbox with the
// library's real waits, so the cases share one search.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/printer_control.h"
#include "control/result_code.h"
#include "foundation/base64.h"

namespace {

using commfakes::VirtualUsb;
namespace fs = std::filesystem;

// Filled by the search callback and read once while the suite is set up. The callback appends, so
// printers reported in several calls add up.
std::vector<OVLumo::FoundPrinter> s_found;

void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

// Supplies what the abstract control class demands and leaves the communication to the real code.
// Service data needs no media settings, so a call to GetMediaSettings would be a mistake and
// throws.
class RigPrinterControl : public OVLumo::PrinterControl {
public:
    explicit RigPrinterControl(const orvik::String& key) : PrinterControl(key) {}
    unsigned char GetModelCode() override { return 0x4C; }
    MediaSettings& GetMediaSettings() override { throw std::logic_error("no media codec"); }
};

// The virtual printer's seeded service data: bits 16-23 of each step of
// x = x * 1103515245 + 12345.
std::vector<char> Seeded(size_t size, std::uint32_t seed) {
    // The tests recompute the expected bytes here instead of storing them. The unsigned 32-bit
    // product wraps by definition: seed 11 becomes 3548745448 after one step, and its bits 16-23
    // give 133 as the first byte. Size and seed must match those given to ServiceData.
    std::vector<char> data(size);
    for (char& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>((seed >> 16) & 0xFF);
    }
    return data;
}

picojson::value Number(double value) {
    return picojson::value(value);
}

// Builds the nested setting for the virtual printer. JSON numbers are doubles, which hold any
// 32-bit seed exactly.
picojson::object ServiceData(size_t size, std::uint32_t seed) {
    return {{"service_data",
             picojson::value(picojson::object{{"size", Number(static_cast<double>(size))},
                                              {"seed", Number(seed)}})}};
}

// Takes the extra entries by value, so the caller's object stays as it was. The mode and the
// command are written last and replace entries of the same name; each fault made here therefore
// applies to "ex:36".
picojson::object Rule(const std::string& mode, picojson::object more = {}) {
    more["mode"] = picojson::value(mode);
    more["command"] = picojson::value("ex:36");
    return more;
}

// Stream buffer iterators read raw bytes, whitespace included. A file that cannot be opened gives
// an empty vector, which is why the tests check for emptiness before they compare a prefix.
std::vector<char> ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}

class ServiceDataRigTest : public ::testing::Test {
public:
    // The order matters: the sandbox check precedes anything that mounts, and the printer has to
    // be attached before the search can find it. A failed assertion leaves this function early
    // with s_key still empty, and SetUp then fails each test instead of running it without a
    // printer.
    static void SetUpTestSuite() {
        ASSERT_TRUE(VirtualUsb::InsideSandbox()) << "mounts over /dev/usb: run in the sandbox";
        s_usb = std::make_unique<VirtualUsb>(ORVIK_VPRINTER_PATH);
        std::string error;
        ASSERT_TRUE(s_usb->Start(&error)) << error;
        picojson::object printer = VirtualUsb::DefaultPrinter();
        printer["device_id"] = picojson::value(
            "MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:QV-1200;CLS:PRINTER;DES:ORVIK QV-1200;");
        s_usb->Attach(0, printer);
        fs::create_directories(fs::path(OVLumo::SAVE_FILE_PATH).parent_path());
        ASSERT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
        ASSERT_FALSE(s_found.empty());
        s_key = s_found.front().GetId().ToUtf8();
    }
    // The library is released while the virtual device still exists; the device goes afterwards.
    static void TearDownTestSuite() {
        OVLumo::IPrinterLibrary::ReleaseLibrary();
        s_usb.reset();
    }

protected:
    void SetUp() override {
        ASSERT_FALSE(s_key.empty());
        // The printer is shared by the suite, so faults left by an earlier test are removed here.
        // Its service data is not reset, and each test sets its own.
        s_usb->ClearFaults(0);
        directory =
            fs::path("/var/tmp") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what an interrupted run may have left. Old files would make a download fail with
        // RESULT_FILE_EXISTS.
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    // Unmounting comes first because a mount point cannot be removed. In tests that mounted
    // nothing the call fails and its result is ignored.
    void TearDown() override {
        ::umount(directory.c_str());
        fs::remove_all(directory);
    }

    // How many "ex" commands the printer has taken.
    static size_t ExtendedReads() {
        // Goes through the whole command log, so tests compare a count taken before with one taken
        // after instead of expecting an absolute number.
        size_t count = 0;
        for (const auto& command : s_usb->Commands(0)) count += command.first == "ex" ? 1 : 0;
        return count;
    }

    long DownloadFile(const fs::path& path) {
        // A fresh control object for each download, so nothing is carried over from an earlier
        // one.
        RigPrinterControl control(s_key);
        return control.GetServiceDataFile(path.string());
    }

    static std::unique_ptr<VirtualUsb> s_usb;
    static std::string s_key;
    fs::path directory;
};

std::unique_ptr<VirtualUsb> ServiceDataRigTest::s_usb;
std::string ServiceDataRigTest::s_key;

TEST_F(ServiceDataRigTest, ChunksWalkTheDataAndTheFileHoldsExactlyIt) {
    const std::vector<char> data = Seeded(1500, 11);
    s_usb->Update(0, ServiceData(1500, 11));
    std::vector<char> walked;
    int offset = 0;
    int total = -1;
    // The total is unknown until the first reply, and -1 forces that first round. Afterwards the
    // loop runs until offset reaches 1500.
    while (total < 0 || offset < total) {
        // A new object for each chunk shows that the position lies in offset alone and not in the
        // control object.
        RigPrinterControl control(s_key);
        int length = -1;
        std::string text;
        ASSERT_EQ(control.GetServiceDataBase64(offset, length, total, text), 0) << offset;
        EXPECT_EQ(total, 1500);
        std::vector<char> chunk;
        Base64Decode(text, chunk);
        // length counts decoded bytes, not Base64 characters, so it can be added to offset
        // directly.
        ASSERT_EQ(chunk.size(), static_cast<size_t>(length));
        walked.insert(walked.end(), chunk.begin(), chunk.end());
        offset += length;
    }
    EXPECT_EQ(walked, data);

    EXPECT_EQ(DownloadFile(directory / "all.bin"), 0);
    EXPECT_EQ(ReadFile(directory / "all.bin"), data);
    // One chunk whose flag is clear at once.
    s_usb->Update(0, ServiceData(300, 4));
    // A new file name is needed, as an existing target is refused.
    EXPECT_EQ(DownloadFile(directory / "one.bin"), 0);
    EXPECT_EQ(ReadFile(directory / "one.bin"), Seeded(300, 4));
}

TEST_F(ServiceDataRigTest, RepliesOfUnexpectedFormEndTheDownload) {
    s_usb->Update(0, ServiceData(1500, 12));
    struct Row {
        const char* name;
        picojson::object rule;
        long code;
    };
    // The first four rows damage the form of the reply and share one code. The last reply is well
    // formed but names offset 7 where 0 was asked for, which is reported as a sequence mismatch.
    const Row rows[] = {
        {"refused", Rule("na"), OVLumo::RESULT_UNEXPECTED_REPLY},
        {"cut inside the chunk", Rule("truncate", {{"keep", Number(100)}}),
         OVLumo::RESULT_UNEXPECTED_REPLY},
        {"length beyond the bytes", Rule("wrong_length"), OVLumo::RESULT_UNEXPECTED_REPLY},
        {"another echo", Rule("malform", {{"offset", Number(11)}}),
         OVLumo::RESULT_UNEXPECTED_REPLY},
        {"another offset", Rule("malform", {{"offset", Number(18)}, {"value", Number(7)}}),
         OVLumo::RESULT_SEQUENCE_MISMATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A rule that was not used up would otherwise spill over into the next row.
        s_usb->ClearFaults(0);
        picojson::object rule = row.rule;
        // The rows are const, so the limit to a single reply is added to a copy.
        rule["times"] = Number(1);
        s_usb->Fault(0, rule);
        RigPrinterControl control(s_key);
        // The start values differ from the expected ones, so the checks below prove that a failure
        // resets all three outputs to 0, 0 and an empty text.
        int length = -1;
        int total = -1;
        std::string text = "stale";
        EXPECT_EQ(control.GetServiceDataBase64(0, length, total, text), row.code);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(total, 0);
        EXPECT_EQ(text, "");
    }
}

TEST_F(ServiceDataRigTest, SecondChunkOutOfSequenceKeepsTheFirst) {
    const std::vector<char> data = Seeded(1500, 13);
    s_usb->Update(0, ServiceData(1500, 13));
    // "after" lets the first reply through and "times" limits the fault to the second. That reply
    // claims offset 0, which was right for the first chunk but not for this one.
    s_usb->Fault(0, Rule("malform", {{"offset", Number(18)},
                                     {"value", Number(0)},
                                     {"after", Number(1)},
                                     {"times", Number(1)}}));
    EXPECT_EQ(DownloadFile(directory / "cut.bin"), OVLumo::RESULT_SEQUENCE_MISMATCH);
    const std::vector<char> kept = ReadFile(directory / "cut.bin");
    // The first chunk has to be on disk and nothing of the second: a non-empty file, shorter than
    // 1500 bytes, that equals the start of the data.
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), data.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), data.begin()));
}

TEST_F(ServiceDataRigTest, TargetsThatCannotBeCreatedAskNothingOfThePrinter) {
    s_usb->Update(0, ServiceData(100, 14));
    // The temporary stream is closed at the end of the statement, so the four bytes are in the
    // file before the download is tried.
    std::ofstream(directory / "present.bin") << "kept";
    fs::create_directory(directory / "folder");
    // The link's target does not exist. A check that follows links would see nothing there, and
    // opening the path for writing would create nowhere.bin; the test later makes sure that it did
    // not appear.
    fs::create_symlink(directory / "nowhere.bin", directory / "dangling.bin");
    struct Row {
        const char* name;
        fs::path path;
        long code;
    };
    const Row rows[] = {
        {"file", directory / "present.bin", OVLumo::RESULT_FILE_EXISTS},
        {"directory", directory / "folder", OVLumo::RESULT_FILE_EXISTS},
        {"dangling link", directory / "dangling.bin", OVLumo::RESULT_FILE_EXISTS},
        {"missing parent", directory / "absent" / "data.bin", OVLumo::RESULT_UNKNOWN_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counted anew for each row, so an unchanged number shows that the target was refused
        // before the printer was asked.
        const size_t before = ExtendedReads();
        EXPECT_EQ(DownloadFile(row.path), row.code);
        EXPECT_EQ(ExtendedReads(), before);
    }
    EXPECT_FALSE(fs::exists(directory / "nowhere.bin"));
    EXPECT_EQ(ReadFile(directory / "present.bin"), std::vector<char>({'k', 'e', 'p', 't'}));
    // The count sees a download that does ask.
    const size_t before = ExtendedReads();
    EXPECT_EQ(DownloadFile(directory / "fresh.bin"), 0);
    EXPECT_GT(ExtendedReads(), before);
}

TEST_F(ServiceDataRigTest, FullFileSystemKeepsWhatWasWritten) {
    const std::vector<char> data = Seeded(6000, 15);
    s_usb->Update(0, ServiceData(6000, 15));
    // The small file system covers the test's directory, and 6000 bytes do not fit into its 4k.
    // TearDown unmounts it, so the file has to be read back within the test.
    ASSERT_EQ(::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=4k"), 0);
    EXPECT_EQ(DownloadFile(directory / "full.bin"), OVLumo::RESULT_UNKNOWN_ERROR);
    const std::vector<char> kept = ReadFile(directory / "full.bin");
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), data.size());
    // Compares over the length of the kept part only: whatever was written before space ran out
    // must be an unbroken start of the data.
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), data.begin()));
}

}  // namespace
