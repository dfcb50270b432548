// Control objects through the real bridge and communication library against
// the virtual printer on /dev/usb: what crosses the node, and the JSON that
// comes back. Runs in the sandbox with the library's real waits, so the
// checks share one search.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/printer_control.h"
#include "control/result_code.h"

namespace {

using commfakes::VirtualUsb;

// OnFound is a free function with no handle on the fixture, so search results pass through this
// vector. SearchOne empties it before each search, otherwise front() could return a printer from
// an earlier one.
std::vector<OVLumo::FoundPrinter> s_found;

// Copies the entries and appends them, so results handed over in several calls add up and none
// depend on the caller's vector afterwards.
void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

// The least a control object needs to run here. The checks use no media settings, so a call that
// strays into them throws instead of working with a made-up codec.
class RigPrinterControl : public OVLumo::PrinterControl {
public:
    explicit RigPrinterControl(const orvik::String& key) : PrinterControl(key) {}
    unsigned char GetModelCode() override { return 0x4C; }
    MediaSettings& GetMediaSettings() override { throw std::logic_error("no media codec"); }
};

picojson::value Text(const std::string& text) {
    return picojson::value(text);
}

// An invented printer with a known bank, error list and region.
picojson::object Printer() {
    // Starts from the default printer, so fields not set below keep their default values. Numbers
    // are written as doubles because that is how picojson holds them.
    picojson::object printer = VirtualUsb::DefaultPrinter();
    printer["device_id"] =
        Text("MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:QV-1200;CLS:PRINTER;DES:ORVIK QV-1200;");
    printer["vid"] = Text("0xfff0");
    printer["pid"] = Text("0x0101");
    printer["serial"] = Text("QK0001");
    printer["firmware"] = Text("QX01");
    printer["region"] = Text("03");
    printer["bank"] = picojson::value(2.0);
    printer["all_errors"] = picojson::value(picojson::array{picojson::value(37.0)});
    picojson::object status;
    // The raw state and the reported one differ: 4 here comes back as statusRaw 4 and status 3 in
    // the JSON.
    status["state"] = picojson::value(4.0);
    status["error"] = picojson::value(37.0);
    printer["status"] = picojson::value(status);
    return printer;
}

// Wraps a reply in the one-field object that the printer's "replies" map holds for each command.
picojson::object TextReply(const std::string& text) {
    picojson::object reply;
    reply["text"] = Text(text);
    return reply;
}

class ControlRigTest : public ::testing::Test {
public:
    ControlRigTest() : usb(ORVIK_VPRINTER_PATH) {}

    void SetUp() override {
        // Checked before Start, so nothing is mounted outside the sandbox. A fatal failure in
        // SetUp also keeps the test body from running.
        ASSERT_TRUE(VirtualUsb::InsideSandbox()) << "mounts over /dev/usb: run in the sandbox";
        std::string error;
        ASSERT_TRUE(usb.Start(&error)) << error;
        std::filesystem::create_directories(
            std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    }
    // Runs before the fixture's members are destroyed, so the library is released while the
    // virtual printer still exists.
    void TearDown() override { OVLumo::IPrinterLibrary::ReleaseLibrary(); }

    // Returns the first printer's id, or an empty string when none was found, which the caller has
    // to check. EXPECT is used because ASSERT can't be used in a function that returns a value.
    std::string SearchOne() {
        s_found.clear();
        EXPECT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
        return s_found.empty() ? std::string() : s_found.front().GetId().ToUtf8();
    }

    // The channel of every command with the letters the printer took since skip.
    std::vector<std::string> Channels(const std::string& letters, size_t skip) {
        // The match is case-sensitive: "EX" and "ex" are different commands. A skip at or past the
        // end of the list gives an empty result.
        std::vector<std::string> channels;
        const auto commands = usb.Commands(0);
        for (size_t i = skip; i < commands.size(); ++i) {
            if (commands[i].first == letters) channels.push_back(commands[i].second);
        }
        return channels;
    }

    VirtualUsb usb;
};

TEST_F(ControlRigTest, StatusFirmwareAndDeviceInformationThroughTheBridge) {
    usb.Attach(0, Printer());
    const std::string key = SearchOne();
    ASSERT_FALSE(key.empty());

    // Taken after the search and before the control object exists, so commands sent during
    // discovery are left out and those of the object's constructor are counted.
    size_t before = usb.Commands(0).size();
    {
        RigPrinterControl control(key);
        picojson::object status;
        ASSERT_EQ(control.GetStatusJSON(status), 0);
        // picojson objects are ordered maps, so keys serialize in sorted order and the whole text
        // can be compared. raw_bit 290 is 0x122, three set bits, beside three true flags: linux,
        // suppress_communication and usb.
        EXPECT_EQ(picojson::value(status).serialize(),
                  R"({"allErrors":[37],"attributes":{"advanced_media_settings":false,)"
                  R"("has_default_media":false,"linux":true,"mac":false,"monitoring":false,)"
                  R"("raw_bit":290,"suppress_communication":true,"tcpip":false,"usb":true,)"
                  R"("windows":false},"currentBank":2,"error":37,)"
                  R"("printerInfo2":{"headMode":2,"isBlowerEnabled":false,"isPWEnabled":false},)"
                  R"("serial":"QK0001","status":3,"statusRaw":4})");
        orvik::String version;
        EXPECT_EQ(control.GetFirmVersion(version), 0);
        EXPECT_EQ(version.ToUtf8(), "QX01");
        EXPECT_EQ(control.GetRegionID().ToUtf8(), "03");
    }
    // Remote-mode commands on the data channel, raw ones on the control channel.
    EXPECT_EQ(Channels("EX", before), std::vector<std::string>({"data"}));
    // The expected list has exactly one entry, so this checks the count as well as the channel: a
    // command sent twice would give two entries and fail.
    EXPECT_EQ(Channels("ex", before), std::vector<std::string>({"control"}));
    EXPECT_EQ(Channels("di", before), std::vector<std::string>({"control"}));
    EXPECT_EQ(Channels("vi", before), std::vector<std::string>({"control"}));

    // Replies of unexpected form: nothing of them reaches the status.
    picojson::object replies;
    replies["ex:40"] = picojson::value(TextReply("@BDC PS\r\nex40:NA;\f"));
    replies["EX:1C"] = picojson::value(TextReply("@BDC PS\r\nEX:0000001CNA;\f"));
    replies["vi"] = picojson::value(TextReply("@BDC PS\r\nvi:00:NA;\f"));
    // Unlike the three replies above, this one has no closing form feed.
    replies["di"] = picojson::value(TextReply("@QJL ID\r\nMFG:ORVIK;RID:03;"));
    // The printer stays attached and only its answers change, so the key from the first search is
    // used again.
    usb.Update(0, picojson::object{{"replies", picojson::value(replies)}});
    {
        // A new object, so nothing the first one may have kept can stand in for the refused
        // replies.
        RigPrinterControl control(key);
        // Starts with an entry so that the check below shows a failed call empties the list and
        // does not just leave it alone.
        std::vector<int> errors = {1};
        EXPECT_EQ(control.GetAllError(errors), OVLumo::RESULT_UNEXPECTED_REPLY);
        EXPECT_TRUE(errors.empty());
        int bank = -1;
        EXPECT_EQ(control.GetCurrentBankNo(bank), OVLumo::RESULT_UNEXPECTED_REPLY);
        orvik::String text;
        EXPECT_EQ(control.GetFirmVersion(text), OVLumo::RESULT_UNEXPECTED_REPLY);
        std::map<orvik::String, orvik::String> pairs;
        EXPECT_EQ(control.GetDeviceInfo(pairs), OVLumo::RESULT_UNEXPECTED_REPLY);

        picojson::object status;
        // The status as a whole still succeeds when parts of it can't be read: the error list is
        // left out and the bank falls back to 0, where the first half of the test saw 2.
        ASSERT_EQ(control.GetStatusJSON(status), 0);
        // Uses count because operator[] would insert the missing key.
        EXPECT_EQ(status.count("allErrors"), 0u);
        EXPECT_EQ(status["currentBank"].get<double>(), 0.0);
    }
}

}  // namespace
