// The bridge's own memory: a request's printer key may be megabytes long, and
// every control object embeds a bridge built from it.
#include "comm/bridge/printer_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "comm/bridge/search_printer.h"
#include "foundation/tests/allocation_meter.h"

namespace {

class PrinterLibraryTest : public ::testing::Test {
protected:
    // A listed printer, so that no bridge loads the save file.
    PrinterLibraryTest() {
        _tagOVS_PRINTER_ record;
        std::memset(&record, 0, sizeof(record));
        record.kind = 0x42;
        std::strcpy(record.manufacturer, "ORVIK");
        std::strcpy(record.model, "QN-200");
        std::strcpy(record.key, "Alpha");
        std::strcpy(record.address, "192.0.2.1");
        std::strcpy(record.mac, "1");
        OVLumo::ISearchPrinter::_linux_FindCallback(record);
    }
    ~PrinterLibraryTest() override {
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
    }
};

// The key serves only to find the record: the bridge keeps no copy of it,
// wide or UTF-8.
TEST_F(PrinterLibraryTest, ALongKeyIsLookedUpWithoutACopy) {
    constexpr size_t kLength = 1 << 20;
    const orvik::String key(std::wstring(kLength, L'k'));
    const orvik_test::AllocationMeter meter;
    {
        OVLumo::IPrinterLibrary bridge(key);
        EXPECT_TRUE(bridge.IsValid());
        // no printer carries it
        EXPECT_EQ(bridge.Open(), 0u);
    }
    EXPECT_LE(meter.PeakBytes(), kLength / 16);
}

TEST_F(PrinterLibraryTest, AListedKeyStillFindsItsRecord) {
    OVLumo::IPrinterLibrary bridge(orvik::String("Alpha"));
    EXPECT_EQ(bridge.Open(), 1u);
    orvik::String model;
    bridge.GetModelName(model);
    EXPECT_EQ(model.ToUtf8(), "ORVIK QN-200");
}

}  // namespace
