// The Tavrin and Kelvane media codecs: the shared 63-byte record with its
// 16-bit threshold, the two bytes where the families differ, the fix-ups of
// the read-back copy and both default-media replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/media_settings_kelvane.h"
#include "formats/media_settings_tavrin.h"
#include "formats/tests/media_reply_builder.h"

namespace {

using media_test::Bytes;
using media_test::TextBytes;

// The low byte of each code is byte 0 of the record: 82 is 0x52 and 84 is 0x54, the two values
// WideRecord starts with.
const int kTavrin = 82;
const int kKelvane = 84;

// picojson::parse returns an error text that is empty on success. EXPECT_EQ does not stop the
// function, so the JSON passed in has to be an object for get to work. The object comes back by
// value, so a test can change its copy freely.
picojson::object Parse(const std::string& json) {
    picojson::value value;
    EXPECT_EQ("", picojson::parse(value, json)) << json;
    return value.get<picojson::object>();
}

// Every key of both families, each value distinct; the heater keys are
// neither written nor read.
const char kWideMedia[] = R"({"version":0,"No":4,"BaseMedia":1,"PlatenGap":2,
    "PreHeaterTemperature":30,"PlatenHeaterTemperature":40,"AfterHeaterTemperature":50,
    "DryTime":6,"DryFeed":7,"Blower":8,"Tension":9,"PaperSuction":10,"CarriageMovement":11,
    "PrintMultipleLayers":12,"MediaFeedSpeed":13,"PressureRollerLoad":14,"RemoveSkew":15,
    "WindingUpTension":16,"BlankAreaFeed":18,"PreventSticking":19,"PeriodicCLCycle":17,
    "CLCycleMode":1,"CLCycleThreshold":300,"MediaID":305419896,"ColorShadingReducation":20,
    "MediaName":"Wide roll"})";

// The record of kWideMedia: Tavrin leaves bytes 18 and 29 at 0xFF.
Bytes WideRecord(bool kelvane) {
    // The list has to stay 31 bytes long, offsets 0 to 30, because the name is appended right
    // behind it. Numbers wider than a byte are stored low byte first: 300 is 0x012C and becomes 2C
    // 01, and media ID 305419896 is 0x12345678 and becomes 78 56 34 12.
    Bytes record = {
        static_cast<unsigned char>(kelvane ? 0x54 : 0x52),
        0x04,
        0x00,  // model, number, kind
        0x01,
        0x02,
        0xFF,
        0xFF,  // base, gap, heaters
        0x32,
        0x06,
        0x07,
        0x08,
        0x09,
        0x0A,
        0x0B,
        0x0C,
        0x0D,
        0x0E,
        0x0F,                                               // after heater .. skew
        static_cast<unsigned char>(kelvane ? 0x10 : 0xFF),  // winding-up tension
        0x12,
        0x13,  // blank feed, sticking
        0x11,
        0x01,
        0x2C,
        0x01,  // cycle, mode, 300
        0x78,
        0x56,
        0x34,
        0x12,                                               // media ID
        static_cast<unsigned char>(kelvane ? 0x14 : 0xFF),  // colour shading
        0x00,                                               // update counter
    };
    const Bytes name = TextBytes("Wide roll");
    record.insert(record.end(), name.begin(), name.end());
    // The name field runs from offset 31 to 62. "Wide roll" fills 9 of its 32 bytes and spaces
    // fill the other 23.
    record.resize(63, ' ');
    return record;
}

// The object is taken by value, so the caller's media stays as it was and calls can be nested to
// change several keys. An existing key is overwritten and a new one is added.
picojson::object With(picojson::object media, const std::string& key, double value) {
    media[key] = picojson::value(value);
    return media;
}

// Erasing a key that is not there does nothing, so a misspelt key would leave the media complete
// and the case would test something else.
picojson::object Without(picojson::object media, const std::string& key) {
    media.erase(key);
    return media;
}

struct Family {
    const char* name;
    // A reference to the shared interface lets one loop run the same checks on both codecs; the
    // codec objects have to outlive the table.
    const MediaSettings& codec;
    int modelCode;
    // Selects the expected bytes and keys in the tests; the codec itself is not given this flag.
    bool kelvane;
};

// The codecs stand before kFamilies because its rows bind references to them.
const MediaSettingsTavrin kTavrinCodec;
const MediaSettingsKelvane kKelvaneCodec;
const Family kFamilies[] = {
    {"Tavrin", kTavrinCodec, kTavrin, false},
    {"Kelvane", kKelvaneCodec, kKelvane, true},
};

TEST(WideMediaSettingsWrite, WholeCommandFromTheLayout) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Bytes command;
        Bytes record;
        ASSERT_EQ(0,
                  family.codec.Json2Command(family.modelCode, Parse(kWideMedia), command, &record));
        // These nine bytes precede the record, so record offset k is command offset 9 + k and the
        // whole command is 9 + 63 = 72 bytes.
        const Bytes head = {'E', 'X', 0x44, 0, 0, 0, 0, 0, 0x1B};
        // An ASSERT here, not an EXPECT, because the iterators below step 9 bytes into the command
        // and would be invalid on a shorter one.
        ASSERT_EQ(72u, command.size());
        EXPECT_EQ(head, Bytes(command.begin(), command.begin() + 9));
        EXPECT_EQ(WideRecord(family.kelvane), Bytes(command.begin() + 9, command.end()));
        // The optional output holds the bare record, the same bytes as the command without its
        // head.
        EXPECT_EQ(WideRecord(family.kelvane), record);
    }
}

// One cleaning-cycle setting, the four bytes it is written as, and the values a read of those
// bytes gives. The JSON values are doubles because picojson holds numbers that way.
struct CycleCase {
    const char* name;
    double cycle;
    double mode;
    double threshold;
    // In order: cycle, mode, low byte and high byte of the threshold.
    Bytes written;  // record offsets 21 to 24
    double modeRead;
    double thresholdRead;
};

TEST(WideMediaSettingsWrite, CleaningCycleRoundTrips) {
    // Mode and threshold count only while the cycle is 17. 70000 is 0x11170; its low 16 bits are
    // 0x1170, stored as 70 11 and read back as 4464. An unused threshold is FF FF, which reads as
    // 65535.
    const CycleCase cases[] = {
        {"mode 254 switches the threshold off", 17, 254, 300, {0x11, 0xFE, 0xFF, 0xFF}, 254, 65535},
        {"threshold 300", 17, 1, 300, {0x11, 0x01, 0x2C, 0x01}, 1, 300},
        {"threshold 70000 keeps 16 bits", 17, 1, 70000, {0x11, 0x01, 0x70, 0x11}, 1, 4464},
        {"cycle 3", 3, 1, 300, {0x03, 0xFF, 0xFF, 0xFF}, 255, 65535},
    };
    for (const Family& family : kFamilies) {
        for (const CycleCase& row : cases) {
            SCOPED_TRACE(std::string(family.name) + ", " + row.name);
            // All three keys are set in each row, so no row depends on the cycle values in
            // kWideMedia.
            const picojson::object media =
                With(With(With(Parse(kWideMedia), "PeriodicCLCycle", row.cycle), "CLCycleMode",
                          row.mode),
                     "CLCycleThreshold", row.threshold);
            Bytes command;
            Bytes written;
            ASSERT_EQ(0, family.codec.Json2Command(family.modelCode, media, command, &written));
            EXPECT_EQ(row.written, Bytes(written.begin() + 21, written.begin() + 25));
            picojson::object read;
            Bytes readBack;
            // The bytes just written are fed back as a printer's reply, so writer and reader are
            // checked against each other as well as against the table.
            ASSERT_EQ(0,
                      family.codec.Reply2Json(family.modelCode, media_test::HexRecordReply(written),
                                              read, &readBack));
            // The read-back copy has to equal the written record byte for byte, or a comparison of
            // the two would report a change where there is none.
            EXPECT_EQ(written, readBack);
            EXPECT_EQ(row.modeRead, read.at("CLCycleMode").get<double>());
            EXPECT_EQ(row.thresholdRead, read.at("CLCycleThreshold").get<double>());
        }
    }
}

TEST(WideMediaSettingsWrite, RequiredKeysPerFamily) {
    // Expected results are 0 for success and 27 for an invalid parameter. Where the columns
    // differ, only Kelvane reads the key: Tavrin accepts even 1e300 for colour shading. The heater
    // keys may be absent in both families. With cycle 3 neither mode nor threshold is looked up,
    // but with cycle 17 the threshold has to be a readable number even when mode 254 discards it.
    struct {
        const char* name;
        picojson::object media;
        long tavrin;
        long kelvane;
    } const cases[] = {
        {"no winding-up tension", Without(Parse(kWideMedia), "WindingUpTension"), 0, 27},
        {"no colour shading", Without(Parse(kWideMedia), "ColorShadingReducation"), 0, 27},
        {"no heaters",
         Without(Without(Parse(kWideMedia), "PreHeaterTemperature"), "PlatenHeaterTemperature"), 0,
         0},
        {"mode 254 without a threshold",
         Without(With(Parse(kWideMedia), "CLCycleMode", 254), "CLCycleThreshold"), 27, 27},
        {"cycle 3 without mode and threshold",
         Without(Without(With(Parse(kWideMedia), "PeriodicCLCycle", 3), "CLCycleMode"),
                 "CLCycleThreshold"),
         0, 0},
        {"threshold 1e300", With(Parse(kWideMedia), "CLCycleThreshold", 1e300), 27, 27},
        {"colour shading 1e300", With(Parse(kWideMedia), "ColorShadingReducation", 1e300), 0, 27},
        {"no blank-area feed", Without(Parse(kWideMedia), "BlankAreaFeed"), 27, 27},
        {"version 1", With(Parse(kWideMedia), "version", 1), 27, 27},
    };
    for (const auto& row : cases) {
        for (const Family& family : kFamilies) {
            SCOPED_TRACE(std::string(family.name) + ", " + row.name);
            // The one byte already in the buffer shows what happens to old content: a failure
            // leaves the size at 1, and a success gives 72 and not 73, so the command replaces the
            // content and is not appended to it.
            Bytes command = {5};
            // A null record pointer is allowed; the copy of the record is optional.
            const long result =
                family.codec.Json2Command(family.modelCode, row.media, command, nullptr);
            EXPECT_EQ(family.kelvane ? row.kelvane : row.tavrin, result);
            EXPECT_EQ(result == 0 ? 72u : 1u, command.size());
        }
    }
}

TEST(WideMediaSettingsRead, KeysAndCopyPerFamily) {
    // Starts from the Kelvane record, then gets values in the special bytes that differ from what
    // a write puts there, so a byte that is kept can be told from one that is reset.
    Bytes printed = WideRecord(true);
    printed[5] = 0x21;  // heaters and Tavrin's byte 18 come back as sent
    printed[18] = 0x22;
    printed[29] = 0x23;
    // An update counter other than 0 has to appear in the JSON but not in the copy.
    printed[30] = 9;
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        // The reader refuses a record whose first byte is not its own model code, so this byte
        // follows the family.
        printed[0] = static_cast<unsigned char>(family.modelCode);
        picojson::object media;
        Bytes copy;
        ASSERT_EQ(0, family.codec.Reply2Json(family.modelCode, media_test::HexRecordReply(printed),
                                             media, &copy));
        // The heater byte 0x21 and byte 18 stay as sent in both families. The counter goes back to
        // 0, and byte 29 goes back to 0xFF for Tavrin only.
        Bytes expected = printed;
        expected[30] = 0;
        expected[29] = family.kelvane ? 0x23 : 0xFF;
        EXPECT_EQ(expected, copy);
        EXPECT_EQ(9, media.at("updatedCount").get<double>());
        EXPECT_EQ("Wide roll", media.at("MediaName").get<std::string>());
        EXPECT_EQ(305419896, media.at("MediaID").get<double>());
        EXPECT_EQ(19, media.at("PreventSticking").get<double>());
        EXPECT_EQ(0u, media.count("PreHeaterTemperature") + media.count("PlatenHeaterTemperature"));
        // Tavrin gives no key for bytes 18 and 29, although both hold ordinary values here.
        EXPECT_EQ(family.kelvane, media.count("WindingUpTension") == 1);
        EXPECT_EQ(family.kelvane, media.count("ColorShadingReducation") == 1);
        if (family.kelvane) {
            EXPECT_EQ(0x22, media.at("WindingUpTension").get<double>());
            EXPECT_EQ(0x23, media.at("ColorShadingReducation").get<double>());
        }
    }
}

TEST(WideMediaSettingsRead, MalformedReplies) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Bytes record = WideRecord(family.kelvane);
        // The rows follow the order of the reader's checks. 82 bytes fail the minimum length with
        // 27. 83 bytes pass it, but the cut text is an unexpected reply, 29. Records of 62 or 59
        // bytes are too short for this layout, also 29. The other family's record is complete but
        // has the wrong model byte, which gives 27.
        const struct {
            const char* name;
            Bytes reply;
            long result;
        } cases[] = {
            {"82 bytes", media_test::Sized(media_test::HexRecordReply(record), 82), 27},
            {"83 bytes, cut", media_test::Sized(media_test::HexRecordReply(record), 83), 29},
            {"record of 62 bytes", media_test::HexRecordReply(media_test::Sized(record, 62)), 29},
            {"Sign record", media_test::HexRecordReply(media_test::Sized(record, 59)), 29},
            {"not available", media_test::NotAvailableRecordReply({record[0], 4, 0}), 29},
            {"the other family", media_test::HexRecordReply(WideRecord(!family.kelvane)), 27},
        };
        for (const auto& row : cases) {
            SCOPED_TRACE(row.name);
            picojson::object media;
            // Filled beforehand to show that the copy is emptied even when the length check fails
            // first.
            Bytes copy = {1};
            EXPECT_EQ(row.result,
                      family.codec.Reply2Json(family.modelCode, row.reply, media, &copy));
            // Values are added only after the last check, so a refused reply leaves no partial
            // media behind.
            EXPECT_TRUE(media.empty());
            EXPECT_TRUE(copy.empty());
        }
    }
}

// Reply offsets 15 to 37.
Bytes WideDefaultValues() {
    // The two 0xAA bytes sit at offsets 17 and 18, which the reader skips. The eleven common
    // values follow from 19, beginning with 50. The last byte, 20, is offset 37 and is used by
    // Kelvane only.
    return {1,  2,  0xAA, 0xAA, 50, 6,  7,  8,   9,    10,   11, 12,
            13, 14, 15,   16,   18, 19, 17, 254, 0x3B, 0x0C, 20};
}

TEST(WideMediaSettingsDefaultMedia, TavrinReadsItsName) {
    picojson::object media;
    // Cutting the list to 22 values drops the colour shading, so the values end with the threshold
    // at offsets 35 and 36.
    const Bytes reply = media_test::DefaultMediaReply(media_test::Sized(WideDefaultValues(), 22),
                                                      "Default wide", true);
    ASSERT_EQ(0, kTavrinCodec.DefaultMediaReply2Json(reply, media));
    EXPECT_EQ("Default wide", media.at("MediaName").get<std::string>());
    EXPECT_EQ(254, media.at("CLCycleMode").get<double>());  // taken as they come
    // The threshold is kept although the mode is 254; a record read would report 65535 for the
    // same pair.
    EXPECT_EQ(0x0C3B, media.at("CLCycleThreshold").get<double>());
    EXPECT_EQ(0u, media.count("WindingUpTension") + media.count("ColorShadingReducation"));
    // Base media, platen gap, the eleven common values, blank feed, sticking and the three cycle
    // values make 18; the name is the 19th. There is no number, version, media ID or update
    // counter.
    EXPECT_EQ(19u, media.size());

    picojson::object unread;
    EXPECT_EQ(27, kTavrinCodec.DefaultMediaReply2Json(media_test::Sized(reply, 114), unread));
    // 115 bytes meet the minimum but cut the reply before its end. The threshold bytes 3B 0C are
    // still in it and are not accepted as the end mark.
    EXPECT_EQ(29, kTavrinCodec.DefaultMediaReply2Json(media_test::Sized(reply, 115), unread));
    // Result 12 is particular to default media; a record read answers 29 when the record is not
    // available.
    EXPECT_EQ(12, kTavrinCodec.DefaultMediaReply2Json(media_test::NotAvailableDefaultMediaReply(),
                                                      unread));
    EXPECT_TRUE(unread.empty());
}

TEST(WideMediaSettingsDefaultMedia, KelvaneHasNoName) {
    // The threshold bytes 3B 0C are an end mark, so the 38 bytes are a whole reply.
    const Bytes reply = media_test::DefaultMediaReply(WideDefaultValues(), "", false, 38);
    picojson::object media;
    ASSERT_EQ(0, kKelvaneCodec.DefaultMediaReply2Json(reply, media));
    EXPECT_EQ(0u, media.count("MediaName"));
    EXPECT_EQ(16, media.at("WindingUpTension").get<double>());
    EXPECT_EQ(20, media.at("ColorShadingReducation").get<double>());
    // Offset 29 is the last common value and 30 the winding-up tension, so together with the check
    // for 16 this would catch a shift by one.
    EXPECT_EQ(15, media.at("RemoveSkew").get<double>());
    // The same 18 values as Tavrin, plus winding-up tension and colour shading in place of the
    // name.
    EXPECT_EQ(20u, media.size());

    picojson::object unread;
    // 37 bytes end just before the colour shading at offset 37.
    EXPECT_EQ(27, kKelvaneCodec.DefaultMediaReply2Json(media_test::Sized(reply, 37), unread));
    EXPECT_EQ(12, kKelvaneCodec.DefaultMediaReply2Json(media_test::NotAvailableDefaultMediaReply(),
                                                       unread));
    EXPECT_TRUE(unread.empty());
}

}  // namespace
