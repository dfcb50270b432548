// Print jobs through the library's entries over fake job operations: what
// reaches the printer is decoded by the reference decoder and compared with
// the pages given; the paced writer on the virtual clock; the attribute
// checks and the status mapping as tables.
#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "comm/lib/print_api.h"
#include "comm/lib/print_private.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_job_ops.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/library_fixture.h"
#include "comm/lib/usb.h"
#include "foundation/tests/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// --- the reference decoder ---

picojson::object Decode(const Bytes& stream) {
    // The decoder is a Python script, read as text and run anew for each call. The job goes to it
    // as a string built from pointer and length, so zero bytes inside the stream do not cut it
    // short, and the answer comes back as JSON text.
    std::ifstream file(std::string(ORVIK_DECODERS_DIR) + "/zcmpr_job_decoder.py");
    std::stringstream script;
    script << file.rdbuf();
    const std::string output = orvik_test::RunPython(
        script.str(), std::string(reinterpret_cast<const char*>(stream.data()), stream.size()));
    picojson::value value;
    const std::string error = picojson::parse(value, output);
    EXPECT_EQ(error, "") << output.substr(0, 200);
    // Output that is no JSON object gives an empty map. A caller's at("pages") then throws, so the
    // test fails instead of comparing nothing.
    if (!value.is<picojson::object>()) {
        return {};
    }
    const picojson::object result = value.get<picojson::object>();
    // The streamed message is evaluated only when the check fails, so at("error") does not run,
    // and does not throw, for a job without that key.
    EXPECT_EQ(result.count("error"), 0u) << result.at("error").to_str();
    return result;
}

const picojson::array& Pages(const picojson::object& job) {
    return job.at("pages").get<picojson::array>();
}

// A page comes back as one hex string, two digits a byte, which tests compare with Hex() of the
// pixels they expect. An index past the last page throws.
std::string PageData(const picojson::object& job, size_t page) {
    return Pages(job).at(page).get<picojson::object>().at("data").get<std::string>();
}

std::string Hex(const Bytes& bytes) {
    return orvik_test::ToHex(std::string(bytes.begin(), bytes.end()));
}

// --- jobs ---

// A user-size paper of 140 x 120 dots at 360 dpi: a print area of 56 x 36.
constexpr int kAreaWidth = 56;
// Both sizes are the paper less 84 dots, 42 on each side: 140 - 84 = 56 and 120 - 84 = 36. 42 is
// also the smallest custom margin the attribute table below accepts at this resolution.
constexpr int kAreaHeight = 36;

// Builds a job that passes libCheckJobAttributes as it stands for raster, JPEG and raw data, so
// that a test can change one field and put the outcome down to that field. Palette jobs must add a
// palette and its length.
OVS_JOB_ATTRIBUTES Attributes(int dataMode) {
    OVS_JOB_ATTRIBUTES job;
    // Every field not set below is 0, the palette pointer and its length included.
    std::memset(&job, 0, sizeof(job));
    // A user size (paper 99) needs version 4: the same job with version 3 is refused with -1013.
    job.version = 4;
    job.dataMode = static_cast<unsigned char>(dataMode);
    job.paperSizeId = 99;
    job.userWidth = 140;
    job.userHeight = 120;
    job.layout = 2;
    job.quality = 2;
    job.resolution = OVS_RES_360;
    // Only raw jobs are refused over this field, with -1436 when it is 0. It is set here so that
    // callers need only switch the data mode.
    job.rawMode = 1;
    return job;
}

// A page of lines of width pixels, larger than the print area.
struct Page {
    const char* name;
    int width;
    int lines;
    Bytes pixels;
};

// Fills a page with a named pattern. The generator has a fixed seed, so a kind gives the same
// bytes on each call and a test can rebuild or compare them. A kind not matched by name, such as
// "white", fills with the white byte.
Bytes Pixels(int width, int lines, int pixelSize, const char* kind, unsigned char white) {
    Bytes pixels(static_cast<size_t>(width) * lines * pixelSize);
    std::mt19937 random(7);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The column counts pixels, not bytes, so the three bytes of a raster pixel get the same
        // gradient value while neighbouring pixels differ by 4. At width 60 the last column gives
        // 59 * 4 = 236, which still fits a byte.
        const int x = static_cast<int>(i / pixelSize) % width;
        const std::string name = kind;
        if (name == "flat") {
            pixels[i] = 0x40;
        } else if (name == "gradient") {
            pixels[i] = static_cast<unsigned char>(x * 4);
        } else if (name == "random") {
            // One-byte pixels are palette indexes, so they are kept to 0..3, the four entries of
            // the palette used below.
            pixels[i] = static_cast<unsigned char>(random() % (pixelSize == 1 ? 4 : 256));
        } else {
            pixels[i] = white;
        }
    }
    return pixels;
}

// The page as the printer should hold it: clipped to the print area.
Bytes Clipped(const Bytes& pixels, int width, int pixelSize) {
    // Takes the first 56 pixels of each of the first 36 lines. The page must be at least that
    // large, or the iterators run past its end. For raster lines of 60 pixels, lines start 180
    // bytes apart and 168 bytes of each are kept.
    Bytes area;
    for (int line = 0; line < kAreaHeight; ++line) {
        const auto start = pixels.begin() + static_cast<long>(line) * width * pixelSize;
        area.insert(area.end(), start, start + kAreaWidth * pixelSize);
    }
    return area;
}

class PrintJobTest : public ::testing::Test {
protected:
    // The write count belongs to the library, not to a job, and the writer asks for the status by
    // that count. Without the reset, the writes of an earlier test would shift the hundredth
    // write.
    void SetUp() override { libResetWriteCount(); }
    // The lines parameter serves as the in-out argument: ovsSendData gets its address and writes
    // back how many lines it took. Returns that number, or -1 when the call fails.
    int SendLines(const Bytes& pixels, int width, int lines) {
        return ovsSendData(pixels.data(), width, &lines) == 0 ? lines : -1;
    }

    // Members are built in this order and destroyed in reverse, so the fake printer goes first and
    // the library last.
    commfakes::InitializedLibrary library;
    commfakes::FakeSystem system;
    commfakes::FakeJobOps printer;
};

TEST_F(PrintJobTest, RasterPagesDecodeToTheInputClippedToThePrintArea) {
    const unsigned char palette[12] = {0, 0, 0, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    for (int dataMode : {OVS_DATA_RASTER, OVS_DATA_PALETTE}) {
        SCOPED_TRACE(dataMode);
        // Both data modes share one fake printer, so the first job's bytes must go before the
        // second is decoded.
        printer.Clear();
        OVS_JOB_ATTRIBUTES job = Attributes(dataMode);
        job.palette = palette;
        job.paletteLength = sizeof(palette);
        const int pixelSize = dataMode == OVS_DATA_PALETTE ? 1 : 3;
        // In palette mode white is an index: entry 2 of the palette above is FF FF FF. In raster
        // mode it is the byte value 0xFF.
        const unsigned char white = dataMode == OVS_DATA_PALETTE ? 2 : 0xFF;
        ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
        const char* kinds[] = {"flat", "gradient", "random", "white"};
        std::vector<Bytes> pages;
        for (const char* kind : kinds) {
            Bytes pixels = Pixels(60, 40, pixelSize, kind, white);
            // One white line inside the page, which is not sent.
            std::fill(pixels.begin() + 60 * 5 * pixelSize, pixels.begin() + 60 * 6 * pixelSize,
                      white);
            ASSERT_EQ(ovsBeginPage(), 0);
            EXPECT_EQ(SendLines(pixels, 60, 30), 30) << kind;
            // The print area has 36 lines and 30 are taken, so only 6 of these 10 fit. The call
            // still succeeds and reports the 6; the next one finds no room and answers with the
            // page-full code.
            EXPECT_EQ(SendLines(Bytes(pixels.begin() + 60 * 30 * pixelSize, pixels.end()), 60, 10),
                      6)
                << "cut to the lines left";
            int more = 1;
            EXPECT_EQ(ovsSendData(pixels.data(), 60, &more), OVS_RC_PAGE_FULL);
            EXPECT_EQ(ovsEndPage(0), 0);
            pages.push_back(Clipped(pixels, 60, pixelSize));
        }
        EXPECT_EQ(ovsEndJob(), 0);

        const picojson::object decoded = Decode(printer.written);
        // Stops here on a wrong page count, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(Pages(decoded).size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(PageData(decoded, i), Hex(pages[i])) << kinds[i];
            const picojson::array& lines =
                Pages(decoded)[i].get<picojson::object>().at("lines").get<picojson::array>();
            for (const picojson::value& line : lines) {
                EXPECT_NE(line.get<double>(), 5.0) << "white line sent on " << kinds[i];
            }
        }
        // The all-white page still carries one line.
        EXPECT_EQ(
            Pages(decoded)[3].get<picojson::object>().at("lines").get<picojson::array>().size(),
            1u);
        EXPECT_TRUE(decoded.at("ended").get<bool>());
        const picojson::object& setj = decoded.at("setj").get<picojson::object>();
        // The job names the clipped area of 56 dots, not the 60 pixels a line that the caller
        // sent.
        EXPECT_EQ(setj.at("areaWidth").get<double>(), kAreaWidth);
        EXPECT_EQ(setj.at("paperWidth").get<double>(), 140);
    }
}

TEST_F(PrintJobTest, RunLengthCodingRoundTrips) {
    // Runs of 1, 2, 128, 129 and 130 equal pixels, literals of up to 128, and
    // a line that codes longer than it is (sent raw).
    struct Case {
        const char* name;
        Bytes pixels;  // 1-byte pixels
        bool coded;
    };
    // 200 bytes with no two alike. Literals hold up to 128 pixels, so this needs two headers, 202
    // bytes in all, which is more than the raw line.
    Bytes literal(200);
    for (size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<unsigned char>(i);
    Bytes mixed;
    // The run length is also the pixel value, so neighbouring runs differ and cannot merge. The
    // line is 394 pixels long.
    for (int run : {1, 2, 128, 129, 130, 1, 3}) {
        mixed.insert(mixed.end(), static_cast<size_t>(run), static_cast<unsigned char>(run));
    }
    // The pairs line is 6 bytes. As one literal it takes 7, and as two repeats and two literals of
    // 2 bytes each it takes 8, so raw is shorter either way.
    std::vector<Case> cases = {
        {"runs", mixed, true},
        {"single run of 130", Bytes(130, 9), true},
        {"literals", literal, false},
        {"pairs", {1, 1, 2, 3, 3, 4}, false},
    };
    Bytes stream;
    // The job is put together by hand, with no library entry in between, so that each case becomes
    // one line of a single page. The width of 600 pixels holds the longest case, 394.
    OVS_JOB_STATE job = {};
    job.dataMode = OVS_DATA_PALETTE;
    job.attributes.quality = 2;
    job.printWidth = 600;
    job.printHeight = static_cast<int>(cases.size());
    job.paperWidth = 600;
    job.paperHeight = job.printHeight;
    libPutJobSetup(&stream, job, false);
    libPutCommand(&stream, 0x70, "sttp", {});
    for (size_t line = 0; line < cases.size(); ++line) {
        const Bytes& pixels = cases[line].pixels;
        // The extra 256 bytes keep the buffer's size out of the result: a negative length here
        // means that the line is better sent raw.
        Bytes coded(pixels.size() + 256);
        const int length = libCompressRun(pixels.data(), static_cast<int>(pixels.size()), 1,
                                          coded.data(), static_cast<int>(coded.size()));
        EXPECT_EQ(length >= 0, cases[line].coded) << cases[line].name;
        // The conditional yields a temporary in both cases, a copy of pixels in the raw one.
        // Binding it to a const reference keeps it alive until the end of the loop body.
        const Bytes& data = length >= 0 ? Bytes(coded.begin(), coded.begin() + length) : pixels;
        // Seven bytes come before the data: the line number in byte 3, the coded flag in byte 4,
        // and the data length in bytes 5 and 6, high byte first. The raw line of 200 bytes gives
        // 0, 200 there.
        Bytes parameters(7 + data.size(), 0);
        parameters[3] = static_cast<unsigned char>(line);
        parameters[4] = static_cast<unsigned char>(length >= 0 ? 1 : 0);
        parameters[5] = static_cast<unsigned char>(data.size() >> 8);
        parameters[6] = static_cast<unsigned char>(data.size());
        std::copy(data.begin(), data.end(), parameters.begin() + 7);
        libPutCommand(&stream, 0x64, "dsnd", parameters);
    }
    libPutCommand(&stream, 0x70, "endp", {0});
    const picojson::object decoded = Decode(stream);
    ASSERT_EQ(Pages(decoded).size(), 1u);
    const std::string page = PageData(decoded, 0);
    for (size_t line = 0; line < cases.size(); ++line) {
        Bytes expected = cases[line].pixels;
        // The decoder fills the rest of a short line with 0xFF, so the expected line is padded to
        // the full 600 pixels.
        expected.resize(600, 0xFF);
        // A line of 600 one-byte pixels is 1200 hex digits, so line n starts at digit n * 1200.
        EXPECT_EQ(page.substr(line * 1200, 1200), Hex(expected)) << cases[line].name;
    }

    // 3-byte pixels of a repeat and a literal.
    const Bytes rgb = {1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6};
    Bytes out(rgb.size() + 256);
    // Counts are in pixels, not bytes. 0xFE is -2 as a signed byte and stands for 3 equal pixels,
    // followed by the pixel once; 0x00 announces a literal of one pixel. That makes 1 + 3 + 1 + 3
    // = 8 bytes out of 12.
    ASSERT_EQ(libCompressRun(rgb.data(), 4, 3, out.data(), static_cast<int>(out.size())), 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes({0xFE, 1, 2, 3, 0x00, 4, 5, 6}));

    // A 1000-pixel palette line that codes worst never passes its raw length.
    Bytes worst;
    // Two 7s and then a changing byte. Coded as a repeat and a literal, three pixels cost four
    // bytes, so the line would grow to about 1330 bytes, past even the 1256 of the buffer. The
    // coder has to give up with -1 before that.
    for (int i = 0; i < 1000; ++i) worst.push_back(static_cast<unsigned char>(i % 3 == 2 ? i : 7));
    Bytes room(worst.size() + 256);
    EXPECT_EQ(libCompressRun(worst.data(), 1000, 1, room.data(), static_cast<int>(room.size())),
              -1);
}

TEST_F(PrintJobTest, DoubleSidedJobsEndOnABackSide) {
    for (int pages : {2, 3}) {
        printer.Clear();
        OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
        job.doubleSided = 1;
        ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
        const Bytes pixels = Pixels(kAreaWidth, 1, 3, "flat", 0xFF);
        // Each page is ended with the same argument, 0. The 1 and 0 found in the page ends below
        // are therefore the library's own choice of side.
        for (int page = 0; page < pages; ++page) {
            ASSERT_EQ(ovsBeginPage(), 0);
            EXPECT_EQ(SendLines(pixels, kAreaWidth, 1), 1);
            ASSERT_EQ(ovsEndPage(0), 0);
        }
        ASSERT_EQ(ovsEndJob(), 0);
        const picojson::object decoded = Decode(printer.written);
        // An odd count gets a blank back side; back sides end with 0.
        EXPECT_EQ(Pages(decoded).size(), pages == 2 ? 2u : 4u);
        EXPECT_EQ(decoded.at("pageEnds").serialize(), pages == 2 ? "[1,0]" : "[1,0,1,0]");
        const std::string remote = decoded.at("remote").serialize();
        // The quotes are part of the search, so the whole entry must match, not just a piece of a
        // longer one.
        EXPECT_NE(remote.find("\"DP:0002\""), std::string::npos);
        EXPECT_NE(remote.find("\"LD:\""), std::string::npos);
    }

    // Raw data carries its own sides: nothing is added to one page.
    printer.Clear();
    OVS_JOB_ATTRIBUTES raw = Attributes(OVS_DATA_RAW);
    raw.doubleSided = 1;
    ASSERT_EQ(ovsBeginJob(&raw, nullptr), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    const Bytes data = {'r', 'a', 'w'};
    // For raw data the width argument is the number of bytes and the line count is 1.
    int lines = 1;
    ASSERT_EQ(ovsSendData(data.data(), 3, &lines), 0);
    ASSERT_EQ(ovsEndPage(0), 0);
    EXPECT_EQ(ovsEndJob(), 0);
    // Begin, page start, page end and job end add no byte of their own to a raw job.
    EXPECT_EQ(printer.written, data);
}

TEST_F(PrintJobTest, JpegChunks) {
    OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_JPEG);
    job.paperSizeId = 0;
    // The limit covers the page's chunks together, not a single one. The three accepted below add
    // up to 1 + 1000 + 65535 = 66536.
    printer.printer.jpegSizeLimit = 70000;
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    Bytes joined;
    for (int size : {1, 1000, 65535}) {
        Bytes chunk = Pixels(size, 1, 1, "random", 0);
        int lines = 1;
        ASSERT_EQ(ovsSendData(chunk.data(), size, &lines), 0) << size;
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    Bytes big(65536, 1);
    int lines = 1;
    // This chunk breaks both rules: it is one byte over 65535, and 66536 + 65536 is beyond 70000.
    // As the status stays 0, the size of the single chunk is tested before the total.
    EXPECT_EQ(ovsSendData(big.data(), 65536, &lines), OVS_RC_JPEG_TOO_LARGE);
    OVS_PRINTER_STATUS status;
    ASSERT_EQ(ovsGetPrinterStatus(&status), 0);
    EXPECT_EQ(status.error, 0) << "a chunk too large for the language leaves no mark";
    // One byte past the printer's limit.
    EXPECT_EQ(ovsSendData(big.data(), 70000 - 66536 + 1, &lines), OVS_RC_JPEG_TOO_LARGE);
    ASSERT_EQ(ovsGetPrinterStatus(&status), 0);
    EXPECT_EQ(std::vector<int>({status.state, status.error, status.resumable}),
              std::vector<int>({4, 107, 0}));
    ASSERT_EQ(ovsEndPage(0), 0);
    ASSERT_EQ(ovsEndJob(), 0);
    const picojson::object decoded = Decode(printer.written);
    ASSERT_EQ(Pages(decoded).size(), 1u);
    // Only the accepted chunks are in the stream: a refused one leaves no part of itself behind.
    EXPECT_EQ(PageData(decoded, 0), Hex(joined));
    EXPECT_EQ(decoded.at("languages").serialize(), "[\"ZCMPRJ\"]");

    // Length 0 sends the empty "jsnd" 1000 times in one write.
    printer.Clear();
    printer.printer.jpegSizeLimit = 3145728;
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    // Drops what the job and page start wrote, so that the size and the call count below belong to
    // the empty chunk alone.
    printer.Clear();
    ASSERT_EQ(ovsSendData(big.data(), 0, &lines), 0);
    // 12 bytes a command: 10 for escape, code, length and name, as in the page end spelled out in
    // ContinueRepeatsTheInterruptedPageEnd, and 2 of parameters.
    EXPECT_EQ(printer.written.size(), 12000u);
    EXPECT_EQ(printer.writeCalls, 1);
    ovsEndJob();
}

TEST_F(PrintJobTest, CancelSendsNothingAfterTheReset) {
    OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    const Bytes pixels = Pixels(kAreaWidth, 2, 3, "gradient", 0xFF);
    EXPECT_EQ(SendLines(pixels, kAreaWidth, 2), 2);
    EXPECT_EQ(ovsCancelJob(0), 0);
    // Must hold before the search below: without a reset in the list, find returns the end and the
    // count of later writes would be 0 for no reason.
    ASSERT_EQ(printer.Count("reset"), 1);
    const auto reset = std::find(printer.calls.begin(), printer.calls.end(), "reset");
    EXPECT_EQ(std::count(reset, printer.calls.end(), "write"), 0);
    EXPECT_EQ(printer.calls.back(), "close");
    EXPECT_EQ(ovsEndJob(), OVS_RC_NO_JOB);

    // A failed reset is reported to the caller, but the job is closed as well, so no second cancel
    // or end is needed.
    printer.resetResult = OVS_RC_RESET_FAILED;
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    EXPECT_EQ(ovsCancelJob(0), OVS_RC_RESET_FAILED);
    EXPECT_EQ(ovsEndJob(), OVS_RC_NO_JOB) << "the job ends all the same";
}

TEST_F(PrintJobTest, ALostConnectionAnswersNotReadyUntilTheJobEnds) {
    OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    const Bytes pixels = Pixels(kAreaWidth, 2, 3, "gradient", 0xFF);
    printer.writeResult = OVS_RC_COMM_ERROR;
    int lines = 2;
    EXPECT_EQ(ovsSendData(pixels.data(), kAreaWidth, &lines), OVS_RC_NOT_READY);
    // The fake printer accepts writes again from here on. The refusals that follow come from what
    // the library remembers, not from the connection.
    printer.writeResult = 0;
    const int writes = printer.writeCalls;
    // The count is an in-out argument and has to be set again before each call. A refused call
    // writes back 0, as no line was taken.
    lines = 2;
    EXPECT_EQ(ovsSendData(pixels.data(), kAreaWidth, &lines), OVS_RC_NOT_READY);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(ovsEndPage(0), OVS_RC_NOT_READY);
    EXPECT_EQ(printer.writeCalls, writes) << "nothing goes out once the connection is lost";
    // Ending a job whose connection was lost succeeds and clears the mark, which is what lets the
    // next job begin.
    EXPECT_EQ(ovsEndJob(), 0);
    EXPECT_EQ(ovsBeginJob(&job, nullptr), 0) << "the next job starts afresh";
    EXPECT_EQ(ovsEndJob(), 0);
}

// --- the paced writer ---

class PacedWriteTest : public PrintJobTest {
protected:
    // Raw data reaches the printer byte for byte, so the tests can compare what the writer sent
    // directly. Writes and pauses from opening the job are dropped at the end. A failed ASSERT
    // leaves only this helper, not the calling test.
    void StartRawJob() {
        OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RAW);
        // The lowest version a raw job may have: version 1 is refused with -1013.
        job.version = 2;
        ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
        ASSERT_EQ(ovsBeginPage(), 0);
        printer.Clear();
        system.ClearSleeps();
    }
    int Send(const Bytes& bytes) {
        int lines = 1;
        return ovsSendData(bytes.data(), static_cast<int>(bytes.size()), &lines);
    }
};

TEST_F(PacedWriteTest, BudgetAndGrowingPauses) {
    StartRawJob();
    // More busy answers than the writer can use up, so its time budget ends the attempt.
    printer.busyWrites = 1000;
    EXPECT_EQ(Send(Bytes(10, 'a')), OVS_RC_NOT_READY);
    // Each pause is the last one times 3/2, rounded down, and at most 200: 15 gives 22, 163 would
    // give 244 and is cut to 200. The ten add up to 874 ms; another 200 would go past the budget
    // of 1000.
    EXPECT_EQ(system.SleepsMs(),
              std::vector<unsigned int>({10, 15, 22, 33, 49, 73, 109, 163, 200, 200}));
    EXPECT_LE(system.NowMs(), 1000u);
    // The bytes wait as pending data and go first with the next data.
    printer.busyWrites = 0;
    printer.Clear();
    EXPECT_EQ(Send(Bytes(3, 'b')), 0);
    EXPECT_EQ(std::string(printer.written.begin(), printer.written.end()), "aaaaaaaaaabbb");
    ovsEndJob();
}

TEST_F(PacedWriteTest, BusyKeepsThePartWrittenAndPendingDataIsTheLibrarys) {
    StartRawJob();
    // The first write takes 3 bytes and answers busy. After one pause the second sends the other
    // 7, so no digit is lost or sent twice.
    printer.busyWrites = 1;
    printer.takenWhenBusy = 3;
    EXPECT_EQ(Send(Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})), 0);
    EXPECT_EQ(std::string(printer.written.begin(), printer.written.end()), "0123456789");
    EXPECT_EQ(system.SleepsMs(), std::vector<unsigned int>({10}));

    // What is left waits in a copy of the library's own: the caller may
    // reuse its buffer at once.
    printer.Clear();
    printer.busyWrites = 1000;
    printer.takenWhenBusy = 0;
    // On the heap so that it can be both changed and freed before the pending bytes go out. A
    // library that kept the caller's pointer would send '!' or read freed memory.
    auto buffer = std::make_unique<Bytes>(Bytes({'x', 'y', 'z'}));
    EXPECT_EQ(Send(*buffer), OVS_RC_NOT_READY);
    (*buffer)[0] = '!';
    buffer.reset();
    printer.busyWrites = 0;
    EXPECT_EQ(Send(Bytes({'.'})), 0);
    EXPECT_EQ(std::string(printer.written.begin(), printer.written.end()), "xyz.");
    ovsEndJob();
}

TEST_F(PacedWriteTest, StatusEveryHundredthWrite) {
    StartRawJob();
    printer.acceptPerWrite = 1;
    // Each call makes one write, so 250 calls pass the 100th and the 200th write and ask for the
    // status twice.
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(Send(Bytes({static_cast<unsigned char>(i)})), 0);
    }
    EXPECT_EQ(printer.statusCalls, 2);
    // A cancel seen by that check ends the writer with 40.
    printer.status.cancel = -300;
    int result = 0;
    // The count stands at 250, so the next check comes with the 300th write, 50 calls on. The
    // bound of 100 covers a whole interval and keeps the loop finite if the cancel goes unseen.
    for (int i = 0; i < 100 && result == 0; ++i) {
        result = Send(Bytes({1}));
    }
    EXPECT_EQ(result, OVS_RC_CANCELLED);
    ovsEndJob();
}

TEST_F(PacedWriteTest, NetworkPrintersPassTwentyOneTimesWithoutPauses) {
    printer.printer.kind = OVS_KIND_LPR | OVS_INIT_BIDIRECTIONAL;
    StartRawJob();
    printer.busyWrites = 1000;
    EXPECT_EQ(Send(Bytes(5, 'n')), OVS_RC_NOT_READY);
    // Here the writer is limited by the number of attempts, not by time: 21 writes in a row, and
    // then the same not-ready answer as after the timed budget.
    EXPECT_EQ(printer.writeCalls, 21);
    EXPECT_TRUE(system.SleepsMs().empty());
    ovsEndJob();
}

// --- tables ---

TEST_F(PrintJobTest, AttributeChecks) {
    // Each row alters the valid raster job from Attributes and names the code expected. The
    // lambdas capture nothing, which is what lets them convert to plain function pointers.
    struct Case {
        const char* name;
        void (*change)(OVS_JOB_ATTRIBUTES*);
        int result;
    } cases[] = {
        // raw jobs
        {"raw", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 3; }, 0},
        {"raw version 1", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 3, a->version = 1; }, -1013},
        {"raw mode 0", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 3, a->rawMode = 0; }, -1436},
        {"data mode 4", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 4; }, -1407},
        // every job
        {"raster", [](OVS_JOB_ATTRIBUTES*) {}, 0},
        {"paper 50", [](OVS_JOB_ATTRIBUTES* a) { a->paperSizeId = 50; }, -1400},
        {"user size, version 3", [](OVS_JOB_ATTRIBUTES* a) { a->version = 3; }, -1013},
        {"user size without height", [](OVS_JOB_ATTRIBUTES* a) { a->userHeight = 0; }, -1400},
        {"user width INT_MAX", [](OVS_JOB_ATTRIBUTES* a) { a->userWidth = INT_MAX; }, -1000},
        {"media 57", [](OVS_JOB_ATTRIBUTES* a) { a->mediaTypeId = 57; }, -1401},
        {"quality 3", [](OVS_JOB_ATTRIBUTES* a) { a->quality = 3; }, -1403},
        {"double-sided 3", [](OVS_JOB_ATTRIBUTES* a) { a->doubleSided = 3; }, -1427},
        {"brightness 51", [](OVS_JOB_ATTRIBUTES* a) { a->brightness = 51; }, -1410},
        {"contrast -51", [](OVS_JOB_ATTRIBUTES* a) { a->contrast = -51; }, -1411},
        {"saturation 60", [](OVS_JOB_ATTRIBUTES* a) { a->saturation = 60; }, -1412},
        {"source 3", [](OVS_JOB_ATTRIBUTES* a) { a->paperSource = 3; }, -1426},
        {"source 1024", [](OVS_JOB_ATTRIBUTES* a) { a->paperSource = 1024; }, -1426},
        {"disc inner 17", [](OVS_JOB_ATTRIBUTES* a) { a->layout = 4, a->discInner = 17; }, -1434},
        {"disc outer 121",
         [](OVS_JOB_ATTRIBUTES* a) { a->layout = 4, a->discInner = 18, a->discOuter = 121; },
         -1435},
        // raster
        {"layout 3", [](OVS_JOB_ATTRIBUTES* a) { a->layout = 3; }, -1402},
        {"colour mode 2", [](OVS_JOB_ATTRIBUTES* a) { a->colorMode = 2; }, -1404},
        {"option 2", [](OVS_JOB_ATTRIBUTES* a) { a->rasterOption = 2; }, -1406},
        {"palette of 2", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 1, a->paletteLength = 2; },
         -1408},
        {"no palette", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 1, a->paletteLength = 3; }, -1409},
        {"no width left",
         [](OVS_JOB_ATTRIBUTES* a) {
             // 70 + 70 uses up the whole width of 140. Top and bottom stay at the accepted 42 and
             // leave 36 lines, so the width alone is at fault.
             a->layout = 0, a->marginLeft = 70, a->marginRight = 70,
             a->marginTop = a->marginBottom = 42;
         },
         -1424},
        {"no height left",
         [](OVS_JOB_ATTRIBUTES* a) {
             // The same for the height: 60 + 60 is all of the 120, while 56 dots of width remain.
             a->layout = 0, a->marginTop = 60, a->marginBottom = 60,
             a->marginLeft = a->marginRight = 42;
         },
         -1425},
        {"custom margin short",
         [](OVS_JOB_ATTRIBUTES* a) {
             // One dot below the limit on one side only; the other three sit exactly on it.
             a->layout = 0, a->marginTop = 41, a->marginBottom = 42,
             a->marginLeft = a->marginRight = 42;
         },
         -1420},
        // JPEG
        {"jpeg", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 2; }, 0},
        {"jpeg double-sided", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 2, a->doubleSided = 1; },
         -1427},
        {"jpeg layout 0", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 2, a->layout = 0; }, -1402},
        {"jpeg colour 3", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 2, a->colorMode = 3; }, -1404},
        {"jpeg option 6", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 2, a->jpegOptions[0] = 6; },
         -1431},
        {"jpeg option -51", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 2, a->jpegOptions[1] = -51; },
         -1432},
        {"jpeg option 2", [](OVS_JOB_ATTRIBUTES* a) { a->dataMode = 2, a->jpegOptions[2] = 2; },
         -1433},
    };
    // The check is called without a job begun, so the loop itself clears the job state and the job
    // operations. No row then sees what the one before it left.
    for (const Case& c : cases) {
        OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
        c.change(&job);
        EXPECT_EQ(libCheckJobAttributes(&job), c.result) << c.name;
        libClearJobState();
        ovsLibrary.jobOps = OVS_JOB_OPS{};
    }
}

TEST_F(PrintJobTest, StatusAsAJobSeesIt) {
    // What the printer says and whether a job is open decide the answer together. State 16 reads
    // as 0 without a job and as 1 within one, and error 9 can be resumed without a job but not
    // during one. A failing status call gives error 102 whatever its code.
    struct Case {
        const char* name;
        bool jobOpen;
        OVS_STATUS status;
        int result;    // of the status operation
        int printing;  // flags of the status operation
        int ended;
        int expected[3];  // state, error, resumable
    } cases[] = {
        // idle and busy printers
        {"idle", false, {16, 0, 0, 0, 0, {}}, 0, 0, 0, {0, 0, 1}},
        {"idle during a job", true, {16, 0, 0, 0, 0, {}}, 0, 1, 0, {1, 0, 1}},
        {"state 4", false, {4, 0, 0, 0, 0, {}}, 0, 1, 0, {2, 100, 0}},
        {"state 128 during a job", true, {128, 0, 0, 0, 0, {}}, 0, 1, 0, {1, 0, 1}},
        {"state 8", false, {8, 0, 0, 0, 0, {}}, 0, 1, 0, {1, 0, 1}},
        {"state 1024", false, {1024, 0, 0, 0, 0, {}}, 0, 1, 0, {2, 100, 0}},
        // errors
        {"error 9", false, {1, 9, 0, 0, 0, {}}, 0, 1, 0, {4, 9, 1}},
        {"error 9 during a job", true, {1, 9, 0, 0, 0, {}}, 0, 1, 0, {4, 9, 0}},
        {"error 3 is none", false, {1, 3, 0, 0, 0, {}}, 0, 1, 0, {2, 0, 1}},
        {"error 100 during a job", true, {1, 100, 0, 0, 0, {}}, 0, 1, 0, {1, 0, 1}},
        {"state 256", false, {256, 0, 0, 0, 0, {}}, 0, 1, 0, {4, 101, 1}},
        {"transport", false, {}, OVS_RC_COMM_ERROR, 0, 0, {4, 102, 0}},
        {"transport during a job", true, {}, OVS_RC_OPEN_FAILED, 0, 0, {4, 102, 0}},
        // the job's own flags
        {"paper out between pages", true, {16, 0, 0, 0, -403, {}}, 0, 1, 0, {4, 105, 1}},
        {"job ended", true, {16, 0, 0, 0, 0, {}}, 0, 1, 1, {3, 100, 1}},
        {"not printing", true, {16, 0, 0, 0, 0, {}}, 0, 0, 0, {2, 100, 0}},
    };
    for (const Case& c : cases) {
        printer.status = c.status;
        printer.statusResult = c.result;
        printer.printing = c.printing;
        printer.ended = c.ended;
        // The phase is set directly, without ovsBeginJob, so a row can pair an open job with a
        // printer state that would refuse one.
        ovsLibrary.job.phase = c.jobOpen ? OVS_JOB_OPEN : OVS_JOB_NONE;
        OVS_PRINTER_STATUS status = {};
        ASSERT_EQ(ovsGetPrinterStatus(&status), 0) << c.name;
        EXPECT_EQ(std::vector<int>({status.state, status.error, status.resumable}),
                  std::vector<int>(c.expected, c.expected + 3))
            << c.name;
    }
    // The last row leaves the phase open although no job was ever begun. It is put back before the
    // calls below and the fixture's end.
    ovsLibrary.job.phase = OVS_JOB_NONE;

    // One model reports any error as 200.
    printer.printer.modelId = OVS_MODEL_ID_A;
    printer.status = {1, 9, 0, 0, 0, {}};
    printer.statusResult = 0;
    OVS_PRINTER_STATUS status = {};
    ASSERT_EQ(ovsGetPrinterStatus(&status), 0);
    EXPECT_EQ(status.error, 200);
    EXPECT_EQ(ovsGetPrinterStatus(nullptr), OVS_RC_NULL_STATUS);
    ovsLibrary.initFlags &= ~OVS_INIT_BIDIRECTIONAL;
    EXPECT_EQ(ovsGetPrinterStatus(&status), OVS_RC_NOT_BIDIRECTIONAL);
    // No job is open at this point, and the answer is still the missing two-way connection, not
    // the missing job.
    EXPECT_EQ(ovsCancelJob(0), OVS_RC_NOT_BIDIRECTIONAL);
}

TEST_F(PrintJobTest, JobsNeedAnIdlePrinterAndAnOpenPage) {
    OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
    printer.status.state = 4;
    EXPECT_EQ(ovsBeginJob(&job, nullptr), OVS_RC_NOT_READY);
    printer.status.state = 16;
    // Without the capability for JPEG the printer refuses that data mode, while the raster job
    // further down still begins.
    printer.printer.capabilities = 1;
    OVS_JOB_ATTRIBUTES jpeg = Attributes(OVS_DATA_JPEG);
    EXPECT_EQ(ovsBeginJob(&jpeg, nullptr), OVS_RC_BAD_DATA_MODE);
    EXPECT_EQ(ovsBeginJob(nullptr, nullptr), OVS_RC_NULL_ARGUMENT);
    printer.printer.language = 3;
    EXPECT_EQ(ovsBeginJob(&job, nullptr), OVS_RC_LANGUAGE_UNSUPPORTED);
    printer.printer.language = OVS_LANG_ZCMPL2;

    // None of the refused begins above left a job behind.
    EXPECT_EQ(ovsBeginPage(), OVS_RC_NO_JOB);
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    EXPECT_EQ(ovsBeginJob(&job, nullptr), OVS_RC_JOB_OPEN);
    int lines = 1;
    const Bytes pixels(kAreaWidth * 3, 0);
    EXPECT_EQ(ovsSendData(pixels.data(), kAreaWidth, &lines), OVS_RC_NO_PAGE);
    EXPECT_EQ(ovsEndPage(0), OVS_RC_NO_PAGE);
    ASSERT_EQ(ovsBeginPage(), 0);
    EXPECT_EQ(ovsBeginPage(), OVS_RC_PAGE_OPEN);
    EXPECT_EQ(ovsSendData(nullptr, kAreaWidth, &lines), OVS_RC_NULL_DATA);
    EXPECT_EQ(ovsSendData(pixels.data(), kAreaWidth, nullptr), OVS_RC_NULL_SIZE);
    // A width of 0 is an error for raster data. In a JPEG job the same argument is valid and sends
    // the empty chunks.
    EXPECT_EQ(ovsSendData(pixels.data(), 0, &lines), OVS_RC_ZERO_LENGTH);
    OVS_DATA_BLOCK block = {pixels.data(), kAreaWidth, 1};
    EXPECT_EQ(ovsSendBlock(&block), 0);
    EXPECT_EQ(block.lines, 1);
    // The page is still open here: ending the job does not need ovsEndPage first.
    EXPECT_EQ(ovsEndJob(), 0);
    EXPECT_EQ(ovsReservedCallA(), OVS_RC_NOT_SUPPORTED);
    EXPECT_EQ(ovsReservedCallB(), OVS_RC_NOT_SUPPORTED);
    EXPECT_EQ(ovsReservedCallC(), OVS_RC_NOT_SUPPORTED);
}

// A user paper whose print area fits an int but whose raster line, with
// the room its buffers add, does not: refused at the job's begin, before
// the printer is opened, and the next job begins as if none had been asked.
TEST_F(PrintJobTest, ARasterLineBeyondAnIntIsRefusedAtTheJobsBegin) {
    const unsigned char palette[3] = {0xFF, 0xFF, 0xFF};
    // The first two rows overflow through three bytes a pixel: 750,000,000 * 3 is 2,250,000,000,
    // over the 2,147,483,647 an int holds. The third has one byte a pixel and 72 dots added by the
    // borderless layout, exactly INT_MAX, so only the extra buffer room takes it over.
    struct Row {
        const char* name;
        int dataMode;
        int layout;
        int userWidth;
    } rows[] = {
        // three bytes a pixel
        {"750,000,000 dots", OVS_DATA_RASTER, 2, 750000000},
        {"2,147,483,000 dots", OVS_DATA_RASTER, 2, 2147483000},
        // one byte a pixel over a borderless print area of INT_MAX dots
        {"palette, INT_MAX dots", OVS_DATA_PALETTE, 1, INT_MAX - 72},
    };
    // Taken before any attempt. Each refused begin must bring the count back to this value, so it
    // leaves no buffer behind.
    const int live = system.LiveAllocations();
    for (const Row& row : rows) {
        printer.Clear();
        OVS_JOB_ATTRIBUTES job = Attributes(row.dataMode);
        job.layout = row.layout;
        job.userWidth = row.userWidth;
        job.palette = palette;
        job.paletteLength = sizeof(palette);
        EXPECT_EQ(ovsBeginJob(&job, nullptr), OVS_RC_GENERAL_ERROR) << row.name;
        EXPECT_EQ(printer.Count("open"), 0) << row.name;
        EXPECT_TRUE(printer.written.empty()) << row.name;
        EXPECT_EQ(ovsBeginPage(), OVS_RC_NO_JOB) << row.name;
        EXPECT_EQ(system.LiveAllocations(), live) << row.name;
    }
    OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    EXPECT_EQ(ovsEndPage(0), 0);
    EXPECT_EQ(ovsEndJob(), 0);
}

TEST_F(PrintJobTest, ContinueRepeatsTheInterruptedPageEnd) {
    OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
    ASSERT_EQ(ovsBeginJob(&job, nullptr), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    printer.writeResult = OVS_RC_COMM_ERROR;
    // The page end fails on its write, so the page stays open and the command is kept for
    // ovsContinueJob.
    EXPECT_EQ(ovsEndPage(0), OVS_RC_NOT_READY);
    printer.writeResult = 0;
    printer.Clear();
    EXPECT_EQ(ovsContinueJob(), 0);
    // Escape, command code, the length 1 with its low byte first, the name, and one parameter
    // byte, 0. Nothing else is written, so the rest of the page is not sent again.
    EXPECT_EQ(printer.written, Bytes({0x1B, 0x70, 1, 0, 0, 0, 'e', 'n', 'd', 'p', 0}));
    EXPECT_EQ(ovsBeginPage(), 0) << "the page ended";
    EXPECT_EQ(ovsEndJob(), 0);
    EXPECT_EQ(ovsContinueJob(), OVS_RC_NO_JOB);
}

TEST_F(PrintJobTest, PrintableAreas) {
    OVS_JOB_ATTRIBUTES job = Attributes(OVS_DATA_RASTER);
    int width = 0;
    int height = 0;
    ASSERT_EQ(ovsGetPrintableArea(&job, &width, &height), 0);
    EXPECT_EQ(std::vector<int>({width, height}), std::vector<int>({kAreaWidth, kAreaHeight}));
    OVS_LAYOUT_AREA margins = {};
    job.paperSizeId = 0;
    job.layout = 1;
    ASSERT_EQ(ovsGetPrintableAreaEx(&job, &width, &height, &margins), 0);
    // The borderless area is larger than the paper, so its margins are negative: 36 + 36 = 72 dots
    // are added to the width and 42 + 70 = 112 to the height.
    EXPECT_EQ(
        std::vector<int>({width, height, margins.top, margins.left, margins.bottom, margins.right}),
        std::vector<int>({2976 + 72, 4209 + 112, -42, -36, -70, -36}));
    // A user paper whose print area just fits an int, and the same paper at
    // 720 dpi, whose borderless area does not.
    job.paperSizeId = 99;
    // The layout is still the borderless one, so 72 dots are added to the width and the result is
    // exactly INT_MAX.
    job.userWidth = INT_MAX - 72;
    ASSERT_EQ(ovsGetPrintableArea(&job, &width, &height), 0);
    EXPECT_EQ(width, INT_MAX);
    job.resolution = OVS_RES_720;
    EXPECT_EQ(ovsGetPrintableArea(&job, &width, &height), OVS_RC_GENERAL_ERROR);
    // Back to a valid job, so that each refusal below comes from the one argument that is missing.
    job.resolution = OVS_RES_360;
    job.paperSizeId = 0;
    // One code a missing argument.
    EXPECT_EQ(ovsGetPrintableArea(nullptr, &width, &height), OVS_RC_NULL_ARGUMENT);
    EXPECT_EQ(ovsGetPrintableArea(&job, nullptr, &height), -1800);
    EXPECT_EQ(ovsGetPrintableArea(&job, &width, nullptr), -1801);
    EXPECT_EQ(ovsGetPrintableAreaEx(nullptr, &width, &height, &margins), -1850);
    EXPECT_EQ(ovsGetPrintableAreaEx(&job, nullptr, &height, &margins), -1851);
    EXPECT_EQ(ovsGetPrintableAreaEx(&job, &width, nullptr, &margins), -1852);
    EXPECT_EQ(ovsGetPrintableAreaEx(&job, &width, &height, nullptr), -1853);
    job.paperSizeId = 50;
    EXPECT_EQ(ovsGetPrintableArea(&job, &width, &height), OVS_RC_BAD_PAPER_SIZE);
    // The paper is still the refused 50, so this answer also shows that the language is checked
    // before the paper size.
    printer.printer.language = 3;
    EXPECT_EQ(ovsGetPrintableArea(&job, &width, &height), OVS_RC_LANGUAGE_UNSUPPORTED);
}

TEST(AdjustPrintAreaTest, StartsBeforeTheLimitsMoveTheOffsets) {
    struct Case {
        const char* name;
        // After a first field that is 0 throughout, the order is top, left, bottom, right.
        OVS_LAYOUT_AREA requested;
        // In the second row the start (10, 20) lies before the limit 42, so the offsets become 42
        // - 10 = 32 lines and 42 - 20 = 22 columns, and the area starts at 42, 42. In the third,
        // the right margin 5 and the bottom margin 10 are raised to 42, and the offsets stay 0.
        int expected[6];  // line and column offset, top, left, width, height
    } cases[] = {
        {"within the limits", {0, 50, 60, 70, 80}, {0, 0, 0, 0, 0, 0}},
        {"above and left of them",
         {0, 10, 20, 70, 80},
         {32, 22, 42, 42, 1000 - 42 - 80, 800 - 42 - 70}},
        {"past the right and bottom",
         {0, 50, 60, 10, 5},
         {0, 0, 50, 60, 1000 - 60 - 42, 800 - 50 - 42}},
    };
    const int limits[4] = {42, 42, 42, 42};
    for (const Case& c : cases) {
        // Zeroed for each row, so the zeros expected for margins within the limits mean that the
        // function left the job untouched.
        OVS_JOB_STATE job = {};
        libAdjustPrintArea(c.requested, limits, 1000, 800, &job);
        EXPECT_EQ(std::vector<int>({job.lineOffset, job.columnOffset, job.areaTop, job.areaLeft,
                                    job.printWidth, job.printHeight}),
                  std::vector<int>(c.expected, c.expected + 6))
            << c.name;
    }
}

}  // namespace
