// The known-printer list as the library's find callback fills it, and the
// results the request service gets; the bridge's lookup by key.
#include "comm/bridge/search_printer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/bridge/printer_library.h"
#include "comm/lib/api.h"

namespace {

_tagOVS_PRINTER_ NetworkPrinter(const char* key, const char* address, const char* mac) {
    _tagOVS_PRINTER_ record;
    // Zeroing first leaves the serial, the reserved bytes and whatever else is not filled below
    // empty, so a test can spoil single fields and know what the others hold.
    std::memset(&record, 0, sizeof(record));
    record.version = 1;
    record.kind = 0x42;
    std::strcpy(record.manufacturer, "ORVIK");
    std::strcpy(record.model, "QN-200");
    std::snprintf(record.key, sizeof(record.key), "%s", key);
    std::snprintf(record.address, sizeof(record.address), "%s", address);
    std::snprintf(record.mac, sizeof(record.mac), "%s", mac);
    record.tcpPort = 515;
    return record;
}

// Takes the list lock itself, so a caller must not hold s_listLock: std::mutex is not recursive.
// The text leaves the MAC out, which is why two Alpha entries can look alike in the expected
// lists.
std::vector<std::string> ListedAddresses() {
    std::vector<std::string> addresses;
    std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
    for (const _tagOVS_PRINTER_& record : OVLumo::ovs_prirnter_list) {
        addresses.push_back(std::string(record.key) + "@" + record.address);
    }
    return addresses;
}

class SearchPrinterTest : public ::testing::Test {
protected:
    // The list is static and outlives each test. Emptying it here, which also happens after a
    // failed ASSERT, gives the next test the empty list that its checks start from.
    ~SearchPrinterTest() override {
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
    }
};

TEST_F(SearchPrinterTest, NullCallbackIsRefused) {
    EXPECT_EQ(OVLumo::ISearchPrinter::Search(nullptr, {}), -1);
    EXPECT_TRUE(OVLumo::ISearchPrinter::IsListEmpty());
}

TEST_F(SearchPrinterTest, FoundPrintersAreListedByKeyMacAndAddress) {
    using OVLumo::ISearchPrinter;
    struct Row {
        const char* name;
        _tagOVS_PRINTER_ record;
        std::vector<std::string> listed;
    };
    // The rows build on each other and cannot be reordered: each expected list is what the rows
    // before have left, plus the change made by its own record.
    const Row rows[] = {
        {"a new printer is appended",
         NetworkPrinter("Alpha", "192.0.2.1", "001122334455"),
         {"Alpha@192.0.2.1"}},
        {"another one after it",
         NetworkPrinter("Beta", "192.0.2.2", "001122334466"),
         {"Alpha@192.0.2.1", "Beta@192.0.2.2"}},
        // found again unchanged: no new record
        {"the same again",
         NetworkPrinter("Alpha", "192.0.2.1", "001122334455"),
         {"Alpha@192.0.2.1", "Beta@192.0.2.2"}},
        // a new address goes in front of the old record, which stays
        {"a new address",
         NetworkPrinter("Beta", "192.0.2.9", "001122334466"),
         {"Alpha@192.0.2.1", "Beta@192.0.2.9", "Beta@192.0.2.2"}},
        {"a new MAC",
         NetworkPrinter("Alpha", "192.0.2.1", "0011223344FF"),
         {"Alpha@192.0.2.1", "Alpha@192.0.2.1", "Beta@192.0.2.9", "Beta@192.0.2.2"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ISearchPrinter::_linux_FindCallback(row.record), OVS_FIND_GO_ON) << row.name;
        EXPECT_EQ(ListedAddresses(), row.listed) << row.name;
    }
    // the first record with a key is the newest
    _tagOVS_PRINTER_ found;
    ASSERT_TRUE(ISearchPrinter::FindPrinter("Beta", found));
    EXPECT_STREQ(found.address, "192.0.2.9");
    EXPECT_FALSE(ISearchPrinter::FindPrinter("Gamma", found));
}

TEST_F(SearchPrinterTest, RecordWithoutAddressStopsTheSearch) {
    _tagOVS_PRINTER_ record = NetworkPrinter("Alpha", "", "001122334455");
    EXPECT_EQ(OVLumo::ISearchPrinter::_linux_FindCallback(record), OVS_FIND_STOP);
    EXPECT_TRUE(OVLumo::ISearchPrinter::IsListEmpty());
}

TEST_F(SearchPrinterTest, ListedRecordsAreCleanCopies) {
    _tagOVS_PRINTER_ record = NetworkPrinter("Alpha", "192.0.2.1", "001122334455");
    // bytes the record leaves zero, and a text without its terminator
    std::memset(record.reserved2, 0x5A, sizeof(record.reserved2));
    // Overwrites the last byte too, so the field has no terminator left. The listed copy must give
    // up its last character for one.
    std::memset(record.serial, 'S', sizeof(record.serial));
    OVLumo::ISearchPrinter::_linux_FindCallback(record);
    _tagOVS_PRINTER_ listed;
    ASSERT_TRUE(OVLumo::ISearchPrinter::FindPrinter("Alpha", listed));
    EXPECT_EQ(listed.reserved2[0], 0);
    EXPECT_EQ(listed.reserved2[sizeof(listed.reserved2) - 1], 0);
    // strnlen stops at the field's end: a missing terminator would show as the full size here, not
    // as a read past the field.
    EXPECT_EQ(strnlen(listed.serial, sizeof(listed.serial)), sizeof(listed.serial) - 1);
    EXPECT_EQ(listed.tcpPort, 515);
}

TEST_F(SearchPrinterTest, BridgeFindsARecordUnderItsAnnouncedKey) {
    struct Row {
        const char* name;
        const char* reported;    // the key bytes the printer reported
        const wchar_t* request;  // the key a request names
        const char* address;     // the record the bridge copied; "" for none
    };
    // An escape such as \xE9 takes in as many hex digits as follow it; Z is none, so the byte ends
    // there.
    const Row rows[] = {
        // announced decoded: a byte that is no UTF-8 drops out of the key
        {"Latin-1 byte, announced key", "Alpha\xE9Z", L"AlphaZ", "192.0.2.1"},
        {"Latin-1 byte, the character it stands for", "Alpha\xE9Z", L"Alpha\u00E9Z", ""},
        {"sequence cut at the end", "Gamma\xC3", L"Gamma", "192.0.2.3"},
        {"well-formed UTF-8", "Beta\xC3\xA9", L"Beta\u00E9", "192.0.2.2"},
    };
    // Rows 0 and 1 share the same reported bytes, so one record serves both. All three records are
    // listed before the first lookup.
    OVLumo::ISearchPrinter::_linux_FindCallback(NetworkPrinter(rows[0].reported, "192.0.2.1", "1"));
    OVLumo::ISearchPrinter::_linux_FindCallback(NetworkPrinter(rows[2].reported, "192.0.2.3", "3"));
    OVLumo::ISearchPrinter::_linux_FindCallback(NetworkPrinter(rows[3].reported, "192.0.2.2", "2"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OVLumo::IPrinterLibrary bridge{orvik::String(row.request)};
        orvik::String address;
        bridge.GetIPAddress(address);
        EXPECT_EQ(address.ToUtf8(), row.address);
        // Open is expected to give 1 with a record and 0 without, so the address column decides
        // both checks.
        EXPECT_EQ(bridge.Open(), row.address[0] != 0 ? 1u : 0u);
    }
}

TEST(FoundPrinterTest, CarriesKeyNameAndType) {
    const OVLumo::FoundPrinter printer(orvik::String("Alpha"), orvik::String("ORVIK QN-200"), 256);
    // The getters are asked on the copy, so a member that copying loses shows up here.
    const OVLumo::FoundPrinter copy(printer);
    EXPECT_EQ(copy.GetId().ToUtf8(), "Alpha");
    EXPECT_EQ(copy.GetName().ToUtf8(), "ORVIK QN-200");
    EXPECT_EQ(copy.GetType(), 256);
}

}  // namespace
