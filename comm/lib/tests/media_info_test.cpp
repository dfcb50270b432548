// Supported-media replies: "@BDC PM" replies with their normalisation, the
// paper-source reply, and extended media information; each reply built from
// the printer's format in the test.
#include "comm/lib/media_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/lib/common.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/media_reply_builder.h"

namespace {

using namespace commfakes;

// "p<paper>: t<type> l<layouts> q<qualities> s<sources> d<duplex>, ..." per
// size, sizes separated by " | ".
std::string Describe(const OVS_SUPPORTED_MEDIA& media) {
    // Numbers are printed in decimal, so sources 0x101 reads as s257. Sizes and types appear in
    // array order, which makes a comparison with this text check the order and the counts as well
    // as the values.
    std::string text;
    for (int i = 0; i < media.sizeCount; ++i) {
        const OVS_MEDIA_SIZE& size = media.sizes[i];
        text += (i > 0 ? " | p" : "p") + std::to_string(size.id) + ":";
        for (int j = 0; j < size.typeCount; ++j) {
            const OVS_MEDIA_TYPE& type = size.types[j];
            text += (j > 0 ? ", t" : " t") + std::to_string(type.id) + " l" +
                    std::to_string(type.layouts) + " q" + std::to_string(type.qualities) + " s" +
                    std::to_string(type.sources) + " d" + std::to_string(type.duplex);
        }
    }
    return text;
}

// Built from pointer and length because replies hold zero bytes, at which a C string would stop.
std::string Text(const unsigned char* bytes, int length) {
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

class MediaInfoTest : public ::testing::Test {
protected:
    // The record starts zeroed, apart from one resolution bit, and is registered as the model
    // printer before a case parses anything.
    void SetUp() override {
        std::memset(&printer, 0, sizeof(printer));
        printer.supportedMedia.resolutions = 1;
        cmnSetModelPrinter(&printer);
    }
    // The order matters: the media lists, the stored reply and the model state are released first,
    // so that whatever the fake system still counts as live is a leak of the code under test.
    void TearDown() override {
        mediaFreeSupportedMedia(&printer.supportedMedia);
        mediaClearStoredReply(&printer);
        cmnResetModelState();
        EXPECT_EQ(system.LiveAllocations(), 0);
    }
    // Copied without a length check, so the name has to fit printer.model. It stays set until the
    // next call, which lets one case go through several models.
    void SetModel(const char* model) { std::strcpy(printer.model, model); }
    // The reply is copied into the member buffer, because parsing rewrites the text in place and
    // some cases look at the result there. The whole buffer size is passed as the length, so bytes
    // added behind the reply count as room for it to grow.
    int ParsePm(MediaBytes reply, int* wantSources = nullptr) {
        int want = 0;
        buffer = reply;
        return mediaParsePmReply(&printer, buffer.data(), static_cast<int>(buffer.size()),
                                 wantSources != nullptr ? wantSources : &want);
    }
    std::string Stored() const { return Text(printer.storedReply, printer.storedReplyLength); }

    FakeSystem system;
    OVS_PRINTER_INFO printer;
    MediaBytes buffer;
};

const int kBoth = 0x87;  // borderless, bordered, every quality

TEST_F(MediaInfoTest, PmRepliesRead) {
    // In the first case 0x87 gives borderless 1 plus bordered 2, so l3, and qualities 7; 0x42
    // clears bordered, leaving l0 q2; 0x14 is duplex with quality 4, so l2 q4 d1. Merged entries
    // OR their flags: 0x82 and 0x04 make 0x86, read as l3 q6. The type 11 put in for type 200 does
    // not take over its flags: 0x01 would read l2 q3, yet l3 q7 is expected. Beside a disc type,
    // type 0 gains layout 4 (2 + 4 = 6) and type 8 gains 8 (2 + 8 = 10).
    struct Case {
        const char* name;
        MediaBytes reply;
        const char* media;
    } cases[] = {
        // flags: 0x80 borderless, 0x40 clear bordered, 0x10 duplex, low 3 qualities
        {"layouts, qualities, duplex",
         PmReply({PmGroup(0, {PmEntry(0, 0x87), PmEntry(1, 0x42), PmEntry(2, 0x14)})}),
         "p0: t0 l3 q7 s1 d0, t1 l0 q2 s1 d0, t2 l2 q4 s1 d1"},
        {"two groups of one paper merge, flags ORed",
         PmReply({PmGroup(0, {PmEntry(3, 0x82)}), PmGroup(5, {PmEntry(0, 0x02)}),
                  PmGroup(0, {PmEntry(3, 0x04), PmEntry(4, 0x02)})}),
         "p0: t3 l3 q6 s1 d0, t4 l2 q2 s1 d0 | p5: t0 l2 q2 s1 d0"},
        {"repeated type in one group merges",
         PmReply({PmGroup(0, {PmEntry(3, 0x82), PmEntry(3, 0x04)})}), "p0: t3 l3 q6 s1 d0"},
        {"unknown type becomes type 11, a second one goes",
         PmReply({PmGroup(0, {PmEntry(0, 0x02), PmEntry(200, 0x01), PmEntry(201, 0x02)})}),
         "p0: t0 l2 q2 s1 d0, t11 l3 q7 s1 d0"},
        {"unknown type goes when type 11 is there",
         PmReply({PmGroup(0, {PmEntry(200, 0x02), PmEntry(11, 0x02)})}), "p0: t11 l2 q2 s1 d0"},
        {"types 51, 59 and 60 dropped, the next moves up",
         PmReply({PmGroup(
             0, {PmEntry(51, 2), PmEntry(59, 2), PmEntry(1, 2), PmEntry(60, 2), PmEntry(2, 2)})}),
         "p0: t1 l2 q2 s1 d0, t2 l2 q2 s1 d0"},
        {"quality 1 reads as 3", PmReply({PmGroup(0, {PmEntry(0, 0x01)})}), "p0: t0 l2 q3 s1 d0"},
        {"unknown paper and an unclosed group disappear",
         PmReply({PmGroup(50, {PmEntry(0, 2)}), MediaBytes({'S', 1, 'T', 0, 2, 'T', 1, 2, '/'}),
                  PmGroup(4, {PmEntry(0, 2)})}),
         "p4: t0 l2 q2 s1 d0"},
        {"stray bytes between groups dropped",
         PmReply({MediaBytes({'x', '\r', 'y'}), PmGroup(4, {PmEntry(0, 2)}), MediaBytes({'/'})}),
         "p4: t0 l2 q2 s1 d0"},
        {"disc types, type 8 and type 0 beside discs",
         PmReply({PmGroup(0, {PmEntry(0, 0x02), PmEntry(8, 0x02), PmEntry(91, 0x82)}),
                  PmGroup(1, {PmEntry(0, 0x02)})}),
         "p0: t0 l6 q2 s1 d0, t8 l10 q2 s1 d0, t91 l4 q2 s8 d0 | p1: t0 l2 q2 s1 d0"},
    };
    // The replies are parsed one after another into the same printer record, so a size or type
    // left over from the case before would show in the described text.
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePm(c.reply), 0) << c.name;
        EXPECT_EQ(Describe(printer.supportedMedia), c.media) << c.name;
        EXPECT_EQ(printer.supportedMedia.colour, 1) << c.name;
    }
}

TEST_F(MediaInfoTest, PmRecordsAndWhatIsKept) {
    int want = 0;
    ASSERT_EQ(ParsePm(PmReply({PmResolution(720), PmGroup(0, {PmEntry(0, 0x09)}), PmResolution(300),
                               PmLimit(0x01020304), PmResolution(1440)}),
                      &want),
              0);
    // The three resolutions together give 11, binary 01011. The later reply with 600 dpi alone
    // gives 0x19, binary 11001, which lacks the bit worth 2: a new reply replaces the resolutions
    // instead of adding to them.
    EXPECT_EQ(printer.supportedMedia.resolutions, 11);
    // The four limit bytes are read highest first, and the value goes both to the media record and
    // to the printer itself.
    EXPECT_EQ(printer.supportedMedia.jpegSizeLimit, 0x01020304);
    EXPECT_EQ(printer.jpegSizeLimit, 0x01020304);
    EXPECT_EQ(want, 1);  // flag bit 3 asks for paper sources
    // The stored copy keeps quality 1; the caller's buffer reads 3.
    const MediaBytes normalised =
        PmReply({PmResolution(720), PmGroup(0, {PmEntry(0, 0x09)}), PmResolution(300),
                 PmLimit(0x01020304), PmResolution(1440)});
    EXPECT_EQ(printer.storedReplyKind, OVS_STORED_PM_TEXT);
    EXPECT_EQ(Stored(), Text(normalised.data(), static_cast<int>(normalised.size())));
    // Index 19 is the entry's flags byte: 9 bytes of header, 6 of the 720 dpi record, then 'S',
    // the paper, 'T' and the type. There 0x09 became 0x0B, since quality 1 turned into 3 and bit 3
    // was left alone.
    EXPECT_EQ(buffer[9 + 6 + 4], 0x0B);
    EXPECT_EQ(printer.supportedMedia.sizes[0].types[0].qualities, 3);

    // 600 dpi, and a record without its closing '/' is dropped.
    MediaBytes broken = PmLimit(7);
    // Index 5 is the closing '/' of the limit record, behind 'M' and four value bytes.
    broken[5] = 'x';
    ASSERT_EQ(ParsePm(PmReply({broken, PmResolution(600), PmGroup(0, {PmEntry(0, 2)})})), 0);
    EXPECT_EQ(printer.supportedMedia.resolutions, 0x19);
    // The limit of the earlier reply remains, which shows that the 7 in the broken record was not
    // read.
    EXPECT_EQ(printer.jpegSizeLimit, 0x01020304);
}

TEST_F(MediaInfoTest, PmRepliesRefused) {
    MediaBytes noEnd = PmReply({PmGroup(0, {PmEntry(0, 2)})});
    // Cuts off the final "\r\n".
    noEnd.resize(noEnd.size() - 2);
    // The 9 header bytes, 1014 of filler and a group of 7 put the closing "\r\n" at offset 1030.
    MediaBytes lateEnd = PmReply({MediaBytes(1014, 'x'), PmGroup(0, {PmEntry(0, 2)})});
    MediaBytes endBeyondLength = PmReply({PmGroup(0, {PmEntry(0, 2)})});
    // A 3-byte entry that becomes the 4-byte type-11 entry grows the text
    // past the reply.
    MediaBytes grows =
        PmReply({MediaBytes({'S', 0, 'T', 0, 2, '/', 'T', 200, 2, 'T', 1, 2, '/', '/'})});
    // length is what the call is told, which may differ from what the buffer holds: "end beyond
    // the length" passes a complete reply but stops one byte short, between '\r' and '\n'.
    struct Case {
        const char* name;
        MediaBytes reply;
        int length;  // -1: the whole reply
        int stored;  // mediaStorePmReply
    } cases[] = {
        {"bad header", MediaBytes({'@', 'B', 'D', 'C', ' ', 'P', 'S', '\r', '\n', '\r', '\n'}), -1,
         OVS_RC_MEDIA_BAD_HEADER},
        {"short header", MediaBytes({'@', 'B'}), -1, OVS_RC_MEDIA_BAD_HEADER},
        {"no end", noEnd, -1, OVS_RC_MEDIA_NO_END},
        {"end beyond 1022", lateEnd, -1, OVS_RC_MEDIA_NO_END},
        {"end beyond the length", endBeyondLength, static_cast<int>(endBeyondLength.size()) - 1,
         OVS_RC_MEDIA_NO_END},
        {"no usable paper", PmReply({PmGroup(50, {PmEntry(0, 2)})}), -1, OVS_RC_MEDIA_NO_PAPER},
        {"empty", PmReply({}), -1, OVS_RC_MEDIA_NO_PAPER},
        {"normalised text longer than the reply", grows, -1, OVS_RC_GENERAL_ERROR},
    };
    // Each reply goes through both entries. mediaStorePmReply names the reason for its refusal,
    // while mediaParsePmReply turns all of these reasons into the general error.
    for (const Case& c : cases) {
        // Both calls may rewrite the text they are given, so each gets a fresh copy of the case's
        // reply.
        MediaBytes copy = c.reply;
        const int length = c.length < 0 ? static_cast<int>(copy.size()) : c.length;
        EXPECT_EQ(mediaStorePmReply(&printer, copy.data(), length), c.stored) << c.name;
        // Drops whatever the first call kept, so that the second starts from the same state.
        mediaClearStoredReply(&printer);
        copy = c.reply;
        int want = 0;
        EXPECT_EQ(mediaParsePmReply(&printer, copy.data(), length, &want), OVS_RC_GENERAL_ERROR)
            << c.name;
        mediaClearStoredReply(&printer);
    }
    EXPECT_EQ(mediaStorePmReply(&printer, nullptr, 20), OVS_RC_MEDIA_NULL_REPLY);

    // With room behind it the grown text fits, and the entries read.
    grows.resize(grows.size() + 4, 0);
    // The text grows by a single byte, so the four added are more than enough. The type 200 entry
    // again comes back as type 11 with l3 q7, and the entry behind it is still read.
    ASSERT_EQ(ParsePm(grows), 0);
    EXPECT_EQ(Describe(printer.supportedMedia),
              "p0: t0 l2 q2 s1 d0, t11 l3 q7 s1 d0, t1 l2 q2 s1 d0");

    // A group whose entry does not begin with 'T' after normalisation.
    EXPECT_EQ(ParsePm(PmReply({MediaBytes({'S', 0, 'T', 0, 2, 'T', 1, 2, '/', '/'})})),
              OVS_RC_GENERAL_ERROR);
}

TEST_F(MediaInfoTest, ModelsWithTheirOwnHandling) {
    // A listed model's reply is replaced by its built-in one...
    SetModel("QB-310");
    MediaBytes reply = PmReply({PmGroup(4, {PmEntry(0, 2)})});
    // The reply itself takes 18 bytes: 9 of header, a group of 7 and the "\r\n". The zeros up to
    // 40 give the built-in text room in the same buffer.
    reply.resize(40, 0);
    ASSERT_EQ(ParsePm(reply), 0);
    EXPECT_EQ(Describe(printer.supportedMedia),
              "p0: t0 l3 q3 s1 d0, t11 l2 q3 s1 d0 | p1: t0 l3 q3 s1 d0, t11 l2 q3 s1 d0");
    // ...which a shorter reply cannot hold.
    EXPECT_EQ(ParsePm(PmReply({PmGroup(4, {PmEntry(0, 2)})})), OVS_RC_GENERAL_ERROR);

    // Disc media leave letter paper on two models.
    SetModel("QD-200");
    // Type 91 vanishes from paper 1 but stays on paper 0. With the disc type gone, type 0 on paper
    // 1 reads l2 and not the l6 it would have beside one.
    ASSERT_EQ(ParsePm(PmReply(
                  {PmGroup(1, {PmEntry(91, 2), PmEntry(0, 2)}), PmGroup(0, {PmEntry(91, 2)})})),
              0);
    EXPECT_EQ(Describe(printer.supportedMedia), "p1: t0 l2 q2 s1 d0 | p0: t91 l4 q2 s8 d0");

    // Models without colour; duplex only on unrestricted papers.
    SetModel("QM-120");
    // 0x12 is the duplex bit 0x10 with quality 2. It is used for both models, so the differences
    // below come from the model and the paper, not from the flags.
    ASSERT_EQ(ParsePm(PmReply({PmGroup(0, {PmEntry(0, 0x12)})})), 0);
    EXPECT_EQ(printer.supportedMedia.colour, 0);
    SetModel("QS-110");
    // The same flags on both papers: paper 1 keeps its duplex and paper 3 loses it.
    ASSERT_EQ(ParsePm(PmReply({PmGroup(1, {PmEntry(0, 0x12)}), PmGroup(3, {PmEntry(0, 0x12)})})),
              0);
    EXPECT_EQ(Describe(printer.supportedMedia), "p1: t0 l2 q2 s1 d1 | p3: t0 l2 q2 s1 d0");
}

TEST_F(MediaInfoTest, PaperSourceReply) {
    // Sources are applied to media already read, so a PM reply has to be parsed first.
    ASSERT_EQ(ParsePm(PmReply(
                  {PmGroup(5, {PmEntry(0, 2), PmEntry(1, 2)}), PmGroup(48, {PmEntry(0, 2)})})),
              0);
    // Source byte 0 takes the paper's default: 4 for paper 5, 2 for paper 48.
    MediaBytes sources = PmReply({PmGroup(50, {PmEntry(0, 9)}),
                                  PmGroup(5, {PmEntry(0, 0), PmEntry(1, 0x41), PmEntry(7, 3)}),
                                  PmGroup(48, {PmEntry(0, 0)})});
    // The source reply has the shape of a PM reply, with the source in the place of the flags.
    // Paper 50 and type 7 are not among the parsed media, and their entries are passed over
    // without failing the reply. 0x41 is taken as it stands and described as s65.
    EXPECT_EQ(mediaApplySourceReply(&printer, sources.data(), static_cast<int>(sources.size())), 0);
    EXPECT_EQ(Describe(printer.supportedMedia),
              "p5: t0 l2 q2 s4 d0, t1 l2 q2 s65 d0 | p48: t0 l2 q2 s2 d0");
    SetModel("QS-250");  // source-quirk models add 0x80
    EXPECT_EQ(mediaApplySourceReply(&printer, sources.data(), static_cast<int>(sources.size())), 0);
    // 0x41 with 0x80 added is 0xC1. The reply is the same as above, so only the model name makes
    // the difference.
    EXPECT_EQ(printer.supportedMedia.sizes[0].types[1].sources, 0xC1);

    struct Case {
        const char* name;
        MediaBytes reply;
        int result;
    } cases[] = {
        {"bad header", MediaBytes({'@', 'B', 'D', 'C', ' ', 'P', 'S', '\r', '\n', 'S', 0, 'T'}),
         OVS_RC_MEDIA_BAD_HEADER},
        {"header only", PmReply({}), OVS_RC_GENERAL_ERROR},
        {"neither S nor T", PmReply({MediaBytes({'x', 0, 'y', 0, 0, '/'})}), OVS_RC_GENERAL_ERROR},
        {"not a group",
         PmReply({PmGroup(5, {PmEntry(0, 1)}), MediaBytes({'x', 0, 0, 0, 0, 0, 0, 0, 0})}),
         OVS_RC_GENERAL_ERROR},
        {"bad entry", PmReply({MediaBytes({'S', 5, 'T', 0, 1, '/', 'x', 0, 0, '/', '/'})}),
         OVS_RC_GENERAL_ERROR},
        {"group without end",
         MediaBytes({'@', 'B', 'D', 'C', ' ', 'P', 'M', '\r', '\n', 'S', 5, 'T', 0, 1, '/', 'T', 1,
                     1, '/'}),
         OVS_RC_GENERAL_ERROR},
    };
    // Nothing is parsed again between these replies; each is refused for its own shape, against
    // media that are already there.
    for (const Case& c : cases) {
        EXPECT_EQ(mediaApplySourceReply(&printer, c.reply.data(), static_cast<int>(c.reply.size())),
                  c.result)
            << c.name;
    }
    // Short replies never read past their length.
    for (int length = 9; length <= 11; ++length) {
        std::vector<unsigned char> shortReply(sources.begin(), sources.begin() + length);
        EXPECT_EQ(mediaApplySourceReply(&printer, shortReply.data(), length), OVS_RC_GENERAL_ERROR);
    }
}

TEST_F(MediaInfoTest, ExtendedInformationRead) {
    // Holds entries the filter must drop, paper 50 and type 200, next to type 51, which stays in
    // the stored text but is left out of the supported media.
    MediaBytes reply = Join({
        ExtLayouts({{0, {{0, 0x01, 0x101}, {1, 0x02, 0}, {51, 1, 0}, {2, 0x0F, 0x3FF}}},
                    {50, {{0, 1, 0}}},
                    {5, {{200, 1, 0}, {91, 1, 0}}}}),
        ExtPrinter(1, 0x00200000),
        ExtSizes({{0, 1, 2, 3}, {50, 1, 1, 1}}),
        ExtTypes(
            {{0, 1, 720}, {1, 2, 300}, {2, 4, 360}, {51, 7, 360}, {91, 6, 360}, {200, 7, 600}}),
        ExtEnd(),
    });
    // The filter keeps known papers and types with rewritten counts.
    const MediaBytes filtered = Join({
        ExtLayouts({{0, {{0, 0x01, 0x101}, {1, 0x02, 0}, {51, 1, 0}, {2, 0x0F, 0x3FF}}},
                    {5, {{91, 1, 0}}}}),
        ExtPrinter(1, 0x00200000),
        ExtSizes({{0, 1, 2, 3}}),
        ExtTypes({{0, 1, 720}, {1, 2, 300}, {2, 4, 360}, {51, 7, 360}, {91, 6, 360}}),
        ExtEnd(),
    });
    buffer = reply;
    ASSERT_EQ(mediaParseExtInfo(&printer, buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_EQ(printer.storedReplyKind, OVS_STORED_EXTENDED);
    EXPECT_EQ(Stored(), Text(filtered.data(), static_cast<int>(filtered.size())));
    // The filter works in place: the start of the caller's buffer holds the same bytes as the
    // stored copy. Counts shrink with the entries, so L goes from 3 papers to 2, S from 2 to 1 and
    // T from 6 types to 5.
    EXPECT_EQ(Text(buffer.data(), static_cast<int>(filtered.size())), Stored());
    // Layout bits swap places against the record: flag bit 0, bordered, becomes 2 and bit 1,
    // borderless, becomes 1. Flags 0x0F therefore read as l3 d3. Quality 1 reads as 3 here too,
    // and disc type 91 gets l4 and source 8 although its entry says bordered and no source.
    EXPECT_EQ(Describe(printer.supportedMedia),
              "p0: t0 l2 q3 s257 d0, t1 l1 q2 s0 d0, t2 l3 q4 s1023 d3 | p5: t91 l4 q6 s8 d0");
    // 720, 300 and 360 dpi give 11. The 600 dpi belonged to the dropped type 200 and adds nothing;
    // on its own it gives 0x19, as in the second reply below.
    EXPECT_EQ(printer.supportedMedia.resolutions, 11);
    EXPECT_EQ(printer.supportedMedia.colour, 1);
    EXPECT_EQ(printer.supportedMedia.jpegSizeLimit, 0x00200000);
    EXPECT_EQ(printer.jpegSizeLimit, 0x00200000);

    // The types record may come first, and an unknown tag ends the walk.
    buffer = Join({ExtTypes({{4, 2, 600}}), ExtLayouts({{4, {{4, 1, 2}}}}), MediaBytes({'X'}),
                   ExtLayouts({{0, {{0, 1, 2}}}})});
    ASSERT_EQ(mediaParseExtInfo(&printer, buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_EQ(Describe(printer.supportedMedia), "p4: t4 l2 q2 s2 d0");
    EXPECT_EQ(printer.supportedMedia.resolutions, 0x19);
    // Ten bytes are left out of the stored copy: the 'X' and the 9-byte layout record behind it,
    // which holds one paper with one type.
    EXPECT_EQ(printer.storedReplyLength, static_cast<int>(buffer.size()) - 10);
}

TEST_F(MediaInfoTest, ExtendedInformationRefused) {
    MediaBytes shortLayout = ExtLayouts({{0, {{0, 1, 0}}}});
    // Index 4 is the entry's length byte, after 'L', the paper count, the paper and its type
    // count.
    shortLayout[4] = 3;  // entry length 3: too short
    // One byte goes as well, so the record really is as long as its length byte says and is
    // refused for being too short, not for running into the next record.
    shortLayout.resize(shortLayout.size() - 1);
    // Each reply breaks one rule. A type used in L has to appear in T with a quality other than 0;
    // T, L and P entries have minimum lengths of 6, 4 and 6, each missed here by one; and a record
    // must not promise more than the bytes that follow, as 'S' does with two entries of 13 bytes.
    struct Case {
        const char* name;
        MediaBytes reply;
        int result;
    } cases[] = {
        {"type missing from T",
         Join({ExtLayouts({{0, {{0, 1, 0}, {1, 1, 0}}}}), ExtTypes({{0, 2, 360}}), ExtEnd()}),
         OVS_RC_GENERAL_ERROR},
        {"no T record", Join({ExtLayouts({{0, {{0, 1, 0}}}}), ExtEnd()}), OVS_RC_GENERAL_ERROR},
        {"quality 0", Join({ExtLayouts({{0, {{0, 1, 0}}}}), ExtTypes({{0, 0, 360}}), ExtEnd()}),
         OVS_RC_GENERAL_ERROR},
        {"short T entry", Join({ExtTypes({{0, 2, 360}}, 5), ExtEnd()}), OVS_RC_GENERAL_ERROR},
        {"short L entry", Join({shortLayout, ExtTypes({{0, 2, 360}}), ExtEnd()}),
         OVS_RC_GENERAL_ERROR},
        {"short P record", Join({MediaBytes({'P', 0, 5, 0, 1, 0, 0, 0}), ExtEnd()}),
         OVS_RC_GENERAL_ERROR},
        {"record past the end", MediaBytes({'S', 2, 13, 0}), OVS_RC_GENERAL_ERROR},
        {"L sizes past the end", MediaBytes({'L', 3, 0, 0}), OVS_RC_GENERAL_ERROR},
        {"end without FF", MediaBytes({';', 0}), OVS_RC_GENERAL_ERROR},
    };
    for (const Case& c : cases) {
        buffer = c.reply;
        EXPECT_EQ(mediaParseExtInfo(&printer, buffer.data(), static_cast<int>(buffer.size())),
                  c.result)
            << c.name;
        // Frees whatever a refused reply had already built, so that the next case starts with
        // empty lists.
        mediaFreeSupportedMedia(&printer.supportedMedia);
    }
    // The very first allocation fails. That has its own result code, unlike the malformed replies
    // above, and TearDown still checks that nothing stays allocated.
    system.FailAllocationAfter(0);
    buffer = Join({ExtTypes({{0, 2, 360}}), ExtEnd()});
    EXPECT_EQ(mediaParseExtInfo(&printer, buffer.data(), static_cast<int>(buffer.size())),
              OVS_RC_NO_MEMORY);
}

// The cases sit on both edges of the range with source 4: paper 2 is still 2 and paper 3 is 4,
// paper 43 is still 4 and paper 44 is 2 again.
TEST(MediaDefaultsTest, DefaultSourceByPaper) {
    struct Case {
        int paper, source;
    } cases[] = {{0, 2}, {2, 2}, {3, 4}, {5, 4}, {43, 4}, {44, 2}, {48, 2}, {129, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(mediaDefaultSource(c.paper), c.source) << c.paper;
    }
}

}  // namespace
