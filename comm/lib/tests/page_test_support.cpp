// Synthetic raster content and the bridge to the Python reference decoders.
#include "comm/lib/tests/page_test_support.h"

#include <gtest/gtest.h>

#include <random>

#include "comm/lib/page_common.h"
#include "foundation/tests/test_support.h"

namespace pagetest {

const char* ContentName(Content content) {
    switch (content) {
        case Content::kFlat:
            return "flat";
        case Content::kGradient:
            return "gradient";
        case Content::kText:
            return "text";
        case Content::kRandom:
            return "random";
    }
    return "?";
}

namespace {

// Dark strokes of a few pixels on white, placed at random like glyphs.
unsigned char TextByte(int x, int y, std::mt19937& random) {
    // Integer division makes cells 3 pixels wide and 5 high; those whose indices sum to a multiple
    // of 7 are dark, such as x 20, y 5 (6 + 1 = 7). The random test runs only outside them, so
    // pixels draw differing numbers of values.
    const bool stroke = (x / 3 + y / 5) % 7 == 0 || random() % 29 == 0;
    return stroke ? static_cast<unsigned char>(random() % 40) : 255;
}

}  // namespace

std::vector<Bytes> MakeLines(Content content, int width, int lines, int bytesPerPixel,
                             unsigned int seed) {
    std::mt19937 random(seed);
    std::vector<Bytes> result(lines, Bytes(static_cast<size_t>(width) * bytesPerPixel));
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < width; ++x) {
            // Drawn once per pixel whatever the content, so the channels of a text pixel share one
            // grey. Skipping it for kRandom would shift the generator and change the bytes a seed
            // gives.
            const unsigned char text = TextByte(x, y, random);
            for (int k = 0; k < bytesPerPixel; ++k) {
                unsigned char& byte = result[y][static_cast<size_t>(x) * bytesPerPixel + k];
                switch (content) {
                    case Content::kFlat:
                        // Channels 0 to 3 get 0x30, 0x71, 0xB2 and 0xF3, so swapped channels show.
                        byte = static_cast<unsigned char>(0x30 + 0x41 * k);
                        break;
                    case Content::kGradient:
                        // The cast keeps the sum modulo 256: x 100, k 2, y 0 gives 300, stored as
                        // 44.
                        byte = static_cast<unsigned char>(x * (k + 1) + y * 3);
                        break;
                    case Content::kText:
                        byte = text;
                        break;
                    case Content::kRandom:
                        byte = static_cast<unsigned char>(random());
                        break;
                }
            }
        }
    }
    return result;
}

// ASSERT_EQ returns from this function alone: after a failure the end and release calls do not
// run, and the caller goes on unless it checks for the fatal failure.
void RunPageJob(const std::vector<Page>& pages, int bytesPerPixel) {
    ASSERT_EQ(pgcmnInitJob(), 0);
    ASSERT_EQ(pgcmnStartJob(), 0);
    for (const Page& page : pages) {
        ASSERT_EQ(pgcmnStartPage(), 0);
        for (const Bytes& line : page) {
            ASSERT_EQ(pgcmnLine(line.data(), 0, static_cast<int>(line.size()) / bytesPerPixel), 0);
        }
        ASSERT_EQ(pgcmnEndPage(), 0);
    }
    ASSERT_EQ(pgcmnEndJob(), 0);
    pgcmnReleaseJob();
}

std::vector<std::string> ReadJob(const Bytes& job) {
    return Split(RunDecoder("page_job_decoder", Hex(job) + "\n"), '\n');
}

std::string RunDecoder(const std::string& module, const std::string& input) {
    // Bytecode is turned off before the import so that it writes no cache into the decoders
    // directory, which goes first on the path to win over like-named modules.
    return orvik_test::RunPython(
        "import sys\n"
        "sys.dont_write_bytecode = True\n"
        "sys.path.insert(0, '" ORVIK_DECODERS_DIR
        "')\n"
        "import " +
            module + "\n" + module + ".main()\n",
        input);
}

std::string Hex(const Bytes& bytes) {
    return orvik_test::ToHex(std::string(bytes.begin(), bytes.end()));
}

Bytes FromHex(const std::string& hex) {
    const std::string bytes = orvik_test::FromHex(hex);
    return Bytes(bytes.begin(), bytes.end());
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // For the last piece end is npos, and substr clamps the huge count to what is left. A text
        // ending in the separator yields a final empty piece.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

}  // namespace pagetest
