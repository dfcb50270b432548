// Band compression mode 20: chunks of four lines, three plane blocks each,
// every block either canonically coded prediction differences or raw bytes.
#include "comm/lib/band_compressor.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "comm/lib/os_tables.h"

// Entry n counts the codes of n bits. The counts sum to 256, one code for each byte value, and
// fill the code space exactly: the last 12-bit code is all ones. A change has to keep both.
const unsigned short bandcCodeLengthCounts[13] = {0, 0, 1, 2, 2, 4, 4, 7, 9, 14, 17, 24, 172};

static_assert(sizeof(BANDC_WORK) <= BANDC_WORK_SIZE, "the work area outgrew its size");

namespace {

constexpr int kMaxCodeLength = 12;
constexpr int kPlanes = 3;
constexpr int kMaxHeaderWidth = 0xFFFF;
constexpr unsigned int kRawChunkOverhead = kPlanes * BANDC_HEADER_SIZE;

// The difference value that the n-th code of the canonical order stands for:
// 0, +1, -1, +2, -2, ... +127, -127, and finally 128.
unsigned char DifferenceOfCode(int n) {
    if (n == 0) {
        return 0;
    }
    // Odd n are positive and even n negative in byte form: 3 gives 2, 4 gives 254, which is -2,
    // and 255 gives 128.
    return static_cast<unsigned char>(n % 2 == 1 ? (n + 1) / 2 : 256 - n / 2);
}

// A code's first bit must come out first, and bandcPutCode sends the lowest bit first, so codes
// are stored turned round: 011 becomes 110.
unsigned short ReverseBits(unsigned int word, int length) {
    unsigned int reversed = 0;
    for (int bit = 0; bit < length; ++bit) {
        reversed = reversed << 1 | ((word >> bit) & 1u);
    }
    return static_cast<unsigned short>(reversed);
}

void PutBig(unsigned char* out, unsigned int value, int width) {
    for (int i = 0; i < width; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    }
}

// Appends one byte; a full output area counts it as dropped instead.
void EmitByte(BANDC_WORK* work, unsigned char byte) {
    if (work->remaining == 0) {
        // The count later tells bandcEncodeChunk that the coded block is incomplete.
        ++work->dropped;
        return;
    }
    *work->cursor++ = byte;
    --work->remaining;
}

// blockSize includes the header. Bytes 4 and 5 are not set here: they hold the width, which
// bandcEncodeBand puts in once and the blocks then repeat.
void WriteHeader(BANDC_WORK* work, unsigned char* at, unsigned int blockSize, int lines,
                 unsigned int planeField) {
    PutBig(work->header, blockSize, 4);
    PutBig(work->header + 6, static_cast<unsigned int>(lines), 2);
    PutBig(work->header + 8, planeField, 2);
    std::memcpy(at, work->header, BANDC_HEADER_SIZE);
}

// Codes the prediction differences of the plane at byte offset of each pixel.
void CodePlane(BANDC_WORK* work, const unsigned char* row, std::ptrdiff_t stride, int bytesPerPixel,
               int width, int lines) {
    for (int line = 0; line < lines; ++line) {
        const unsigned char* current = row + line * stride;
        // The first line of a chunk is predicted from the left alone, even in the middle of a
        // band, so a chunk can be decoded without the one before.
        const unsigned char* above = line > 0 ? row + (line - 1) * stride : nullptr;
        unsigned int left = 0;
        for (int i = 0; i < width; ++i) {
            const unsigned int pixel = current[i * bytesPerPixel];
            // With 100 above and 51 to the left the prediction is 75; a pixel of 73 then gives -2,
            // coded as 254. The difference wraps at 256, so it fits one byte.
            const unsigned int predicted =
                above == nullptr ? left : (above[i * bytesPerPixel] + left) / 2;
            bandcPutCode(work, static_cast<unsigned char>(pixel - predicted));
            left = pixel;
        }
    }
    if (work->bitCount > 0) {
        EmitByte(work, static_cast<unsigned char>(work->accumulator));
        work->accumulator = 0;
        work->bitCount = 0;
    }
}

// Writes width * lines bytes without looking at the space left; bandcEncodeChunk checks that
// first.
void CopyRawPlane(unsigned char* out, const unsigned char* row, std::ptrdiff_t stride,
                  int bytesPerPixel, int width, int lines) {
    for (int line = 0; line < lines; ++line) {
        const unsigned char* current = row + line * stride;
        for (int i = 0; i < width; ++i) {
            *out++ = current[i * bytesPerPixel];
        }
    }
}

// Every plane raw plus its header, and one byte to spare: what a band can
// need at most, so that no band is ever too big for its output area.
bool OutputSizeFor(int width, int lines, unsigned int* size) {
    const std::uint64_t chunks = (static_cast<std::uint64_t>(lines) + 3) / 4;
    // A band of 6 lines, 100 pixels wide, has 2 chunks: 1800 bytes of pixels, 6 headers and the
    // spare byte. The sum is made in 64 bits so that a size beyond unsigned int is noticed.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(kPlanes) * width * lines + kRawChunkOverhead * chunks + 1;
    if (bytes > UINT_MAX) {
        return false;
    }
    *size = static_cast<unsigned int>(bytes);
    return true;
}

bool RegionFits(const BANDC_IMAGE* image, const BANDC_REGION* region) {
    const long long imageLines =
        image->height < 0 ? -static_cast<long long>(image->height) : image->height;
    return region->x >= 0 && region->y >= 0 && image->width > 0 &&
           image->width >= static_cast<long long>(region->x) + region->width &&
           imageLines >= static_cast<long long>(region->y) + region->lines;
}

}  // namespace

unsigned int bandcWorkSize(unsigned int modeWord) {
    return modeWord >> BANDC_MODE_SHIFT == BANDC_MODE_20 ? BANDC_WORK_SIZE : 0;
}

void bandcBuildHuffmanTable(BANDC_WORK* work) {
    unsigned int code = 0;
    int n = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        // Codes count up within a length and double when the length grows. So 0 gets 00, +1 gets
        // 010, -1 gets 011 and +2 gets 1000.
        code <<= 1;
        for (int k = 0; k < bandcCodeLengthCounts[length]; ++k) {
            const unsigned char difference = DifferenceOfCode(n);
            work->codes[difference] = ReverseBits(code & ((1u << length) - 1), length);
            work->lengths[difference] = static_cast<unsigned char>(length);
            ++code;
            ++n;
        }
    }
}

// Must run before bandcEncodeBand, which relies on the cursor and the plane numbers but builds the
// code table itself. A null output leaves no room, so encoding then returns 0.
void bandcSetup(BANDC_WORK* work, unsigned char* output, unsigned int size, int planeOrder) {
    if (work == nullptr) {
        return;
    }
    work->cursor = output;
    work->remaining = output != nullptr ? size : 0;
    work->accumulator = 0;
    work->bitCount = 0;
    work->dropped = 0;
    std::memset(work->header, 0, sizeof(work->header));
    work->rawSize = 0;
    for (int offset = 0; offset < kPlanes; ++offset) {
        work->planeNumbers[offset] =
            static_cast<unsigned char>(planeOrder != 0 ? kPlanes - 1 - offset : offset);
    }
}

void bandcPutCode(BANDC_WORK* work, unsigned char difference) {
    // The code goes above the pending bits. After 0 (00) and +1 (010, the same turned round) the
    // accumulator holds 01000 and bitCount is 5, too few to send.
    work->accumulator |= static_cast<unsigned int>(work->codes[difference]) << work->bitCount;
    work->bitCount += work->lengths[difference];
    // A 12-bit code on top of 7 pending bits leaves 19: drain them all.
    while (work->bitCount > 7) {
        EmitByte(work, static_cast<unsigned char>(work->accumulator));
        work->accumulator >>= 8;
        work->bitCount -= 8;
    }
}

int bandcEncodeChunk(BANDC_WORK* work, const unsigned char* row, std::ptrdiff_t stride,
                     int bytesPerPixel, int width, int lines) {
    int written = 0;
    work->rawSize = static_cast<unsigned int>(lines) * static_cast<unsigned int>(width);
    for (int offset = 0; offset < kPlanes; ++offset) {
        if (work->remaining <= BANDC_HEADER_SIZE) {
            return 0;
        }
        unsigned char* start = work->cursor;
        const unsigned int startRemaining = work->remaining;
        work->cursor += BANDC_HEADER_SIZE;
        work->remaining -= BANDC_HEADER_SIZE;
        work->accumulator = 0;
        work->bitCount = 0;
        work->dropped = 0;
        CodePlane(work, row + offset, stride, bytesPerPixel, width, lines);

        const unsigned int coded =
            static_cast<unsigned int>(work->cursor - start) - BANDC_HEADER_SIZE;
        unsigned int blockSize;
        // A tie goes to the coded form. The cursor stands still once the area is full, so after
        // dropped bytes the coded size says too little and cannot decide alone.
        if (work->dropped == 0 && coded <= work->rawSize) {
            blockSize = BANDC_HEADER_SIZE + coded;
            WriteHeader(work, start, blockSize, lines,
                        work->planeNumbers[offset] + BANDC_CODED_FLAG);
        } else if (BANDC_HEADER_SIZE + work->rawSize <= startRemaining) {
            blockSize = BANDC_HEADER_SIZE + work->rawSize;
            WriteHeader(work, start, blockSize, lines, work->planeNumbers[offset]);
            CopyRawPlane(start + BANDC_HEADER_SIZE, row + offset, stride, bytesPerPixel, width,
                         lines);
            // Coding may have run beyond the end of the raw block, so both values are set again
            // from the block's start.
            work->cursor = start + blockSize;
            work->remaining = startRemaining - blockSize;
        } else {
            return 0;
        }
        written += static_cast<int>(blockSize);
    }
    return written;
}

int bandcEncodeBand(BANDC_WORK* work, unsigned int modeWord, const BANDC_IMAGE* image,
                    const unsigned char* data, const BANDC_REGION* region) {
    if (work == nullptr || image == nullptr || data == nullptr || region == nullptr ||
        region->width <= 0 || region->lines <= 0 || region->width > kMaxHeaderWidth ||
        !RegionFits(image, region) || modeWord >> BANDC_MODE_SHIFT != BANDC_MODE_20) {
        return 0;
    }
    int bytesPerPixel;
    if (image->bitsPerPixel == 24) {
        bytesPerPixel = 3;
    } else if (image->bitsPerPixel == 32) {
        bytesPerPixel = 4;
    } else {
        return 0;
    }
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 15 bytes and take 16.
    const std::ptrdiff_t stride =
        ((static_cast<std::ptrdiff_t>(image->width) * image->bitsPerPixel + 7) / 8 + 3) & ~3;
    std::ptrdiff_t step = stride;
    const unsigned char* row = data + region->x * bytesPerPixel;
    // A positive height means that the bottom line is stored first. The walk then starts at the
    // region's last stored row and goes backwards, so lines are coded from top to bottom; region y
    // counts stored rows in both cases.
    if (image->height > 0) {
        row += (region->y + region->lines - 1) * stride;
        step = -stride;
    } else {
        row += region->y * stride;
    }

    bandcBuildHuffmanTable(work);
    // bandcSetup clears the header, so the width has to go in after it and before the first block
    // is written.
    PutBig(work->header + 4, static_cast<unsigned int>(region->width), 2);
    long long total = 0;
    for (int line = 0; line < region->lines; line += BANDC_CHUNK_LINES) {
        const int lines =
            region->lines - line < BANDC_CHUNK_LINES ? region->lines - line : BANDC_CHUNK_LINES;
        const int written =
            bandcEncodeChunk(work, row + line * step, step, bytesPerPixel, region->width, lines);
        if (written == 0) {
            return 0;
        }
        total += written;
    }
    // A completely full output area counts as a failure, which is why OutputSizeFor adds a spare
    // byte.
    if (work->remaining == 0 || total > INT_MAX) {
        return 0;
    }
    return static_cast<int>(total);
}

// The returned buffer comes from osSystemTable.alloc and passes to the caller, to be freed through
// the same table. On failure the result is null and outMode 0, while outSize is not written.
unsigned char* bandcCompressBand(const BANDC_REGION* band, const BANDC_IMAGE* image,
                                 const unsigned char* data, unsigned int modeWord,
                                 unsigned int* outMode, unsigned int* outSize) {
    *outMode = modeWord;
    const unsigned int workSize = bandcWorkSize(modeWord);
    unsigned int size = 0;
    if (workSize == 0 || band == nullptr || band->width <= 0 || band->lines <= 0 ||
        !OutputSizeFor(band->width, band->lines, &size)) {
        *outMode = 0;
        return nullptr;
    }
    void* work = osSystemTable.alloc(workSize);
    unsigned char* output = static_cast<unsigned char*>(osSystemTable.alloc(size));
    int written = 0;
    if (work != nullptr && output != nullptr) {
        BANDC_WORK* area = static_cast<BANDC_WORK*>(work);
        bandcSetup(area, output, size, 1);
        // The band's own x and y are not used: the region starts at the first stored row and pixel
        // of data.
        const BANDC_REGION whole = {0, 0, band->width, band->lines};
        written = bandcEncodeBand(area, modeWord, image, data, &whole);
    }
    if (work != nullptr) {
        osSystemTable.free(work);
    }
    if (written > 0) {
        *outSize = static_cast<unsigned int>(written);
        return output;
    }
    if (output != nullptr) {
        osSystemTable.free(output);
    }
    *outMode = 0;
    return nullptr;
}
