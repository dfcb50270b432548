// The field readers of the full status reply holder: records, unit-state
// flags, short and malformed fields, and the colour map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/status_reply.h"
#include "formats/tests/status_reply_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Field 15: the record size, then the records back to back.
Bytes InkField(unsigned char recordSize, const std::vector<Bytes>& records) {
    // The size byte is written as given and never checked against the records, so a caller must
    // pass records of that length for them to line up.
    Bytes data = {recordSize};
    for (const Bytes& record : records) {
        data.insert(data.end(), record.begin(), record.end());
    }
    return data;
}

// A 5-byte ink record: type, colour, remain, capacity, reserved.
Bytes Ink(unsigned char remain, unsigned char type = 1) {
    // The default type 1 adds no flag of its own, so the state then depends on the amount, the
    // warnings and the errors.
    return {type, 0, remain, 100, 0};
}

// Collecting the states lets a row compare all its inks at once, including their number and order.
std::vector<int> States(const std::vector<InkInfo_t>& inks) {
    std::vector<int> states;
    for (const InkInfo_t& ink : inks) {
        states.push_back(ink.state);
    }
    return states;
}

// The status and the error list are separate members because the locked result needs both: status
// 0 and error 26 in the list. The rows for 'n' vary one at a time and fall back to 0x10.
struct InkFlagCase {
    const char* name;
    unsigned char status;
    std::vector<int> allErrors;
    Bytes warnings;  // field 4 only when not empty
    std::vector<Bytes> records;
    std::vector<int> states;
};

// Flags from separate causes are combined with OR: type 19 gives 0x20 and an amount of 0 gives
// 0x02, so an empty cleaning ink reads 0x22. Near-end warnings select an ink by code minus 16:
// warning 17 marks index 1, while 25 would be index 9 and marks nothing among four inks. The
// letters are special values of the amount byte: while locked, 'i' gains 0x04 on top of 0x08, but
// 'n' changes from 0x10 to 0x04 alone.
TEST(StatusReplyInkInfo, UnitStateFlags) {
    const InkFlagCase cases[] = {
        // by remaining amount
        {"amount left", 4, {}, {}, {Ink(50)}, {0}},
        {"empty", 4, {}, {}, {Ink(0)}, {0x02}},
        {"'i' unknown", 4, {}, {}, {Ink('i')}, {0x08}},
        {"'i' while locked", 0, {26}, {}, {Ink('i')}, {0x0C}},
        {"'n' error", 4, {}, {}, {Ink('n')}, {0x10}},
        {"'n' while locked", 0, {26}, {}, {Ink('n')}, {0x04}},
        {"'n', error 26 listed but printer not in error", 4, {26}, {}, {Ink('n')}, {0x10}},
        {"'n', printer in error for another reason", 0, {25}, {}, {Ink('n')}, {0x10}},
        {"'r'", 4, {}, {}, {Ink('r')}, {0x10}},
        {"'w'", 4, {}, {}, {Ink('w')}, {0x10}},
        // by type
        {"cleaning ink, empty", 4, {}, {}, {Ink(0, 19)}, {0x22}},
        {"cleaning ink, amount left", 4, {}, {}, {Ink(80, 19)}, {0x20}},
        // near end from warnings 16 to 25
        {"warning 17", 4, {}, {17}, {Ink(50), Ink(50), Ink(50), Ink(50)}, {0, 0x01, 0, 0}},
        {"warning 25 beyond the inks",
         4,
         {},
         {25},
         {Ink(50), Ink(50), Ink(50), Ink(50)},
         {0, 0, 0, 0}},
        {"warnings 15, 16 and 26", 4, {}, {15, 16, 26}, {Ink(50), Ink(50)}, {0x01, 0}},
        {"warning 16 on an empty ink", 4, {}, {16}, {Ink(0)}, {0x03}},
    };
    for (const InkFlagCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReplyBuilder builder;
        builder.Field(1, {row.status}).Field(15, InkField(5, row.records));
        // Leaving field 4 out keeps a row without warnings distinct from a reply whose warnings
        // field is present but empty.
        if (!row.warnings.empty()) {
            builder.Field(4, row.warnings);
        }
        StatusReply reply;
        ASSERT_EQ(1, builder.Fill(reply));
        // The error list is not part of the reply bytes. It has to be set before GetInkInfo, which
        // works out the flags from it.
        reply.SetAllErrors(row.allErrors);
        std::vector<InkInfo_t> inks;
        // GetInkInfo returns the number of records, not 0 for success as GetMtRemain and
        // GetPaperRemain do.
        EXPECT_EQ(static_cast<int>(row.records.size()), reply.GetInkInfo(inks));
        EXPECT_EQ(row.states, States(inks));
    }
}

TEST(StatusReplyInkInfo, RecordLayoutAndSize) {
    StatusReply reply;
    // size 6: the sixth byte is the starting state; size 8: bytes 7 and 8 unread
    ASSERT_EQ(1, StatusReplyBuilder()
                     .Field(1, {4})
                     .Field(15, InkField(6, {{1, 2, 0, 4, 5, 0x08}, {6, 7, 60, 9, 10, 0}}))
                     .Fill(reply));
    std::vector<InkInfo_t> inks;
    // Fatal on a wrong count, because the lines below index into the vector.
    ASSERT_EQ(2, reply.GetInkInfo(inks));
    EXPECT_EQ(1, inks[0].type);
    EXPECT_EQ(2, inks[0].color);
    EXPECT_EQ(0, inks[0].remain);
    EXPECT_EQ(4, inks[0].capacity);
    EXPECT_EQ(5, inks[0].reserved);
    // The record starts with state 0x08 from its sixth byte and its amount of 0 adds 0x02, giving
    // 0x0A. The sixth byte is therefore kept and added to, not overwritten.
    EXPECT_EQ(0x0A, inks[0].state);
    EXPECT_EQ(60, inks[1].remain);
    EXPECT_EQ(0, inks[1].state);

    ASSERT_EQ(
        1,
        StatusReplyBuilder().Field(15, InkField(8, {{1, 2, 3, 4, 5, 0, 0xFF, 0xFF}})).Fill(reply));
    // Emptied first so that the count and index 0 below can only refer to the new reply.
    inks.clear();
    ASSERT_EQ(1, reply.GetInkInfo(inks));
    // An amount of 3 and a sixth byte of 0 give no flag. Had either 0xFF byte been taken into the
    // state, it would not be 0.
    EXPECT_EQ(0, inks[0].state);
}

// Each row holds a whole builder because some need a cut field or no field 15 at all, which plain
// data bytes could not express.
struct InkCountCase {
    const char* name;
    StatusReplyBuilder builder;
    int count;
};

// The first data byte is the record size and the count is the number of whole records after it.
// Bytes(13, 4) is thirteen bytes of value 4: one size byte and twelve more, so three records.
// Bytes(12, 4) leaves eleven, so two records and three spare bytes that are dropped. A valid size
// with no whole record gives 0, while a size of 0, an empty field, a cut field or an absent one
// gives -1.
TEST(StatusReplyInkInfo, MalformedFieldsNeverReadPastTheField) {
    // Field 15 is last, so a read past it leaves the reply's bytes.
    const InkCountCase cases[] = {
        {"size 4, length byte 13", StatusReplyBuilder().Field(15, Bytes(13, 4)), 3},
        {"size 4, length byte 12: last record cut", StatusReplyBuilder().Field(15, Bytes(12, 4)),
         2},
        {"size 5, one byte short of a record", StatusReplyBuilder().Field(15, Bytes(5, 5)), 0},
        {"size 1", StatusReplyBuilder().Field(15, {1, 'n', 0, 7}), 3},
        {"size 1 alone", StatusReplyBuilder().Field(15, {1}), 0},
        {"size 0", StatusReplyBuilder().Field(15, {0, 1, 2, 3}), -1},
        {"zero-length field", StatusReplyBuilder().Field(15, {}), -1},
        {"field cut short", StatusReplyBuilder().Field(1, {4}).CutField(15, 11, {5, 1, 2}), -1},
        {"absent", StatusReplyBuilder().Field(1, {4}), -1},
    };
    for (const InkCountCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReply reply;
        ASSERT_EQ(1, row.builder.Fill(reply));
        std::vector<InkInfo_t> inks;
        EXPECT_EQ(row.count, reply.GetInkInfo(inks));
        // The count must agree with GetInkInfo for malformed fields too, including 0 against -1.
        EXPECT_EQ(row.count, reply.GetInkCount());
        // A failed read must leave the list empty, so -1 is mapped to a size of 0 before the
        // unsigned comparison.
        EXPECT_EQ(row.count < 0 ? 0u : static_cast<size_t>(row.count), inks.size());
    }
    StatusReply size1;
    // With size 1 the three bytes after the size are three records holding nothing but a type.
    // Type 19 gives 0x20 and the missing amount adds 0x02, hence 0x22.
    ASSERT_EQ(1, StatusReplyBuilder().Field(15, {1, 19, 0, 7}).Fill(size1));
    std::vector<InkInfo_t> inks;
    ASSERT_EQ(3, size1.GetInkInfo(inks));
    EXPECT_EQ(19, inks[0].type);
    EXPECT_EQ(0x22, inks[0].state);  // a record without its amount byte reads as empty
}

// Shared by the tank and the maintenance part tests. Only the latter uses letters for remain,
// since special amount values are checked there.
struct RemainCase {
    const char* name;
    std::vector<int> allErrors;
    Bytes warnings;  // field 4 only when not empty
    unsigned char remain;
    int state;
};

// The flags come from reply-wide warnings and errors, not from the amount of a tank. They are
// combined with OR whatever the order of the list: warning 0x20 gives 0x01, error 16 gives 0x02
// and error 34 gives 0x08, together 0x0B.
TEST(StatusReplyMtRemain, EveryTankGetsTheSameFlags) {
    const RemainCase cases[] = {
        {"normal", {}, {}, 40, 0},
        {"warning 0x20 near end", {}, {0x20}, 40, 0x01},
        {"other warnings", {}, {0x48, 16}, 40, 0},
        {"error 16 full", {16}, {}, 40, 0x02},
        {"error 34 unknown", {34}, {}, 40, 0x08},
        {"errors 16 and 34", {16, 34}, {}, 40, 0x0A},
        {"everything", {34, 16}, {0x20}, 40, 0x0B},
    };
    for (const RemainCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReplyBuilder builder;
        // One byte per tank. The second tank has a different amount, so equal states below show
        // that the amount plays no part.
        builder.Field(13, {row.remain, 7});
        if (!row.warnings.empty()) {
            builder.Field(4, row.warnings);
        }
        StatusReply reply;
        ASSERT_EQ(1, builder.Fill(reply));
        reply.SetAllErrors(row.allErrors);
        std::vector<RemainInfo_t> tanks;
        // The result is 0 for success, and the number of tanks comes from the vector's size.
        ASSERT_EQ(0, reply.GetMtRemain(tanks));
        ASSERT_EQ(2u, tanks.size());
        EXPECT_EQ(row.remain, tanks[0].remain);
        EXPECT_EQ(7, tanks[1].remain);
        EXPECT_EQ(row.state, tanks[0].state);
        EXPECT_EQ(row.state, tanks[1].state);
    }
}

TEST(StatusReplyMtRemain, EmptyAndAbsentFields) {
    StatusReply reply;
    // A field 13 without data is a successful read of no tanks, whereas a missing field is a
    // failure with -1.
    ASSERT_EQ(1, StatusReplyBuilder().Field(13, {}).Fill(reply));
    std::vector<RemainInfo_t> tanks;
    EXPECT_EQ(0, reply.GetMtRemain(tanks));
    EXPECT_TRUE(tanks.empty());

    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Fill(reply));
    // One element is put in beforehand so that the empty list below shows the failed call clearing
    // it.
    tanks.assign(1, RemainInfo_t());
    EXPECT_EQ(-1, reply.GetMtRemain(tanks));
    EXPECT_TRUE(tanks.empty());
}

// Here the amount byte contributes flags too: 'n' gives 0x10, error 81 gives 0x02 and warning 0x48
// gives 0x01, together 0x13. Tank warning 0x20 has no effect on the part, just as 0x48 has none on
// the tanks.
TEST(StatusReplyMainteParts, FlagsFromWarningsErrorsAndTheAmountByte) {
    const RemainCase cases[] = {
        {"normal", {}, {}, 40, 0},
        {"warning 0x48 near end", {}, {0x48}, 40, 0x01},
        {"tank warning only", {}, {0x20}, 40, 0},
        {"error 81 end", {81}, {}, 40, 0x02},
        {"error 82 unknown", {82}, {}, 40, 0x08},
        {"'i' unknown", {}, {}, 'i', 0x08},
        {"'n' error", {}, {}, 'n', 0x10},
        {"'n' with warning and error 81", {81}, {0x48}, 'n', 0x13},
    };
    for (const RemainCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReplyBuilder builder;
        // The second byte is there to be ignored: exactly one part, with the first byte as its
        // amount, must come back.
        builder.Field(67, {row.remain, 99});
        if (!row.warnings.empty()) {
            builder.Field(4, row.warnings);
        }
        StatusReply reply;
        ASSERT_EQ(1, builder.Fill(reply));
        reply.SetAllErrors(row.allErrors);
        std::vector<RemainInfo_t> parts;
        ASSERT_EQ(0, reply.GetMainteParts(parts));
        ASSERT_EQ(1u, parts.size());
        EXPECT_EQ(row.remain, parts[0].remain);
        EXPECT_EQ(row.state, parts[0].state);
    }
    // The braced list keeps both builders alive for the whole loop. An empty field 67 counts as
    // absent here, unlike an empty field 13, which reads as success.
    for (const StatusReplyBuilder& missing :
         {StatusReplyBuilder().Field(67, {}), StatusReplyBuilder().Field(1, {4})}) {
        StatusReply reply;
        ASSERT_EQ(1, missing.Fill(reply));
        // Starts with two elements so that a failed read has something to clear.
        std::vector<RemainInfo_t> parts(2);
        EXPECT_EQ(-1, reply.GetMainteParts(parts));
        EXPECT_TRUE(parts.empty());
    }
}

// The field is one unit byte and three groups of setting, current and flag byte, so it needs ten
// bytes. A setting of 1 gives state 3, and a setting or current of 0 gives state 0. Otherwise bit
// 0 decides: set gives 1, clear gives 2. Heater 2 of the first reply has 45, 44 and 0x02, so bit 0
// is clear and the state is 2.
TEST(StatusReplyHeaterInfo, StatesAndMinimumLength) {
    StatusReply reply;
    // unit 2; heaters: setting 1 (state 3 whatever follows), current 0, bit 0 clear
    ASSERT_EQ(
        1, StatusReplyBuilder().Field(46, {2, 1, 50, 0x01, 40, 0, 0x01, 45, 44, 0x02}).Fill(reply));
    int unit = -1;
    std::vector<HeaterInfo_t> heaters;
    ASSERT_EQ(0, reply.GetHeaterInfo(unit, heaters));
    EXPECT_EQ(2, unit);
    ASSERT_EQ(3u, heaters.size());
    EXPECT_EQ(3, heaters[0].heaterState);
    EXPECT_EQ(40, heaters[1].settingTemp);
    // Bit 0 is set for this heater, yet its current value of 0 takes precedence.
    EXPECT_EQ(0, heaters[1].heaterState);
    EXPECT_EQ(45, heaters[2].settingTemp);
    EXPECT_EQ(44, heaters[2].currentTemp);
    EXPECT_EQ(2, heaters[2].heaterState);

    ASSERT_EQ(1, StatusReplyBuilder().Field(46, {2, 0, 9, 1, 40, 39, 0x03, 0, 0, 0}).Fill(reply));
    heaters.clear();
    ASSERT_EQ(0, reply.GetHeaterInfo(unit, heaters));
    EXPECT_EQ(0, heaters[0].heaterState);  // setting 0
    EXPECT_EQ(1, heaters[1].heaterState);  // bit 0 set

    // Nine bytes, one short: the third heater lacks its flag byte. The whole field is refused
    // rather than returning the two complete heaters.
    ASSERT_EQ(1, StatusReplyBuilder().Field(46, {2, 45, 44, 1, 45, 44, 1, 45, 44}).Fill(reply));
    heaters.clear();
    EXPECT_EQ(-1, reply.GetHeaterInfo(unit, heaters));
    // The unit was 2 after the previous read, so 0 shows that failure resets it.
    EXPECT_EQ(0, unit);
    EXPECT_TRUE(heaters.empty());
}

struct AmountCase {
    const char* name;
    Bytes data;
    int result;
    int unit;
    int amount;
};

// The first byte is the unit and the rest is the amount, low byte first: 0x10 + 0x27 * 256 = 16 +
// 9984 = 10000. With fewer than four amount bytes the missing high ones count as 0, so {2, 7}
// gives 7.
TEST(StatusReplyPaperAmounts, UnitThenAtMostFourLittleEndianBytes) {
    const AmountCase remain[] = {
        {"10000", {1, 0x10, 0x27, 0, 0}, 0, 1, 10000},
        {"one amount byte", {2, 7}, 0, 2, 7},
        {"fifth amount byte ignored", {1, 1, 0, 0, 0, 0xFF}, 0, 1, 1},
        {"all four bytes", {1, 0x78, 0x56, 0x34, 0x12}, 0, 1, 0x12345678},
        {"unit only", {1}, -1, 0, 0},
        {"empty", {}, -1, 0, 0},
    };
    for (const AmountCase& row : remain) {
        SCOPED_TRACE(row.name);
        StatusReply reply;
        // Both fields carry the same data, so the two getters differ only in the length they
        // require.
        ASSERT_EQ(1, StatusReplyBuilder().Field(33, row.data).Field(73, row.data).Fill(reply));
        // -5 matches no expected value, so each output must have been written by the call, even a
        // failing one.
        int unit = -5;
        int amount = -5;
        EXPECT_EQ(row.result, reply.GetPaperRemain(unit, amount));
        EXPECT_EQ(row.unit, unit);
        EXPECT_EQ(row.amount, amount);
        // the media amount used needs one byte more
        const bool usedReadable = row.data.size() >= 3;
        EXPECT_EQ(usedReadable ? 0 : -1, reply.GetMediaAmountUsed(unit, amount));
        EXPECT_EQ(usedReadable ? row.unit : 0, unit);
        EXPECT_EQ(usedReadable ? row.amount : 0, amount);
    }
}

// Getters differ in how they report a field that is too short. GetPaperType and GetInkSelect
// return -1, but GetOperationTime returns 0 for its one-byte field 12, so a caller cannot tell
// that from a real 0.
TEST(StatusReplySmallFields, ShortFieldsReadAsAbsent) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder()
                     .Field(6, {1, 2})
                     .Field(45, {3})
                     .Field(44, {0x40, 0x06})
                     .Field(12, {0x10})
                     .Field(14, {0x02, 0x01})
                     .Field(19, {9})
                     .Field(39, {})
                     .Fill(reply));
    int first = -5;
    int second = -5;
    EXPECT_EQ(0, reply.GetPaperPath(first, second));
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    // Field 45 has one byte where a pair is needed. Neither output takes the 3, and both are reset
    // from the 1 and 2 read before.
    EXPECT_EQ(-1, reply.GetPaperType(first, second));
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, second);
    // The width is a low-byte-first word: 0x40 + 0x06 * 256 = 1600.
    EXPECT_EQ(1600, reply.GetPaperWidth());
    EXPECT_EQ(0, reply.GetOperationTime());
    unsigned short info = 5;
    EXPECT_EQ(0, reply.GetReplaceCartInfo(info));
    EXPECT_EQ(0x0102, info);
    EXPECT_EQ(9, reply.GetCancelCode());
    EXPECT_EQ(-1, reply.GetInkSelect());

    StatusReply empty;
    EXPECT_EQ(-1, empty.GetReplaceCartInfo(info));
    // A holder that was never filled also resets the output, which still held 0x0102.
    EXPECT_EQ(0, info);
    EXPECT_EQ(-1, empty.GetPaperWidth());
    EXPECT_EQ(-1, empty.GetCancelCode());
    EXPECT_EQ(-1, empty.GetPaperPath(first, second));
}

// An empty field 4 is a successful read that clears the list, whereas a missing one returns -1 and
// leaves the caller's list as it was. Callers that reuse a list must check the result, because
// here failure does not empty it as GetMtRemain does.
TEST(StatusReplyWarnings, ReadOnceAndKept) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder().Field(4, {0x20, 16}).Fill(reply));
    std::vector<int> codes;
    EXPECT_EQ(0, reply.GetWarnings(codes));
    EXPECT_EQ((std::vector<int>{0x20, 16}), codes);
    // The 1.5 must disappear: a successful read replaces the old contents instead of appending to
    // them.
    std::vector<double> numbers = {1.5};
    EXPECT_EQ(0, reply.GetWarnings(numbers));
    EXPECT_EQ((std::vector<double>{32.0, 16.0}), numbers);

    ASSERT_EQ(1, StatusReplyBuilder().Field(4, {}).Fill(reply));
    codes = {7};
    EXPECT_EQ(0, reply.GetWarnings(codes));
    EXPECT_TRUE(codes.empty());

    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Fill(reply));
    codes = {7};
    EXPECT_EQ(-1, reply.GetWarnings(codes));
    EXPECT_EQ(std::vector<int>{7}, codes);
}

// hasJobName is separate from jobName because a job can exist with an empty name, as in the row
// with five bytes only.
struct JobNameCase {
    const char* name;
    StatusReplyBuilder builder;
    int result;
    std::string jobName;
    bool hasJobName;
};

// The name starts after five leading bytes and runs to a zero or the end of the field. The no-job
// pattern is five zeros and "unknown"; the same text after a different first byte is an ordinary
// name.
TEST(StatusReplyJobName, NoJobPatternAndNameText) {
    const Bytes noJob = {0, 0, 0, 0, 0, 'u', 'n', 'k', 'n', 'o', 'w', 'n'};
    Bytes noJobLonger = noJob;
    // Twenty bytes that begin with the pattern but are not equal to it. GetJobName still gives an
    // empty name, while HasJobName requires the exact pattern to deny a job and so returns true.
    noJobLonger.resize(20, 'x');
    const JobNameCase cases[] = {
        {"absent", StatusReplyBuilder().Field(1, {4}), -1, "", false},
        {"empty", StatusReplyBuilder().Field(25, {}), -1, "", false},
        {"no-job pattern", StatusReplyBuilder().Field(25, noJob), 0, "", false},
        {"pattern then more bytes", StatusReplyBuilder().Field(25, noJobLonger), 0, "", true},
        {"12 bytes, another name",
         StatusReplyBuilder().Field(25, {1, 0, 0, 0, 0, 'u', 'n', 'k', 'n', 'o', 'w', 'n'}), 0,
         "unknown", true},
        {"zero ends the name",
         StatusReplyBuilder().Field(25, {1, 2, 3, 4, 5, 'p', 'o', 's', 't', 0, 'x'}), 0, "post",
         true},
        {"name runs to the field's end", StatusReplyBuilder().Field(25, {1, 2, 3, 4, 5, 'a', 'b'}),
         0, "ab", true},
        {"five bytes only", StatusReplyBuilder().Field(25, {1, 2, 3, 4, 5}), 0, "", true},
        {"name cut short", StatusReplyBuilder().CutField(25, 30, {1, 2, 3, 4, 5, 'a'}), -1, "",
         false},
    };
    for (const JobNameCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReply reply;
        ASSERT_EQ(1, row.builder.Fill(reply));
        // The old text must not survive, even in rows where the result is -1.
        std::string name = "old";
        EXPECT_EQ(row.result, reply.GetJobName(name));
        EXPECT_EQ(row.jobName, name);
        EXPECT_EQ(row.hasJobName, reply.HasJobName());
        // An empty name matches nothing, so IsJobName("") is expected to be false in rows without
        // a name.
        EXPECT_EQ(!row.jobName.empty(), reply.IsJobName(row.jobName.c_str()));
        EXPECT_FALSE(reply.IsJobName(nullptr));
    }
}

// Bytes count from 1 and bits from 0: 0x88 in byte 1 sets bits 7 and 3, and 0x04 in byte 2 sets
// bit 2. Any index outside the field or the byte reads as false rather than as an error.
TEST(StatusReplyPrinterInfo2, BitsByByteIndexFromOne) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder().Field(40, {0x88, 0x04}).Fill(reply));
    EXPECT_TRUE(reply.IsPWEnabled());
    EXPECT_EQ(1, reply.GetHeadMode());
    EXPECT_TRUE(reply.IsBlowerEnabled());
    EXPECT_FALSE(reply.GetPrinterInfo2Bit(1, 0));
    EXPECT_FALSE(reply.GetPrinterInfo2Bit(3, 2));   // beyond the field
    EXPECT_FALSE(reply.GetPrinterInfo2Bit(0, 3));   // indices count from 1
    EXPECT_FALSE(reply.GetPrinterInfo2Bit(1, -1));  // no such bit
    EXPECT_FALSE(reply.GetPrinterInfo2Bit(1, 8));
    EXPECT_FALSE(reply.GetPrinterInfo2Bit(1, 9));

    // Going from 0x88 to 0x08 clears bit 7 and turns the head mode from 1 to 2. The second byte is
    // gone, so the blower reads as off.
    ASSERT_EQ(1, StatusReplyBuilder().Field(40, {0x08}).Fill(reply));
    EXPECT_EQ(2, reply.GetHeadMode());
    EXPECT_FALSE(reply.IsBlowerEnabled());

    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Fill(reply));
    EXPECT_FALSE(reply.IsPWEnabled());
    // 2 is also the result without field 40, so it does not show that the printer sent anything.
    EXPECT_EQ(2, reply.GetHeadMode());
}

// 14 is the result for codes without a colour of their own, including negative ones and 255, so
// the function has no failure value.
TEST(StatusReplyConvertInkColor, ColourMap) {
    const struct {
        int code;
        int colour;
    } cases[] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 14},
                 {7, 14},  {8, 7},   {9, 8},   {10, 14}, {12, 14}, {13, 9},  {14, 14},
                 {15, 10}, {16, 11}, {17, 12}, {18, 14}, {-1, 14}, {255, 14}};
    // The holder stays empty, since the conversion needs no reply bytes.
    StatusReply reply;
    for (const auto& row : cases) {
        EXPECT_EQ(row.colour, reply.ConvertInkColor(row.code)) << "code " << row.code;
    }
    // code 8 depends on the printer's region
    reply.SetRegion("03");
    EXPECT_EQ(6, reply.ConvertInkColor(8));
    // The region is compared as text: "3" is not "03", so code 8 goes back to 7.
    reply.SetRegion("3");
    EXPECT_EQ(7, reply.ConvertInkColor(8));
}

}  // namespace
