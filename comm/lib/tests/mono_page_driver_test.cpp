// The monochrome page driver: tone curve, halftoning and the line encoder,
// the encoder checked against the Python reference decoder.
#include "comm/lib/mono_page_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "comm/lib/library.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_job_ops.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/page_test_support.h"

namespace {

using pagetest::Bytes;

// A line record of its own for each test, freed on every path.
class MonoLine {
public:
    // A constructor cannot use ASSERT, so a failed init is reported and the test carries on. Tests
    // declare their FakeSystem before the line; it is then still in place when the destructor
    // frees the line's buffers.
    explicit MonoLine(int width) { EXPECT_EQ(pgmonoInitLine(&m_line, width), 0); }
    ~MonoLine() { pgmonoFreeLine(&m_line); }
    MonoLine(const MonoLine&) = delete;
    MonoLine& operator=(const MonoLine&) = delete;

    // Gives direct access to the record, so that tests can set ink and width or read bitsCovered
    // without going through the driver.
    PGMONO_LINE* operator->() { return &m_line; }
    PGMONO_LINE* get() { return &m_line; }

    // Encodes bytes as the line's bit line; the coded bytes.
    Bytes Encode(const Bytes& bytes) {
        // Nothing checks the size here: the line must have been made for at least this many bytes,
        // that is, a width of eight times their number.
        std::copy(bytes.begin(), bytes.end(), m_line.bits);
        const int length = pgmonoEncodeLine(&m_line, static_cast<int>(bytes.size()));
        // The result is a copy, so it outlives the line; the number of bits covered stays behind
        // in the record.
        return Bytes(m_line.encoded, m_line.encoded + length);
    }

private:
    PGMONO_LINE m_line;
};

Bytes Repeat(const Bytes& pattern, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) {
        out.insert(out.end(), pattern.begin(), pattern.end());
    }
    return out;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(MonoLineEncoderTest, CodesZeroRunsAndStretches) {
    commfakes::FakeSystem system;
    // Two or more zeros code as 00 00 and a count of up to 255, so 300 zeros split into 255 and
    // 45. Two or more equal inked bytes code as the byte twice and a count of up to 129: 131 bytes
    // become a run of 129 and a pair. A single byte, zero or not, stands for itself. bits is eight
    // times the bytes covered without the white at the end: 10 + 3 + 2 + 1 = 16 bytes give 128,
    // and 302 bytes give 2416.
    const struct {
        const char* name;
        Bytes line;
        Bytes coded;
        int bits;
    } cases[] = {
        // the driver's own examples
        {"zeros, a run, two zeros, one byte",
         Join({Bytes(10, 0), Bytes(3, 0xFF), Bytes(2, 0), {0x81}}),
         {0x00, 0x00, 0x0A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x02, 0x81},
         128},
        {"130 equal bytes", Bytes(130, 0xAB), {0xAB, 0xAB, 129, 0xAB}, 1040},
        // runs inside a stretch
        {"a pair", {0x77, 0x77}, {0x77, 0x77, 2}, 16},
        {"131 equal bytes", Bytes(131, 0x5A), {0x5A, 0x5A, 129, 0x5A, 0x5A, 2}, 1048},
        {"a lone white byte stays in the stretch",
         {0x11, 0x00, 0x22, 0x00},
         {0x11, 0x00, 0x22},
         24},
        // white bytes
        {"white line", Bytes(8, 0), {}, 0},
        {"trailing white is not sent", {0xFF, 0, 0, 0, 0}, {0xFF}, 8},
        {"zero runs longer than 255 split",
         Join({{0xFF}, Bytes(300, 0), {0xFF}}),
         {0xFF, 0x00, 0x00, 255, 0x00, 0x00, 45, 0xFF},
         2416},
    };
    for (const auto& c : cases) {
        // Eight pixels per byte, so the record holds exactly the bytes of the case.
        MonoLine line(static_cast<int>(c.line.size()) * 8);
        EXPECT_EQ(pagetest::Hex(line.Encode(c.line)), pagetest::Hex(c.coded)) << c.name;
        EXPECT_EQ(line->bitsCovered, c.bits) << c.name;
    }
}

// Runs of two cost three bytes: an A4 line at 600 dpi (590 bytes) of pairs
// between short gaps codes as 885 bytes and must fit its encode buffer.
TEST(MonoLineEncoderTest, PairsFillTheEncodeBufferWithoutOverrun) {
    commfakes::FakeSystem system;
    MonoLine line(4720);
    ASSERT_EQ(line->bytesPerLine, 590);
    // 147 groups of four bytes and a last pair fill the 590 bytes. A group codes as F0 F0 02 00 00
    // 02, 6 bytes, so the total is 147 * 6 + 3 = 885, half as much again as the line itself.
    const Bytes coded = line.Encode(Join({Repeat({0xF0, 0xF0, 0x00, 0x00}, 147), {0xF0, 0xF0}}));
    EXPECT_EQ(coded.size(), 885u);
    EXPECT_LE(coded.size(), static_cast<size_t>(pgmonoEncodeSize(590)));
}

// Lines of every kind of structure expand back through the reference decoder.
TEST(MonoLineEncoderTest, LinesRoundTripThroughTheReferenceDecoder) {
    commfakes::FakeSystem system;
    // A fixed seed, so a failing line number means the same line on the next run.
    std::mt19937 random(145);
    std::vector<Bytes> lines;
    for (int width : {1, 2, 3, 5, 17, 64, 590}) {
        for (int density : {0, 2, 10, 50, 100}) {  // percent of inked bytes
            for (int round = 0; round < 4; ++round) {
                Bytes line(width, 0);
                // Never zero, so in the even rounds an inked byte cannot turn out white; the odd
                // rounds draw any value, zero included.
                const unsigned char value = static_cast<unsigned char>(1 + random() % 255);
                for (int i = 0; i < width; ++i) {
                    if (static_cast<int>(random() % 100) < density) {
                        // few distinct values, so equal runs form
                        line[i] = round % 2 == 0 ? value : static_cast<unsigned char>(random());
                    }
                }
                lines.push_back(line);
            }
        }
    }
    lines.push_back(Repeat({0xF0, 0xF0, 0x00, 0x00}, 148));
    // Long enough to split both kinds of run: 700 zeros pass the limit of 255 twice, and 260 equal
    // bytes pass 129 twice.
    lines.push_back(Join({Bytes(700, 0), Bytes(260, 0x0F), Bytes(4, 0), {1, 1, 1}}));

    // The lines are collected into one input, a row each with the coded bytes in hex and the bits
    // covered, so the decoder is run once and not for every line.
    std::string input;
    std::vector<int> covered;
    for (const Bytes& bytes : lines) {
        MonoLine line(static_cast<int>(bytes.size()) * 8);
        const Bytes coded = line.Encode(bytes);
        EXPECT_LE(coded.size(), static_cast<size_t>(pgmonoEncodeSize(line->bytesPerLine)));
        input += pagetest::Hex(coded) + " " + std::to_string(line->bitsCovered) + "\n";
        covered.push_back(line->bitsCovered / 8);
    }
    const auto decoded = pagetest::Split(pagetest::RunDecoder("mono_line_decoder", input), '\n');
    // More rows than lines are allowed, since splitting after a final line break can leave an
    // empty one. Fewer would make the loop below read past the end.
    ASSERT_GE(decoded.size(), lines.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        const Bytes& bytes = lines[n];
        // the covered bytes come back; whatever follows them is white
        EXPECT_EQ(decoded[n], pagetest::Hex(Bytes(bytes.begin(), bytes.begin() + covered[n])))
            << "line " << n;
        // Without this check an encoder that stopped too early would pass, because only the bytes
        // it claims to cover are decoded.
        EXPECT_EQ(Bytes(bytes.begin() + covered[n], bytes.end()),
                  Bytes(bytes.size() - covered[n], 0))
            << "line " << n;
    }
}

TEST(MonoHalftoneTest, ToneCurveRisesFromNoInkToFullInk) {
    EXPECT_EQ(pgmonoToneCurve[0], 0);      // white paper
    EXPECT_EQ(pgmonoToneCurve[255], 255);  // black
    // Equal neighbours are allowed, falling ones are not: a darker pixel must never get less ink.
    for (int i = 1; i < 256; ++i) {
        EXPECT_GE(pgmonoToneCurve[i], pgmonoToneCurve[i - 1]) << i;
    }
}

// Full ink and no ink neither pass error on nor draw noise.
TEST(MonoHalftoneTest, BlackAndWhiteCarryNoError) {
    commfakes::FakeSystem system;
    // Not a multiple of 8, so the fifth and last byte of the bit line is only partly used.
    const int width = 37;
    MonoLine line(width);
    // Set by hand because the halftoner is called directly, without the driver call that takes in
    // a line.
    line->lineWidth = width;
    Bytes expectedBits(line->bytesPerLine, 0);
    for (int i = 0; i < width; ++i) {
        line->ink[i] = (i % 3 == 0 || i % 7 == 0) ? 255 : 0;
        if (line->ink[i] == 255) {
            // The leftmost pixel is the highest bit of its byte.
            expectedBits[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        }
    }
    // One spare element at either end: the error of pixel i is kept at i + 1, and the neighbours
    // of the outer pixels still lie inside the array.
    std::vector<PGMONO_ERROR> errors(width + 2, 0);
    for (int i = 1; i <= width; ++i) {
        // The values run from -189 to 207 and none is zero, so clearing an error would be noticed
        // as well as adding to one.
        errors[i] = static_cast<PGMONO_ERROR>(i * 11 - 200);
    }
    const std::vector<PGMONO_ERROR> before = errors;
    std::srand(7);
    // Remembers the first number of this seed and then seeds again. If the halftoner drew even one
    // number, the rand() at the end would return a later one.
    const int firstDraw = std::rand();
    std::srand(7);
    pgmonoHalftoneLine(line.get(), errors.data());
    EXPECT_EQ(Bytes(line->bits, line->bits + line->bytesPerLine), expectedBits);
    EXPECT_EQ(errors, before);
    EXPECT_EQ(std::rand(), firstDraw);
}

// Grey patches print about ink / 256 of their dots, the same on every run.
TEST(MonoHalftoneTest, GreyPatchesKeepTheirDensity) {
    commfakes::FakeSystem system;
    const int width = 200;
    const int lines = 200;
    for (int ink : {16, 64, 128, 200, 250}) {
        std::vector<Bytes> runs;
        for (int run = 0; run < 2; ++run) {
            MonoLine line(width);
            // Lives as long as the patch and not the line: error passed down from one line is what
            // the next one starts with.
            std::vector<PGMONO_ERROR> errors(width + 2, 0);
            // The noise comes from rand(), so both runs need the same seed to give the same dots.
            std::srand(119);
            Bytes all;
            for (int y = 0; y < lines; ++y) {
                // One record serves for the whole patch, so the dots of the line before are
                // cleared before new ones are set.
                std::fill(line->bits, line->bits + line->bytesPerLine, 0);
                std::fill(line->ink, line->ink + width, static_cast<unsigned char>(ink));
                line->lineWidth = width;
                pgmonoHalftoneLine(line.get(), errors.data());
                all.insert(all.end(), line->bits, line->bits + line->bytesPerLine);
            }
            runs.push_back(all);
        }
        EXPECT_EQ(runs[0], runs[1]) << ink;
        int dots = 0;
        for (unsigned char byte : runs[0]) {
            dots += __builtin_popcount(byte);
        }
        const double density = static_cast<double>(dots) / (width * lines);
        // Ink 64 should give 64 / 256, a quarter, so about 10000 of the 40000 dots; the tolerance
        // of 0.01 is 400 dots either way.
        EXPECT_NEAR(density, ink / 256.0, 0.01) << ink;
    }
}

// The monochrome driver's operations, whole jobs read back by the Python job
// reader.
class MonoPageDriverTest : public ::testing::Test {
protected:
    // Puts the library straight into the state of an open job with permission to print, in place
    // of opening a printer.
    void SetUp() override {
        ovsLibrary.job.phase = OVS_JOB_OPEN;
        ovsLibrary.job.printPermitted = 1;
    }
    void TearDown() override {
        // Runs while the fakes are still there, as members are destroyed only after TearDown. The
        // driver table is emptied too, so the next case cannot run on the one installed here.
        pgcmnReleaseJob();
        pgcmnDriverOps = OVS_PAGE_DRIVER_OPS{};
    }

    // A monochrome job on A4 at 300 dpi, checked and installed.
    void CheckJob(const unsigned char* palette = nullptr, int paletteLength = 0) {
        // Fields not named below stay zero. Passing a palette also switches the data mode, and
        // pixels then take one byte each instead of three.
        OVS_JOB_ATTRIBUTES job = {};
        job.version = 3;
        job.dataMode = palette != nullptr ? OVS_DATA_PALETTE : OVS_DATA_RASTER;
        job.resolution = PGCMN_RES_300;
        job.layout = OVS_LAYOUT_BORDERED;
        job.monochrome = 1;
        job.copies = 1;
        job.palette = palette;
        job.paletteLength = paletteLength;
        ASSERT_EQ(pgcmnCheckJob(&job), 0);
    }

    // Reads back everything written so far, so a case that runs several jobs has to clear written
    // between them.
    std::vector<std::string> Events() {
        std::vector<std::string> events;
        for (const std::string& event : pagetest::ReadJob(m_printer.written)) {
            if (!event.empty()) {
                events.push_back(event);
            }
        }
        return events;
    }

    commfakes::FakeSystem m_system;
    commfakes::FakeJobOps m_printer;
};

// Black (0) and white (255) pixels carry no error: the bit lines decode to
// exactly the page's mask. White lines are not sent but count for Y.
TEST_F(MonoPageDriverTest, BlackAndWhitePagesDecodeToTheirMask) {
    CheckJob();
    std::mt19937 random(5);
    std::vector<pagetest::Page> pages(2);
    std::vector<std::string> expected;
    for (size_t p = 0; p < pages.size(); ++p) {
        expected.push_back("page");
        for (int y = 0; y < 12; ++y) {
            // Widths from 70 to 81 make the lines end at different bits of their last byte.
            const int width = 70 + y;
            const bool white = y % 5 == 2;
            Bytes line(static_cast<size_t>(width) * 3, 255);
            Bytes bits((width + 7) / 8, 0);
            for (int x = 0; x < width && !white; ++x) {
                // Pixels 21 to 44 are black on every line that is not white, which fills bytes 3
                // and 4 completely and so gives the encoder a run beside the random dots.
                if (random() % 3 == 0 || (x > 20 && x < 45)) {
                    line[x * 3] = 0;  // only the first byte of a pixel counts
                    bits[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                }
            }
            pages[p].push_back(line);
            while (!bits.empty() && bits.back() == 0) {
                bits.pop_back();  // white at the line's end is not sent
            }
            if (!bits.empty()) {
                // The bit count is a whole number of bytes even when the width is not, because the
                // encoder covers entire bytes.
                expected.push_back("bits " + std::to_string(y) + " " +
                                   std::to_string(8 * bits.size()) + " " + pagetest::Hex(bits));
            }
        }
    }
    pagetest::RunPageJob(pages, 3);
    const auto events = Events();
    std::vector<std::string> seen;
    for (size_t i = 0; i < events.size(); ++i) {
        // The first page has no start of its own, so the last command of the job setup stands in
        // for it. Later pages show as a form feed with "cmd loE" behind it; the form feed that
        // ends the job is followed by "cmd rhE" and is not counted.
        const bool pageStart =
            events[i] == "cmd owE 2" || (events[i] == "ff" && i + 1 < events.size() &&
                                         events[i + 1].compare(0, 7, "cmd loE") == 0);
        if (pageStart) {
            seen.push_back("page");
        } else if (events[i].compare(0, 5, "bits ") == 0) {
            seen.push_back(events[i]);
        }
    }
    EXPECT_EQ(seen, expected);

    // the second page starts with a form feed and the page setup; the job
    // ends its last page with a form feed and "rhE"
    const auto feed = std::find(events.begin(), events.end(), "ff");
    ASSERT_NE(feed, events.end());
    EXPECT_EQ(*(feed + 1), "cmd loE 60;60");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(events.end() - 4, events.end()),
        (std::vector<std::string>{"ff", "cmd rhE ", "qjl @QJL_JI_PAGES=\"2\"_", "qjl @QJL_"}));
}

// A line the printer did not take goes out before the next one, not lost.
TEST_F(MonoPageDriverTest, AnUnsentLineGoesOutBeforeTheNext) {
    CheckJob();
    // The driver calls go in this order: init, start of the job, start of the page, then lines.
    ASSERT_EQ(pgcmnInitJob(), 0);
    ASSERT_EQ(pgcmnStartJob(), 0);
    ASSERT_EQ(pgcmnStartPage(), 0);
    const Bytes black(8 * 3, 0);
    ASSERT_EQ(pgcmnLine(black.data(), 0, 8), 0);
    // Enough refusals to outlast the driver's tries for one line, so that the call gives up with
    // OVS_RC_NOT_READY.
    m_printer.busyWrites = 1000;
    EXPECT_EQ(pgcmnLine(black.data(), 0, 8), OVS_RC_NOT_READY);
    m_printer.busyWrites = 0;
    // This call sends two lines: the one kept from the refused call, as number 1, and its own, as
    // number 2. A caller must therefore go on to the next line and not pass the refused one again.
    ASSERT_EQ(pgcmnLine(black.data(), 0, 8), 0);
    ASSERT_EQ(pgcmnEndJob(), 0);
    std::vector<std::string> lines;
    for (const std::string& event : Events()) {
        if (event.compare(0, 5, "bits ") == 0) {
            lines.push_back(event);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"bits 0 8 ff", "bits 1 8 ff", "bits 2 8 ff"}));
}

// An extent that ends before it starts is refused and takes no line number.
TEST_F(MonoPageDriverTest, RefusedLinesTakeNoLineNumber) {
    CheckJob();
    ASSERT_EQ(pgcmnInitJob(), 0);
    ASSERT_EQ(pgcmnStartJob(), 0);
    ASSERT_EQ(pgcmnStartPage(), 0);
    const Bytes black(8 * 3, 0);
    EXPECT_EQ(pgcmnLine(black.data(), 8, 0), OVS_RC_GENERAL_ERROR);
    EXPECT_EQ(pgcmnLine(nullptr, 0, 8), OVS_RC_GENERAL_ERROR);
    ASSERT_EQ(pgcmnLine(black.data(), 0, 8), 0);
    ASSERT_EQ(pgcmnEndJob(), 0);
    std::vector<std::string> lines;
    for (const std::string& event : Events()) {
        if (event.compare(0, 5, "bits ") == 0) {
            lines.push_back(event);
        }
    }
    EXPECT_EQ(lines, std::vector<std::string>{"bits 0 8 ff"});
}

TEST_F(MonoPageDriverTest, JobStartCommands) {
    CheckJob();
    // One page with one line of a single black pixel, the least that brings out the whole setup
    // and one coded line, 0x80.
    pagetest::RunPageJob({{Bytes(3, 0)}}, 3);
    const std::vector<std::string> expected = {
        "qjl @QJL_",
        "qjl @QJL_EN_LA=ZCM/PAGE",
        "qjl @QJL_",
        "qjl @QJL_SE_LA=ZCM/PAGE",
        "qjl @QJL_SET_RS=QK_PS=A4_PU=AU_OU=FD_DX=OFF_ZO=OFF_EC=ON_RI=ON_SN=OFF_CO=1_QT=1_FO=OFF_",
        "qjl @QJL_EN_LA=ZCM/PAGE",
        "cmd rhE ",
        "cmd muE 0;.24",
        "cmd drE 0;300;300",
        "cmd mmE 0",
        "cmd isE 160",
        "cmd iaF 7",
        "cmd ipP 5",
        "cmd imM 160",
        "cmd ibI 2328",
        "cmd psE 14",
        "cmd ptE 1",
        "cmd poE 0",
        "cmd loE 60;60",
        "cmd X 0",
        "cmd Y 0",
        "cmd caE 0;0;2360;3388",
        "cmd cmE 1",
        "cmd alfP 0",
        "cmd affP 0",
        "cmd boP 0",
        "cmd abP 0",
        "cmd ilG 160",
        "cr",
        "cmd bcI 1",
        "cmd sarG 0",
        "cmd pmP 1",
        "cmd tsE 1",
        "cmd spE 1;0;100",
        "cmd owE 2",
        // the first page sends nothing at its start
        "cmd Y 0",
        "bits 0 8 80",
    };
    const auto events = Events();
    ASSERT_GE(events.size(), expected.size());
    // Only the beginning is compared; how a job ends is checked with the two-page job above.
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
}

// Grey prints about ink / 256 of its dots, and the same dots on every run.
TEST_F(MonoPageDriverTest, GreyPatchesKeepTheirDensityOnEveryRun) {
    for (int grey : {40, 128, 215}) {
        std::vector<Bytes> runs;
        for (int run = 0; run < 2; ++run) {
            CheckJob();
            // Without this the second run would hold the bytes of both jobs, and the dots counted
            // after the loop would be those of more than one.
            m_printer.written.clear();
            pagetest::RunPageJob(
                {pagetest::Page(64, Bytes(128 * 3, static_cast<unsigned char>(grey)))}, 3);
            runs.push_back(m_printer.written);
        }
        // This case never seeds rand() itself, so equal output means that a job does not depend on
        // the draws made before it.
        EXPECT_EQ(runs[0], runs[1]) << grey;
        int dots = 0;
        for (const std::string& event : Events()) {
            if (event.compare(0, 5, "bits ") == 0) {
                // The fourth field of a "bits" event holds the decoded bytes in hex, after the
                // line number and the bit count.
                for (unsigned char byte : pagetest::FromHex(pagetest::Split(event, ' ')[3])) {
                    dots += __builtin_popcount(byte);
                }
            }
        }
        // Pixels count brightness and the curve counts ink, so grey 215 is looked up at 40. The
        // density is measured against the curve's result and not against the grey itself.
        const double ink = pgmonoToneCurve[255 - grey];
        EXPECT_NEAR(dots / (64.0 * 128), ink / 256, 0.02) << grey;
    }
}

// Palette pixels take their entry's ink; an index past the palette none.
TEST_F(MonoPageDriverTest, PaletteIndicesPastThePaletteCarryNoInk) {
    const unsigned char palette[] = {0, 0, 0, 0xFF, 0xFF, 0xFF};
    CheckJob(palette, sizeof(palette));
    // Entry 0 is black and entry 1 white. The indices 0, 7, 1, 0, 200, 0 give ink, none, none,
    // ink, none, ink: binary 100101 filled up with zeros is 0x94.
    pagetest::RunPageJob({{{0, 7, 1, 0, 200, 0}}}, 1);
    const auto events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "bits 0 8 94"), events.end());
}

TEST_F(MonoPageDriverTest, MemoryRunningOutAtInitLeavesNothing) {
    const unsigned char palette[] = {0, 0, 0};
    CheckJob(palette, sizeof(palette));
    // failing is the number of allocations that still succeed. Each step of init is made to fail
    // in turn and must give back what the steps before it took, so an allocation added to init
    // needs a higher bound here.
    for (int failing = 0; failing < 7; ++failing) {
        m_system.FailAllocationAfter(failing);
        EXPECT_EQ(pgcmnInitJob(), OVS_RC_NO_MEMORY) << failing;
        EXPECT_EQ(m_system.LiveAllocations(), 0) << failing;
    }
    m_system.FailAllocationAfter(-1);
    // Init succeeds after seven failures, so none of them left the checked job unusable.
    EXPECT_EQ(pgcmnInitJob(), 0);
}

}  // namespace
