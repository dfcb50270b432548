// The families through the factory, the real bridge and library to the
// virtual printer on /dev/usb: the family picked from the device ID, its
// status keys, and the commands only families send, as the printer takes
// them. Runs in the sandbox, with the real waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "comm/bridge/printer_library.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/tests/virtual_usb.h"
#include "control/printer_control_factory.h"
#include "control/printer_control_kelvane.h"
#include "control/printer_control_sign.h"
#include "control/printer_control_tavrin.h"
#include "control/tests/family_rig_printers.h"
#include "formats/model_dependent_info.h"
#include "formats/status_reply.h"
#include "foundation/ov_ptr.h"

namespace {

using commfakes::VirtualUsb;
using familyrig::Family;
using OVLumo::PrinterControl;

// Drives each printer family end to end: a virtual USB printer is attached, found by the search
// and operated through a control, and then its own state is read to see what arrived. The order in
// SetUp matters: the model file is installed before a control is made, the virtual device runs
// before a printer is attached, and the key exists only after the search. Search results gather in
// s_found, while the library keeps its own global printer list and save file, which are cleared
// after each test. The last test does this set-up and clean-up itself for one family.
const char* const kInstalledModels = "/usr/sbin/OrvikQuillon/bin/model_info.json";

std::vector<OVLumo::FoundPrinter> s_found;

// Appends copies, so s_found must be cleared before a search whose first entry matters.
void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    s_found.insert(s_found.end(), printers->begin(), printers->end());
}

const std::type_info& ClassOf(Family family) {
    switch (family) {
        case Family::kOstrelAD:
            return typeid(PrinterControlOstrelAD);
        case Family::kPravoAD:
            return typeid(PrinterControlPravoAD);
        case Family::kZindarAD:
            return typeid(PrinterControlZindarAD);
        case Family::kTavrin:
            return typeid(PrinterControlTavrin);
        case Family::kKelvane:
            return typeid(PrinterControlKelvane);
    }
    // Matches no control object, so a family missing from the switch fails the type comparison.
    return typeid(void);
}

class FamilyRigTest : public ::testing::TestWithParam<Family> {
public:
    FamilyRigTest() : usb(ORVIK_VPRINTER_PATH) {}

    void SetUp() override {
        // Comes first because the following steps write to system paths.
        ASSERT_TRUE(VirtualUsb::InsideSandbox()) << "mounts over /dev/usb: run in the sandbox";
        std::filesystem::create_directories(std::filesystem::path(kInstalledModels).parent_path());
        std::filesystem::copy_file(ORVIK_MODEL_INFO_FIXTURE, kInstalledModels,
                                   std::filesystem::copy_options::overwrite_existing);
        // Drops a model table already loaded in this process, so that the file just copied is the
        // one used.
        CModelDependentInfo::Unload();
        std::string error;
        ASSERT_TRUE(usb.Start(&error)) << error;
        // Entries left from the previous family would otherwise come first and supply the wrong
        // key.
        s_found.clear();
        std::filesystem::create_directories(
            std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
        usb.Attach(0, familyrig::FamilyPrinter(GetParam()));
        ASSERT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
        ASSERT_FALSE(s_found.empty());
        key = s_found.front().GetId();
    }
    void TearDown() override {
        // The library is released before the printer list is emptied. List and save file outlive
        // the fixture, so entries left there could reach the next test.
        OVLumo::IPrinterLibrary::ReleaseLibrary();
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
        unlink(OVLumo::SAVE_FILE_PATH);
    }

    ovstd::ov_ptr<PrinterControl> Create() {
        return ovstd::ov_ptr<PrinterControl>(PrinterControlFactory::Create(key, false, false));
    }

    // As a monitoring pass reads it: the family's status read, then the
    // converter registered for the printer.
    picojson::object Status() {
        auto control = Create();
        StatusReply reply;
        EXPECT_EQ(0, control->GetStatus(reply));
        picojson::object status;
        EXPECT_EQ(0, PrinterControl::ConvertStatus2JSON(key, reply, status));
        return status;
    }

    // What the virtual printer itself recorded, independent of what the control reports.
    picojson::object FamilyState() { return usb.State(0).at("family").get<picojson::object>(); }

    VirtualUsb usb;
    orvik::String key;
};

// Gives "none" for a missing key, so one comparison covers both presence and absence. A string
// value keeps its JSON quotes and can't be mistaken for it.
std::string Text(const picojson::object& object, const std::string& name) {
    const auto found = object.find(name);
    return found == object.end() ? "none" : found->second.serialize();
}

TEST_P(FamilyRigTest, FactoryPicksTheFamilyAndItsStatusCarriesTheFamilysKeys) {
    const Family family = GetParam();
    {
        auto control = Create();
        PrinterControl& object = *control;
        EXPECT_EQ(ClassOf(family), typeid(object));
        EXPECT_EQ(orvik::String(familyrig::ModelName(family)),
                  control->GetPrinterControlInfo()->GetModelName());
        ASSERT_NE(nullptr, control->GetPrinterControlInfo()->GetModelDependentInfo());
        // For region "03", every family here except Ostrel and Pravo offers three-layer media.
        const bool threeLayers = family != Family::kOstrelAD && family != Family::kPravoAD;
        EXPECT_EQ(
            threeLayers,
            control->GetPrinterControlInfo()->GetModelDependentInfo()->IsAvailable3LayersMedia(
                "03"));
    }
    const picojson::object status = Status();
    EXPECT_EQ(R"({"amountUsed":10000,"unitType":1})", Text(status, "mediaAmountUsed"));
    // Colour codes 1, 3, 6 by the family's table.
    const std::string slots = family == Family::kTavrin    ? "0,1,18"
                              : family == Family::kKelvane ? "13,1,14"
                                                           : "";
    // The same raw codes 1, 3, 6 become 0, 1, 18 for Tavrin and 13, 1, 14 for Kelvane. An empty
    // string stands for a family that must not report the key at all.
    if (slots.empty()) {
        EXPECT_EQ("none", Text(status, "inkSlotInfo"));
    } else {
        const picojson::value& info = status.at("inkSlotInfo");
        // 2147483649 is 0x80000001, above the signed 32-bit maximum, so a signed conversion on the
        // way would show as a negative number.
        EXPECT_EQ(2147483649.0, info.get("commonInfo").get<double>());
        const picojson::array& list = info.get("slotInfo").get<picojson::array>();
        ASSERT_EQ(3u, list.size());
        // The first colour is the text before the first comma, "0" or "13". picojson keeps object
        // keys sorted, which fixes the order in the expected text.
        EXPECT_EQ(R"({"chargeLevel":5,"chargeState":2,"color":)" +
                      slots.substr(0, slots.find(',')) +
                      R"(,"inkEnd":false,"leverOpen":false,"remain":50,"reserveInfo":3,)"
                      R"("slotState":1})",
                  list[0].serialize());
        std::string colours;
        for (const picojson::value& slot : list) {
            colours += (colours.empty() ? "" : ",") + slot.get("color").serialize();
        }
        EXPECT_EQ(slots, colours);
        // The three slots differ in their flags: the first has none set, the second reports ink
        // end, the third an open lever.
        EXPECT_TRUE(list[1].get("inkEnd").get<bool>());
        EXPECT_TRUE(list[2].get("leverOpen").get<bool>());
    }
    EXPECT_EQ(family == Family::kKelvane ? R"({"noticeLength":30,"noticeTime":2})" : "none",
              Text(status, "cleaningNoticeInfo"));
    EXPECT_EQ(family == Family::kZindarAD ? R"({"remainingTimeToCleaning":2})" : "none",
              Text(status, "cleaningInfo"));
}

TEST_P(FamilyRigTest, FamilyCommandsReachThePrinter) {
    const Family family = GetParam();
    const bool slots = familyrig::HasInkSlots(family);
    {
        auto control = Create();
        // The printer receives media 300 as 44, its low byte (300 - 256), as its recorded state
        // shows further down.
        EXPECT_EQ(0, control->SetPaperFeedCorrection(300, 1000, -2));
        // Families without ink slots answer 34, and the reset count of 0 below shows that no reset
        // reached the printer.
        EXPECT_EQ(slots ? 0 : 34, control->ResetMediaAmountUsed());
        std::vector<picojson::value> sheets;
        EXPECT_EQ(slots ? 0 : 34, control->GetStatusSheetInfo(sheets, 3));
        // Both forms hold the same four bytes: 16777217 is 0x01000001. Kelvane reports it as a
        // number, the others as raw hex text.
        const std::string second = family == Family::kKelvane
                                       ? R"({"key":2,"value":16777217})"
                                       : R"({"key":2,"rawValue":"01000001"})";
        EXPECT_EQ(slots ? R"([{"category":3,"data":[{"key":1,"value":10000},)" + second + "]}]"
                        : std::string("[]"),
                  picojson::value(picojson::array(sheets.begin(), sheets.end())).serialize());
        sheets.clear();
        // The printer lacks category 1: the walk ends there.
        EXPECT_EQ(slots ? 29 : 34, control->GetStatusSheetInfo(sheets, -1));
        // The sheet read before the failure stays in the list although the call returns 29.
        EXPECT_EQ(slots ? 1u : 0u, sheets.size());
        std::vector<picojson::value> media;
        ASSERT_EQ(0, control->GetAllDefaultMediaSettings(media));
        ASSERT_EQ(2u, media.size());
        EXPECT_EQ(family == Family::kKelvane ? "none" : "\"M2\"",
                  Text(media[1].get<picojson::object>(), "MediaName"));
    }
    const picojson::object state = FamilyState();
    EXPECT_EQ(R"([{"actual":-2,"expected":1000,"media":44}])",
              state.at("paper_feed_corrections").serialize());
    EXPECT_EQ(slots ? 1 : 0, state.at("media_amount_resets").get<double>());
    // Reads the status afresh: after a reset the amount is 0, and without one it is still 10000.
    EXPECT_EQ(slots ? R"({"amountUsed":0,"unitType":1})" : R"({"amountUsed":10000,"unitType":1})",
              Text(Status(), "mediaAmountUsed"));
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyRigTest, ::testing::ValuesIn(familyrig::kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             // Test names may not contain blanks or dashes. The prefix "ORVIK
                             // Quillon " is 14 characters long, so "ORVIK Quillon Tavrin-1640"
                             // gives "Tavrin".
                             const std::string model = familyrig::ModelName(info.param);
                             return model.substr(14, model.find('-') - 14);
                         });

TEST(KelvaneRigTest, CleaningOfTarget192NeedsANotice) {
    VirtualUsb usb(ORVIK_VPRINTER_PATH);
    ASSERT_TRUE(VirtualUsb::InsideSandbox());
    std::string error;
    ASSERT_TRUE(usb.Start(&error)) << error;
    std::filesystem::create_directories(
        std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    usb.Attach(0, familyrig::FamilyPrinter(Family::kKelvane));
    s_found.clear();
    ASSERT_EQ(OVLumo::ISearchPrinter::Search(OnFound, {}), 0);
    ASSERT_FALSE(s_found.empty());
    const orvik::String key = s_found.front().GetId();
    {
        PrinterControlKelvane control(key);
        // Succeeds with the notice the virtual printer starts with.
        EXPECT_EQ(0, control.HeadCleaning(192, 1));
    }
    // With INT_MAX for both time and length the cleaning is refused with 80, so these values count
    // as no notice.
    usb.Update(0, {{"cleaning_notice", picojson::value(picojson::object{
                                           {"time", picojson::value(double(INT_MAX))},
                                           {"length", picojson::value(double(INT_MAX))}})}});
    {
        PrinterControlKelvane control(key);
        EXPECT_EQ(80, control.HeadCleaning(192, 1));
    }
    // From here the printer answers "NA" to this one read, so the control can't learn whether a
    // notice exists. It returns 29 and doesn't clean.
    usb.Fault(0, {{"mode", picojson::value("na")}, {"target", picojson::value("ex:4A")}});
    {
        PrinterControlKelvane control(key);
        EXPECT_EQ(29, control.HeadCleaning(192, 1));
        StatusReply reply;
        EXPECT_EQ(29, control.GetStatus(reply));
        // The status read fails at the notice, but the three ink slots read before it remain in
        // the reply.
        EXPECT_EQ(3u, reply.GetInkSlotInfo().slotInfo.size());
    }
    int cleanings = 0;
    for (const auto& command : usb.Commands(0)) cleanings += command.first == "CH" ? 1 : 0;
    // Of the three HeadCleaning calls just the first sent its command; the other two stopped
    // before it.
    EXPECT_EQ(1, cleanings);
    OVLumo::IPrinterLibrary::ReleaseLibrary();
    std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
    OVLumo::ovs_prirnter_list.clear();
    unlink(OVLumo::SAVE_FILE_PATH);
}

}  // namespace
