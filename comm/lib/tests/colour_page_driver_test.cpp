// The colour page driver: whole jobs read back by the Python job reader,
// bands decoded by the reference band decoder.
#include "comm/lib/colour_page_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/lib/library.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_job_ops.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::Content;
using pagetest::Page;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A band as the job reader gives it.
struct Band {
    int y;
    int width;
    int lines;
    std::vector<std::string> rows;
};

Band ParseBand(const std::string& event) {
    const auto fields = pagetest::Split(event, ' ');
    return {std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]),
            pagetest::Split(fields[4], ',')};
}

// The bands of each page, in order; pages begin after each "ff" and the
// first page after the job start.
std::vector<std::vector<Band>> BandsByPage(const std::vector<std::string>& events) {
    std::vector<std::vector<Band>> pages(1);
    for (const std::string& event : events) {
        if (event == "ff") {
            pages.emplace_back();
        } else if (StartsWith(event, "band ")) {
            pages.back().push_back(ParseBand(event));
        }
    }
    return pages;
}

// Every page's lines, put together from its bands by their positions.
void ExpectPagesRebuilt(const std::vector<std::string>& events, const std::vector<Page>& pages) {
    const auto bands = BandsByPage(events);
    ASSERT_EQ(bands.size(), pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        std::vector<std::string> rebuilt;
        for (const Band& band : bands[p]) {
            EXPECT_EQ(band.y, static_cast<int>(rebuilt.size())) << "page " << p;
            rebuilt.insert(rebuilt.end(), band.rows.begin(), band.rows.end());
        }
        std::vector<std::string> expected;
        for (const Bytes& line : pages[p]) {
            expected.push_back(pagetest::Hex(line));
        }
        EXPECT_EQ(rebuilt, expected) << "page " << p;
    }
}

class ColourPageDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovsLibrary.job.phase = OVS_JOB_OPEN;
        ovsLibrary.job.printPermitted = 1;
        m_printer.printer.language = 3;
    }
    void TearDown() override {
        pgcmnReleaseJob();
        pgcmnDriverOps = OVS_PAGE_DRIVER_OPS{};
    }

    // A colour job on A4 at the given resolution, checked and installed.
    void CheckJob(int resolution, const unsigned char* palette = nullptr, int paletteLength = 0) {
        OVS_JOB_ATTRIBUTES job = {};
        job.version = 3;
        job.dataMode = palette != nullptr ? OVS_DATA_PALETTE : OVS_DATA_RASTER;
        job.resolution = resolution;
        job.layout = OVS_LAYOUT_BORDERED;
        job.copies = 1;
        job.palette = palette;
        job.paletteLength = paletteLength;
        ASSERT_EQ(pgcmnCheckJob(&job), 0);
    }

    std::vector<std::string> Events() { return pagetest::ReadJob(m_printer.written); }

    commfakes::FakeSystem m_system;
    commfakes::FakeJobOps m_printer;
};

// Two pages: 100 full-width lines (bands of 64 and 36 lines at Y 0 and 64),
// then 70 narrower lines of text-like content.
TEST_F(ColourPageDriverTest, JobDecodesToItsPages) {
    CheckJob(PGCMN_RES_150);
    const int width = pgcmnJob.printableWidth;
    const std::vector<Page> pages = {
        pagetest::MakeLines(Content::kGradient, width, 100, 3, 1),
        pagetest::MakeLines(Content::kText, 300, 70, 3, 2),
    };
    pagetest::RunPageJob(pages, 3);
    const auto events = Events();
    ExpectPagesRebuilt(events, pages);

    const auto bands = BandsByPage(events);
    ASSERT_EQ(bands[0].size(), 2u);
    EXPECT_EQ(bands[0][0].lines, 64);
    EXPECT_EQ(bands[0][1].y, 64);
    EXPECT_EQ(bands[0][1].lines, 36);
    EXPECT_EQ(bands[1][1].lines, 6);
    EXPECT_EQ(bands[1][1].width, 300);

    // "ecrI" before every band but the job's first, and before the job end
    std::string previous;
    int bandsSeen = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (StartsWith(events[i], "cmd scrI ")) {  // after X and Y
            const bool closed = i >= 3 && events[i - 3] == "cmd ecrI ";
            EXPECT_EQ(closed, bandsSeen > 0) << "band " << bandsSeen;
            ++bandsSeen;
        }
        if (StartsWith(events[i], "qjl @QJL_JI_PAGES")) {
            EXPECT_EQ(events[i], "qjl @QJL_JI_PAGES=\"2\"_");
            EXPECT_EQ(previous, "cmd ecrI ");
        }
        previous = events[i];
    }
    EXPECT_EQ(bandsSeen, 4);
}

// The job start at 600 dpi, command by command up to the first band.
TEST_F(ColourPageDriverTest, JobStartCommands) {
    CheckJob(PGCMN_RES_600);
    pagetest::RunPageJob({pagetest::MakeLines(Content::kFlat, 8, 1, 3, 1)}, 3);
    const auto events = Events();
    const std::vector<std::string> expected = {
        "qjl @QJL_",
        "qjl @QJL_SE_LA=ZCM/PAGE",
        "qjl @QJL_SET_RS=FN_PS=A4_PU=AU_OU=FD_DX=OFF_ZO=OFF_EC=ON_RI=ON_SN=OFF_CO=1_QT=1_SZ=OFF_"
        "GAMMAMODE=NORMAL_SL=YES_TO=0_LO=0_OR=PO_",
        "qjl @QJL_EN_LA=ZCM/PAGE-COLOR",
        "cmd rhE ",
        "cmd muE 0;.12",
        "cmd drE 3;600;600",
        "cmd drE 2;600;600",
        "cmd drE 1;600;600",
        "cmd drE 0;600;600",
        "cmd mmE 0",
        "cmd psE 14",
        "cmd loE 120;120",
        "cmd X 0",
        "cmd Y 0",
        "cmd caE 0;0;4720;6776",
        "cmd cmE 1",
        "cmd alfP 0",
        "cmd affP 0",
        "cmd abP 1",
        "cr",
        "cmd sarG 2",
        "cmd pmP 0",
        "cmd ptE 1",
        "cmd poE 0",
        "cmd pddO 0",
        "cmd csE 2",
        "cmd cmmE 0",
        "cmd ccmE 0;2;4",
        "cmd cam{E 7;0;2;3",
        "cmd raE 1;1",
        "cmd raE 2;1",
        "cmd raE 3;2",
        "cmd cmmE 1",
        "cmd clfP 0;0;0",
        "cmd wfE 5;204",
        "cmd bct{I 2;20 0102",
        // the first band, with nothing before it on the first page
        "cmd X 0",
        "cmd Y 0",
        "cmd scrI 2;102;0;20;8;1;8;1;0",
    };
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
}

// Palette data goes out line by line, uncompressed; the palette command
// comes on the first page only, its entries reversed with a 0 after each.
TEST_F(ColourPageDriverTest, PaletteJobSendsEachLineUncompressed) {
    const unsigned char palette[] = {0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF};
    CheckJob(PGCMN_RES_150, palette, sizeof(palette));
    const std::vector<Page> pages = {
        {{0, 1, 1, 0}, {1, 1}, {0, 0, 0, 1, 1}},
        {{1, 0}, {0}},
    };
    pagetest::RunPageJob(pages, 1);
    const auto events = Events();
    ExpectPagesRebuilt(events, pages);

    std::vector<std::string> palettes;
    std::vector<std::string> paletteCommands;
    int scrI = 0;
    for (const std::string& event : events) {
        if (StartsWith(event, "palette ")) {
            palettes.push_back(event);
        }
        if (StartsWith(event, "cmd scrI 2;204;0;0;")) {
            ++scrI;
        }
        EXPECT_FALSE(StartsWith(event, "cmd scrI 2;102")) << event;
    }
    EXPECT_EQ(palettes, std::vector<std::string>{"palette 33221100ffffff00"});
    EXPECT_EQ(scrI, 5);
    // the second page starts with a form feed and the page setup
    const auto feed = std::find(events.begin(), events.end(), "ff");
    ASSERT_NE(feed, events.end());
    EXPECT_EQ(*(feed + 1), "cmd loE 30;30");
}

// A band of noise at a width divisible by 4 needs its planes raw and more
// room than its 24-bit rows: it still goes out, and whole.
TEST_F(ColourPageDriverTest, NoiseBandsAreNotLost) {
    CheckJob(PGCMN_RES_150);
    const std::vector<Page> pages = {pagetest::MakeLines(Content::kRandom, 64, 64, 3, 9)};
    pagetest::RunPageJob(pages, 3);
    ExpectPagesRebuilt(Events(), pages);
}

// A line of another width sends the band so far first, so each band keeps
// one stride.
TEST_F(ColourPageDriverTest, AWidthChangeClosesTheBand) {
    CheckJob(PGCMN_RES_150);
    Page page = pagetest::MakeLines(Content::kGradient, 40, 10, 3, 4);
    const Page wider = pagetest::MakeLines(Content::kText, 41, 5, 3, 5);
    page.insert(page.end(), wider.begin(), wider.end());
    pagetest::RunPageJob({page}, 3);
    const auto events = Events();
    ExpectPagesRebuilt(events, {page});
    const auto bands = BandsByPage(events);
    ASSERT_EQ(bands[0].size(), 2u);
    EXPECT_EQ(bands[0][0].width, 40);
    EXPECT_EQ(bands[0][1].width, 41);
}

TEST_F(ColourPageDriverTest, RefusedLinesStoreNothing) {
    CheckJob(PGCMN_RES_150);
    const Page page = pagetest::MakeLines(Content::kGradient, 16, 3, 3, 6);
    ASSERT_EQ(pgcmnInitJob(), 0);
    ASSERT_EQ(pgcmnStartJob(), 0);
    ASSERT_EQ(pgcmnStartPage(), 0);
    EXPECT_EQ(pgcmnLine(page[0].data(), 0, 16), 0);
    // an extent that ends before it starts, or holds nothing
    EXPECT_EQ(pgcmnLine(page[1].data(), 16, 0), OVS_RC_GENERAL_ERROR);
    EXPECT_EQ(pgcmnLine(page[1].data(), 5, 5), OVS_RC_GENERAL_ERROR);
    EXPECT_EQ(pgcmnLine(page[1].data(), 0, 16), 0);
    EXPECT_EQ(pgcmnLine(page[2].data(), 0, 16), 0);
    ASSERT_EQ(pgcmnEndPage(), 0);
    ASSERT_EQ(pgcmnEndJob(), 0);
    ExpectPagesRebuilt(Events(), {page});
}

// A band whose send fails is held: the next line first completes it (here
// its command was cut off), the flush completes one held at the page's end
// (here its data was); nothing goes out twice.
TEST_F(ColourPageDriverTest, HeldBandsAreCompletedOnce) {
    CheckJob(PGCMN_RES_150);
    const Page page = pagetest::MakeLines(Content::kText, 24, 130, 3, 7);
    ASSERT_EQ(pgcmnInitJob(), 0);
    ASSERT_EQ(pgcmnStartJob(), 0);
    EXPECT_EQ(pgcmnFlush(), OVS_RC_NOT_SUPPORTED);  // nothing pending
    ASSERT_EQ(pgcmnStartPage(), 0);
    for (int y = 0; y < 63; ++y) {
        ASSERT_EQ(pgcmnLine(page[y].data(), 0, 24), 0);
    }
    // the 64th line fills the band while the printer takes nothing
    m_printer.busyWrites = 1000;
    EXPECT_EQ(pgcmnLine(page[63].data(), 0, 24), OVS_RC_NOT_READY);
    // still busy: the next line is refused and not stored
    EXPECT_EQ(pgcmnLine(page[64].data(), 0, 24), OVS_RC_NOT_READY);
    m_printer.busyWrites = 0;
    for (int y = 64; y < 128; ++y) {
        ASSERT_EQ(pgcmnLine(page[y].data(), 0, 24), 0) << y;
    }
    // at the page's end the printer takes 5 bytes a write: the last band's
    // command (50 bytes) goes out within the writer's budget, its data not
    ASSERT_EQ(pgcmnLine(page[128].data(), 0, 24), 0);
    ASSERT_EQ(pgcmnLine(page[129].data(), 0, 24), 0);
    m_printer.busyWrites = 1000;
    m_printer.takenWhenBusy = 5;
    EXPECT_EQ(pgcmnEndPage(), OVS_RC_NOT_READY);
    m_printer.busyWrites = 0;
    EXPECT_EQ(pgcmnFlush(), 0);
    EXPECT_EQ(pgcmnFlush(), OVS_RC_NOT_SUPPORTED);
    ASSERT_EQ(pgcmnEndJob(), 0);
    const auto events = Events();
    ExpectPagesRebuilt(events, {page});
    const auto bands = BandsByPage(events);
    ASSERT_EQ(bands[0].size(), 3u);
    // the paced writer waited out its budget on the virtual clock
    EXPECT_GE(m_system.SleptUs(), 1000000u);
}

// A band the compressor cannot take (no memory) is reported, not passed
// over as sent; the next band starts below it.
TEST_F(ColourPageDriverTest, ABandThatCannotBeCompressedIsReported) {
    CheckJob(PGCMN_RES_150);
    const Page page = pagetest::MakeLines(Content::kGradient, 16, 65, 3, 8);
    ASSERT_EQ(pgcmnInitJob(), 0);
    ASSERT_EQ(pgcmnStartJob(), 0);
    ASSERT_EQ(pgcmnStartPage(), 0);
    for (int y = 0; y < 63; ++y) {
        ASSERT_EQ(pgcmnLine(page[y].data(), 0, 16), 0);
    }
    m_system.FailAllocationAfter(0);
    EXPECT_EQ(pgcmnLine(page[63].data(), 0, 16), OVS_RC_NO_MEMORY);
    ASSERT_EQ(pgcmnLine(page[64].data(), 0, 16), 0);
    ASSERT_EQ(pgcmnEndPage(), 0);
    ASSERT_EQ(pgcmnEndJob(), 0);
    const auto bands = BandsByPage(Events());
    ASSERT_EQ(bands[0].size(), 1u);
    EXPECT_EQ(bands[0][0].y, 64);
    EXPECT_EQ(bands[0][0].rows, std::vector<std::string>{pagetest::Hex(page[64])});
}

TEST_F(ColourPageDriverTest, MemoryRunningOutAtInitLeavesNothing) {
    CheckJob(PGCMN_RES_150);
    m_system.FailAllocationAfter(0);
    EXPECT_EQ(pgcmnInitJob(), OVS_RC_NO_MEMORY);
    EXPECT_EQ(m_system.LiveAllocations(), 0);
    const unsigned char palette[] = {0, 0, 0};
    CheckJob(PGCMN_RES_150, palette, sizeof(palette));
    m_system.FailAllocationAfter(1);  // the palette job's own command buffer
    EXPECT_EQ(pgcmnInitJob(), OVS_RC_NO_MEMORY);
    EXPECT_EQ(m_system.LiveAllocations(), 0);
    EXPECT_EQ(pgcmnLine(palette, 0, 1), OVS_RC_NO_JOB);
}

}  // namespace
