// Decoding of "ST2" status replies, their serial numbers, "cd:" replies and
// ink information: real-looking replies, then malformed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comm/lib/common.h"
#include "comm/lib/printer_info.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds one field: code, length, data. The length is a single byte, so data must stay within 255
// bytes. Field(0x02, {4}) gives 02 01 04.
Bytes Field(unsigned char code, const Bytes& data) {
    // Sized once: GCC 12 at -O3 misreads an insert behind a short vector as
    // an overflow.
    Bytes field(2 + data.size());
    field[0] = code;
    field[1] = static_cast<unsigned char>(data.size());
    std::copy(data.begin(), data.end(), field.begin() + 2);
    return field;
}

// Joins the fields behind the ten header bytes and a 16-bit length, low byte first, that counts
// the fields only. For Status({Field(0x01, {4})}) byte 10 is 3, byte 11 is 0, the field starts at
// byte 12 and the reply is 15 bytes long. Tests below patch or cut replies by these offsets.
Bytes Status(std::initializer_list<Bytes> fields) {
    Bytes body;
    for (const Bytes& field : fields) {
        body.insert(body.end(), field.begin(), field.end());
    }
    std::string header = "@BDC ST2\r\n";
    Bytes reply(header.begin(), header.end());
    reply.push_back(static_cast<unsigned char>(body.size() & 0xFF));
    reply.push_back(static_cast<unsigned char>(body.size() >> 8));
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

// The structure is filled with 0x55 first, so a member the parser forgets to set shows up as a
// wrong value and not as a lucky 0. Parsing must succeed; replies that should be refused call the
// parser directly.
OVS_STATUS Decode(const Bytes& reply, int modelId = 0) {
    OVS_STATUS status;
    std::memset(&status, 0x55, sizeof(status));
    EXPECT_EQ(cmnParseStatusReply(reply.data(), static_cast<int>(reply.size()), modelId, &status),
              0);
    return status;
}

// Known bytes map to single-bit states, and two bytes may share one: 2 and 13 both give 4. An
// unknown byte gives state 1 and also sets error 1, the only row here where field 0x01 touches the
// error.
TEST(StatusReplyTest, StateByte) {
    struct Case {
        unsigned char value;
        int state;
        int error;
    } cases[] = {
        {0, 1, 0},  {1, 2, 0},   {2, 4, 0},   {13, 4, 0},    {3, 8, 0},
        {4, 16, 0}, {7, 128, 0}, {8, 256, 0}, {10, 1024, 0}, {5, 1, 1},  // unknown state
    };
    for (const Case& c : cases) {
        OVS_STATUS status = Decode(Status({Field(0x01, {c.value})}));
        EXPECT_EQ(status.state, c.state) << int(c.value);
        EXPECT_EQ(status.error, c.error) << int(c.value);
    }
}

// Field 0x02 holds the error byte, while 0x35, 0x3B and 0x0F refine it. The order of the fields
// does not matter: "ink slot r" puts the slots before the error byte and still gets 104. In 0x0F
// the first byte is the entry size, 3, followed by position, colour and state, so 'B', 2, 'n' is
// the slot that turns error 6 into 103.
TEST(StatusReplyTest, ErrorsWithDetailsAndModels) {
    const int e = OVS_MODEL_RANGE_E;
    struct Case {
        const char* name;
        Bytes reply;
        int modelId;
        int error;
    } cases[] = {
        // plain mapping
        {"paper out", Status({Field(0x02, {4})}), 0, 5},
        {"unlisted byte", Status({Field(0x02, {200})}), 0, 1},
        {"byte 17, model A", Status({Field(0x02, {17})}), OVS_MODEL_ID_A, 200},
        {"byte 17, other model", Status({Field(0x02, {17})}), 0, 1},
        {"byte 55, model C", Status({Field(0x02, {55})}), OVS_MODEL_ID_C, 4},
        {"byte 55, other model", Status({Field(0x02, {55})}), 0, 21},
        {"byte 56, model G", Status({Field(0x02, {56})}), OVS_MODEL_ID_G, 105},
        {"byte 56, other model", Status({Field(0x02, {56})}), 0, 22},
        // sub-code mode takes the meaning from detail B
        {"sub-code 17", Status({Field(0x02, {85}), Field(0x3B, {17})}), 0, 44},
        {"sub-code 1", Status({Field(0x02, {85}), Field(0x3B, {1})}), 0, 26},
        {"sub-code 3", Status({Field(0x02, {85}), Field(0x3B, {3})}), 0, 7},
        {"sub-code without detail", Status({Field(0x02, {85})}), 0, 7},
        // error 7 details by model
        {"error 7, 0x91, model B", Status({Field(0x02, {6}), Field(0x35, {0x91})}), OVS_MODEL_ID_B,
         31},
        {"error 7, 0x91, range E", Status({Field(0x02, {6}), Field(0x35, {0x91})}), e, 30},
        {"error 7, 0x91, other", Status({Field(0x02, {6}), Field(0x35, {0x91})}), 0, 7},
        {"error 7, 0xA3", Status({Field(0x02, {6}), Field(0x35, {0xA3})}), 0, 37},
        // error 6 takes the ink error of the last slot that has one
        {"ink slot n", Status({Field(0x02, {5}), Field(0x0F, {3, 'A', 1, 0, 'B', 2, 'n'})}), 0,
         103},
        {"ink slot r", Status({Field(0x0F, {3, 'A', 1, 'r'}), Field(0x02, {5})}), 0, 104},
        {"ink slot without error", Status({Field(0x02, {5}), Field(0x0F, {3, 'A', 1, 'x'})}), 0, 6},
        // error 5 and 23 in range E
        {"error 5, detail 16, range E", Status({Field(0x02, {4}), Field(0x35, {16})}), e + 1, 34},
        {"byte 43, range E model B", Status({Field(0x02, {43})}), OVS_MODEL_ID_B, 35},
        {"byte 43, other", Status({Field(0x02, {43})}), 0, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.reply, c.modelId).error, c.error) << c.name;
    }
}

TEST(StatusReplyTest, EveryRowOfTheErrorByteTable) {
    // The first id of a range of models. For byte 56 the ids e and e + 5 give 105 while e + 6
    // falls back to 22, which pins the upper end of the range.
    const int e = OVS_MODEL_RANGE_E;
    struct Case {
        unsigned char value;
        int modelId;
        int error;
    } cases[] = {
        // rows without variants
        {0, 0, 2},
        {1, 0, 3},
        {4, 0, 5},
        {5, 0, 6},
        {71, 0, 6},
        {6, 0, 7},
        {76, 0, 7},
        {87, 0, 7},
        {9, 0, 22},
        {68, 0, 22},
        {10, 0, 8},
        {12, 0, 8},
        {23, 0, 8},
        {16, 0, 9},
        {18, 0, 10},
        {26, 0, 11},
        {34, 0, 48},
        {45, 0, 48},
        {37, 0, 4},
        {41, 0, 12},
        {42, 0, 13},
        {44, 0, 14},
        {46, 0, 47},
        {47, 0, 15},
        {48, 0, 16},
        {49, 0, 17},
        {50, 0, 18},
        {51, 0, 19},
        {52, 0, 20},
        {69, 0, 24},
        {70, 0, 105},
        {77, 0, 23},
        {78, 0, 25},
        {86, 0, 36},
        {93, 0, 38},
        {94, 0, 39},
        {95, 0, 40},
        {96, 0, 41},
        {97, 0, 42},
        {98, 0, 200},
        // any other byte
        {3, 0, 1},
        {99, 0, 1},
        {255, 0, 1},
        // model A turns the "1" group into 200
        {17, OVS_MODEL_ID_A, 200},
        {22, OVS_MODEL_ID_A, 200},
        {30, OVS_MODEL_ID_A, 200},
        {54, OVS_MODEL_ID_A, 200},
        {61, OVS_MODEL_ID_A, 200},
        {63, OVS_MODEL_ID_A, 200},
        {17, 0, 1},
        {22, 0, 1},
        {30, 0, 1},
        {54, 0, 1},
        {61, 0, 1},
        {63, 0, 1},
        // without the quirk: 2 and 43
        {2, 0, 4},
        {43, 0, 23},
        // 55 by model
        {55, OVS_MODEL_ID_B, 4},
        {55, OVS_MODEL_ID_C, 4},
        {55, OVS_MODEL_ID_D, 4},
        {55, 0, 21},
        {55, e, 21},
        // 56 by model
        {56, e, 105},
        {56, e + 5, 105},
        {56, OVS_MODEL_ID_F, 105},
        {56, OVS_MODEL_ID_G, 105},
        {56, e + 6, 22},
        {56, 0, 22},
    };
    // Each reply holds the error byte alone, so no detail field can change the result and the
    // plain table is what is tested.
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(Status({Field(0x02, {c.value})}), c.modelId).error, c.error)
            << int(c.value) << " model " << c.modelId;
    }

    // 85 sets no error: one that the state byte set stays, and sub-codes
    // refine only when no error is set.
    EXPECT_EQ(Decode(Status({Field(0x01, {5}), Field(0x02, {85}), Field(0x3B, {17})})).error, 1);
    // The same two fields without the state byte: no error is set before the sub-code is looked
    // at, so 17 becomes 44.
    EXPECT_EQ(Decode(Status({Field(0x02, {85}), Field(0x3B, {17})})).error, 44);
}

TEST(StatusReplyTest, QuirkModelsChangeErrorCodes) {
    OVS_PRINTER_INFO printer = {};
    std::strcpy(printer.model, "QX-410");
    // This sets state inside the library that later parses consult, although Decode is not told
    // about the printer. It stays in force until cmnResetModelState and would change the results
    // of other tests if left on.
    cmnSetModelPrinter(&printer);
    // With the quirk on, byte 2 gives 22 instead of 4, 56 gives 23 instead of 22, 43 gives 22
    // instead of 23, and 55 gives 4 instead of 21.
    EXPECT_EQ(Decode(Status({Field(0x02, {2})})).error, 22);
    EXPECT_EQ(Decode(Status({Field(0x02, {56})})).error, 23);
    EXPECT_EQ(Decode(Status({Field(0x02, {43})})).error, 22);
    EXPECT_EQ(Decode(Status({Field(0x02, {55})})).error, 4);
    // Model G alone would make this 105; the quirk goes before the model id.
    EXPECT_EQ(Decode(Status({Field(0x02, {56})}), OVS_MODEL_ID_G).error, 23);
    cmnResetModelState();
    // Byte 2 is back at its plain meaning, which shows that the reset took effect.
    EXPECT_EQ(Decode(Status({Field(0x02, {2})})).error, 4);
}

TEST(StatusReplyTest, WarningsCancelAndPaper) {
    OVS_STATUS status =
        Decode(Status({Field(0x01, {0}), Field(0x02, {4}), Field(0x04, {0x12, 0x55, 0x30}),
                       Field(0x13, {0x81}), Field(0x18, {3})}));
    // a cancel code of 0x81 overrides state and error
    EXPECT_EQ(status.state, 8);
    // Error byte 4 would otherwise give 5, and state byte 0 would give state 1.
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(status.warnings, 3);
    EXPECT_EQ(status.cancel, -300);
    EXPECT_EQ(status.paper, -402);
    // Cancel code 0x01 sets only the cancel value. State 16 is what a reply without a state field
    // gets, as the cut replies in the next test also show.
    status = Decode(Status({Field(0x13, {0x01}), Field(0x1C, {1})}));
    EXPECT_EQ(status.cancel, -301);
    EXPECT_EQ(status.paper, -400);
    EXPECT_EQ(status.state, 16);
}

TEST(StatusReplyTest, MalformedReplies) {
    // 18 bytes: ten of header, two of length and two fields of three. Read whole it gives state 16
    // and error 5, so an error of 0 in the cut versions shows that the second field was not used.
    Bytes good = Status({Field(0x01, {4}), Field(0x02, {4})});
    struct Case {
        const char* name;
        Bytes reply;
        int state;
        int error;
    } cases[] = {
        // too short: nothing behind "ST2" is read
        {"header only", Bytes(good.begin(), good.begin() + 10), 16, 0},
        {"half a length word", Bytes(good.begin(), good.begin() + 11), 16, 0},
        // a field running past the bytes received ends the walk
        {"truncated second field", Bytes(good.begin(), good.end() - 1), 16, 0},
        // a declared length beyond the bytes received
        {"length beyond the data",
         [] {
             Bytes r = Status({Field(0x01, {4})});
             // The low byte of the length goes from 3 to 0xFF, so the reply claims 255 bytes of
             // fields where three are present. The parser must stop at the bytes received and
             // still use the field that is there.
             r[10] = 0xFF;
             return r;
         }(),
         16, 0},
        // zero-length fields are skipped
        {"zero length", Status({Field(0x01, {}), Field(0x02, {})}), 16, 0},
        // the declared length ends the fields, even with more bytes behind
        {"bytes behind the fields",
         [] {
             Bytes r = Status({Field(0x01, {0})});
             // Added without raising the declared length of 3. Were it read, the error would be 5
             // and not 0.
             Bytes more = Field(0x02, {4});
             r.insert(r.end(), more.begin(), more.end());
             return r;
         }(),
         1, 0},
    };
    for (const Case& c : cases) {
        OVS_STATUS status = Decode(c.reply);
        EXPECT_EQ(status.state, c.state) << c.name;
        EXPECT_EQ(status.error, c.error) << c.name;
    }
    OVS_STATUS status;
    const unsigned char noStatus[] = "@BDC PS\r\nst:OK;\f";
    // The terminator is left out of the size, as a real reply has none. Without "ST2" there is no
    // status to read, which is an error, unlike a status with damaged fields.
    EXPECT_EQ(cmnParseStatusReply(noStatus, sizeof(noStatus) - 1, 0, &status), -1100);
    // Seven bytes end at "@BDC ST", one short of the marker, so it must not be found by reading
    // past the given size.
    EXPECT_EQ(cmnParseStatusReply(good.data(), 7, 0, &status), -1100);
}

// Fields 0x1F and 0x40 can both hold the serial, and an empty one is passed over. The size
// includes the terminator: "1234" needs 5 bytes, so a size of 4 fails with -1000.
TEST(StatusSerialTest, FirstSerialFieldThatFits) {
    struct Case {
        const char* name;
        Bytes reply;
        int size;
        int result;
        const char* serial;
    } cases[] = {
        {"field 0x1F", Status({Field(0x01, {4}), Field(0x1F, {'X', '1', '2'})}), 32, 0, "X12"},
        {"field 0x40", Status({Field(0x40, {'Y', '9'})}), 32, 0, "Y9"},
        {"empty 0x1F skipped", Status({Field(0x1F, {}), Field(0x40, {'Z'})}), 32, 0, "Z"},
        {"does not fit", Status({Field(0x1F, {'1', '2', '3', '4'})}), 4, -1000, ""},
        {"no serial field", Status({Field(0x01, {4})}), 32, -1000, ""},
        {"serial beyond the bytes",
         [] {
             Bytes r = Status({Field(0x1F, {'1', '2', '3', '4'})});
             // Two of the four serial bytes are cut off while both lengths still count them. The
             // result is a failure, not a shortened serial.
             r.resize(r.size() - 2);
             return r;
         }(),
         32, -1000, ""},
    };
    for (const Case& c : cases) {
        char serial[32];
        // The fill shows whether the function wrote anything. On failure it still has to leave an
        // empty string, so the 'q's must be gone in those cases too.
        std::memset(serial, 'q', sizeof(serial));
        EXPECT_EQ(
            cmnGetStatusSerial(c.reply.data(), static_cast<int>(c.reply.size()), serial, c.size),
            c.result)
            << c.name;
        EXPECT_STREQ(serial, c.serial) << c.name;
    }
}

// "cd:", two bytes, the 16-bit length, the data, then "/", the type, ";\f".
Bytes CdReply(int declared, size_t dataBytes, char type, bool marker = true) {
    // The data starts 7 bytes from "cd:": three for the tag, two for "01" and two for the length.
    // The declared length is a separate argument so that it can disagree with the bytes present.
    std::string text = "@BDC PS\r\ncd:";
    text += "01";
    text += static_cast<char>(declared & 0xFF);
    text += static_cast<char>(declared >> 8);
    for (size_t i = 0; i < dataBytes; ++i) {
        // The letter tells the offset it came from, modulo 26. Offset 31 is 'F', as 31 - 26 = 5,
        // and offset 46 is 'U', as 46 - 26 = 20, so the expected serials prove where the parser
        // read.
        text += static_cast<char>('A' + i % 26);
    }
    if (marker) {
        text += '/';
        text += type;
    }
    text += ";\f";
    return Bytes(text.begin(), text.end());
}

// A serial has ten characters, so types 8 and 16 need 31 + 10 = 41 data bytes and the other type
// 46 + 10 = 56. The cases with 41, 40 and 55 bytes sit right at these limits.
TEST(CdReplyTest, SerialByType) {
    // data offset 38 and 53 from "cd:" are 31 and 46 into the data
    struct Case {
        const char* name;
        Bytes reply;
        int result;
        const char* serial;
    } cases[] = {
        {"type 8", CdReply(48, 48, 8), 0, "FGHIJKLMNO"},
        {"type 16", CdReply(41, 41, 16), 0, "FGHIJKLMNO"},
        {"type 8 too short", CdReply(40, 40, 8), -1100, "untouched"},
        {"other type", CdReply(60, 60, 0x21), 0, "UVWXYZABCD"},
        {"other type too short", CdReply(55, 55, 0x21), -1100, "untouched"},
        {"no type marker", CdReply(60, 60, 0, false), 0, "untouched"},
        // malformed; a length beyond the data leaves no room for a type marker
        {"length beyond the data", CdReply(200, 20, 8), 0, "untouched"},
        {"no ;\\f end",
         [] {
             Bytes r = CdReply(48, 48, 8);
             // Drops the form feed, so the reply ends in ";" alone and counts as incomplete.
             r.pop_back();
             return r;
         }(),
         -1100, "untouched"},
        {"NA",
         [] {
             std::string t = "@BDC PS\r\ncd:01NA;\f";
             return Bytes(t.begin(), t.end());
         }(),
         -1100, "untouched"},
        {"BUSY",
         [] {
             std::string t = "@BDC PS\r\ncd:01BUSY;\f";
             return Bytes(t.begin(), t.end());
         }(),
         -1100, "untouched"},
        {"no cd:",
         [] {
             std::string t = "@BDC PS\r\nxx:01NA..;\f";
             return Bytes(t.begin(), t.end());
         }(),
         -1100, "untouched"},
        {"cd: at the end",
         [] {
             std::string t = "@BDC PS\r\n..cd:;\f";
             return Bytes(t.begin(), t.end());
         }(),
         -1100, "untouched"},
        {"13 bytes",
         [] {
             std::string t = "@BDC cd:01;\f";
             return Bytes(t.begin(), t.end());
         }(),
         -1100, "untouched"},
    };
    for (const Case& c : cases) {
        // Ten characters and a terminator; the parser is given no size, so a caller must provide
        // at least these 11 bytes. A result of 0 does not prove that a serial was written: without
        // a type marker the buffer stays as it was. Callers have to preset it.
        char serial[11] = "untouched";
        EXPECT_EQ(cmnParseCdReply(c.reply.data(), static_cast<int>(c.reply.size()), serial),
                  c.result)
            << c.name;
        EXPECT_STREQ(serial, c.serial) << c.name;
    }
}

// One reply with all the ink fields. Several results depend on more than one field: the marks in
// 0x04 fill in slot and level states that 0x0F and 0x0D leave open, so a change to one decoder can
// show up in another's values.
TEST(InkInfoTest, SlotsLevelsHolderTypesAndMarks) {
    Bytes reply = Status({
        // three slots: positions A, A, B; colours 1, 11 (becomes 14), 64 (22)
        Field(0x0F, {3, 'A', 1, 'n', 'A', 11, 0x33, 'B', 64, 0}),
        Field(0x0D, {0, 2, 55, 'i', 120}),
        Field(0x22, {1, 0, 1, 80, 0}),
        Field(0x3F, {1, 1, 3, 7, 8, 0, 0, 0, 0, 0, 2, 2, 9, 9, 0, 0, 0, 0, 0}),
        // mark for the first position group, and the general mark
        Field(0x04, {0x10, 0x20}),
    });
    OVS_INK_INFO ink;
    // ink is not initialised, so the checks below make sense only after a successful parse.
    ASSERT_EQ(cmnParseInkInfo(reply.data(), static_cast<int>(reply.size()), &ink), 0);
    EXPECT_EQ(ink.slotCount, 3);
    EXPECT_EQ((std::vector<int>{ink.colors[0], ink.colors[1], ink.colors[2]}),
              (std::vector<int>{1, 14, 22}));
    // 'n' -1; 0x33 unknown takes its group's mark 1; 0 gives 2
    EXPECT_EQ((std::vector<int>{ink.slotStates[0], ink.slotStates[1], ink.slotStates[2]}),
              (std::vector<int>{-1, 1, 2}));
    // The first level byte is 0. It gives level -5 here, while its code in levelCodes stays 0.
    EXPECT_EQ(ink.levels[0], -5);
    EXPECT_EQ(ink.levelCount, 5);
    // The input bytes 0, 2, 55, 'i' and 120 in order.
    EXPECT_EQ((std::vector<int>(ink.levelCodes, ink.levelCodes + 5)),
              (std::vector<int>{0, 1, 75, -4, -2}));
    // 0 gives state 2, negative codes are their own state, the general mark
    // turns the remaining 0 states into 1
    EXPECT_EQ((std::vector<int>(ink.levelStates, ink.levelStates + 5)),
              (std::vector<int>{2, 1, 1, -4, -2}));
    EXPECT_EQ(ink.holderState, 2);
    EXPECT_EQ(ink.holderFlag, 1);
    // The fourth byte of field 0x22, which must be exactly five bytes long to be read; the next
    // test sends three.
    EXPECT_EQ(ink.holderValue, 80);
    // Field 0x3F has 19 bytes: one in front and two entries of nine. The entries begin 1, 3, 7, 8
    // and 2, 2, 9, 9.
    EXPECT_EQ(ink.inkTypeCount, 2);
    EXPECT_EQ(ink.inkTypes[0], 32);
    EXPECT_EQ(ink.inkTypes[1], 512);
    // Counted within the entry: the third byte of the first is 7, the fourth of the second is 9.
    EXPECT_EQ(ink.inkTypeThirdBytes[0], 7);
    EXPECT_EQ(ink.inkTypeFourthBytes[1], 9);
}

TEST(InkInfoTest, AbsentAndMalformedFields) {
    OVS_INK_INFO ink;
    // A header with a length of 0 is a valid reply, so parsing succeeds and -1 marks what was not
    // reported.
    Bytes empty = Status({});
    ASSERT_EQ(cmnParseInkInfo(empty.data(), static_cast<int>(empty.size()), &ink), 0);
    EXPECT_EQ(ink.slotCount, -1);
    EXPECT_EQ(ink.inkTypeCount, -1);
    EXPECT_EQ(ink.holderState, -1);

    // entries shorter than three bytes, a holder field of another length
    Bytes odd = Status({Field(0x0F, {2, 'A', 1, 'B', 2}), Field(0x22, {1, 0, 1})});
    // ink is used again without clearing, so the parser must reset the members itself.
    ASSERT_EQ(cmnParseInkInfo(odd.data(), static_cast<int>(odd.size()), &ink), 0);
    EXPECT_EQ(ink.slotCount, -1);
    // A holder field that is present but unreadable gives 0, distinct from the -1 of an absent
    // one. Slots make no such difference: their unusable field leaves the count at -1.
    EXPECT_EQ(ink.holderState, 0);
    const unsigned char none[] = "no status here";
    // Only a reply without the "ST2" marker makes the whole call fail.
    EXPECT_EQ(cmnParseInkInfo(none, sizeof(none) - 1, &ink), -1100);
}

}  // namespace
