// The full status reply holder: setting replies, the field walk, the derived
// client state, copying and change detection.
#include "formats/status_reply.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "formats/tests/status_reply_builder.h"

namespace {

const std::vector<unsigned char> NO_JOB = {0, 0, 0, 0, 0, 'u', 'n', 'k', 'n', 'o', 'w', 'n'};
// Has the length and the five leading zeros of NO_JOB, so only the text can tell the two apart.
const std::vector<unsigned char> JOB_12 = {0, 0, 0, 0, 0, 'p', 'o', 's', 't', 'e', 'r', 0};

// The rows hold raw bytes because the builder always writes a full length word and so could not
// produce the single-byte case.
struct SetReplyCase {
    const char* name;
    std::vector<unsigned char> bytes;  // length word first
    int result;
    bool hasData;
    int length;
    int status;
};

// The announced length may be smaller than the bytes after the word but never larger. {3, 1, ...}
// announces 3 + 1 * 256 = 259 with three bytes present, so ignoring the high byte would wrongly
// accept it. Three announced with four present is accepted, and the fourth byte is left out.
TEST(StatusReplySetReply, AcceptsOnlyLengthsWithinTheReceivedBytes) {
    const SetReplyCase cases[] = {
        // well-formed
        {"status field", {3, 0, 0x01, 0x01, 0x04}, 1, true, 3, 4},
        {"trailing bytes beyond the length are ignored",
         {3, 0, 0x01, 0x01, 0x02, 0xEE},
         1,
         true,
         3,
         2},
        // empty
        {"no fields in a fresh holder", {0, 0}, 0, false, 0, STATUS_ABSENT},
        // length beyond the data
        {"one byte announced, none received", {1, 0}, 0, false, 0, STATUS_ABSENT},
        {"four announced, three received", {4, 0, 0x01, 0x01, 0x04}, 0, false, 0, STATUS_ABSENT},
        {"high byte of the word", {3, 1, 0x01, 0x01, 0x04}, 0, false, 0, STATUS_ABSENT},
        {"half a length word", {3}, 0, false, 0, STATUS_ABSENT},
    };
    for (const SetReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReply reply;
        EXPECT_EQ(row.result, SetReplyBytes(reply, row.bytes));
        EXPECT_EQ(row.hasData, reply.HasData());
        EXPECT_EQ(row.length, reply.GetLength());
        EXPECT_EQ(row.status, reply.GetStatus());
        // The remaining checks are for refused replies, where each getter must report absence.
        if (row.hasData) {
            continue;
        }
        EXPECT_EQ(-1, reply.GetState());
        EXPECT_EQ(-1, reply.GetError());
        std::string serial;
        EXPECT_EQ(-1, reply.GetSerialNumber(serial));
    }
}

// A refused length drops the old reply as well, so status 4 must not remain readable after the
// failed call.
TEST(StatusReplySetReply, ALengthBeyondTheDataEmptiesAUsedHolder) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Field(2, {0}).Fill(reply));
    // Reading the state here makes the holder keep a derived value, which the refused reply then
    // has to discard.
    EXPECT_EQ(3, reply.GetState());

    EXPECT_EQ(0, StatusReplyBuilder().Field(1, {0}).AnnounceLength(200).Fill(reply));
    EXPECT_FALSE(reply.HasData());
    EXPECT_EQ(0, reply.GetLength());
    EXPECT_EQ(STATUS_ABSENT, reply.GetStatus());
    EXPECT_EQ(-1, reply.GetError());
    EXPECT_EQ(-1, reply.GetState());
    CleaningInfo_t cleaning;
    EXPECT_EQ(-1, reply.GetCleaningInfo(cleaning));
}

TEST(StatusReplySetReply, NullPointerChangesNothing) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Fill(reply));
    // The result is 0 as for a refused length, but the holder keeps its reply. The result alone
    // therefore does not tell whether the old data is gone.
    EXPECT_EQ(0, reply.SetReply(nullptr, 100));
    EXPECT_EQ(4, reply.GetStatus());
}

// The first reply sets values that the second lacks, so anything left over from it would show.
// Values set through their own setters, such as the bank, are not part of the reply and survive.
TEST(StatusReplySetReply, ANewReplyReplacesFieldsAndDerivedValues) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder()
                     .Field(1, {4})
                     .Field(4, {0x20})
                     .Field(44, {0x10, 0x27})
                     .Field(31, {'S', 'N', '1'})
                     .Fill(reply));
    // Status 4 without a job gives 3, and the warning adds 100. Reading it now also makes sure a
    // kept state exists before the next reply.
    EXPECT_EQ(103, reply.GetState());
    reply.SetCurrentBank(3);

    // shorter reply into the same holder
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {2}).Fill(reply));
    EXPECT_EQ(3, reply.GetLength());
    EXPECT_EQ(-1, reply.GetPaperWidth());
    std::string serial;
    EXPECT_EQ(-1, reply.GetSerialNumber(serial));
    std::vector<int> warnings = {99};
    EXPECT_EQ(-1, reply.GetWarnings(warnings));
    EXPECT_EQ(2, reply.GetState());
    // what printer control added stays
    EXPECT_EQ(3, reply.GetCurrentBank());

    // an empty reply into a used holder keeps its buffer but no field
    EXPECT_EQ(1, StatusReplyBuilder().Fill(reply));
    EXPECT_TRUE(reply.HasData());
    EXPECT_EQ(0, reply.GetLength());
    EXPECT_EQ(STATUS_ABSENT, reply.GetStatus());
    EXPECT_EQ(-1, reply.GetState());
}

// Field 19 sits between the two copies of field 1, so replacing the earlier copy must not disturb
// it. Field 44 claims two bytes with one left, which ends the walk without storing it.
TEST(StatusReplyFieldWalk, LaterDuplicateWinsAndACutLastFieldIsDropped) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder()
                     .Field(1, {2})
                     .Field(19, {7})
                     .Field(1, {4})
                     .CutField(44, 2, {0x10})
                     .Fill(reply));
    EXPECT_EQ(4, reply.GetStatus());
    EXPECT_EQ(7, reply.GetCancelCode());
    EXPECT_EQ(-1, reply.GetPaperWidth());
    std::vector<unsigned char> bytes = {1};
    EXPECT_EQ(-1, reply.GetFieldBytes(44, bytes));
    // The failed read also removes the byte that the caller's vector held.
    EXPECT_TRUE(bytes.empty());
}

TEST(StatusReplyFieldWalk, ALoneTrailingCodeByteIsNoField) {
    StatusReply reply;
    // The length word says 4 and covers the extra byte, so the reply is accepted. The walk has to
    // notice that no length byte follows code 19.
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Raw({19}).Fill(reply));
    EXPECT_EQ(4, reply.GetStatus());
    EXPECT_EQ(-1, reply.GetCancelCode());
}

// A byte needs one data byte and a word needs two; longer fields are cut to that. Field 14 gives
// 0x34 + 0x12 * 256 = 0x1234 and its third byte is ignored. GetFieldValues has no minimum, so the
// empty field 13 succeeds with an empty list.
TEST(StatusReplyFieldWalk, GenericGettersTreatShortFieldsAsAbsent) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder()
                     .Field(1, {})
                     .Field(12, {0x34})
                     .Field(14, {0x34, 0x12, 0x99})
                     .Field(13, {})
                     .Fill(reply));
    unsigned char byte = 9;
    EXPECT_EQ(-1, reply.GetFieldByte(1, byte));
    EXPECT_EQ(0, byte);
    EXPECT_EQ(STATUS_ABSENT, reply.GetStatus());
    unsigned short word = 9;
    EXPECT_EQ(-1, reply.GetFieldWord(12, word));
    EXPECT_EQ(0, word);
    // The same one-byte field that fails as a word gives 0 here, not -1.
    EXPECT_EQ(0, reply.GetOperationTime());
    EXPECT_EQ(0, reply.GetFieldWord(14, word));
    EXPECT_EQ(0x1234, word);
    std::vector<int> values = {5};
    EXPECT_EQ(0, reply.GetFieldValues(13, values));
    EXPECT_TRUE(values.empty());
    // Code 99 is not in the reply, which is a failure, unlike the empty field above.
    EXPECT_EQ(-1, reply.GetFieldValues(99, values));
}

// Field 31 wins when it has data, even if field 64 is also present. An empty field 31 is treated
// like a missing one and hands over to 64, and if that is empty too the result is -1.
TEST(StatusReplySerialNumber, FallsBackToTheSecondPlaceAndStopsAtZero) {
    struct Case {
        const char* name;
        StatusReplyBuilder builder;
        int result;
        std::string serial;
    } cases[] = {
        {"field 31", StatusReplyBuilder().TextField(31, "ABC").TextField(64, "XYZ"), 0, "ABC"},
        {"empty 31", StatusReplyBuilder().Field(31, {}).TextField(64, "XYZ"), 0, "XYZ"},
        {"only 64", StatusReplyBuilder().TextField(64, "XYZ"), 0, "XYZ"},
        {"zero ends the text", StatusReplyBuilder().Field(31, {'A', 0, 'B'}), 0, "A"},
        {"neither", StatusReplyBuilder().Field(1, {4}), -1, ""},
        {"both empty", StatusReplyBuilder().Field(31, {}).Field(64, {}), -1, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReply reply;
        ASSERT_EQ(1, row.builder.Fill(reply));
        // In the failing rows the expected text is empty, so "old" must have been cleared.
        std::string serial = "old";
        EXPECT_EQ(row.result, reply.GetSerialNumber(serial));
        EXPECT_EQ(row.serial, serial);
    }
}

// The error list is separate from the builder because it is set on the holder and not sent in the
// reply.
struct StateCase {
    const char* name;
    StatusReplyBuilder builder;
    std::vector<int> allErrors;
    int state;
};

// The state is a base value from 0 to 3, plus 100 if field 4 has at least one code; an empty field
// 4 adds nothing. For status 0 the error list replaces the error byte when it is not empty, so
// byte 7 with list {9} gives 0. The list must be a single 7 or 1 to give 2: {7, 1} gives 0.
// Without a job, status 4 gives 3 but status 2 and 3 give 2.
TEST(StatusReplyState, DerivedFromStatusErrorsJobAndWarnings) {
    // Returns a new builder by value, so fields chained on in one row cannot appear in another.
    auto status = [](unsigned char value) { return StatusReplyBuilder().Field(1, {value}); };
    const StateCase cases[] = {
        // no status field
        {"absent", StatusReplyBuilder().Field(2, {0}), {}, -1},
        // status 0: only error 7 or 1 counts as 2
        {"error list {7}", status(0), {7}, 2},
        {"error list {7, 1}", status(0), {7, 1}, 0},
        {"error list {1}", status(0), {1}, 2},
        {"error byte 1, no list", status(0).Field(2, {1}), {}, 2},
        {"error byte 7 but list {9}", status(0).Field(2, {7}), {9}, 0},
        {"error byte 5", status(0).Field(2, {5}), {}, 0},
        {"{7} with warnings", status(0).Field(4, {0x20}), {7}, 102},
        {"other error with warnings", status(0).Field(4, {0x20}), {3}, 100},
        // status 1
        {"1", status(1), {}, 2},
        {"1 with warnings", status(1).Field(4, {16}), {}, 102},
        // status 2 and 3
        {"2 printing a job", status(2).Field(25, JOB_12), {}, 1},
        {"3 without job", status(3), {}, 2},
        {"3 with the no-job pattern", status(3).Field(25, NO_JOB), {}, 2},
        {"2 job with warnings", status(2).Field(25, JOB_12).Field(4, {16}), {}, 101},
        {"3 no job with warnings", status(3).Field(4, {16}), {}, 102},
        // status 4
        {"4 with a job name", status(4).Field(25, JOB_12), {}, 1},
        {"4 without field 25", status(4), {}, 3},
        {"4 with the no-job pattern", status(4).Field(25, NO_JOB), {}, 3},
        {"4 job with warnings", status(4).Field(25, JOB_12).Field(4, {16}), {}, 101},
        {"4 no job with warnings", status(4).Field(4, {16}), {}, 103},
        {"4 with an empty warnings field", status(4).Field(4, {}), {}, 3},
        // status 5
        {"5", status(5), {}, 0},
        {"5 with warnings", status(5).Field(4, {16}), {}, 100},
        // any other status
        {"7", status(7), {}, 2},
        {"18 with warnings", status(18).Field(4, {16}), {}, 102},
    };
    for (const StateCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReply reply;
        ASSERT_EQ(1, row.builder.Fill(reply));
        // Has to come before GetState, which keeps the first value it derives for this reply.
        reply.SetAllErrors(row.allErrors);
        EXPECT_EQ(row.state, reply.GetState());
    }
}

// The state is derived on the first read only. List {5} would give 0, but 2 stays until SetState
// or a new reply. Code that changes the error list after reading the state must therefore not
// expect GetState to follow.
TEST(StatusReplyState, KeptForTheReplyUntilSetOrReplaced) {
    StatusReply reply;
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {0}).Fill(reply));
    reply.SetAllErrors({7});
    EXPECT_EQ(2, reply.GetState());
    reply.SetAllErrors({5});
    EXPECT_EQ(2, reply.GetState());
    reply.SetState(102);
    EXPECT_EQ(102, reply.GetState());
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {0}).Fill(reply));
    EXPECT_EQ(0, reply.GetState());
}

// A holder with every value that a copy or a comparison looks at.
void FillSample(StatusReply& reply) {
    // A failed ASSERT leaves only this helper, not the calling test, and it requires a function
    // that returns void.
    ASSERT_EQ(1, StatusReplyBuilder()
                     .Field(1, {4})
                     .Field(2, {0})
                     .Field(4, {0x20})
                     .Field(12, {0x2C, 0x01})
                     .Fill(reply));
    // These values come from setters and not from the reply bytes, so copy and comparison have to
    // handle each one separately.
    reply.SetCurrentBank(2);
    reply.SetAllErrors({16});
    reply.SetAttributes(0x12);
    reply.SetRegion("03");
    reply.SetRemainingTimeToCleaning(30);
    reply.SetCurrentCleaningTime(45);
    InkSlotInfo slots;
    slots.commonInfo[0] = 1;
    slots.slotInfo.resize(2);
    slots.slotInfo[1].remain = 50;
    reply.SetInkSlotInfo(slots);
    reply.SetCleaningNoticeTime(600);
    reply.SetCleaningNoticeLength(5);
}

TEST(StatusReplyCopyFrom, TakesTheBytesAndPrinterControlValuesButNotTheCleaningNotice) {
    StatusReply source;
    FillSample(source);
    // The sample by itself would derive 103 (status 4, no job, a warning). 7 is a value no
    // derivation gives, so finding it in the copy shows that the state was copied.
    source.SetState(7);
    StatusReply copy;
    EXPECT_EQ(1, copy.CopyFrom(source));

    EXPECT_EQ(source.GetLength(), copy.GetLength());
    // The copy must have its own buffer, so that refilling one holder cannot change the other.
    EXPECT_NE(source.GetData(), copy.GetData());
    EXPECT_EQ(4, copy.GetStatus());
    EXPECT_EQ(7, copy.GetState());
    EXPECT_EQ(2, copy.GetCurrentBank());
    EXPECT_EQ(std::vector<int>{16}, copy.GetAllErrors());
    EXPECT_EQ(0x12, copy.GetAttributes());
    EXPECT_EQ("03", copy.GetRegion());
    EXPECT_TRUE(copy.GetInkSlotInfo() == source.GetInkSlotInfo());
    CleaningInfo_t cleaning;
    ASSERT_EQ(0, copy.GetCleaningInfo(cleaning));
    // Comes from the copied bytes of field 12: 0x2C + 0x01 * 256 = 300.
    EXPECT_EQ(300, cleaning.operationTime);
    EXPECT_EQ(30, cleaning.remainingTimeToCleaning);
    // The source was given a current cleaning time of 45, yet this member reads 0 in the copy.
    EXPECT_EQ(0, cleaning.current);
    // The source had 600 and 5. INT_MAX is the value for a notice not yet read, so the copy starts
    // without one.
    EXPECT_EQ(INT_MAX, copy.GetCleaningNoticeTime());
    EXPECT_EQ(INT_MAX, copy.GetCleaningNoticeLength());
}

TEST(StatusReplyCopyFrom, FromAnEmptyHolderKeepsEverything) {
    StatusReply target;
    FillSample(target);
    StatusReply empty;
    empty.SetCurrentBank(9);
    // The result is 1 although nothing is taken over: neither the reply nor bank 9 replaces what
    // the target had.
    EXPECT_EQ(1, target.CopyFrom(empty));
    EXPECT_EQ(4, target.GetStatus());
    EXPECT_EQ(2, target.GetCurrentBank());
}

TEST(StatusReplyCopyFrom, FromItselfKeepsTheReply) {
    StatusReply reply;
    FillSample(reply);
    // Source and target share one buffer here, so a copy that emptied the target first would lose
    // the reply.
    EXPECT_EQ(1, reply.CopyFrom(reply));
    EXPECT_EQ(4, reply.GetStatus());
    EXPECT_EQ(2, reply.GetCurrentBank());
}

// change receives both holders, because some rows must alter the second one, or both, to reach
// their step.
struct EqualCase {
    const char* name;
    std::function<void(StatusReply& mine, StatusReply& theirs)> change;
    bool equal;
};

// Both holders start from the same sample and a row changes one aspect, so the verdict comes from
// the step named above it. The numbers give the order of the steps, which matters when an early
// step settles the result, as in the test with empty holders.
TEST(StatusReplyIsEqual, DecidesByTheFirstDifferingStep) {
    const EqualCase cases[] = {
        {"identical", [](StatusReply&, StatusReply&) {}, true},
        // 1: attributes
        {"attributes", [](StatusReply& a, StatusReply&) { a.SetAttributes(0x13); }, false},
        // 4: derived state
        {"state", [](StatusReply& a, StatusReply&) { a.SetState(102); }, false},
        // 5: bytes and length
        {"bytes",
         [](StatusReply& a, StatusReply&) {
             // Warning 0x21 instead of 0x20 still derives state 103, so the state step passes and
             // the bytes decide.
             StatusReplyBuilder()
                 .Field(1, {4})
                 .Field(2, {0})
                 .Field(4, {0x21})
                 .Field(12, {0x2C, 1})
                 .Fill(a);
         },
         false},
        {"length",
         [](StatusReply& a, StatusReply&) {
             // The first thirteen field bytes equal the sample's, and field 19 adds three more.
             // Comparing only the common part would miss the difference.
             StatusReplyBuilder()
                 .Field(1, {4})
                 .Field(2, {0})
                 .Field(4, {0x20})
                 .Field(12, {0x2C, 1})
                 .Field(19, {0})
                 .Fill(a);
         },
         false},
        // 6: bank
        {"bank", [](StatusReply& a, StatusReply&) { a.SetCurrentBank(3); }, false},
        // 7: error lists, both directions
        {"errors {16} and {16, 34}",
         [](StatusReply&, StatusReply& b) {
             // Each error of the first holder is also in the second, so a check in one direction
             // only would call them equal. The next row covers the opposite case.
             b.SetAllErrors({16, 34});
         },
         false},
        {"errors {16, 34} and {16}",
         [](StatusReply& a, StatusReply&) {
             a.SetAllErrors({16, 34});
         },
         false},
        {"errors {16} and {17}", [](StatusReply&, StatusReply& b) { b.SetAllErrors({17}); }, false},
        // 8: region
        {"region", [](StatusReply& a, StatusReply&) { a.SetRegion("01"); }, false},
        // 9: cleaning record
        {"remaining time to cleaning",
         [](StatusReply& a, StatusReply&) { a.SetRemainingTimeToCleaning(31); }, false},
        {"current cleaning time",
         [](StatusReply& a, StatusReply&) { a.SetCurrentCleaningTime(46); }, false},
        // 10: ink slots
        {"ink slot byte",
         [](StatusReply& a, StatusReply&) {
             // The slots are changed in a copy and set back as a whole, so that only the holder
             // under test is affected.
             InkSlotInfo slots = a.GetInkSlotInfo();
             slots.slotInfo[0].inkEnd = 1;
             a.SetInkSlotInfo(slots);
         },
         false},
        {"ink slot count",
         [](StatusReply& a, StatusReply&) {
             InkSlotInfo slots = a.GetInkSlotInfo();
             // Leaves one slot against two; the remaining slot is unchanged, so the count alone
             // must decide.
             slots.slotInfo.pop_back();
             a.SetInkSlotInfo(slots);
         },
         false},
        {"ink common byte",
         [](StatusReply& a, StatusReply&) {
             InkSlotInfo slots = a.GetInkSlotInfo();
             slots.commonInfo[3] = 1;
             a.SetInkSlotInfo(slots);
         },
         false},
        // 11: notice times by whole minutes rounded up
        {"notice 61 and 65",
         [](StatusReply& a, StatusReply& b) {
             // Both round up to 2 minutes, since 61 / 60 and 65 / 60 lie between 1 and 2. In the
             // next row 60 is exactly 1 minute and 61 is already 2.
             a.SetCleaningNoticeTime(61);
             b.SetCleaningNoticeTime(65);
         },
         true},
        {"notice 60 and 61",
         [](StatusReply& a, StatusReply& b) {
             a.SetCleaningNoticeTime(60);
             b.SetCleaningNoticeTime(61);
         },
         false},
        {"notice 0 and 30",
         [](StatusReply& a, StatusReply& b) {
             // 0 stays 0 minutes while 30 rounds up to 1, so a notice that is due differs from one
             // still pending. The row after it swaps the sides.
             a.SetCleaningNoticeTime(0);
             b.SetCleaningNoticeTime(30);
         },
         false},
        {"notice 30 and 0",
         [](StatusReply& a, StatusReply& b) {
             a.SetCleaningNoticeTime(30);
             b.SetCleaningNoticeTime(0);
         },
         false},
        {"notice 30 and unread",
         [](StatusReply& a, StatusReply& b) {
             a.SetCleaningNoticeTime(30);
             b.SetCleaningNoticeTime(INT_MAX);
         },
         false},
        {"both notices unread",
         [](StatusReply& a, StatusReply& b) {
             a.SetCleaningNoticeTime(INT_MAX);
             b.SetCleaningNoticeTime(INT_MAX);
         },
         true},
        // printer-supplied times near the top of the range
        {"unread and INT_MAX - 1 (same minute)",
         [](StatusReply& a, StatusReply& b) {
             // With a 32-bit int, 2147483647 and 2147483646 both round up to 35791395 minutes.
             // Adding 59 before dividing would overflow an int here, so the rounding has to avoid
             // that.
             a.SetCleaningNoticeTime(INT_MAX);
             b.SetCleaningNoticeTime(INT_MAX - 1);
         },
         true},
        {"INT_MAX - 60 and INT_MAX - 1",
         [](StatusReply& a, StatusReply& b) {
             // 2147483587 rounds up to 35791394 minutes and 2147483646 to 35791395, so these
             // differ although both are near the limit.
             a.SetCleaningNoticeTime(INT_MAX - 60);
             b.SetCleaningNoticeTime(INT_MAX - 1);
         },
         false},
        // 12: notice length
        {"notice length", [](StatusReply& a, StatusReply&) { a.SetCleaningNoticeLength(6); },
         false},
        {"notice length unread",
         [](StatusReply& a, StatusReply&) { a.SetCleaningNoticeLength(INT_MAX); }, false},
    };
    for (const EqualCase& row : cases) {
        SCOPED_TRACE(row.name);
        StatusReply mine;
        StatusReply theirs;
        FillSample(mine);
        FillSample(theirs);
        row.change(mine, theirs);
        EXPECT_EQ(row.equal, mine.IsEqual(theirs));
        // IsDifferent must be the exact opposite of IsEqual in every row.
        EXPECT_EQ(!row.equal, mine.IsDifferent(theirs));
    }
}

// Shows the order of the first steps. Without buffers the comparison ends as equal before the bank
// is looked at, so bank 4 makes no difference, but attributes are compared earlier and do.
TEST(StatusReplyIsEqual, EmptyHolders) {
    StatusReply first;
    StatusReply second;
    // 2: both without a buffer
    EXPECT_TRUE(first.IsEqual(second));
    first.SetCurrentBank(4);
    EXPECT_TRUE(first.IsEqual(second));
    // 1: attributes decide first
    first.SetAttributes(1);
    EXPECT_FALSE(first.IsEqual(second));
    // 3: one buffer missing
    StatusReply filled;
    ASSERT_EQ(1, StatusReplyBuilder().Field(1, {4}).Fill(filled));
    // Checked from both sides, since either the object or the argument can be the one without a
    // buffer.
    EXPECT_FALSE(filled.IsEqual(second));
    EXPECT_FALSE(second.IsEqual(filled));
    EXPECT_TRUE(filled.IsEqual(filled));
}

}  // namespace
