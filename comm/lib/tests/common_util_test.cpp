// Utilities and model lists of the common file.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/lib/common.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/tests/fake_system.h"

namespace {

// The 0xEE fill shows which bytes were written: a 2-byte store must leave the last two alone, and
// an unsupported combination must leave all four.
TEST(CommonUtilTest, PutIntStoresByOrderAndWidth) {
    struct Case {
        int order;
        int width;
        std::vector<unsigned char> stored;
    } cases[] = {
        {CMN_BIG_ENDIAN, CMN_WIDTH_2, {0x12, 0x34, 0xEE, 0xEE}},
        {CMN_BIG_ENDIAN, CMN_WIDTH_4, {0xAB, 0xCD, 0x12, 0x34}},
        {CMN_LITTLE_ENDIAN, CMN_WIDTH_4, {0x34, 0x12, 0xCD, 0xAB}},
        // 16-bit little-endian is not provided
        {CMN_LITTLE_ENDIAN, CMN_WIDTH_2, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(4, 0xEE);
        cmnPutInt(c.order, c.width, c.width == CMN_WIDTH_2 ? 0x1234 : 0xABCD1234, out.data());
        EXPECT_EQ(out, c.stored) << c.order + c.width;
    }
}

// Growing from 4 to 8 bytes fills the new tail with zeros. Unlike the standard realloc, a failed
// call also frees the old block, as the final count of 0 shows, so a caller must neither use nor
// free the old pointer afterwards.
TEST(CommonUtilTest, ReallocKeepsTheSmallerPartAndFreesTheOldBlock) {
    commfakes::FakeSystem system;
    unsigned char* block = static_cast<unsigned char*>(osSystemTable.alloc(4));
    std::memcpy(block, "abcd", 4);
    unsigned char* grown = static_cast<unsigned char*>(cmnRealloc(block, 4, 8));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "abcd\0\0\0\0", 8), 0);
    unsigned char* shrunk = static_cast<unsigned char*>(cmnRealloc(grown, 8, 2));
    EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
    system.FailAllocationAfter(0);
    EXPECT_EQ(cmnRealloc(shrunk, 2, 16), nullptr);
    EXPECT_EQ(system.LiveAllocations(), 0);
}

TEST(CommonUtilTest, WhiteIndexBitsAndCaseSearch) {
    const unsigned char palette[] = {0, 0, 0, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
    // Entries are three bytes each: black, 0xFFFFFE and full white, so the match is index 2. With
    // 8 bytes only the first two entries are whole, and the near-white one doesn't count; 255
    // means none found.
    EXPECT_EQ(cmnFindWhiteIndex(1, palette, 9), 2);
    EXPECT_EQ(cmnFindWhiteIndex(1, palette, 8), 255);  // a partial entry is no entry
    EXPECT_EQ(cmnFindWhiteIndex(0, palette, 9), 255);
    EXPECT_EQ(cmnCountBits(0xF0F0000F), 12);
    // The last argument picks the result: 0 returns the start of the match, 1 the text just after
    // it.
    EXPECT_STREQ(cmnStrCaseStr("Model: ZCM-p/r", "zcm-P/R", 0), "ZCM-p/r");
    EXPECT_STREQ(cmnStrCaseStr("a=B;", "A=", 1), "B;");
    EXPECT_EQ(cmnStrCaseStr("abc", "abcd", 0), nullptr);
    const unsigned char buffer[] = {'x', 'O', 'K', 0};
    EXPECT_EQ(cmnMemCaseStr(buffer, 3, "ok"), buffer + 1);
    EXPECT_EQ(cmnMemCaseStr(buffer, 2, "ok"), nullptr);
}

TEST(ModelListsTest, TestsFollowTheRememberedPrinterAndJobMode) {
    OVS_PRINTER_INFO printer = {};
    EXPECT_EQ(cmnIsStatusQuirkModel(1), 0);
    EXPECT_EQ(cmnIsSizeUnrestricted(7), 1);

    std::strcpy(printer.model, "QX-510");
    // The printer is remembered by pointer: the later strcpy calls change the answers without
    // another set call. It must therefore stay alive until the state is reset.
    cmnSetModelPrinter(&printer);
    EXPECT_EQ(cmnIsStatusQuirkModel(1), 1);
    EXPECT_EQ(cmnIsStatusQuirkModel(2), 0);  // not among the first four
    EXPECT_EQ(cmnIsStatusQuirkModel(3), 0);

    std::strcpy(printer.model, "QS-270");
    EXPECT_EQ(cmnIsSourceQuirkModel(), 1);
    EXPECT_EQ(cmnIsSizeUnrestricted(7), 0);
    EXPECT_EQ(cmnIsSizeUnrestricted(5), 1);

    std::strcpy(printer.model, "QR-6020");
    cmnSetJobMode(2);
    EXPECT_EQ(cmnGetJobQuirk(), 2);
    cmnSetJobMode(0);
    EXPECT_EQ(cmnGetJobQuirk(), 1);

    std::strcpy(printer.model, "QM-240");
    EXPECT_EQ(cmnIsMonoModel(), 1);
    std::strcpy(printer.model, "QR-8010");
    EXPECT_EQ(cmnNeedsZcmprjEntry(), 1);
    // The state outlives the test, so without this reset it would keep pointing at a local
    // variable. The model text is still QR-8010, so the 0 below comes from the reset alone.
    cmnResetModelState();
    EXPECT_EQ(cmnNeedsZcmprjEntry(), 0);
}

}  // namespace
