// The page-printer job check, the driver table and its entries, the QJL job
// framing and the page printers' paper geometry.
#include "comm/lib/page_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/lib/colour_page_driver.h"
#include "comm/lib/common.h"
#include "comm/lib/library.h"
#include "comm/lib/media_info.h"
#include "comm/lib/mono_page_driver.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/print_private.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/result_codes.h"

// Checks a page-printer job, selects the monochrome or colour driver for it and forwards the job
// calls to that driver. pgcmnCheckJob has to succeed first: it keeps the attributes and derived
// sizes in pgcmnJob and fills pgcmnDriverOps, without which the forwarding calls do no work. The
// append and write helpers build commands in a buffer from pgcmnJob, and pgcmnSend passes bytes to
// the paced writer. The paper queries at the end work from their own arguments and the paper
// table, so they need no checked job.
OVS_PAGE_DRIVER_OPS pgcmnDriverOps = {};
PGCMN_JOB_STATE pgcmnJob = {};

// Paper size, then printable size, in dots at 600 dpi. Each printable side is 240 dots shorter
// than the paper, which is kMarginAt600 on both edges (A4: 4960 - 4720 = 240); change the two
// together.
const PGCMN_PAPER_SIZE pgcmnPaperSizes[PGCMN_PAPER_SIZES] = {
    {0, 4960, 7016, 4720, 6776, 0, "A4"},  {62, 7016, 9920, 6776, 9680, 0, "A3"},
    {63, 6072, 8600, 5832, 8360, 0, "B4"}, {5, 4300, 6072, 4060, 5832, 0, "B5"},
    {1, 5100, 6600, 4860, 6360, 0, "LT"},  {2, 5100, 8400, 4860, 8160, 0, "LGL"},
    {16, 2362, 3496, 2122, 3256, 0, "PC"},
};

// FindTray compares the whole value, so a combination of source bits is no valid paper source.
// Sources 0 and 0x80 share one name.
const PGCMN_TRAY pgcmnTrays[PGCMN_TRAYS] = {
    {0, "AU"},     {0x80, "AU"},  {0x8000, "MP"}, {0x02, "LC1"},
    {0x04, "LC2"}, {0x20, "LC3"}, {0x40, "LC4"},
};

namespace {

constexpr unsigned int kBufferStep = 256;
constexpr int kMaxFormatted = 256;
constexpr int kMaxHeader = 512;
constexpr int kMarginAt600 = 120;
constexpr int kLanguageMonochromeOnly = 2;
constexpr int kLanguageColour = 3;
// The sources of pgcmnTrays other than 0 and 0x80, combined: 0x8000, 0x40, 0x20, 0x04 and 0x02.
constexpr int kDefaultSourceBits = 0x8066;
constexpr int kAutoSource = 0x80;
constexpr int kPageResolutionBits = PGCMN_RES_150 | PGCMN_RES_300 | PGCMN_RES_600;
constexpr int kNoDuplexPaper = 16;

constexpr char kEsc = 0x1B;
constexpr char kGs = 0x1D;
// The escape \x01 ends at the @ because that is no hex digit; a digit or a letter from A to F in
// its place would be read as part of the escape.
const char kJobLanguageIntro[] = "\x1b\x01@QJL \n";

const PGCMN_PAPER_SIZE* FindPaper(int id) {
    for (const PGCMN_PAPER_SIZE& paper : pgcmnPaperSizes) {
        if (paper.id == id) {
            return &paper;
        }
    }
    return nullptr;
}

const PGCMN_TRAY* FindTray(int source) {
    for (const PGCMN_TRAY& tray : pgcmnTrays) {
        if (tray.source == source) {
            return &tray;
        }
    }
    return nullptr;
}

// The shift from 600 dpi dots to the resolution's, or -1 for another code.
int ResolutionShift(int resolution) {
    // Each step halves the dots: a printable width of 4720 becomes 2360 at 300 dpi and 1180 at 150
    // dpi.
    switch (resolution) {
        case PGCMN_RES_600:
            return 0;
        case PGCMN_RES_300:
            return 1;
        case PGCMN_RES_150:
            return 2;
        default:
            return -1;
    }
}

bool IsMonochrome(const OVS_JOB_ATTRIBUTES& job) {
    return job.monochrome == 1;
}

// Stops at the first bad attribute, so the order of the tests decides which code a job with
// several faults gets. The paper size is left to pgcmnCheckJob.
int CheckAttributes(const OVS_JOB_ATTRIBUTES* job) {
    if (job->version <= 2) {
        return OVS_RC_BAD_ATTR_VERSION;
    }
    if (job->dataMode != OVS_DATA_RASTER && job->dataMode != OVS_DATA_PALETTE) {
        return OVS_RC_BAD_DATA_MODE;
    }
    if (job->mediaTypeId != 0 && job->mediaTypeId != 257) {
        return OVS_RC_BAD_MEDIA_TYPE;
    }
    if (ResolutionShift(job->resolution) < 0) {
        return OVS_RC_BAD_RESOLUTION;
    }
    if (FindTray(job->paperSource) == nullptr) {
        return OVS_RC_BAD_PAPER_SOURCE;
    }
    if (job->layout != OVS_LAYOUT_BORDERED) {
        return OVS_RC_BAD_LAYOUT;
    }
    const OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    // A colour job is refused for a monochrome-only printer; with no current printer that part of
    // the test is skipped.
    if ((job->monochrome != 0 && job->monochrome != 1) ||
        (job->monochrome == 0 && printer != nullptr &&
         printer->language == kLanguageMonochromeOnly)) {
        return OVS_RC_BAD_COLOUR_MODE;
    }
    if (job->dataMode == OVS_DATA_PALETTE) {
        // KeepJob copies paletteLength bytes, so this range also bounds that copy.
        if (job->paletteLength < 3 || job->paletteLength > PGCMN_PALETTE_MAX) {
            return OVS_RC_BAD_PALETTE_LENGTH;
        }
        if (job->palette == nullptr) {
            return OVS_RC_NO_PALETTE;
        }
    }
    if (job->doubleSided < 0 || job->doubleSided > 2) {
        return OVS_RC_BAD_DOUBLE_SIDED;
    }
    if (job->face != 0 && job->face != 1) {
        return OVS_RC_BAD_FACE;
    }
    return OVS_RC_OK;
}

void KeepJob(const OVS_JOB_ATTRIBUTES* job) {
    pgcmnJob.job = *job;
    // A negative count becomes 1; a count of 0 is kept as it is.
    if (pgcmnJob.job.copies < 0) {
        pgcmnJob.job.copies = 1;
    }
    if (job->dataMode == OVS_DATA_PALETTE) {
        std::memcpy(pgcmnJob.palette, job->palette, static_cast<size_t>(job->paletteLength));
        // The struct copy above still holds the caller's pointer. Pointing it at the copied bytes
        // lets the caller release its palette once the check returns.
        pgcmnJob.job.palette = pgcmnJob.palette;
    } else {
        pgcmnJob.job.palette = nullptr;
    }
}

// The bordered area of a paper at a resolution's divisor; one more dot left
// and right at 150 dpi when asked.
void BorderedArea(const PGCMN_PAPER_SIZE& paper, int divisor, bool widen, OVS_LAYOUT_AREA* area) {
    // For A4 at 300 dpi the top is (7016 - 6776) / 2 / 2 = 60 dots. At 150 dpi it is 30, and left
    // and right become 31 when widened.
    area->layout = OVS_LAYOUT_BORDERED;
    area->top = (paper.height - paper.printableHeight) / 2 / divisor;
    area->bottom = area->top;
    area->left = (paper.width - paper.printableWidth) / 2 / divisor + (widen ? 1 : 0);
    area->right = area->left;
}

// The paper of a job whose geometry is asked for, with its divisor.
int GeometryOf(const OVS_JOB_ATTRIBUTES* job, const PGCMN_PAPER_SIZE** paper, int* shift) {
    *paper = FindPaper(job->paperSizeId);
    if (*paper == nullptr) {
        return OVS_RC_BAD_PAPER_SIZE;
    }
    if (job->layout != OVS_LAYOUT_BORDERED) {
        return OVS_RC_BAD_LAYOUT;
    }
    *shift = ResolutionShift(job->resolution);
    return *shift < 0 ? OVS_RC_BAD_RESOLUTION : OVS_RC_OK;
}

// Zeroed memory leaves pointers null and counts 0 in entries not yet filled, which matters when a
// half-built list is freed.
void* AllocateZeroed(unsigned int size) {
    void* block = osSystemTable.alloc(size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

int CallOrNoJob(int (*operation)(void)) {
    return operation != nullptr ? operation() : OVS_RC_NO_JOB;
}

}  // namespace

int pgcmnCheckJob(const OVS_JOB_ATTRIBUTES* job) {
    // Cleared before any test, so a refused job cannot run with the driver of the job before it.
    pgcmnDriverOps = OVS_PAGE_DRIVER_OPS{};
    if (job == nullptr) {
        return OVS_RC_NULL_ARGUMENT;
    }
    const int checked = CheckAttributes(job);
    if (checked != OVS_RC_OK) {
        return checked;
    }
    // Happens before the paper is looked up: a job with an unknown paper size has already replaced
    // the kept attributes when it is refused, though no driver is installed.
    KeepJob(job);
    const PGCMN_PAPER_SIZE* paper = FindPaper(job->paperSizeId);
    if (paper == nullptr) {
        return OVS_RC_BAD_PAPER_SIZE;
    }
    const int shift = ResolutionShift(job->resolution);
    // The shift drops fractions: a printable width of 2122 gives 1061 at 300 dpi and 530 at 150
    // dpi. The margin of 120 becomes 60 and 30.
    pgcmnJob.printableWidth = paper->printableWidth >> shift;
    pgcmnJob.printableHeight = paper->printableHeight >> shift;
    pgcmnJob.marginX = kMarginAt600 >> shift;
    pgcmnJob.marginY = kMarginAt600 >> shift;
    // Palette data has one index byte per pixel, raster data three bytes.
    pgcmnJob.bytesPerPixel = job->dataMode == OVS_DATA_PALETTE ? 1 : 3;
    pgcmnJob.whiteIndex =
        cmnFindWhiteIndex(job->dataMode, pgcmnJob.job.palette, pgcmnJob.job.paletteLength);
    pgcmnInstallDriver();
    return OVS_RC_OK;
}

void pgcmnInstallDriver(void) {
    // Copies the whole table and goes by the kept job, so pgcmnJob must be filled first.
    pgcmnDriverOps = IsMonochrome(pgcmnJob.job) ? pgmonoDriverOps : pgcolorDriverOps;
}

int pgcmnInitJob(void) {
    return CallOrNoJob(pgcmnDriverOps.initJob);
}

void pgcmnReleaseJob(void) {
    if (pgcmnDriverOps.releaseJob != nullptr) {
        pgcmnDriverOps.releaseJob();
    }
}

int pgcmnStartJob(void) {
    if (pgcmnDriverOps.startJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    // The driver receives the kept copy, whose palette pointer and copy count KeepJob has
    // adjusted.
    return pgcmnDriverOps.startJob(&pgcmnJob.job);
}

int pgcmnEndJob(void) {
    return CallOrNoJob(pgcmnDriverOps.endJob);
}

int pgcmnStartPage(void) {
    return CallOrNoJob(pgcmnDriverOps.startPage);
}

int pgcmnEndPage(void) {
    // Unlike the start and flush calls, ending a page without a driver counts as success.
    return pgcmnDriverOps.endPage != nullptr ? pgcmnDriverOps.endPage() : OVS_RC_OK;
}

int pgcmnLine(const unsigned char* pixels, int left, int right) {
    if (pgcmnDriverOps.line == nullptr) {
        return OVS_RC_NO_JOB;
    }
    return pgcmnDriverOps.line(pixels, left, right);
}

int pgcmnFlush(void) {
    return CallOrNoJob(pgcmnDriverOps.flush);
}

// 0 and 257 give 1, and other values from 256 up give their low byte, so 258 gives 2. Negative
// values and 1 to 255 are refused.
int pgcmnMediaCode(int mediaType) {
    if (mediaType == 0 || mediaType == 257) {
        return 1;
    }
    if (mediaType >= 256) {
        return mediaType & 0xFF;
    }
    return OVS_RC_BAD_MEDIA_TYPE;
}

// Paper id 0 (A4) has no case of its own and shares the default 14 with unknown ids.
int pgcmnPaperCode(int paperSizeId) {
    switch (paperSizeId) {
        case 1:
            return 30;
        case 2:
            return 32;
        case 5:
            return 25;
        case 16:
            return 38;
        case 62:
            return 13;
        case 63:
            return 24;
        default:
            return 14;
    }
}

int pgcmnResolutionDpi(int resolution) {
    const int shift = ResolutionShift(resolution);
    return shift < 0 ? 0 : 600 >> shift;
}

unsigned int pgcmnGrownCapacity(unsigned int length, unsigned int more) {
    // Rounds up to a multiple of 256 that is larger than the need: 100 + 50 gives 256, while 200 +
    // 56, exactly 256, gives 512.
    return ((length + more) / kBufferStep + 1) * kBufferStep;
}

int pgcmnAppend(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure, const void* bytes,
                unsigned int count) {
    // Must come before buffer->bytes is read, since making room may move the block. When it fails,
    // nothing is appended and the length stays as it was.
    const int room = ensure(buffer, count);
    if (room != OVS_RC_OK) {
        return room;
    }
    std::memcpy(buffer->bytes + buffer->length, bytes, count);
    buffer->length += count;
    return OVS_RC_OK;
}

int pgcmnAppendFormat(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure,
                      const char* format, ...) {
    char text[kMaxFormatted];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // vsnprintf answers the length the full text would have, so 256 or more means it was cut. Such
    // a command is refused rather than appended in part.
    if (length < 0 || length >= kMaxFormatted) {
        return OVS_RC_GENERAL_ERROR;
    }
    return pgcmnAppend(buffer, ensure, text, static_cast<unsigned int>(length));
}

int pgcmnAppendCommands(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure,
                        std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        // Every text gets its own GS byte in front, so callers pass the texts without it. A
        // failure part-way leaves the earlier commands in the buffer.
        int result = pgcmnAppend(buffer, ensure, &kGs, 1);
        if (result == OVS_RC_OK) {
            result =
                pgcmnAppend(buffer, ensure, text, static_cast<unsigned int>(std::strlen(text)));
        }
        if (result != OVS_RC_OK) {
            return result;
        }
    }
    return OVS_RC_OK;
}

int pgcmnWriteJobHeader(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure) {
    const OVS_JOB_ATTRIBUTES& job = pgcmnJob.job;
    const bool monochrome = IsMonochrome(job);
    const PGCMN_PAPER_SIZE* paper = FindPaper(job.paperSizeId);
    const PGCMN_TRAY* tray = FindTray(job.paperSource);
    if (paper == nullptr || tray == nullptr) {
        return OVS_RC_GENERAL_ERROR;  // only a checked job has a header
    }
    // CheckAttributes limits doubleSided to 0, 1 and 2, so the last branch stands for 2.
    const char* binding = job.doubleSided == 0   ? ""
                          : job.doubleSided == 1 ? " BD=LE TB=0 LB=0"
                                                 : " BD=SE TB=0 LB=0";
    char text[kMaxHeader];
    // A monochrome job starts with an extra intro and language line before the common header; a
    // colour job starts at the common intro. Only 600 dpi gives RS=FN, so 300 and 150 dpi both
    // give QK. The arguments must stay in the order of the format's fields.
    const int length = std::snprintf(
        text, sizeof(text),
        "%s%s%s@QJL SE LA=ZCM/PAGE\n@QJL SET RS=%s PS=%s PU=%s OU=FD DX=%s%s"
        " ZO=OFF EC=ON RI=ON SN=OFF CO=%d QT=1%s%s \n@QJL EN LA=%s\n",
        monochrome ? kJobLanguageIntro : "", monochrome ? "@QJL EN LA=ZCM/PAGE\n" : "",
        kJobLanguageIntro, job.resolution == PGCMN_RES_600 ? "FN" : "QK", paper->name, tray->name,
        job.doubleSided != 0 ? "ON" : "OFF", binding, job.copies, job.face == 1 ? " FE=SE" : "",
        monochrome ? " FO=OFF" : " SZ=OFF GAMMAMODE=NORMAL SL=YES TO=0 LO=0 OR=PO",
        monochrome ? "ZCM/PAGE" : "ZCM/PAGE-COLOR");
    if (length < 0 || length >= kMaxHeader) {
        return OVS_RC_GENERAL_ERROR;
    }
    return pgcmnAppend(buffer, ensure, text, static_cast<unsigned int>(length));
}

int pgcmnWriteJobEnd(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure, int pageCount) {
    // Counts sheets when printing on both sides, rounding an odd page up: 5 pages give 3.
    const int pages = pgcmnJob.job.doubleSided != 0 ? (pageCount + 1) / 2 : pageCount;
    return pgcmnAppendFormat(buffer, ensure, "%c\x01@QJL JI PAGES=\"%d\" \n@QJL \n", kEsc, pages);
}

int pgcmnWritePageSetup(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure) {
    // For A4 at 600 dpi the numbers are margins 120;120 and the area 0;0;4720;6776, each command
    // led by its own GS byte.
    return pgcmnAppendFormat(buffer, ensure, "%c%d;%dloE%c0X%c0Y%c0;0;%d;%dcaE", kGs,
                             pgcmnJob.marginX, pgcmnJob.marginY, kGs, kGs, kGs,
                             pgcmnJob.printableWidth, pgcmnJob.printableHeight);
}

int pgcmnWriteMediaType(PGCMN_COMMAND_BUFFER* buffer, PGCMN_ENSURE_CAPACITY ensure, int mediaType) {
    const int code = pgcmnMediaCode(mediaType);
    // Valid codes lie between 0 and 255, so a negative value is the error to pass on.
    if (code < 0) {
        return code;
    }
    return pgcmnAppendFormat(buffer, ensure, "\x1d%dptE", code);
}

int pgcmnSend(const unsigned char* bytes, unsigned int count) {
    // Bytes a failed send left behind go first, or the stream would lose
    // them (the writer keeps one pending block) or reorder them.
    const int pending = libSendPending();
    // None of the new bytes has been taken at this point, so the caller still holds them.
    if (pending != OVS_RC_OK) {
        return pending;
    }
    int sent = 0;
    // The final 1 asks the writer to keep what the printer does not take. That rest goes out
    // through pgcmnSendPendingData or before the next send, so the caller must not repeat it.
    return libWritePaced(bytes, static_cast<int>(count), &sent, 1);
}

int pgcmnHasPendingData(void) {
    return ovsLibrary.job.pendingData != nullptr && ovsLibrary.job.pendingLength > 0 ? 1 : 0;
}

int pgcmnSendPendingData(void) {
    return libSendPending();
}

int pgcmnBuildSupportedMedia(OVS_PRINTER_INFO* printer, int sourceBits, int argumentCount) {
    OVS_SUPPORTED_MEDIA& media = printer->supportedMedia;
    // Releases an earlier list first. The loop below uses media.sizeCount as its index and depends
    // on it starting at 0.
    mediaFreeSupportedMedia(&media);
    // sourceBits counts only when argumentCount is 4; otherwise the default set is used.
    const int bits = argumentCount == 4 ? sourceBits : kDefaultSourceBits;
    // Fewer than two sources leave just the automatic one: 0x02 gives 0x80, 0x06 gives 0x86 and
    // the default 0x8066 gives 0x80E6.
    const int sources =
        cmnCountBits(static_cast<unsigned int>(bits)) < 2 ? kAutoSource : bits | kAutoSource;
    media.sizes =
        static_cast<OVS_MEDIA_SIZE*>(AllocateZeroed(sizeof(OVS_MEDIA_SIZE) * PGCMN_PAPER_SIZES));
    if (media.sizes == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    for (const PGCMN_PAPER_SIZE& paper : pgcmnPaperSizes) {
        OVS_MEDIA_SIZE& size = media.sizes[media.sizeCount];
        size.id = paper.id;
        size.types = static_cast<OVS_MEDIA_TYPE*>(AllocateZeroed(sizeof(OVS_MEDIA_TYPE)));
        if (size.types == nullptr) {
            pgcmnFreeSupportedMedia(printer);
            return OVS_RC_NO_MEMORY;
        }
        // Counted once its types block exists, so the clean-up above deals with complete entries.
        ++media.sizeCount;
        size.typeCount = 1;
        size.types[0] = {0, OVS_LAYOUT_BORDERED, 7, sources, paper.id == kNoDuplexPaper ? 0 : 1};
    }
    media.resolutions = kPageResolutionBits;
    media.colour = printer->language == kLanguageColour ? 1 : 0;
    return OVS_RC_OK;
}

void pgcmnFreeSupportedMedia(OVS_PRINTER_INFO* printer) {
    mediaFreeSupportedMedia(&printer->supportedMedia);
}

// Works in the job's resolution and drops fractions. At 150 dpi the height is two dots less than
// the plain quarter: A4 gives 6776 / 4 - 2 = 1692, while pgcmnCheckJob keeps 1694 for the same
// job. On failure the outputs are not written.
int pgcmnGetPaperLimits(const OVS_JOB_ATTRIBUTES* job, int* width, int* height) {
    const PGCMN_PAPER_SIZE* paper = nullptr;
    int shift = 0;
    const int result = GeometryOf(job, &paper, &shift);
    if (result != OVS_RC_OK) {
        return result;
    }
    *width = paper->printableWidth >> shift;
    *height = shift == 2 ? paper->printableHeight / 4 - 2 : paper->printableHeight >> shift;
    return OVS_RC_OK;
}

int pgcmnGetPrintArea(const OVS_JOB_ATTRIBUTES* job, int* paperWidth, int* paperHeight,
                      OVS_LAYOUT_AREA* area) {
    const PGCMN_PAPER_SIZE* paper = nullptr;
    int shift = 0;
    const int result = GeometryOf(job, &paper, &shift);
    if (result != OVS_RC_OK) {
        return result;
    }
    const int divisor = 1 << shift;
    *paperWidth = paper->width / divisor;
    *paperHeight = paper->height / divisor;
    // At 150 dpi left and right get one extra dot, 31 for these papers; pgcmnBuildPaperAreaList
    // does not widen and reports 30.
    BorderedArea(*paper, divisor, job->resolution == PGCMN_RES_150, area);
    return OVS_RC_OK;
}

int pgcmnBuildPaperAreaList(int resolution, OVS_PAPER_AREA_LIST* list) {
    const int shift = ResolutionShift(resolution);
    if (shift < 0) {
        return OVS_RC_BAD_RESOLUTION;
    }
    const int divisor = 1 << shift;
    // Set before the allocation, so a list that could not be allocated reads as empty.
    list->count = 0;
    list->areas =
        static_cast<OVS_PAPER_AREA*>(AllocateZeroed(sizeof(OVS_PAPER_AREA) * PGCMN_PAPER_SIZES));
    if (list->areas == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    for (const PGCMN_PAPER_SIZE& paper : pgcmnPaperSizes) {
        OVS_PAPER_AREA& entry = list->areas[list->count];
        entry.areas = static_cast<OVS_LAYOUT_AREA*>(AllocateZeroed(sizeof(OVS_LAYOUT_AREA)));
        if (entry.areas == nullptr) {
            return OVS_RC_NO_MEMORY;  // the caller frees what was built
        }
        // Raised only after the entry's area block exists, so on a failure the count covers
        // exactly the entries that own one.
        ++list->count;
        entry.id = paper.id;
        entry.width = paper.width / divisor;
        entry.height = paper.height / divisor;
        entry.areaCount = 1;
        BorderedArea(paper, divisor, false, entry.areas);
    }
    return OVS_RC_OK;
}
