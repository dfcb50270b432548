// Compresses synthetic A4 pages at 600 dpi in 64-line bands, as the colour
// page driver does, and prints per kind of content the input rate and the
// compression ratio, beside zlib at level 1 on the same bytes as a reference.
// Figures are printed, never asserted; compare them on one machine only.
//
//     build/normal/bench/band_compressor_bench [pages]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "comm/lib/band_compressor.h"
#include "comm/lib/os_tables.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPageWidth = 4960;  // A4 at 600 dpi
constexpr int kPageLines = 7016;
constexpr int kBandLines = 64;
// Rounds a row up to a multiple of four bytes. At this width 4960 * 3 = 14880 is already one, so
// no padding bytes exist and FillBand writes every byte of a row.
constexpr int kStride = (kPageWidth * 3 + 3) / 4 * 4;

enum class Kind { kFlat, kGradient, kText, kPhoto, kRandom };

struct Totals {
    double inputBytes = 0;
    double outputBytes = 0;
    double seconds = 0;
};

// Fills one band, bottom-up as the driver stores it, with page lines from top.
void FillBand(Kind kind, int top, int lines, std::mt19937& random,
              std::vector<unsigned char>& band) {
    for (int k = 0; k < lines; ++k) {
        const int y = top + k;
        // Page line top goes to the last row and the band's last line to row 0. A short band fills
        // only the first `lines` rows; the rest of the buffer keeps older data, so callers must
        // pass on the length of `lines` rows, not the buffer's size.
        unsigned char* row = band.data() + static_cast<size_t>(lines - 1 - k) * kStride;
        for (int x = 0; x < kPageWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                unsigned char value = 0;
                switch (kind) {
                    case Kind::kFlat:
                        value = static_cast<unsigned char>(0xF0 - 0x30 * c);
                        break;
                    case Kind::kGradient:
                        // The row step is divided before it is multiplied, so the channels climb
                        // at one, two and three steps per 28 lines, and the mask wraps the sum to
                        // a byte.
                        value = static_cast<unsigned char>((x / 20 + y / 28 * (c + 1)) & 0xFF);
                        break;
                    case Kind::kText:
                        // Dark marks are 4 pixels wide and repeat every 44; each 7 lines they move
                        // 4 pixels left. At y = 0 they cover x = 0..3 and 44..47, at y = 7 x =
                        // 40..43. Every second block of 90 lines stays blank.
                        value = ((x / 4 + y / 7) % 11 == 0 && (y / 90) % 2 == 0) ? 0x10 : 0xFF;
                        break;
                    case Kind::kPhoto: {
                        const int smooth = (x / 16 + y / 24 + 40 * c) & 0xFF;
                        const int noisy = smooth + static_cast<int>(random() % 9) - 4;
                        // The noise is -4..4 around 0..255, so the sum must be clamped: 255 + 4
                        // would otherwise wrap to 3 and put a hard edge into smooth content.
                        value = static_cast<unsigned char>(noisy < 0     ? 0
                                                           : noisy > 255 ? 255
                                                                         : noisy);
                        break;
                    }
                    case Kind::kRandom:
                        value = static_cast<unsigned char>(random());
                        break;
                }
                row[x * 3 + c] = value;
            }
        }
    }
}

void RunPage(Kind kind, Totals& bands, Totals& zlib) {
    // The fixed seed gives each page of a kind the same bytes, so more pages lengthen the
    // measurement without changing the content.
    std::mt19937 random(119);
    std::vector<unsigned char> band(static_cast<size_t>(kStride) * kBandLines);
    // compressBound gives zlib's worst case for a full band, which also covers the shorter last
    // one.
    std::vector<unsigned char> deflated(compressBound(band.size()));
    for (int top = 0; top < kPageLines; top += kBandLines) {
        // 7016 lines make 109 full bands and a last one of 40 lines.
        const int lines = kPageLines - top < kBandLines ? kPageLines - top : kBandLines;
        FillBand(kind, top, lines, random, band);
        const double bytes = static_cast<double>(kStride) * lines;

        const BANDC_REGION region = {0, 0, kPageWidth, lines};
        const BANDC_IMAGE image = {kPageWidth, lines, 24};
        unsigned int mode = 0;
        unsigned int size = 0;
        const Clock::time_point start = Clock::now();
        unsigned char* out = bandcCompressBand(&region, &image, band.data(),
                                               BANDC_MODE_20 << BANDC_MODE_SHIFT, &mode, &size);
        // The clock stops before the result is checked and freed, and FillBand ran before it
        // started, so only the compressor call is timed.
        bands.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (out == nullptr) {
            std::fprintf(stderr, "band_compressor_bench: a band did not compress\n");
            std::exit(1);
        }
        // The caller owns the returned buffer and gives it back through the system table.
        osSystemTable.free(out);
        bands.inputBytes += bytes;
        bands.outputBytes += size;

        // compress2 reads this as the room available and overwrites it with the compressed length,
        // so it is set anew for each band.
        uLongf deflatedSize = deflated.size();
        const Clock::time_point zlibStart = Clock::now();
        compress2(deflated.data(), &deflatedSize, band.data(), static_cast<uLong>(bytes), 1);
        zlib.seconds += std::chrono::duration<double>(Clock::now() - zlibStart).count();
        zlib.inputBytes += bytes;
        zlib.outputBytes += deflatedSize;
    }
}

void Print(const char* name, const char* coder, const Totals& totals) {
    // MB means 10^6 bytes, and the ratio is input over output: a page of 104.4 MB packed into
    // 10.44 MB prints 10.00.
    std::printf("%-9s %-13s %9.1f MB/s   ratio %7.2f\n", name, coder,
                totals.inputBytes / totals.seconds / 1e6, totals.inputBytes / totals.outputBytes);
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 1;
    const struct {
        Kind kind;
        const char* name;
    } kinds[] = {{Kind::kFlat, "flat"},
                 {Kind::kGradient, "gradient"},
                 {Kind::kText, "text"},
                 {Kind::kPhoto, "photo"},
                 {Kind::kRandom, "random"}};
    std::printf("band compressor, A4 at 600 dpi (%d x %d, 24-bit), 64-line bands, %d page(s)\n",
                kPageWidth, kPageLines, pages);
    for (const auto& k : kinds) {
        Totals bands;
        Totals zlib;
        for (int page = 0; page < pages; ++page) {
            RunPage(k.kind, bands, zlib);
        }
        Print(k.name, "mode 20", bands);
        Print(k.name, "zlib level 1", zlib);
    }
    return 0;
}
