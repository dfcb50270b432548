// Paper tables, margins by layout, print areas (from the tables and from
// extended media information), paper-area lists and job quality.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>

#include "comm/lib/paper_tables.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/media_reply_builder.h"

namespace {

using commfakes::ExtEnd;
using commfakes::ExtSizes;
using commfakes::ExtTypes;
using commfakes::Join;
using commfakes::MediaBytes;

// Expected values of the six columns that ExpectRow compares. The exception maps fill it by
// position, so the order of the fields must not change.
struct Row {
    int printableWidth, printableHeight, left, top, borderlessWidth, borderlessHeight;
};

// The rows whose columns do not follow the rule, as printers know them.
const std::map<int, Row> kExceptions360 = {
    {16, {1333, 2013, -36, -42, 1489, 2210}}, {22, {1560, 3005, -36, -42, 1772, 3442}},
    {23, {1135, 2580, -36, -42, 1347, 3017}}, {24, {1561, 2169, -36, -42, 1773, 2606}},
    {25, {1476, 1971, -36, -42, 1688, 2408}}, {26, {1249, 1773, -36, -42, 1461, 2210}},
    {27, {1348, 3005, -36, -42, 1560, 3442}}, {28, {1716, 2436, -36, -42, 1872, 2634}},
    {29, {1345, 3095, -36, -42, 1557, 3532}}, {30, {1475, 1971, -36, -42, 1687, 2408}},
    {31, {1419, 2793, -36, -42, 1631, 3230}}, {32, {1731, 2793, -36, -42, 1943, 3230}},
    {44, {2977, 4380, -36, -42, 3472, 4817}}, {45, {2963, 4267, -36, -42, 3317, 4422}},
    {47, {2963, 4267, -36, -42, 3317, 4422}}, {48, {1816, 2694, -36, -42, 2170, 3088}},
    {52, {1192, 2849, -36, -42, 1348, 3301}}, {61, {4579, 6762, -48, -42, 4758, 6957}},
    {62, {4125, 5869, -48, -42, 4305, 6064}}, {63, {3559, 5075, -48, -42, 3739, 5271}},
    {64, {3876, 6036, -48, -42, 4056, 6232}}, {65, {3876, 4956, -48, -42, 4056, 5152}},
    {66, {5075, 7215, -48, -42, 5255, 7397}}, {67, {5869, 8335, -48, -42, 6049, 8531}},
    {68, {6036, 7836, -48, -42, 6216, 8032}}, {69, {3516, 4236, -48, -42, 3696, 4432}},
    {70, {4236, 4236, -48, -42, 4416, 4432}}, {99, {0, 0, -36, -42, 0, 0}},
};
// Keyed by paper id like the 360 dpi map, but not with the same ids: 18 to 21 are exceptions only
// here, 16 and 28 only at 360 dpi. A paper may thus follow the rule in one table and not in the
// other.
const std::map<int, Row> kExceptions300 = {
    {18, {2780, 1168, -30, -35, 2910, 1331}}, {19, {1843, 1277, -30, -35, 1973, 1440}},
    {20, {2528, 1229, -30, -35, 2658, 1392}}, {21, {2528, 1489, -30, -35, 2658, 1652}},
    {22, {1299, 2504, -30, -35, 1477, 2869}}, {23, {945, 2150, -30, -35, 1123, 2515}},
    {24, {1299, 1807, -30, -35, 1477, 2172}}, {25, {1228, 1642, -30, -35, 1406, 2007}},
    {26, {1039, 1477, -30, -35, 1217, 1842}}, {27, {1122, 2504, -30, -35, 1300, 2869}},
    {29, {1120, 2579, -30, -35, 1298, 2944}}, {30, {1228, 1642, -30, -35, 1406, 2007}},
    {31, {1181, 2327, -30, -35, 1359, 2692}}, {32, {1417, 2327, -30, -35, 1595, 2692}},
    {44, {2480, 3650, -30, -35, 2894, 4010}}, {45, {2468, 3555, -30, -35, 2764, 3919}},
    {47, {2468, 3555, -30, -35, 2764, 3919}}, {48, {1513, 2410, -30, -35, 1808, 2574}},
    {52, {992, 2375, -30, -35, 1122, 2751}},  {61, {3815, 5634, -42, -35, 3969, 5798}},
    {62, {3437, 4890, -42, -35, 3591, 5054}}, {63, {2965, 4229, -42, -35, 3119, 4393}},
    {64, {3230, 5030, -42, -35, 3384, 5194}}, {65, {3230, 4130, -42, -35, 3384, 4294}},
    {66, {4229, 6012, -42, -35, 4383, 6176}}, {67, {4890, 6945, -42, -35, 5044, 7109}},
    {68, {5030, 6530, -42, -35, 5184, 6694}}, {69, {2930, 3530, -42, -35, 3084, 3694}},
    {70, {3530, 3530, -42, -35, 3684, 3694}}, {99, {0, 0, -30, -35, 0, 0}},
};

// The printable size is the paper less a margin of 42 (35 at 300 dpi) on both sides. The
// borderless size adds the left offset twice to the width and unequal parts to the height: 112 is
// 42 above and 70 below, 94 is 35 and 59. A4 at 360 dpi, 2976 x 4209, gives 2892 x 4125 printable
// and 3048 x 4321 borderless.
Row ByTheRule(const OVS_PAPER_SIZE& size, bool at360) {
    if (at360) {
        return {size.width - 84, size.height - 84, -36, -42, size.width + 72, size.height + 112};
    }
    return {size.width - 70, size.height - 70, -30, -35, size.width + 60, size.height + 94};
}

void ExpectRow(const OVS_PAPER_SIZE& size, const Row& row, const char* table) {
    SCOPED_TRACE(std::string(table) + " row " + std::to_string(size.id));
    EXPECT_EQ(size.printableWidth, row.printableWidth);
    EXPECT_EQ(size.printableHeight, row.printableHeight);
    EXPECT_EQ(size.borderlessLeft, row.left);
    EXPECT_EQ(size.borderlessTop, row.top);
    EXPECT_EQ(size.borderlessWidth, row.borderlessWidth);
    EXPECT_EQ(size.borderlessHeight, row.borderlessHeight);
}

TEST(PaperTablesTest, RowsFollowTheRuleOrTheirListedValues) {
    // The loop stops one row short of the end, so both tables must have their terminator exactly
    // there; otherwise a real paper would go unchecked or the terminator would be held to the
    // rule.
    ASSERT_EQ(ovsPaperSizes360[OVS_PAPER_TABLE_ROWS - 1].id, -1);
    ASSERT_EQ(ovsPaperSizes300[OVS_PAPER_TABLE_ROWS - 1].id, -1);
    for (int i = 0; i < OVS_PAPER_TABLE_ROWS - 1; ++i) {
        const OVS_PAPER_SIZE& at360 = ovsPaperSizes360[i];
        const OVS_PAPER_SIZE& at300 = ovsPaperSizes300[i];
        // Both tests that walk the tables pair rows by index, so a paper added to one table must
        // go into the other at the same place.
        ASSERT_EQ(at360.id, at300.id) << "same papers in the same order";
        auto e360 = kExceptions360.find(at360.id);
        ExpectRow(at360, e360 != kExceptions360.end() ? e360->second : ByTheRule(at360, true),
                  "360");
        auto e300 = kExceptions300.find(at300.id);
        ExpectRow(at300, e300 != kExceptions300.end() ? e300->second : ByTheRule(at300, false),
                  "300");
    }
}

TEST(PaperTablesTest, TheTablesDescribeTheSamePapers) {
    // 300 dpi sizes are the 360 dpi sizes x 5/6, rounded, within a dot,
    // except rows whose papers differ between the tables as printers know
    // them.
    const std::set<int> differing = {9, 14, 32, 41, 42};
    // Adding 3 before dividing by 6 rounds to the nearest dot. A4's height of 4209 gives 21048 / 6
    // = 3508 against 3507 in the 300 dpi table, which is why a dot of difference is let through.
    auto scaled = [](int dots) { return (dots * 5 + 3) / 6; };
    for (int i = 0; i < OVS_PAPER_TABLE_ROWS - 1; ++i) {
        const OVS_PAPER_SIZE& at360 = ovsPaperSizes360[i];
        const OVS_PAPER_SIZE& at300 = ovsPaperSizes300[i];
        const bool holds = std::abs(scaled(at360.width) - at300.width) <= 1 &&
                           std::abs(scaled(at360.height) - at300.height) <= 1;
        // Checks both ways: a row outside the set must scale, and a row in the set must not.
        // Correcting one of the listed papers therefore means taking its id out of the set too.
        EXPECT_EQ(holds, differing.count(at360.id) == 0) << "row " << at360.id;
    }
    // Row 13 at 300 dpi: 1181 x 1771 (its 360 dpi row scaled), not 1181 x 1171.
    EXPECT_EQ(mediaFindPaperSize(ovsPaperSizes300, 13)->height, 1771);
}

TEST(PaperTablesTest, KnownIdsAndSizesInDots) {
    EXPECT_EQ(libIsKnownPaperSize(0), 1);
    EXPECT_EQ(libIsKnownPaperSize(129), 1);
    EXPECT_EQ(libIsKnownPaperSize(50), 0);
    EXPECT_EQ(libIsKnownPaperSize(-1), 0);  // the terminator is no paper
    const std::set<int> types = {59, 60, 91, 92, 93, 99, 142};
    int known = 0;
    // Starts at -1 so that the terminator's value is tried as a media type as well. The sum works
    // because the function must return exactly 1 or 0, which the next check holds it to.
    for (int id = -1; id < 300; ++id) {
        known += libIsKnownMediaType(id);
        EXPECT_EQ(libIsKnownMediaType(id), (id >= 0 && id <= 56) || types.count(id) ? 1 : 0);
    }
    // Ids 0 to 56 make 57, and the seven in the set bring the total to 64.
    EXPECT_EQ(known, 64);

    // 2540 tenths of a millimetre are exactly ten inches, yet 3599 dots are expected at 360 dpi,
    // not 3600. The values pin a factor slightly below the exact ratio together with truncation,
    // so a conversion by 254 tenths to the inch would fail here.
    struct Case {
        int resolution, tenths, dots;
    } cases[] = {
        {OVS_RES_360, 2540, 3599},
        {OVS_RES_300, 2540, 2999},
        {OVS_RES_720, 2540, 7199},
        {OVS_RES_600, 2540, 5999},
        {0x101, 2540, 3599},              // only the low byte counts for 360
        {0x0A, 2540, 7199},               // 720 tested before 300
        {4, 2540, 3599},                  // anything else counts as 360
        {OVS_RES_360, -2540, -3599},      // truncated toward zero
        {OVS_RES_720, 2000000, 5669200},  // the product needs 64 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(libTenthMmToDots(c.resolution, c.tenths), c.dots)
            << c.resolution << " " << c.tenths;
    }
}

// Fields not set here are zero, among them the margins, the user size and the quality. The layouts
// used below are 0 for custom margins, 1 for borderless, 2 and 8 for bordered and 4 for disc
// labels. The disc diameter of 120 is an accepted one, so a disc job passes unless a test changes
// it.
OVS_JOB_ATTRIBUTES Job(int resolution, int paper, int layout) {
    OVS_JOB_ATTRIBUTES job;
    std::memset(&job, 0, sizeof(job));
    job.resolution = resolution;
    job.paperSizeId = paper;
    job.layout = layout;
    job.discOuter = 120;
    return job;
}

// The expected areas are written by position: result, width, height, then top, left, bottom,
// right. A refused case gives the result alone and the rest stays 0.
struct Area {
    int result = 0, width = 0, height = 0, top = 0, left = 0, bottom = 0, right = 0;
};

// Without ext the call gets a stored kind of 0, a null reply and length 0, and the margins come
// from the paper tables. With ext the bytes are passed as an extended reply. minMargins, if given,
// must have room for four ints.
Area PrintArea(const OVS_JOB_ATTRIBUTES& job, int fixedDisc = 0, const MediaBytes* ext = nullptr,
               int* minMargins = nullptr) {
    Area out = {};
    OVS_LAYOUT_AREA area = {};
    out.result = mediaGetPrintArea(fixedDisc, &job, ext != nullptr ? OVS_STORED_EXTENDED : 0,
                                   ext != nullptr ? ext->data() : nullptr,
                                   ext != nullptr ? static_cast<int>(ext->size()) : 0, &out.width,
                                   &out.height, &area, minMargins);
    out.top = area.top;
    out.left = area.left;
    out.bottom = area.bottom;
    out.right = area.right;
    return out;
}

void ExpectArea(const Area& got, const Area& want, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got.result, want.result);
    // After a refusal only the result code is compared; what the call leaves in the sizes and
    // margins is not pinned.
    if (want.result == 0) {
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.bottom, want.bottom);
        EXPECT_EQ(got.right, want.right);
    }
}

TEST(PrintAreaTest, FromThePaperTables) {
    // Paper 48 at 360 dpi is 2098 wide with 1816 printable, so each side gets 282 / 2 = 141. Paper
    // 22 keeps a top of 42 and puts the rest below: 3330 - 3005 - 42 = 283. Borderless margins are
    // negative because the area reaches past the paper: for paper 61 the right is 4758 - 4663 - 48
    // = 47 and the bottom 6957 - 6846 - 42 = 69. At 720 and 600 dpi the table values are doubled.
    struct Case {
        const char* name;
        OVS_JOB_ATTRIBUTES job;
        int fixedDisc;
        Area want;
    } cases[] = {
        // bordered: the standard margin, or half the difference for listed papers
        {"A4 360 bordered", Job(OVS_RES_360, 0, 2), 0, {0, 2976, 4209, 42, 42, 42, 42}},
        {"A4 720 bordered", Job(OVS_RES_720, 0, 2), 0, {0, 5952, 8418, 84, 84, 84, 84}},
        {"A4 720 second bordered", Job(OVS_RES_720, 0, 8), 0, {0, 5952, 8418, 84, 84, 84, 84}},
        {"A4 300 bordered", Job(OVS_RES_300, 0, 2), 0, {0, 2480, 3507, 35, 35, 35, 35}},
        {"48 360 bordered", Job(OVS_RES_360, 48, 2), 0, {0, 2098, 2976, 141, 141, 141, 141}},
        {"48 720 bordered", Job(OVS_RES_720, 48, 2), 0, {0, 4196, 5952, 282, 282, 282, 282}},
        {"22 360 bordered", Job(OVS_RES_360, 22, 2), 0, {0, 1700, 3330, 42, 70, 283, 70}},
        {"52 600 bordered", Job(OVS_RES_600, 52, 2), 0, {0, 2124, 5314, 282, 70, 282, 70}},
        // borderless: the offsets, and the rest beyond the far edges
        {"A4 360 borderless", Job(OVS_RES_360, 0, 1), 0, {0, 2976, 4209, -42, -36, -70, -36}},
        {"A4 720 borderless", Job(OVS_RES_720, 0, 1), 0, {0, 5952, 8418, -84, -72, -140, -72}},
        {"61 360 borderless", Job(OVS_RES_360, 61, 1), 0, {0, 4663, 6846, -42, -48, -69, -47}},
        // disc labels
        {"disc 120",
         Job(OVS_RES_360, 0, 4),
         0,
         {0, 2976, 4209, 105, 212, 4209 - 105 - 1700, 2976 - 212 - 1700}},
        {"fixed disc 120", Job(OVS_RES_360, 0, 4), 1, {0, 1700, 1700, 0, 0, 0, 0}},
        // refused
        {"resolution 4", Job(4, 0, 2), 0, {OVS_RC_BAD_RESOLUTION}},
        {"paper 50", Job(OVS_RES_360, 50, 2), 0, {OVS_RC_BAD_PAPER_SIZE}},
        {"terminator", Job(OVS_RES_360, -1, 2), 0, {OVS_RC_BAD_PAPER_SIZE}},
        {"layout 3", Job(OVS_RES_360, 0, 3), 0, {OVS_RC_BAD_LAYOUT}},
    };
    for (const Case& c : cases) {
        // For the 120 mm disc, 1700 dots across at 360 dpi, the far margins are what the tray page
        // leaves: 4209 - 105 - 1700 = 2404 below and 2976 - 212 - 1700 = 1064 on the right. With
        // fixedDisc set the page is the 1700 dot square itself, so the margins are 0.
        ExpectArea(PrintArea(c.job, c.fixedDisc), c.want, c.name);
    }
}

TEST(PrintAreaTest, DiscDiameterAndCustomMargins) {
    OVS_JOB_ATTRIBUTES disc = Job(OVS_RES_360, 0, 4);
    // 113 and 121 lie just outside the diameters accepted in these tests, 114 and 120; 0 stands
    // for a job that never set one.
    for (int outer : {113, 121, 0}) {
        disc.discOuter = outer;
        EXPECT_EQ(PrintArea(disc).result, OVS_RC_BAD_DISC_OUTER) << outer;
    }
    disc.discOuter = 114;
    Area fixed = PrintArea(disc, 1);
    // The smaller label is centred on the 1700 dot square: 114 mm is 1615 dots, and half of the 85
    // left over truncates to 42.
    EXPECT_EQ(fixed.top, (1700 - 1615) / 2);

    // Each refused case has one margin below the minimum of 42, so each side must answer with its
    // own code. The margins are shorts here as they are assigned to the job's fields unchanged.
    struct Case {
        const char* name;
        short top, left, bottom, right;
        int result;
    } cases[] = {
        {"at the minimum", 42, 42, 42, 42, 0},
        {"wider", 100, 50, 60, 70, 0},
        {"top short", 41, 42, 42, 42, OVS_RC_TOP_MARGIN},
        {"left short", 42, 41, 42, 42, OVS_RC_LEFT_MARGIN},
        {"bottom short", 42, 42, 41, 42, OVS_RC_BOTTOM_MARGIN},
        {"right short", 42, 42, 42, 41, OVS_RC_RIGHT_MARGIN},
        {"negative", -1, 42, 42, 42, OVS_RC_TOP_MARGIN},
    };
    for (const Case& c : cases) {
        OVS_JOB_ATTRIBUTES job = Job(OVS_RES_360, 0, 0);
        job.marginTop = c.top;
        job.marginLeft = c.left;
        job.marginBottom = c.bottom;
        job.marginRight = c.right;
        // Filled in the order top, left, bottom, right, and compared only for accepted margins.
        int minimum[4] = {};
        Area got = PrintArea(job, 0, nullptr, minimum);
        ExpectArea(got, {c.result, 2976, 4209, c.top, c.left, c.bottom, c.right}, c.name);
        if (c.result == 0) {
            EXPECT_EQ(std::vector<int>(minimum, minimum + 4), std::vector<int>({42, 42, 42, 42}));
        }
    }
}

TEST(PrintAreaTest, UserPaperKeepsTheStandardMarginAtEveryResolution) {
    for (int resolution : {OVS_RES_360, OVS_RES_720, OVS_RES_300, OVS_RES_600}) {
        OVS_JOB_ATTRIBUTES job = Job(resolution, 99, 2);
        job.userWidth = 3000;
        job.userHeight = 5000;
        OVS_PAPER_TABLE_SELECTION selection;
        ASSERT_EQ(mediaSelectPaperTable(resolution, &selection), 0);
        // Taken from the selection instead of written out, since 720 and 600 dpi use the 360 and
        // 300 dpi rows with a multiplier: 42 x 2 = 84 at 720 dpi. Row 99 has a printable size of
        // 0, so half the difference, as for the listed papers, would wrongly give 1500 for the
        // width of 3000. The user size itself is already in dots of the job and is not multiplied.
        const int margin = selection.margin * selection.multiplier;
        ExpectArea(PrintArea(job), {0, 3000, 5000, margin, margin, margin, margin},
                   "resolution " + std::to_string(resolution));
    }
}

TEST(PrintAreaTest, UserSizesWhoseDotsDoNotFitAnIntAreRefused) {
    // The largest sizes whose borderless size (+72 wide at 360 dpi, +93 high
    // at 300 dpi) still fits.
    constexpr int kWide = INT_MAX - 72;
    // A user size grows by 93 in height at 300 dpi, 35 above and 58 below as the borderless case
    // expects, not by the 94 of the listed rows.
    constexpr int kTall = INT_MAX - 93;
    // Bordered jobs are refused at the same limits as borderless ones, because the paper's row
    // holds both sizes whatever the layout. At 720 dpi the sideways extension doubles to 144, so a
    // width that fits at 360 dpi no longer does. INT_MIN tries the other end, where taking a
    // margin off would overflow.
    struct Case {
        const char* name;
        int resolution, layout, width, height;
        Area want;
    } cases[] = {
        // at the limit: the borderless size and the print area just fit
        {"borderless 360", OVS_RES_360, 1, kWide, 5000, {0, kWide, 5000, -42, -36, -70, -36}},
        {"borderless 300", OVS_RES_300, 1, 3000, kTall, {0, 3000, kTall, -35, -30, -58, -30}},
        {"bordered 360", OVS_RES_360, 2, kWide, 5000, {0, kWide, 5000, 42, 42, 42, 42}},
        // one dot beyond, in the paper's row, its print area or its disc margins
        {"bordered 360, width INT_MAX", OVS_RES_360, 2, INT_MAX, 5000, {OVS_RC_GENERAL_ERROR}},
        {"bordered 300, one dot taller", OVS_RES_300, 2, 3000, kTall + 1, {OVS_RC_GENERAL_ERROR}},
        {"borderless area at 720", OVS_RES_720, 1, kWide, 5000, {OVS_RC_GENERAL_ERROR}},
        {"disc at 720", OVS_RES_720, 4, 3000, INT_MAX - 200, {OVS_RC_GENERAL_ERROR}},
        {"width INT_MIN", OVS_RES_360, 2, INT_MIN, 5000, {OVS_RC_GENERAL_ERROR}},
    };
    for (const Case& c : cases) {
        OVS_JOB_ATTRIBUTES job = Job(c.resolution, 99, c.layout);
        job.userWidth = c.width;
        job.userHeight = c.height;
        ExpectArea(PrintArea(job), c.want, c.name);
    }
}

// Paper 5 comes first with margins of 1, so a lookup that took the first entry instead of matching
// the id would show. One side value serves as both left and right, and the dpi of the type entry
// decides in which base the margins count.
MediaBytes ExtWithMargins(int resolutionDpi, int top, int side, int bottom) {
    return Join({ExtTypes({{0, 7, resolutionDpi}}),
                 ExtSizes({{5, 1, 1, 1}, {0, top, side, bottom}}), ExtEnd()});
}

TEST(PrintAreaTest, MarginsFromExtendedInformation) {
    // Margins are converted from the base of the reply to the job's resolution. From base 360 to
    // 300 dpi, 60 becomes 60 x 5 / 6 = 50; from base 300 to 360 dpi, 50 becomes 60. A printer
    // reporting 600 dpi still counts in 300, so 50 becomes 100 in a 600 dpi job.
    struct Case {
        const char* name;
        int resolution;
        MediaBytes ext;
        Area want;
    } cases[] = {
        // reply base 360 unless the printer reports 300 or 600 dpi
        {"360 reply, 360 job",
         OVS_RES_360,
         ExtWithMargins(360, 60, 30, 90),
         {0, 2976, 4209, 60, 30, 90, 30}},
        {"360 reply, 720 job",
         OVS_RES_720,
         ExtWithMargins(720, 60, 30, 90),
         {0, 5952, 8418, 120, 60, 180, 60}},
        {"360 reply, 300 job",
         OVS_RES_300,
         ExtWithMargins(720, 60, 30, 90),
         {0, 2480, 3507, 50, 25, 75, 25}},
        {"300 reply, 360 job",
         OVS_RES_360,
         ExtWithMargins(300, 50, 25, 75),
         {0, 2976, 4209, 60, 30, 90, 30}},
        {"600 reply, 600 job",
         OVS_RES_600,
         ExtWithMargins(600, 50, 25, 75),
         {0, 4960, 7014, 100, 50, 150, 50}},
        // a paper the information does not list comes from the table
        {"unlisted paper",
         OVS_RES_360,
         Join({ExtTypes({{0, 7, 720}}), ExtSizes({{5, 1, 1, 1}}), ExtEnd()}),
         {0, 2976, 4209, 42, 42, 42, 42}},
        {"no sizes record",
         OVS_RES_360,
         Join({ExtTypes({{0, 7, 720}}), ExtEnd()}),
         {0, 2976, 4209, 42, 42, 42, 42}},
        // malformed
        {"short size entry",
         OVS_RES_360,
         Join({ExtSizes({{0, 60, 30, 90}}, 12), ExtEnd()}),
         {OVS_RC_GENERAL_ERROR}},
        {"entry past the end",
         OVS_RES_360,
         MediaBytes({'S', 1, 13, 0, 0, 0, 0, 0, 0, 0, 0}),
         {OVS_RC_GENERAL_ERROR}},
        {"unknown tag", OVS_RES_360, MediaBytes({'X', 1, 2, 3}), {OVS_RC_GENERAL_ERROR}},
        {"short type entry",
         OVS_RES_360,
         Join({ExtTypes({{0, 7, 720}}, 5), ExtSizes({{0, 60, 30, 90}}), ExtEnd()}),
         {OVS_RC_GENERAL_ERROR}},
    };
    for (const Case& c : cases) {
        // The sizes stay those of the paper table in every accepted case; the reply changes the
        // margins only. A malformed reply fails the call and does not fall back to the table.
        ExpectArea(PrintArea(Job(c.resolution, 0, 2), 0, &c.ext), c.want, c.name);
    }

    const MediaBytes ext = ExtWithMargins(360, 60, 30, 90);
    // borderless and disc layouts always come from the table
    ExpectArea(PrintArea(Job(OVS_RES_360, 0, 1), 0, &ext), {0, 2976, 4209, -42, -36, -70, -36},
               "borderless");
    EXPECT_EQ(PrintArea(Job(OVS_RES_360, 0, 3), 0, &ext).result, OVS_RC_BAD_LAYOUT);
    OVS_JOB_ATTRIBUTES custom = Job(OVS_RES_360, 0, 0);
    custom.marginTop = 60;
    custom.marginLeft = 30;
    custom.marginBottom = 90;
    // One dot below the side margin of the reply. The 30 accepted next is under the table's 42,
    // which shows that the minimum comes from the reply when there is one.
    custom.marginRight = 29;
    int minimum[4] = {};
    EXPECT_EQ(PrintArea(custom, 0, &ext, minimum).result, OVS_RC_RIGHT_MARGIN);
    custom.marginRight = 30;
    EXPECT_EQ(PrintArea(custom, 0, &ext, minimum).result, 0);
    EXPECT_EQ(std::vector<int>(minimum, minimum + 4), std::vector<int>({60, 30, 90, 30}));
}

TEST(PrintAreaTest, OnePrinterGetsOneReplyBaseInAreaAndList) {
    // 0x19 and 0x1B: 300 or 600 dpi reported, so the reply counts in 300 dpi.
    struct Case {
        // Only labels a failure; the reply is built from dpis.
        int bits;
        int dpis[3];
        int expectedTop;  // a margin of 300 in a 360 dpi job
    } cases[] = {
        {0x01, {0, 0, 0}, 300},
        {0x03, {720, 0, 0}, 300},
        {0x19, {600, 0, 0}, 360},
        {0x1B, {720, 600, 300}, 360},
    };
    // Both functions read the same bytes and must settle on the same base. A margin of 300 stays
    // 300 in base 360 and becomes 300 x 6 / 5 = 360 in base 300. One type at 300 or 600 dpi is
    // enough to choose base 300, even beside a type at 720.
    for (const Case& c : cases) {
        std::vector<commfakes::ExtType> types;
        int id = 0;
        for (int dpi : c.dpis) {
            types.push_back({id++, 7, dpi});
        }
        const MediaBytes ext = Join({ExtTypes(types), ExtSizes({{0, 300, 300, 300}}), ExtEnd()});
        Area area = PrintArea(Job(OVS_RES_360, 0, 2), 0, &ext);
        EXPECT_EQ(area.top, c.expectedTop) << c.bits;
        commfakes::FakeSystem system;
        OVS_PAPER_AREA_LIST list = {};
        ASSERT_EQ(mediaBuildPaperAreaListFromExt(ext.data(), static_cast<int>(ext.size()),
                                                 OVS_RES_360, &list),
                  0);
        ASSERT_EQ(list.count, 1);
        // Index 1 is the bordered area; index 0 is the borderless one, whose offsets do not come
        // from the reply.
        EXPECT_EQ(list.areas[0].areas[1].top, c.expectedTop) << c.bits;
        mediaFreePaperAreaList(&list);
        EXPECT_EQ(system.LiveAllocations(), 0);
    }
}

TEST(PaperAreaListTest, FromSupportedMediaOrTheWholeTable) {
    commfakes::FakeSystem system;
    OVS_PAPER_AREA_LIST list = {};
    // Null media stands for a printer whose papers are not known, and lists the table in its own
    // order.
    ASSERT_EQ(mediaBuildPaperAreaList(nullptr, OVS_RES_720, &list), 0);
    EXPECT_EQ(list.count, OVS_PAPER_TABLE_ROWS - 2);  // no terminator, no user size
    const OVS_PAPER_AREA& a4 = list.areas[0];
    EXPECT_EQ(a4.id, 0);
    EXPECT_EQ(a4.width, 5952);
    EXPECT_EQ(a4.height, 8418);
    ASSERT_EQ(a4.areaCount, 2);
    EXPECT_EQ(a4.areas[0].layout, 1);
    EXPECT_EQ(a4.areas[0].top, -84);
    EXPECT_EQ(a4.areas[0].bottom, -140);
    EXPECT_EQ(a4.areas[1].layout, 2);
    EXPECT_EQ(a4.areas[1].right, 84);
    mediaFreePaperAreaList(&list);
    // Freeing also resets the list, so the same variable can be built again below.
    EXPECT_EQ(list.count, 0);

    // The list keeps the order of the media, 48 before 0, not that of the table, and closes up
    // over the sizes it leaves out.
    OVS_MEDIA_SIZE sizes[4] = {
        {48, 0, nullptr}, {50, 0, nullptr}, {99, 0, nullptr}, {0, 0, nullptr}};
    OVS_SUPPORTED_MEDIA media = {0, 4, sizes, 1, 1};
    ASSERT_EQ(mediaBuildPaperAreaList(&media, OVS_RES_360, &list), 0);
    ASSERT_EQ(list.count, 2);  // unknown 50 and user size 99 left out
    EXPECT_EQ(list.areas[0].id, 48);
    EXPECT_EQ(list.areas[0].areas[1].top, 141);
    EXPECT_EQ(list.areas[1].id, 0);
    mediaFreePaperAreaList(&list);

    EXPECT_EQ(mediaBuildPaperAreaList(nullptr, 4, &list), OVS_RC_BAD_RESOLUTION);
    // An allocation that fails during the build must give the no-memory code and leave a list that
    // can still be freed. The live count at the end covers all the builds of this test, so a leak
    // in an earlier one shows there too.
    system.FailAllocationAfter(3);
    EXPECT_EQ(mediaBuildPaperAreaList(nullptr, OVS_RES_360, &list), OVS_RC_NO_MEMORY);
    mediaFreePaperAreaList(&list);
    EXPECT_EQ(system.LiveAllocations(), 0);
}

TEST(PaperAreaListTest, FromExtendedInformation) {
    commfakes::FakeSystem system;
    // The margins count in base 360 and double for the 720 dpi list: 10, 20, 30 become 20 above,
    // 40 at both sides and 60 below. The borderless offset of -72 is the table's 36 doubled.
    const MediaBytes ext =
        Join({ExtTypes({{0, 7, 720}}), ExtSizes({{0, 10, 20, 30}, {50, 5, 5, 5}}), ExtEnd()});
    OVS_PAPER_AREA_LIST list = {};
    ASSERT_EQ(mediaBuildPaperAreaListFromExt(ext.data(), static_cast<int>(ext.size()), OVS_RES_720,
                                             &list),
              0);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.areas[0].width, 5952);
    EXPECT_EQ(list.areas[0].areas[0].left, -72);
    const OVS_LAYOUT_AREA& bordered = list.areas[0].areas[1];
    EXPECT_EQ(std::vector<int>({bordered.top, bordered.left, bordered.bottom, bordered.right}),
              std::vector<int>({20, 40, 60, 40}));
    // Paper 50 stays in this list, while mediaBuildPaperAreaList drops it, so readers of a list
    // built from a reply must expect a width of 0.
    EXPECT_EQ(list.areas[1].id, 50);  // absent from the table: no size
    EXPECT_EQ(list.areas[1].width, 0);
    mediaFreePaperAreaList(&list);

    // The second case claims three entries of 13 bytes but has room for one at most. An unknown
    // tag is treated differently here than in mediaGetPrintArea: it ends the walk with success and
    // what was read so far, where the print area call returns an error.
    struct Case {
        const char* name;
        MediaBytes bytes;
        int result;
    } cases[] = {
        {"short entry", Join({ExtSizes({{0, 1, 1, 1}}, 12), ExtEnd()}), OVS_RC_GENERAL_ERROR},
        {"count beyond the bytes", MediaBytes({'S', 3, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         OVS_RC_GENERAL_ERROR},
        {"unknown tag ends the walk", MediaBytes({'X', 'S', 0}), 0},
        {"empty", MediaBytes({';', 0xFF}), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mediaBuildPaperAreaListFromExt(c.bytes.data(), static_cast<int>(c.bytes.size()),
                                                 OVS_RES_360, &list),
                  c.result)
            << c.name;
        // Runs after failed builds as well, so a list must be fit to free whatever the result.
        mediaFreePaperAreaList(&list);
    }
    EXPECT_EQ(system.LiveAllocations(), 0);
}

// The bits 1, 2 and 4 are the qualities themselves. An allowed quality is kept; otherwise another
// allowed one replaces it. With 5 allowed, quality 2 goes up to 4 and not down to 1; with 3
// allowed, 4 drops to 2. With nothing allowed the quality becomes 0.
TEST(JobQualityTest, ReplacedByWhatThePrinterAllows) {
    // By allowed bits, the quality a job of quality 1, 2 and 4 ends with.
    const int expected[8][3] = {
        {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 2, 2}, {4, 4, 4}, {1, 4, 4}, {2, 2, 4}, {1, 2, 4},
    };
    commfakes::FakeSystem system;
    for (int allowed = 0; allowed < 8; ++allowed) {
        // The entry that matches the job is entry 0 of group 0. The others allow nothing, so
        // matching the wrong group or entry would give quality 0 and fail for any allowed value
        // but 0.
        const MediaBytes pm = commfakes::PmReply(
            {commfakes::PmGroup(5, {commfakes::PmEntry(0, 0)}),
             commfakes::PmGroup(0, {commfakes::PmEntry(3, 0), commfakes::PmEntry(0, allowed)})});
        // The extra bits 0x30 must not affect the choice: both kinds of reply are held to the same
        // expected row.
        const MediaBytes ext = Join({ExtTypes({{3, 0, 720}, {0, allowed | 0x30, 720}}), ExtEnd()});
        for (const MediaBytes* stored : {&pm, &ext}) {
            OVS_PRINTER_INFO printer = {};
            printer.storedReplyKind = stored == &pm ? OVS_STORED_PM_TEXT : OVS_STORED_EXTENDED;
            // The field is a pointer to non-const bytes. The vectors own them and outlive the
            // printer, so it must not be released through a call that frees the reply.
            printer.storedReply = const_cast<unsigned char*>(stored->data());
            printer.storedReplyLength = static_cast<int>(stored->size());
            const int qualities[3] = {1, 2, 4};
            for (int i = 0; i < 3; ++i) {
                // Built anew for each quality because the call changes the job in place.
                OVS_JOB_ATTRIBUTES job = Job(OVS_RES_360, 0, 2);
                job.quality = qualities[i];
                EXPECT_EQ(mediaAdjustJobQuality(&printer, &job), 0);
                EXPECT_EQ(job.quality, expected[allowed][i])
                    << "allowed " << allowed << " quality " << qualities[i] << " kind "
                    << printer.storedReplyKind;
            }
        }
    }
    // Without an entry of the paper and type, or without a stored reply, the
    // quality stays.
    OVS_PRINTER_INFO printer = {};
    OVS_JOB_ATTRIBUTES job = Job(OVS_RES_360, 12, 2);
    job.quality = 4;
    mediaAdjustJobQuality(&printer, &job);
    EXPECT_EQ(job.quality, 4);
}

}  // namespace
