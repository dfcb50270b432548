// Unit tests of FormatFixed, Contains, ReplaceAll and the compact date stamps.
#include "foundation/text_utils.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/date_time.h"
#include "foundation/tests/test_support.h"

namespace {

// The work area is 5000 characters: 4999 and the terminating zero.
TEST(FormatFixedTest, FormatsAndCutsAtTheWorkArea) {
    EXPECT_EQ(FormatFixed("%s %03d", "bank", 7), "bank 007");
    // An empty argument, one character short of the limit, and an exact fit of 4999: all three
    // come back whole.
    for (const size_t length : {0u, 4998u, 4999u}) {
        const std::string text(length, 'x');
        EXPECT_EQ(FormatFixed("%s", text.c_str()), text) << length;
    }
    // 5000 is the first length to lose a character; the result is then the leading 4999, with
    // neither an exception nor an empty text.
    for (const size_t length : {5000u, 6000u, 100000u}) {
        const std::string text(length, 'y');
        EXPECT_EQ(FormatFixed("%s", text.c_str()), std::string(4999, 'y')) << length;
    }
}

TEST(ContainsTest, FindsAPartAnywhere) {
    EXPECT_TRUE(Contains("@BDC PS\r\n", "PS"));
    EXPECT_TRUE(Contains("abc", ""));
    EXPECT_FALSE(Contains("abc", "abcd"));
    EXPECT_FALSE(Contains("", "a"));
}

// In the "abab" row the only match of "ba" starts at index 1, so the outer "a" and "b" stay around
// the "X".
TEST(ReplaceAllTest, ReplacesLeftToRightAndResumesAfterTheInsertion) {
    const struct {
        std::string text;
        const char* from;
        const char* to;
        std::string result;
    } cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        // the inserted text is not searched again
        {"aaa", "a", "aa", "aaaaaa"},
        {"xyxy", "xy", "", ""},
        {"abab", "ba", "X", "aXb"},
        {"none", "z", "y", "none"},
        // left unchanged
        {"", "a", "b", ""},
        {"abc", nullptr, "b", "abc"},
        {"abc", "a", nullptr, "abc"},
        {"abc", "a", "a", "abc"},
        {"abc", "", "x", "abc"},
    };
    for (const auto& row : cases) {
        // ReplaceAll edits its argument in place, so each const row is worked on through a copy.
        std::string text = row.text;
        // Comparing addresses shows that the argument itself is returned; this call also makes the
        // change that the next check reads.
        EXPECT_EQ(&ReplaceAll(text, row.from, row.to), &text);
        EXPECT_EQ(text, row.result) << row.text;
    }
}

TEST(DateStringTest, CompactStampsOfTheLocalTime) {
    // The two outer readings must enclose the three stamps, as the comparisons below use them as
    // lower and upper bounds.
    const std::string before = DateTime::Now().ToString();
    const std::string date = GetDateString();
    const std::string time = GetTimeString();
    const std::string both = GetDateTimeString();
    const std::string after = DateTime::Now().ToString();
    EXPECT_TRUE(orvik_test::HasShape(date, "99999999")) << date;
    EXPECT_TRUE(orvik_test::HasShape(time, "999999")) << time;
    ASSERT_TRUE(orvik_test::HasShape(both, "99999999999999")) << both;

    // the same clock as the log lines: 2026/03/07 09:05:01 is 20260307090501
    const auto compact = [](std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [](char c) { return c == '/' || c == ' ' || c == ':'; }),
                   text.end());
        return text;
    };
    // Digits of equal width sort as text in time order; equality is allowed because all readings
    // may fall within one second.
    EXPECT_LE(compact(before), both);
    EXPECT_LE(both, compact(after));
    // The first eight digits are the date. The time alone could not be bounded this way, since
    // midnight takes it from 235959 to 000000.
    EXPECT_LE(compact(before).substr(0, 8), date);
    EXPECT_LE(date, compact(after).substr(0, 8));
}

}  // namespace
