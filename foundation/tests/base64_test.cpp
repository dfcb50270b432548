// Unit tests of Base64Encode and Base64Decode.
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <boost/archive/iterators/dataflow_exception.hpp>

#include "foundation/tests/test_support.h"

namespace {

using boost::archive::iterators::dataflow_exception;

std::vector<char> Vector(const std::string& bytes) {
    return std::vector<char>(bytes.begin(), bytes.end());
}

std::string Text(const std::vector<char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The rows cover all three remainders of the length by 3. "ab" is 01100001 01100010, cut into 24,
// 22 and 8 after two zero bits are added: "YWI", then one "=". The bytes above 0x7f bring in "+"
// and "/" and would show a sign-extended char.
TEST(Base64Test, EncodesWithPadding) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {"", ""},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff\xfe\xfd\xfc", "//79/A=="},
        {"\xfb\xef", "++8="},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Base64Encode(Vector(row.bytes), 0, nullptr), row.text);
    }
}

TEST(Base64Test, CountLimitsThePieceAndReportsItsLength) {
    std::vector<char> data(600);
    for (size_t i = 0; i < data.size(); ++i) {
        // 7 and 256 share no factor, so the values repeat after 256 bytes. The pieces at 0 and 255
        // therefore differ, and a wrong offset shows in the text.
        data[i] = static_cast<char>(i * 7);
    }
    const struct {
        unsigned int offset;
        unsigned int count;
        unsigned int encoded;
    } cases[] = {
        {510, 255, 90},                  // the rest is shorter than the count
        {0, 255, 255},                   // the count limits the piece
        {255, 255, 255}, {600, 255, 0},  // nothing left
        {598, 0, 0},
    };
    for (const auto& row : cases) {
        // A copy, because the call reads the limit from it and writes back the number of bytes
        // encoded: at 510 of 600 bytes, 255 becomes 90.
        unsigned int count = row.count;
        const std::string text = Base64Encode(data, row.offset, &count);
        EXPECT_EQ(count, row.encoded) << row.offset;
        const std::vector<char> piece(data.begin() + row.offset,
                                      data.begin() + row.offset + row.encoded);
        EXPECT_EQ(text, Base64Encode(piece, 0, nullptr)) << row.offset;
    }
}

// In "YQ=A" the values 24, 16, 0, 0 give 0x61 and two zero bytes. In "YR" they are 24 and 17: the
// first eight bits make "a" and the last four, 0001, are dropped.
TEST(Base64Test, DecodesWithOrWithoutPadding) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"YQ==", "a"},
        {"YQ", "a"},
        {"//79/A==", "\xff\xfe\xfd\xfc"},
        // an "=" that still stands inside the text counts as 0
        {"YQ=A", std::string("a\0\0", 3)},
        {"Y===", "\x60"},
        {"====", std::string(1, '\0')},
        // leftover bits are ignored
        {"YR", "a"},
    };
    for (const auto& row : cases) {
        // Starts with ten other bytes, so that a decode that appended to the output or left its
        // old length would fail the comparison.
        std::vector<char> output(10, 'x');
        Base64Decode(row.text, output);
        EXPECT_EQ(Text(output), row.bytes) << row.text;
    }
}

TEST(Base64Test, NothingLeftAfterThePaddingLeavesTheOutputAlone) {
    for (const char* text : {"", "=", "=="}) {
        std::vector<char> output = Vector("kept");
        Base64Decode(text, output);
        EXPECT_EQ(Text(output), "kept") << text;
    }
}

// One character past a multiple of four carries six bits, too few for a byte. "-" and "_" belong
// to the URL-safe alphabet and are refused too.
TEST(Base64Test, RefusesForeignCharactersAndALengthOf4kPlus1) {
    for (const char* text : {"Y", "YWJjZ", "YW Jj", "YWJj\n", "YW-_", "YW\xc3\xa9"}) {
        std::vector<char> output = Vector("kept");
        try {
            Base64Decode(text, output);
            // Reached when the call did not throw. An exception of another type passes the handler
            // below and fails the test through the framework.
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const dataflow_exception& error) {
            EXPECT_STREQ(error.what(), "attempt to decode a value not in base64 char set");
        }
        // A refused text must leave the output as it was, even when the bad character comes after
        // good ones.
        EXPECT_EQ(Text(output), "kept") << text;
    }
    std::vector<char> output;
    // The explicit length keeps the zero byte in the text. Passed as a plain literal it would end
    // at "YWJ", which is a valid unpadded text.
    EXPECT_THROW(Base64Decode(std::string("YWJ\0", 4), output), dataflow_exception);
}

// Reference results from Python's base64 module on the same random inputs.
TEST(Base64Test, AgreesWithPython) {
    std::string alphabet;
    for (int byte = 0; byte < 256; ++byte) {
        alphabet += static_cast<char>(byte);
    }
    const auto inputs = orvik_test::RandomByteStrings(404, 300, 40, alphabet);
    std::string request;
    for (const auto& bytes : inputs) {
        // Hex keeps newline bytes inside an input from splitting its line. An empty input becomes
        // an empty line, and the script's [:-1] drops just the piece after the final newline.
        request += orvik_test::ToHex(bytes) + "\n";
    }
    const auto expected = orvik_test::Lines(
        orvik_test::RunPython("import base64, sys\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    print(base64.b64encode(bytes.fromhex(line)).decode())\n",
                              request));
    // Must stop the test on a mismatch, since the loop indexes expected by the inputs' positions.
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(Base64Encode(Vector(inputs[i]), 0, nullptr), expected[i]);
        // Fresh for each input: decoding an empty text leaves the output alone, so a reused vector
        // would still hold the previous bytes.
        std::vector<char> decoded;
        Base64Decode(expected[i], decoded);
        EXPECT_EQ(Text(decoded), inputs[i]) << expected[i];
    }
}

}  // namespace
