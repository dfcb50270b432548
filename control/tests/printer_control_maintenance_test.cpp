// The maintenance operations over the fake bridge: the bytes each sends,
// its send mode and wait-reply flag, the refused arguments, the nozzle-check
// job and the cleaning-value query.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/tests/media_control_fixture.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::SentCommand;
using controltest::KeyOf;
using media_control_test::Bytes;
using media_control_test::IdleStatus;
using media_control_test::SignControl;

// The parser returns its error text, so an empty string means success. On broken JSON the failure
// is recorded and the get that follows raises, because the value is not an object.
picojson::object Parse(const std::string& json) {
    picojson::value value;
    EXPECT_EQ("", picojson::parse(value, json)) << json;
    return value.get<picojson::object>();
}

// One call on a fresh printer and what must come of it.
struct CommandCase {
    const char* name;
    // A plain function pointer: the lambdas in the table can capture nothing and carry their
    // arguments as literals.
    long (*run)(SignControl& control);
    long result;
    Bytes sent;  // empty: nothing sent
    // Compared only for rows that send something; the 0 in refused rows has no meaning.
    int mode;
};

long Cleaning(SignControl& control, int target, int type) {
    return control.HeadCleaning(target, type);
}

// Goes through real JSON text, so the numbers reach the method as doubles. This is what lets a row
// pass 1e300, which no int could hold.
long Multiple(SignControl& control, const char* json) {
    return control.MultipleHeadCleaning(Parse(json));
}

// The last cleaning byte is the low 8 bits of target plus type: 0xC0 + 0x50 = 0x110 gives 0x10.
// Nozzle rows become a 16-bit mask, low byte first: rows 0, 3 and 15 give 0x8009, sent as 09 80.
// Strength and row are cut to 8 bits before their range checks, so 257 counts as strength 1 and
// 256 as row 0, and a row named twice sets its bit once. The buzzer byte is inverted: 0 turns it
// on, 1 off.
const CommandCase kCommands[] = {
    // head cleaning: target + type, four targets
    {"cleaning 0x10 type 2",
     [](SignControl& c) { return Cleaning(c, 0x10, 2); },
     0,
     {'C', 'H', 0x02, 0x00, 0x00, 0x12},
     1},
    {"cleaning 0xC0 type 0x50",
     [](SignControl& c) { return Cleaning(c, 0xC0, 0x50); },
     0,
     {'C', 'H', 0x02, 0x00, 0x00, 0x10},
     1},
    {"cleaning target 0x30", [](SignControl& c) { return Cleaning(c, 0x30, 0); }, 27, {}, 0},
    // a type whose sum with the target does not fit an int: its low 8 bits
    {"cleaning 0xC0 type INT_MAX",
     [](SignControl& c) { return Cleaning(c, 0xC0, INT_MAX); },
     0,
     {'C', 'H', 0x02, 0x00, 0x00, 0xBF},
     1},
    // a sum that fits keeps its byte, a negative one too
    {"cleaning 0x10 type -1",
     [](SignControl& c) { return Cleaning(c, 0x10, -1); },
     0,
     {'C', 'H', 0x02, 0x00, 0x00, 0x0F},
     1},
    // cleaning of nozzle rows
    {"rows 0, 3, 15",
     [](SignControl& c) { return Multiple(c, R"({"Strength":2,"Nozzles":[0,3,15]})"); },
     0,
     {'C', 'H', 0x04, 0x00, 0x00, 0x02, 0x09, 0x80},
     1},
    {"no rows",
     [](SignControl& c) { return Multiple(c, R"({"Strength":3,"Nozzles":[]})"); },
     0,
     {'C', 'H', 0x04, 0x00, 0x00, 0x03, 0x00, 0x00},
     1},
    {"strength 257 and row 256 cut",
     [](SignControl& c) { return Multiple(c, R"({"Strength":257,"Nozzles":[256,1,1]})"); },
     0,
     {'C', 'H', 0x04, 0x00, 0x00, 0x01, 0x03, 0x00},
     1},
    {"strength 0",
     [](SignControl& c) { return Multiple(c, R"({"Strength":0,"Nozzles":[1]})"); },
     27,
     {},
     0},
    {"strength 4",
     [](SignControl& c) { return Multiple(c, R"({"Strength":4,"Nozzles":[1]})"); },
     27,
     {},
     0},
    {"row 16",
     [](SignControl& c) { return Multiple(c, R"({"Strength":1,"Nozzles":[16]})"); },
     27,
     {},
     0},
    {"row -1",
     [](SignControl& c) { return Multiple(c, R"({"Strength":1,"Nozzles":[-1]})"); },
     27,
     {},
     0},
    {"strength 1e300",
     [](SignControl& c) { return Multiple(c, R"({"Strength":1e300,"Nozzles":[1]})"); },
     27,
     {},
     0},
    {"row 1e300",
     [](SignControl& c) { return Multiple(c, R"({"Strength":1,"Nozzles":[1e300]})"); },
     27,
     {},
     0},
    // the rest of the maintenance commands
    {"ink circulation",
     [](SignControl& c) { return c.CirculateInkCartridge(); },
     0,
     {'C', 'H', 0x02, 0x00, 0x00, 0x80},
     1},
    {"preheat",
     [](SignControl& c) { return c.PreheatHeater(); },
     0,
     {'E', 'X', 0x06, 0, 0, 0, 0, 0, 0x39, 0x00},
     0},
    {"buzzer on",
     [](SignControl& c) { return c.SetBuzzer(true); },
     0,
     {'E', 'X', 0x06, 0, 0, 0, 0, 0, 0x02, 0x00},
     0},
    {"buzzer off",
     [](SignControl& c) { return c.SetBuzzer(false); },
     0,
     {'E', 'X', 0x06, 0, 0, 0, 0, 0, 0x02, 0x01},
     0},
    {"nozzle-check print job", [](SignControl& c) { return c.PrintNozzleCheck(1); }, 11, {}, 0},
    {"paper-feed correction",
     [](SignControl& c) { return c.SetPaperFeedCorrection(1, 2, 3); },
     34,
     {},
     0},
};

// Each row gets its own key, so the sent list holds that row's commands alone.
TEST(MaintenanceCommands, BytesModesAndRefusals) {
    FakeBridge bridge;
    for (const CommandCase& row : kCommands) {
        SCOPED_TRACE(row.name);
        const std::string key = KeyOf(row.name);
        bridge.SetStatus(key, IdleStatus());
        SignControl control(key);
        EXPECT_EQ(row.result, row.run(control));
        const std::vector<SentCommand> sent = bridge.Sent(key);
        if (row.sent.empty()) {
            EXPECT_TRUE(sent.empty());
            // The checks below index the first command and do not apply to a refused call.
            continue;
        }
        // Guards the indexing and also shows that one call makes one write, with no query recorded
        // beside it.
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(row.sent, sent[0].bytes);
        EXPECT_EQ(row.mode, sent[0].mode);  // set right before the send
        EXPECT_EQ(1, sent[0].waitReply);
    }
}

// The wait-reply flag follows from the firmware: an entry of the list that the firmware matches
// makes the command go out without waiting. Here ZZ0105 is matched by ZZ01 and not by YY.
TEST(MaintenanceCommands, UnsupportedFirmwareSendsWithoutWaiting) {
    FakeBridge bridge;
    const std::string key = KeyOf("printer");
    bridge.SetStatus(key, IdleStatus());
    bridge.Reply(key, {'v', 'i'}, media_test::TextBytes("@BDC PS\r\nvi:00:ZZ0105;\f"));
    SignControl control(key);
    control.unsupportedFirmware = {"ZZ01"};
    ASSERT_EQ(0, control.HeadCleaning(0x20, 1));
    ASSERT_EQ(0, control.SetBuzzer(true));
    // Changed on the same control object: the next command must already follow the new list, so
    // the decision may not be remembered from the earlier ones.
    control.unsupportedFirmware = {"YY"};
    ASSERT_EQ(0, control.PreheatHeater());
    std::vector<int> flags;
    for (const SentCommand& sent : bridge.Sent(key)) {
        // Leaves out the firmware queries, whose number is not the subject here. Those start with
        // a lower-case v, the commands under test with C or E.
        if (sent.bytes[0] != 'v') flags.push_back(sent.waitReply);
    }
    EXPECT_EQ((std::vector<int>{0, 0, 1}), flags);
}

// The whole job travels in one buffer, in mode 2 and without waiting for a reply, unlike the
// single commands above.
TEST(MaintenanceCommands, NozzleCheckJob) {
    FakeBridge bridge;
    const std::string key = KeyOf("printer");
    bridge.SetStatus(key, IdleStatus());
    SignControl control(key);
    ASSERT_EQ(0, control.NozzleCheck(5));
    const std::vector<SentCommand> sent = bridge.Sent(key);
    ASSERT_EQ(1u, sent.size());
    // The pieces hold zero bytes, so each states its length. Inside, JS counts 0x10 = 16 bytes:
    // three zeros, the twelve letters of the name and its closing zero. The argument 5 is the last
    // byte of NC. JE comes after the printer reset and a REMOTE1 opening of its own.
    const std::string job =
        std::string("JS\x10\0\0\0\0Nozzle Check\0", 20) + std::string("PP\x03\0\0\x03\0", 7) +
        std::string("NC\x02\0\0\x05", 6) + std::string("\x1b\0\0\0", 4) + "\r\n\f\x1b@" +
        std::string("\x1b@\x1b(R\x08\0\0REMOTE1", 15) + std::string("JE\x01\0\0", 5);
    EXPECT_EQ(Bytes(job.begin(), job.end()), sent[0].bytes);
    EXPECT_EQ(2, sent[0].mode);
    EXPECT_EQ(0, sent[0].waitReply);
}

// A missing key and a value of the wrong type both raise, while a number out of range returns 27.
// Callers therefore have to handle an exception as well as a code.
TEST(MaintenanceCommands, ArgumentsOfTheWrongTypeRaise) {
    FakeBridge bridge;
    const std::string key = KeyOf("printer");
    bridge.SetStatus(key, IdleStatus());
    SignControl control(key);
    for (const char* json :
         {R"({"Nozzles":[1]})", R"({"Strength":1})", R"({"Strength":"1","Nozzles":[1]})",
          R"({"Strength":1,"Nozzles":1})", R"({"Strength":1,"Nozzles":["1"]})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(control.MultipleHeadCleaning(Parse(json)), std::runtime_error);
    }
    // The arguments are read before the first send, so an exception leaves the printer untouched.
    EXPECT_TRUE(bridge.Sent(key).empty());
}

// Gives the code of each obstacle: 33 for a printer that is not open, 28 for an unreadable status
// and also for a failed write, 30 for a printer in status 2. The first row has a good status, so
// its 33 comes from the missing connection alone.
TEST(MaintenanceCommands, ChecksAndFailedWrites) {
    FakeBridge bridge;
    struct {
        const char* name;
        bool known;
        Bytes status;  // empty: unreadable
        bool failWrites;
        long cleaning;
        long circulation;
    } const cases[] = {
        {"not open", false, IdleStatus(), false, 33, 33},
        {"status unreadable", true, {}, false, 28, 28},
        {"printing", true, IdleStatus(2), false, 30, 30},
        {"write fails", true, IdleStatus(), true, 28, 28},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = KeyOf(row.name);
        bridge.Printer(key).known = row.known;
        bridge.Printer(key).failWrites = row.failWrites;
        bridge.SetStatus(key, row.status);
        SignControl control(key);
        // Target 0 with type 0 is an accepted pair, so the codes here come from the printer's
        // state and not from the arguments.
        EXPECT_EQ(row.cleaning, control.HeadCleaning(0, 0));
        EXPECT_EQ(row.circulation, control.CirculateInkCartridge());
    }
}

// The status reply carries two ink records, colour 16 and colour 2. One ink of colour 16 is enough
// for a refusal with 27 before anything is sent; with the idle status of the command table the
// same call sends its command.
TEST(MaintenanceCommands, InkCirculationRefusedForColour16) {
    FakeBridge bridge;
    const std::string key = KeyOf("printer");
    // Ink records: size 5, then type, colour, remain, capacity, reserved.
    bridge.SetStatus(key, StatusReplyBuilder()
                              .Field(1, {4})
                              .Field(15, {5, 1, 16, 50, 100, 0, 1, 2, 50, 100, 0})
                              .Bytes());
    SignControl control(key);
    EXPECT_EQ(27, control.CirculateInkCartridge());
    EXPECT_TRUE(bridge.Sent(key).empty());
}

// The reply repeats the last two bytes of the query and then gives the value in four bytes, low
// byte first: 10 27 00 00 is 0x2710 = 10000.
TEST(MaintenanceCommands, CleaningValueQuery) {
    FakeBridge bridge;
    const std::string key = KeyOf("printer");
    bridge.SetStatus(key, IdleStatus());
    bridge.Reply(key, {'c', 'h', 0x03, 0x00, 0x01, 0x80, 0x80},
                 media_test::TextBytes(std::string("@BDC PS\r\nch:\x80\x80\x10\x27\0\0;\f", 20)));
    SignControl control(key);
    int value = 0;
    ASSERT_EQ(0, control.GetCleaningValue(0x80, value));
    EXPECT_EQ(10000, value);
    EXPECT_EQ(29, control.GetCleaningValue(0x81, value));  // no reply
    const std::vector<SentCommand> sent = bridge.Sent(key);
    // The unanswered query for 0x81 was sent too; its 29 comes from the missing reply and not from
    // a refused argument.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ((Bytes{'c', 'h', 0x03, 0x00, 0x01, 0x80, 0x80}), sent[0].bytes);
    EXPECT_EQ(controlfakes::Path::kRaw, sent[0].path);
}

}  // namespace
