// Service-data download over the fake bridge: the page reply reader, the
// whole block into a new file, and one chunk as Base64 text.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/service_data_reply.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/base64.h"
#include "foundation/tests/test_support.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::SentCommand;
using controlfakes::TestPrinterControl;
using controltest::Bytes;
using controltest::Concat;
using controltest::KeyOf;
using controltest::StatusBytes;
using controltest::ToBytes;
using OVLumo::PrinterControl;
using OVLumo::ServiceDataPage;

// Drives the service-data download against scripted printer replies and checks result codes,
// output and the requests sent. Page builds raw reply bytes; the first test hands them straight to
// ParseServiceDataReply, while the fixture queues them in the fake bridge for GetServiceDataFile
// and GetServiceDataBase64 to collect. Replies have to be queued before the download starts, since
// a request with none waiting meets a silent printer. Rows of one test share a bridge and a
// directory, so each row takes its own printer key. Throughout, 29 stands for a missing or
// unusable page and 35 for a page at the wrong offset.
const Bytes kFirstRequest = {'e',  'x',  0x09, 0x00, 0x01, 0x00, 0x00,
                             0x00, 0x36, 0x10, 0xFE, 0x00, 0x00};
// Differs from the opening request in the last byte alone. It carries no offset, so all pages
// after the first are asked for with the same bytes, and the offset in the reply has to be checked
// instead.
const Bytes kNextRequest = {'e',  'x',  0x09, 0x00, 0x01, 0x00, 0x00,
                            0x00, 0x36, 0x10, 0xFE, 0x00, 0x01};

Bytes Word(int value) {
    // Low byte first: 300 is 0x012C and becomes 2C 01. The value has to lie in 0 to 65535, as
    // higher bits are cut off.
    return {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
}

// A page reply; length defaults to the chunk's size.
Bytes Page(int more, int total, int offset, const Bytes& chunk, int length = -1) {
    // After these 13 bytes come the flag at 15, the total at 16, the offset at 18, the length at
    // 20 and the chunk from 23 on, so a chunk of 10 bytes makes a reply of 33.
    Bytes reply = ToBytes("@BDC PS\r\nex36");
    reply.insert(reply.end(), {0x00, 0x00, static_cast<unsigned char>(more)});
    reply = Concat(reply, Word(total));
    reply = Concat(reply, Word(offset));
    // An explicit length lets the field contradict the chunk, such as 1001 announced with 10 bytes
    // carried.
    reply = Concat(reply, Word(length < 0 ? static_cast<int>(chunk.size()) : length));
    reply.push_back(0x00);
    return Concat(reply, chunk);
}

// Service data with no repeating pattern short of 251 bytes.
Bytes Served(size_t size) {
    Bytes bytes(size);
    // Steps of 7 modulo the prime 251 visit all residues before repeating: 3, 10, 17 and so on. As
    // 1000 is no multiple of 251, the chunk at 1000 differs from the one at 0, and a repeated
    // chunk shows in the comparison.
    for (size_t at = 0; at < size; ++at) bytes[at] = static_cast<unsigned char>((at * 7 + 3) % 251);
    return bytes;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

Bytes WithNotAvailableAt(size_t at) {
    Bytes reply = ToBytes("@BDC PS\r\nex36");
    // Pads with zeros up to at, which must be 13 or more, or the resize would cut into the echo.
    reply.resize(at, 0x00);
    reply = Concat(reply, ToBytes("NA;\f"));
    reply.resize(40, 0x00);
    return reply;
}

TEST(ServiceDataReplyTest, Pages) {
    const Bytes chunk = Served(10);
    // With 10 bytes of data, 33 received bytes are enough and 32 give 29. An empty chunk is
    // accepted with total 0 and flag 0, but refused when the flag is set or when it lies at 100 of
    // 300, where a download could make no progress on it.
    const struct {
        const char* name;
        Bytes reply;
        int received;  // -1: the whole reply
        long expected;
        ServiceDataPage page;
    } cases[] = {
        {"chunk with more", Page(1, 300, 0, chunk), -1, 0, {300, 0, 10, true}},
        {"last chunk", Page(0, 300, 290, chunk), -1, 0, {300, 290, 10, false}},
        {"no service data", Page(0, 0, 0, {}), -1, 0, {0, 0, 0, false}},
        {"chunk ends at the last received byte", Page(0, 10, 0, chunk), 33, 0, {10, 0, 10, false}},
        {"flag is any nonzero byte", Page(0x80, 300, 0, chunk), -1, 0, {300, 0, 10, true}},
        {"16-bit fields", Page(1, 0xFFFF, 0xFF00, chunk), -1, 0, {0xFFFF, 0xFF00, 10, true}},
        // unexpected forms
        {"other header",
         Concat(ToBytes("@BDC PT\r"), Slice(Page(0, 10, 0, chunk), 8, 25)),
         -1,
         29,
         {}},
        {"other echo",
         Concat(ToBytes("@BDC PS\r\nex37"), Slice(Page(0, 10, 0, chunk), 13, 20)),
         -1,
         29,
         {}},
        {"line feed is not compared",
         Concat(ToBytes("@BDC PS\rXex36"), Slice(Page(0, 10, 0, chunk), 13, 20)),
         -1,
         0,
         {10, 0, 10, false}},
        {"not available at 13", WithNotAvailableAt(13), -1, 29, {}},
        {"not available at 14", WithNotAvailableAt(14), -1, 29, {}},
        {"not available at 15", WithNotAvailableAt(15), -1, 29, {}},
        {"empty chunk with the flag set", Page(1, 300, 0, {}), -1, 29, {}},
        {"empty chunk short of the total", Page(0, 300, 100, {}), -1, 29, {}},
        {"chunk past the received bytes", Page(0, 10, 0, chunk), 32, 29, {}},
        {"announced longer than sent", Page(0, 1500, 0, chunk, 1001), -1, 29, {}},
        {"shorter than the fields", Slice(Page(0, 0, 0, {}), 0, 22), -1, 29, {}},
        {"nothing received", Page(0, 0, 0, {}), 0, 29, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Inside a reply buffer of the usual size, so that only the received
        // count bounds the chunk.
        Bytes buffer = row.reply;
        // An announced length of 1001 ends at 23 + 1001 = 1024, just inside this buffer, so only a
        // check against the 33 received bytes can refuse it.
        buffer.resize(1024, 0x00);
        const size_t received = row.received < 0 ? row.reply.size() : row.received;
        ServiceDataPage page;
        // A mark that shows whether a failed parse leaves the page untouched.
        page.total = 7;
        ASSERT_EQ(OVLumo::ParseServiceDataReply(buffer.data(), received, page), row.expected);
        // The conditional makes a temporary, whose life the const reference extends to the end of
        // the loop body.
        const ServiceDataPage& wanted =
            row.expected == 0 ? row.page : ServiceDataPage{7, 0, 0, false};
        EXPECT_EQ(page.total, wanted.total);
        EXPECT_EQ(page.offset, wanted.offset);
        EXPECT_EQ(page.length, wanted.length);
        EXPECT_EQ(page.more, wanted.more);
    }
}

class ServiceDataTest : public ::testing::Test {
protected:
    std::string AddPrinter(const std::string& suffix) {
        const std::string key = KeyOf(suffix);
        bridge.Printer(key).status = StatusBytes(4);
        return key;
    }

    // Serves the pages in order: the first to the opening request, the
    // others once each to the following ones.
    void Serve(const std::string& key, const std::vector<Bytes>& pages) {
        // Pages after the first are queued under the same request, so their order in the vector is
        // the order of delivery. Once they are used up the next request gets no answer, which the
        // silent rows rely on.
        for (size_t at = 0; at < pages.size(); ++at) {
            bridge.Reply(key, at == 0 ? kFirstRequest : kNextRequest, pages[at], 1);
        }
    }

    // The pages of data in chunks of chunkSize, the last with the flag 0.
    static std::vector<Bytes> PagesOf(const Bytes& data, size_t chunkSize) {
        // 2500 bytes in chunks of 1000 give pages at 0, 1000 and 2000 with 1000, 1000 and 500
        // bytes and the flags 1, 1 and 0. chunkSize must be above 0, or the offset would stand
        // still.
        std::vector<Bytes> pages;
        size_t offset = 0;
        // The body runs before the test so that empty data still yields one page, the form the
        // reader accepts as no service data.
        do {
            const size_t count = std::min(chunkSize, data.size() - offset);
            const bool more = offset + count < data.size();
            pages.push_back(Page(more, static_cast<int>(data.size()), static_cast<int>(offset),
                                 Slice(data, offset, count)));
            offset += count;
        } while (offset < data.size());
        return pages;
    }

    std::vector<Bytes> PageRequests(const std::string& key) {
        std::vector<Bytes> requests;
        for (const SentCommand& sent : bridge.Sent(key)) {
            // Both page requests have 0x36 0x10 at bytes 8 and 9; other traffic stays out of the
            // counts. The size is tested first so that a shorter command is not read past its end.
            if (sent.bytes.size() > 9 && sent.bytes[8] == 0x36 && sent.bytes[9] == 0x10) {
                requests.push_back(sent.bytes);
            }
        }
        return requests;
    }

    static Bytes FileBytes(const std::string& path) {
        const std::string text = orvik_test::ReadAll(path);
        return Bytes(text.begin(), text.end());
    }

    FakeBridge bridge;
    orvik_test::TempDir dir;
};

TEST_F(ServiceDataTest, FileHoldsTheServedBytes) {
    const struct {
        const char* name;
        size_t size;
        // At most 1001 here, which is what a 1024-byte reply can hold after its 23 bytes of
        // fields.
        size_t chunkSize;
    } cases[] = {
        {"no service data", 0, 1000},      {"one byte", 1, 1000},
        {"exactly one chunk", 1000, 1000}, {"three chunks", 2500, 1000},
        {"largest chunk", 1001, 1001},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        const Bytes data = Served(row.size);
        const std::vector<Bytes> pages = PagesOf(data, row.chunkSize);
        Serve(key, pages);
        const std::string path = dir.File(row.name);
        TestPrinterControl control(key);
        EXPECT_EQ(control.GetServiceDataFile(path), 0);
        EXPECT_EQ(FileBytes(path), data);
        // One request for each page and none after the page with flag 0: 2500 bytes take the
        // opening request and two more. Empty data still takes the opening request.
        std::vector<Bytes> expected(pages.size(), kNextRequest);
        expected[0] = kFirstRequest;
        EXPECT_EQ(PageRequests(key), expected);
    }
}

// Chunks are written as they arrive, so what came before the bad page stays in the file, and
// nothing of the bad page is added.
TEST_F(ServiceDataTest, FileDownloadStopsAtABadPage) {
    const Bytes data = Served(3000);
    const Bytes first = Slice(data, 0, 1000);
    // A page can parse well and still be refused: after 1000 bytes the next offset must be 1000,
    // so 1500 leaves a gap and 0 repeats data, and both give 35.
    const struct {
        const char* name;
        std::vector<Bytes> pages;
        long expected;
        Bytes kept;
    } cases[] = {
        {"second chunk out of sequence",
         {Page(1, 3000, 0, first), Page(1, 3000, 1500, Slice(data, 1500, 1000))},
         35,
         first},
        {"second chunk repeats the first",
         {Page(1, 3000, 0, first), Page(1, 3000, 0, first)},
         35,
         first},
        {"first chunk not at the start", {Page(1, 3000, 1000, Slice(data, 1000, 1000))}, 35, {}},
        {"silent printer", {}, 29, {}},
        {"silent after the first chunk", {Page(1, 3000, 0, first)}, 29, first},
        {"not available after the first chunk",
         {Page(1, 3000, 0, first), WithNotAvailableAt(15)},
         29,
         first},
        {"empty chunk with more announced",
         {Page(1, 3000, 0, first), Page(1, 3000, 1000, {})},
         29,
         first},
        {"chunk longer than the reply", {Page(0, 3000, 0, Slice(data, 0, 10), 1001)}, 29, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        Serve(key, row.pages);
        const std::string path = dir.File(row.name);
        TestPrinterControl control(key);
        EXPECT_EQ(control.GetServiceDataFile(path), row.expected);
        EXPECT_EQ(FileBytes(path), row.kept);
    }
}

TEST_F(ServiceDataTest, AnythingAtThePathGives18WithoutAskingThePrinter) {
    const std::string existing = dir.File("existing");
    orvik_test::WriteText(existing, "kept");
    const std::string directory = dir.File("directory");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    const std::string dangling = dir.File("dangling");
    const std::string target = dir.File("target");
    // A check that follows links finds nothing behind this one, yet the link itself has to count
    // as something at the path.
    ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
    const std::string linked = dir.File("linked");
    ASSERT_EQ(::symlink(existing.c_str(), linked.c_str()), 0);

    for (const std::string& path : {existing, directory, dangling, linked}) {
        SCOPED_TRACE(path);
        const std::string key = AddPrinter(path);
        // A good page is waiting, so the empty request list shows that the path is checked before
        // the printer is asked.
        Serve(key, PagesOf(Served(10), 1000));
        TestPrinterControl control(key);
        EXPECT_EQ(control.GetServiceDataFile(path), 18);
        EXPECT_TRUE(PageRequests(key).empty());
    }
    EXPECT_EQ(orvik_test::ReadAll(existing), "kept");
    struct stat info;
    EXPECT_NE(::lstat(target.c_str(), &info), 0) << "created through the link";
}

TEST_F(ServiceDataTest, FileIsNewAndWritableByTheUmask) {
    const std::string key = AddPrinter("a");
    Serve(key, PagesOf(Served(10), 1000));
    const std::string path = dir.File("new");
    // Under 022 a file requested with 0666 ends up as 0644. The mask belongs to the whole process,
    // so it is restored before an assertion can leave the test.
    const mode_t previous = ::umask(022);
    TestPrinterControl control(key);
    const long result = control.GetServiceDataFile(path);
    ::umask(previous);
    ASSERT_EQ(result, 0);
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The descriptor that has path open, or -1.
int DescriptorOf(const std::string& path) {
    // Linux lists the process's open descriptors here as links named by number. The path must be
    // spelled as the kernel reports it, absolute and with links resolved, or nothing matches.
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(fds)) {
        // readlink adds no terminator; the zero fill and the byte held back supply it.
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) {
            found = std::atoi(entry->d_name);
        }
    }
    ::closedir(fds);
    return found;
}

TEST_F(ServiceDataTest, FileThatCannotBeMadeOrWrittenGives153WithTheLogLine) {
    {
        SCOPED_TRACE("missing parent");
        const std::string key = AddPrinter("missing parent");
        Serve(key, PagesOf(Served(10), 1000));
        TestPrinterControl control(key);
        // Starts once the control object exists, so lines logged while opening stay out. Reading
        // the text ends this capture, which must happen before the next block starts its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(control.GetServiceDataFile(dir.File("absent/file")), 153);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("\tunknown error occurred: "), std::string::npos) << log;
        // The file is created before the first request, so a path that cannot be made costs no
        // printer traffic.
        EXPECT_TRUE(PageRequests(key).empty());
    }
    {
        SCOPED_TRACE("write fails after the first chunk");
        const std::string key = AddPrinter("write fails");
        const Bytes data = Served(2000);
        Serve(key, PagesOf(data, 1000));
        const std::string path = dir.File("unwritable");
        // Swaps the download's file for a read-only one before the second
        // chunk arrives, so that its write fails.
        bridge.Printer(key).onSend = [path](const SentCommand& sent) {
            // The opening request passes, so the first chunk reaches the real file; it has been
            // written by the time the next request goes out.
            if (sent.bytes != kNextRequest) return;
            const int file = DescriptorOf(path);
            const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // dup2 puts the read-only file under the number the download keeps using, so its next
            // write fails. If the descriptor is not found, nothing is swapped and the expected 153
            // does not come.
            if (file >= 0 && readOnly >= 0) ::dup2(readOnly, file);
            if (readOnly >= 0) ::close(readOnly);
        };
        TestPrinterControl control(key);
        testing::internal::CaptureStderr();
        EXPECT_EQ(control.GetServiceDataFile(path), 153);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("\tunknown error occurred: "), std::string::npos) << log;
        EXPECT_EQ(FileBytes(path), Slice(data, 0, 1000));
    }
}

TEST_F(ServiceDataTest, NotOpenAsksNothingAndCreatesNothing) {
    const std::string key = AddPrinter("a");
    Serve(key, PagesOf(Served(10), 1000));
    TestPrinterControl control(key, PrinterControl::defer_open);
    const std::string path = dir.File("never");
    EXPECT_EQ(control.GetServiceDataFile(path), 33);
    // Starting values unlike the expected ones show that the call clears its outputs even when it
    // fails.
    int length = -1, total = -1;
    std::string text = "stale";
    EXPECT_EQ(control.GetServiceDataBase64(0, length, total, text), 33);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(PageRequests(key).empty());
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

Bytes Decoded(const std::string& text) {
    std::vector<char> bytes;
    Base64Decode(text, bytes);
    return Bytes(bytes.begin(), bytes.end());
}

TEST_F(ServiceDataTest, Base64ChunksFollowTheCallersOffset) {
    const std::string key = AddPrinter("a");
    const Bytes data = Served(1500);
    Serve(key, PagesOf(data, 1000));
    TestPrinterControl control(key);

    int length = 0, total = 0;
    std::string text;
    ASSERT_EQ(control.GetServiceDataBase64(0, length, total, text), 0);
    EXPECT_EQ(total, 1500);
    EXPECT_EQ(length, 1000);
    EXPECT_EQ(Decoded(text), Slice(data, 0, 1000));

    // The caller advances by the length it received, here 1000, and is done when 1000 + 500
    // reaches the total. Each call fetches one page.
    ASSERT_EQ(control.GetServiceDataBase64(1000, length, total, text), 0);
    EXPECT_EQ(total, 1500);
    EXPECT_EQ(length, 500);
    EXPECT_EQ(Decoded(text), Slice(data, 1000, 500));
    EXPECT_EQ(PageRequests(key), (std::vector<Bytes>{kFirstRequest, kNextRequest}));
}

TEST_F(ServiceDataTest, Base64BadPagesLeaveNothing) {
    const Bytes data = Served(1500);
    const struct {
        const char* name;
        int offset;
        Bytes page;  // empty: the printer is silent
        long expected;
    } cases[] = {
        {"other offset", 1000, Page(0, 1500, 500, Slice(data, 500, 1000)), 35},
        {"first asked, later served", 0, Page(1, 1500, 1000, Slice(data, 1000, 500)), 35},
        {"silent printer", 0, {}, 29},
        {"not available", 0, WithNotAvailableAt(14), 29},
        {"empty chunk short of the total", 1000, Page(0, 1500, 1000, {}), 29},
        {"chunk longer than the reply", 0, Page(1, 1500, 0, Slice(data, 0, 10), 1000), 29},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        // Queued under the request the offset should cause. A control that sent the other one
        // would meet silence and give 29, so the rows expecting 35 also check that choice.
        if (!row.page.empty())
            bridge.Reply(key, row.offset == 0 ? kFirstRequest : kNextRequest, row.page);
        TestPrinterControl control(key);
        int length = -1, total = -1;
        std::string text = "stale";
        EXPECT_EQ(control.GetServiceDataBase64(row.offset, length, total, text), row.expected);
        // Cleared even in the rows with 35, whose page holds a readable total of 1500: no part of
        // a refused page reaches the caller.
        EXPECT_EQ(length, 0);
        EXPECT_EQ(total, 0);
        EXPECT_EQ(text, "");
    }
}

}  // namespace
