// Unit tests of FindBytes, ConvertCmdReply2Byte and HexDigitToNibble.
#include "foundation/reply_bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/tests/test_support.h"

namespace {

// Checks by tables how reply text is searched for a byte pattern and how its hex digits become
// bytes. FindBytes gets explicit lengths, so a zero byte is data like any other. The nibble test
// fixes the values for single characters, and the conversion tests show what those mean in a
// longer text: which bytes come out, and when the output is replaced or left alone. The
// conversion's results seen here are 0, 12 and 27.
TEST(FindBytesTest, FindsTheFirstExactOccurrence) {
    const std::string end = ";\f";
    const struct {
        std::string data;
        std::string pattern;
        int index;
    } cases[] = {
        {"\x3b\x3b\x0c", end, 1},
        {"\x41\x3b\x0c", end, 1},
        {"\x3b\x0c", end, 0},
        {"\x3b", end, -1},
        {"@BDC PS\r\nNA;\f", end, 11},
        {"AB;\f;\f", end, 2},
        {"ab;F", end, -1},
        {std::string("\0\xff;\f", 4), end, 2},
        {"xyz", "xyzw", -1},
        // an empty pattern matches at the start
        {"abc", "", 0},
        {"", "", 0},
    };
    // In the first row the semicolon at 0 is followed by another semicolon, so the match starts at
    // 1. In the "@BDC PS" row seven characters, two line-end bytes and "NA" come before the
    // pattern, hence 11.
    for (const auto& row : cases) {
        EXPECT_EQ(
            FindBytes(row.data.data(), row.data.size(), row.pattern.data(), row.pattern.size()),
            row.index)
            << orvik_test::ToHex(row.data);
    }
    // a pattern longer than the data is refused before anything is read
    EXPECT_EQ(FindBytes(nullptr, 1, ";\f", 2), -1);
}

TEST(HexDigitToNibbleTest, DigitsMarkersAndHighBytes) {
    const struct {
        char digit;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},         {'A', 10},        {'F', 15},   {'a', 10},
                 {'f', 15}, {'G', 'G' + 256}, {';', ';' + 256}, {'\0', 256}, {'\x7f', 0x7f + 256}};
    // A character that is no digit gives its own code plus 256: 'G' is 71 and gives 327, which
    // cannot be mistaken for a nibble of 0 to 15.
    for (const auto& row : cases) {
        EXPECT_EQ(HexDigitToNibble(row.digit), row.value) << row.digit;
    }
    // Bytes from 0x80 up throw instead. The text is the unsigned value in four hex digits, so 0xe3
    // reads "00e3" even where char is signed.
    for (const auto& [byte, text] :
         {std::pair<char, const char*>{'\x80', "0080"}, {'\xe3', "00e3"}, {'\xff', "00ff"}}) {
        try {
            HexDigitToNibble(byte);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
}

TEST(ConvertCmdReply2ByteTest, ConvertsTheDigitsBeforeTheFirstSemicolon) {
    const struct {
        std::string text;
        int length;
        long result;
        std::string bytes;
    } cases[] = {
        {"0A1B", 4, 0, "\x0a\x1b"},
        {"0a1b", 4, 0, "\x0a\x1b"},
        // an odd last digit is the high half of the last byte
        {"5", 1, 0, "\x50"},
        {"ABC", 3, 0, "\xab\xc0"},
        // a pair that is no number gives the byte 0 and the conversion goes on
        {"G1FF", 4, 0, std::string("\x00\xff", 2)},
        {"1G", 2, 0, std::string("\x00", 1)},
        {"12;34", 5, 0, "\x12"},
        {"0102;\f", 4, 0, "\x01\x02"},
        // the length bounds the search for ";" as well as the digits
        {"1234;", 2, 0, "\x12"},
        {";12", 3, 12, ""},
    };
    for (const auto& row : cases) {
        // Filled beforehand so that a row passes just when the former content is gone. This holds
        // for ";12" too, which returns 12 and leaves the output empty.
        std::vector<char> output{'o', 'l', 'd'};
        EXPECT_EQ(ConvertCmdReply2Byte(row.text.data(), row.length, output), row.result)
            << row.text;
        EXPECT_EQ(std::string(output.begin(), output.end()), row.bytes) << row.text;
    }
}

TEST(ConvertCmdReply2ByteTest, BadArgumentsLeaveTheOutputAlone) {
    // A zero length, a negative length and a null text each give 27, and the output keeps its 'o',
    // unlike the result 12 above.
    for (const auto& [text, length] :
         {std::pair<const char*, int>{"12", 0}, {"12", -1}, {nullptr, 2}}) {
        std::vector<char> output{'o'};
        EXPECT_EQ(ConvertCmdReply2Byte(text, length, output), 27);
        EXPECT_EQ(output, std::vector<char>{'o'});
    }
}

TEST(ConvertCmdReply2ByteTest, HighByteStopsWithTwelveAndALogLine) {
    orvik_test::StreamCapture<char> capture(std::clog);
    std::vector<char> output;
    // The literal is split because a 5 right after \xe3 would be read as part of the hex escape.
    // "41" converts to 0x41, then the pair starting with 0xe3 stops the conversion.
    EXPECT_EQ(ConvertCmdReply2Byte("41\xe3"
                                   "5",
                                   4, output),
              12);
    EXPECT_EQ(output, std::vector<char>{0x41});  // what came before stays
    const auto lines = orvik_test::Lines(capture.Text());
    ASSERT_EQ(lines.size(), 1u);
    const std::string tail = "\tConvertCmdReply2Byte:70\terror: 00e3";
    // The start of the log line is not fixed by the test, so its end is compared. The length is
    // checked first because the subtraction below would wrap on a shorter line.
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

}  // namespace
