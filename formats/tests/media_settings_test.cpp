// The media codec base and the Sign codec: the write rules, the record and
// its fix-ups, replies of every form, the media table, the ExpandParam and
// the default-media reply.
#include "formats/media_settings.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "formats/media_settings_private.h"
#include "formats/media_settings_sign.h"
#include "formats/tests/media_reply_builder.h"
#include "foundation/base64.h"
#include "foundation/tests/test_support.h"

namespace {

using media_test::Bytes;
using media_test::TextBytes;

// Checks the codecs in both directions: JSON settings are turned into command bytes, and replies
// made by the reply builder are turned back into JSON or raw bytes. The expected bytes are laid
// out by hand in SignRecord, so writer and reader are also held against something other than each
// other. Most tests walk a table of cases that differ from one good input in a single place.
// Outputs are often filled beforehand, which shows whether a failing call leaves them alone or
// empties them.
const int kSign = 76;

picojson::object Parse(const std::string& json) {
    picojson::value value;
    const std::string error = picojson::parse(value, json);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns an object.
    EXPECT_EQ("", error) << json;
    return value.get<picojson::object>();
}

// Every key of the Sign record, each value distinct.
const char kSignMedia[] = R"({"version":0,"No":3,"BaseMedia":1,"PlatenGap":2,
    "PreHeaterTemperature":30,"PlatenHeaterTemperature":40,"AfterHeaterTemperature":50,
    "DryTime":6,"DryFeed":7,"Blower":8,"Tension":9,"PaperSuction":10,"CarriageMovement":11,
    "PrintMultipleLayers":12,"MediaFeedSpeed":13,"PressureRollerLoad":14,"RemoveSkew":15,
    "PeriodicCLCycle":17,"CLCycleMode":2,"CLCycleThreshold":10,"MediaID":305419896,
    "MediaName":"Test roll","Ignored":"x"})";

// The record of kSignMedia as the write lays it out.
Bytes SignRecord() {
    // The fixed part is 27 bytes long and the name fills 32 more with trailing blanks, 59 in all.
    // The media ID is stored lowest byte first: 305419896 is 0x12345678, hence 78 56 34 12.
    Bytes record = {
        0x4C, 0x03, 0x00,                    // model code, number, kind
        0x01, 0x02, 0x1E, 0x28, 0x32,        // base media .. after heater
        0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,  // dry time .. carriage movement
        0x0C, 0x0D, 0x0E, 0x0F,              // layers .. remove skew
        0x11, 0x02, 0x0A,                    // cleaning cycle 17, mode, threshold
        0x78, 0x56, 0x34, 0x12,              // media ID
        0xFF, 0x00,                          // reserved, update counter
    };
    const Bytes name = TextBytes("Test roll");
    record.insert(record.end(), name.begin(), name.end());
    record.resize(59, ' ');
    return record;
}

Bytes WithHead(const Bytes& record) {
    // The length byte counts what follows the first four bytes. For the 59-byte record it is 59 +
    // 5 = 64, and the whole command has 9 + 59 = 68 bytes.
    Bytes command = {'E', 'X', static_cast<unsigned char>(record.size() + 5), 0, 0, 0, 0, 0, 0x1B};
    command.insert(command.end(), record.begin(), record.end());
    return command;
}

picojson::object With(picojson::object media, const std::string& key, picojson::value value) {
    // The object was passed by value, so the caller's base settings stay unchanged from one case
    // to the next.
    media[key] = value;
    return media;
}

picojson::object Without(picojson::object media, const std::string& key) {
    media.erase(key);
    return media;
}

// The 32-byte name field holding text.
Bytes NameField(const std::string& text) {
    Bytes field = TextBytes(text);
    field.resize(32, ' ');
    return field;
}

double Number(const picojson::object& media, const std::string& key) {
    // Unlike operator[], at throws for a missing key instead of inserting a null, so reading a key
    // cannot change the object or its later size check.
    return media.at(key).get<double>();
}

TEST(MediaSettingsBase, RecordOperationsAreNotSupported) {
    const MediaSettings base;
    // Already holding a byte, so the check at the end shows that the unsupported operations,
    // besides returning 34, do not touch their output.
    Bytes bytes = {1};
    picojson::object media;
    const unsigned char echo[3] = {0, 1, 8};
    EXPECT_EQ(34, base.Json2Command(kSign, Parse(kSignMedia), bytes, nullptr));
    EXPECT_EQ(34, base.Reply2Json(kSign, media_test::HexRecordReply(SignRecord()), media, nullptr));
    EXPECT_EQ(34, base.Reply2ExpandParam(echo, media_test::HexRecordReply({0, 1, 8, 1, 0}), bytes));
    EXPECT_EQ(34, base.DefaultMediaReply2Json(media_test::NotAvailableDefaultMediaReply(), media));
    EXPECT_EQ(Bytes{1}, bytes);
    EXPECT_TRUE(media.empty());
}

TEST(MediaSettingsSignWrite, WholeCommandFromTheLayout) {
    const MediaSettingsSign codec;
    Bytes command;
    Bytes record;
    ASSERT_EQ(0, codec.Json2Command(kSign, Parse(kSignMedia), command, &record));
    EXPECT_EQ(WithHead(SignRecord()), command);
    // Nine command bytes and the 59-byte record.
    EXPECT_EQ(68u, command.size());
    EXPECT_EQ(SignRecord(), record);
}

// One write case. The offset counts from the start of the record, not of the command, which has
// nine more bytes in front. Refused cases (27) carry offset 0 and no bytes, as nothing is compared
// for them.
struct WriteCase {
    const char* name;
    picojson::object media;
    long result;
    size_t offset;  // record offset of the bytes checked
    Bytes bytes;
};

TEST(MediaSettingsSignWrite, ValuesAndTheirRules) {
    // Each case changes one or a few keys of this complete object, so the result can be put down
    // to that change.
    const picojson::object base = Parse(kSignMedia);
    // A digit held as text: the writer wants a JSON number and does not convert strings.
    const picojson::value text("3");
    // A byte value is cut toward zero, then to its low 8 bits: -2.9 becomes -2, or 0xFE, and 300
    // (0x12C) becomes 0x2C. The cleaning cycle is judged after this cut, so 273 (0x111) acts as 17
    // and keeps its pair. Media ID 2^63 - 1024 is 0x7FFFFFFFFFFFFC00, whose low 32 bits are stored
    // as 00 FC FF FF. Numbers outside the int range, or the 64-bit range for the media ID, are
    // refused rather than cut.
    const WriteCase cases[] = {
        // truncation toward zero, low 8 bits
        {"-1", With(base, "BaseMedia", picojson::value(-1.0)), 0, 3, {0xFF}},
        {"300", With(base, "BaseMedia", picojson::value(300.0)), 0, 3, {0x2C}},
        {"2.9", With(base, "BaseMedia", picojson::value(2.9)), 0, 3, {0x02}},
        {"-2.9", With(base, "BaseMedia", picojson::value(-2.9)), 0, 3, {0xFE}},
        {"number 300", With(base, "No", picojson::value(300.0)), 0, 1, {0x2C}},
        // media ID: 64-bit truncation, low 32 bits
        {"MediaID 4294967295",
         With(base, "MediaID", picojson::value(4294967295.0)),
         0,
         21,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"MediaID 4294967296",
         With(base, "MediaID", picojson::value(4294967296.0)),
         0,
         21,
         {0, 0, 0, 0}},
        {"MediaID -1",
         With(base, "MediaID", picojson::value(-1.0)),
         0,
         21,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"MediaID -2^63",
         With(base, "MediaID", picojson::value(-9223372036854775808.0)),
         0,
         21,
         {0, 0, 0, 0}},
        {"MediaID 2^63 - 1024",
         With(base, "MediaID", picojson::value(9223372036854774784.0)),
         0,
         21,
         {0x00, 0xFC, 0xFF, 0xFF}},
        // cleaning cycle pair only behind 17
        {"cycle 5", With(base, "PeriodicCLCycle", picojson::value(5.0)), 0, 18, {5, 0xFF, 0xFF}},
        {"cycle 5 without the pair",
         Without(Without(With(base, "PeriodicCLCycle", picojson::value(5.0)), "CLCycleMode"),
                 "CLCycleThreshold"),
         0,
         18,
         {5, 0xFF, 0xFF}},
        {"cycle 17", base, 0, 18, {0x11, 0x02, 0x0A}},
        {"cycle 273 is 17",
         With(base, "PeriodicCLCycle", picojson::value(273.0)),
         0,
         18,
         {0x11, 0x02, 0x0A}},
        {"cycle 17 without its mode", Without(base, "CLCycleMode"), 27, 0, {}},
        // names
        {"40-character name", With(base, "MediaName", picojson::value(std::string(40, 'n'))), 0, 27,
         NameField(std::string(30, 'n'))},
        {"empty name", With(base, "MediaName", picojson::value("")), 0, 27, NameField("")},
        {"zero byte in the name",
         With(base, "MediaName", picojson::value(std::string("AB\0CD", 5))), 0, 27,
         Bytes{'A', 'B', 0, 0, 0, ' ', ' '}},
        // refused values
        {"version 1", With(base, "version", picojson::value(1.0)), 27, 0, {}},
        {"version 128", With(base, "version", picojson::value(128.0)), 27, 0, {}},
        {"version as text", With(base, "version", picojson::value("0")), 27, 0, {}},
        {"no version", Without(base, "version"), 27, 0, {}},
        {"no number", Without(base, "No"), 27, 0, {}},
        {"value as text", With(base, "Tension", text), 27, 0, {}},
        {"name as number", With(base, "MediaName", picojson::value(1.0)), 27, 0, {}},
        {"1e300", With(base, "DryTime", picojson::value(1e300)), 27, 0, {}},
        {"2147483648", With(base, "DryTime", picojson::value(2147483648.0)), 27, 0, {}},
        {"-2147483649", With(base, "DryTime", picojson::value(-2147483649.0)), 27, 0, {}},
        {"MediaID 1e19", With(base, "MediaID", picojson::value(1e19)), 27, 0, {}},
        {"MediaID -9.3e18", With(base, "MediaID", picojson::value(-9.3e18)), 27, 0, {}},
        {"MediaID 2^63", With(base, "MediaID", picojson::value(9223372036854775808.0)), 27, 0, {}},
        {"threshold 1e300", With(base, "CLCycleThreshold", picojson::value(1e300)), 27, 0, {}},
    };
    const MediaSettingsSign codec;
    for (const WriteCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Marker bytes in both outputs; a refused write must leave them exactly as they are.
        Bytes command = {0xAB};
        Bytes record = {0xCD};
        // A wrong result ends the whole test, since the checks below depend on it; the trace names
        // the case that failed.
        ASSERT_EQ(row.result, codec.Json2Command(kSign, row.media, command, &record));
        if (row.result != 0) {
            EXPECT_EQ(Bytes{0xAB}, command);
            EXPECT_EQ(Bytes{0xCD}, record);
            continue;
        }
        ASSERT_EQ(68u, command.size());
        EXPECT_EQ(row.bytes, Bytes(record.begin() + row.offset,
                                   record.begin() + row.offset + row.bytes.size()));
    }
}

TEST(MediaSettingsSignWrite, FailuresAreLoggedUnderTheWriter) {
    const MediaSettingsSign codec;
    Bytes command;
    // The capture covers both calls below, so the count of lines also shows which of the two
    // refusals writes to the log.
    orvik_test::StreamCapture<char> log(std::clog);
    EXPECT_EQ(27,
              codec.Json2Command(kSign, Without(Parse(kSignMedia), "Blower"), command, nullptr));
    EXPECT_EQ(27,
              codec.Json2Command(kSign, With(Parse(kSignMedia), "version", picojson::value(1.0)),
                                 command, nullptr));
    const std::vector<std::string> lines = orvik_test::Lines(log.Text());
    ASSERT_EQ(1u, lines.size());  // a wrong version is refused without a line
    // The source line number that follows the colon is not compared, so the codec can be edited
    // without changing this test.
    EXPECT_NE(std::string::npos, lines[0].find("\tJson2Command:"));
    EXPECT_NE(std::string::npos, lines[0].find("\terror: missing key Blower"));
}

TEST(MediaSettingsGuard, ExceptionsBecomeResultsAndLogLines) {
    orvik_test::StreamCapture<char> log(std::clog);
    // A standard exception gives 27 and its own text in the log, while another thrown value, such
    // as the int below, gives 7 and a fixed text. The lambdas state their return type because a
    // body that only throws would otherwise be taken to return void.
    EXPECT_EQ(27, media_codec::GuardCodec("Writer", 12,
                                          []() -> long { throw std::runtime_error("bad value"); }));
    EXPECT_EQ(7, media_codec::GuardCodec("Writer", 13, []() -> long { throw 5; }));
    const std::vector<std::string> lines = orvik_test::Lines(log.Text());
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\tWriter:12\terror: bad value"));
    // The text is matched letter for letter, spelling included.
    EXPECT_NE(std::string::npos, lines[1].find("\tWriter:13\tunkonown error occurred."));
}

TEST(MediaSettingsSignRead, RecordBuiltFromTheLayout) {
    Bytes printed = SignRecord();
    // These two bytes differ from what the writer lays down. The record handed back must equal
    // SignRecord again, with 0xFF and 0 in their place, while the counter 7 still reaches the JSON
    // as updatedCount.
    printed[25] = 0x12;  // the printer's own byte
    printed[26] = 7;     // update counter
    const MediaSettingsSign codec;
    picojson::object media;
    // Two keys are present before the read: one the record does not have, and one it does, whose
    // value in the record is 3.
    media["SerialNumber"] = picojson::value("kept");
    media["No"] = picojson::value(99.0);
    Bytes record;
    ASSERT_EQ(0, codec.Reply2Json(kSign, media_test::HexRecordReply(printed), media, &record));
    EXPECT_EQ(SignRecord(), record);
    EXPECT_EQ(99, Number(media, "No"));  // a key already held keeps its value
    EXPECT_EQ("kept", media.at("SerialNumber").get<std::string>());
    EXPECT_EQ(0, Number(media, "version"));
    EXPECT_EQ(7, Number(media, "updatedCount"));
    EXPECT_EQ(305419896, Number(media, "MediaID"));
    EXPECT_EQ("Test roll", media.at("MediaName").get<std::string>());
    EXPECT_EQ(2, Number(media, "CLCycleMode"));
    EXPECT_EQ(10, Number(media, "CLCycleThreshold"));
    const picojson::object written = Parse(kSignMedia);
    for (const char* key : {"BaseMedia", "PreHeaterTemperature", "PlatenHeaterTemperature",
                            "DryFeed", "RemoveSkew", "PeriodicCLCycle"}) {
        EXPECT_EQ(Number(written, key), Number(media, key)) << key;
    }
    // The preset "No" is one of the 23, and the "Ignored" key of the input has no place in the
    // record.
    EXPECT_EQ(24u, media.size());  // 23 record keys and the serial number
}

// The name reaches the client as UTF-8 JSON: bytes that are not UTF-8 are
// dropped, a well-formed name stays byte for byte.
TEST(MediaSettingsSignRead, NameKeepsOnlyItsUtf8) {
    const struct {
        const char* name;
        std::string field;  // the record's name bytes, blank-filled to 32
        std::string expected;
    } cases[] = {
        {"continuation byte and FF", "\xA7Roll \xFFone", "Roll one"},
        {"overlong form", "Ro\xC0\xAFll", "Roll"},
        // a multi-byte character cut by the end of the field
        {"cut at the end", std::string(30, 'n') + "\xE3\x81", std::string(30, 'n')},
        {"well-formed", "R\xC3\xBCll \xE3\x81\x82", "R\xC3\xBCll \xE3\x81\x82"},
    };
    const MediaSettingsSign codec;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The name bytes are patched into the record directly, because the writer cuts names to 30
        // bytes and could not produce a character broken at the end of the 32-byte field. There,
        // 30 letters and the first two bytes of a three-byte character fill the field, and only
        // the letters are expected back.
        Bytes record = SignRecord();
        Bytes name(row.field.begin(), row.field.end());
        name.resize(32, ' ');
        // Offset 27 is where the name starts; its 32 bytes run to the end of the 59-byte record.
        // The blanks used as filling are not expected in the name read back.
        std::copy(name.begin(), name.end(), record.begin() + 27);
        picojson::object media;
        ASSERT_EQ(0, codec.Reply2Json(kSign, media_test::HexRecordReply(record), media, nullptr));
        EXPECT_EQ(row.expected, media.at("MediaName").get<std::string>());
    }
}

TEST(MediaSettingsSignRead, RoundTripsThroughTheCodec) {
    struct {
        const char* name;
        picojson::object media;
        // The values expected after the trip, not those given: with cycle 5 the writer stores 0xFF
        // for mode and threshold, so both come back as 255 although the input holds 2 and 10.
        double mode;
        double threshold;
    } const cases[] = {
        {"cycle 5 with a pair", With(Parse(kSignMedia), "PeriodicCLCycle", picojson::value(5.0)),
         255, 255},
        {"cycle 17", Parse(kSignMedia), 2, 10},
        {"largest media ID", With(Parse(kSignMedia), "MediaID", picojson::value(4294967295.0)), 2,
         10},
    };
    const MediaSettingsSign codec;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Bytes command;
        Bytes written;
        ASSERT_EQ(0, codec.Json2Command(kSign, row.media, command, &written));
        picojson::object media;
        Bytes readBack;
        ASSERT_EQ(0,
                  codec.Reply2Json(kSign, media_test::HexRecordReply(written), media, &readBack));
        // Reading a record that the writer made must not alter a byte of it, the fix-ups included.
        EXPECT_EQ(written, readBack);
        EXPECT_EQ(row.mode, Number(media, "CLCycleMode"));
        EXPECT_EQ(row.threshold, Number(media, "CLCycleThreshold"));
        // The largest ID, stored as four 0xFF bytes, has to come back as 4294967295 and not as -1.
        EXPECT_EQ(Number(row.media, "MediaID"), Number(media, "MediaID"));
    }
}

// One reply and the result expected for it, shared by the tests of records, ExpandParam bytes,
// tables and default media.
struct ReplyCase {
    const char* name;
    Bytes reply;
    long result;
};

Bytes Replaced(Bytes bytes, size_t offset, const std::string& text) {
    // Overwrites in place without growing the reply, so offset plus text length must stay within
    // its size.
    std::copy(text.begin(), text.end(), bytes.begin() + offset);
    return bytes;
}

TEST(MediaSettingsSignRead, MalformedReplies) {
    // The 59 record bytes become 118 digits at offsets 20 to 137, with the end mark at 138; zeros
    // fill the rest of the buffer.
    const Bytes good = media_test::HexRecordReply(SignRecord());
    Bytes otherModel = SignRecord();
    otherModel[0] = 82;
    Bytes table = SignRecord();
    table[2] = 0x80;
    // Length is judged first: 78 bytes give 27, while 79 pass that test and fail with 29 for the
    // missing end mark. A wrong head, echo or end also gives 29, a well-formed reply for another
    // model or kind gives 27, and a byte that cannot be a digit gives 12. The record of 58 bytes
    // fails because its end mark comes two characters early.
    const ReplyCase cases[] = {
        // lengths
        {"78 bytes", media_test::Sized(good, 78), 27},
        {"78 zero bytes", Bytes(78, 0), 27},
        {"cut before its end", media_test::Sized(good, 79), 29},
        {"record of 58 bytes", media_test::HexRecordReply(media_test::Sized(SignRecord(), 58)), 29},
        {"empty payload", media_test::HexRecordReply({}), 27},
        // head and echo
        {"another sub-command", Replaced(good, 9, "EX:0000001C"), 29},
        {"another head", Replaced(good, 0, "@BDC ST"), 29},
        {"no end", Replaced(good, 20 + 59 * 2, "00"), 29},
        {"not available", media_test::NotAvailableRecordReply({0x4C, 3, 0}), 29},
        {"another model", media_test::HexRecordReply(otherModel), 27},
        {"another kind", media_test::HexRecordReply(table), 27},
        // conversion
        {"byte above 0x7F among the digits", Replaced(good, 30, "\xE3"), 12},
    };
    const MediaSettingsSign codec;
    for (const ReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        picojson::object media;
        // Filled beforehand because a failed read must empty the record, unlike a failed write,
        // which leaves its outputs alone.
        Bytes record = {1, 2};
        EXPECT_EQ(row.result, codec.Reply2Json(kSign, row.reply, media, &record));
        EXPECT_TRUE(media.empty());
        EXPECT_TRUE(record.empty());
    }
}

TEST(MediaSettingsSignExpandParam, Replies) {
    // The first three bytes of the answer must repeat these; what follows them is the parameter
    // data.
    const unsigned char echo[3] = {0x4C, 3, 8};
    // Only the bytes after the echo are handed out, here 0x34 and 0x12 in reply order. The "no
    // end" reply is cut at 28 because its four bytes take eight digits from offset 20, so just the
    // end mark and the padding are lost. A printer's "NA" gives 34, the result the base codec
    // gives for operations it does not support.
    const ReplyCase cases[] = {
        {"two bytes", media_test::HexRecordReply({0x4C, 3, 8, 0x34, 0x12}), 0},
        {"not available", media_test::NotAvailableRecordReply({0x4C, 3, 8}), 34},
        {"another number", media_test::HexRecordReply({0x4C, 4, 8, 0x34, 0x12}), 27},
        {"shorter than the echo", media_test::HexRecordReply({0x4C, 3}), 27},
        {"another sub-command",
         Replaced(media_test::HexRecordReply({0x4C, 3, 8}), 9, "EX:0000001C"), 29},
        {"no end", media_test::Sized(media_test::HexRecordReply({0x4C, 3, 8, 1}), 28), 29},
        {"short buffer", Bytes{'@', 'B'}, 29},
    };
    const MediaSettingsSign codec;
    for (const ReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A marker that has to survive each failing case, since the parameters are replaced only
        // on success.
        Bytes params = {9};
        EXPECT_EQ(row.result, codec.Reply2ExpandParam(echo, row.reply, params));
        EXPECT_EQ(row.result == 0 ? Bytes({0x34, 0x12}) : Bytes({9}), params);
    }
    Bytes params;
    // A null echo is refused with 27 even though the reply itself is well formed.
    EXPECT_EQ(27,
              codec.Reply2ExpandParam(nullptr, media_test::HexRecordReply({0x4C, 3, 8}), params));
}

std::string TableText(size_t count) {
    std::vector<char> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // The bytes count up from 1, so the first 224 contain no zero and a zero found in a
        // written table can only be filling.
        bytes[i] = static_cast<char>(i + 1);
    }
    return Base64Encode(bytes, 0, nullptr);
}

TEST(MediaSettingsTable, Write) {
    struct {
        const char* name;
        std::string text;
        // How many decoded bytes reach the command. A table above 224 bytes is not cut to fit:
        // none of it is copied, yet the call succeeds with a table of zeros.
        size_t copied;
    } const cases[] = {
        {"10 bytes", TableText(10), 10},
        {"224 bytes", TableText(224), 224},
        {"300 bytes", TableText(300), 0},
        {"empty", "", 0},
    };
    const MediaSettings codec;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Bytes command;
        ASSERT_EQ(0, codec.Json2CommandMediaTable(
                         kSign, Parse(R"({"version":0,"No":300,"MediaTable":")" + row.text + "\"}"),
                         command));
        // The length byte is 5 + 3 + 224 = 232, and the command has 9 + 3 + 224 = 236 bytes
        // whatever the length of the given table. The number 300 is cut to 0x2C, as in a record.
        const Bytes head = {'E', 'X', 232, 0, 0, 0, 0, 0, 0x1B, 0x4C, 0x2C, 0x80};
        ASSERT_EQ(236u, command.size());
        EXPECT_EQ(head, Bytes(command.begin(), command.begin() + 12));
        Bytes table(224, 0);
        for (size_t i = 0; i < row.copied; ++i) {
            table[i] = static_cast<unsigned char>(i + 1);
        }
        EXPECT_EQ(table, Bytes(command.begin() + 12, command.end()));
    }
}

TEST(MediaSettingsTable, WriteRefusals) {
    const std::string table = TableText(4);
    // Each text breaks one rule: a missing key, a wrong version, a number out of range, a table
    // that is no string, or a character outside the Base64 alphabet.
    const char* const cases[] = {
        R"({"version":0,"No":1})",
        R"({"No":1,"MediaTable":"AAAA"})",
        R"({"version":128,"No":1,"MediaTable":"AAAA"})",
        R"({"version":0,"MediaTable":"AAAA"})",
        R"({"version":0,"No":1e300,"MediaTable":"AAAA"})",
        R"({"version":0,"No":1,"MediaTable":5})",
        R"({"version":0,"No":1,"MediaTable":"A*AA"})",
    };
    const MediaSettings codec;
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        Bytes command = {7};
        EXPECT_EQ(27, codec.Json2CommandMediaTable(kSign, Parse(json), command));
        EXPECT_EQ(Bytes{7}, command);
    }
    // Capturing starts after the loop, so the log holds only the line of the one refusal repeated
    // here.
    orvik_test::StreamCapture<char> log(std::clog);
    Bytes command;
    codec.Json2CommandMediaTable(kSign, Parse(R"({"version":0,"No":1,"MediaTable":"A*AA"})"),
                                 command);
    EXPECT_NE(std::string::npos, log.Text().find("\tJson2CommandMediaTable:"));
}

TEST(MediaSettingsTable, ReadAndWriteBack) {
    Bytes table(224);
    for (size_t i = 0; i < table.size(); ++i) {
        // Counts down from 255 to 32, so bytes above 0x7F also pass through the signed or unsigned
        // char of the Base64 step.
        table[i] = static_cast<unsigned char>(255 - i);
    }
    table[5] = ';';  // raw bytes may hold the end mark
    table[6] = '\f';
    const MediaSettings codec;
    picojson::object media;
    Bytes copy;
    // Succeeds only if the end mark is looked for at its fixed place, offset 247, and not at the
    // first match, which lies inside the table.
    ASSERT_EQ(
        0, codec.Reply2JsonMediaTable(kSign, media_test::TableReply(0x4C, 5, table), media, &copy));
    EXPECT_EQ(5, Number(media, "No"));
    // This is the third echo byte, 0x80, reported as a number.
    EXPECT_EQ(128, Number(media, "version"));
    std::vector<char> decoded;
    Base64Decode(media.at("MediaTable").get<std::string>(), decoded);
    EXPECT_EQ(table, Bytes(decoded.begin(), decoded.end()));
    Bytes expectedCopy = {0x4C, 5, 0x80};
    expectedCopy.insert(expectedCopy.end(), table.begin(), table.end());
    EXPECT_EQ(expectedCopy, copy);

    Bytes command = {1};
    // The version read from a table reply is 128, but the writer accepts only 0 here, so the
    // object cannot be sent back until its version is changed.
    EXPECT_EQ(27, codec.Json2CommandMediaTable(kSign, media, command));
    media["version"] = picojson::value(0.0);
    ASSERT_EQ(0, codec.Json2CommandMediaTable(kSign, media, command));
    EXPECT_EQ(table, Bytes(command.begin() + 12, command.end()));
}

TEST(MediaSettingsTable, MalformedReplies) {
    const Bytes table(224, 1);
    // A complete reply needs 20 + 3 + 224 = 247 bytes before its end mark: 246 bytes fail on
    // length with 27, and 247 fail with 29 because the mark is gone. The zero for the record kind
    // is built with a length, since a plain literal would end at its zero and replace nothing.
    const ReplyCase cases[] = {
        {"246 bytes", media_test::Sized(media_test::TableReply(0x4C, 5, table), 246), 27},
        {"247 bytes without end", media_test::Sized(media_test::TableReply(0x4C, 5, table), 247),
         29},
        {"not available", media_test::NotAvailableTableReply(0x4C, 5), 29},
        {"another model", media_test::TableReply(0x52, 5, table), 27},
        {"record kind", Replaced(media_test::TableReply(0x4C, 5, table), 22, std::string(1, '\0')),
         27},
        {"another sub-command", Replaced(media_test::TableReply(0x4C, 5, table), 9, "EX:0000001C"),
         29},
    };
    const MediaSettings codec;
    for (const ReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        picojson::object media;
        EXPECT_EQ(row.result, codec.Reply2JsonMediaTable(kSign, row.reply, media, nullptr));
        EXPECT_TRUE(media.empty());
    }
}

// Reply offsets 15 to 32: the record's values 3 to 20.
Bytes SignDefaultValues() {
    // The last three are the cleaning cycle 5 and its pair 3 and 4; a record written with cycle 5
    // would hold 0xFF for both.
    return {1, 2, 30, 40, 50, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5, 3, 4};
}

TEST(MediaSettingsSignDefaultMedia, Values) {
    const MediaSettingsSign codec;
    picojson::object media;
    ASSERT_EQ(0,
              codec.DefaultMediaReply2Json(
                  media_test::DefaultMediaReply(SignDefaultValues(), "Ten chars!", true), media));
    EXPECT_EQ("Ten chars!", media.at("MediaName").get<std::string>());
    EXPECT_EQ(1, Number(media, "BaseMedia"));
    EXPECT_EQ(15, Number(media, "RemoveSkew"));
    EXPECT_EQ(5, Number(media, "PeriodicCLCycle"));
    EXPECT_EQ(3, Number(media, "CLCycleMode"));  // taken as they come, whatever the cycle
    EXPECT_EQ(4, Number(media, "CLCycleThreshold"));
    // Eighteen values and the name.
    EXPECT_EQ(19u, media.size());  // no "No", "version", "MediaID" or "updatedCount"
}

Bytes ValuesAnd77NameBytes() {
    Bytes values = SignDefaultValues();
    // The builder pads a name to 78 bytes, so a name field one byte short is made by adding blanks
    // to the values, which puts the end mark at 110 instead of 111.
    values.resize(values.size() + 77, ' ');
    return values;
}

TEST(MediaSettingsSignDefaultMedia, Replies) {
    Bytes endMarkInValues = SignDefaultValues();
    // These two values land at reply offsets 31 and 32. The reply is still accepted, so the end
    // mark counts only after the name field.
    endMarkInValues[16] = ';';
    endMarkInValues[17] = '\f';
    const Bytes good = media_test::DefaultMediaReply(SignDefaultValues(), "Roll", true);
    // The values end at offset 32 and the name at 110, so 111 bytes hold everything but the end
    // mark and give 29, while 110 fail on length with 27. The two wrong first bytes differ: 0
    // followed by the "NA" form gives 12, but 0x10 in an otherwise good reply gives 29.
    const ReplyCase cases[] = {
        {"111 bytes", media_test::Sized(good, 111), 29},
        {"110 bytes", media_test::Sized(good, 110), 27},
        {"end mark among the values", media_test::DefaultMediaReply(endMarkInValues, "Roll", true),
         0},
        {"not available", media_test::NotAvailableDefaultMediaReply(), 12},
        {"no name bytes", media_test::DefaultMediaReply(SignDefaultValues(), "", false), 29},
        {"77 name bytes", media_test::DefaultMediaReply(ValuesAnd77NameBytes(), "", false), 29},
        {"another echo", Replaced(good, 9, "ex37:"), 29},
        {"another first byte", Replaced(good, 14, std::string(1, '\x10')), 29},
    };
    const MediaSettingsSign codec;
    for (const ReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        picojson::object media;
        EXPECT_EQ(row.result, codec.DefaultMediaReply2Json(row.reply, media));
        // Settings must appear exactly when the call succeeds, so a refused reply leaves no partly
        // filled object.
        EXPECT_EQ(row.result == 0, !media.empty());
    }
}

}  // namespace
