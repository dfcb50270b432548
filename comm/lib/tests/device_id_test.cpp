// IEEE 1284 device-ID parsing: real-looking and malformed IDs.
#include <gtest/gtest.h>

#include <string>

#include "comm/lib/common.h"

namespace {

// The parser is not expected to produce -7, so finding it afterwards means that the output was
// left unwritten.
struct Parsed {
    int result = 0;
    std::string manufacturer;
    std::string model;
    int level = -7;
    int language = -7;
    int modelId = -7;
};

// A negative length passes the whole text. A smaller one shortens only what the parser is told,
// while the rest of the ID stays in memory behind it, so reading too far would show in the
// results.
Parsed Parse(const std::string& id, int length = -1) {
    Parsed parsed;
    char manufacturer[64] = "untouched";
    char model[64] = "untouched";
    parsed.result =
        cmnParseDeviceId(reinterpret_cast<const unsigned char*>(id.data()),
                         length < 0 ? static_cast<int>(id.size()) : length, manufacturer, model,
                         &parsed.level, &parsed.language, &parsed.modelId);
    parsed.manufacturer = manufacturer;
    parsed.model = model;
    return parsed;
}

// The prefix is a big-endian 16-bit length that counts its own two bytes: a text of 44 characters
// gets 46, stored as 00 2E.
std::string WithPrefix(const std::string& text) {
    size_t length = text.size() + 2;
    return std::string(1, static_cast<char>(length >> 8)) +
           std::string(1, static_cast<char>(length & 0xFF)) + text;
}

// The result has three values: 1 when a known language was found, 0 when the ID is accepted but
// has no command key, and -1 when it is refused. With 0 or -1 the language and level outputs keep
// the caller's values, so they may be used only after a 1.
TEST(DeviceIdTest, LanguagesAndLevels) {
    struct Case {
        const char* id;
        int result;
        int language;
        int level;
    } cases[] = {
        // language 1 wins whatever the order; the level is the last match's
        {"MFG:ORVIK;MDL:QX-410;CMD:ZCMPL2,ZCMPR7;", 1, 1, 7},
        {"MFG:ORVIK;MDL:QX-410;CMD:ZCMPR7,ZCMPL2;", 1, 1, 2},
        {"MFG:ORVIK;MDL:QX-410;CMD:ZCMPL2;", 1, 10, 2},
        {"MFG:Orvik;MDL:QX-410;CMD:END4,ZCMPR12;", 1, 1, 12},
        // a token without a number keeps the level so far
        {"MFG:ORVIK;MDL:QX-410;CMD:ZCMPRJ;", 1, 1, 1},
        {"MANUFACTURER:ORVIK Corp;MODEL:QX-410;CMD:ZCMPR3\r\n", 1, 1, 3},
        // no "CMD:": nothing about languages
        {"MFG:ORVIK;MDL:QX-410;", 0, -7, -7},
        // "CMD:" without a known language, other makers, malformed
        {"MFG:ORVIK;MDL:QX-410;CMD:PCL,ESC;", -1, -7, -7},
        {"MFG:ACME;MDL:QX-410;CMD:ZCMPR1;", -1, -7, -7},
        {"MFG:orvik;MDL:QX-410;CMD:ZCMPR1;", -1, -7, -7},
        {"MFG:ORVI;MDL:QX-410;CMD:ZCMPR1;", -1, -7, -7},
        {"MDL:QX-410;CMD:ZCMPR1;", -1, -7, -7},
        {"MFG:ORVIK;CMD:ZCMPR1;", -1, -7, -7},
        {"", -1, -7, -7},
    };
    for (const Case& c : cases) {
        Parsed parsed = Parse(c.id);
        EXPECT_EQ(parsed.result, c.result) << c.id;
        EXPECT_EQ(parsed.language, c.language) << c.id;
        EXPECT_EQ(parsed.level, c.level) << c.id;
    }
}

TEST(DeviceIdTest, NamesAndLengthPrefix) {
    const std::string id = "MFG:ORVIK;MDL:QX-410 Pro;CMD:ZCMPR1;ELG:B14;";
    // The same ID must parse alike with and without its length prefix.
    for (const std::string& form : {id, WithPrefix(id)}) {
        Parsed parsed = Parse(form);
        EXPECT_EQ(parsed.result, 1);
        EXPECT_EQ(parsed.manufacturer, "ORVIK");
        EXPECT_EQ(parsed.model, "QX-410 Pro");
        EXPECT_EQ(parsed.modelId, 0xB14);
    }
    // The 80-letter name is cut to 63 characters, which with the terminator fill the 64-byte
    // buffer in Parse.
    std::string longName(80, 'M');
    Parsed parsed = Parse("MFG:ORVIK;MDL:" + longName + ";CMD:ZCMPR1;");
    EXPECT_EQ(parsed.model, std::string(63, 'M'));
    // Without a model out the model key is not needed.
    int language = 0;
    // The same kind of ID without a model is refused in the table above, where a model buffer is
    // passed. Here null outputs are simply skipped.
    const std::string noModel = "MFG:ORVIK;CMD:ZCMPR1;";
    EXPECT_EQ(cmnParseDeviceId(reinterpret_cast<const unsigned char*>(noModel.data()),
                               static_cast<int>(noModel.size()), nullptr, nullptr, nullptr,
                               &language, nullptr),
              1);
    EXPECT_EQ(language, 1);
}

// The value is read as hexadecimal, in either letter case. A value that doesn't qualify leaves the
// model id unwritten but does not fail the parse, so the result stays 1.
TEST(DeviceIdTest, ModelIdIsReadOnlyFromAShortValueEndedBySemicolon) {
    struct Case {
        const char* elg;
        int modelId;
    } cases[] = {
        {"ELG:B14;", 0xB14}, {"ELG:0a31;", 0x0A31}, {"ELG:12345;", -7},  // five digits
        {"ELG:B14\r\n", -7},                                             // ended by a line end
        {"ELG:B14", -7},  // ended by the end of the text
    };
    for (const Case& c : cases) {
        Parsed parsed = Parse(std::string("MFG:ORVIK;MDL:QX;CMD:ZCMPR1;") + c.elg);
        EXPECT_EQ(parsed.result, 1) << c.elg;
        EXPECT_EQ(parsed.modelId, c.modelId) << c.elg;
    }
}

TEST(DeviceIdTest, NothingBeyondTheGivenLengthIsRead) {
    const std::string id = "MFG:ORVIK;MDL:QX-410;CMD:ZCMPR1;ELG:B14;";
    // cut inside the command value: the token "ZCM" names no language
    Parsed cut = Parse(id, static_cast<int>(id.find("ZCMPR") + 3));
    EXPECT_EQ(cut.result, -1);
    // cut inside the ELG value: it no longer ends with ";"
    Parsed noElg = Parse(id, static_cast<int>(id.size() - 2));
    EXPECT_EQ(noElg.result, 1);
    EXPECT_EQ(noElg.modelId, -7);
    // One byte is too short even for the length prefix.
    EXPECT_EQ(Parse(id, 1).result, -1);
}

TEST(DeviceIdTest, LanguagePreferenceAndMibTexts) {
    // Language 1 is preferred over 10 whichever argument holds it, and two values that are neither
    // give 0.
    EXPECT_EQ(cmnPickLanguage(10, 1), 1);
    EXPECT_EQ(cmnPickLanguage(0, 10), 10);
    EXPECT_EQ(cmnPickLanguage(3, 4), 0);
    int language = 0;
    // The name may be followed by other text, here a level and a version, and the language is
    // still recognised.
    EXPECT_EQ(cmnLanguageFromMib("ZCM-P/L2 v1", &language), 1);
    EXPECT_EQ(language, 10);
    EXPECT_EQ(cmnLanguageFromMib("ZCM-P/R", &language), 1);
    EXPECT_EQ(language, 1);
    EXPECT_EQ(cmnLanguageFromMib("PCL", &language), 0);
}

}  // namespace
