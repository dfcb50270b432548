// Status sheets over the fake bridge: how each item type is decoded, the walk
// over a category's items and its failures, and the walk over categories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/printer_control_kelvane.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::SentCommand;
using controlfakes::TestPrinterControl;
using controltest::Bytes;
using controltest::Concat;
using controltest::KeyOf;
using controltest::PsReply;
using controltest::ToBytes;
using Category = OVLumo::PrinterControl::StatusSheetCategoryDefinition_t;

// The length is 2, low byte first, and covers the 01 and the category.
Bytes Query(unsigned char category) {
    return {'s', 's', 0x02, 0x00, 0x01, category};
}

// "ss:" 01, the category, the count of item bytes (the items' own size
// unless given), the items.
Bytes SheetReply(unsigned char category, const Bytes& items, int count = -1) {
    // A given count may disagree with the items, which is how the failure rows make broken
    // replies. The 7 head bytes follow PsReply's 9-byte header, so the items start at offset 16.
    if (count < 0) count = static_cast<int>(items.size());
    const Bytes head = {'s',
                        's',
                        ':',
                        0x01,
                        category,
                        static_cast<unsigned char>(count),
                        static_cast<unsigned char>(count >> 8)};
    return Concat(Concat(PsReply(""), head), items);
}

// One item: key, length, value bytes.
Bytes ItemBytes(unsigned char key, const Bytes& value) {
    // The length is a single byte, so a value may have at most 255 bytes; a longer one would have
    // its length cut by the cast and no longer agree with the bytes that follow.
    return Concat({key, static_cast<unsigned char>(value.size())}, value);
}

std::string Json(const picojson::value& value) {
    // picojson keeps the members of an object in a std::map, so they come out sorted by name and
    // the text can be compared as a whole.
    return value.serialize();
}

class StatusSheetTest : public ::testing::Test {
protected:
    std::string Idle(const std::string& name) {
        key = KeyOf(name);
        bridge.SetStatus(key, controltest::StatusBytes(4, "SN4711"));
        return key;
    }

    // The category's "data" as the control object reads it from the reply.
    std::string DecodedData(unsigned char category, const Bytes& items) {
        // The counter gives each call a printer of its own; rows of the same category would
        // otherwise share one reply and one record.
        Idle("category " + std::to_string(category) + " " + std::to_string(counter++));
        bridge.Reply(key, Query(category), SheetReply(category, items));
        TestPrinterControl control(key);
        std::vector<picojson::value> sheets;
        EXPECT_EQ(0, control.GetStatusSheetInfo(sheets, category));
        // A fatal gtest ASSERT cannot be used in a function that returns a value, so a missing
        // sheet comes back as a text that matches no row, and an empty vector is not indexed.
        if (sheets.size() != 1) return "no sheet";
        return Json(sheets[0].get("data"));
    }

    FakeBridge bridge;
    std::string key;
    int counter = 0;
};

// Numbers are unsigned and little-endian: 10 27 00 00 is 0x2710, or 10000. A date is six bytes,
// each written as two decimal digits, so 18 0C 1F 17 3B 3B gives 241231235959; address parts are
// padded to three digits. Bit lists start at the lowest bit, so 05 sets entries 0 and 2. Where the
// length decides the count, 12 bytes are two dates and 6 bytes three numbers. An item that is not
// described or does not fit is kept as hex in rawValue, and the result is still 0.
TEST_F(StatusSheetTest, ItemsAreDecodedByTheirCategorysDefinition) {
    const std::string second(45, 'b');
    struct {
        const char* name;
        unsigned char category;
        Bytes item;
        std::string expected;
    } const cases[] = {
        {"number of four bytes", 3, ItemBytes(1, {0x10, 0x27, 0x00, 0x00}),
         R"([{"key":1,"value":10000}])"},
        {"number of two bytes", 1, ItemBytes(2, {0x34, 0x12}), R"([{"key":2,"value":4660}])"},
        {"largest number", 1, ItemBytes(14, {0xFF, 0xFF, 0xFF, 0xFF}),
         R"([{"key":14,"value":4294967295}])"},
        {"date and time", 0, ItemBytes(1, {0x18, 0x0C, 0x1F, 0x17, 0x3B, 0x3B}),
         R"([{"key":1,"value":"241231235959"}])"},
        {"address", 0, ItemBytes(7, {0xC0, 0xA8, 0x01, 0x05}),
         R"([{"key":7,"value":"192.168.001.005"}])"},
        {"bit list", 1, ItemBytes(13, {0x05}),
         R"([{"key":13,"value":[true,false,true,false,false,false,false,false]}])"},
        {"bit list of eight in two bytes", 4, ItemBytes(3, {0x80, 0xFF}),
         R"([{"key":3,"value":[false,false,false,false,false,false,false,true]}])"},
        {"two dates from the length", 5,
         ItemBytes(1, {0x18, 0x01, 0x02, 0x03, 0x04, 0x05, 0x19, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}),
         R"([{"key":1,"value":["240102030405","251011121314"]}])"},
        {"numbers from the length", 7, ItemBytes(1, {0x01, 0x00, 0x02, 0x00, 0x00, 0x01}),
         R"([{"key":1,"value":[1,2,256]}])"},
        {"eight numbers", 4, ItemBytes(4, {1, 2, 3, 4, 5, 6, 7, 8}),
         R"([{"key":4,"value":[1,2,3,4,5,6,7,8]}])"},
        {"text of any length", 0, ItemBytes(2, ToBytes("A-12")), R"([{"key":2,"value":"A-12"}])"},
        // a text's bytes that are not UTF-8 are dropped, the rest kept as it is
        {"text with bytes that are not UTF-8", 0,
         ItemBytes(2, {'A', 0xA7, '-', 0xE3, 0x81, '1', 0xC0, 0xAF, '2', 0xFF}),
         R"([{"key":2,"value":"A-12"}])"},
        {"text in UTF-8 with a zero byte", 0, ItemBytes(2, {'A', 0xC3, 0xBC, 0x00, 'B'}),
         "[{\"key\":2,\"value\":\"A\xC3\xBC\\u0000B\"}]"},
        {"two texts", 0, ItemBytes(6, ToBytes(std::string(45, 'a') + second)),
         R"([{"key":6,"value":[")" + std::string(45, 'a') + R"(",")" + second + R"("]}])"},
        {"key not described", 2, ItemBytes(99, {0x0A, 0xBB, 0x3B, 0x0C}),
         R"([{"key":99,"rawValue":"0ABB3B0C"}])"},
        {"length not fitting", 3, ItemBytes(1, {0x10, 0x27}), R"([{"key":1,"rawValue":"1027"}])"},
        {"date of five bytes", 0, ItemBytes(5, {1, 2, 3, 4, 5}),
         R"([{"key":5,"rawValue":"0102030405"}])"},
        {"bit list too short", 1, ItemBytes(13, {}), R"([{"key":13,"rawValue":""}])"},
        {"dates not a multiple of six", 6, ItemBytes(1, {1, 2, 3, 4, 5, 6, 7}),
         R"([{"key":1,"rawValue":"01020304050607"}])"},
        {"no items", 2, {}, "[]"},
        {"undescribed item between two described", 2,
         Concat(Concat(ItemBytes(1, {7}), ItemBytes(40, {0xFE, 0x01})), ItemBytes(5, {9})),
         R"([{"key":1,"value":7},{"key":40,"rawValue":"FE01"},{"key":5,"value":9}])"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, DecodedData(row.category, row.item));
    }
}

// An item of the given key and length, its value bytes all 0xAB.
Bytes Filler(unsigned char key, int length) {
    return ItemBytes(key, Bytes(length, 0xAB));
}

// The two items are 01 01 07 02 01 08, six bytes. A count of 5 cuts into the second value, so one
// item is kept; 7 leaves a lone byte where an item header needs two, so both are kept; 1 leaves
// none. These rows give 29 along with the data read so far, while an absent reply, or one that is
// not this category's sheet, leaves the object empty.
TEST_F(StatusSheetTest, CategoryFailuresKeepTheItemsReadBefore) {
    const Bytes twoItems = Concat(ItemBytes(1, {7}), ItemBytes(2, {8}));
    Bytes reachingPastBuffer = twoItems;
    // Each filler takes 2 + 255 = 257 bytes. Starting at offset 22 they end at 279, 536, 793 and
    // 1050, so the last one reaches past 1024. Key 40 is not described in category 2, so the first
    // three count as raw items.
    for (int i = 0; i < 4; ++i) reachingPastBuffer = Concat(reachingPastBuffer, Filler(40, 255));
    struct {
        const char* name;
        Bytes reply;  // empty: the query goes unanswered
        long result;
        int items;  // -1: no category object
    } const cases[] = {
        {"no reply", {}, 28, -1},
        {"not available", PsReply("ss:NA;\f"), 29, -1},
        {"other category", SheetReply(3, twoItems), 29, -1},
        {"other echo", Concat(PsReply("sx:"), Bytes{0x01, 0x02, 0x06, 0x00}), 29, -1},
        {"other header", Concat(ToBytes("@BDC ST\r\nss:"), Bytes{0x01, 0x02, 0x06, 0x00}), 29, -1},
        {"count ends inside an item", SheetReply(2, twoItems, 5), 29, 1},
        {"count ends inside an item header", SheetReply(2, twoItems, 7), 29, 2},
        {"count of one byte", SheetReply(2, twoItems, 1), 29, 0},
        // 4 x 257 bytes from offset 22 cross the 1024-byte reply in the fourth
        {"count past the reply", SheetReply(2, reachingPastBuffer, 0xFFFF), 29, 5},
        // the zero fill behind a short reply is no item: ";\f" read as a key
        // and a length of 12 runs past the bytes received
        {"count past the bytes received",
         SheetReply(2, Concat(ItemBytes(1, {1, 2, 3, 4}), ToBytes(";\f")), 20), 29, 1},
        {"count of zero", SheetReply(2, twoItems, 0), 0, 0},
        {"count of exactly the items", SheetReply(2, twoItems), 0, 2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Idle(row.name);
        if (!row.reply.empty()) bridge.Reply(key, Query(2), row.reply);
        TestPrinterControl control(key);
        const Category& definition = control.GetStatusSheetCategoryDefinitions()[2];
        // The definitions are picked by position, so this makes sure that entry 2 is category 2
        // before its query is compared.
        ASSERT_EQ(2, definition.category);
        picojson::object sheet;
        EXPECT_EQ(row.result, control.GetStatusSheetCategory(definition, sheet));
        if (row.items < 0) {
            EXPECT_TRUE(sheet.empty());
        } else {
            ASSERT_TRUE(sheet["data"].is<picojson::array>());
            EXPECT_EQ(row.items, static_cast<int>(sheet["data"].get<picojson::array>().size()));
            EXPECT_EQ(2.0, sheet["category"].get<double>());
        }
        const std::vector<SentCommand> sent = bridge.Sent(key);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(Query(2), sent[0].bytes);
    }
}

// A definition that cannot be applied does not fall back to rawValue, as an unfitting length does.
// It ends the walk with 27 when the item of key 1 is reached; the item of key 9, read before it,
// stays.
TEST_F(StatusSheetTest, DefinitionWithoutCountNeedsASizeAndNoBitList) {
    const Bytes items = Concat(ItemBytes(9, {1}), ItemBytes(1, {2, 3}));
    const Category cases[] = {{2, {{1, 4, 0, 0}}}, {2, {{1, 1, 0, 0}}}, {2, {{1, 0, -1, 0}}}};
    for (const Category& definition : cases) {
        SCOPED_TRACE(definition.items[0].type);
        Idle("type " + std::to_string(definition.items[0].type) + " count " +
             std::to_string(definition.items[0].count));
        bridge.Reply(key, Query(2), SheetReply(2, items));
        TestPrinterControl control(key);
        picojson::object sheet;
        EXPECT_EQ(27, control.GetStatusSheetCategory(definition, sheet));
        EXPECT_EQ(R"([{"key":9,"rawValue":"01"}])", Json(sheet["data"]));
    }
}

// What was read before a failure is kept: with category 3 unanswered, the sheets 0, 1 and 2 are
// there and the result is 28. A category that is not defined is no error; it gives 0, no sheet and
// no query.
TEST_F(StatusSheetTest, WalkOverCategories) {
    struct {
        const char* name;
        int category;
        int failing;  // category whose query goes unanswered, or -1
        long result;
        std::vector<int> sheets;
    } const cases[] = {
        {"every category", -1, -1, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"one category", 3, -1, 0, {3}},
        {"no such category", 9, -1, 0, {}},
        {"failure stops the walk", -1, 3, 28, {0, 1, 2}},
        {"failure of the one asked", 5, 5, 28, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Idle(row.name);
        for (unsigned char category = 0; category < 8; ++category) {
            if (category != row.failing) {
                bridge.Reply(key, Query(category), SheetReply(category, ItemBytes(1, {})));
            }
        }
        TestPrinterControl control(key);
        std::vector<picojson::value> sheets;
        EXPECT_EQ(row.result, control.GetStatusSheetInfo(sheets, row.category));
        std::vector<int> categories;
        for (const picojson::value& sheet : sheets) {
            categories.push_back(static_cast<int>(sheet.get("category").get<double>()));
        }
        EXPECT_EQ(row.sheets, categories);
        std::vector<Bytes> sent;
        for (const SentCommand& command : bridge.Sent(key)) sent.push_back(command.bytes);
        std::vector<Bytes> expected;
        for (int category : row.sheets) expected.push_back(Query(category));
        // The query that failed was sent as well, and none after it, so the record is the sheets
        // read plus this one.
        if (row.failing >= 0) expected.push_back(Query(row.failing));
        EXPECT_EQ(expected, sent);
    }
}

// The open check belongs to reading a category and not to the start of the call: asking for the
// undefined category 9 gives 0 even on this printer, while -1 gives 33. A reply is set up, so 33
// cannot come from a missing answer.
TEST_F(StatusSheetTest, NotOpenAnswersWithoutQuery) {
    Idle("not open");
    bridge.Printer(key).known = false;
    bridge.Reply(key, Query(0), SheetReply(0, {}));
    TestPrinterControl control(key);
    std::vector<picojson::value> sheets;
    EXPECT_EQ(33, control.GetStatusSheetInfo(sheets, -1));
    EXPECT_TRUE(sheets.empty());
    EXPECT_EQ(0, control.GetStatusSheetInfo(sheets, 9));
    EXPECT_TRUE(bridge.Sent(key).empty());
}

// Key 2 of category 3 is described for this class, and its bytes 01 00 00 01, read low byte first,
// are 0x01000001, or 16777217.
TEST_F(StatusSheetTest, KelvaneReadsItsOwnCategories) {
    Idle("kelvane");
    bridge.Reply(
        key, Query(3),
        SheetReply(3, Concat(ItemBytes(1, {0x10, 0x27, 0, 0}), ItemBytes(2, {1, 0, 0, 1}))));
    bridge.Reply(key, Query(1), SheetReply(1, Concat(ItemBytes(15, {3}), ItemBytes(22, {4}))));
    PrinterControlKelvane control(key);
    std::vector<picojson::value> sheets;
    ASSERT_EQ(0, control.GetStatusSheetInfo(sheets, 3));
    // Sheets are appended, so the second call leaves the first sheet in place and the order is
    // that of the calls, 3 before 1.
    ASSERT_EQ(0, control.GetStatusSheetInfo(sheets, 1));
    EXPECT_EQ(R"([{"category":3,"data":[{"key":1,"value":10000},{"key":2,"value":16777217}]},)"
              R"({"category":1,"data":[{"key":15,"value":3},{"key":22,"value":4}]}])",
              Json(picojson::value(picojson::array(sheets.begin(), sheets.end()))));
    // the base's category 3 has no key 2
    TestPrinterControl base(key + " base");
    // No printer was set up under this key: the definitions belong to the object and can be read
    // without one.
    EXPECT_EQ(1u, base.GetStatusSheetCategoryDefinitions()[3].items.size());
}

}  // namespace
