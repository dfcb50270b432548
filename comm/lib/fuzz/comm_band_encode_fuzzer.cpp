// Fuzzes the band encoder over arbitrary image shapes, regions, output area
// sizes and pixel bytes; every buffer is exactly as large as it claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "comm/lib/band_compressor.h"
#include "comm/lib/os_tables.h"

namespace {

// Reads the shape bytes from the front of the input, zeros once it ends.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    unsigned int Byte() { return at < size ? data[at++] : 0; }
    unsigned int Word() { return Byte() << 8 | Byte(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const unsigned int flags = in.Byte();
    const int bitsPerPixel = (flags & 3) == 0 ? 24 : (flags & 3) == 1 ? 32 : 8 * (flags & 3);
    BANDC_IMAGE image = {static_cast<int>(in.Word() % 300), static_cast<int>(in.Byte() % 80),
                         bitsPerPixel};
    if (flags & 4) {
        image.height = -image.height;
    }
    BANDC_REGION region = {static_cast<int>(in.Word() % 310), static_cast<int>(in.Byte() % 90),
                           static_cast<int>(in.Word() % 310), static_cast<int>(in.Byte() % 90)};
    const unsigned int area = in.Word() * 4 + in.Byte() % 4;

    const size_t stride = (static_cast<size_t>(image.width) * bitsPerPixel / 8 + 3) / 4 * 4;
    const size_t lines = static_cast<size_t>(image.height < 0 ? -image.height : image.height);
    std::vector<unsigned char> pixels(stride * lines + 1);  // never empty, so data() is valid
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = in.at + i < size ? data[in.at + i] : static_cast<unsigned char>(i * 37);
    }
    const unsigned int mode =
        (flags & 8) ? 21u << BANDC_MODE_SHIFT : BANDC_MODE_20 << BANDC_MODE_SHIFT;

    // Up to 256 KiB that the encoder writes before it reads: left uncleared,
    // as clearing it cost more than the encoding.
    BANDC_WORK work;
    const std::unique_ptr<unsigned char[]> output(area == 0 ? nullptr : new unsigned char[area]);
    bandcSetup(&work, output.get(), area, flags & 16);
    const int written = bandcEncodeBand(&work, mode, &image, pixels.data(), &region);
    if (written < 0 || static_cast<unsigned int>(written) >= (area == 0 ? 1 : area)) {
        std::abort();
    }

    unsigned int outMode = 0;
    unsigned int outSize = 0;
    unsigned char* band =
        bandcCompressBand(&region, &image, pixels.data(), mode, &outMode, &outSize);
    if (band != nullptr) {
        osSystemTable.free(band);
    }
    return 0;
}
