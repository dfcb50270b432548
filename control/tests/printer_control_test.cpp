// The control object's life: cache entries, opening, the printer's mutex,
// the attribute bits and the codes of an object that is not open.
#include "control/printer_control.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "control/result_code.h"
#include "control/tests/fake_printer_library.h"
#include "formats/tests/status_reply_builder.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::TestPrinterControl;
using OVLumo::PrinterControl;

// Every case uses printer keys of its own: cache entries live for the process.
std::string KeyOf(const std::string& suffix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->name()) + " " + suffix;
}

std::vector<unsigned char> IdleStatus(const std::string& serial) {
    StatusReplyBuilder builder;
    builder.Field(1, {4});
    if (!serial.empty()) builder.TextField(31, serial);
    return builder.Bytes();
}

class PrinterControlTest : public ::testing::Test {
protected:
    FakeBridge bridge;
};

TEST_F(PrinterControlTest, CacheEntryIsMadeOnceAndResetKeepsNameAndFlags) {
    const std::string key = KeyOf("a");
    PrinterControl::PrinterControlInfo* info = PrinterControl::GetInfo(key);
    ASSERT_EQ(info, PrinterControl::GetInfo(key));
    EXPECT_NE(info, PrinterControl::GetInfo(KeyOf("b")));

    info->SetSerialNumber("SN0001");
    info->SetModelName("Orvik TestJet 1");
    info->SetIPAddress("127.0.0.9");
    info->SetRegionID("03");
    info->SetHasDefaultMedia(true);
    info->SetAdvancedMediaSettings(true);
    info->SetMultipleHeadCleaning(true);
    EXPECT_EQ(info->GetMediaUpdatedCount(2), -1);
    EXPECT_FALSE(info->HasMediaUpdatedCounts());
    info->SetMediaUpdatedCount(2, 7);
    EXPECT_FALSE(info->HasMediaUpdatedCounts());
    info->SetMediaUpdatedCount(1, 0);
    EXPECT_TRUE(info->HasMediaUpdatedCounts());
    EXPECT_EQ(info->GetMediaUpdatedCount(2), 7);

    info->Reset();
    EXPECT_EQ(info->GetName(), orvik::String(key));
    EXPECT_TRUE(info->GetSerialNumber().empty());
    EXPECT_TRUE(info->GetModelName().empty());
    EXPECT_TRUE(info->GetIPAddress().empty());
    EXPECT_TRUE(info->GetRegionID().empty());
    EXPECT_EQ(info->GetMediaUpdatedCount(2), -1);
    EXPECT_TRUE(info->HasDefaultMedia());
    EXPECT_TRUE(info->IsAdvancedMediaSettings());
    EXPECT_TRUE(info->IsMultipleHeadCleaning());
    // No model entry: three-layer media is not offered.
    EXPECT_FALSE(info->IsThreeLayersMediaPrint());
}

TEST_F(PrinterControlTest, DeferredObjectAnswersNotOpenUntilOpened) {
    const std::string key = KeyOf("usb");
    bridge.Printer(key).status = IdleStatus("SN0002");
    TestPrinterControl control(key, PrinterControl::defer_open);
    orvik::String version;
    EXPECT_EQ(control.GetFirmVersion(version), OVLumo::RESULT_NOT_OPEN);
    EXPECT_EQ(bridge.Opens(key), 0);
    EXPECT_TRUE(control.Open());
    EXPECT_NE(control.GetFirmVersion(version), OVLumo::RESULT_NOT_OPEN);
}

}  // namespace
