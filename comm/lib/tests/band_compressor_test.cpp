// The band compressor, checked against the Python reference decoder.
#include "comm/lib/band_compressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/lib/os_tables.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::Content;

// The mode number belongs in the upper half of the word; the unshifted number is refused, as the
// work size test shows.
constexpr unsigned int kMode20 = BANDC_MODE_20 << BANDC_MODE_SHIFT;

// An image in memory, rows padded to 4 bytes, stored top-down or bottom-up.
struct Image {
    // The sign of the height gives the row order: positive means the last line is stored first,
    // negative means the first line is.
    BANDC_IMAGE shape;
    Bytes data;
    size_t stride;

    // Counts rows as they lie in memory, so in a bottom-up image row 0 is the bottom line.
    const unsigned char* Row(int memoryRow) const { return data.data() + memoryRow * stride; }
};

Image MakeImage(const std::vector<Bytes>& lines, int width, int bitsPerPixel, bool bottomUp) {
    const int count = static_cast<int>(lines.size());
    Image image{{width, bottomUp ? count : -count, bitsPerPixel}, {}, 0};
    // Five pixels of 24 bits take 15 bytes, and (15 + 3) / 4 * 4 gives a stride of 16. The
    // division by 8 is exact for the 24 and 32 bits used here.
    image.stride = (static_cast<size_t>(width) * bitsPerPixel / 8 + 3) / 4 * 4;
    // The padding keeps this value, so an encoder that read padding as pixels would deliver rows
    // that differ from the expected ones.
    image.data.assign(image.stride * count, 0xEE);
    for (int y = 0; y < count; ++y) {
        const int memoryRow = bottomUp ? count - 1 - y : y;
        std::memcpy(image.data.data() + memoryRow * image.stride, lines[y].data(), lines[y].size());
    }
    return image;
}

// The rows the encoder must deliver, in its reading order: three bytes of
// each pixel of the region.
std::vector<std::string> ExpectedRows(const Image& image, const BANDC_REGION& region) {
    const int bytesPerPixel = image.shape.bitsPerPixel / 8;
    std::vector<std::string> rows;
    for (int k = 0; k < region.lines; ++k) {
        // The region's y counts memory rows in both orders. Bottom-up images are read from the
        // region's last memory row backwards: y 2 with 13 lines runs from row 14 down to row 2.
        const int memoryRow =
            image.shape.height > 0 ? region.y + region.lines - 1 - k : region.y + k;
        Bytes row;
        for (int i = region.x; i < region.x + region.width; ++i) {
            const unsigned char* pixel = image.Row(memoryRow) + i * bytesPerPixel;
            // With 32 bits per pixel the fourth byte is skipped, as it is not part of the encoded
            // planes.
            row.insert(row.end(), pixel, pixel + 3);
        }
        rows.push_back(pagetest::Hex(row));
    }
    return rows;
}

Bytes Encode(const Image& image, const BANDC_REGION& region, int planeOrder, size_t area) {
    BANDC_WORK work;
    Bytes output(area);
    bandcSetup(&work, output.data(), static_cast<unsigned int>(area), planeOrder);
    const int written = bandcEncodeBand(&work, kMode20, &image.shape, image.data.data(), &region);
    // A refused or failed band reports 0 bytes, so callers see failure as an empty result.
    output.resize(written);
    return output;
}

size_t LargeArea(const BANDC_REGION& region) {
    // Room for every plane stored raw: a byte per pixel and plane, three ten-byte block headers
    // for each chunk of up to four lines, and 64 bytes to spare. A region of 33 by 21 gets 2079 +
    // 180 + 64 = 2323.
    return 3u * region.width * region.lines + 30u * (region.lines + 3) / 4 + 64;
}

// One result of the reference decoder. Rows are hex strings, so they compare directly with those
// of ExpectedRows; unless the status is "ok", blocks and rows stay empty.
struct Decoded {
    std::string status;
    std::vector<std::vector<int>> blocks;  // size, width, lines, plane field
    std::vector<std::string> rows;
};

std::vector<Decoded> DecodeAll(const std::vector<Bytes>& bands) {
    // All bands go to the decoder in a single run, one hex line each, and the results are matched
    // to them by their order.
    std::string input;
    for (const Bytes& band : bands) {
        input += pagetest::Hex(band) + "\n";
    }
    std::vector<Decoded> result;
    for (const std::string& line :
         pagetest::Split(pagetest::RunDecoder("band_decoder", input), '\n')) {
        if (line.empty()) {
            continue;
        }
        const auto fields = pagetest::Split(line, ' ');
        Decoded decoded{fields[0], {}, {}};
        // A good line has three parts separated by spaces: the status, the blocks split by ';'
        // with their values split by ',', and the rows split by ','.
        if (fields[0] == "ok" && fields.size() == 3) {
            for (const std::string& block : pagetest::Split(fields[1], ';')) {
                std::vector<int> values;
                for (const std::string& value : pagetest::Split(block, ',')) {
                    values.push_back(std::stoi(value));
                }
                decoded.blocks.push_back(values);
            }
            decoded.rows = pagetest::Split(fields[2], ',');
        } else if (fields.size() > 1) {
            // A failed band keeps its place in the result with the decoder's next word added to
            // the status, so the test can report it under the right case.
            decoded.status += " " + fields[1];
        }
        result.push_back(decoded);
    }
    return result;
}

struct RoundTrip {
    Content content;
    int width;   // image width
    int height;  // image lines
    int bitsPerPixel;
    bool bottomUp;
    BANDC_REGION region;
    // Has to be 1 whenever throughCompressBand is set, because bandcCompressBand takes no plane
    // order and the block checks rely on this value.
    int planeOrder;
    bool throughCompressBand;  // the colour driver's path

    std::string Name() const {
        return std::string(pagetest::ContentName(content)) + " " + std::to_string(width) + "x" +
               std::to_string(height) + "/" + std::to_string(bitsPerPixel) +
               (bottomUp ? " bottom-up" : " top-down") + " region " + std::to_string(region.x) +
               "," + std::to_string(region.y) + " " + std::to_string(region.width) + "x" +
               std::to_string(region.lines);
    }
};

// Yields 72 whole bands, 66 for the heights and 16 inner regions, 154 cases in all. A bad band is
// identified by its Name(), so the parameters should stay distinct.
std::vector<RoundTrip> RoundTripCases() {
    std::vector<RoundTrip> cases;
    const Content kinds[] = {Content::kFlat, Content::kGradient, Content::kText, Content::kRandom};
    // the colour driver's bands: whole, 24-bit, bottom-up, planes 2, 1, 0;
    // random bands at widths divisible by 4 need the whole raw worst case
    for (Content content : kinds) {
        for (int width : {1, 7, 64}) {
            for (int lines : {1, 3, 4, 5, 64, 66}) {
                cases.push_back({content, width, lines, 24, true, {0, 0, width, lines}, 1, true});
            }
        }
    }
    // every height of a band, so remainder chunks of 1 to 3 lines occur
    for (int lines = 1; lines <= 66; ++lines) {
        cases.push_back({Content::kText, 5, lines, 24, true, {0, 0, 5, lines}, 1, true});
    }
    // regions inside larger images, both row orders, both plane orders
    for (Content content : kinds) {
        cases.push_back({content, 40, 30, 32, false, {3, 5, 33, 21}, 0, false});
        cases.push_back({content, 40, 30, 32, true, {8, 2, 32, 13}, 1, false});
        // Column 20 is the last of 21, which makes this a region one pixel wide at the right edge.
        cases.push_back({content, 21, 9, 24, false, {20, 0, 1, 9}, 1, false});
        cases.push_back({content, 12, 70, 24, true, {0, 1, 12, 66}, 0, false});
    }
    return cases;
}

TEST(BandCompressorTest, BandsRoundTripThroughTheReferenceDecoder) {
    // Created before the first compression so that it sees the allocations counted further down.
    commfakes::FakeSystem system;
    const std::vector<RoundTrip> cases = RoundTripCases();
    std::vector<Image> images;
    std::vector<Bytes> bands;
    unsigned int seed = 1;
    for (const RoundTrip& c : cases) {
        // The seed moves on with each case, so bands of equal shape and content kind do not simply
        // repeat the same input.
        images.push_back(
            MakeImage(pagetest::MakeLines(c.content, c.width, c.height, c.bitsPerPixel / 8, seed++),
                      c.width, c.bitsPerPixel, c.bottomUp));
        const Image& image = images.back();
        if (c.throughCompressBand) {
            unsigned int mode = 0;
            unsigned int size = 0;
            unsigned char* out = bandcCompressBand(&c.region, &image.shape, image.data.data(),
                                                   kMode20, &mode, &size);
            ASSERT_NE(out, nullptr) << c.Name();
            EXPECT_EQ(mode, kMode20);
            bands.emplace_back(out, out + size);
            // The caller owns the returned band and gives it back through the system table;
            // without this the count of live allocations would not return to 0.
            osSystemTable.free(out);
        } else {
            bands.push_back(Encode(image, c.region, c.planeOrder, LargeArea(c.region)));
        }
        ASSERT_FALSE(bands.back().empty()) << c.Name();
    }
    EXPECT_EQ(system.LiveAllocations(), 0);

    const std::vector<Decoded> decoded = DecodeAll(bands);
    // Later checks index the decoder's results by case number, so a missing line must stop the
    // test here.
    ASSERT_EQ(decoded.size(), cases.size());
    for (size_t n = 0; n < cases.size(); ++n) {
        const RoundTrip& c = cases[n];
        const Decoded& d = decoded[n];
        ASSERT_EQ(d.status, "ok") << c.Name();
        EXPECT_EQ(d.rows, ExpectedRows(images[n], c.region)) << c.Name();
        // chunks of 4 lines, then the remainder; planes by byte offset
        ASSERT_EQ(d.blocks.size(), 3u * ((c.region.lines + 3) / 4)) << c.Name();
        for (size_t b = 0; b < d.blocks.size(); ++b) {
            const std::vector<int>& block = d.blocks[b];
            // Each chunk contributes three consecutive blocks, one per plane. A band of 66 lines
            // has 17 chunks and therefore 51 blocks.
            const int chunk = static_cast<int>(b / 3);
            const int offset = static_cast<int>(b % 3);
            // The last chunk takes what is left: for 66 lines, chunk 16 has 66 - 64 = 2.
            const int lines = std::min(4, c.region.lines - 4 * chunk);
            // With plane order 1 the blocks of a chunk carry planes 2, 1, 0, otherwise 0, 1, 2.
            const int plane = c.planeOrder ? 2 - offset : offset;
            EXPECT_EQ(block[1], c.region.width) << c.Name();
            EXPECT_EQ(block[2], lines) << c.Name() << " block " << b;
            // The plane field is the plane number, with BANDC_CODED_FLAG added if the block is
            // Huffman coded; the remainder strips the flag.
            EXPECT_EQ(block[3] % BANDC_CODED_FLAG, plane) << c.Name() << " block " << b;
            const bool coded = block[3] >= BANDC_CODED_FLAG;
            // Random bytes do not shrink under this code, so the planes stay raw: four lines of 64
            // pixels give 10 + 256 = 266 bytes. Narrower random bands may go either way and are
            // not checked for it.
            if (c.content == Content::kRandom && c.region.width >= 32) {
                EXPECT_FALSE(coded) << c.Name() << " block " << b;
                EXPECT_EQ(block[0], 10 + lines * c.region.width) << c.Name();
            }
            // Small differences have short codes, so these planes must shrink. Very narrow bands
            // and text are left open, as the gain there is not certain.
            if ((c.content == Content::kFlat || c.content == Content::kGradient) &&
                c.region.width >= 7) {
                EXPECT_TRUE(coded) << c.Name() << " block " << b;
            }
        }
    }
}

// One line of two pixels whose bytes are all 1: per plane the differences
// +1 (code 010) and 0 (code 00), five bits in one byte.
TEST(BandCompressorTest, FlatLineCodesAsTheCanonicalBits) {
    const Image image = MakeImage({Bytes(6, 1)}, 2, 24, false);
    const Bytes expected = {
        0x00, 0x00, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x01, 0x00, 0x22, 0x02,  // plane 2, coded
        0x00, 0x00, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x01, 0x00, 0x21, 0x02,  // plane 1
        0x00, 0x00, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x01, 0x00, 0x20, 0x02,  // plane 0
    };
    // Codes fill a byte from its lowest bit: 0, 1, 0 and then 0, 0 give 0x02. With the ten header
    // bytes each block is 11 bytes long, and the three need 33 of the 64 offered.
    EXPECT_EQ(Encode(image, {0, 0, 2, 1}, 1, 64), expected);
}

// Differences are bytes taken modulo 256, so 255 stands for -1 and 214 for -42. The table is not
// symmetric at its border: 42 has 11 bits and 214 has 12.
TEST(BandCompressorTest, CodeLengthsFollowTheDifferenceOrder) {
    BANDC_WORK work;
    bandcBuildHuffmanTable(&work);
    const struct {
        unsigned char difference;
        int length;
    } cases[] = {
        // the shortest codes for the smallest differences
        {0, 2},
        {1, 3},
        {255, 3},
        {2, 4},
        {254, 4},
        // the border between 11- and 12-bit codes lies inside +-42
        {42, 11},
        {214, 12},
        {43, 12},
        {129, 12},
        {128, 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(work.lengths[c.difference], c.length) << int(c.difference);
    }
    // canonical and complete: every code fits in the space of 12 bits once
    std::vector<int> owner(4096, -1);
    for (int d = 0; d < 256; ++d) {
        const int length = work.lengths[d];
        // Codes are stored with their first bit lowest, the order in which they are written out.
        // Reversing them restores the usual form, in which a code's extensions are neighbours.
        unsigned int code = 0;  // back to most significant bit first
        for (int bit = 0; bit < length; ++bit) {
            code = code << 1 | ((work.codes[d] >> bit) & 1u);
        }
        // A code of n bits claims each 12-bit value that begins with it: 1024 values for 2 bits, a
        // single one for 12 bits. A value claimed twice means that one code is the prefix of
        // another.
        for (unsigned int rest = 0; rest < (1u << (12 - length)); ++rest) {
            int& slot = owner[code << (12 - length) | rest];
            EXPECT_EQ(slot, -1) << "codes of " << slot << " and " << d << " overlap";
            slot = d;
        }
    }
    // No value left over means that the code has no gaps, so any 12 bits begin with a valid code.
    EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0);
}

TEST(BandCompressorTest, WorkSizeAndRefusedRegions) {
    EXPECT_EQ(bandcWorkSize(kMode20), 880u);
    EXPECT_EQ(bandcWorkSize(kMode20 | 0x0005), 880u);  // the low half is no mode
    // The bare mode number lies in the low half, which leaves mode 0 in the upper half.
    EXPECT_EQ(bandcWorkSize(20), 0u);
    EXPECT_EQ(bandcWorkSize(21u << 16), 0u);

    const Image image = MakeImage(pagetest::MakeLines(Content::kText, 8, 8, 3, 7), 8, 24, false);
    const struct {
        const char* name;
        BANDC_IMAGE shape;
        BANDC_REGION region;
        unsigned int mode;
        bool withWork;
    } cases[] = {
        // empty regions
        {"no width", {8, -8, 24}, {0, 0, 0, 4}, kMode20, true},
        {"no lines", {8, -8, 24}, {0, 0, 8, 0}, kMode20, true},
        // regions outside the image
        {"past the right edge", {8, -8, 24}, {1, 0, 8, 4}, kMode20, true},
        {"past the last line", {8, -8, 24}, {0, 5, 8, 4}, kMode20, true},
        {"image without width", {0, -8, 24}, {0, 0, 0, 4}, kMode20, true},
        // modes, depths and the work area
        {"mode 21", {8, -8, 24}, {0, 0, 8, 4}, 21u << 16, true},
        {"16 bits per pixel", {8, -8, 16}, {0, 0, 8, 4}, kMode20, true},
        {"no work area", {8, -8, 24}, {0, 0, 8, 4}, kMode20, false},
    };
    for (const auto& c : cases) {
        BANDC_WORK work;
        Bytes output(1024);
        // 1024 bytes are ample for these regions, whose raw size is at most 96 bytes plus headers,
        // so a result of 0 cannot come from lack of space.
        bandcSetup(&work, output.data(), 1024, 1);
        EXPECT_EQ(bandcEncodeBand(c.withWork ? &work : nullptr, c.mode, &c.shape, image.data.data(),
                                  &c.region),
                  0)
            << c.name;
    }
    unsigned int mode = 0;
    unsigned int size = 0;
    // The sixteen-bit depth is refused on the allocating path too, with no buffer returned for the
    // caller to free.
    const BANDC_IMAGE sixteen = {8, 8, 16};
    const BANDC_REGION band = {0, 0, 8, 8};
    EXPECT_EQ(bandcCompressBand(&band, &sixteen, image.data.data(), kMode20, &mode, &size),
              nullptr);
    EXPECT_EQ(mode, 0u);
}

// Output areas from nothing up to the exact size fail; one byte more holds the
// band. A plane cut off by the end of the area is never labelled coded.
TEST(BandCompressorTest, TooSmallOutputAreasFailWholly) {
    for (Content content : {Content::kGradient, Content::kRandom}) {
        const Image image = MakeImage(pagetest::MakeLines(content, 8, 6, 3, 11), 8, 24, true);
        const BANDC_REGION region = {0, 0, 8, 6};
        const Bytes full = Encode(image, region, 1, LargeArea(region));
        ASSERT_FALSE(full.empty());
        // The upper bound is included on purpose: this band has two chunks, and an area of exactly
        // its size still fails.
        for (size_t area = 0; area <= full.size(); ++area) {
            EXPECT_TRUE(Encode(image, region, 1, area).empty())
                << pagetest::ContentName(content) << " area " << area;
        }
        // The result must also be byte for byte the same as with ample room, so the area size has
        // no influence on which planes are coded.
        EXPECT_EQ(Encode(image, region, 1, full.size() + 1), full);
    }
    // a single chunk needs no byte to spare, but a cut plane still fails it
    const Image image = MakeImage(pagetest::MakeLines(Content::kText, 8, 4, 3, 5), 8, 24, false);
    BANDC_WORK work;
    Bytes output(256);
    bandcSetup(&work, output.data(), 256, 1);
    // Needed because bandcEncodeChunk is called directly here. The table is built once and has to
    // survive the repeated bandcSetup calls in the loop below.
    bandcBuildHuffmanTable(&work);
    const int full = bandcEncodeChunk(&work, image.Row(0), image.stride, 3, 8, 4);
    ASSERT_GT(full, 0);
    for (int area = 0; area <= full; ++area) {
        // Starts each attempt at the beginning of the output with a new limit; otherwise the
        // chunks would follow one another.
        bandcSetup(&work, output.data(), area, 1);
        EXPECT_EQ(bandcEncodeChunk(&work, image.Row(0), image.stride, 3, 8, 4),
                  area == full ? full : 0)
            << "area " << area;
    }
}

TEST(BandCompressorTest, CompressBandFreesEverythingWhenMemoryRunsOut) {
    commfakes::FakeSystem system;
    const Image image = MakeImage(pagetest::MakeLines(Content::kFlat, 4, 4, 3, 1), 4, 24, true);
    const BANDC_REGION band = {0, 0, 4, 4};
    for (int failing : {0, 1}) {  // the work area, then the output area
        // With 0 the first allocation fails; with 1 the first succeeds and the second fails, so
        // the work area already obtained has to be released.
        system.FailAllocationAfter(failing);
        // Starts at a value other than 0, so the check below proves that the failing call cleared
        // it.
        unsigned int mode = 1;
        unsigned int size = 0;
        EXPECT_EQ(bandcCompressBand(&band, &image.shape, image.data.data(), kMode20, &mode, &size),
                  nullptr)
            << failing;
        EXPECT_EQ(mode, 0u);
        EXPECT_EQ(system.LiveAllocations(), 0);
    }
}

}  // namespace
