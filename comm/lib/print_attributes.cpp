// The checks of a raster or JPEG job's attributes and its print area.
#include <cstdint>

#include "comm/lib/common.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/print_private.h"
#include "comm/lib/result_codes.h"

namespace {

// A user paper size is accepted only from this attribute version upward.
constexpr int kMinUserSizeVersion = 4;
constexpr int kLevelLimit = 50;
constexpr int kDiscInnerMin = 18;
constexpr int kDiscInnerMax = 46;
constexpr int kDiscOuterMin = 114;
constexpr int kDiscOuterMax = 120;
// Palette length counts bytes, since libPutJobSetup appends exactly that many from the palette
// pointer.
constexpr int kPaletteMin = 3;
constexpr int kPaletteMax = 768;
// The highest accepted first JPEG option, not a count: 0 to 5 allows six values.
constexpr int kJpegStyles = 5;

bool Within(int value, int low, int high) {
    return value >= low && value <= high;
}

// Clearing the lowest set bit leaves zero only for a single bit: 16 & 15 is 0, but 48 & 47 is 32,
// so 48 is refused. Zero would pass that test too, hence the separate lower bound.
bool IsListedSource(int source) {
    // Ten single bits: 1, 2, 4 ... 512.
    return source > 0 && source <= 512 && (source & (source - 1)) == 0;
}

// Returns the code of the first test that fails, so the order of tests decides which error a
// caller sees. It writes nothing to the shared job state.
int CheckCommon(const OVS_JOB_ATTRIBUTES& a, bool jpeg) {
    if (libIsKnownPaperSize(a.paperSizeId) == 0) {
        return OVS_RC_BAD_PAPER_SIZE;
    }
    // The version is tested before the dimensions are read, so a version 3 structure is refused
    // for its version whatever userWidth and userHeight hold.
    if (a.paperSizeId == OVS_USER_PAPER_SIZE) {
        if (a.version < kMinUserSizeVersion) {
            return OVS_RC_BAD_ATTR_VERSION;
        }
        if (a.userWidth <= 0 || a.userHeight <= 0) {
            return OVS_RC_BAD_PAPER_SIZE;
        }
    }
    if (libIsKnownMediaType(a.mediaTypeId) == 0) {
        return OVS_RC_BAD_MEDIA_TYPE;
    }
    // These three values are the ones QualityCode maps to stream codes 0, 1 and 2.
    if (a.quality != 1 && a.quality != 2 && a.quality != 4) {
        return OVS_RC_BAD_QUALITY;
    }
    if (!Within(a.doubleSided, 0, 2) || (jpeg && a.doubleSided != 0)) {
        return OVS_RC_BAD_DOUBLE_SIDED;
    }
    if (!Within(a.brightness, -kLevelLimit, kLevelLimit)) {
        return OVS_RC_BAD_BRIGHTNESS;
    }
    if (!Within(a.contrast, -kLevelLimit, kLevelLimit)) {
        return OVS_RC_BAD_CONTRAST;
    }
    if (!Within(a.saturation, -kLevelLimit, kLevelLimit)) {
        return OVS_RC_BAD_SATURATION;
    }
    // Zero means no listed source was chosen; libPaperSourceBytes then keeps its default bytes.
    if (a.paperSource != 0 && !IsListedSource(a.paperSource)) {
        return OVS_RC_BAD_PAPER_SOURCE;
    }
    // The diameters matter only for the disc layout; other layouts may carry any values here.
    if (a.layout == OVS_LAYOUT_DISC) {
        if (!Within(a.discInner, kDiscInnerMin, kDiscInnerMax)) {
            return OVS_RC_BAD_DISC_INNER;
        }
        if (!Within(a.discOuter, kDiscOuterMin, kDiscOuterMax)) {
            return OVS_RC_BAD_DISC_OUTER;
        }
    }
    return 0;
}

}  // namespace

// Field tests come first because libComputePrintArea already stores geometry in the shared job.
// Layout 0 is accepted here, unlike for JPEG.
int libCheckRasterAttributes(const OVS_JOB_ATTRIBUTES* attributes) {
    const OVS_JOB_ATTRIBUTES& a = *attributes;
    const int layout = a.layout;
    if (layout != 0 && layout != 1 && layout != 2 && layout != 4 && layout != 8) {
        return OVS_RC_BAD_LAYOUT;
    }
    if (!Within(a.colorMode, 0, 1)) {
        return OVS_RC_BAD_COLOUR_MODE;
    }
    if (!Within(a.rasterOption, 0, 1)) {
        return OVS_RC_BAD_OPTION;
    }
    // Both palette tests must precede cmnFindWhiteIndex below, which is handed the pointer and
    // length.
    if (a.dataMode == OVS_DATA_PALETTE) {
        if (!Within(a.paletteLength, kPaletteMin, kPaletteMax)) {
            return OVS_RC_BAD_PALETTE_LENGTH;
        }
        if (a.palette == nullptr) {
            return OVS_RC_NO_PALETTE;
        }
    }
    int result = libComputePrintArea(attributes, 0);
    if (result != 0) {
        return result;
    }
    OVS_JOB_STATE& job = ovsLibrary.job;
    // A palette pixel is a one-byte index; other raster pixels take three bytes.
    job.bytesPerPixel = a.dataMode == OVS_DATA_PALETTE ? 1 : 3;
    job.whiteValue = cmnFindWhiteIndex(a.dataMode, a.palette, a.paletteLength);
    return 0;
}

// Leaves bytesPerPixel and whiteValue as they were, because only the raster path sets them.
int libCheckJpegAttributes(const OVS_JOB_ATTRIBUTES* attributes) {
    const OVS_JOB_ATTRIBUTES& a = *attributes;
    const int layout = a.layout;
    if (layout != 1 && layout != 2 && layout != 4 && layout != 8) {
        return OVS_RC_BAD_LAYOUT;
    }
    if (!Within(a.colorMode, 0, 2)) {
        return OVS_RC_BAD_COLOUR_MODE;
    }
    if (!Within(a.jpegOptions[0], 0, kJpegStyles)) {
        return OVS_RC_BAD_JPEG_OPTION_1;
    }
    if (!Within(a.jpegOptions[1], -kLevelLimit, kLevelLimit)) {
        return OVS_RC_BAD_JPEG_OPTION_2;
    }
    if (!Within(a.jpegOptions[2], 0, 1)) {
        return OVS_RC_BAD_JPEG_OPTION_3;
    }
    return libComputePrintArea(attributes, 0);
}

// Any data mode other than JPEG takes the raster path. The pointer must not be null, since
// dataMode is read before any test.
int libCheckPrintAttributes(const OVS_JOB_ATTRIBUTES* attributes) {
    const bool jpeg = attributes->dataMode == OVS_DATA_JPEG;
    int result = CheckCommon(*attributes, jpeg);
    if (result == 0) {
        result = jpeg ? libCheckJpegAttributes(attributes) : libCheckRasterAttributes(attributes);
    }
    if (result != 0) {
        return result;
    }
    OVS_JOB_STATE& job = ovsLibrary.job;
    // Stored only after all tests pass, so a refused job keeps the earlier attributes. The copy is
    // shallow: the caller's palette bytes must stay alive until libPutJobSetup has read them.
    job.attributes = *attributes;
    job.dataMode = attributes->dataMode;
    if (ovsLibrary.currentPrinter != nullptr) {
        // Works on the stored copy, so the caller's structure is unchanged, and its result is not
        // checked again.
        mediaAdjustJobQuality(ovsLibrary.currentPrinter, &job.attributes);
    }
    return 0;
}

// Works without a current printer by passing zeros and a null reply. The job's geometry is written
// only once both dimensions are known to be positive.
int libComputePrintArea(const OVS_JOB_ATTRIBUTES* attributes, int fixedDisc) {
    const OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    int paperWidth = 0;
    int paperHeight = 0;
    OVS_LAYOUT_AREA area = {};
    // Ordered top, left, bottom, right, as libAdjustPrintArea reads it.
    int minMargins[4] = {};
    int result =
        mediaGetPrintArea(fixedDisc, attributes, printer != nullptr ? printer->storedReplyKind : 0,
                          printer != nullptr ? printer->storedReply : nullptr,
                          printer != nullptr ? printer->storedReplyLength : 0, &paperWidth,
                          &paperHeight, &area, minMargins);
    if (result != 0) {
        return result;
    }
    // mediaGetPrintArea has checked that both fit an int.
    const int width = static_cast<int>(int64_t{paperWidth} - area.left - area.right);
    // Subtracting in 64 bits keeps an intermediate result from overflowing: 3000 with margins 100
    // and 200 gives 2700.
    const int height = static_cast<int>(int64_t{paperHeight} - area.top - area.bottom);
    if (width <= 0) {
        return OVS_RC_NO_AREA_WIDTH;
    }
    if (height <= 0) {
        return OVS_RC_NO_AREA_HEIGHT;
    }
    OVS_JOB_STATE& job = ovsLibrary.job;
    job.paperWidth = paperWidth;
    job.paperHeight = paperHeight;
    job.printWidth = width;
    job.printHeight = height;
    job.areaTop = area.top;
    job.areaLeft = area.left;
    // Reset for each job, because libAdjustPrintArea sets the offsets only when it has to raise a
    // margin.
    job.lineOffset = 0;
    job.columnOffset = 0;
    if (attributes->layout == OVS_LAYOUT_CUSTOM) {
        libAdjustPrintArea(area, minMargins, paperWidth, paperHeight, &job);
    }
    return 0;
}

// Raises each margin below the printer's minimum and records how much of the requested area is cut
// at the top and left. With a requested top of 40 and a minimum of 100, areaTop becomes 100 and
// lineOffset 60.
void libAdjustPrintArea(const OVS_LAYOUT_AREA& requested, const int minMargins[4], int paperWidth,
                        int paperHeight, OVS_JOB_STATE* job) {
    const int top = requested.top < minMargins[0] ? minMargins[0] : requested.top;
    const int left = requested.left < minMargins[1] ? minMargins[1] : requested.left;
    const int bottom = requested.bottom < minMargins[2] ? minMargins[2] : requested.bottom;
    const int right = requested.right < minMargins[3] ? minMargins[3] : requested.right;
    // Nothing was raised, so the values libComputePrintArea stored beforehand already hold.
    if (top == requested.top && left == requested.left && bottom == requested.bottom &&
        right == requested.right) {
        return;
    }
    job->lineOffset = top - requested.top;
    job->columnOffset = left - requested.left;
    job->areaTop = top;
    job->areaLeft = left;
    job->printWidth = paperWidth - left - right;
    job->printHeight = paperHeight - top - bottom;
}
