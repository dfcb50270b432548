// The Sign families over the fake bridge: what each refuses without printer
// traffic, what it sends, the firmware gates and ZindarAD's cleaning time.
#include "control/printer_control_sign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "formats/status_reply.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::SentCommand;
using controltest::Bytes;
using controltest::KeyOf;
using controltest::PsReply;

enum class Family { kOstrelAD, kPravoAD, kZindarAD };

const Family kFamilies[] = {Family::kOstrelAD, Family::kPravoAD, Family::kZindarAD};

const char* NameOf(Family family) {
    // There is no default, so compilers that check enum switches can warn when a family is added
    // without a case; Make is built the same way. The return behind the switch is for a value
    // outside the enumerators.
    switch (family) {
        case Family::kOstrelAD:
            return "OstrelAD";
        case Family::kPravoAD:
            return "PravoAD";
        case Family::kZindarAD:
            return "ZindarAD";
    }
    return "";
}

std::unique_ptr<PrinterControlSign> Make(Family family, const std::string& key) {
    switch (family) {
        case Family::kOstrelAD:
            return std::make_unique<PrinterControlOstrelAD>(key);
        case Family::kPravoAD:
            return std::make_unique<PrinterControlPravoAD>(key);
        case Family::kZindarAD:
            return std::make_unique<PrinterControlZindarAD>(key);
    }
    return nullptr;
}

Bytes VersionReply(const std::string& firmware) {
    return PsReply("vi:00:" + firmware + ";\f");
}

// The commands other than the firmware-version query, which the firmware
// gates send on their own.
std::vector<SentCommand> Commands(const FakeBridge& bridge, const std::string& key) {
    std::vector<SentCommand> commands;
    for (const SentCommand& sent : bridge.Sent(key)) {
        if (sent.bytes.size() < 2 || sent.bytes[0] != 'v' || sent.bytes[1] != 'i') {
            commands.push_back(sent);
        }
    }
    return commands;
}

// Printer stores the key of the printer it made last, and the tests pass that member on to
// Commands and bridge.Sent. A further call to Printer moves key on, so the record of one printer
// has to be checked before the next is made.
class SignFamilyTest : public ::testing::Test {
protected:
    // A family object on an idle printer whose firmware is the given one
    // (empty: the version query goes unanswered).
    std::unique_ptr<PrinterControlSign> Printer(Family family, const std::string& name,
                                                const std::string& firmware = "XA0100") {
        key = KeyOf(std::string(NameOf(family)) + " " + name);
        bridge.SetStatus(key, controltest::StatusBytes(4, "SN4711"));
        if (!firmware.empty()) bridge.Reply(key, {'v', 'i'}, VersionReply(firmware));
        return Make(family, key);
    }

    FakeBridge bridge;
    std::string key;
};

struct OperationCase {
    Family family;
    const char* name;
    long (*run)(PrinterControlSign& control);
    long result;
    Bytes sent;  // empty: nothing reaches the printer
};

long Cleaning(PrinterControlSign& control, int type) {
    return control.HeadCleaning(0x10, type);
}

// The last byte is the target 0x10 plus the type: type 4 gives 0x14 and type 10 gives 0x1A. A type
// of 16 or more would run into the target's digit.
Bytes CleaningCommand(int type) {
    return {'C', 'H', 0x02, 0x00, 0x00, static_cast<unsigned char>(0x10 + type)};
}

// Has to stand above kOperations, which copies it. Objects at namespace scope in one source file
// are initialized in the order of their definitions, so a vector defined further down would not be
// built yet.
const Bytes kCirculation = {'C', 'H', 0x02, 0x00, 0x00, 0x80};

// The rows probe both sides of the families' limits. OstrelAD takes type 4 but not 5; PravoAD
// takes 2, 9 and 10 but not 3, 8 or 11, so its range has a gap; ZindarAD takes 3 and 10 but not
// 11. In the paper-feed rows 16 is the number of bytes after the 4-byte head, 1000 is 0x03E8 and
// goes out as E8 03 00 00, and 76 equals what GetModelCode returns.
const OperationCase kOperations[] = {
    {Family::kOstrelAD, "cleaning type 4", [](PrinterControlSign& c) { return Cleaning(c, 4); }, 0,
     CleaningCommand(4)},
    {Family::kOstrelAD,
     "cleaning type 5",
     [](PrinterControlSign& c) { return Cleaning(c, 5); },
     27,
     {}},
    {Family::kOstrelAD,
     "cleaning type -1",
     [](PrinterControlSign& c) { return Cleaning(c, -1); },
     27,
     {}},
    {Family::kPravoAD, "cleaning type 2", [](PrinterControlSign& c) { return Cleaning(c, 2); }, 0,
     CleaningCommand(2)},
    {Family::kPravoAD,
     "cleaning type 3",
     [](PrinterControlSign& c) { return Cleaning(c, 3); },
     27,
     {}},
    {Family::kPravoAD,
     "cleaning type 8",
     [](PrinterControlSign& c) { return Cleaning(c, 8); },
     27,
     {}},
    {Family::kPravoAD, "cleaning type 9", [](PrinterControlSign& c) { return Cleaning(c, 9); }, 0,
     CleaningCommand(9)},
    {Family::kPravoAD, "cleaning type 10", [](PrinterControlSign& c) { return Cleaning(c, 10); }, 0,
     CleaningCommand(10)},
    {Family::kPravoAD,
     "cleaning type 11",
     [](PrinterControlSign& c) { return Cleaning(c, 11); },
     27,
     {}},
    {Family::kZindarAD, "cleaning type 3", [](PrinterControlSign& c) { return Cleaning(c, 3); }, 0,
     CleaningCommand(3)},
    {Family::kZindarAD, "cleaning type 10", [](PrinterControlSign& c) { return Cleaning(c, 10); },
     0, CleaningCommand(10)},
    {Family::kZindarAD,
     "cleaning type 11",
     [](PrinterControlSign& c) { return Cleaning(c, 11); },
     27,
     {}},
    // the accepted type still meets the base's target check
    {Family::kZindarAD,
     "cleaning target 0x30",
     [](PrinterControlSign& c) { return c.HeadCleaning(0x30, 1); },
     27,
     {}},
    {Family::kOstrelAD,
     "ink circulation",
     [](PrinterControlSign& c) { return c.CirculateInkCartridge(); },
     34,
     {}},
    {Family::kPravoAD,
     "ink circulation",
     [](PrinterControlSign& c) { return c.CirculateInkCartridge(); },
     34,
     {}},
    {Family::kZindarAD, "ink circulation",
     [](PrinterControlSign& c) { return c.CirculateInkCartridge(); }, 0, kCirculation},
    // media 300 goes out as its low byte, 44; the values little-endian
    {Family::kPravoAD,
     "paper-feed correction",
     [](PrinterControlSign& c) { return c.SetPaperFeedCorrection(300, 1000, -2); },
     0,
     {'E', 'X', 16, 0, 0, 0, 0, 0, 0x1B, 76, 44, 0x11, 0xE8, 0x03, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
    {Family::kZindarAD,
     "paper-feed correction",
     [](PrinterControlSign& c) { return c.SetPaperFeedCorrection(7, 0x01020304, 0); },
     0,
     {'E', 'X', 16, 0, 0, 0, 0, 0, 0x1B, 76, 7, 0x11, 4, 3, 2, 1, 0, 0, 0, 0}},
};

TEST_F(SignFamilyTest, OperationsRefuseOrSendPerFamily) {
    for (const OperationCase& row : kOperations) {
        SCOPED_TRACE(std::string(NameOf(row.family)) + " " + row.name);
        auto control = Printer(row.family, row.name);
        EXPECT_EQ(row.result, row.run(*control));
        // Paper feed and cleaning may ask for the firmware version on the way; Commands drops that
        // query, so one operation counts as one command.
        const std::vector<SentCommand> sent = Commands(bridge, key);
        if (row.sent.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(row.sent, sent[0].bytes);
        // The default firmware XA0100 is on no family's unsupported list, which is why the wait
        // flag is 1 here.
        EXPECT_EQ(1, sent[0].waitReply);
    }
}

// Patterns 0, 8, 12 and 16 pass, and the others tried are refused with 27. Refusals are checked on
// the unfiltered record, so not even a version query may go out for them.
TEST_F(SignFamilyTest, NozzlePatternsAndStatusSheetsOnEveryFamily) {
    for (Family family : kFamilies) {
        SCOPED_TRACE(NameOf(family));
        for (int pattern : {-1, 1, 4, 7, 17, 255}) {
            auto control = Printer(family, "refused " + std::to_string(pattern));
            EXPECT_EQ(27, control->NozzleCheck(pattern)) << pattern;
            EXPECT_TRUE(bridge.Sent(key).empty()) << pattern;
        }
        for (int pattern : {0, 8, 12, 16}) {
            auto control = Printer(family, "sent " + std::to_string(pattern));
            EXPECT_EQ(0, control->NozzleCheck(pattern)) << pattern;
            const std::vector<SentCommand> sent = Commands(bridge, key);
            ASSERT_EQ(1u, sent.size()) << pattern;
            const std::string job(sent[0].bytes.begin(), sent[0].bytes.end());
            // The length 5 is needed: without it the string would end at the literal's first zero
            // byte, and N, C, 02 would be followed directly by the pattern. The command may stand
            // anywhere in the bytes sent, hence a search and not a comparison.
            EXPECT_NE(std::string::npos,
                      job.find(std::string("NC\x02\0\0", 5) + static_cast<char>(pattern)))
                << pattern;
        }
        auto control = Printer(family, "status sheet");
        std::vector<picojson::value> items;
        EXPECT_EQ(34, control->GetStatusSheetInfo(items, -1));
        EXPECT_TRUE(items.empty());
        EXPECT_TRUE(bridge.Sent(key).empty());
        EXPECT_EQ(76, control->GetModelCode());
    }
}

// A listed code matches as the start of the version, and case counts: OQ10A12.3 is caught by
// OQ10A12, but pq20b05 is not caught by PQ20B05. A version that cannot be read counts as
// unsupported for OstrelAD but not for ZindarAD, which has no codes to compare.
TEST_F(SignFamilyTest, UnsupportedFirmwareGatesPaperFeedAndCleaningWaits) {
    struct {
        Family family;
        const char* firmware;  // empty: the version is unreadable
        bool supported;
    } const cases[] = {
        {Family::kOstrelAD, "OQ10A07", false},
        {Family::kOstrelAD, "OQ10A12.3", false},
        {Family::kOstrelAD, "OQ10A08", true},
        {Family::kOstrelAD, "PQ20B03", true},  // the other family's code
        {Family::kOstrelAD, "", false},
        {Family::kPravoAD, "PQ20B03", false},
        {Family::kPravoAD, "PQ20B05X", false},
        {Family::kPravoAD, "pq20b05", true},
        {Family::kZindarAD, "OQ10A07", true},  // no list of its own
        {Family::kZindarAD, "", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(NameOf(row.family)) + " '" + row.firmware + "'");
        auto control = Printer(row.family, row.firmware, row.firmware);
        EXPECT_EQ(row.supported, control->IsAdvancedMediaSettingsSupported(orvik::String()));
        EXPECT_EQ(row.supported, control->IsMultipleHeadCleaningSupported(orvik::String()));
        EXPECT_EQ(row.supported ? 0 : 34, control->SetPaperFeedCorrection(1, 2, 3));
        // Cleaning still goes out on unsupported firmware, just with wait flag 0, while paper feed
        // is refused with 34. That makes two commands in the supported rows and one in the others,
        // with cleaning last. Its final byte is 0x20 + 1.
        ASSERT_EQ(0, control->HeadCleaning(0x20, 1));
        const std::vector<SentCommand> sent = Commands(bridge, key);
        ASSERT_EQ(row.supported ? 2u : 1u, sent.size());
        EXPECT_EQ((Bytes{'C', 'H', 0x02, 0x00, 0x00, 0x21}), sent.back().bytes);
        EXPECT_EQ(row.supported ? 1 : 0, sent.back().waitReply);
        // A version given by the caller is judged without asking the printer.
        const size_t before = bridge.Sent(key).size();
        // OQ10A07 is on OstrelAD's list alone, so the answer follows the family and not the row's
        // firmware. The count below is unfiltered, so a version query would show up in it.
        EXPECT_EQ(row.family != Family::kOstrelAD,
                  control->IsAdvancedMediaSettingsSupported(orvik::String("OQ10A07")));
        EXPECT_EQ(before, bridge.Sent(key).size());
    }
}

// The entry already in the list stays in front, so the call appends and does not replace. The
// length loop starts at 1 to pass over it.
TEST_F(SignFamilyTest, UnsupportedListsAppendTheFamilysTwoCodes) {
    struct {
        Family family;
        std::vector<std::string> expected;
    } const cases[] = {
        {Family::kOstrelAD, {"given", "OQ10A07", "OQ10A12"}},
        {Family::kPravoAD, {"given", "PQ20B03", "PQ20B05"}},
        {Family::kZindarAD, {"given"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(NameOf(row.family));
        auto control = Printer(row.family, "list");
        std::vector<std::string> list{"given"};
        control->GetUnsupportedFirmwareList(list);
        EXPECT_EQ(row.expected, list);
        for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(7u, list[i].size()) << list[i];
    }
}

// Records what GetStatus sets as the remaining time to cleaning.
class CleaningTimeSpy : public StatusReply {
public:
    void SetRemainingTimeToCleaning(int minutes) override {
        StatusReply::SetRemainingTimeToCleaning(minutes);
        set.push_back(minutes);
    }
    // A list and not a single number: empty shows that the time was not set, and two entries would
    // show that it was set twice.
    std::vector<int> set;
};

Bytes CleaningValueReply(std::uint32_t seconds) {
    std::string text("ch:\x80\x80", 5);
    // Low byte first: 61 seconds become 3D 00 00 00. The bytes are appended one by one, since a
    // zero among them would end a C string.
    for (int shift = 0; shift < 32; shift += 8) {
        text.push_back(static_cast<char>((seconds >> shift) & 0xFF));
    }
    return PsReply(text + ";\f");
}

// Minutes are rounded up: 60 s give 1, 61 s give 2 and 125 s give 3. Adding 59 in 32 bits before
// dividing would wrap from 4294967237 on, because 4294967237 + 59 is 2 to the power of 32; the
// expected value there is 71582788. A cleaning value that is not answered, or answered with NA, is
// no error: the result stays 0 and nothing is set.
TEST_F(SignFamilyTest, ZindarADReportsCleaningTimeInMinutesRoundedUp) {
    struct {
        const char* name;
        bool statusReadable;
        Bytes reply;  // empty: the cleaning value is not answered
        long result;
        std::vector<int> set;
    } const cases[] = {
        {"0 s", true, CleaningValueReply(0), 0, {0}},
        {"60 s", true, CleaningValueReply(60), 0, {1}},
        {"61 s", true, CleaningValueReply(61), 0, {2}},
        // no 32-bit wrap to 0 minutes at the top
        {"4294967295 s", true, CleaningValueReply(0xFFFFFFFFu), 0, {71582789}},
        {"4294967237 s", true, CleaningValueReply(0xFFFFFFC5u), 0, {71582788}},
        {"no answer", true, {}, 0, {}},
        {"NA", true, PsReply("ch:\x80\x80NA;\f"), 0, {}},
        // read even when the status is not
        {"status unreadable", false, CleaningValueReply(125), 28, {3}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = KeyOf(row.name);
        if (row.statusReadable) bridge.SetStatus(key, controltest::StatusBytes(4, "SN4711"));
        // The reply is tied to the full query, length 3 and payload 01 80 80, so a query with
        // other bytes would get no value.
        if (!row.reply.empty())
            bridge.Reply(key, {'c', 'h', 0x03, 0x00, 0x01, 0x80, 0x80}, row.reply);
        PrinterControlZindarAD control(key);
        CleaningTimeSpy reply;
        EXPECT_EQ(row.result, control.GetStatus(reply));
        EXPECT_EQ(row.set, reply.set);
    }
}

TEST_F(SignFamilyTest, OtherFamiliesLeaveCleaningTimeAlone) {
    for (Family family : {Family::kOstrelAD, Family::kPravoAD}) {
        SCOPED_TRACE(NameOf(family));
        auto control = Printer(family, "status");
        // Matching on the two letters alone answers whatever ch query might come, so an empty
        // record means that these families do not set the time, not that the printer stayed
        // silent.
        bridge.Reply(key, {'c', 'h'}, CleaningValueReply(61));
        CleaningTimeSpy reply;
        EXPECT_EQ(0, control->GetStatus(reply));
        EXPECT_TRUE(reply.set.empty());
    }
}

}  // namespace
