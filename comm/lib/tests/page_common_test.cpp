// Page-printer job check, job framing and paper geometry.
#include "comm/lib/page_common.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/lib/common.h"
#include "comm/lib/library.h"
#include "comm/lib/media_info.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_system.h"

namespace {

// A colour job that passes the check: A4 at 600 dpi from the automatic tray.
OVS_JOB_ATTRIBUTES PageJob() {
    // Zeroing leaves the fields not set below at colour, one side, face 0 and no palette, so a
    // test changes only the attribute it is about.
    OVS_JOB_ATTRIBUTES job = {};
    job.version = 3;
    job.dataMode = OVS_DATA_RASTER;
    job.paperSizeId = 0;
    job.mediaTypeId = 0;
    job.resolution = PGCMN_RES_600;
    job.paperSource = 0;
    job.layout = OVS_LAYOUT_BORDERED;
    job.copies = 1;
    return job;
}

// The capacity callback the command writers receive. A request that exactly fills the buffer needs
// no growth: length 10 and 6 more fit in a capacity of 16. After a failed allocation the capacity
// is set to 0 to match the null pointer, so a later call cannot believe there is room.
int Grow(PGCMN_COMMAND_BUFFER* buffer, unsigned int more) {
    if (buffer->length + more <= buffer->capacity) {
        return 0;
    }
    const unsigned int capacity = pgcmnGrownCapacity(buffer->length, more);
    buffer->bytes =
        static_cast<unsigned char*>(cmnRealloc(buffer->bytes, buffer->capacity, capacity));
    buffer->capacity = buffer->bytes != nullptr ? capacity : 0;
    return buffer->bytes != nullptr ? 0 : OVS_RC_NO_MEMORY;
}

// Stands in for Grow where a writer must meet a buffer without room. It leaves the buffer alone,
// so any change to it would come from the writer.
int Refuse(PGCMN_COMMAND_BUFFER*, unsigned int) {
    return OVS_RC_NO_MEMORY;
}

// The code under test works on globals: the current printer, the driver table and the job state.
// The fixture puts its own printer in place, and afterwards restores the old one and empties the
// driver table, so tests do not depend on their order. m_system counts live allocations and can
// make a chosen one fail.
class PageCommonTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedPrinter = ovsLibrary.currentPrinter;
        ovsLibrary.currentPrinter = &m_printer;
        // Language 1 accepts both colour and monochrome jobs; tests that need a refusal or another
        // header change it.
        m_printer.language = 1;
    }
    void TearDown() override {
        // A successful check leaves its driver installed in this global, which would break the
        // test that expects no driver.
        pgcmnDriverOps = OVS_PAGE_DRIVER_OPS{};
        ovsLibrary.currentPrinter = m_savedPrinter;
        if (m_buffer.bytes != nullptr) {
            // The buffer was grown through cmnRealloc, so it goes back through the system table,
            // and before the count below, which would otherwise report it as a leak.
            osSystemTable.free(m_buffer.bytes);
        }
        EXPECT_EQ(m_system.LiveAllocations(), 0);
    }

    // What a writer appends to an empty buffer.
    template <class Writer>
    std::string Written(Writer writer) {
        // Only the length is reset. The memory of an earlier call is kept and reused, and TearDown
        // frees it once.
        m_buffer.length = 0;
        EXPECT_EQ(writer(&m_buffer, Grow), 0);
        // The string is built from the length, not from a terminator, because the commands are
        // byte sequences with control characters.
        return std::string(reinterpret_cast<const char*>(m_buffer.bytes), m_buffer.length);
    }

    commfakes::FakeSystem m_system;
    OVS_PRINTER_INFO m_printer = {};
    OVS_PRINTER_INFO* m_savedPrinter = nullptr;
    PGCMN_COMMAND_BUFFER m_buffer = {};
};

// Each case applies one change to an accepted job and expects the matching code; 0 means the job
// still passes. Cases with two wrong attributes, or with a wrong length and no palette, also fix
// the order of the checks.
TEST_F(PageCommonTest, CheckRefusesEachAttributeWithItsCode) {
    const struct {
        const char* name;
        // The change receives the printer too, since whether colour is allowed depends on the
        // printer's language as well as on the job.
        void (*change)(OVS_JOB_ATTRIBUTES&, OVS_PRINTER_INFO&);
        int code;
    } cases[] = {
        {"accepted", [](OVS_JOB_ATTRIBUTES&, OVS_PRINTER_INFO&) {}, 0},
        // record and data
        {"version 2", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.version = 2; }, -1013},
        {"JPEG data", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.dataMode = 2; }, -1407},
        // media types: only 0 and 257 pass
        {"media 257", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.mediaTypeId = 257; }, 0},
        {"media 3", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.mediaTypeId = 3; }, -1401},
        {"media 255", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.mediaTypeId = 255; }, -1401},
        {"media 258", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.mediaTypeId = 258; }, -1401},
        // resolution, tray, layout
        {"360 dpi", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.resolution = 1; }, -1405},
        {"150 dpi", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.resolution = 4; }, 0},
        {"tray 0x08", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.paperSource = 8; }, -1426},
        {"tray LC4", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.paperSource = 0x40; }, 0},
        {"borderless", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.layout = 1; }, -1402},
        // colour against the printer's language
        {"monochrome 2", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.monochrome = 2; }, -1404},
        {"colour on a language-2 printer",
         [](OVS_JOB_ATTRIBUTES&, OVS_PRINTER_INFO& p) { p.language = 2; }, -1404},
        {"monochrome on a language-2 printer",
         [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO& p) {
             p.language = 2;
             j.monochrome = 1;
         },
         0},
        // palettes
        {"palette of 2 bytes",
         [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) {
             // The palette pointer is valid here, so the length alone causes the refusal: 2 bytes
             // do not make one entry of three.
             j.dataMode = 1;
             j.paletteLength = 2;
             j.palette = reinterpret_cast<const unsigned char*>("\xFF\xFF\xFF");
         },
         -1408},
        {"palette of 769 bytes",
         [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) {
             j.dataMode = 1;
             // 256 entries of three bytes are 768, so this is one byte too many. The palette
             // pointer is still null, yet the expected code is the one for the length, so the
             // length is checked first.
             j.paletteLength = 769;
         },
         -1408},
        {"no palette",
         [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) {
             j.dataMode = 1;
             // Six bytes are two whole entries, a valid length, which leaves the null pointer as
             // the reason for the refusal.
             j.paletteLength = 6;
         },
         -1409},
        // sides
        {"duplex 3", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.doubleSided = 3; }, -1427},
        {"face 2", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.face = 2; }, -1428},
        // paper last
        {"paper 3", [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) { j.paperSizeId = 3; }, -1400},
        {"paper 3 and version 2",
         [](OVS_JOB_ATTRIBUTES& j, OVS_PRINTER_INFO&) {
             j.paperSizeId = 3;
             // Both attributes are wrong and the version's code is expected, which shows that the
             // paper is looked at later.
             j.version = 2;
         },
         -1013},
    };
    for (const auto& c : cases) {
        OVS_JOB_ATTRIBUTES job = PageJob();
        // An earlier case may have set language 2, which would make the following colour jobs
        // fail.
        m_printer.language = 1;
        c.change(job, m_printer);
        // A driver is planted before the check, so that a refusal has something to remove; with an
        // empty table the expectation below could not tell clearing from doing nothing.
        pgcmnDriverOps.line = [](const unsigned char*, int, int) { return 0; };
        EXPECT_EQ(pgcmnCheckJob(&job), c.code) << c.name;
        // a failed check leaves no driver
        EXPECT_EQ(pgcmnDriverOps.line != nullptr, c.code == 0) << c.name;
    }
}

// The printable size is the paper size at the job's resolution less the margin on both sides. A4
// at 600 dpi is 4960 by 7016 dots, so with margins of 120 it gives 4720 by 6776.
TEST_F(PageCommonTest, CheckDerivesTheJobStateAndInstallsTheDriver) {
    const struct {
        int paper;
        int resolution;
        int width;
        int height;
        int margin;
    } cases[] = {
        {0, PGCMN_RES_600, 4720, 6776, 120},
        {0, PGCMN_RES_300, 2360, 3388, 60},
        {62, PGCMN_RES_150, 1694, 2420, 30},
        {16, PGCMN_RES_300, 1061, 1628, 60},
    };
    for (const auto& c : cases) {
        // At 150 dpi paper 62 is 1754 by 2480 dots, and margins of 30 leave 1694 by 2420. The job
        // state does not take off the two extra dots of height that pgcmnGetPaperLimits does.
        OVS_JOB_ATTRIBUTES job = PageJob();
        job.paperSizeId = c.paper;
        job.resolution = c.resolution;
        ASSERT_EQ(pgcmnCheckJob(&job), 0);
        EXPECT_EQ(pgcmnJob.printableWidth, c.width) << c.paper;
        EXPECT_EQ(pgcmnJob.printableHeight, c.height) << c.paper;
        EXPECT_EQ(pgcmnJob.marginX, c.margin) << c.paper;
        EXPECT_EQ(pgcmnJob.marginY, c.margin) << c.paper;
    }

    // palette jobs: one byte a pixel, the white entry found, the palette kept
    unsigned char palette[] = {0, 0, 0, 0xFF, 0xFF, 0xFF};
    OVS_JOB_ATTRIBUTES job = PageJob();
    job.dataMode = OVS_DATA_PALETTE;
    job.palette = palette;
    job.paletteLength = 6;
    // A copy count below one is corrected, not refused: the check returns 0 and the stored job has
    // 1.
    job.copies = -5;
    ASSERT_EQ(pgcmnCheckJob(&job), 0);
    // The caller's array is changed after the check. The stored palette must still hold 0xFF at
    // this place, which proves that the job keeps its own copy.
    palette[3] = 0;
    EXPECT_EQ(pgcmnJob.bytesPerPixel, 1);
    // Entry 0 is black and entry 1 is three 0xFF bytes, so the white index is 1.
    EXPECT_EQ(pgcmnJob.whiteIndex, 1);
    EXPECT_EQ(pgcmnJob.job.palette[3], 0xFF);
    EXPECT_EQ(pgcmnJob.job.copies, 1);
    EXPECT_NE(pgcmnDriverOps.endPage, nullptr);  // the colour driver

    job = PageJob();
    job.monochrome = 1;
    ASSERT_EQ(pgcmnCheckJob(&job), 0);
    // Raster input stays at three bytes a pixel even for a monochrome job; only palette data uses
    // one. Without a palette the white index is 255.
    EXPECT_EQ(pgcmnJob.bytesPerPixel, 3);
    EXPECT_EQ(pgcmnJob.whiteIndex, 255);
    EXPECT_EQ(pgcmnDriverOps.endPage, nullptr);  // the monochrome driver has none
    EXPECT_NE(pgcmnDriverOps.line, nullptr);
}

// With an empty driver table these calls must report the missing job instead of calling through a
// null pointer.
TEST_F(PageCommonTest, EntriesWithoutADriver) {
    EXPECT_EQ(pgcmnInitJob(), OVS_RC_NO_JOB);
    EXPECT_EQ(pgcmnStartJob(), OVS_RC_NO_JOB);
    EXPECT_EQ(pgcmnStartPage(), OVS_RC_NO_JOB);
    EXPECT_EQ(pgcmnLine(reinterpret_cast<const unsigned char*>("x"), 0, 1), OVS_RC_NO_JOB);
    // The end-of-page step is optional, as the monochrome driver has none, so its absence counts
    // as success and not as a missing job.
    EXPECT_EQ(pgcmnEndPage(), 0);
    EXPECT_EQ(pgcmnEndJob(), OVS_RC_NO_JOB);
    EXPECT_EQ(pgcmnFlush(), OVS_RC_NO_JOB);
    // Releasing without a job must be harmless; TearDown's allocation count covers it as well.
    pgcmnReleaseJob();
}

// Compares whole headers byte for byte, so the order of the settings and the spaces before line
// ends are part of what is tested. The check must run before each header, because the writers take
// their settings from the checked job and not from a parameter.
TEST_F(PageCommonTest, JobHeaderAndEnd) {
    // a monochrome job on A4 at 600 dpi from tray 0, one copy, one side
    OVS_JOB_ATTRIBUTES job = PageJob();
    job.monochrome = 1;
    ASSERT_EQ(pgcmnCheckJob(&job), 0);
    EXPECT_EQ(Written(pgcmnWriteJobHeader),
              "\x1b\x01@QJL \n@QJL EN LA=ZCM/PAGE\n"
              "\x1b\x01@QJL \n@QJL SE LA=ZCM/PAGE\n"
              "@QJL SET RS=FN PS=A4 PU=AU OU=FD DX=OFF ZO=OFF EC=ON RI=ON SN=OFF CO=1 QT=1"
              " FO=OFF \n@QJL EN LA=ZCM/PAGE\n");
    // The lambda fixes the page count, as Written passes a writer only the buffer and the capacity
    // callback.
    EXPECT_EQ(Written([](PGCMN_COMMAND_BUFFER* b, PGCMN_ENSURE_CAPACITY e) {
                  return pgcmnWriteJobEnd(b, e, 5);
              }),
              "\x1b\x01@QJL JI PAGES=\"5\" \n@QJL \n");

    // colour on A3 at 300 dpi from the manual tray, short-edge duplex, face
    // down, copies -5
    job = PageJob();
    // The settings show up in the header below as follows: paper 62 as PS=A3, 300 dpi as RS=QK
    // where 600 gave RS=FN, tray 0x8000 as PU=MP, duplex 2 as BD=SE, and copies -5 as CO=1.
    job.paperSizeId = 62;
    job.resolution = PGCMN_RES_300;
    job.paperSource = 0x8000;
    job.doubleSided = 2;
    job.face = 1;
    job.copies = -5;
    ASSERT_EQ(pgcmnCheckJob(&job), 0);
    EXPECT_EQ(Written(pgcmnWriteJobHeader),
              "\x1b\x01@QJL \n@QJL SE LA=ZCM/PAGE\n"
              "@QJL SET RS=QK PS=A3 PU=MP OU=FD DX=ON BD=SE TB=0 LB=0 ZO=OFF EC=ON RI=ON"
              " SN=OFF CO=1 QT=1 FE=SE SZ=OFF GAMMAMODE=NORMAL SL=YES TO=0 LO=0 OR=PO"
              " \n@QJL EN LA=ZCM/PAGE-COLOR\n");
    // with duplex, two pages a sheet
    EXPECT_EQ(Written([](PGCMN_COMMAND_BUFFER* b, PGCMN_ENSURE_CAPACITY e) {
                  return pgcmnWriteJobEnd(b, e, 5);
              }),
              "\x1b\x01@QJL JI PAGES=\"3\" \n@QJL \n");

    // The other attributes stay as they were; only the binding edge changes, from BD=SE to BD=LE,
    // so a search for that part of the header is enough.
    job.doubleSided = 1;
    ASSERT_EQ(pgcmnCheckJob(&job), 0);
    EXPECT_NE(Written(pgcmnWriteJobHeader).find(" DX=ON BD=LE TB=0 LB=0 "), std::string::npos);
}

TEST_F(PageCommonTest, PageSetupAndMediaCommands) {
    OVS_JOB_ATTRIBUTES job = PageJob();
    job.resolution = PGCMN_RES_300;
    ASSERT_EQ(pgcmnCheckJob(&job), 0);
    // The expected commands carry the margins, 60 and 60, then the position 0, 0, then the
    // printable area, 2360 by 3388. The literals are split after \x1d because a hexadecimal escape
    // takes all the digits that follow: written together with 60 it would be read as one
    // character.
    EXPECT_EQ(Written(pgcmnWritePageSetup),
              "\x1d"
              "60;60loE\x1d"
              "0X\x1d"
              "0Y\x1d"
              "0;0;2360;3388caE");

    // Type 0 gives code 1, and from 256 on the low byte is the code: 257 gives 1 and 300 gives 44.
    // Types 3 and 255 lie between and are refused. The mapping accepts more than the job check,
    // which passes only 0 and 257.
    const struct {
        int type;
        int code;
        std::string command;
    } cases[] = {
        {0, 1,
         "\x1d"
         "1ptE"},
        {257, 1,
         "\x1d"
         "1ptE"},
        {256 + 44, 44,
         "\x1d"
         "44ptE"},  // the low byte from 256 on
        {3, -1401, ""},
        {255, -1401, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pgcmnMediaCode(c.type), c.code) << c.type;
        // Clears the previous command, so that a refused type must leave the text empty. The
        // memory itself exists already, from the page setup above.
        m_buffer.length = 0;
        // The writer returns 0 on success, not the media code, but passes a negative code on as it
        // is.
        EXPECT_EQ(pgcmnWriteMediaType(&m_buffer, Grow, c.type), c.code < 0 ? c.code : 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_buffer.bytes), m_buffer.length),
                  c.command)
            << c.type;
    }

    // a buffer that cannot grow gives its error unchanged, from every writer
    PGCMN_COMMAND_BUFFER full = {};
    EXPECT_EQ(pgcmnWriteJobHeader(&full, Refuse), OVS_RC_NO_MEMORY);
    EXPECT_EQ(pgcmnWriteJobEnd(&full, Refuse, 1), OVS_RC_NO_MEMORY);
    EXPECT_EQ(pgcmnWritePageSetup(&full, Refuse), OVS_RC_NO_MEMORY);
    EXPECT_EQ(pgcmnWriteMediaType(&full, Refuse, 0), OVS_RC_NO_MEMORY);
    // The length stays 0 after all four writers, so none of them counts bytes before it has room
    // for them.
    EXPECT_EQ(full.length, 0u);
}

// The tray bits count only when the argument count says they were given: with 3 arguments the
// 0x0002 is ignored and the default is used. Given bits get 0x80 added, so 0x0006 becomes 0x0086,
// but a single bit is dropped and leaves 0x80 alone.
TEST_F(PageCommonTest, SupportedMediaOfThePagePrinters) {
    const struct {
        const char* name;
        int bits;
        int argumentCount;
        int sources;
    } cases[] = {
        {"default bits", 0x0002, 3, 0x8066 | 0x80},
        {"given bits", 0x0006, 4, 0x0086},
        // fewer than two bits: the automatic tray alone
        {"one bit", 0x0002, 4, 0x80},
        {"no bits", 0, 4, 0x80},
    };
    for (const auto& c : cases) {
        m_printer.language = 3;
        // The list is built again on the same printer without freeing it in between, so a build
        // has to release the one before it; otherwise the allocation counts below would not reach
        // 0.
        ASSERT_EQ(pgcmnBuildSupportedMedia(&m_printer, c.bits, c.argumentCount), 0) << c.name;
        const OVS_SUPPORTED_MEDIA& media = m_printer.supportedMedia;
        ASSERT_EQ(media.sizeCount, 7) << c.name;
        EXPECT_EQ(media.resolutions, 28);
        EXPECT_EQ(media.colour, 1);
        for (int i = 0; i < media.sizeCount; ++i) {
            const OVS_MEDIA_SIZE& size = media.sizes[i];
            // Sizes keep the order of pgcmnPaperSizes, so one index serves both.
            EXPECT_EQ(size.id, pgcmnPaperSizes[i].id);
            ASSERT_EQ(size.typeCount, 1);
            EXPECT_EQ(size.types[0].id, 0);
            EXPECT_EQ(size.types[0].layouts, 2);
            EXPECT_EQ(size.types[0].qualities, 7);
            EXPECT_EQ(size.types[0].sources, c.sources) << c.name;
            // Paper 16 is the one size offered without duplex.
            EXPECT_EQ(size.types[0].duplex, size.id == 16 ? 0 : 1) << size.id;
        }
    }
    // A language-2 printer takes no colour jobs, and its media list says so too.
    m_printer.language = 2;
    ASSERT_EQ(pgcmnBuildSupportedMedia(&m_printer, 0, 0), 0);
    EXPECT_EQ(m_printer.supportedMedia.colour, 0);
    pgcmnFreeSupportedMedia(&m_printer);
    EXPECT_EQ(m_printer.supportedMedia.sizeCount, 0);

    // memory running out at the size array, then at a size's types
    for (int failing : {0, 3}) {
        m_system.FailAllocationAfter(failing);
        EXPECT_EQ(pgcmnBuildSupportedMedia(&m_printer, 0, 0), OVS_RC_NO_MEMORY) << failing;
        // A failed build cleans up after itself, including the sizes it had already finished.
        // pgcmnBuildPaperAreaList differs: there the caller frees the partial list.
        EXPECT_EQ(m_system.LiveAllocations(), 0) << failing;
    }
}

// Two functions are compared on the same jobs: pgcmnGetPaperLimits gives the size that can be
// printed, pgcmnGetPrintArea the whole paper and its margins. A4 at 150 dpi is 1754 dots high; two
// margins of 30 leave 1694, and the two lost dots make it 1692.
TEST_F(PageCommonTest, PaperGeometryByResolution) {
    const struct {
        int paper;
        int resolution;
        int limitWidth;
        int limitHeight;
        int paperWidth;
        int paperHeight;
        // The values stand in the order layout, top, left, bottom, right, so in the 150 dpi rows
        // the 31s are the left and right sides.
        OVS_LAYOUT_AREA area;
    } cases[] = {
        {0, PGCMN_RES_600, 4720, 6776, 4960, 7016, {2, 120, 120, 120, 120}},
        {0, PGCMN_RES_300, 2360, 3388, 2480, 3508, {2, 60, 60, 60, 60}},
        // at 150 dpi the height loses 2 dots and the sides gain one
        {0, PGCMN_RES_150, 1180, 1692, 1240, 1754, {2, 30, 31, 30, 31}},
        {16, PGCMN_RES_150, 530, 812, 590, 874, {2, 30, 31, 30, 31}},
        {62, PGCMN_RES_600, 6776, 9680, 7016, 9920, {2, 120, 120, 120, 120}},
    };
    for (const auto& c : cases) {
        OVS_JOB_ATTRIBUTES job = PageJob();
        job.paperSizeId = c.paper;
        job.resolution = c.resolution;
        int width = 0;
        int height = 0;
        ASSERT_EQ(pgcmnGetPaperLimits(&job, &width, &height), 0);
        EXPECT_EQ(width, c.limitWidth) << c.paper << "@" << c.resolution;
        EXPECT_EQ(height, c.limitHeight) << c.paper << "@" << c.resolution;
        OVS_LAYOUT_AREA area = {};
        // width and height are used again: the limits were checked above, and from here on they
        // hold the full paper size.
        ASSERT_EQ(pgcmnGetPrintArea(&job, &width, &height, &area), 0);
        EXPECT_EQ(width, c.paperWidth) << c.paper << "@" << c.resolution;
        EXPECT_EQ(height, c.paperHeight) << c.paper << "@" << c.resolution;
        EXPECT_EQ(area.layout, c.area.layout);
        EXPECT_EQ(area.top, c.area.top) << c.paper << "@" << c.resolution;
        EXPECT_EQ(area.left, c.area.left) << c.paper << "@" << c.resolution;
        EXPECT_EQ(area.bottom, c.area.bottom) << c.paper << "@" << c.resolution;
        EXPECT_EQ(area.right, c.area.right) << c.paper << "@" << c.resolution;
    }

    // refusals: paper, then layout, then resolution
    const struct {
        int paper;
        int layout;
        int resolution;
        int code;
    } refused[] = {
        {3, 1, 1, -1400},
        {0, 1, 1, -1402},
        {0, 2, 1, -1405},
    };
    // Each row corrects the attribute the row before was refused for. Paper 3 hides the other two
    // errors; with paper 0 the layout is reported, and with layout 2 only the resolution is left.
    // Both functions must follow this order.
    for (const auto& c : refused) {
        OVS_JOB_ATTRIBUTES job = PageJob();
        job.paperSizeId = c.paper;
        job.layout = c.layout;
        job.resolution = c.resolution;
        int width = 0;
        int height = 0;
        OVS_LAYOUT_AREA area = {};
        EXPECT_EQ(pgcmnGetPaperLimits(&job, &width, &height), c.code);
        EXPECT_EQ(pgcmnGetPrintArea(&job, &width, &height, &area), c.code);
    }
}

// The paper table holds sizes at 600 dpi, so at 150 dpi each side is divided by 4, as A4's 4960 by
// 7016 becomes 1240 by 1754.
TEST_F(PageCommonTest, PaperAreaListHoldsEveryPaperWithItsBorderedArea) {
    OVS_PAPER_AREA_LIST list = {};
    ASSERT_EQ(pgcmnBuildPaperAreaList(PGCMN_RES_150, &list), 0);
    ASSERT_EQ(list.count, 7);
    for (int i = 0; i < list.count; ++i) {
        const OVS_PAPER_AREA& entry = list.areas[i];
        EXPECT_EQ(entry.id, pgcmnPaperSizes[i].id);
        EXPECT_EQ(entry.width, pgcmnPaperSizes[i].width / 4);
        EXPECT_EQ(entry.height, pgcmnPaperSizes[i].height / 4);
        ASSERT_EQ(entry.areaCount, 1);
        // no extra dot at the sides, unlike the print area of a job
        const OVS_LAYOUT_AREA expected = {2, 30, 30, 30, 30};
        EXPECT_EQ(entry.areas[0].left, expected.left) << entry.id;
        EXPECT_EQ(entry.areas[0].top, expected.top) << entry.id;
        EXPECT_EQ(entry.areas[0].layout, expected.layout);
    }
    // Frees the first list before the same variable is used for the next builds.
    mediaFreePaperAreaList(&list);
    EXPECT_EQ(pgcmnBuildPaperAreaList(1, &list), -1405);

    // memory running out at an entry's area: the entries so far stay for
    // the caller to free
    m_system.FailAllocationAfter(3);
    EXPECT_EQ(pgcmnBuildPaperAreaList(PGCMN_RES_600, &list), OVS_RC_NO_MEMORY);
    EXPECT_EQ(list.count, 2);
    // Relies on that count to free exactly what was allocated; TearDown then checks that nothing
    // is left.
    mediaFreePaperAreaList(&list);
}

}  // namespace
