// The command log in its fixed tree: switching by the directory's existence,
// numbering, record bytes, unsafe printer keys, planted links, threads.
#include "control/command_log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "foundation/scoped_file_descriptor.h"
#include "foundation/tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The log's root is fixed in the code under test, so the tests have to work on this very path and
// cannot pass in a temporary one.
const fs::path kRoot = "/var/tmp/Orvik/ZRT Program Data/tmp";
const fs::path kCmdLog = kRoot / "CmdLog";
const fs::path kMonitoringCmdLog = kRoot / "MonitoringCmdLog";

// A file that is missing reads as empty, so a comparison with nonempty bytes also proves that the
// file exists.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Looks at one level only. The order of a directory iterator is unspecified, so a listing of
// several names must be compared without regard to order.
std::vector<std::string> ListNames(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Opening for output creates the file or empties an existing one; nothing is written.
void Touch(const fs::path& path) {
    std::ofstream file(path);
}

// The waitReply value matters to the tests because the binary log appends it to the command as one
// more byte: 'd', 'i' with 1 is recorded as 'd', 'i', 01.
OVLumo::PrinterCommand MakeCommand(const Bytes& bytes, int waitReply) {
    OVLumo::PrinterCommand command(bytes);
    command.SetWaitReply(waitReply);
    return command;
}

class CommandLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log root is a fixed system path: only a private sandbox may see it.
        ASSERT_NE(std::getenv("ORVIK_SANDBOX"), nullptr) << "run through ctest (orvik-sandbox)";
        // File numbers depend on which names are already taken, so leftovers of an interrupted run
        // would shift the numbers the tests expect.
        fs::remove_all("/var/tmp/Orvik");
    }
    void TearDown() override { fs::remove_all("/var/tmp/Orvik"); }
};

TEST_F(CommandLogTest, WritesOnlyWhileItsDirectoryExists) {
    cmdlog::CommandLog log(L"P1");
    const OVLumo::PrinterCommand command = MakeCommand({'v', 'i', 0x01, 0x00, 0x00}, 0);

    log.WriteBinary(command);
    EXPECT_FALSE(log.IsEnabled());
    // Even the top of the tree must be absent: a write with the log switched off may not create
    // parent directories on its way.
    EXPECT_FALSE(fs::exists("/var/tmp/Orvik"));

    fs::create_directories(kCmdLog);
    EXPECT_TRUE(log.IsEnabled());
    log.WriteBinary(command);
    EXPECT_EQ(ReadBytes(kCmdLog / "P1 001.bin"), Bytes({'v', 'i', 0x01, 0x00, 0x00, 0x00}));

    // Removing the directory switches the log off; it is never recreated.
    fs::remove_all(kCmdLog);
    log.WriteBinary(command);
    EXPECT_FALSE(fs::exists(kCmdLog));

    // Switched on again, the process goes on with the file it chose.
    fs::create_directories(kCmdLog);
    log.WriteBinary(MakeCommand({'d', 'i'}, 1));
    // The old record went with the directory, so the file holds only the new one, under the same
    // number as before.
    EXPECT_EQ(ReadBytes(kCmdLog / "P1 001.bin"), Bytes({'d', 'i', 0x01}));
}

TEST_F(CommandLogTest, MonitoringPassesLogToTheirOwnDirectory) {
    fs::create_directories(kCmdLog);
    cmdlog::CommandLog* log = cmdlog::CommandLog::GetInstance(L"Mon 7");
    // ReplaceCommandLogDir is given a key and not a log. It can reach the log held here only
    // because the same key yields the same object.
    EXPECT_EQ(log, cmdlog::CommandLog::GetInstance(L"Mon 7"));
    EXPECT_EQ(log->GetDirectoryName().ToUtf8(), "/var/tmp/Orvik/ZRT Program Data/tmp//CmdLog");

    log->WriteBinary(MakeCommand({'A'}, 0));
    {
        // The replacement lasts as long as this object lives; the end of the block puts the former
        // directory back.
        cmdlog::ReplaceCommandLogDir monitoring(L"Mon 7", L"MonitoringCmdLog");
        EXPECT_EQ(log->GetDirectoryName().ToUtf8(),
                  "/var/tmp/Orvik/ZRT Program Data/tmp//MonitoringCmdLog");
        // Switched off: "MonitoringCmdLog" does not exist.
        log->WriteBinary(MakeCommand({'B'}, 0));
    }
    log->WriteBinary(MakeCommand({'C'}, 0));
    // B is in neither place: a record for a directory that does not exist is dropped and not
    // diverted to CmdLog. C shows that the former directory is in use again.
    EXPECT_EQ(ReadBytes(kCmdLog / "Mon 7 001.bin"), Bytes({'A', 0, 'C', 0}));
    EXPECT_FALSE(fs::exists(kMonitoringCmdLog));

    fs::create_directories(kMonitoringCmdLog);
    {
        cmdlog::ReplaceCommandLogDir monitoring(L"Mon 7", L"MonitoringCmdLog");
        log->WriteBinary(MakeCommand({'D'}, 0));
    }
    log->WriteBinary(MakeCommand({'E'}, 0));
    EXPECT_EQ(ReadBytes(kMonitoringCmdLog / "Mon 7 001.bin"), Bytes({'D', 0}));
    // E joins the file chosen before the switch, so a pass through the other directory does not
    // make the log pick a new number.
    EXPECT_EQ(ReadBytes(kCmdLog / "Mon 7 001.bin"), Bytes({'A', 0, 'C', 0, 'E', 0}));
}

TEST_F(CommandLogTest, EachProcessStartsAtTheLowestFreeNumber) {
    fs::create_directories(kCmdLog);
    Touch(kCmdLog / "K 001.bin");
    Touch(kCmdLog / "K 002.bin");
    {
        // Each CommandLog object picks its number for itself, so a fresh object in a block stands
        // in for a new process. Both records go to 003, as the choice is made once and then kept.
        cmdlog::CommandLog log(L"K");
        log.WriteBinary(MakeCommand({'a'}, 0));
        log.WriteBinary(MakeCommand({'b'}, 1));
    }
    EXPECT_EQ(ReadBytes(kCmdLog / "K 003.bin"), Bytes({'a', 0, 'b', 1}));

    fs::remove(kCmdLog / "K 001.bin");
    cmdlog::CommandLog log(L"K");
    log.WriteBinary(MakeCommand({'c'}, 0));
    // The gap at 001 is taken although 003 is the highest number in use, so the search starts from
    // the bottom and does not continue after the last file.
    EXPECT_EQ(ReadBytes(kCmdLog / "K 001.bin"), Bytes({'c', 0}));
    EXPECT_THAT(ListNames(kCmdLog), UnorderedElementsAre("K 001.bin", "K 002.bin", "K 003.bin"));
}

TEST_F(CommandLogTest, WritesNothingWhileAll998NamesAreTaken) {
    fs::create_directories(kCmdLog);
    // Numbers have three digits and end at 998, so this loop takes each name the log could choose
    // for the key.
    for (int number = 1; number <= 998; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "F %03d.bin", number);
        Touch(kCmdLog / name);
    }
    cmdlog::CommandLog log(L"F");
    log.WriteBinary(MakeCommand({'x'}, 0));
    EXPECT_FALSE(fs::exists(kCmdLog / "F 999.bin"));
    // Being out of names must not make the log append to the last file either.
    EXPECT_EQ(fs::file_size(kCmdLog / "F 998.bin"), 0u);

    // A freed number is taken by the next write.
    fs::remove(kCmdLog / "F 500.bin");
    // The same object succeeds now, so a failed search is not remembered; the log looks again at
    // the next write.
    log.WriteBinary(MakeCommand({'y'}, 0));
    EXPECT_EQ(ReadBytes(kCmdLog / "F 500.bin"), Bytes({'y', 0}));
}

TEST_F(CommandLogTest, RecordsAreTheBytesAsSentAndReceived) {
    fs::create_directories(kCmdLog);
    cmdlog::CommandLog log(L"R");
    const Bytes bankQuery = {'E', 'X', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C};
    // The header has 9 bytes and the echo with its value 11, so 20 bytes stand before the ";" and
    // form feed that end the reply. The record stops there, without the terminator and the fill.
    const Bytes reply = {'@', 'B',  'D',  'C', ' ', 'P', 'S', '\r', '\n',            // header
                         'E', 'X',  ':',  '0', '0', '0', '0', '0',  '0',  '1', 'C',  // echo
                         ';', '\f', 0x00, 0x00};                                     // end, fill
    const Bytes noEnd = {'v', 'i', ':', ';', '0'};  // ";" without the form feed

    log.WriteBinary(MakeCommand(bankQuery, 1));                          // 9 bytes + flag 1
    log.WriteBinaryReply(reply.data(), static_cast<int>(reply.size()));  // first 20 bytes
    log.WriteBinaryReply(noEnd.data(), static_cast<int>(noEnd.size()));  // whole
    log.WriteBinary(OVLumo::PrinterCommand());                           // the flag byte alone
    log.WriteBinary("raw", 3);                                           // as given
    log.WriteBinary("none", -1);                                         // nothing

    // Adds up to 39 bytes in write order: 10 for the query with its flag, 20 and 5 for the
    // replies, 1 for the empty command and 3 for the raw text. Replies and raw text get no flag
    // byte.
    Bytes expected(bankQuery);
    expected.push_back(1);
    expected.insert(expected.end(), reply.begin(), reply.begin() + 20);
    expected.insert(expected.end(), noEnd.begin(), noEnd.end());
    expected.push_back(0);
    expected.insert(expected.end(), {'r', 'a', 'w'});
    EXPECT_EQ(ReadBytes(kCmdLog / "R 001.bin"), expected);
}

TEST_F(CommandLogTest, UnsafeKeysStayInsideTheLogDirectory) {
    fs::create_directories(kCmdLog);
    // Each row pairs a key with the one file name it must lead to. The wide string with the zero
    // byte is built with an explicit length, because it would otherwise end at that byte.
    const struct {
        std::wstring key;
        const char* fileName;
    } cases[] = {
        // already safe: exactly the key
        {L"Model X 1234", "Model X 1234 001.bin"},
        // separators cannot climb or descend
        {L"../../../../etc/cron.d/x", ".._.._.._.._etc_cron.d_x 001.bin"},
        {L"a/b", "a_b 001.bin"},
        // dot names are ordinary names beside the number
        {L"..", ".. 001.bin"},
        {L".", ". 001.bin"},
        // control bytes, the zero byte among them
        {L"t\tn\n", "t_n_ 001.bin"},
        {std::wstring(L"z\0z", 3), "z_z 001.bin"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.fileName);
        cmdlog::CommandLog log(row.key);
        log.WriteBinary(MakeCommand({'k'}, 1));
        EXPECT_EQ(ReadBytes(kCmdLog / row.fileName), Bytes({'k', 1}));
        // The exact listing shows that the key produced this file and no second one. The file is
        // removed afterwards so that the next row starts from an empty directory.
        EXPECT_THAT(ListNames(kCmdLog), ElementsAre(row.fileName));
        fs::remove(kCmdLog / row.fileName);
    }
    // A key that climbed one level would leave its file beside CmdLog, which this listing would
    // show.
    EXPECT_THAT(ListNames(kRoot), ElementsAre("CmdLog"));
    EXPECT_FALSE(fs::exists("/etc/cron.d/x 001.bin"));
}

TEST_F(CommandLogTest, PlantedLinksAreNotWrittenThrough) {
    fs::create_directories(kCmdLog);
    const fs::path victim = "/var/tmp/Orvik/victim";
    const fs::path absent = "/var/tmp/Orvik/absent";
    std::ofstream(victim) << "keep";
    // An existence check that follows links reports a dangling link as free. The expected number
    // 003 shows that the log counts the name itself as taken.
    fs::create_symlink(absent, kCmdLog / "L 001.bin");  // dangling
    fs::create_symlink(victim, kCmdLog / "L 002.bin");

    cmdlog::CommandLog log(L"L");
    log.WriteBinary(MakeCommand({'a'}, 0));
    EXPECT_EQ(ReadBytes(kCmdLog / "L 003.bin"), Bytes({'a', 0}));

    // A link swapped in for the chosen file is not followed either.
    fs::remove(kCmdLog / "L 003.bin");
    fs::create_symlink(victim, kCmdLog / "L 003.bin");
    log.WriteBinary(MakeCommand({'b'}, 0));

    // The victim must hold neither record: a was offered a link at 002 during the search, and b
    // found one in place of the file already chosen.
    EXPECT_EQ(ReadBytes(victim), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(absent));
}

// Anything but a regular file swapped in for the chosen file drops the
// records without waiting on it, and one line names it however many records
// are dropped; an emptied regular file is still written.
TEST_F(CommandLogTest, ThingsPlantedOverTheFileDropTheRecords) {
    // The two FIFO cases differ for a writer that does not wait: without a reader the open itself
    // fails, while with one it can succeed, so the file type has to be checked as well.
    enum class Planted { kFifo, kFifoWithReader, kDirectory, kLink, kDanglingLink, kEmptyFile };
    struct Row {
        const wchar_t* key;
        Planted planted;
        const char* reason;  // empty: the records are written
    };
    const Row rows[] = {
        {L"F", Planted::kFifo, "not a regular file"},
        {L"R", Planted::kFifoWithReader, "not a regular file"},
        {L"D", Planted::kDirectory, "Is a directory"},
        {L"L", Planted::kLink, "Too many levels of symbolic links"},
        {L"N", Planted::kDanglingLink, "Too many levels of symbolic links"},
        {L"E", Planted::kEmptyFile, ""},
    };
    fs::create_directories(kCmdLog);
    const fs::path victim = "/var/tmp/Orvik/victim";
    std::ofstream(victim) << "keep";
    // a write that waits on a FIFO fails the test here
    const orvik_test::HangBound bound(20);
    orvik_test::StreamCapture<char> log(std::clog);
    for (const Row& row : rows) {
        cmdlog::CommandLog commandLog(row.key);
        // This first record makes the log settle on 001. The object planted afterwards therefore
        // meets a log that has already chosen its file, not one still searching for a number.
        commandLog.WriteBinary(MakeCommand({'a'}, 0));
        const std::string name = orvik::String(row.key).ToUtf8() + " 001.bin";
        const fs::path file = kCmdLog / name;
        ASSERT_EQ(ReadBytes(file), Bytes({'a', 0})) << name;
        fs::remove(file);
        switch (row.planted) {
            case Planted::kFifo:
            case Planted::kFifoWithReader:
                ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
                break;
            case Planted::kDirectory:
                fs::create_directory(file);
                break;
            case Planted::kLink:
                fs::create_symlink(victim, file);
                break;
            case Planted::kDanglingLink:
                fs::create_symlink("/var/tmp/Orvik/absent", file);
                break;
            case Planted::kEmptyFile:
                Touch(file);
                break;
        }
        // Opening the read end with O_NONBLOCK returns at once even though no writer exists yet.
        // The descriptor lives to the end of the pass, so the FIFO has its reader during both
        // writes; the other cases hold -1.
        const OVLumo::ScopedFileDescriptor reader(row.planted == Planted::kFifoWithReader
                                                      ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK)
                                                      : -1);
        commandLog.WriteBinary(MakeCommand({'b'}, 0));
        commandLog.WriteBinary(MakeCommand({'c'}, 1));
        if (row.planted == Planted::kFifoWithReader) {
            // nothing to read: no bytes went in
            char byte;
            // With no data, read gives 0 when no writer has the FIFO open and -1 when one does.
            // Only a positive result would mean that a record went in.
            EXPECT_LE(::read(reader.Get(), &byte, 1), 0) << name;
        }
        // the directory as the log keeps it, root and sub-directory joined
        const std::string said = "file cannot be used: " + kRoot.string() + "//CmdLog/" + name;
        const int logged = std::string(row.reason).empty() ? 0 : 1;
        // Two records are dropped but one line is expected. The first count finds lines that name
        // the file for whatever reason, the second those with the expected reason; equal counts
        // show that it is the same line.
        EXPECT_EQ(orvik_test::CountOf(log.Text(), said + ": "), logged) << name << "\n"
                                                                        << log.Text();
        EXPECT_EQ(orvik_test::CountOf(log.Text(), said + ": " + row.reason), logged) << name;
        if (row.planted == Planted::kEmptyFile) {
            // The record a left with the removed file. Both later records are here, so an emptied
            // file in the old place is simply appended to.
            EXPECT_EQ(ReadBytes(file), Bytes({'b', 0, 'c', 1}));
        }
    }
    EXPECT_EQ(ReadBytes(victim), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists("/var/tmp/Orvik/absent"));
    // The planted directory must not have become a place for log files.
    EXPECT_TRUE(fs::is_empty(kCmdLog / "D 001.bin"));
}

TEST_F(CommandLogTest, LinkedDirectoriesInThePathLeaveTheLogOff) {
    const fs::path elsewhere = "/var/tmp/elsewhere";
    // Both rows make the log path resolve to an existing directory, so a plain existence check
    // would find the log switched on. What differs is whether the last part of the path is the
    // link or the one above it.
    struct Row {
        const char* name;
        fs::path real;  // made as a directory
        fs::path link;  // a link to elsewhere
    } rows[] = {
        {"log directory", kRoot, kCmdLog},
        {"directory above it", kRoot.parent_path(), kRoot},
    };
    for (const Row& row : rows) {
        fs::remove_all("/var/tmp/Orvik");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere / "CmdLog");
        fs::create_directories(row.real);
        // When the link stands for kRoot it leads to elsewhere, whose own CmdLog completes the
        // path. When it stands for CmdLog it must lead straight to that directory.
        fs::create_directory_symlink(row.link == kCmdLog ? elsewhere / "CmdLog" : elsewhere,
                                     row.link);

        cmdlog::CommandLog log(L"K");
        EXPECT_FALSE(log.IsEnabled()) << row.name;
        log.WriteBinary(MakeCommand({'a'}, 0));
        log.WriteText(MakeCommand({'a'}, 0));
        // Both forms of the log are tried above, and neither may leave a file behind the link.
        EXPECT_TRUE(ListNames(elsewhere / "CmdLog").empty()) << row.name;
    }
    // This directory lies outside the tree that TearDown removes.
    fs::remove_all(elsewhere);
}

TEST_F(CommandLogTest, TextFormIsOneHexLinePerRecord) {
    fs::create_directories(kCmdLog);
    cmdlog::CommandLog log(L"T");
    log.WriteText(MakeCommand({'v', 'i', 0x01, 0x00, 0xAB}, 1));
    const Bytes reply = {'v', 'i', ':', ';', '\f', 'x'};
    log.WriteTextReply(reply.data(), static_cast<int>(reply.size()));

    const Bytes text = ReadBytes(kCmdLog / "T 001.txt");
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    std::vector<std::string> records;
    while (std::getline(lines, line)) {
        // In the pattern a 9 stands for a digit, so the 19 characters of the time stamp are
        // checked by form only and cut off before the records are compared.
        ASSERT_TRUE(orvik_test::HasShape(line.substr(0, 19), "9999/99/99 99:99:99")) << line;
        records.push_back(line.substr(19));
    }
    // Each byte is followed by a space, the last one included. The waitReply value of 1 does not
    // appear in the text form, and the reply again stops before its ";" and form feed.
    EXPECT_THAT(records, ElementsAre(" > 76 69 01 00 AB ", " > 76 69 3A "));
    EXPECT_FALSE(fs::exists(kCmdLog / "T 001.bin"));
}

TEST_F(CommandLogTest, DirectorySwitchesDuringWritesLoseAndTearNothing) {
    fs::create_directories(kCmdLog);
    fs::create_directories(kMonitoringCmdLog);
    const int kRecords = 2000;
    // The writer and the directory switches must meet on the same object, which the shared key
    // ensures.
    cmdlog::CommandLog* log = cmdlog::CommandLog::GetInstance(L"Busy");

    std::thread writer([log] {
        for (int index = 0; index < kRecords; ++index) {
            log->WriteBinary(MakeCommand({'S', 'V', 0x00, 0x00}, 1));
        }
    });
    std::thread monitoring([] {
        for (int index = 0; index < kRecords; ++index) {
            // Built and destroyed at once, so each turn switches to the monitoring directory and
            // straight back while the other thread writes.
            cmdlog::ReplaceCommandLogDir pass(L"Busy", L"MonitoringCmdLog");
        }
    });
    writer.join();
    monitoring.join();

    Bytes all = ReadBytes(kCmdLog / "Busy 001.bin");
    // How the records divide between the two files depends on timing, and this one may be empty or
    // missing, so only the sum is checked.
    const Bytes monitored = ReadBytes(kMonitoringCmdLog / "Busy 001.bin");
    all.insert(all.end(), monitored.begin(), monitored.end());
    // A record is four command bytes and the flag, so 2000 of them make 10000 bytes. A lost or
    // doubled record changes the total.
    ASSERT_EQ(all.size(), 5u * kRecords);
    // Steps of five find torn records: if two writes had mixed, some group would not match the
    // pattern even with the right total.
    for (size_t offset = 0; offset < all.size(); offset += 5) {
        ASSERT_EQ(Bytes(all.begin() + offset, all.begin() + offset + 5),
                  Bytes({'S', 'V', 0x00, 0x00, 0x01}));
    }
    // After the last pass the original directory must be back, however the switches and writes
    // were interleaved.
    EXPECT_EQ(log->GetDirectoryName().ToUtf8(), "/var/tmp/Orvik/ZRT Program Data/tmp//CmdLog");
}

}  // namespace
