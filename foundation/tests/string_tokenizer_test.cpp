// Unit tests of StringTokenizer.
#include "foundation/string_tokenizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Splits sample texts and compares the tokens, the count and the text that remains. AllTokens
// takes its tokenizer by value and empties that copy, asking HasMoreTokens before each NextToken,
// so the table test can still count the original afterwards and find its text whole. The second
// test follows one object step by step as tokens leave the front.
std::vector<std::string> AllTokens(StringTokenizer tokenizer) {
    std::vector<std::string> tokens;
    while (tokenizer.HasMoreTokens()) {
        tokens.push_back(tokenizer.NextToken());
    }
    return tokens;
}

TEST(StringTokenizerTest, SplitsAtTheWholeDelimiter) {
    const struct {
        std::string text;
        const char* delimiter;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        // a trailing delimiter adds no empty token
        {"a,", ",", {"a"}},
        {",", ",", {""}},
        {"", ",", {}},
        {"1,GetPrinterStatus,Model%20X", ",", {"1", "GetPrinterStatus", "Model%20X"}},
        // a delimiter of two characters is one delimiter, not a set
        {"xabyab", "ab", {"x", "y"}},
        {"abab", "ab", {"", ""}},
        {"a,b", "ab", {"a,b"}},
        // an empty delimiter yields nothing
        {"a,b", "", {}},
    };
    for (const auto& row : cases) {
        const StringTokenizer tokenizer(row.text, row.delimiter);
        EXPECT_EQ(AllTokens(tokenizer), row.tokens) << row.text << " / " << row.delimiter;
        EXPECT_EQ(tokenizer.CountTokens(), static_cast<int>(row.tokens.size())) << row.text;
        EXPECT_EQ(tokenizer.GetRemaining(), row.text);  // counting changes nothing
    }
}

TEST(StringTokenizerTest, NextTokenShortensTheText) {
    StringTokenizer tokenizer;
    EXPECT_FALSE(tokenizer.HasMoreTokens());
    // With nothing left, NextToken returns an empty string, which looks just like an empty token.
    // HasMoreTokens tells the two apart.
    EXPECT_EQ(tokenizer.NextToken(), "");
    tokenizer.Assign("a,b,c", ",");
    EXPECT_EQ(tokenizer.NextToken(), "a");
    // The delimiter after "a" goes with the token.
    EXPECT_EQ(tokenizer.GetRemaining(), "b,c");
    EXPECT_EQ(tokenizer.CountTokens(), 2);
    EXPECT_EQ(tokenizer.NextToken(), "b");
    EXPECT_EQ(tokenizer.NextToken(), "c");
    EXPECT_FALSE(tokenizer.HasMoreTokens());
    EXPECT_EQ(tokenizer.NextToken(), "");

    StringTokenizer copy;
    // The temporary is gone after this line, so the assigned object must work without it.
    copy = StringTokenizer("x;y", ";");
    EXPECT_EQ(copy.NextToken(), "x");
    // A null delimiter acts like an empty one and yields no tokens.
    EXPECT_EQ(StringTokenizer("a,b", nullptr).CountTokens(), 0);
}

}  // namespace
