// The factory while another thread holds the printer: a reset waits for the
// holder, which meanwhile sees its cache unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <typeinfo>

#include "control/family_model_names.h"
#include "control/printer_control_factory.h"
#include "control/printer_control_sign.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/ov_ptr.h"

namespace {

using controlfakes::FakeBridge;
using controltest::KeyOf;
using OVLumo::PrinterControl;

// Checks with two threads that a Create call with resetInfo blocks while another control of the
// same printer is alive. The main thread holds a control and fills the cache, starts the resetting
// call, watches the cache for 100 ms and then lets its control go. The second thread must then
// finish with the class for the new model name, and the old serial number must be gone.
const auto kWaitLimit = std::chrono::seconds(10);

ovstd::ov_ptr<PrinterControl> Create(const std::string& key, bool resetInfo) {
    return ovstd::ov_ptr<PrinterControl>(PrinterControlFactory::Create(key, false, resetInfo));
}

TEST(PrinterControlFactoryThreadsTest, ResetWaitsForTheHolderOfThePrinter) {
    FakeBridge bridge;
    const std::string key = KeyOf("p");
    bridge.Printer(key).modelName = familymodels::kOstrelAD;
    bridge.Printer(key).status = controltest::StatusBytes(4);
    bridge.Printer(key).network = true;  // no cross-process lock in the way
    bridge.Printer(key).ipAddress = "127.0.0.9";

    std::atomic<bool> created{false};
    // Declared outside the block: the destructor of a std::async future waits for its task, and
    // inside the block it could wait for a reset that itself waits for held.
    std::future<std::string> second;
    {
        auto held = Create(key, false);
        PrinterControl::PrinterControlInfo* info = held->GetPrinterControlInfo();
        info->SetSerialNumber("SN0042");
        bridge.Printer(key).modelName = familymodels::kPravoAD;
        // std::launch::async forces a real thread; a deferred task would not start before get().
        second = std::async(std::launch::async, [&key, &created] {
            auto control = Create(key, true);
            created = true;
            PrinterControl& object = *control;
            return std::string(typeid(object).name());
        });
        // The holder keeps reading its cache while the reset is pending.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(orvik::String("SN0042"), info->GetSerialNumber());
            ASSERT_EQ(orvik::String(familymodels::kOstrelAD), info->GetModelName());
        }
        // Checked while held is still alive, so a true flag would mean the reset had not waited.
        EXPECT_FALSE(created);
    }
    ASSERT_EQ(std::future_status::ready, second.wait_for(kWaitLimit));
    EXPECT_EQ(std::string(typeid(PrinterControlPravoAD).name()), second.get());
    PrinterControl::PrinterControlInfo* info = PrinterControl::GetInfo(key);
    EXPECT_TRUE(info->GetSerialNumber().empty());
    EXPECT_EQ(orvik::String(familymodels::kPravoAD), info->GetModelName());
}

}  // namespace
