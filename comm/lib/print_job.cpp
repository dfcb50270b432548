// Print jobs: start and end of a job and of its pages, raster lines, JPEG
// chunks and raw data, cancel and continue.
#include <cstring>

#include "comm/lib/discovery.h"
#include "comm/lib/print_api.h"
#include "comm/lib/print_private.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/usb.h"

namespace {

// Result of libSendRaster once printHeight lines are counted and no more fit on the page.
constexpr int kPageFull = 41;
// Exclusive limit: a chunk's length travels in two bytes, so 65535 is the largest that fits.
constexpr int kMaxJpegChunk = 65536;
constexpr int kEmptyJpegCommands = 1000;
constexpr int kPendingRetries = 5;
constexpr int kContinuePolls = 3;
// With kContinuePolls this bounds the sleeping in ContinueNoLock to 3 * 2000 ms, six seconds.
constexpr unsigned int kContinuePollMs = 2000;
constexpr int kLineHeader = 17;  // ESC, command, length, "dsnd", column, line, flag, length
constexpr unsigned char kPageCommand = 0x70;
constexpr unsigned char kEndJobCommand = 0x6A;
constexpr unsigned char kDataCommand = 0x64;
constexpr int kDiscTypeFirst = 91;
constexpr int kDiscTypeLast = 93;
// The printer errors after which a job may continue.
constexpr int kContinuableError1 = 7;
constexpr int kContinuableError2 = 12;

// Returns a reference to the shared job state, not a copy; what is written through it is seen by
// the status queries too.
OVS_JOB_STATE& Job() {
    return ovsLibrary.job;
}

// The printer stays current after a job, and so does its binding.
void ClearKeepingOps() {
    // Saved across the clear and put back, so the next ChoosePrinter finds open set and need not
    // bind the same printer again.
    const OVS_JOB_OPS ops = ovsLibrary.jobOps;
    libClearJobState();
    ovsLibrary.jobOps = ops;
}

bool IsBidirectional() {
    return (ovsLibrary.initFlags & OVS_INIT_BIDIRECTIONAL) != 0;
}

// On these printers each page is a job of its own on the wire: EndPageNoLock sends a job end
// instead of a page end, and BeginPageNoLock reopens the connection and sends the header again.
bool Reconnects() {
    return cmnGetJobQuirk() == 2;
}

// Raw data carries its own commands: no header, page or job commands.
bool IsRawJob() {
    return ovsLibrary.job.dataMode == OVS_DATA_RAW;
}

bool IsNetwork(const OVS_PRINTER_INFO* printer) {
    return (printer->kind & OVS_TRANSPORT_MASK) != OVS_KIND_USB;
}

// Transport failures reach the job's caller as -1003.
int JobCode(int result) {
    if (result == OVS_RC_COMM_ERROR || result == OVS_RC_OPEN_FAILED) {
        // From here on page and data calls answer OVS_RC_NOT_READY without trying to write, until
        // ContinueNoLock or a begin with a given printer sets the flag again.
        ovsLibrary.connectionAlive = 0;
        return OVS_RC_NOT_READY;
    }
    return result;
}

int Write(const PrintBytes& bytes) {
    int sent = 0;
    return JobCode(libWritePaced(bytes.data(), static_cast<int>(bytes.size()), &sent, 1));
}

// Builds the header, language entry and job setup in this order and sends them as one write.
// OpenJob calls it, and BeginPageNoLock before pages on reconnecting printers.
int SendJobHeader() {
    PrintBytes header;
    OVS_LOCAL_TIME now;
    // A missing or failing clock is no error; the header is then built without a time and the
    // unset structure is not read.
    const bool withTime = osSystemTable.localTime != nullptr && osSystemTable.localTime(&now) == 0;
    libPutRemoteHeader(&header, Job(), ovsLibrary.paperPath, withTime ? &now : nullptr);
    libPutLanguageEntry(&header, Job().dataMode == OVS_DATA_JPEG);
    libPutJobSetup(&header, Job(), cmnNeedsZcmprjEntry() != 0);
    return Write(header);
}

int SendPageStart() {
    PrintBytes start;
    libPutCommand(&start, kPageCommand, "sttp", {});
    return Write(start);
}

// The "endp" value: 0, or on double-sided jobs (not on disc media) one less
// than the side countdown, which runs 2, 1, 2, 1 ...
int PageEndValue() {
    // Calling this moves the countdown, so it may run only once per page end. From 2 it returns 1
    // and leaves 1, then returns 0 and goes back to 2. A resumed page end takes the saved value
    // instead of calling it again.
    OVS_JOB_STATE& job = Job();
    const int type = job.attributes.mediaTypeId;
    if (job.attributes.doubleSided == 0 || (type >= kDiscTypeFirst && type <= kDiscTypeLast)) {
        return 0;
    }
    const int value = job.sideCountdown - 1;
    job.sideCountdown = job.sideCountdown == 1 ? 2 : job.sideCountdown - 1;
    return value;
}

int SendPageEnd(int value) {
    PrintBytes end;
    libPutCommand(&end, kPageCommand, "endp", {static_cast<unsigned char>(value)});
    return Write(end);
}

// Compares byte by byte, so white must be one value repeated through all bytes of a pixel. A count
// of 0 counts as white.
bool IsWhite(const unsigned char* bytes, int count, int white) {
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != white) {
            return false;
        }
    }
    return true;
}

// Data left over from an earlier write goes first, otherwise the printer would get the bytes out
// of order. length is in bytes.
int SendRaw(const unsigned char* data, int length) {
    int result = JobCode(libSendPending());
    if (result != 0) {
        return result;
    }
    int sent = 0;
    return JobCode(libWritePaced(data, length, &sent, 1));
}

int CheckSendArguments(const unsigned char* data, int width, const int* lines) {
    if (data == nullptr) {
        return OVS_RC_NULL_DATA;
    }
    if (lines == nullptr) {
        return OVS_RC_NULL_SIZE;
    }
    const bool jpeg = Job().dataMode == OVS_DATA_JPEG;
    // A JPEG job may pass width 0, which libSendJpeg turns into its empty chunk; the other modes
    // need at least 1. lines must not be null even in the modes that do not use it.
    if (width < 0 || (!jpeg && width == 0)) {
        return OVS_RC_ZERO_LENGTH;
    }
    return 0;
}

// width means pixels per line for raster and palette data but a byte count for JPEG and raw.
// *lines is updated only by raster and palette sends; the others leave it alone on success.
int SendData(const unsigned char* data, int width, int* lines) {
    int result = CheckSendArguments(data, width, lines);
    if (result != 0) {
        return result;
    }
    OVS_JOB_STATE& job = Job();
    // Zeroing *lines on these refusals tells the caller that no line was taken.
    if (job.phase != OVS_JOB_OPEN || ovsLibrary.connectionAlive == 0) {
        *lines = 0;
        return OVS_RC_NOT_READY;
    }
    if (job.pageOpen == 0) {
        *lines = 0;
        return OVS_RC_NO_PAGE;
    }
    switch (job.dataMode) {
        case OVS_DATA_RASTER:
        case OVS_DATA_PALETTE:
            return libSendRaster(data, width, lines);
        case OVS_DATA_JPEG:
            return libSendJpeg(data, width);
        default:
            return SendRaw(data, width);
    }
}

// One line of the page's white, so that an empty page still prints.
int SendWhiteLine() {
    OVS_JOB_STATE& job = Job();
    // The job's begin has checked that a line fits its buffers.
    const size_t bytes =
        static_cast<size_t>(job.printWidth) * static_cast<size_t>(job.bytesPerPixel);
    PrintBytes white(bytes, static_cast<unsigned char>(job.whiteValue));
    const int count = job.printWidth;
    // White lines are counted without being sent, so linesSent may stand at the page's end here.
    // libSendRasterLine uses it as the row number, and 0 puts this line at the top.
    job.linesSent = 0;
    return libSendRasterLine(white.data(), count);
}

bool IsRasterJob() {
    return Job().dataMode == OVS_DATA_RASTER || Job().dataMode == OVS_DATA_PALETTE;
}

// The caller must hold the library lock. The order is fixed: pending data, the white line of an
// empty page, then the page end; a failure skips the rest and leaves the page open.
int EndPageNoLock() {
    OVS_JOB_STATE& job = Job();
    if (job.phase != OVS_JOB_OPEN) {
        return OVS_RC_NO_JOB;
    }
    if (job.pageOpen == 0) {
        return OVS_RC_NO_PAGE;
    }
    if (ovsLibrary.connectionAlive == 0) {
        return OVS_RC_NOT_READY;
    }
    int result = JobCode(libSendPending());
    // pageWhite is still set when libSendRaster found nothing but white, or was not called at all
    // for this page.
    if (result == 0 && IsRasterJob() && job.pageWhite != 0) {
        result = SendWhiteLine();
    }
    if (result == 0 && !IsRawJob()) {
        const int value = PageEndValue();
        // Saved before sending, so that ContinueNoLock can repeat the page end with the same value
        // although the countdown has already moved.
        job.interruptedArgument = value;
        result = Reconnects() ? libSendJobEnd() : SendPageEnd(value);
    }
    if (result != 0) {
        // 2 marks an interrupted page end for ContinueNoLock; 1, set in BeginPageNoLock, marks an
        // interrupted page start.
        job.interruptedOperation = 2;
        return result;
    }
    job.pageOpen = 0;
    job.interruptedOperation = 0;
    // The count decides whether a reconnecting printer is reopened and whether a double-sided job
    // needs a blank side.
    ++job.pagesEnded;
    return 0;
}

int BeginPageNoLock() {
    OVS_JOB_STATE& job = Job();
    if (job.phase != OVS_JOB_OPEN) {
        return OVS_RC_NO_JOB;
    }
    if (job.pageOpen != 0) {
        return OVS_RC_PAGE_OPEN;
    }
    if (ovsLibrary.connectionAlive == 0) {
        return OVS_RC_NOT_READY;
    }
    int result = 0;
    // The first page uses the connection that OpenJob made; only later pages need a reopen.
    if (Reconnects() && job.pagesEnded > 0 && ovsLibrary.jobOps.reopen != nullptr) {
        result = JobCode(ovsLibrary.jobOps.reopen(ovsLibrary.currentPrinter, ovsLibrary.initFlags));
    }
    if (result == 0) {
        result = JobCode(libSendPending());
    }
    // The previous page was closed with a job end on these printers, so the header has to go out
    // again ahead of the page start.
    if (result == 0 && Reconnects() && !IsRawJob()) {
        result = SendJobHeader();
    }
    if (result == 0 && !IsRawJob()) {
        result = SendPageStart();
    }
    // The page stays closed, and ContinueNoLock runs this whole function again, the reopen
    // included.
    if (result != 0) {
        job.interruptedOperation = 1;
        return result;
    }
    job.interruptedOperation = 0;
    job.pageOpen = 1;
    // A page counts as white until libSendRaster has sent a line with something on it.
    job.pageWhite = 1;
    job.linesSent = 0;
    return 0;
}

// The printer must be idle (state 16) before a job, and without warning 1
// for raw mode 2.
int CheckPrinterReady(OVS_PRINTER_INFO* printer, const OVS_JOB_ATTRIBUTES& attributes) {
    // With no way to ask the printer the job is let through unchecked.
    if (!IsBidirectional() || ovsLibrary.jobOps.getStatusEx == nullptr) {
        return 0;
    }
    OVS_STATUS status;
    int printing = 0;
    int ended = 0;
    if (ovsLibrary.jobOps.getStatusEx(printer, &status, &printing, &ended) != 0 ||
        status.state != 16) {
        return OVS_RC_NOT_READY;
    }
    // The mask 2 is bit number 1, the same warning that ReadState in print_info.cpp reports as
    // error 108 in raw mode 2.
    if (attributes.rawMode == 2 && (status.warnings & 2) != 0) {
        return OVS_RC_NOT_READY;
    }
    return 0;
}

// A null given means the current printer. A given one becomes current at once, before its
// operations are bound and its language is checked.
int ChoosePrinter(const _tagOVS_PRINTER_* given, OVS_PRINTER_INFO** printer) {
    *printer = ovsLibrary.currentPrinter;
    if (given != nullptr) {
        *printer = discLookupPrinter(given);
        if (*printer == nullptr) {
            return OVS_RC_NO_PRINTER;
        }
        ovsLibrary.currentPrinter = *printer;
        ovsLibrary.connectionAlive = 1;
        cmnSetModelPrinter(*printer);
        int result = discBindJobOps(*printer, &ovsLibrary.jobOps);
        if (result != 0) {
            return result;
        }
    }
    if (*printer == nullptr) {
        return OVS_RC_NO_PRINTER;
    }
    // An empty open entry marks a printer that was made current without a binding, so it is bound
    // on its first job.
    if (ovsLibrary.jobOps.open == nullptr) {
        int result = discBindJobOps(*printer, &ovsLibrary.jobOps);
        if (result != 0) {
            return result;
        }
    }
    const int language = (*printer)->language;
    return language == OVS_LANG_ZCMPR || language == OVS_LANG_ZCMPL2 ? 0
                                                                     : OVS_RC_LANGUAGE_UNSUPPORTED;
}

int OpenJob(OVS_PRINTER_INFO* printer) {
    OVS_JOB_STATE& job = Job();
    // Any phase but OVS_JOB_OPEN makes the page and data calls refuse, so none can slip in before
    // the header is out. On failure the phase stays here and ovsBeginJob clears it.
    job.phase = OVS_JOB_STARTING;
    cmnSetJobMode(job.dataMode);
    int result = 0;
    if (IsRasterJob()) {
        result = libMakeLineBuffers();
    }
    if (result == 0 && ovsLibrary.jobOps.open != nullptr) {
        result = JobCode(ovsLibrary.jobOps.open(printer, ovsLibrary.initFlags));
    }
    if (result != 0) {
        return result;
    }
    job.printPermitted = 1;
    // Makes the first side of a double-sided job end with the value 1 and the second with 0.
    job.sideCountdown = 2;
    // A JPEG job on a reconnecting printer gets its header from BeginPageNoLock instead, and
    // headerSent is not set for it here. ovsCancelJob hands that flag to the reset.
    if (!IsRawJob() && !(Reconnects() && job.dataMode == OVS_DATA_JPEG)) {
        result = SendJobHeader();
        job.headerSent = result == 0 ? 1 : 0;
    }
    // The connection is open by now and ovsBeginJob only clears the state, so it has to be closed
    // here.
    if (result != 0) {
        ovsLibrary.jobOps.close(printer, ovsLibrary.initFlags);
        return result;
    }
    job.phase = OVS_JOB_OPEN;
    return 0;
}

// A blank back side for a double-sided job that ends on a front side.
int AddBlankSide() {
    // Uses the ordinary page start and end, so the side countdown and pagesEnded move as for a
    // real page: after 3 pages this becomes the fourth and the count is even.
    int result = BeginPageNoLock();
    if (result == 0) {
        result = SendWhiteLine();
    }
    if (result == 0) {
        result = EndPageNoLock();
    }
    return result;
}

int ContinueNoLock() {
    OVS_JOB_STATE& job = Job();
    if (job.phase != OVS_JOB_OPEN) {
        return OVS_RC_NO_JOB;
    }
    if (!IsBidirectional()) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    // Only these two errors have the printer itself told to continue; after any other the job just
    // resumes its interrupted step.
    if (job.lastError == kContinuableError1 || job.lastError == kContinuableError2) {
        discSendContinue();
        if (IsNetwork(ovsLibrary.currentPrinter)) {
            // Stops early once the status check returns 0. Running out of polls is not an error;
            // the resumed step below then reports any failure itself.
            for (int poll = 0; poll < kContinuePolls && libCheckStatus() != 0; ++poll) {
                cmnSleepMs(kContinuePollMs, &osSystemTable);
            }
        }
    }
    // Has to be set before the switch, because BeginPageNoLock refuses to work while the
    // connection counts as lost.
    ovsLibrary.connectionAlive = 1;
    switch (job.interruptedOperation) {
        case 1:
            return BeginPageNoLock();
        case 2: {
            // A failure here or in the page end leaves interruptedOperation at 2, so the caller
            // can continue once more.
            const int result = JobCode(libSendPending());
            if (result != 0) {
                return result;
            }
            const int sent = SendPageEnd(job.interruptedArgument);
            if (sent == 0) {
                // The same bookkeeping as at the end of EndPageNoLock, which returned before
                // reaching it.
                job.pageOpen = 0;
                job.interruptedOperation = 0;
                ++job.pagesEnded;
            }
            return sent;
        }
        default:
            return JobCode(libSendPending());
    }
}

}  // namespace

int libSendRaster(const unsigned char* data, int width, int* lines) {
    OVS_JOB_STATE& job = Job();
    // With printHeight 4000 and linesSent 3990, a request for 50 lines takes 10 and returns 0 with
    // *lines at 10; the next call returns kPageFull.
    const int left = job.printHeight - job.linesSent;
    // *lines carries the request in and the count of lines taken out, so it is read before being
    // zeroed.
    const int asked = *lines;
    *lines = 0;
    if (left <= 0) {
        return kPageFull;
    }
    int result = JobCode(libSendPending());
    if (result != 0) {
        return result;
    }
    const int count = asked < left ? asked : left;
    const int pixelSize = job.bytesPerPixel;
    for (int line = 0; line < count; ++line) {
        const unsigned char* pixels = nullptr;
        const int columns =
            libClipRasterLine(data + static_cast<size_t>(line) * width * pixelSize, width, &pixels);
        // A white line is not sent, only counted; the next sent line carries its own row number,
        // which accounts for the gap. columns is 0 or less when the line ends before the column
        // offset.
        if (columns > 0 && !IsWhite(pixels, columns * pixelSize, job.whiteValue)) {
            result = libSendRasterLine(pixels, columns);
            // The failed line is not counted: *lines and linesSent stop at the lines before it.
            if (result != 0) {
                return result;
            }
            job.pageWhite = 0;
        }
        ++job.linesSent;
        ++*lines;
    }
    return 0;
}

// Width 3000 with offset 40 leaves 2960 pixels, cut to a printWidth of 2900. The result can be 0
// or negative for a narrow line, and the pointer must not be read then.
int libClipRasterLine(const unsigned char* line, int width, const unsigned char** clipped) {
    const OVS_JOB_STATE& job = Job();
    *clipped = line + job.columnOffset * job.bytesPerPixel;
    const int inside = width - job.columnOffset;
    return inside < job.printWidth ? inside : job.printWidth;
}

// count is in pixels. The row comes from linesSent, so the caller must advance that only after
// this call.
int libSendRasterLine(const unsigned char* pixels, int count) {
    OVS_JOB_STATE& job = Job();
    const int pixelSize = job.bytesPerPixel;
    const int raw = count * pixelSize;
    unsigned char* command = job.lineBuffers[0];
    unsigned char* coded = job.lineBuffers[1];
    // The last argument is the room given to the compressor: the raw size of a full line plus 256
    // bytes. A negative result means the line goes out uncompressed, with flag 0.
    const int codedLength =
        libCompressRun(pixels, count, pixelSize, coded, job.printWidth * pixelSize + 256);
    const bool useCoded = codedLength >= 0;
    const int length = useCoded ? codedLength : raw;
    const unsigned char* data = useCoded ? coded : pixels;
    // The 7 covers column, line, flag and length, 2 + 2 + 1 + 2 bytes. This count is written low
    // byte first, the line and length fields high byte first: for 300 data bytes it is 307, sent
    // as 33 01 00 00, and the length as 01 2C.
    const unsigned int parameters = static_cast<unsigned int>(length + 7);
    const unsigned char header[kLineHeader] = {
        0x1B,
        kDataCommand,
        static_cast<unsigned char>(parameters),
        static_cast<unsigned char>(parameters >> 8),
        static_cast<unsigned char>(parameters >> 16),
        static_cast<unsigned char>(parameters >> 24),
        'd',
        's',
        'n',
        'd',
        0,
        0,
        static_cast<unsigned char>(job.linesSent >> 8),
        static_cast<unsigned char>(job.linesSent),
        static_cast<unsigned char>(useCoded ? 1 : 0),
        static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length),
    };
    // Header and data are joined in the first line buffer so that they leave in one write; it
    // needs room for 17 bytes more than the data.
    std::memcpy(command, header, kLineHeader);
    std::memcpy(command + kLineHeader, data, static_cast<size_t>(length));
    int sent = 0;
    return JobCode(libWritePaced(command, kLineHeader + length, &sent, 1));
}

int libSendJpeg(const unsigned char* data, int length) {
    OVS_JOB_STATE& job = Job();
    const OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    if (length >= kMaxJpegChunk) {
        return OVS_RC_JPEG_TOO_LARGE;
    }
    // Added as long long so that a sum near the int limit cannot wrap. The flag makes the status
    // query report error 107; the single-chunk limit above does not set it.
    if (static_cast<long long>(job.jpegBytesSent) + length > printer->jpegSizeLimit) {
        job.jpegTooLarge = 1;
        return OVS_RC_JPEG_TOO_LARGE;
    }
    int result = JobCode(libSendPending());
    if (result != 0) {
        return result;
    }
    PrintBytes chunk;
    // An empty chunk becomes 1000 commands with a zero length in one write, and adds nothing to
    // the byte count.
    if (length == 0) {
        for (int i = 0; i < kEmptyJpegCommands; ++i) {
            libPutCommand(&chunk, kDataCommand, "jsnd", {0, 0});
        }
    } else {
        PrintBytes parameters(static_cast<size_t>(length) + 2);
        // High byte first: a length of 300 is sent as 01 2C ahead of the data.
        parameters[0] = static_cast<unsigned char>(length >> 8);
        parameters[1] = static_cast<unsigned char>(length);
        std::memcpy(parameters.data() + 2, data, static_cast<size_t>(length));
        libPutCommand(&chunk, kDataCommand, "jsnd", parameters);
    }
    // Counted before the write, so a chunk whose write fails still uses up part of the size limit.
    job.jpegBytesSent += static_cast<unsigned int>(length);
    return Write(chunk);
}

// Sent once per job from libEndJobNoLock, or once per page from EndPageNoLock on reconnecting
// printers.
int libSendJobEnd(void) {
    PrintBytes end;
    libPutCommand(&end, kEndJobCommand, "endj", {});
    libPutRemoteEnd(&end, Job());
    return Write(end);
}

// Results of the closing steps are ignored, so a dead connection cannot keep a job from being
// ended: with any job begun it closes, clears the state and returns 0. The caller holds the lock.
int libEndJobNoLock(void) {
    OVS_JOB_STATE& job = Job();
    if (job.phase == OVS_JOB_NONE) {
        return OVS_RC_NO_JOB;
    }
    OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    if (job.phase == OVS_JOB_OPEN) {
        // Ended first so that the page is in pagesEnded when the odd count is tested below.
        if (job.pageOpen != 0) {
            EndPageNoLock();
        }
        // The blank side is a white raster line; raw data brings its own sides.
        if (IsRasterJob() && job.attributes.doubleSided != 0 && job.pagesEnded % 2 == 1) {
            AddBlankSide();
        }
        // On reconnecting printers EndPageNoLock has already sent a job end with each page.
        if (!Reconnects() && !IsRawJob()) {
            libSendJobEnd();
        }
        // Gives leftover data up to five tries before the close, and stops at once when the job
        // was cancelled.
        for (int retry = 0; retry < kPendingRetries && job.pendingData != nullptr; ++retry) {
            if (libSendPending() == OVS_RC_CANCELLED) {
                break;
            }
        }
    }
    if (ovsLibrary.jobOps.close != nullptr && printer != nullptr) {
        ovsLibrary.jobOps.close(printer, ovsLibrary.initFlags);
    }
    ClearKeepingOps();
    return 0;
}

int ovsBeginJob(const OVS_JOB_ATTRIBUTES* attributes, const _tagOVS_PRINTER_* printer) {
    OvsLibraryLock lock;
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    // Comes before ChoosePrinter, which would otherwise switch the printer and its binding under a
    // running job.
    if (Job().phase != OVS_JOB_NONE) {
        return OVS_RC_JOB_OPEN;
    }
    if (attributes == nullptr) {
        return OVS_RC_NULL_ARGUMENT;
    }
    OVS_PRINTER_INFO* current = nullptr;
    int result = ChoosePrinter(printer, &current);
    if (result == 0) {
        result = CheckPrinterReady(current, *attributes);
    }
    if (result == 0 && attributes->dataMode == OVS_DATA_JPEG && (current->capabilities & 2) == 0) {
        result = OVS_RC_BAD_DATA_MODE;
    }
    // OpenJob receives only the printer and reads everything else from the job state, so the
    // attributes have to be checked before it runs.
    if (result == 0) {
        result = libCheckJobAttributes(attributes);
    }
    if (result == 0) {
        result = OpenJob(current);
    }
    if (result != 0) {
        // Brings the phase back from OVS_JOB_STARTING, without which the next begin would be
        // refused as a job already open.
        ClearKeepingOps();
    }
    return result;
}

int ovsBeginPage(void) {
    OvsLibraryLock lock;
    return BeginPageNoLock();
}

int ovsSendData(const unsigned char* data, int width, int* lines) {
    OvsLibraryLock lock;
    return SendData(data, width, lines);
}

// The block's own lines field is request and result at once, so a caller that reuses the block has
// to set it again.
int ovsSendBlock(OVS_DATA_BLOCK* block) {
    if (block == nullptr) {
        return OVS_RC_NULL_DATA;
    }
    OvsLibraryLock lock;
    return SendData(block->data, block->width, &block->lines);
}

int ovsEndPage(int /*reserved*/) {
    OvsLibraryLock lock;
    return EndPageNoLock();
}

int ovsEndJob(void) {
    OvsLibraryLock lock;
    return libEndJobNoLock();
}

int ovsCancelJob(int /*reserved*/) {
    OvsLibraryLock lock;
    if (!IsBidirectional()) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    OVS_JOB_STATE& job = Job();
    // Nothing has to be reset on the printer in this case. A job that is not open is cleared, and
    // having no job at all also counts as success.
    if (job.phase != OVS_JOB_OPEN) {
        libEndJobNoLock();
        return 0;
    }
    int result = 0;
    if (ovsLibrary.jobOps.reset != nullptr) {
        result = ovsLibrary.jobOps.reset(ovsLibrary.currentPrinter, job.headerSent);
    }
    // Set before the job is ended, so the closing steps already run with the request in place. The
    // job is torn down even if the reset failed; only the return value tells of that.
    job.cancelRequested = 1;
    libEndJobNoLock();
    return result == 0 ? 0 : OVS_RC_RESET_FAILED;
}

int ovsContinueJob(void) {
    OvsLibraryLock lock;
    return ContinueNoLock();
}
