// The print client's information queries: the printer's status as a job
// sees it, inks, supported media with the loading of the media information,
// printable areas, layouts and paper limits.
#include <cstdint>
#include <cstring>

#include "comm/lib/discovery.h"
#include "comm/lib/media_info.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/print_api.h"
#include "comm/lib/print_private.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/usb.h"

namespace {

// States of OVS_PRINTER_STATUS.
constexpr int kIdle = 0;
constexpr int kPrinting = 1;
constexpr int kBusy = 2;
constexpr int kEnded = 3;
constexpr int kError = 4;
// Stands in the error field of busy and ended answers. ReadStatus clears the resumable flag for it
// unless the state is kEnded.
constexpr int kNoError = 100;

// Fallback paper limits and the longest paper, tenths of an inch; handed
// out in dots of the resolution like the table's sizes.
constexpr int kFallbackMinWidth = 35;
constexpr int kFallbackMaxWidth = 130;
constexpr int kFallbackMinHeight = 50;
constexpr int kMaxHeight = 440;

// Each factor is a tenth of the dots per inch, so the result is exact: 35 tenths at OVS_RES_720
// give 35 * 72 = 2520 dots. A resolution not listed gets 36 per tenth, that is 360 per inch.
int TenthInchToDots(int tenths, int resolution) {
    switch (resolution) {
        case OVS_RES_720:
            return tenths * 72;
        case OVS_RES_300:
            return tenths * 30;
        case OVS_RES_600:
            return tenths * 60;
        default:
            return tenths * 36;
    }
}

bool IsBidirectional() {
    return (ovsLibrary.initFlags & OVS_INIT_BIDIRECTIONAL) != 0;
}

// False while OpenJob in print_job.cpp is still connecting and sending the header, because the
// phase is then OVS_JOB_STARTING.
bool JobOpen() {
    return ovsLibrary.job.phase == OVS_JOB_OPEN;
}

// State and error by the library status (no error of the job's own).
void MapLibraryState(const OVS_STATUS& status, OVS_PRINTER_STATUS* out) {
    // The same printer state reads differently with a job of ours open: activity is then our own
    // printing, otherwise the printer is busy for someone else.
    const bool open = JobOpen();
    switch (status.state) {
        case 1:
            // Errors 3 and 100 do not count as errors in this state; error 5, for example, gives
            // kError with 5.
            if (status.error == 3 || status.error == 100) {
                *out = open ? OVS_PRINTER_STATUS{kPrinting, 0, 0} : OVS_PRINTER_STATUS{kBusy, 0, 0};
            } else {
                *out = {kError, status.error, 0};
            }
            break;
        // Without an open job the error becomes kNoError rather than 0, which makes ReadState stop
        // refining the answer and ReadStatus mark it not resumable.
        case 4:
        case 128:
            *out =
                open ? OVS_PRINTER_STATUS{kPrinting, 0, 0} : OVS_PRINTER_STATUS{kBusy, kNoError, 0};
            break;
        // An idle printer counts as printing while a job is open. ReadState may still turn that
        // into ended or busy by the flags of the status call.
        case 16:
            *out = {open ? kPrinting : kIdle, 0, 0};
            break;
        case 8:
            *out = {kPrinting, 0, 0};
            break;
        case 256:
            *out = {kError, 101, 0};
            break;
        default:
            *out = {kBusy, kNoError, 0};
            break;
    }
}

// Consulted by ReadStatus only while a job is open. Neither 7 nor 12 is listed, the two values
// that ContinueNoLock in print_job.cpp tests for.
bool StopsAJob(int error) {
    static const int kErrors[] = {1, 2, 5, 9, 13, 15, 16, 17, 39, 41, 42, 102};
    for (int listed : kErrors) {
        if (listed == error) {
            return true;
        }
    }
    return false;
}

// The state and error of the printer and the job, before the resumable
// flag is judged; false when the answer is complete already.
bool ReadState(OVS_PRINTER_STATUS* out) {
    OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    // libSendJpeg sets this flag when the next chunk would pass the printer's size limit. It is
    // answered without asking the printer and hides whatever the printer would say.
    if (ovsLibrary.job.jpegTooLarge != 0) {
        *out = {kError, 107, 0};
        return false;
    }
    OVS_STATUS status;
    // A field the status call leaves alone then holds all-one bits instead of a random value. Such
    // a state matches no case in MapLibraryState and ends as busy.
    std::memset(&status, 0xFF, sizeof(status));
    // These starting values change nothing below: a status call that sets neither flag leaves the
    // mapped state as it is.
    int printing = 1;
    int ended = 0;
    // Starts as a failure, so a binding without getStatusEx is answered with error 102, like a
    // transport that failed.
    int result = OVS_RC_COMM_ERROR;
    if (ovsLibrary.jobOps.getStatusEx != nullptr) {
        result = ovsLibrary.jobOps.getStatusEx(printer, &status, &printing, &ended);
    }
    if (result != 0) {
        // The transports' failures; no other code reaches a status reader.
        *out = {kError, 102, 0};
        return false;
    }
    MapLibraryState(status, out);
    // Any error from the mapping, kNoError included, is final; only answers with error 0 are
    // refined. The tests below run in order of precedence, so with state 16, an open job and both
    // ended set and printing 0, the result is kEnded and not kBusy.
    if (out->error != 0) {
        return true;
    }
    // The job's own flags count only while one of ours is open.
    if (status.paper == -403 && JobOpen() && ovsLibrary.job.pageOpen == 0) {
        *out = {kError, 105, 0};
    } else if ((status.warnings & 2) != 0 && ovsLibrary.job.attributes.rawMode == 2) {
        *out = {kError, 108, 0};
    } else if (JobOpen() && ended != 0) {
        *out = {kEnded, kNoError, 0};
    } else if (JobOpen() && printing == 0) {
        *out = {kBusy, kNoError, 0};
    }
    return true;
}

// The return value is 0 in every case, since failures travel in the structure. Answers that
// ReadState calls complete (errors 102 and 107 set there) leave with resumable 0 and skip the
// model's replacement code.
int ReadStatus(OVS_PRINTER_STATUS* out) {
    if (!ReadState(out)) {
        return 0;
    }
    // Resumable is assumed and then withdrawn. Error 5 gives 0 with an open job but 1 without one;
    // busy with kNoError gives 0; ended with kNoError keeps 1.
    out->resumable = 1;
    if ((JobOpen() && StopsAJob(out->error)) || (out->error == kNoError && out->state != kEnded)) {
        out->resumable = 0;
    }
    // Has to follow the resumable test, which needs the original code: 200 is neither in the list
    // of StopsAJob nor equal to kNoError. On this model each nonzero error that gets here becomes
    // 200, kNoError included.
    if (ovsLibrary.currentPrinter->modelId == OVS_MODEL_ID_A && out->error != 0) {
        out->error = 200;
    }
    return 0;
}

// Tests initialization first, so that code wins over the missing printer. *printer is left
// untouched in the first case and is null in the second.
int Printer(OVS_PRINTER_INFO** printer) {
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    *printer = ovsLibrary.currentPrinter;
    return *printer == nullptr ? OVS_RC_NO_PRINTER : 0;
}

int CheckLanguage(const OVS_PRINTER_INFO* printer) {
    return printer->language == OVS_LANG_ZCMPR || printer->language == OVS_LANG_ZCMPL2
               ? 0
               : OVS_RC_LANGUAGE_UNSUPPORTED;
}

// The ink data is parsed out of the general status reply. The reply is freed on success and
// failure alike, and starts as null for a request that fails before setting it.
int ReadInks(OVS_INK_INFO* info) {
    OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    unsigned char* reply = nullptr;
    int length = 0;
    int result = discRequestInfo(printer, USB_INFO_STATUS, &reply, &length);
    if (result == 0) {
        result = cmnParseInkInfo(reply, length, info);
    }
    osSystemTable.free(reply);
    return result;
}

// Shared request, parse and free for the three media replies. The buffer is gone when this
// returns, so a reader must copy what it wants to keep. wantSources is only handed through to the
// reader.
int RequestAndRead(OVS_PRINTER_INFO* printer, int id,
                   int (*read)(OVS_PRINTER_INFO*, unsigned char*, int, int*), int* wantSources) {
    unsigned char* reply = nullptr;
    int length = 0;
    int result = discRequestInfo(printer, id, &reply, &length);
    if (result == 0) {
        result = read(printer, reply, length, wantSources);
    }
    osSystemTable.free(reply);
    return result;
}

// ReadExt and ReadSources adapt their parsers to the reader signature of RequestAndRead. Both
// ignore the last parameter, so their callers may pass null for it.
int ReadExt(OVS_PRINTER_INFO* printer, unsigned char* reply, int length, int*) {
    return mediaParseExtInfo(printer, reply, length);
}

int ReadSources(OVS_PRINTER_INFO* printer, unsigned char* reply, int length, int*) {
    return mediaApplySourceReply(printer, reply, length);
}

// Subtracts the margins from the paper size: a width of 2976 with 42 on the left and right gives
// 2892. It uses the stored reply as it stands and does not load media first. margins may be null.
int AreaFor(const OVS_JOB_ATTRIBUTES* attributes, int* width, int* height,
            OVS_LAYOUT_AREA* margins) {
    OVS_PRINTER_INFO* printer = nullptr;
    int result = Printer(&printer);
    if (result == 0) {
        result = CheckLanguage(printer);
    }
    if (result != 0) {
        return result;
    }
    int paperWidth = 0;
    int paperHeight = 0;
    OVS_LAYOUT_AREA area = {};
    result =
        mediaGetPrintArea(1, attributes, printer->storedReplyKind, printer->storedReply,
                          printer->storedReplyLength, &paperWidth, &paperHeight, &area, nullptr);
    if (result != 0) {
        return result;
    }
    // mediaGetPrintArea has checked that both fit an int.
    *width = static_cast<int>(int64_t{paperWidth} - area.left - area.right);
    *height = static_cast<int>(int64_t{paperHeight} - area.top - area.bottom);
    // The outputs are already written at this point, so after either of these two errors width and
    // height hold the computed values while margins is untouched. The width is judged first when
    // both are too small.
    if (*width <= 0) {
        return OVS_RC_NO_AREA_WIDTH;
    }
    if (*height <= 0) {
        return OVS_RC_NO_AREA_HEIGHT;
    }
    if (margins != nullptr) {
        *margins = area;
    }
    return 0;
}

// The kind of the stored reply doubles as the mark that supportedMedia is filled; the queries
// below load the media when it says none.
bool HasMedia(const OVS_PRINTER_INFO* printer) {
    return printer->storedReplyKind != OVS_STORED_NONE;
}

}  // namespace

// Applies a second reply to media that are already parsed, so within a load it has to come after
// the main reply.
int libLoadSourceInfo(OVS_PRINTER_INFO* printer) {
    return RequestAndRead(printer, USB_INFO_MEDIA_SOURCES, ReadSources, nullptr);
}

// Tries the extended reply first and the plain one only when the extended is not available. Any
// other failure ends the load without a second attempt.
int libLoadMediaInfo(OVS_PRINTER_INFO* printer) {
    if (!IsBidirectional()) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    int result = CheckLanguage(printer);
    if (result != 0) {
        return result;
    }
    // Old data goes before the new request, so that a new reply is never merged into the media of
    // an earlier load.
    discClearMedia(printer);
    int wantSources = 0;
    result = RequestAndRead(printer, USB_INFO_MEDIA_EXTENDED, ReadExt, nullptr);
    if (result == OVS_RC_NOT_AVAILABLE) {
        result = RequestAndRead(printer, USB_INFO_MEDIA, mediaParsePmReply, &wantSources);
        // Stays 0 unless the plain reply's parser asks for the sources, which then cost one more
        // request.
        if (result == 0 && wantSources != 0) {
            result = libLoadSourceInfo(printer);
        }
    }
    // All or nothing: a failure in the sources request also discards the media parsed just before,
    // so HasMedia cannot take a partial load for a complete one.
    if (result != 0) {
        discClearMedia(printer);
    }
    return result;
}

// A return of 0 means that the structure is filled, not that the printer answered: a failed status
// request comes back as kError with 102.
int ovsGetPrinterStatus(OVS_PRINTER_STATUS* status) {
    OvsLibraryLock lock;
    if (!IsBidirectional()) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    if (ovsLibrary.currentPrinter == nullptr) {
        return OVS_RC_NO_PRINTER;
    }
    if (status == nullptr) {
        return OVS_RC_NULL_STATUS;
    }
    return ReadStatus(status);
}

int ovsGetInkInfo(OVS_INK_LEVELS* levels) {
    OvsLibraryLock lock;
    if (ovsLibrary.currentPrinter == nullptr) {
        return OVS_RC_NO_PRINTER;
    }
    if (levels == nullptr) {
        return OVS_RC_NULL_INK_INFO;
    }
    OVS_INK_INFO info;
    int result = ReadInks(&info);
    if (result == 0) {
        // Copies only the leading part, so OVS_INK_LEVELS must match the start of OVS_INK_INFO and
        // be no larger. On failure the caller's structure is untouched.
        std::memcpy(levels, &info, sizeof(*levels));
    }
    return result;
}

int ovsGetInkSlots(OVS_INK_INFO* info) {
    OvsLibraryLock lock;
    if (ovsLibrary.currentPrinter == nullptr) {
        return OVS_RC_NO_PRINTER;
    }
    if (info == nullptr) {
        return OVS_RC_NULL_INK_SLOTS;
    }
    return ReadInks(info);
}

int ovsGetSupportedMedia(OVS_SUPPORTED_MEDIA* media) {
    OvsLibraryLock lock;
    if (!IsBidirectional()) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    if (printer == nullptr) {
        return OVS_RC_NO_PRINTER;
    }
    if (media == nullptr) {
        return OVS_RC_NULL_MEDIA;
    }
    // The first call loads the media; later ones are answered from the printer's record with no
    // traffic while a stored reply is present.
    if (!HasMedia(printer)) {
        int result = libLoadMediaInfo(printer);
        if (result != 0) {
            return result;
        }
    }
    *media = printer->supportedMedia;
    return 0;
}

int ovsGetPrintableArea(const OVS_JOB_ATTRIBUTES* attributes, int* width, int* height) {
    OvsLibraryLock lock;
    // AreaFor makes the initialization test, but a null attributes pointer never gets that far, so
    // the test is repeated here to let that code win.
    if (attributes == nullptr) {
        return ovsLibrary.initialized == 0 ? OVS_RC_NOT_INITIALIZED : OVS_RC_NULL_ARGUMENT;
    }
    if (width == nullptr) {
        return OVS_RC_NULL_AREA_WIDTH;
    }
    if (height == nullptr) {
        return OVS_RC_NULL_AREA_HEIGHT;
    }
    return AreaFor(attributes, width, height, nullptr);
}

int ovsGetPrintableAreaEx(const OVS_JOB_ATTRIBUTES* attributes, int* width, int* height,
                          OVS_LAYOUT_AREA* margins) {
    OvsLibraryLock lock;
    if (attributes == nullptr) {
        return ovsLibrary.initialized == 0 ? OVS_RC_NOT_INITIALIZED : OVS_RC_NULL_AREA_EX;
    }
    // The position in this array selects the code: null width gives OVS_RC_NULL_AREA_EX - 1,
    // height - 2, margins - 3. The order must match the numbering of the result codes.
    const void* outs[3] = {width, height, margins};
    for (int i = 0; i < 3; ++i) {
        if (outs[i] == nullptr) {
            return OVS_RC_NULL_AREA_EX - 1 - i;
        }
    }
    return AreaFor(attributes, width, height, margins);
}

int ovsGetLayouts(int paperSizeId, OVS_PAPER_AREA* areas) {
    OvsLibraryLock lock;
    OVS_PRINTER_INFO* printer = nullptr;
    int result = Printer(&printer);
    if (result != 0) {
        return result;
    }
    if (areas == nullptr) {
        return OVS_RC_NULL_LAYOUTS;
    }
    result = CheckLanguage(printer);
    if (result != 0) {
        return result;
    }
    // A failed load is not an error here; the list is then built without the printer's media.
    const bool loaded = HasMedia(printer) || libLoadMediaInfo(printer) == 0;
    // The list belongs to the printer record and is rebuilt on each call, so the previous one is
    // released before a builder fills it again.
    mediaFreePaperAreaList(&printer->paperAreas);
    if (loaded && printer->storedReplyKind == OVS_STORED_EXTENDED) {
        result = mediaBuildPaperAreaListFromExt(printer->storedReply, printer->storedReplyLength,
                                                OVS_RES_360, &printer->paperAreas);
    } else {
        result = mediaBuildPaperAreaList(loaded ? &printer->supportedMedia : nullptr, OVS_RES_360,
                                         &printer->paperAreas);
    }
    if (result != 0) {
        return result;
    }
    for (int i = 0; i < printer->paperAreas.count; ++i) {
        if (printer->paperAreas.areas[i].id == paperSizeId) {
            *areas = printer->paperAreas.areas[i];
            // OVS_RC_TABLE_AREAS is nonzero although *areas is filled: it tells the caller that
            // the values do not come from the printer.
            return loaded ? 0 : OVS_RC_TABLE_AREAS;
        }
    }
    return OVS_RC_BAD_PAPER_SIZE;
}

// All four pointers must be valid. When the media cannot be loaded the fallback limits are filled
// in and the load's error code is returned with them, so a nonzero result can still carry usable
// values.
int ovsGetPaperLimits(int resolution, int* minWidth, int* maxWidth, int* minHeight,
                      int* maxHeight) {
    OvsLibraryLock lock;
    OVS_PRINTER_INFO* printer = nullptr;
    int result = Printer(&printer);
    if (result == 0) {
        result = CheckLanguage(printer);
    }
    if (result != 0) {
        return result;
    }
    OVS_PAPER_TABLE_SELECTION selection;
    // Comes before the load, so a resolution refused here causes no request and leaves the outputs
    // untouched.
    result = mediaSelectPaperTable(resolution, &selection);
    if (result != 0) {
        return result;
    }
    // Holds a result code, so 0 means loaded. The maximum height is the same constant either way:
    // 440 * 36 = 15840 dots at 360 per inch.
    const int loaded = HasMedia(printer) ? 0 : libLoadMediaInfo(printer);
    *maxHeight = TenthInchToDots(kMaxHeight, resolution);
    if (loaded != 0) {
        *minWidth = TenthInchToDots(kFallbackMinWidth, resolution);
        *maxWidth = TenthInchToDots(kFallbackMaxWidth, resolution);
        *minHeight = TenthInchToDots(kFallbackMinHeight, resolution);
        return loaded;
    }
    const OVS_SUPPORTED_MEDIA& media = printer->supportedMedia;
    *minWidth = 0;
    *maxWidth = 0;
    *minHeight = 0;
    // In the minimums 0 means that no size was seen yet. Widths of 2976 and then 1440 take the
    // minimum from 0 to 2976 to 1440 and keep the maximum at 2976. With no usable size all three
    // stay 0 and the call still succeeds.
    for (int i = 0; i < media.sizeCount; ++i) {
        const int id = media.sizes[i].id;
        const OVS_PAPER_SIZE* row = mediaFindPaperSize(selection.table, id);
        // Sizes without a row in the table cannot be measured, and the user-defined size is left
        // out even if it has a row.
        if (row == nullptr || id == OVS_USER_PAPER_SIZE) {
            continue;
        }
        // Table rows are scaled to the requested resolution: a row width of 1488 with multiplier 2
        // counts as 2976 dots.
        const int width = row->width * selection.multiplier;
        const int height = row->height * selection.multiplier;
        *minWidth = *minWidth == 0 || width < *minWidth ? width : *minWidth;
        *maxWidth = width > *maxWidth ? width : *maxWidth;
        *minHeight = *minHeight == 0 || height < *minHeight ? height : *minHeight;
    }
    return 0;
}

// The three reserved calls take no lock and touch no state, so they answer the same before
// initialization and during a job.
int ovsReservedCallA(void) {
    return OVS_RC_NOT_SUPPORTED;
}

int ovsReservedCallB(void) {
    return OVS_RC_NOT_SUPPORTED;
}

int ovsReservedCallC(void) {
    return OVS_RC_NOT_SUPPORTED;
}
