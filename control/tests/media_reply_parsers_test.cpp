// The update-counter, cleaning-value and ExpandParam readers over replies
// as the printer sends them and in their broken forms.
#include "control/media_reply_parsers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Feeds hand-built replies to three parsers and checks the result code, the value handed back and,
// for the counters, the flush flag. Reply pads a text with zero bytes to the length of a receive
// buffer, or cuts it when size is smaller than the text, so a table row can pose as a truncated
// read. The rows are independent of one another and need no printer.
Bytes Reply(const std::string& text, size_t size = 1024) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    return bytes;
}

std::string Counters(const std::string& pair, int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) digits += pair;
    return digits;
}

TEST(MediaUpdatedCountsReply, Forms) {
    const std::string head = "@BDC PS\r\nEX:0000001C";
    struct {
        // With 30 counters the text is 9 bytes of header, 11 of echo and 60 digits, so the row cut
        // at 80 bytes has all its digits and lacks just the end mark.
        const char* name;
        Bytes reply;
        long result;
        // "NA" and a failed conversion are complete replies and leave this false; a wrong header,
        // echo or length sets it.
        bool flush;
        size_t counters;
    } const cases[] = {
        {"30 counters", Reply(head + Counters("0A", 30) + ";\f"), 0, false, 30},
        // unexpected forms
        {"not available", Reply(head + "NA;\f"), 29, false, 0},
        {"another echo", Reply("@BDC PS\r\nEX:0000001B" + Counters("0A", 30) + ";\f"), 29, true, 0},
        {"no header", Reply("@BDC ST\r\nEX:0000001C" + Counters("0A", 30) + ";\f"), 29, true, 0},
        {"29 counters", Reply(head + Counters("0A", 29) + ";\f"), 29, true, 0},
        {"31 counters", Reply(head + Counters("0A", 31) + ";\f"), 29, true, 0},
        {"cut before the end", Reply(head + Counters("0A", 30), 80), 29, true, 0},
        {"buffer of 5 bytes", Reply("@BDC ", 5), 29, true, 0},
        // conversion
        {"byte above 0x7F", Reply(head + "\xE3" + Counters("0A", 29) + "0;\f"), 12, false, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<int> counts;
        // Starts as the opposite of the expected flag, so the parser has to write it in both
        // cases.
        bool flush = !row.flush;
        EXPECT_EQ(row.result, OVLumo::ParseMediaUpdatedCounts(row.reply.data(), row.reply.size(),
                                                              30, counts, flush));
        EXPECT_EQ(row.flush, flush);
        EXPECT_EQ(row.counters, counts.size());
    }
}

TEST(CleaningValueReply, Forms) {
    // 10000 is 0x2710 and arrives low byte first as 10 27 00 00. The zero bytes are added as a
    // std::string because a literal would end at the first of them.
    const std::string head = "@BDC PS\r\nch:";
    struct {
        const char* name;
        Bytes reply;
        // 27 marks a well-formed reply to something else, 29 one that is malformed or "NA".
        long result;
        // Signed, so FF FF FF FF reads as -1.
        int value;
    } const cases[] = {
        {"10000", Reply(head + "\x80\x80\x10\x27" + std::string(2, '\0') + ";\f"), 0, 10000},
        {"all bits", Reply(head + "\x80\x80\xFF\xFF\xFF\xFF;\f"), 0, -1},
        // "NA" where the query, the id or the value stands
        {"NA at 3", Reply(head + "NA;\f"), 29, 0},
        {"NA at 5", Reply(head + "\x80\x80NA;\f"), 29, 0},
        {"NA at 7", Reply(head + "\x80\x80\x01\x02NA;\f"), 29, 0},
        // other forms
        {"another id", Reply(head + "\x80\x81\x10\x27" + std::string(2, '\0') + ";\f"), 27, 0},
        {"another query", Reply(head + "\x81\x80\x10\x27" + std::string(2, '\0') + ";\f"), 27, 0},
        {"another echo", Reply("@BDC PS\r\nCH:\x80\x80\x10\x27" + std::string(2, '\0') + ";\f"), 27,
         0},
        {"no header", Reply("@BDC ST\r\nch:\x80\x80\x10\x27" + std::string(2, '\0') + ";\f"), 29,
         0},
        {"no end mark", Reply(head + "\x80\x80\x10\x27"), 29, 0},
        {"nothing", Bytes(1024, 0), 29, 0},
        {"value cut by the buffer", Reply(head + "\x80\x80;\f", 16), 29, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        int value = 0;
        EXPECT_EQ(row.result,
                  OVLumo::ParseCleaningValue(row.reply.data(), row.reply.size(), 0x80, value));
        EXPECT_EQ(row.value, value);
    }
}

TEST(ExpandParamValue, LittleEndianUpToEightBytes) {
    // No bytes at all is a valid 0. The 0x88 in the eighth byte shows that the top byte is neither
    // lost nor sign-extended; a ninth byte is refused.
    struct {
        Bytes bytes;
        long result;
        unsigned long long value;
    } const cases[] = {
        {{}, 0, 0},
        {{0x34, 0x12}, 0, 0x1234},
        {{1, 2, 3, 4, 5, 6, 7, 0x88}, 0, 0x8807060504030201ULL},
        {Bytes(9, 1), 29, 0},
    };
    for (const auto& row : cases) {
        unsigned long long value = 0;
        EXPECT_EQ(row.result, OVLumo::ParseExpandParamValue(row.bytes, value));
        EXPECT_EQ(row.value, value);
    }
}

}  // namespace
