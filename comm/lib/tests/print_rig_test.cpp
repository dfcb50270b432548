// Print jobs through the library's entries against the virtual printer on
// the real USB path: the data channel's bytes decode to the pages given;
// cancel, a refused reset and an unplugged printer. The same raster job over
// LPR to the printer's network face. Runs in the sandbox.
#include <gtest/gtest.h>
#include <picojson.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/lib/api.h"
#include "comm/lib/common.h"
#include "comm/lib/print_api.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/tests/library_fixture.h"
#include "comm/lib/tests/media_reply_builder.h"
#include "comm/lib/tests/network_segment.h"
#include "comm/lib/tests/virtual_usb.h"
#include "comm/lib/usb.h"
#include "foundation/tests/test_support.h"

namespace {

using commfakes::VirtualUsb;
using Bytes = std::vector<unsigned char>;

// The pairs become a JSON object. Its keys are held in a map, so a key given twice would keep one
// value.
picojson::object Rule(std::initializer_list<std::pair<const std::string, picojson::value>> fields) {
    return picojson::object(fields);
}

// The bytes the printer took on its data channel, in order.
Bytes DataChannel(const VirtualUsb& usb) {
    // The log is an ordered list of JSON events, so appending the matching ones in turn rebuilds
    // the stream. to_str turns a numeric socket 64 into "64", and an absent key into "null", which
    // matches neither test, so entries of other shapes are passed over.
    Bytes stream;
    for (picojson::object& entry : usb.Log()) {
        if (entry["ev"].to_str() == "channel" && entry["socket"].to_str() == "64") {
            const std::string bytes = orvik_test::FromHex(entry["data"].to_str());
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
    }
    return stream;
}

// The decoder has to print JSON even for a stream that is cut short, as DecodeSpooledJob may hand
// one over: a parse failure here fails the test even if a later try succeeds.
picojson::object Decode(const Bytes& stream) {
    std::ifstream file(std::string(ORVIK_DECODERS_DIR) + "/zcmpr_job_decoder.py");
    std::stringstream script;
    script << file.rdbuf();
    const std::string output = orvik_test::RunPython(
        script.str(), std::string(reinterpret_cast<const char*>(stream.data()), stream.size()));
    picojson::value value;
    // picojson::parse returns its error text, empty on success. The check is not fatal, so output
    // that is no object ends as an empty object in the caller's hands.
    EXPECT_EQ(picojson::parse(value, output), "") << output.substr(0, 200);
    return value.is<picojson::object>() ? value.get<picojson::object>() : picojson::object{};
}

OVS_JOB_ATTRIBUTES Attributes() {
    OVS_JOB_ATTRIBUTES job;
    // The struct starts with indeterminate bytes; zeroing it gives each field not set below a
    // fixed value. Tests change single fields afterwards, such as paperSizeId for the printable
    // area.
    std::memset(&job, 0, sizeof(job));
    job.version = 4;
    job.dataMode = 0;
    job.paperSizeId = 99;
    job.userWidth = 140;
    job.userHeight = 120;
    job.layout = 2;
    job.quality = 2;
    job.resolution = 1;
    return job;
}

// Two pages of a raster job that fit the print area whole; *expected: the
// second page's pixels, which the decoded stream must give back.
void PrintTwoRasterPages(_tagOVS_PRINTER_* printer, Bytes* expected) {
    const OVS_JOB_ATTRIBUTES job = Attributes();
    ASSERT_EQ(ovsBeginJob(&job, printer), 0);
    for (int page = 0; page < 2; ++page) {
        ASSERT_EQ(ovsBeginPage(), 0);
        // 56 pixels by 36 lines by 3 bytes, 6048 bytes a page.
        Bytes pixels(56 * 36 * 3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The factor is 3 on the first page and 4 on the second, so byte 7 is 3 and then 4,
            // and pages given back in the wrong order would not match. The cast wraps: on the
            // second page byte 448 would be 256 and becomes 0.
            pixels[i] = static_cast<unsigned char>(i * (page + 3) / 7);
        }
        // The line count goes in by address and may be changed by the call; still finding 36
        // afterwards means the whole page was taken at once.
        int lines = 36;
        ASSERT_EQ(ovsSendData(pixels.data(), 56, &lines), 0);
        EXPECT_EQ(lines, 36);
        ASSERT_EQ(ovsEndPage(0), 0);
        *expected = pixels;
    }
    ASSERT_EQ(ovsEndJob(), 0);
}

void ExpectTwoPagesEnding(const picojson::object& decoded, const Bytes& expected) {
    // The message is evaluated only when the assertion fails, so at("error") is not reached on an
    // object without that key.
    ASSERT_EQ(decoded.count("error"), 0u) << decoded.at("error").to_str();
    const picojson::array& pages = decoded.at("pages").get<picojson::array>();
    ASSERT_EQ(pages.size(), 2u);
    // Both sides are hex text. The first page only counts towards the size checked above; the
    // pixels compared are those of the second.
    EXPECT_EQ(pages[1].get<picojson::object>().at("data").to_str(),
              orvik_test::ToHex(std::string(expected.begin(), expected.end())));
}

class PrintRigTest : public ::testing::Test {
public:
    PrintRigTest() : usb(ORVIK_VPRINTER_PATH) {}

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so nothing is printed without
        // the sandbox.
        ASSERT_TRUE(VirtualUsb::InsideSandbox()) << "mounts over /dev/usb: run in the sandbox";
        std::string error;
        ASSERT_TRUE(usb.Start(&error)) << error;
        // The printer has to be attached before the search, which must report exactly this one.
        usb.Attach(0, VirtualUsb::DefaultPrinter());
        ASSERT_EQ(ovsSearchPrinters(0x10, 5000), 0);
        const auto printers = library.reported.Printers();
        ASSERT_EQ(printers.size(), 1u);
        // The entry is copied into the fixture, since the local list ends with SetUp while the
        // tests go on passing this printer to ovsBeginJob.
        printer = printers[0];
        ASSERT_EQ(ovsSelectPrinter(&printer), 0);
    }

    // Members are destroyed in reverse order, so the library is torn down while the usb object
    // still exists. Keep usb declared before library.
    VirtualUsb usb;
    commfakes::InitializedLibrary library{0x12};
    _tagOVS_PRINTER_ printer = {};
};

TEST_F(PrintRigTest, RasterJobDecodesToItsPages) {
    Bytes expected;
    ASSERT_NO_FATAL_FAILURE(PrintTwoRasterPages(&printer, &expected));
    ExpectTwoPagesEnding(Decode(DataChannel(usb)), expected);
}

TEST_F(PrintRigTest, CancelSendsTheResetAndNoJobByteAfterIt) {
    const OVS_JOB_ATTRIBUTES job = Attributes();
    ASSERT_EQ(ovsBeginJob(&job, &printer), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    EXPECT_EQ(ovsCancelJob(0), 0);
    // A copy is kept in a local because the iterators below point into it. Each entry pairs a
    // command's name with the channel it went over.
    const auto commands = usb.Commands(0);
    auto reset = std::find(commands.begin(), commands.end(),
                           std::make_pair(std::string("rj"), std::string("control")));
    // This has to be fatal: without a reset the loop would start past the end.
    ASSERT_NE(reset, commands.end());
    for (auto after = reset + 1; after != commands.end(); ++after) {
        EXPECT_NE(after->second, "data") << after->first << " after the reset";
    }

    // The rule is set only now, so the first cancel succeeds and the second meets a printer that
    // answers "na" to rj.
    usb.Fault(0, Rule({{"mode", picojson::value("na")},
                       {"command", picojson::value("rj")},
                       {"times", picojson::value(10.0)}}));
    // A new job begins with no ovsEndJob in between, so a cancelled job must leave the library
    // ready for the next one.
    ASSERT_EQ(ovsBeginJob(&job, &printer), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    EXPECT_EQ(ovsCancelJob(0), -1650);
}

TEST_F(PrintRigTest, UnpluggedMidJobAnswersNotReadyUntilTheJobEnds) {
    const OVS_JOB_ATTRIBUTES job = Attributes();
    ASSERT_EQ(ovsBeginJob(&job, &printer), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    usb.Detach(0);
    const Bytes pixels(56 * 3, 0x10);
    int result = 0;
    // The failure need not show on the first line sent after the unplugging, so lines go singly
    // until one is refused. If 36 lines all passed, result would stay 0 and the check below would
    // fail.
    for (int line = 0; line < 36 && result == 0; ++line) {
        int lines = 1;
        result = ovsSendData(pixels.data(), 56, &lines);
    }
    EXPECT_EQ(result, -1003);
    int lines = 1;
    // The error stays with the job: further data and the page's end give the same code, and only
    // ovsEndJob answers 0 again.
    EXPECT_EQ(ovsSendData(pixels.data(), 56, &lines), -1003);
    EXPECT_EQ(ovsEndPage(0), -1003);
    EXPECT_EQ(ovsEndJob(), 0);
}

std::string Hex(const commfakes::MediaBytes& bytes) {
    return orvik_test::ToHex(std::string(bytes.begin(), bytes.end()));
}

// Flattens the nested arrays into one string so that a single comparison covers sizes, types and
// their order. Size 5 with type 3 and sources 2 reads " p5: t3/s2"; a size without types would
// leave just " p5:".
std::string Describe(const OVS_SUPPORTED_MEDIA& media) {
    std::string text;
    for (int i = 0; i < media.sizeCount; ++i) {
        text += " p" + std::to_string(media.sizes[i].id) + ":";
        for (int j = 0; j < media.sizes[i].typeCount; ++j) {
            const OVS_MEDIA_TYPE& type = media.sizes[i].types[j];
            text += " t" + std::to_string(type.id) + "/s" + std::to_string(type.sources);
        }
    }
    return text;
}

TEST_F(PrintRigTest, ContinueAfterAStopSendsPeAndInksComeFromTheStatus) {
    const OVS_JOB_ATTRIBUTES job = Attributes();
    ASSERT_EQ(ovsBeginJob(&job, &printer), 0);
    ASSERT_EQ(ovsBeginPage(), 0);
    // The field is written straight into the library's shared state, so no real stop of the
    // printer is needed before ovsContinueJob.
    ovsLibrary.job.lastError = 7;  // as a status check during the job saw it
    EXPECT_EQ(ovsContinueJob(), 0);
    const auto commands = usb.Commands(0);
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        std::make_pair(std::string("pe"), std::string("control"))),
              commands.end());
    // The page is still open here, and ending the job must succeed all the same.
    EXPECT_EQ(ovsEndJob(), 0);

    OVS_INK_INFO inks;
    EXPECT_EQ(ovsGetInkSlots(&inks), 0);
    OVS_INK_LEVELS levels;
    EXPECT_EQ(ovsGetInkInfo(&levels), 0);
    // Slots and levels come from two separate calls and have to agree on the count.
    EXPECT_EQ(levels.slotCount, inks.slotCount);
    // A null pointer is refused with a code of its own for each call.
    EXPECT_EQ(ovsGetInkSlots(nullptr), -1711);
    EXPECT_EQ(ovsGetInkInfo(nullptr), -1710);
}

TEST_F(PrintRigTest, SupportedMediaFromExtendedInformation) {
    using namespace commfakes;
    // In the layouts the third number of a type is its sources: 0x101 comes back as s257 for size
    // 0, and 2 as s2 for size 5.
    const MediaBytes ext =
        Join({ExtLayouts({{0, {{0, 1, 0x101}}}, {5, {{3, 3, 2}}}}), ExtPrinter(1, 0x100000),
              ExtSizes({{0, 60, 30, 90}}), ExtTypes({{0, 2, 720}, {3, 4, 360}}), ExtEnd()});
    usb.Update(0, {{"media_ext_info", picojson::value(Hex(ext))}});
    OVS_SUPPORTED_MEDIA media = {};
    ASSERT_EQ(ovsGetSupportedMedia(&media), 0);
    EXPECT_EQ(Describe(media), " p0: t0/s257 p5: t3/s2");
    EXPECT_EQ(media.resolutions, 3);
    EXPECT_EQ(media.jpegSizeLimit, 0x100000);
    // The margins the printer reports make the printable area.
    OVS_JOB_ATTRIBUTES job = Attributes();
    // Size 0 is the one given margins above. The 30 comes off the width twice, 2976 - 60, and the
    // 60 and 90 both come off the height, 4209 - 150.
    job.paperSizeId = 0;
    int width = 0;
    int height = 0;
    ASSERT_EQ(ovsGetPrintableArea(&job, &width, &height), 0);
    EXPECT_EQ(width, 2976 - 60);
    EXPECT_EQ(height, 4209 - 150);
}

TEST_F(PrintRigTest, SupportedMediaFromPmRepliesWithPaperSources) {
    using namespace commfakes;
    // Without extended information the printer answers "NA" for it.
    const MediaBytes pm = PmReply(
        {PmGroup(5, {PmEntry(0, 0x0A), PmEntry(1, 0x02)}), PmGroup(48, {PmEntry(0, 0x02)})});
    // A source entry that is not zero is used as it stands, so type 1 of size 5 gets 0x21, or 33.
    // Where it is zero or absent the value follows from the media entry: 0x0A gives 4 for type 0,
    // and 0x02 gives 1 for size 48.
    const MediaBytes sources = PmReply({PmGroup(5, {PmEntry(0, 0), PmEntry(1, 0x21)})});
    usb.Update(0, {{"media_info", picojson::value(Hex(pm))},
                   {"media_sources", picojson::value(Hex(sources))}});
    OVS_SUPPORTED_MEDIA media = {};
    ASSERT_EQ(ovsGetSupportedMedia(&media), 0);
    EXPECT_EQ(Describe(media), " p5: t0/s4 t1/s33 p48: t0/s1");
    OVS_PAPER_AREA areas = {};
    EXPECT_EQ(ovsGetLayouts(48, &areas), 0);
    EXPECT_EQ(areas.areas[1].left, 141);
    int limits[4] = {};
    ASSERT_EQ(ovsGetPaperLimits(1, &limits[0], &limits[1], &limits[2], &limits[3]), 0);
    // Compared as vectors so that a failure prints the four limits together.
    EXPECT_EQ(std::vector<int>(limits, limits + 4), std::vector<int>({2098, 2579, 2976, 15840}));
}

// The printer's network face keeps each LPR data file in its spool; the
// job's one data file, once it decodes into two pages (the face writes it as
// the bytes stream in).
picojson::object DecodeSpooledJob(const std::string& spool) {
    picojson::object decoded;
    // Fifty tries with 100 ms between them give the file about five seconds, besides the time the
    // decoder takes.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<std::filesystem::path> dataFiles;
        for (const auto& entry : std::filesystem::directory_iterator(spool)) {
            // A prefix test: rfind from position 0 can match only at the start. The control files
            // LPR sends along, named cfA, are left out.
            if (entry.path().filename().string().rfind("dfA", 0) == 0) {
                dataFiles.push_back(entry.path());
            }
        }
        EXPECT_LE(dataFiles.size(), 1u);
        if (dataFiles.size() == 1) {
            std::ifstream in(dataFiles[0], std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            decoded = Decode(Bytes(bytes.begin(), bytes.end()));
            // A file still being written may decode to fewer pages or to none, so only two
            // complete pages end the wait.
            if (decoded.count("pages") != 0 &&
                decoded.at("pages").get<picojson::array>().size() == 2) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After the last try the latest result is returned as it is, empty if no file came, and the
    // caller's checks report what is wanting.
    return decoded;
}

class LprPrintRigTest : public ::testing::Test {
public:
    LprPrintRigTest() : segment(ORVIK_PEER_NETWORK, ORVIK_VPRINTER_PATH) {}

    void SetUp() override {
        ASSERT_TRUE(VirtualUsb::InsideSandbox())
            << "builds a network of namespaces: run in the sandbox";
        std::string error;
        ASSERT_TRUE(segment.Start(commfakes::SegmentPlan{}, &error)) << error;
        ASSERT_EQ(segment.Printers().size(), 1u);
        // No search is made on this path; the fields a search would have filled in are set by
        // hand, with the address taken from the running segment.
        printer.version = 1;
        printer.kind = OVS_KIND_LPR | OVS_INIT_BIDIRECTIONAL;
        printer.language = OVS_LANG_ZCMPR;
        std::snprintf(printer.model, sizeof(printer.model), "%s", "ORVIK-T54");
        std::snprintf(printer.address, sizeof(printer.address), "%s",
                      segment.Printers()[0].address.c_str());
        ASSERT_EQ(ovsSelectPrinter(&printer), 0);
    }

    commfakes::InitializedLibrary library{0x42};
    commfakes::NetworkSegment segment;
    _tagOVS_PRINTER_ printer = {};
};

TEST_F(LprPrintRigTest, RasterJobDecodesToItsPages) {
    Bytes expected;
    ASSERT_NO_FATAL_FAILURE(PrintTwoRasterPages(&printer, &expected));
    // The job's end does not mean the spool file is complete, hence the polling decode in place of
    // a single read.
    ExpectTwoPagesEnding(DecodeSpooledJob(segment.Printers()[0].spool), expected);
}

}  // namespace
