// The media operations over the fake bridge and the recorded pauses: what is
// sent in which order, how a write is verified and retried, the bank
// selection, the counters and the default-media walk.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/tests/media_control_fixture.h"
#include "foundation/base64.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::RecordedPauses;
using controltest::KeyOf;
using media_control_test::Bytes;
using media_control_test::Concat;
using media_control_test::DataCommands;
using media_control_test::IdleStatus;
using media_control_test::MediaRead;
using media_control_test::SignControl;
using OVLumo::PrinterControl;

// The pauses double from 150 ms and add up to 19050 ms. Seven pauses lie between eight reads,
// which is the count expected when a value never shows.
const std::vector<int> kFullSchedule = {150, 300, 600, 1200, 2400, 4800, 9600};

picojson::object Parse(const std::string& json) {
    picojson::value value;
    EXPECT_EQ("", picojson::parse(value, json)) << json;
    return value.get<picojson::object>();
}

// A whole Sign medium with its table and ExpandParam.
picojson::object Medium(const std::string& extra = R"("ExpandParam":4660)") {
    // The extra text is appended as further members; an empty one leaves the medium without
    // ExpandParam. The table text decodes to 01 02 03.
    std::string json = R"({"version":0,"No":3,"BaseMedia":1,"PlatenGap":2,
        "PreHeaterTemperature":30,"PlatenHeaterTemperature":40,"AfterHeaterTemperature":50,
        "DryTime":6,"DryFeed":7,"Blower":8,"Tension":9,"PaperSuction":10,"CarriageMovement":11,
        "PrintMultipleLayers":12,"MediaFeedSpeed":13,"PressureRollerLoad":14,"RemoveSkew":15,
        "PeriodicCLCycle":5,"MediaID":7,"MediaName":"Roll","MediaTable":"AQID")";
    if (!extra.empty()) json += "," + extra;
    return Parse(json + "}");
}

// Returns the record without its command header, as the codec encodes it. Since the expected bytes
// come from the same codec, these tests check order and verification and not the encoding itself.
Bytes RecordOf(const picojson::object& medium) {
    Bytes command;
    Bytes record;
    MediaSettingsSign().Json2Command(0x4C, medium, command, &record);
    return record;
}

// Unlike RecordOf, this is the whole command as it is sent, header included.
Bytes TableOf(const picojson::object& medium) {
    Bytes command;
    MediaSettingsSign().Json2CommandMediaTable(0x4C, medium, command);
    return command;
}

// The record as the printer reports it: its own byte 25 and a counter.
Bytes Printed(Bytes record, unsigned char counter = 4) {
    // These two bytes differ from what was written, and SetMedia must still accept the record. A
    // comparison that included them would never match.
    record[25] = 0x5A;
    record[26] = counter;
    return record;
}

const Bytes kSave = {'S', 'V', 0x00, 0x00};

// Prepares one idle printer for the tests. The helpers register replies for medium 3 of the
// current key, so a test has to call them before the operation that reads.
class MediaOperationsTest : public ::testing::Test {
protected:
    MediaOperationsTest() : key(KeyOf("printer")) { bridge.SetStatus(key, IdleStatus()); }

    // By default the reply is given without limit. With a count it is used up after that many
    // reads, and the reply registered next takes over, which lets a printer change its answer in
    // the middle of a verification.
    void AnswerRecord(const Bytes& record, int times = -1) {
        bridge.Reply(key, MediaRead(3, 0x00), media_test::HexRecordReply(record), times);
    }
    // The value stands behind the echo of model code, number and kind; it is passed low byte
    // first, so 4660 is 34 12.
    void AnswerExpandParam(const Bytes& value) {
        bridge.Reply(key, MediaRead(3, 0x08),
                     media_test::HexRecordReply(Concat({{0x4C, 3, 0x08}, value})));
    }
    // Answers with 224 bytes of 9, which is not the table that was sent. Writes still succeed with
    // it, so the verification does not compare the table's contents.
    void AnswerTable() {
        bridge.Reply(key, MediaRead(3, 0x80), media_test::TableReply(0x4C, 3, Bytes(224, 9)));
    }
    // The reads of kind that reached the printer.
    int Reads(unsigned char kind) const {
        // Counts record, ExpandParam or table reads by comparing whole commands; the record count
        // is the number of verification rounds.
        int count = 0;
        for (const Bytes& command : DataCommands(bridge, key)) {
            count += command == MediaRead(3, kind) ? 1 : 0;
        }
        return count;
    }

    FakeBridge bridge;
    RecordedPauses pauses;
    // Not constant: a table test replaces it for each row, and the helpers then work on that row's
    // printer.
    std::string key;
};

// The shortest successful course: one write, one read of each kind and no pause.
TEST_F(MediaOperationsTest, SetMediaWhoseFirstReadBackMatches) {
    const picojson::object medium = Medium();
    AnswerRecord(Printed(RecordOf(medium)));
    AnswerExpandParam({0x34, 0x12});
    AnswerTable();
    picojson::object out;
    {
        SignControl control(key);
        ASSERT_EQ(0, control.SetMedia(medium, out));
    }
    const std::vector<controlfakes::SentCommand> sent = bridge.Sent(key);
    // Fixes the total, so an additional read or a second write would fail here before the indexing
    // below.
    ASSERT_EQ(4u, sent.size());
    // One buffer: table, record, ExpandParam, save; then one read of each kind.
    const Bytes expandParam = {'E', 'X', 0x0A, 0, 0, 0, 0, 0, 0x1B, 0x4C, 3, 0x08, 0x34, 0x12};
    Bytes record = {'E', 'X', 0x40, 0, 0, 0, 0, 0, 0x1B};
    const Bytes fields = RecordOf(medium);
    record.insert(record.end(), fields.begin(), fields.end());
    // The save has to be last, after the three parts it is meant to keep.
    EXPECT_EQ(Concat({TableOf(medium), record, expandParam, kSave}), sent[0].bytes);
    EXPECT_EQ(1, sent[0].waitReply);
    // The reads follow in the order record, ExpandParam, table.
    EXPECT_EQ(MediaRead(3, 0x00), sent[1].bytes);
    EXPECT_EQ(MediaRead(3, 0x08), sent[2].bytes);
    EXPECT_EQ(MediaRead(3, 0x80), sent[3].bytes);
    EXPECT_TRUE(pauses.Milliseconds().empty());
    EXPECT_EQ(4660, out.at("ExpandParam").get<double>());
    // The counter is byte 26 of the printer's record, set to 4 by Printed, and so can only come
    // from the read-back.
    EXPECT_EQ(4, out.at("updatedCount").get<double>());
    EXPECT_EQ(0, out.at("version").get<double>());  // the table's 128 does not replace it
    EXPECT_EQ("SN4711", out.at("SerialNumber").get<std::string>());
    EXPECT_EQ(1u, out.count("MediaTable"));
}

// The stored BaseMedia is 99 instead of 1, so each round ends in a mismatch. SetMedia reads once,
// then once after each of the seven pauses, and gives up with 29.
TEST_F(MediaOperationsTest, SetMediaOnAPrinterThatNeverStores) {
    picojson::object stored = Medium();
    stored["BaseMedia"] = picojson::value(99.0);
    AnswerRecord(Printed(RecordOf(stored)));
    picojson::object out;
    SignControl control(key);
    EXPECT_EQ(29, control.SetMedia(Medium(), out));
    EXPECT_EQ(8, Reads(0x00));
    // ExpandParam is asked for only after the record matches.
    EXPECT_EQ(0, Reads(0x08));
    EXPECT_EQ(kFullSchedule, pauses.Milliseconds());
    // A write that could not be verified must not leave the caller with the old medium as its
    // result.
    EXPECT_TRUE(out.empty());
}

TEST_F(MediaOperationsTest, SetMediaStoredOnTheThirdRead) {
    picojson::object old = Medium();
    old["BaseMedia"] = picojson::value(99.0);
    // Two rounds see the old record and the third sees the new one, hence the two pauses of 150
    // and 300 ms.
    AnswerRecord(Printed(RecordOf(old)), 2);
    AnswerRecord(Printed(RecordOf(Medium())));
    AnswerExpandParam({0x34, 0x12});
    AnswerTable();
    picojson::object out;
    SignControl control(key);
    EXPECT_EQ(0, control.SetMedia(Medium(), out));
    EXPECT_EQ(3, Reads(0x00));
    EXPECT_EQ((std::vector<int>{150, 300}), pauses.Milliseconds());
}

struct ExpandParamCase {
    const char* name;
    std::string extra;  // "ExpandParam" of the medium, if any
    bool notAvailable;  // the printer answers "NA" (the family has none)
    Bytes readBack;     // empty: a reply of unexpected form
    // 0 when the value counts as verified, 29 when all rounds ended in a mismatch.
    long result;
};

// The comparison uses the 16 bits that were sent and not the JSON number: 70000 is 0x11170 and
// goes out as 70 11, -1 goes out as FF FF. Comparing with the number itself would refuse both
// although the printer stored what it was given.
TEST_F(MediaOperationsTest, SetMediaVerifiesTheExpandParamAsSent) {
    const ExpandParamCase cases[] = {
        {"equal", R"("ExpandParam":4660)", false, {0x34, 0x12}, 0},
        {"different", R"("ExpandParam":4660)", false, {0x35, 0x12}, 29},
        {"-1 as sent", R"("ExpandParam":-1)", false, {0xFF, 0xFF}, 0},
        {"70000 as sent", R"("ExpandParam":70000)", false, {0x70, 0x11}, 0},
        {"family without ExpandParam", R"("ExpandParam":4660)", true, {}, 0},
        // a failed read is a mismatch when one was written, else ignored
        {"read fails", R"("ExpandParam":4660)", false, {}, 29},
        {"read fails, none written", "", false, {}, 0},
        {"nine bytes", R"("ExpandParam":4660)", false, Bytes(9, 1), 29},
    };
    for (const ExpandParamCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row needs its own printer, because replies without a limit would otherwise stay in
        // force for the rows after it.
        key = KeyOf(row.name);
        bridge.SetStatus(key, IdleStatus());
        const picojson::object medium = Medium(row.extra);
        AnswerRecord(Printed(RecordOf(medium)));
        if (row.notAvailable) {
            bridge.Reply(key, MediaRead(3, 0x08),
                         media_test::NotAvailableRecordReply({0x4C, 3, 8}));
        } else if (!row.readBack.empty()) {
            // With neither branch taken no reply is registered, and the ExpandParam read fails.
            AnswerExpandParam(row.readBack);
        }
        AnswerTable();
        picojson::object out;
        SignControl control(key);
        EXPECT_EQ(row.result, control.SetMedia(medium, out));
        // A mismatch of ExpandParam repeats the round from the record on, so the record too is
        // read eight times.
        EXPECT_EQ(row.result == 0 ? 1 : 8, Reads(0x00));
    }
}

// A failed record read is not a mismatch: it ends the operation at once, without a pause or
// another round. An old record, in contrast, is waited for.
TEST_F(MediaOperationsTest, SetMediaStopsAtAFailedRecordRead) {
    picojson::object out;
    SignControl control(key);
    // No reply at all: the zero-filled buffer is no record.
    EXPECT_EQ(29, control.SetMedia(Medium(), out));
    EXPECT_EQ(1, Reads(0x00));
    EXPECT_TRUE(pauses.Milliseconds().empty());
}

// Status 2 is refused with 30 before the write, so no part of the medium reaches a busy printer.
TEST_F(MediaOperationsTest, SetMediaOnABusyPrinterSendsNothing) {
    bridge.SetStatus(key, IdleStatus(2));
    picojson::object out;
    SignControl control(key);
    EXPECT_EQ(30, control.SetMedia(Medium(), out));
    EXPECT_TRUE(bridge.Sent(key).empty());
}

// Reading tolerates a printer without ExpandParam and merely omits the field, but a missing table
// makes the whole read fail.
TEST_F(MediaOperationsTest, GetMediaReadsRecordTableAndExpandParam) {
    AnswerRecord(Printed(RecordOf(Medium())));
    bridge.Reply(key, MediaRead(3, 0x08), media_test::NotAvailableRecordReply({0x4C, 3, 8}));
    AnswerTable();
    SignControl control(key);
    picojson::object out;
    Bytes record;
    ASSERT_EQ(0, control.GetMedia(3, out, &record, true));
    // The record handed out equals the written form, although the reply had other bytes at 25 and
    // 26. The caller can thus compare it directly with what was sent.
    EXPECT_EQ(RecordOf(Medium()), record);
    EXPECT_EQ(0u, out.count("ExpandParam"));
    EXPECT_EQ(1u, out.count("MediaTable"));

    // A table the printer does not have ends the read with its code.
    const std::string other = KeyOf("no table");
    bridge.SetStatus(other, IdleStatus());
    bridge.Reply(other, MediaRead(3, 0x00),
                 media_test::HexRecordReply(Printed(RecordOf(Medium()))));
    bridge.Reply(other, MediaRead(3, 0x80), media_test::NotAvailableTableReply(0x4C, 3));
    SignControl second(other);
    picojson::object partial;
    EXPECT_EQ(29, second.GetMedia(3, partial, nullptr, true));
}

// The network order differs from the single buffer: the table with a save of its own, then record
// and ExpandParam with a second save. Each command waits for its reply.
TEST_F(MediaOperationsTest, WriteMediaOnTheNetworkSendsOneCommandAtATime) {
    bridge.Printer(key).network = true;
    bridge.Printer(key).ipAddress = "127.0.0.5";
    const picojson::object medium = Medium();
    Bytes written;
    SignControl control(key);
    ASSERT_EQ(0, control.WriteMedia(medium, written, true));
    const std::vector<controlfakes::SentCommand> sent = bridge.Sent(key);
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ(TableOf(medium), sent[0].bytes);
    EXPECT_EQ(kSave, sent[1].bytes);
    // Byte 8 is the command code 0x1B shared by both writes; byte 11 is the kind, 0x00 for the
    // record and 0x08 for ExpandParam.
    EXPECT_EQ(0x1B, sent[2].bytes[8]);
    EXPECT_EQ(0x00, sent[2].bytes[11]);
    EXPECT_EQ(0x08, sent[3].bytes[11]);
    EXPECT_EQ(kSave, sent[4].bytes);
    for (const controlfakes::SentCommand& command : sent) EXPECT_EQ(1, command.waitReply);
    // Hands back the record as encoded, the form that a later read can be compared with.
    EXPECT_EQ(RecordOf(medium), written);
}

// A firmware that cannot be read counts as unsupported once the list has an entry. The commands
// then go out without waiting, and the save is the tail of a longer buffer even though the printer
// is on the network.
TEST_F(MediaOperationsTest, WriteMediaOnAnUnsupportedFirmwareTakesTheUsbRoad) {
    bridge.Printer(key).network = true;
    SignControl control(key);
    control.unsupportedFirmware = {"ZZ"};  // the firmware cannot be read: flag 0
    Bytes written;
    ASSERT_EQ(0, control.WriteMedia(Medium(), written, true));
    std::vector<controlfakes::SentCommand> sent = bridge.Sent(key);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(0, sent.back().waitReply);
    EXPECT_EQ(kSave, Bytes(sent.back().bytes.end() - 4, sent.back().bytes.end()));
}

// On the network the table would be sent first, so an error noticed while encoding ExpandParam
// would leave a medium half written. Everything is therefore encoded before the first send. A
// missing name and a number far out of range return 27, text in place of a number raises.
TEST_F(MediaOperationsTest, WriteMediaChecksEverythingBeforeSending) {
    bridge.Printer(key).network = true;
    SignControl control(key);
    Bytes written;
    picojson::object noName = Medium();
    noName.erase("MediaName");
    EXPECT_EQ(27, control.WriteMedia(noName, written, true));
    picojson::object hugeNumber = Medium();
    hugeNumber["ExpandParam"] = picojson::value(1e300);
    EXPECT_EQ(27, control.WriteMedia(hugeNumber, written, true));
    picojson::object textValue = Medium();
    textValue["ExpandParam"] = picojson::value("7");
    EXPECT_THROW(control.WriteMedia(textValue, written, true), std::runtime_error);
    EXPECT_TRUE(bridge.Sent(key).empty());
}

// The last byte is the low 8 bits of the number less 128: 3 gives -125, which is 0x83, and 1 gives
// 0x81.
TEST_F(MediaOperationsTest, InitMediaSendsTheNumberLess128) {
    SignControl control(key);
    ASSERT_EQ(0, control.InitMedia(3));
    ASSERT_EQ(0, control.InitMedia(1));
    // the lowest int: its difference does not fit an int, its low 8 bits do
    ASSERT_EQ(0, control.InitMedia(INT_MIN));
    const std::vector<Bytes> sent = DataCommands(bridge, key);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ((Bytes{'E', 'X', 0x07, 0, 0, 0, 0, 0, 0x1E, 0x4C, 0x83}), sent[0]);
    EXPECT_EQ(0x81, sent[1].back());
    EXPECT_EQ(0x80, sent[2].back());
}

// The bank is reported as two hex digits. The buffer holds these and the closing zero, so a bank
// above 255 would be cut.
Bytes BankReply(int bank) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", bank);
    return media_test::Sized(
        media_test::TextBytes(std::string("@BDC PS\r\nEX:0000001C") + digits + ";\f"), 1024);
}

const Bytes kBankRead = {'E', 'X', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C};
// The length 7 counts the four zeros, the code 0x1C and two bytes for the bank, low byte first.
const Bytes kBankSelect5 = {'E', 'X', 0x07, 0, 0, 0, 0, 0, 0x1C, 5, 0};

// One write and four reads: three show bank 1 and are each followed by a pause, the fourth shows
// bank 5 and ends the polling.
TEST_F(MediaOperationsTest, SetCurrentBankNoPollsUntilTheBankShows) {
    bridge.Reply(key, kBankRead, BankReply(1), 3);
    bridge.Reply(key, kBankRead, BankReply(5));
    SignControl control(key);
    ASSERT_EQ(0, control.SetCurrentBankNo(5));
    const std::vector<Bytes> sent = DataCommands(bridge, key);
    ASSERT_EQ(5u, sent.size());
    // Off the network, selection and save share one buffer.
    EXPECT_EQ(Concat({kBankSelect5, kSave}), sent[0]);
    EXPECT_EQ((std::vector<int>{150, 300, 600}), pauses.Milliseconds());
}

TEST_F(MediaOperationsTest, SetCurrentBankNoWhenNoReadSucceeds) {
    SignControl control(key);
    // Bank 0 is not taken for granted when every read fails.
    EXPECT_EQ(29, control.SetCurrentBankNo(0));
    // One write and eight reads. Unlike the record read of SetMedia, a failed bank read does not
    // stop the rounds.
    EXPECT_EQ(9u, bridge.Sent(key).size());
    EXPECT_EQ(kFullSchedule, pauses.Milliseconds());
}

// One matching read is enough for success, so a reply that is available just once will do.
TEST_F(MediaOperationsTest, SetCurrentBankNoKeepsTheLastBankRead) {
    bridge.Reply(key, kBankRead, BankReply(5), 1);  // then every read fails
    SignControl control(key);
    EXPECT_EQ(0, control.SetCurrentBankNo(5));
}

TEST_F(MediaOperationsTest, SetCurrentBankNoOnTheNetwork) {
    bridge.Printer(key).network = true;
    bridge.Reply(key, kBankRead, BankReply(5));
    SignControl control(key);
    ASSERT_EQ(0, control.SetCurrentBankNo(5));
    const std::vector<controlfakes::SentCommand> sent = bridge.Sent(key);
    // Selection, save and a single read: the first read already shows the bank.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(kBankSelect5, sent[0].bytes);
    EXPECT_EQ(kSave, sent[1].bytes);
    EXPECT_EQ(1, sent[0].waitReply);
    EXPECT_EQ(1, sent[1].waitReply);
}

// The outcome is decided by what the printer reports and not by the write's own code, so a failed
// write still gives 0 when the bank shows.
TEST_F(MediaOperationsTest, SetCurrentBankNoReadsBackAfterAFailedWrite) {
    bridge.Printer(key).failWrites = true;
    bridge.Reply(key, kBankRead, BankReply(5));
    SignControl control(key);
    EXPECT_EQ(0, control.SetCurrentBankNo(5));
}

const Bytes kCountersRead = {'E', 'X', 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C, 0x01};

// The reply packs 30 counters as two hex digits each, with no separator; medium 19 has 19 * 7 =
// 133 and appears as 85.
TEST_F(MediaOperationsTest, MediaUpdatedCounts) {
    std::string digits;
    std::vector<int> expected;
    for (int media = 1; media <= 30; ++media) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", media * 7 % 256);
        digits += pair;
        expected.push_back(media * 7 % 256);
    }
    bridge.Reply(key, kCountersRead,
                 media_test::TextBytes("@BDC PS\r\nEX:0000001C" + digits + ";\f"));
    SignControl control(key);
    // Starts with an entry to show that the result replaces the vector's contents and does not
    // append to them.
    std::vector<int> counts = {99};
    ASSERT_EQ(0, control.GetMediaUpdatedCounts(counts));
    EXPECT_EQ(expected, counts);
}

// Asks for record 1, 2 and so on until the printer has none. The answer for record 3 is the normal
// end and gives 0 with the two records before it.
TEST_F(MediaOperationsTest, DefaultMediaWalk) {
    const Bytes values(18, 1);
    // Lacks the record number: the length 7 already counts the byte that Concat adds below.
    const Bytes walk = {'e', 'x', 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x36, 0x11};
    bridge.Reply(key, Concat({walk, {1}}), media_test::DefaultMediaReply(values, "First", true));
    bridge.Reply(key, Concat({walk, {2}}), media_test::DefaultMediaReply(values, "Second", true));
    bridge.Reply(key, Concat({walk, {3}}), media_test::NotAvailableDefaultMediaReply());
    SignControl control(key);
    std::vector<picojson::value> media;
    ASSERT_EQ(0, control.GetAllDefaultMediaSettings(media));
    ASSERT_EQ(2u, media.size());
    EXPECT_EQ("Second", media[1].get<picojson::object>().at("MediaName").get<std::string>());
    EXPECT_TRUE(control.GetPrinterControlInfo()->HasDefaultMedia());
    for (const controlfakes::SentCommand& sent : bridge.Sent(key)) {
        // These queries take the raw path, as the cleaning-value query does.
        EXPECT_EQ(controlfakes::Path::kRaw, sent.path);
    }
}

// Three ways to end at the first record. A printer without default media is a success with an
// empty list; a failed exchange gives 28 and a malformed reply 29.
TEST_F(MediaOperationsTest, DefaultMediaWalkEnds) {
    const Bytes walk = {'e', 'x', 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x36, 0x11};
    struct {
        const char* name;
        Bytes reply;  // empty: the exchange fails
        long result;
        bool flag;  // the default-media flag afterwards, set before
    } const cases[] = {
        {"no record at all", media_test::NotAvailableDefaultMediaReply(), 0, false},
        {"send fails", {}, 28, true},
        {"reply of another form", media_test::Sized(media_test::TextBytes("@BDC PS\r\n;\f"), 1024),
         29, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string printer = KeyOf(row.name);
        bridge.SetStatus(printer, IdleStatus());
        if (!row.reply.empty()) bridge.Reply(printer, walk, row.reply);
        SignControl control(printer);
        // Set beforehand so that a cleared flag can be seen. A failed exchange says nothing about
        // the printer and leaves the flag alone, while both replies that did arrive clear it.
        control.GetPrinterControlInfo()->SetHasDefaultMedia(true);
        std::vector<picojson::value> media;
        EXPECT_EQ(row.result, control.GetAllDefaultMediaSettings(media));
        EXPECT_TRUE(media.empty());
        EXPECT_EQ(row.flag, control.GetPrinterControlInfo()->HasDefaultMedia());
    }
}

// The reply is registered without a record number, so it answers every step and the printer seems
// to have no last record. The number is a single byte, so 255 is the last one that can be asked
// for; the walk stops there with 0.
TEST_F(MediaOperationsTest, DefaultMediaWalkStopsAfterRecord255) {
    const Bytes walk = {'e', 'x', 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x36, 0x11};
    bridge.Reply(key, walk, media_test::DefaultMediaReply(Bytes(18, 2), "Endless", true));
    SignControl control(key);
    std::vector<picojson::value> media;
    EXPECT_EQ(0, control.GetAllDefaultMediaSettings(media));
    EXPECT_EQ(255u, media.size());
    // No query follows record 255; with one byte its number would start again at 0.
    EXPECT_EQ(255u, bridge.Sent(key).size());
}

// The walk needs an open printer and gives 33 without one. The other two answers come from the
// base class even for an unknown printer: 34 from the reset, which the Tavrin and Kelvane families
// do carry out, and a media count of 30, which is a number here and not the code for a busy
// printer.
TEST_F(MediaOperationsTest, NotOpenAndBaseAnswers) {
    bridge.Printer(key).known = false;
    SignControl control(key);
    std::vector<picojson::value> media;
    EXPECT_EQ(33, control.GetAllDefaultMediaSettings(media));
    EXPECT_EQ(34, control.ResetMediaAmountUsed());
    EXPECT_EQ(30, control.GetMediaCount());
}

}  // namespace
