// Media and maintenance operations through the real bridge and library to
// the virtual printer on /dev/usb: a write and its read-back, "NA" records,
// the bank, the default media, head cleaning, the nozzle-check job and a
// cleaning value. Runs in the sandbox, with the real waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comm/bridge/printer_library.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/printer_control.h"
#include "formats/media_settings_kelvane.h"
#include "formats/media_settings_sign.h"
#include "formats/media_settings_tavrin.h"
#include "formats/status_reply.h"

namespace {

using commfakes::VirtualUsb;
using Bytes = std::vector<unsigned char>;

// A control object of a family, as the family classes make one: its model
// code and its codec.
class RigControl : public OVLumo::PrinterControl {
public:
    // The codec is held by reference and not owned, so it must outlive the control object.
    RigControl(const orvik::String& key, unsigned char modelCode, MediaSettings& codec)
        : PrinterControl(key), modelCode(modelCode), codec(codec) {}
    unsigned char GetModelCode() override { return modelCode; }
    MediaSettings& GetMediaSettings() override { return codec; }

private:
    unsigned char modelCode;
    MediaSettings& codec;
};

// One codec for the whole program run, so the reference kept by each SignRigControl stays valid.
MediaSettingsSign s_sign;

class SignRigControl : public RigControl {
public:
    explicit SignRigControl(const orvik::String& key) : RigControl(key, 0x4C, s_sign) {}
};

// Outside the fixture because the search callback is a free function with no access to it. SetUp
// empties the list, or a printer of an earlier test would be taken as the first one found.
std::vector<OVLumo::FoundPrinter> s_found;

// Copies the entries to the end of the list, so a second report adds to the first.
void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

// An invented printer with three default media and a cleaning value.
picojson::object MediaPrinter() {
    // Starts from the default description and replaces only what these tests depend on.
    picojson::object printer = VirtualUsb::DefaultPrinter();
    printer["device_id"] = picojson::value(
        "MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:QK-2210;CLS:PRINTER;DES:ORVIK QK-2210;ELG:1234;");
    printer["vid"] = picojson::value("0xf00d");
    printer["pid"] = picojson::value("0x2210");
    const std::string name(78, ' ');
    picojson::array defaults;
    // Each record is hex text for 18 value bytes and a 78-byte name. The first value byte is 1, 2
    // or 3 and comes back as BaseMedia, which is how the walk test tells the records apart. The
    // name is three times 0x41 and then 75 spaces, read back as AAA.
    for (const char* first : {"01", "02", "03"}) {
        std::string values = first;
        for (int i = 1; i < 18; ++i) values += "05";
        std::string hexName;
        for (size_t i = 0; i < name.size(); ++i) hexName += i < 3 ? "41" : "20";
        defaults.push_back(picojson::value(values + hexName));
    }
    printer["default_media"] = picojson::value(defaults);
    // A pair of number and value: asking for 128, which is 0x80, yields 10000.
    picojson::array cleaning{
        picojson::value(picojson::array{picojson::value(128.0), picojson::value(10000.0)})};
    printer["cleaning_values"] = picojson::value(cleaning);
    return printer;
}

// Some values sit at an edge or show their byte order: MediaID is the largest unsigned 32-bit
// number, ExpandParam is 0x1234, and the table text decodes to the four bytes 01 02 03 04.
picojson::object Medium() {
    picojson::value value;
    picojson::parse(value, R"({"version":0,"No":3,"BaseMedia":1,"PlatenGap":2,
        "PreHeaterTemperature":30,"PlatenHeaterTemperature":40,"AfterHeaterTemperature":50,
        "DryTime":6,"DryFeed":7,"Blower":8,"Tension":9,"PaperSuction":10,"CarriageMovement":11,
        "PrintMultipleLayers":12,"MediaFeedSpeed":13,"PressureRollerLoad":14,"RemoveSkew":15,
        "PeriodicCLCycle":17,"CLCycleMode":2,"CLCycleThreshold":10,"MediaID":4294967295,
        "MediaName":"Rig roll","MediaTable":"AQIDBA==","ExpandParam":4660,
        "WindingUpTension":3,"BlankAreaFeed":4,"PreventSticking":5,
        "ColorShadingReducation":6})");
    return value.get<picojson::object>();
}

// Runs each test against a newly attached printer that is found through the real search, and
// afterwards clears the global state the search and the library leave behind.
class MediaRigTest : public ::testing::Test {
public:
    MediaRigTest() : usb(ORVIK_VPRINTER_PATH) {}

    void SetUp() override {
        // Comes first and is fatal, because starting the virtual printer mounts over /dev/usb,
        // which must not happen on a real system.
        ASSERT_TRUE(VirtualUsb::InsideSandbox()) << "mounts over /dev/usb: run in the sandbox";
        std::string error;
        ASSERT_TRUE(usb.Start(&error)) << error;
        s_found.clear();
        std::filesystem::create_directories(
            std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
        // The printer has to be attached before the search, which otherwise finds nothing and
        // leaves the tests without a key.
        usb.Attach(0, MediaPrinter());
        ASSERT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
        ASSERT_FALSE(s_found.empty());
        key = s_found.front().GetId();
    }
    // Runs even when SetUp stopped early. The library, the printer list and the save file belong
    // to the process or the disk and not to the fixture, so without this the next test would start
    // from this test's printers. The list is cleared under its own lock.
    void TearDown() override {
        OVLumo::IPrinterLibrary::ReleaseLibrary();
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
        unlink(OVLumo::SAVE_FILE_PATH);
    }

    // The command names in the order the printer received them, without their data.
    std::vector<std::string> Letters() {
        std::vector<std::string> letters;
        for (const auto& command : usb.Commands(0)) letters.push_back(command.first);
        return letters;
    }

    VirtualUsb usb;
    // Set by SetUp from the first printer found; empty before that.
    orvik::String key;
};

// Writes one medium through each family's codec and reads it back.
TEST_F(MediaRigTest, SetMediaThenGetMediaPerFamily) {
    MediaSettingsTavrin tavrin;
    MediaSettingsKelvane kelvane;
    const struct {
        const char* name;
        unsigned char modelCode;
        MediaSettings& codec;
    } families[] = {{"Sign", 0x4C, s_sign}, {"Tavrin", 82, tavrin}, {"Kelvane", 84, kelvane}};
    for (const auto& family : families) {
        SCOPED_TRACE(family.name);
        picojson::object written;
        picojson::object read;
        {
            RigControl control(key, family.modelCode, family.codec);
            ASSERT_EQ(0, control.SetMedia(Medium(), written));
        }
        {
            // A second object does the reading, so the result cannot come from anything the
            // writing object remembered.
            RigControl control(key, family.modelCode, family.codec);
            ASSERT_EQ(0, control.GetMedia(3, read, nullptr, true));
        }
        // What SetMedia reports as written must equal a fresh read in every field, the update
        // counter included.
        EXPECT_EQ(picojson::value(written).serialize(), picojson::value(read).serialize());
        EXPECT_EQ(4294967295.0, read.at("MediaID").get<double>());
        EXPECT_EQ(4660, read.at("ExpandParam").get<double>());
        EXPECT_EQ(10, read.at("CLCycleThreshold").get<double>());
        // Six characters cover the four table bytes that were sent. Whatever the printer's table
        // holds behind them is left out of the comparison.
        EXPECT_EQ("AQIDBA", read.at("MediaTable").get<std::string>().substr(0, 6));
    }
    // Each write counted up the medium's update counter.
    picojson::object last;
    RigControl control(key, 84, kelvane);
    ASSERT_EQ(0, control.GetMediaRecord(3, last, nullptr, true));
    // Three families wrote to medium 3 of the same printer, one write each, so the count also
    // shows that verifying does not write again.
    EXPECT_EQ(3, last.at("updatedCount").get<double>());
}

// An absent record gives 29, and the output object must stay empty rather than half filled.
TEST_F(MediaRigTest, RecordTheReaderDoesNotHave) {
    SignRigControl control(key);
    picojson::object out;
    EXPECT_EQ(29, control.GetMediaRecord(9, out, nullptr, true));
    EXPECT_TRUE(out.empty());
}

TEST_F(MediaRigTest, BankSelection) {
    SignRigControl control(key);
    ASSERT_EQ(0, control.SetCurrentBankNo(4));
    // Looks into the printer's own state, so the selection is proved apart from the control's
    // read-back.
    EXPECT_EQ(4, usb.State(0).at("media").get<picojson::object>().at("bank").get<double>());
    int bank = 0;
    ASSERT_EQ(0, control.GetCurrentBankNo(bank));
    EXPECT_EQ(4, bank);
}

// The walk finds the end by itself: three records are defined and three come back, numbered from 1
// in BaseMedia.
TEST_F(MediaRigTest, DefaultMediaWalk) {
    SignRigControl control(key);
    std::vector<picojson::value> media;
    ASSERT_EQ(0, control.GetAllDefaultMediaSettings(media));
    ASSERT_EQ(3u, media.size());
    EXPECT_EQ(3, media[2].get<picojson::object>().at("BaseMedia").get<double>());
    EXPECT_EQ("AAA", media[0].get<picojson::object>().at("MediaName").get<std::string>());
    EXPECT_TRUE(control.GetPrinterControlInfo()->HasDefaultMedia());
}

TEST_F(MediaRigTest, MaintenanceAsThePrinterReceivesIt) {
    {
        // The inner block destroys the first object before the second is made, as happens between
        // two requests.
        SignRigControl control(key);
        ASSERT_EQ(0, control.HeadCleaning(0x10, 2));
        ASSERT_EQ(0, control.NozzleCheck(3));
    }
    // The next request's object finds the printer readable after the job.
    SignRigControl control(key);
    StatusReply status;
    // The job is sent without waiting for a reply, so this read shows that the printer answers
    // again afterwards.
    EXPECT_EQ(0, control.ReadStatus(status));
    int value = 0;
    ASSERT_EQ(0, control.GetCleaningValue(0x80, value));
    EXPECT_EQ(10000, value);

    std::vector<std::string> seen;
    for (const std::string& letter : Letters()) {
        // The printer also logs queries for status and values. Only the names of the cleaning
        // command and of the job's parts are kept, and their order is compared.
        if (letter == "CH" || letter == "JS" || letter == "PP" || letter == "NC" || letter == "JE") {
            seen.push_back(letter);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"CH", "JS", "PP", "NC", "JE"}), seen);
}

}  // namespace
