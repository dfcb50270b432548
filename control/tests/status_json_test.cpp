// The default status-to-JSON converter against JSON written by hand from
// the status object's definition, compared as compact text.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "control/printer_control.h"
#include "formats/status_reply.h"
#include "formats/tests/status_reply_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;
using OVLumo::PrinterControl;

// A USB printer's attributes: usb, suppress_communication and linux.
const std::string kUsbAttributes =
    R"("attributes":{"advanced_media_settings":false,"has_default_media":false,"linux":true,)"
    R"("mac":false,"monitoring":false,"raw_bit":290,"suppress_communication":true,)"
    R"("tcpip":false,"usb":true,"windows":false})";
// Belongs to the attribute value 465, 0x1D1. It shares only bit 0x100 with the USB value 290,
// 0x122, and linux is the only flag true in both. The keys must stay in alphabetical order, since
// picojson keeps an object in a std::map and writes it sorted.
const std::string kNetworkAttributes =
    R"("attributes":{"advanced_media_settings":true,"has_default_media":true,"linux":true,)"
    R"("mac":false,"monitoring":true,"raw_bit":465,"suppress_communication":false,)"
    R"("tcpip":true,"usb":false,"windows":false})";
// The object as written when the reply has data but no field 40; the row with that field spells
// out its own. Without any reply data the key is missing altogether.
const std::string kPrinterInfo2 =
    R"("printerInfo2":{"headMode":2,"isBlowerEnabled":false,"isPWEnabled":false})";

// A unit-state object with the named flags set.
std::string State(std::initializer_list<const char*> set = {}) {
    // Sorted like the serialised object; another order would fail the text comparison.
    const char* keys[] = {"US_Cleaning", "US_End",     "US_Error", "US_NearEnd",
                          "US_Normal",   "US_Unknown", "US_Unlock"};
    std::string text = "{";
    for (const char* key : keys) {
        // US_Normal is true by itself when no flag is named. A name outside the list is ignored
        // silently, so a misspelt flag gives an object with all seven false.
        bool on = std::string(key) == "US_Normal" && set.size() == 0;
        for (const char* flag : set) on = on || std::string(flag) == key;
        text +=
            std::string(text.size() > 1 ? "," : "") + "\"" + key + "\":" + (on ? "true" : "false");
    }
    return text + "}";
}

struct JsonCase {
    const char* name;
    // Field codes with their raw data, handed to the builder in this order. Two-byte numbers have
    // the low byte first: 0x10, 0x27 is 0x2710, a paper remain of 10000, and 0x2C, 0x01 is an
    // operation time of 300.
    std::vector<std::pair<int, Bytes>> fields;  // none: no reply at all
    int attributes = 290;
    // A negative value leaves the bank unset and the key out; 0 is a bank like the others and is
    // written.
    int bank = -1;
    // Empty leaves the list unset and the key out. The codes come out in decimal, so 0x10 and 0x52
    // are expected as 16 and 82.
    std::vector<int> allErrors;
    // With both times 0 and no field 12 there is no cleaningInfo; 30 here alone gives an object
    // with just that number.
    int remainingTimeToCleaning = 0;
    // Written as current when field 12 supplies an operation time: 45 alone yields only a
    // remaining time of 0, while 45 with 300 and 30 yields all three numbers.
    int currentCleaningTime = 0;
    std::string expected;
};

std::string Convert(const JsonCase& row) {
    StatusReply reply;
    // With no fields the builder is skipped and the reply stays as constructed, which is how the
    // rows without data get their three keys.
    if (!row.fields.empty()) {
        StatusReplyBuilder builder;
        for (const auto& [code, data] : row.fields) builder.Field(code, data);
        // EXPECT, because ASSERT returns without a value and cannot stand in a function that
        // returns a string. A failed fill is reported and the conversion still runs.
        EXPECT_EQ(builder.Fill(reply), 1);
    }
    reply.SetAttributes(row.attributes);
    if (row.bank >= 0) reply.SetCurrentBank(row.bank);
    if (!row.allErrors.empty()) reply.SetAllErrors(row.allErrors);
    reply.SetRemainingTimeToCleaning(row.remainingTimeToCleaning);
    reply.SetCurrentCleaningTime(row.currentCleaningTime);
    picojson::object out;
    EXPECT_EQ(PrinterControl::Status2JSON(reply, out), 0);
    // Written without indentation and with sorted keys, so one text comparison covers the values,
    // the keys present and the absence of further ones.
    return picojson::value(out).serialize();
}

TEST(Status2JSON, RepliesAsTheStatusObject) {
    // Raw status 4 is written as status 3 in the plain rows, but other fields can change that: the
    // row with error 0x10 expects 103, the one with a job name and serial 1. Without data the raw
    // value is -65280, or -0xFF00, and the status -1.
    const Bytes idle = {4};
    // Ink bytes run colour, amount, capacity: 0, 44, 100 gives remain 40, while 45 gives 50 and 95
    // gives 100; amount 0 sets US_End. After the heater unit come groups of setting, current
    // temperature and state: 40, 38, 1 is written as it stands, but 1, 0, 0 gets state 3 although
    // its byte is 0. The job name begins at byte 5 and stops at the zero byte.
    const JsonCase cases[] = {
        // no data: the three keys only
        {"no reply",
         {},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes + R"(,"status":-1,"statusRaw":-65280})"},
        {"network attributes",
         {},
         0x1D1,
         -1,
         {},
         0,
         0,
         "{" + kNetworkAttributes + R"(,"status":-1,"statusRaw":-65280})"},
        {"status only",
         {{1, idle}},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes + "," + kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        // inks: remaining amounts in steps of 10, halves away from zero
        {"inks",
         {{1, idle},
          {15, {5, 1, 0, 44, 100, 0, 1, 1, 45, 100, 0, 1, 2, 95, 100, 0, 1, 3, 0, 50, 0}}},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes + R"(,"inkInfo":[)" +
             R"({"capacity":100,"color":0,"remain":40,"state":)" + State() + "}," +
             R"({"capacity":100,"color":1,"remain":50,"state":)" + State() + "}," +
             R"({"capacity":100,"color":2,"remain":100,"state":)" + State() + "}," +
             R"({"capacity":50,"color":3,"remain":0,"state":)" + State({"US_End"}) + "}]," +
             kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        // unit-state flags from warnings and the all-error list
        {"tank and part flags",
         {{1, idle}, {2, {0x10}}, {4, {0x20}}, {13, {55}}, {67, {'i'}}},
         290,
         -1,
         {0x10, 0x52},
         0,
         0,
         R"({"allErrors":[16,82],)" + kUsbAttributes + R"(,"error":16,)" +
             R"("mainteParts":{"clothWiper":{"remain":105,"state":)" + State({"US_Unknown"}) +
             R"(}},"mtRemain":[{"remain":55,"state":)" + State({"US_End", "US_NearEnd"}) + "}]," +
             kPrinterInfo2 + R"(,"status":103,"statusRaw":4,"warning":[32]})"},
        {"empty warning and tank fields",
         {{1, idle}, {4, {}}, {13, {}}},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes + "," + kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        // heaters
        {"heaters",
         {{1, idle}, {46, {1, 40, 38, 1, 50, 0, 0, 1, 0, 0}}},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes +
             R"(,"heaterInfo":[{"currentTemp":38,"heaterState":1,"settingTemp":40},)"
             R"({"currentTemp":0,"heaterState":0,"settingTemp":50},)"
             R"({"currentTemp":0,"heaterState":3,"settingTemp":1}],"heaterUnit":1,)" +
             kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        // paper
        {"paper",
         {{1, idle},
          {33, {1, 0x10, 0x27}},
          {73, {2, 0x64, 0x00}},
          {44, {0x40, 0x06}},
          {45, {3, 7}}},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes +
             R"(,"mediaAmountUsed":{"amountUsed":100,"unitType":2},)"
             R"("paperRemain":{"remain":10000,"unitType":1},"paperType":{"paperKind":3,"paperNo":7},)"
             R"("paperWidth":1600,)" +
             kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        // job name and serial number
        {"job and serial",
         {{1, idle},
          {25, {0, 0, 0, 0, 0, 'P', 'o', 's', 't', 'e', 'r', 0}},
          {31, {'S', 'N', '7', 0}}},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes + R"(,"jobName":"Poster",)" + kPrinterInfo2 +
             R"(,"serial":"SN7","status":1,"statusRaw":4})"},
        // what GetStatus adds
        {"bank and all errors",
         {{1, idle}, {2, {0x25}}},
         290,
         5,
         {0x11, 0x25},
         0,
         0,
         R"({"allErrors":[17,37],)" + kUsbAttributes + R"(,"currentBank":5,"error":37,)" +
             kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        {"bank 0 is written",
         {{1, idle}},
         290,
         0,
         {},
         0,
         0,
         "{" + kUsbAttributes + R"(,"currentBank":0,)" + kPrinterInfo2 +
             R"(,"status":3,"statusRaw":4})"},
        // the three cleaning forms
        {"cleaning, remaining time only",
         {{1, idle}},
         290,
         -1,
         {},
         30,
         0,
         "{" + kUsbAttributes + R"(,"cleaningInfo":{"remainingTimeToCleaning":30},)" +
             kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        {"cleaning, current time only",
         {{1, idle}},
         290,
         -1,
         {},
         0,
         45,
         "{" + kUsbAttributes + R"(,"cleaningInfo":{"remainingTimeToCleaning":0},)" +
             kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        {"cleaning with operation time",
         {{1, idle}, {12, {0x2C, 0x01}}},
         290,
         -1,
         {},
         30,
         45,
         "{" + kUsbAttributes +
             R"(,"cleaningInfo":{"current":45,"operationTime":300,"remainingTimeToCleaning":30},)" +
             kPrinterInfo2 + R"(,"status":3,"statusRaw":4})"},
        // printer information bits
        {"printerInfo2 bits",
         {{1, idle}, {40, {0x88, 0x04}}},
         290,
         -1,
         {},
         0,
         0,
         "{" + kUsbAttributes +
             R"(,"printerInfo2":{"headMode":1,"isBlowerEnabled":true,"isPWEnabled":true},)"
             R"("status":3,"statusRaw":4})"},
    };
    for (const JsonCase& row : cases) {
        EXPECT_EQ(Convert(row), row.expected) << row.name;
    }
}

// A printer's texts reach the client as UTF-8 JSON: bytes that are not
// UTF-8 are dropped one by one, well-formed text stays byte for byte.
TEST(Status2JSON, PrinterTextsKeepOnlyTheirUtf8) {
    // Marks a key that must be missing, which differs from a key with an empty text.
    const char* const kAbsent = nullptr;
    // The first serial is split into two literals because a hex escape takes in all hex digits
    // that follow, and AB1234567 would join it. In the cut sequence E3 81 lacks its third byte;
    // the s after it is no continuation byte, so two bytes go and the s stays.
    struct {
        const char* name;
        std::string job;     // job name bytes, from byte 5 of field 25
        std::string serial;  // field 31
        const char* jobName;
        const char* serialText;
    } const cases[] = {
        // a lone continuation byte
        {"continuation byte", "Po\xA7ster",
         "\xA7"
         "AB1234567",
         "Poster", "AB1234567"},
        // a sequence cut off, inside the text and at its end
        {"cut sequence", "Po\xE3\x81ster", "SN7\xE3\x81", "Poster", "SN7"},
        // overlong forms of "/" in two and three bytes
        {"overlong form", "\xC0\xAFjob", "S\xE0\x80\xAFN", "job", "SN"},
        {"byte FF", "\xFFjob\xFF", "SN\xFF", "job", "SN"},
        // nothing left: the key is left out as for an empty text
        {"nothing left", "\x80\xBF", "\xFF\xFE", kAbsent, kAbsent},
        // well-formed sequences of two, three and four bytes, unchanged
        {"multi-byte text", "P\xC3\xBCster \xE3\x81\x82 \xF0\x9F\x98\x80", "SN\xC2\xA7",
         "P\xC3\xBCster \xE3\x81\x82 \xF0\x9F\x98\x80", "SN\xC2\xA7"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Five zero bytes stand before the name. No zero byte follows it, so the end of the field
        // ends the text.
        Bytes job(5 + row.job.size(), 0);
        std::copy(row.job.begin(), row.job.end(), job.begin() + 5);
        const Bytes serial(row.serial.begin(), row.serial.end());
        StatusReply reply;
        ASSERT_EQ(StatusReplyBuilder().Field(1, {4}).Field(25, job).Field(31, serial).Fill(reply),
                  1);
        picojson::object out;
        ASSERT_EQ(PrinterControl::Status2JSON(reply, out), 0);
        for (const auto& [key, expected] :
             {std::make_pair("jobName", row.jobName), std::make_pair("serial", row.serialText)}) {
            if (expected == kAbsent) {
                EXPECT_EQ(out.count(key), 0u) << key;
            } else {
                // The count is tested before at, which throws on a missing key, and the type
                // before get. ASSERT leaves the test on failure, so the next line does not run on
                // a bad entry.
                ASSERT_TRUE(out.count(key) == 1 && out.at(key).is<std::string>()) << key;
                EXPECT_EQ(out.at(key).get<std::string>(), expected) << key;
            }
        }
    }
    // the serial number's second place takes the same rule
    StatusReply reply;
    // Field 31 is absent here, so the serial comes from field 64; its first byte A7 is dropped and
    // SN8 remains.
    ASSERT_EQ(StatusReplyBuilder().Field(1, {4}).Field(64, {0xA7, 'S', 'N', '8'}).Fill(reply), 1);
    picojson::object out;
    ASSERT_EQ(PrinterControl::Status2JSON(reply, out), 0);
    EXPECT_EQ(out.at("serial").get<std::string>(), "SN8");
}

TEST(Status2JSON, UnitStateObjectNamesEveryFlag) {
    // The single-bit rows tie each bit to one flag. 0x3F is all six together, and US_Normal is
    // true for 0 alone.
    const struct {
        int bits;
        std::string expected;
    } cases[] = {
        {0x00, State()},
        {0x01, State({"US_NearEnd"})},
        {0x02, State({"US_End"})},
        {0x04, State({"US_Unlock"})},
        {0x08, State({"US_Unknown"})},
        {0x10, State({"US_Error"})},
        {0x20, State({"US_Cleaning"})},
        {0x3F,
         State({"US_NearEnd", "US_End", "US_Unlock", "US_Unknown", "US_Error", "US_Cleaning"})},
    };
    for (const auto& row : cases) {
        picojson::object out;
        // Called directly, without a reply, which also reaches US_Unlock, US_Error and
        // US_Cleaning; no status row above expects these as true.
        PrinterControl::MakeUnitStateJSON(row.bits, out);
        EXPECT_EQ(picojson::value(out).serialize(), row.expected) << row.bits;
    }
}

}  // namespace
