// Firmware version and support, device information and region, model name,
// IP address and the firmware-dependent capabilities.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "formats/model_dependent_info.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::TestPrinterControl;
using controltest::Bytes;
using controltest::KeyOf;
using controltest::PsReply;
using controltest::StatusBytes;
using controltest::ToBytes;
using OVLumo::PrinterControl;
using DeviceInfo = std::map<orvik::String, orvik::String>;

// Checks how a control reads firmware, device information, region and addresses, and what it
// remembers of them. A test adds a printer to the fake bridge, scripts the reply to a two-letter
// command, builds a control on the key and compares the result, the output argument and often the
// number of commands sent. Replies and cached information belong to the key, so table rows use a
// key of their own. Output arguments start with a marker value, which shows whether a failed call
// left them alone.
class FirmwareTest : public ::testing::Test {
protected:
    std::string AddPrinter(const std::string& suffix) {
        const std::string key = KeyOf(suffix);
        bridge.Printer(key).status = StatusBytes(4);
        return key;
    }

    // Compares the first two bytes of each sent command, so letters must be exactly two characters
    // long; another length would never match.
    size_t CountSent(const std::string& key, const std::string& letters) {
        size_t count = 0;
        for (const auto& sent : bridge.Sent(key)) {
            count += Bytes(sent.bytes.begin(), sent.bytes.begin() + 2) == ToBytes(letters);
        }
        return count;
    }

    FakeBridge bridge;
};

TEST_F(FirmwareTest, VersionReplies) {
    // The UTF-8 texts are split before the "1" because a hex escape takes in every hex digit that
    // follows, and \xA91 would not fit in a char.
    const struct {
        const char* name;
        Bytes reply;
        long expected;
        const char* version;
    } cases[] = {
        {"version", PsReply("vi:00:AB12.3;\f"), 0, "AB12.3"},
        {"empty version", PsReply("vi:00:;\f"), 0, ""},
        {"UTF-8 text",
         PsReply("vi:00:\xC3\xA9"
                 "1;\f"),
         0,
         "\xC3\xA9"
         "1"},
        // unexpected forms
        {"not available", PsReply("vi:00:NA;\f"), 29, "unchanged"},
        {"other echo", PsReply("vi:01:AB12;\f"), 29, "unchanged"},
        {"wrong header", ToBytes("@BDC PT\r\nvi:00:AB12;\f"), 29, "unchanged"},
        {"no ';' in the buffer", Bytes(1024, 'x'), 29, "unchanged"},
        {"';' only in the last byte",
         [] {
             Bytes reply = PsReply("vi:00:");
             // Fills the buffer so that the only ';' is byte 1024, the last one. The parser must
             // treat this like a reply with no end.
             reply.resize(1023, 'x');
             reply.push_back(';');
             return reply;
         }(),
         29, "unchanged"},
        {"no reply", {}, 29, "unchanged"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        // The row with an empty reply scripts nothing, which makes its printer silent.
        if (!row.reply.empty()) bridge.Reply(key, ToBytes("vi"), row.reply);
        TestPrinterControl control(key);
        orvik::String version = "unchanged";
        EXPECT_EQ(control.GetFirmVersion(version), row.expected);
        // An empty version is a success and empties the text, while the failing rows must leave
        // "unchanged" in place.
        EXPECT_EQ(version.ToUtf8(), row.version);
    }
}

TEST_F(FirmwareTest, SupportIsDecidedByPrefix) {
    // An entry counts when the firmware begins with it: "QX0" rules out "QX01", but "X01" and the
    // longer "QX012" don't. An empty entry begins every text and so rules out all firmware.
    const struct {
        const char* name;
        std::vector<std::string> unsupported;
        const char* firmware;
        bool supported;
    } cases[] = {
        {"empty list", {}, "QX01", true},
        {"prefix", {"QX0", "ZZ"}, "QX01", false},
        {"whole text", {"QX01"}, "QX01", false},
        {"contained later", {"X01"}, "QX01", true},
        {"longer than the firmware", {"QX012"}, "QX01", true},
        {"empty entry matches all", {""}, "QX01", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        TestPrinterControl control(key);
        control.unsupportedFirmware = row.unsupported;
        EXPECT_EQ(control.IsSupportedFirmware(row.firmware), row.supported);
        // The firmware was passed in, so the printer must not be asked.
        EXPECT_EQ(CountSent(key, "vi"), 0u);
    }
}

TEST_F(FirmwareTest, SupportAsksThePrinterOnlyWhenAListExists) {
    const std::string key = AddPrinter("a");
    bridge.Reply(key, ToBytes("vi"), PsReply("vi:00:QX01;\f"));
    TestPrinterControl control(key);
    // An empty argument means "ask the printer", but with no list the answer is yes whatever the
    // firmware, and the query is saved.
    EXPECT_TRUE(control.IsSupportedFirmware(""));
    EXPECT_EQ(CountSent(key, "vi"), 0u);

    control.unsupportedFirmware = {"QX"};
    EXPECT_FALSE(control.IsSupportedFirmware(""));
    EXPECT_EQ(CountSent(key, "vi"), 1u);

    // An unreadable firmware counts as unsupported.
    const std::string silent = AddPrinter("silent");
    TestPrinterControl quiet(silent);
    // "ZZ" makes the list non-empty, without which the firmware would not be read at all.
    quiet.unsupportedFirmware = {"ZZ"};
    EXPECT_FALSE(quiet.IsSupportedFirmware(""));
}

TEST_F(FirmwareTest, CapabilitiesFollowTheFirmware) {
    const std::string key = AddPrinter("a");
    TestPrinterControl control(key);
    PrinterControl::PrinterControlInfo* info = control.GetPrinterControlInfo();

    control.UpdateAdvancedMediaSettings("QX01");
    control.UpdateMultipleHeadCleaning("QX01");
    EXPECT_TRUE(info->IsAdvancedMediaSettings());
    EXPECT_TRUE(info->IsMultipleHeadCleaning());
    // The attribute bit has to follow the flag in the cached information, both when it is set and
    // when it is cleared below.
    EXPECT_NE(control.GetAttributes() & PrinterControl::ATTRIBUTE_ADVANCED_MEDIA_SETTINGS, 0);

    // Without a text the firmware is read; when it cannot be, both are off.
    control.UpdateAdvancedMediaSettings("");
    control.UpdateMultipleHeadCleaning("");
    EXPECT_FALSE(info->IsAdvancedMediaSettings());
    EXPECT_FALSE(info->IsMultipleHeadCleaning());
    EXPECT_EQ(control.GetAttributes() & PrinterControl::ATTRIBUTE_ADVANCED_MEDIA_SETTINGS, 0);
    // One read for each of the two calls with an empty text, and none for the calls that were
    // given "QX01".
    EXPECT_EQ(CountSent(key, "vi"), 2u);
}

TEST_F(FirmwareTest, DeviceInfoReplies) {
    // The text is split at ';' and each piece at ':'. "DES:a:b;DES:c" gives DES = a: "b" is a
    // third part and is dropped, and the later DES doesn't replace the first. "K:" has no value
    // and ":V" no key, so both are skipped.
    const struct {
        const char* name;
        Bytes reply;
        long expected;
        DeviceInfo pairs;
    } cases[] = {
        {"three pairs",
         ToBytes("@QJL ID\r\nMFG:X;CMD:A,B;RID:03;\f"),
         0,
         {{"MFG", "X"}, {"CMD", "A,B"}, {"RID", "03"}}},
        {"first of a key wins, third piece dropped",
         ToBytes("@QJL ID\r\nDES:a:b;DES:c;\f"),
         0,
         {{"DES", "a"}}},
        {"pieces without value skipped",
         ToBytes("@QJL ID\r\n;;ABC;K:;:V;MDL:Q\"1;\f"),
         0,
         {{"MDL", "Q\"1"}}},
        {"empty text", ToBytes("@QJL ID\r\n;\f"), 0, {}},
        // unexpected forms
        {"no end mark", ToBytes("@QJL ID\r\nMFG:X;"), 29, {{"old", "pair"}}},
        {"end mark at the start", ToBytes(";\f@QJL ID\r\n"), 29, {{"old", "pair"}}},
        {"status header", ToBytes("@BDC PS\r\nMFG:X;\f"), 29, {{"old", "pair"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        bridge.Reply(key, ToBytes("di"), row.reply);
        TestPrinterControl control(key);
        // The old pair shows how the map is handled: a good reply replaces the whole map, even
        // with an empty one, and a bad reply leaves it as it was.
        DeviceInfo pairs = {{"old", "pair"}};
        EXPECT_EQ(control.GetDeviceInfo(pairs), row.expected);
        EXPECT_EQ(pairs, row.pairs);
    }

    const std::string silent = AddPrinter("no reply");
    TestPrinterControl control(silent);
    DeviceInfo pairs;
    EXPECT_EQ(control.GetDeviceInfo(pairs), OVLumo::RESULT_NO_REPLY);
}

TEST_F(FirmwareTest, RegionIsCachedOnceKnown) {
    const std::string key = AddPrinter("a");
    // The final 1 limits this reply to one use, so the second query gets the reply with a region.
    bridge.Reply(key, ToBytes("di"), ToBytes("@QJL ID\r\nMFG:X;\f"), 1);
    bridge.Reply(key, ToBytes("di"), ToBytes("@QJL ID\r\nMFG:X;RID:03;\f"));
    TestPrinterControl control(key);

    // Unknown region: asked again next time.
    EXPECT_TRUE(control.GetRegionID().empty());
    EXPECT_EQ(control.GetRegionID(), orvik::String("03"));
    EXPECT_EQ(control.GetRegionID(), orvik::String("03"));
    // Three calls but two queries: the first found no region and cached nothing, the second cached
    // "03", the third was answered from the cache.
    EXPECT_EQ(CountSent(key, "di"), 2u);

    orvik::String value = "unchanged";
    // A key the printer doesn't report is still a success and leaves value alone, so a caller must
    // set it beforehand to notice.
    EXPECT_EQ(control.GetDeviceInfoValue("MDL", value), 0);
    EXPECT_EQ(value, orvik::String("unchanged"));
    EXPECT_EQ(control.GetDeviceInfoValue("MFG", value), 0);
    EXPECT_EQ(value, orvik::String("X"));

    control.ClearRegionID();
    EXPECT_TRUE(control.GetPrinterControlInfo()->GetRegionID().empty());
}

TEST_F(FirmwareTest, FirmwareObjectIsMergedIntoWhatIsThere) {
    const std::string key = AddPrinter("a");
    bridge.Reply(key, ToBytes("di"), ToBytes("@QJL ID\r\nRID:03;\f"));
    TestPrinterControl control(key);
    // Set by hand so that true values in the output can be traced to the cached information.
    control.GetPrinterControlInfo()->SetHasDefaultMedia(true);
    control.GetPrinterControlInfo()->SetMultipleHeadCleaning(true);

    picojson::value document;
    ASSERT_TRUE(
        picojson::parse(document, R"({"firmVersion":{"attributes":{"x":1},"y":2},"z":3})").empty());
    // Adds to the parsed document: x, y and z were there before and must survive next to the new
    // keys.
    control.GetFirmVersionJSON("QX01", document.get<picojson::object>());
    EXPECT_EQ(document.serialize(),
              R"({"firmVersion":{"attributes":{"advanced_media_settings":false,)"
              R"("has_default_media":true,"multiple_head_cleaning":true,)"
              R"("three_layers_media_print":false,"x":1},"firm":"QX01","region_id":"03","y":2},)"
              R"("z":3})");
}

TEST_F(FirmwareTest, ThreeLayerMediaFollowsTheModelsRegions) {
    // Region "03" alone is listed for this model, so the "01" row must come out false.
    CModelDependentInfo::LoadFromString(
        R"({"ModelDependentInfo":[{"DeviceID":"Orvik TestJet 1","Available3LayersMediaRID":["03"]}]})");
    const struct {
        const char* region;
        bool threeLayers;
    } cases[] = {{"03", true}, {"01", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.region);
        const std::string key = AddPrinter(row.region);
        bridge.Reply(key, ToBytes("di"),
                     ToBytes(std::string("@QJL ID\r\nRID:") + row.region + ";\f"));
        TestPrinterControl control(key);
        // Attached by hand because this control is built directly and not by the factory.
        control.GetPrinterControlInfo()->SetModelDependentInfo(
            CModelDependentInfo::Get("Orvik TestJet 1"));
        picojson::object out;
        control.GetFirmVersionJSON("QX01", out);
        const picojson::object& attributes =
            out["firmVersion"].get<picojson::object>().at("attributes").get<picojson::object>();
        EXPECT_EQ(attributes.at("three_layers_media_print").get<bool>(), row.threeLayers);
    }
    // The table is global, so it is unloaded to keep it from later tests.
    CModelDependentInfo::Unload();
}

TEST_F(FirmwareTest, ModelNameAndAddresses) {
    const std::string usb = AddPrinter("usb");
    const std::string network = AddPrinter("network");
    bridge.Printer(network).network = true;
    bridge.Printer(network).ipAddress = "127.0.0.21";

    // Opening is deferred, so the model name and the address must be available without an open
    // printer.
    TestPrinterControl usbControl(usb, PrinterControl::defer_open);
    orvik::String text = "unchanged";
    EXPECT_EQ(usbControl.GetModelName(text), 0);
    EXPECT_EQ(text, orvik::String("Orvik TestJet 1"));
    EXPECT_FALSE(usbControl.GetIPAddress(text));
    EXPECT_TRUE(text.empty());
    text = "unchanged";
    // Unlike GetIPAddress above, which empties the text when there is no address, this leaves it
    // untouched.
    EXPECT_FALSE(usbControl.UpdateIPAddress(text));
    EXPECT_EQ(text, orvik::String("unchanged"));

    TestPrinterControl networkControl(network, PrinterControl::defer_open);
    // Also stores the address in the cache, which the calls after the network flag is cleared
    // depend on.
    EXPECT_TRUE(networkControl.GetIPAddress(text));
    EXPECT_EQ(text, orvik::String("127.0.0.21"));
    // The cached address stands in while the bridge has none.
    bridge.Printer(network).network = false;
    EXPECT_TRUE(networkControl.UpdateIPAddress(text));
    EXPECT_EQ(text, orvik::String("127.0.0.21"));
    EXPECT_TRUE(networkControl.GetIPAddress(text));
}

}  // namespace
