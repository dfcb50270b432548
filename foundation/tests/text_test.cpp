// Unit tests of orvik::String, its UTF-8 codec, percent coding, formatting,
// splitting and ordering, and the bounded-copy shims.
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/locale/encoding.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>

#include "foundation/tests/allocation_meter.h"
#include "foundation/tests/test_support.h"

namespace {

using orvik::String;

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Code points of a wide text as Python would print them: "61 3042".
std::string CodePoints(const std::wstring& text) {
    std::string out;
    for (const wchar_t character : text) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s%x", out.empty() ? "" : " ",
                      static_cast<unsigned int>(character));
        out += hex;
    }
    return out;
}

TEST(Utf8Test, DecodingDropsBadBytesOneByOne) {
    const struct {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        // a stray byte in the middle
        {Bytes({0x61, 0xFF, 0x62}), L"ab"},
        // a sequence cut off at the end
        {Bytes({0x61, 0xE3, 0x81}), L"a"},
        {Bytes({0xE3, 0x81, 0x41}), L"A"},
        // a lead byte dropped alone: the next lead still starts a character
        {Bytes({0xE3, 0xE3, 0x81, 0x82}), L"\u3042"},
        // overlong form, encoded surrogate, beyond U+10FFFF
        {Bytes({0xC0, 0x80, 0x78}), L"x"},
        {Bytes({0xED, 0xA0, 0x80}), L""},
        {Bytes({0xF4, 0x90, 0x80, 0x80, 0x79}), L"y"},
        // well-formed sequences of each length
        {Bytes({0x7F, 0xC2, 0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x9F, 0x98, 0x80}),
         std::wstring(L"\x7f\x80\xffff") + static_cast<wchar_t>(0x1F600)},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(String(row.bytes).ToWString(), row.text) << orvik_test::ToHex(row.bytes);
        EXPECT_EQ(orvik::Utf8ToWide(row.bytes, L"?"), row.text) << orvik_test::ToHex(row.bytes);
    }
}

// Well-formed text is decoded without the character-set converter; it must
// come out as the converter gives it, at every boundary of the form.
TEST(Utf8Test, WellFormedTextDecodesAsTheConverterDoes) {
    const std::string rows[] = {
        // one byte: NUL inside the text, the last ASCII character
        Bytes({0x61, 0x00, 0x7F}),
        // two bytes: U+0080, U+07FF
        Bytes({0xC2, 0x80, 0xDF, 0xBF}),
        // three bytes: U+0800, U+D7FF, U+E000, the byte-order mark, U+FFFE, U+FFFF
        Bytes({0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF, 0xBB, 0xBF, 0xEF, 0xBF,
               0xBE, 0xEF, 0xBF, 0xBF}),
        // four bytes: U+10000, U+10FFFF
        Bytes({0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}),
    };
    for (const std::string& bytes : rows) {
        EXPECT_EQ(CodePoints(orvik::Utf8Codec().from_bytes(bytes)),
                  CodePoints(boost::locale::conv::to_utf<wchar_t>(bytes, orvik::Utf8Codec::s_utf8,
                                                                  boost::locale::conv::skip)))
            << orvik_test::ToHex(bytes);
    }
}

TEST(Utf8Test, EncodingDropsWhatIsNoScalarValue) {
    const struct {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b", "ab"},
        {std::wstring(1, static_cast<wchar_t>(0xDFFF)) + L"c", "c"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)) + L"z", "z"},
        {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {L"\u00fc\u3042", Bytes({0xC3, 0xBC, 0xE3, 0x81, 0x82})},
    };
    for (const auto& row : cases) {
        const String text(row.text);
        EXPECT_EQ(text.ToUtf8(), row.bytes);
        EXPECT_EQ(static_cast<std::string>(text), row.bytes);
        EXPECT_EQ(orvik::WideToUtf8(row.text, "?"), row.bytes);
    }
}

TEST(Utf8Test, ZeroBytesEndTheInputButNotTheOutput) {
    EXPECT_EQ(String(std::string("a\0b", 3)).ToWString(), L"a");
    String assigned;
    assigned = std::string("x\0y", 3);
    EXPECT_EQ(assigned.ToWString(), L"x");
    EXPECT_EQ(String(std::wstring(L"a\0b", 3)).ToUtf8(), std::string("a\0b", 3));
}

TEST(Utf8Test, NullCStringIsRefusedAndLeavesTheText) {
    EXPECT_THROW(String(static_cast<const char*>(nullptr)), std::invalid_argument);
    String text(L"kept");
    EXPECT_THROW(text = static_cast<const char*>(nullptr), std::invalid_argument);
    EXPECT_EQ(text.ToWString(), L"kept");
}

// Python's 'ignore' drops a maximal invalid subpart where this codec drops
// byte by byte; for decoding the two give the same text, since every byte of
// such a subpart is one that neither begins nor continues a valid sequence.
TEST(Utf8Test, DecodingAgreesWithPython) {
    const std::string alphabet =
        Bytes({'a',  'b',  0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
               0xC2, 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF});
    const auto inputs = orvik_test::RandomByteStrings(101, 400, 12, alphabet);
    std::string request;
    for (const auto& bytes : inputs) {
        request += orvik_test::ToHex(bytes) + "\n";
    }
    const auto expected = orvik_test::Lines(
        orvik_test::RunPython("import sys\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    text = bytes.fromhex(line).decode('utf-8', 'ignore')\n"
                              "    print(' '.join('%x' % ord(c) for c in text))\n",
                              request));
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(CodePoints(String(inputs[i]).ToWString()), expected[i])
            << orvik_test::ToHex(inputs[i]);
    }
}

// Printer bytes made into text: checked against Python's strict and
// 'ignore' decoding, which keep and drop the same bytes as the codec (above).
TEST(Utf8Test, DroppingInvalidBytesAgreesWithPython) {
    const std::string alphabet =
        Bytes({'a',  0x00, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xA7, 0xBF, 0xC0,
               0xC2, 0xC3, 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF});
    auto inputs = orvik_test::RandomByteStrings(303, 600, 10, alphabet);
    // well-formed rows of every length, zero bytes included, kept byte for byte
    inputs.push_back(Bytes({0x61, 0x00, 0x62, 0xC3, 0xBC, 0xE3, 0x81, 0x82, 0xF0, 0x9F, 0x98, 0x80,
                            0xF4, 0x8F, 0xBF, 0xBF}));
    inputs.push_back("");
    std::string request;
    for (const auto& bytes : inputs) {
        request += orvik_test::ToHex(bytes) + "\n";
    }
    const auto expected = orvik_test::Lines(orvik_test::RunPython(
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    raw = bytes.fromhex(line)\n"
        "    try:\n"
        "        raw.decode('utf-8')\n"
        "        valid = 1\n"
        "    except UnicodeDecodeError:\n"
        "        valid = 0\n"
        "    print(valid, raw.decode('utf-8', 'ignore').encode('utf-8').hex())\n",
        request));
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const bool valid = orvik::IsWellFormedUtf8(inputs[i]);
        EXPECT_EQ((valid ? "1 " : "0 ") + orvik_test::ToHex(orvik::DropInvalidUtf8(inputs[i])),
                  expected[i])
            << orvik_test::ToHex(inputs[i]);
    }
}

TEST(Utf8Test, EncodingAgreesWithPython) {
    const std::vector<wchar_t> pool = {L'a',   0x7F,   0x80,   0x7FF,   0x800,
                                       0xD7FF, 0xD800, 0xDBFF, 0xDC00,  0xDFFF,
                                       0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    std::string pickAlphabet;
    for (size_t i = 0; i < pool.size(); ++i) {
        pickAlphabet += static_cast<char>(i);
    }
    const auto picks = orvik_test::RandomByteStrings(202, 300, 8, pickAlphabet);
    std::vector<std::wstring> texts;
    std::string request;
    for (const auto& pick : picks) {
        std::wstring text;
        for (const char index : pick) {
            text += pool[static_cast<size_t>(index)];
        }
        texts.push_back(text);
        request += CodePoints(text) + "\n";
    }
    const auto expected = orvik_test::Lines(
        orvik_test::RunPython("import sys\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    text = ''.join(chr(int(c, 16)) for c in line.split())\n"
                              "    print(text.encode('utf-8', 'ignore').hex())\n",
                              request));
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(orvik_test::ToHex(String(texts[i]).ToUtf8()), expected[i])
            << CodePoints(texts[i]);
    }
}

// Wide text is encoded without the character-set converter; every code point
// must come out as the converter's skip policy gives it, alone and between
// neighbours.
TEST(Utf8Test, EncodingAgreesWithTheConverter) {
    const wchar_t rows[] = {// one byte: zero, the last ASCII character
                            0, 0x7F,
                            // two bytes: first and last
                            0x80, 0x7FF,
                            // three bytes: first, around the surrogates, the last
                            0x800, 0xD7FF, 0xE000, 0xFFFE, 0xFFFF,
                            // surrogates: no scalar values
                            0xD800, 0xDBFF, 0xDC00, 0xDFFF,
                            // four bytes: first and last, then the first value beyond
                            0x10000, 0x10FFFF, 0x110000,
                            // what a 32-bit wchar_t holds beyond Unicode, negative values included
                            0x7FFFFFFF, static_cast<wchar_t>(-1),
                            std::numeric_limits<wchar_t>::min()};
    const orvik::Utf8Codec codec;
    for (const wchar_t character : rows) {
        const std::wstring text = std::wstring(L"a") + character + L"b";
        EXPECT_EQ(orvik_test::ToHex(codec.to_bytes(text)),
                  orvik_test::ToHex(boost::locale::conv::from_utf(text, orvik::Utf8Codec::s_utf8,
                                                                  boost::locale::conv::skip)))
            << std::hex << static_cast<std::uint32_t>(character);
        EXPECT_EQ(
            orvik_test::ToHex(codec.to_bytes(character)),
            orvik_test::ToHex(boost::locale::conv::from_utf(
                std::wstring(1, character), orvik::Utf8Codec::s_utf8, boost::locale::conv::skip)))
            << std::hex << static_cast<std::uint32_t>(character);
    }
}

// A request field or an answer may be many megabytes long: each coding step
// holds its input and its result, never a second copy of either (which a
// result grown by appending, or copied into place, would be).
TEST(Utf8Test, LongTextIsCodedWithoutCopies) {
    constexpr size_t kLength = 1 << 20;
    constexpr size_t kSlack = kLength / 16;
    const std::wstring wide(kLength, L'\u00fc');
    {
        const orvik_test::AllocationMeter meter;
        const std::string bytes = orvik::Utf8Codec().to_bytes(wide);
        EXPECT_EQ(bytes.size(), 2 * kLength);
        EXPECT_LE(meter.PeakBytes(), 2 * kLength + kSlack);
    }
    const std::string ascii(kLength, 'a');
    {
        const orvik_test::AllocationMeter meter;
        const String text = String::UrlDecode(ascii);
        EXPECT_EQ(text.length(), kLength);
        // the decoded bytes, then the wide text
        EXPECT_LE(meter.PeakBytes(), kLength + kLength * sizeof(wchar_t) + kSlack);
    }
    {
        std::string field = ascii;
        const orvik_test::AllocationMeter meter;
        const String text = String::UrlDecode(std::move(field));
        EXPECT_EQ(text.length(), kLength);
        // decoded where the field stands: the wide text alone
        EXPECT_LE(meter.PeakBytes(), kLength * sizeof(wchar_t) + kSlack);
    }
    {
        // an output line is checked, not decoded
        const orvik_test::AllocationMeter meter;
        EXPECT_TRUE(orvik::IsWellFormedUtf8(ascii));
        EXPECT_LE(meter.PeakBytes(), kSlack);
    }
    const std::string escaped(kLength, '"');
    {
        const orvik_test::AllocationMeter meter;
        const std::string encoded = String::UrlEncode(escaped);
        EXPECT_EQ(encoded.size(), 3 * kLength);
        EXPECT_LE(meter.PeakBytes(), 3 * kLength + kSlack);
    }
}

TEST(PercentCodingTest, EncodesEveryByteButTheUnreserved) {
    const struct {
        std::string bytes;
        std::string encoded;
    } cases[] = {
        {Bytes({0x61, 0x20, 0x62, 0x2F, 0xC3, 0xBC}), "a%20b%2f%c3%bc"},
        // no leading zero
        {"\t", "%9"},
        {"\n\x01", "%a%1"},
        // the first zero byte ends the output
        {Bytes({0x78, 0x00, 0x79}), "x"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"+%,\"{}", "%2b%25%2c%22%7b%7d"},
        {Bytes({0x80, 0xFF}), "%80%ff"},
        {"", ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(String::UrlEncode(row.bytes), row.encoded);
    }
    EXPECT_EQ(String::UrlEncode(String(L"a \u00fc")), "a%20%c3%bc");
}

TEST(PercentCodingTest, DecodesAsScanfReadsHex) {
    const struct {
        std::string encoded;
        std::wstring text;
    } cases[] = {
        {"a+b%20c", L"a b c"},
        {"%e3%81%82", L"\u3042"},
        {"%E3%81%82", L"\u3042"},
        {"%41%2B", L"A+"},
        // malformed escapes: what sscanf reads, else 0
        {"%", std::wstring(1, L'\0')},
        {"%zz", std::wstring(1, L'\0')},
        {"%4z", L"\x04"},
        {"x%A", L"x\n"},
        {"% 9", L"\t"},
        {"%-1", L""},  // 0xFF, which is no UTF-8 on its own
        {"%+f", L"\x0f"},
        // the decoded bytes are UTF-8 as a whole, zero bytes included
        {"a%00b", std::wstring(L"a\0b", 3)},
        {"%c3%bc%ff", L"\u00fc"},
        {"", L""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(String::UrlDecode(row.encoded).ToWString(), row.text) << row.encoded;
    }
}

// A text that is to name a file must be told apart from one that lost
// bytes on the way or holds a zero byte that would cut the name short; the
// text itself decodes as it always does.
TEST(PercentCodingTest, TellsWhetherTheTextHoldsExactlyTheBytesSent) {
    const struct {
        std::string encoded;
        bool plain;
    } cases[] = {
        {"/tmp/sd/data.bin", true},
        {"/tmp/sd/a+b%20c.bin", true},
        {"", true},
        // two- and three-byte sequences, and the last scalar value
        {"/tmp/sd/%c3%bc%e3%81%82.bin", true},
        {"%f4%8f%bf%bf", true},
        {"/tmp/sd/nul.bin%00.txt", false},
        {"/tmp/sd/nul.bin%00", false},
        {"%00", false},
        // a malformed escape that reads as the zero byte
        {"/tmp/sd/x%zz", false},
        {"/tmp/sd/bad%FF.bin", false},
        {"/tmp/sd/.%FF./x", false},
        // an overlong "/" and "." would read as the plain ones elsewhere
        {"%c0%af", false},
        {"%e0%80%ae", false},
        // an encoded surrogate, a value above U+10FFFF, a cut sequence
        {"%ed%a0%80", false},
        {"%f4%90%80%80", false},
        {"a%e3%81", false},
        {"%80", false},
    };
    for (const auto& row : cases) {
        bool plain = !row.plain;
        const String text = String::UrlDecode(std::string(row.encoded), plain);
        EXPECT_EQ(plain, row.plain) << row.encoded;
        EXPECT_EQ(text.ToWString(), String::UrlDecode(row.encoded).ToWString()) << row.encoded;
    }
}

// Python writes two upper-case digits where this coder writes lower-case
// ones without a leading zero, so its output is normalised before comparing.
TEST(PercentCodingTest, AgreesWithPython) {
    std::string alphabet;
    for (int byte = 1; byte < 256; ++byte) {
        alphabet += static_cast<char>(byte);
    }
    const auto inputs = orvik_test::RandomByteStrings(303, 300, 16, alphabet);
    std::string request;
    for (const auto& bytes : inputs) {
        request += orvik_test::ToHex(bytes) + "\n";
    }
    const auto expected = orvik_test::Lines(orvik_test::RunPython(
        "import re, sys, urllib.parse\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    data = bytes.fromhex(line)\n"
        "    plain = urllib.parse.quote(data, safe='-._~')\n"
        "    print(re.sub('%([0-9A-F]{2})', lambda m: '%%%x' % int(m.group(1), 16), plain))\n"
        "    print(urllib.parse.quote_plus(data, safe='-._~'))\n"
        "    print(' '.join('%x' % ord(c) for c in data.decode('utf-8', 'ignore')))\n",
        request));
    ASSERT_EQ(expected.size(), 3 * inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string hex = orvik_test::ToHex(inputs[i]);
        EXPECT_EQ(String::UrlEncode(inputs[i]), expected[3 * i]) << hex;
        EXPECT_EQ(CodePoints(String::UrlDecode(expected[3 * i + 1]).ToWString()),
                  expected[3 * i + 2])
            << hex;
        // A byte below 0x10 is written with one digit, which a following
        // hex digit would extend; serialised JSON never holds such bytes.
        const bool hasLowByte = std::any_of(inputs[i].begin(), inputs[i].end(),
                                            [](char byte) { return byte > 0 && byte < 0x10; });
        if (!hasLowByte) {
            EXPECT_EQ(String::UrlDecode(String::UrlEncode(inputs[i])).ToWString(),
                      String(inputs[i]).ToWString())
                << hex;
        }
    }
}

TEST(StringTest, ToIntReadsAsStoi) {
    const struct {
        std::wstring text;
        int value;
    } good[] = {{L" 17", 17},
                {L"-3x", -3},
                {L"42abc", 42},
                {L"+8", 8},
                {L"2147483647", 2147483647},
                {L"-2147483648", -2147483647 - 1}};
    for (const auto& row : good) {
        EXPECT_EQ(String(row.text).ToInt(), row.value);
    }
    for (const wchar_t* text : {L"", L"x1", L" ", L"-"}) {
        try {
            String(text).ToInt();
            ADD_FAILURE() << "no exception for \"" << String(text).ToUtf8() << "\"";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "stoi");
        }
    }
    for (const wchar_t* text : {L"2147483648", L"-2147483649"}) {
        EXPECT_THROW(String(text).ToInt(), std::out_of_range);
    }
    EXPECT_FLOAT_EQ(String(L"2.5e1").ToFloat(), 25.0f);
    EXPECT_THROW(String(L"f").ToFloat(), std::invalid_argument);
}

TEST(StringTest, SplitLeavesOutEmptyPieces) {
    const struct {
        std::wstring text;
        wchar_t separator;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"a,,b,", L',', {L"a", L"b"}},
        {L",,,", L',', {}},
        {L"", L',', {}},
        {L"abc", L',', {L"abc"}},
        {L",x", L',', {L"x"}},
        {L"k1=v1 k2=v2", L' ', {L"k1=v1", L"k2=v2"}},
    };
    for (const auto& row : cases) {
        std::vector<std::wstring> pieces;
        for (const String& piece : String(row.text).Split(row.separator)) {
            pieces.push_back(piece.ToWString());
        }
        EXPECT_EQ(pieces, row.pieces) << String(row.text).ToUtf8();
    }
    for (const wchar_t* text : {L"", L"a\"b"}) {
        try {
            String(text).Split(L'"');
            ADD_FAILURE() << "the double quote was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "\" can't use Split");
        }
    }
}

TEST(StringTest, GenericSplitKeepsEmptyPieces) {
    EXPECT_EQ(orvik::Split(std::string("a,,b,"), std::string(",")),
              (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(orvik::Split(std::wstring(L"a;b,c"), std::wstring(L",;")),
              (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(orvik::Split(std::string(""), std::string(",")), (std::vector<std::string>{""}));
}

// The room starts at 100 characters and doubles; results on either side of
// each room size must come out whole.
TEST(StringFormatTest, GrowsUntilTheResultFits) {
    for (const size_t length : {0u, 99u, 100u, 199u, 200u, 250u, 399u, 400u, 5000u, 100000u}) {
        const std::wstring expected(length, L'x');
        String text(L"old");
        EXPECT_EQ(text.Format(L"%ls", expected.c_str()).ToWString(), expected) << length;
        EXPECT_EQ(String::FormatWide(L"%ls", expected.c_str()).ToWString(), expected) << length;
    }
}

// The doubling room passes 409,600 and then tries the cap of 524,288
// characters, terminator included: everything up to that comes out whole.
TEST(StringFormatTest, ResultsUpToTheCapComeOutWhole) {
    for (const size_t length : {409599u, 409600u, 500000u, 524287u}) {
        const std::wstring expected(length, L'x');
        EXPECT_EQ(String::FormatWide(L"%ls", expected.c_str()).length(), length) << length;
        EXPECT_EQ(String(L"old").Format(L"%ls", expected.c_str()).length(), length) << length;
    }
    const std::wstring tooLong(524288, L'x');
    EXPECT_TRUE(String::FormatWide(L"%ls", tooLong.c_str()).empty());
}

TEST(StringFormatTest, FormatsWideAndNarrowArguments) {
    String text;
    text.Format(L"%ls|%s|%d|%05.1f|%x", L"\u3042", "ab", -12, 2.25, 255u);
    EXPECT_EQ(text.ToWString(), L"\u3042|ab|-12|002.2|ff");
    EXPECT_EQ(String::Format("%s-%03d", "\xe3\x81\x82", 7).ToWString(), L"\u3042-007");
    const std::string tenThousand(10000, 'q');
    EXPECT_EQ(String::Format("%s", tenThousand.c_str()).length(), 10000u);
}

// A multibyte argument that the C locale cannot convert makes every attempt
// fail; the loop must stop and leave the empty text.
TEST(StringFormatTest, EncodingErrorGivesEmptyTextInsteadOfLoopingForever) {
    String text(L"old");
    EXPECT_TRUE(text.Format(L"%s", "\xff").empty());
    EXPECT_TRUE(String::FormatWide(L"a%sb", "\xc3\xbc").empty());
}

TEST(StringTest, ComparesOrdinally) {
    const struct {
        std::wstring left;
        std::wstring right;
        int sign;
    } cases[] = {
        {L"ab", L"abc", -1}, {L"abc", L"ab", 1}, {L"B", L"a", -1},
        {L"a", L"a", 0},     {L"", L"a", -1},    {L"\u3042", L"z", 1},
    };
    for (const auto& row : cases) {
        const String left(row.left);
        const String right(row.right);
        const int got = left.compare(right);
        EXPECT_EQ((got > 0) - (got < 0), row.sign);
        EXPECT_EQ(left < right, row.sign < 0);
        EXPECT_EQ(left == right, row.sign == 0);
    }
    std::map<String, int> registry;
    for (const wchar_t* key : {L"b", L"a", L"B", L"ab"}) {
        registry[String(key)] = 0;
    }
    std::vector<std::wstring> order;
    for (const auto& entry : registry) {
        order.push_back(entry.first.ToWString());
    }
    EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"a", L"ab", L"b"}));
}

TEST(StringTest, CopiesAndMoves) {
    String source(L"text");
    String copy(source);
    String moved(std::move(source));
    EXPECT_EQ(copy.ToWString(), L"text");
    EXPECT_EQ(moved.ToWString(), L"text");
    source = L"again";  // a moved-from String stays usable
    EXPECT_EQ(source.ToWString(), L"again");
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(copy.length(), 4u);
    EXPECT_EQ(std::wstring(copy.c_str()), L"text");
}

TEST(StringTest, NumbersAsTheWideStreamWritesThem) {
    EXPECT_EQ(String(0.5).ToWString(), L"0.5");
    EXPECT_EQ(String(123456789.0).ToWString(), L"1.23457e+08");
    EXPECT_EQ(String(-7).ToWString(), L"-7");
    EXPECT_EQ(String(4294967295u).ToWString(), L"4294967295");
    EXPECT_EQ(String(-9000000000L).ToWString(), L"-9000000000");
    EXPECT_EQ(orvik::NumberToString(18446744073709551615ul).ToWString(), L"18446744073709551615");
}

TEST(StringTest, CopyToRefusesATooSmallBufferAndWritesNothing) {
    const String text(L"\u00fcb");  // three UTF-8 bytes
    char narrow[4] = {'#', '#', '#', '#'};
    text.CopyTo(narrow, 4);
    EXPECT_STREQ(narrow,
                 "\xc3\xbc"
                 "b");
    char small[3] = {'#', '#', '#'};
    try {
        text.CopyTo(small, 3);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Buffer size error.");
    }
    EXPECT_EQ(std::string(small, 3), "###");

    wchar_t wide[3] = {L'#', L'#', L'#'};
    text.CopyTo(wide, 3);
    EXPECT_EQ(std::wstring(wide), L"\u00fcb");
    wchar_t tight[2] = {L'#', L'#'};
    EXPECT_THROW(text.CopyTo(tight, 2), std::out_of_range);
    EXPECT_EQ(std::wstring(tight, 2), L"##");
}

TEST(BoundedCopyTest, CopiesAtMostSizeMinusOneAndTerminates) {
    const size_t kTruncate = static_cast<size_t>(-1);
    const struct {
        const char* source;
        size_t size;
        size_t count;
        std::string result;
    } cases[] = {
        {"abcdef", 4, kTruncate, "abc"}, {"ab", 8, kTruncate, "ab"}, {"abcdef", 8, 2, "ab"},
        {"abcdef", 3, 5, "ab"},          {"ab", 8, 5, "ab"},  // stops at the source's zero
        {"abc", 1, kTruncate, ""},
    };
    for (const auto& row : cases) {
        char buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        strncpy_s(buffer, row.size, row.source, row.count);
        EXPECT_EQ(std::string(buffer), row.result);
        EXPECT_EQ(buffer[row.result.size()], '\0');

        wchar_t wide[8];
        const std::wstring source(row.source, row.source + std::string(row.source).size());
        wcsncpy_s(wide, row.size, source.c_str(), row.count);
        EXPECT_EQ(String(std::wstring(wide)).ToUtf8(), row.result);
    }
    char untouched[2] = {'#', '#'};
    strncpy_s(untouched, 2, nullptr, kTruncate);
    strncpy_s(nullptr, 2, "a", kTruncate);
    wcsncpy_s(nullptr, 2, L"a", kTruncate);
    EXPECT_EQ(std::string(untouched, 2), "##");
}

}  // namespace
