// The factory: the family picked by model name, opening, the cached model
// name and its reset, the model entry, and the test hook.
#include "control/printer_control_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "control/family_model_names.h"
#include "control/printer_control_kelvane.h"
#include "control/printer_control_sign.h"
#include "control/printer_control_tavrin.h"
#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "control/unknown_printer_control.h"
#include "formats/status_reply.h"
#include "foundation/ov_ptr.h"

namespace {

using controlfakes::FakeBridge;
using controltest::KeyOf;
using OVLumo::PrinterControl;
using OVLumo::RESULT_NOT_OPEN;

// Checks which control class the factory returns for a model name, when it opens the printer, and
// what a reset throws away. Tests describe printers on the fake bridge and then call Create, which
// puts the factory's raw pointer into an ov_ptr so that the control ends with its scope. The
// record returned by PrinterControl::GetInfo belongs to the key and outlives the controls, so one
// Create call affects the next one for the same printer.
class PrinterControlFactoryTest : public ::testing::Test {
protected:
    ovstd::ov_ptr<PrinterControl> Create(const std::string& key, bool deferOpen,
                                         bool resetInfo = false) {
        return ovstd::ov_ptr<PrinterControl>(
            PrinterControlFactory::Create(key, deferOpen, resetInfo));
    }

    FakeBridge bridge;
};

TEST_F(PrinterControlFactoryTest, ModelNamePicksTheFamilyWholeAndCaseSensitively) {
    struct Row {
        std::string model;
        const std::type_info& type;
        int modelCode;
    };
    // The match is on the whole name: different case, a trailing blank or a missing model number
    // all end at the unknown class with model code 0.
    const Row rows[] = {
        {familymodels::kOstrelAD, typeid(PrinterControlOstrelAD), 76},
        {familymodels::kPravoAD, typeid(PrinterControlPravoAD), 76},
        {familymodels::kZindarAD, typeid(PrinterControlZindarAD), 76},
        {familymodels::kTavrin, typeid(PrinterControlTavrin), 82},
        {familymodels::kKelvane, typeid(PrinterControlKelvane), 84},
        // near misses are of no family
        {"orvik quillon tavrin-1640", typeid(OVLumo::UnknownPrinterControl), 0},
        {std::string(familymodels::kTavrin) + " ", typeid(OVLumo::UnknownPrinterControl), 0},
        {"ORVIK Quillon Tavrin", typeid(OVLumo::UnknownPrinterControl), 0},
        {"", typeid(OVLumo::UnknownPrinterControl), 0},
    };
    int index = 0;
    for (const Row& row : rows) {
        // A new key for each row, because the model name cached under a used key would decide the
        // class for the next row too.
        const std::string key = KeyOf(std::to_string(index++));
        bridge.Printer(key).modelName = row.model;
        auto control = Create(key, false);
        // typeid needs the object itself to give its dynamic type; applied to the smart pointer it
        // would name the pointer's type.
        PrinterControl& object = *control;
        EXPECT_EQ(typeid(object), row.type) << row.model;
        EXPECT_EQ(control->GetModelCode(), row.modelCode) << row.model;
        // The name is cached as the printer gave it, also when no family matches.
        EXPECT_EQ(PrinterControl::GetInfo(key)->GetModelName(), orvik::String(row.model));
    }
}

TEST_F(PrinterControlFactoryTest, DeferredOpenLeavesFamiliesClosedButNotUnknownPrinters) {
    const std::string family = KeyOf("family");
    bridge.Printer(family).modelName = familymodels::kKelvane;
    const std::string unknown = KeyOf("unknown");
    bridge.Printer(unknown).modelName = "ORVIK Quillon Other-1";
    // The first objects read the model names into the cache.
    Create(family, true);
    Create(unknown, true);

    StatusReply reply;
    // Taken after the first two calls, so opens made while reading the model name don't count.
    int opens = bridge.Opens(family);
    EXPECT_EQ(Create(family, true)->GetStatus(reply), RESULT_NOT_OPEN);
    EXPECT_EQ(bridge.Opens(family), opens);
    Create(family, false);
    EXPECT_EQ(bridge.Opens(family), opens + 1);

    opens = bridge.Opens(unknown);
    Create(unknown, true);
    // deferOpen is true here as well, yet an unknown printer is opened once per call.
    EXPECT_EQ(bridge.Opens(unknown), opens + 1);
}

TEST_F(PrinterControlFactoryTest, ResetInfoReadsTheModelAgainAndForgetsThePrinter) {
    const std::string key = KeyOf("p");
    bridge.Printer(key).modelName = familymodels::kOstrelAD;
    Create(key, false);
    // The pointer is kept through all the later calls: a reset empties this record in place and
    // doesn't replace it.
    PrinterControl::PrinterControlInfo* info = PrinterControl::GetInfo(key);
    info->SetSerialNumber("SN0042");
    info->SetIPAddress("127.0.0.7");
    info->SetMediaUpdatedCount(1, 3);

    // Changes the printer alone. The cached name still says Ostrel, so the next call without a
    // reset must return the old class.
    bridge.Printer(key).modelName = familymodels::kPravoAD;
    {
        auto kept = Create(key, false);
        PrinterControl& object = *kept;
        EXPECT_EQ(typeid(object), typeid(PrinterControlOstrelAD));
        EXPECT_EQ(info->GetSerialNumber(), orvik::String("SN0042"));
    }
    // The earlier control ended with its block, so none is alive for this printer when the reset
    // runs.
    auto reread = Create(key, false, true);
    PrinterControl& object = *reread;
    EXPECT_EQ(typeid(object), typeid(PrinterControlPravoAD));
    EXPECT_TRUE(info->GetSerialNumber().empty());
    EXPECT_TRUE(info->GetIPAddress().empty());
    EXPECT_FALSE(info->HasMediaUpdatedCounts());
}

TEST_F(PrinterControlFactoryTest, ModelEntryIsAttachedOnEveryCall) {
    const std::string key = KeyOf("p");
    bridge.Printer(key).modelName = familymodels::kTavrin;
    PrinterControl::PrinterControlInfo* info = PrinterControl::GetInfo(key);
    for (int call = 0; call < 2; ++call) {
        // Removed before both calls, the first deferred and the second opening, so each has to
        // attach the entry itself.
        info->SetModelDependentInfo(nullptr);
        Create(key, call == 0);
        EXPECT_NE(info->GetModelDependentInfo(), nullptr) << call;
    }
}

TEST_F(PrinterControlFactoryTest, HookHandsOutItsObjectsUntilCleared) {
    const std::string key = KeyOf("p");
    bridge.Printer(key).modelName = familymodels::kTavrin;
    int calls = 0;
    PrinterControlFactory::SetCreateHook(
        [&calls](const orvik::String& hooked, bool deferOpen, bool resetInfo) {
            ++calls;
            EXPECT_TRUE(deferOpen);
            EXPECT_FALSE(resetInfo);
            // Ownership of the new object passes through the factory to the ov_ptr in Create.
            return new controlfakes::TestPrinterControl(hooked);
        });
    {
        auto control = Create(key, true);
        EXPECT_EQ(calls, 1);
        EXPECT_NE(dynamic_cast<controlfakes::TestPrinterControl*>(control.get()), nullptr);
    }
    // The hook is set on the class and captures a local by reference, so it must be cleared before
    // the test returns.
    PrinterControlFactory::SetCreateHook(nullptr);
    auto control = Create(key, true);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(dynamic_cast<PrinterControlTavrin*>(control.get()), nullptr);
}

TEST_F(PrinterControlFactoryTest, IpAddressOnlyForNetworkPrinters) {
    const std::string network = KeyOf("net");
    bridge.Printer(network).network = true;
    bridge.Printer(network).ipAddress = "127.0.0.5";
    orvik::String address("stale");
    EXPECT_EQ(QueryPrinterIPAddress(network.c_str(), address), 0);
    EXPECT_EQ(address, orvik::String("127.0.0.5"));

    const std::string usb = KeyOf("usb");
    bridge.Printer(usb);
    EXPECT_EQ(QueryPrinterIPAddress(orvik::String(usb), address), -1);
    EXPECT_TRUE(address.empty());
}

}  // namespace
