// The colour page-printer driver: bands of raster lines as ZCM/PAGE commands.
#include "comm/lib/colour_page_driver.h"

#include <cstring>
#include <initializer_list>

#include "comm/lib/band_compressor.h"
#include "comm/lib/common.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"

namespace {

// Collects raster lines into bands and sends each band as a positioning and size command followed
// by its data. True-colour jobs gather up to 64 lines and compress them, while palette jobs send
// each line raw as a band of one. InitJob must run first because it picks the mode and allocates
// the buffers. StartJob, then StartPage, Line and EndPage for each page, and finally EndJob build
// on that state. A failed band send leaves the band held, and the next page, line or job-end call
// finishes it before doing anything new.
constexpr int kMode20 = BANDC_MODE_20;
constexpr unsigned int kOwnBufferSize = 256;
constexpr char kGs = 0x1D;
constexpr char kFormFeed = 0x0C;

// The band being collected; one per job.
struct BandState {
    int mode;       // 0 palette lines one by one, 20 compressed bands
    int bandWidth;  // the printable width in pixels
    int lineWidth;  // pixels of the band's lines
    int lineCount;
    unsigned int compressedSize;
    unsigned char* compressed;  // from the compressor, freed once sent
    // Bytes from one stored line to the next: the line's length padded to a multiple of 4, which
    // is the row layout the compressor expects.
    unsigned int slotSize;
    unsigned int bufferSize;
    unsigned char* buffer;
    // Gives the data size of an uncompressed band. Compressed bands use compressedSize instead.
    unsigned int total;  // bytes stored
    // Survives ResetBand and page changes; only InitJob clears it. SendBand uses it to put "ecrI"
    // between bands.
    int started;         // a band went out in this job
    int pending;         // its command went out, its data not yet
    int held;            // a send failed: the band waits to be completed
};

BandState s_band;
// In mode 20 its bytes are the band buffer itself, so any command written overwrites stored lines
// from slot 0 upward. Commands may therefore be built only when no uncompressed lines are waiting,
// which is why EndPage must come before the next StartPage or EndJob.
PGCMN_COMMAND_BUFFER s_command;
int s_pageCount;
int s_position;  // lines sent on the page, in dots

unsigned int RoundUp4(unsigned int bytes) {
    return (bytes + 3) / 4 * 4;
}

bool IsPalette() {
    return pgcmnJob.job.dataMode == OVS_DATA_PALETTE;
}

// Grows the command buffer; in mode 20 the band buffer follows it.
int EnsureCapacity(PGCMN_COMMAND_BUFFER* buffer, unsigned int more) {
    if (buffer->length + more <= buffer->capacity && buffer->bytes != nullptr) {
        return OVS_RC_OK;
    }
    const unsigned int capacity = pgcmnGrownCapacity(buffer->length, more);
    buffer->bytes =
        static_cast<unsigned char*>(cmnRealloc(buffer->bytes, buffer->capacity, capacity));
    buffer->capacity = buffer->bytes != nullptr ? capacity : 0;
    // Growing may move the shared memory, so the band's pointer and size must follow. If the
    // allocation fails, the band buffer becomes null too and Line then answers OVS_RC_NO_JOB.
    if (buffer->link != nullptr) {
        BandState* band = static_cast<BandState*>(buffer->link);
        band->buffer = buffer->bytes;
        band->bufferSize = buffer->capacity;
    }
    return buffer->bytes != nullptr ? OVS_RC_OK : OVS_RC_NO_MEMORY;
}

// Appends GS-led commands to the job's command buffer.
int Commands(std::initializer_list<const char*> texts) {
    return pgcmnAppendCommands(&s_command, EnsureCapacity, texts);
}

int SendCommands() {
    return s_command.length == 0 ? OVS_RC_OK : pgcmnSend(s_command.bytes, s_command.length);
}

int ResolutionCommands() {
    const int dpi = pgcmnResolutionDpi(pgcmnJob.job.resolution);
    // The unit is a fraction of 7200: 600 dpi gives 7200 / 600 = 12, written as "0;.12muE".
    int result = pgcmnAppendFormat(&s_command, EnsureCapacity, "%c0;.%dmuE", kGs, 7200 / dpi);
    for (int plane = 3; plane >= 0 && result == OVS_RC_OK; --plane) {
        result = pgcmnAppendFormat(&s_command, EnsureCapacity, "\x1d%d;%d;%ddrE", plane, dpi, dpi);
    }
    return result;
}

// Each 3-byte palette entry goes out as 4 bytes, in reversed order with a zero behind it. A
// palette of 768 bytes has 256 entries and is announced as 1024 bytes. The division drops an
// incomplete entry at the end.
int PaletteCommand() {
    const int entries = pgcmnJob.job.paletteLength / 3;
    int result =
        pgcmnAppendFormat(&s_command, EnsureCapacity, "\x1d%d;0;2;256;256plr{E", entries * 4);
    for (int i = 0; i < entries && result == OVS_RC_OK; ++i) {
        const unsigned char* entry = pgcmnJob.job.palette + i * 3;
        const unsigned char reversed[4] = {entry[2], entry[1], entry[0], 0};
        result = pgcmnAppend(&s_command, EnsureCapacity, reversed, sizeof(reversed));
    }
    return result;
}

const unsigned char* BandData(unsigned int* size) {
    if (s_band.mode == kMode20) {
        *size = s_band.compressedSize;
        return s_band.compressed;
    }
    *size = s_band.total;
    return s_band.buffer;
}

// Frees the compressed copy and empties the band, but keeps the line buffer, the mode and the
// started flag for the next band.
void ResetBand() {
    if (s_band.compressed != nullptr) {
        osSystemTable.free(s_band.compressed);
        s_band.compressed = nullptr;
    }
    s_band.compressedSize = 0;
    s_band.total = 0;
    s_band.lineCount = 0;
    s_band.pending = 0;
    s_band.held = 0;
}

// Writes the band's command and hands it and the band's data to the paced
// writer. The pending flag marks a band whose data has not been started.
int SendBand() {
    // Overwriting the shared buffer is harmless to the band here: in mode 20 the data to send is
    // already in the separate compressed buffer, and in palette mode the commands have their own
    // memory.
    s_command.length = 0;
    int result = s_band.started ? Commands({"ecrI"}) : OVS_RC_OK;
    s_band.started = 1;
    const int width = s_band.lineWidth;
    const int lines = s_band.lineCount;
    if (result == OVS_RC_OK) {
        // A compressed band of 64 lines, 4800 pixels wide, at position 128 gives "0X", "128Y" and
        // "2;102;0;20;4800;64;4800;64;0scrI", each behind a GS.
        result = pgcmnAppendFormat(&s_command, EnsureCapacity, "%c0X%c%dY%c%s%s%d;%d;%d;%d;0%s",
                                   kGs, kGs, s_position, kGs, IsPalette() ? "2;204;0;" : "2;102;0;",
                                   s_band.mode == kMode20 ? "20;" : "0;", width, lines, width,
                                   lines, "scrI");
    }
    if (result == OVS_RC_OK) {
        result = s_band.mode == kMode20
                     ? pgcmnAppendFormat(&s_command, EnsureCapacity, "\x1d%u;%dcr{I",
                                         s_band.compressedSize, lines)
                     : pgcmnAppendFormat(&s_command, EnsureCapacity, "\x1d%u;%dcu{I", s_band.total,
                                         lines);
    }
    if (result != OVS_RC_OK) {
        return result;
    }
    result = pgcmnSend(s_command.bytes, s_command.length);
    // Set even when the command's send failed, so that FinishHeldSend knows the data must still
    // follow. It is cleared once the data has been handed over, even if that send fails, because
    // starting the data again would print it twice.
    s_band.pending = 1;
    if (result == OVS_RC_OK) {
        unsigned int size = 0;
        const unsigned char* data = BandData(&size);
        result = pgcmnSend(data, size);
        s_band.pending = 0;
    }
    return result;
}

// Compresses the band's lines (mode 20) into its compressed bytes.
int CompressBand() {
    const BANDC_REGION band = {0, 0, s_band.lineWidth, s_band.lineCount};
    const BANDC_IMAGE image = {s_band.lineWidth, s_band.lineCount, 8 * pgcmnJob.bytesPerPixel};
    // Lines fill the slots from the last one down, so a short band occupies the end of the buffer.
    // With 10 lines they are in slots 63 to 54, and the data starts at slot 64 - 10 = 54. The
    // positive image height tells the compressor that the rows are bottom-up.
    const unsigned char* first =
        s_band.buffer +
        static_cast<size_t>(PGCOLOR_BAND_LINES - s_band.lineCount) * s_band.slotSize;
    unsigned int mode = 0;
    s_band.compressed = bandcCompressBand(&band, &image, first, kMode20 << BANDC_MODE_SHIFT, &mode,
                                          &s_band.compressedSize);
    return s_band.compressed != nullptr ? OVS_RC_OK : OVS_RC_NO_MEMORY;
}

// Sends the band's lines, moves the vertical position past them, and starts
// a new band; after a failed send the band is held until it is completed.
// A band that cannot be compressed is dropped with -1001.
int CloseBand() {
    int result = s_band.mode == kMode20 ? CompressBand() : OVS_RC_OK;
    const bool compressed = result == OVS_RC_OK;
    if (compressed) {
        result = SendBand();
    }
    // The position advances even when the band is dropped or held, so later bands keep their place
    // on the page.
    s_position += s_band.lineCount;
    if (result == OVS_RC_OK || !compressed) {
        ResetBand();
    } else {
        // The band's bytes must stay in place until FinishHeldSend has handed them over, so
        // nothing is reset here.
        s_band.held = 1;
    }
    return result;
}

// Hands over what a failed send left behind: the paced writer's pending
// bytes, then the band's data when its command went out without it. A held
// band is then done.
int FinishHeldSend() {
    if (pgcmnHasPendingData()) {
        const int result = pgcmnSendPendingData();
        if (result != OVS_RC_OK) {
            return result;
        }
    }
    if (s_band.pending) {
        unsigned int size = 0;
        const unsigned char* data = BandData(&size);
        const int result = pgcmnSend(data, size);
        s_band.pending = 0;
        if (result != OVS_RC_OK) {
            return result;
        }
    }
    // Flush can also get here for bytes left by a job or page command. The band is not held then,
    // and lines already collected in it must survive.
    if (s_band.held) {
        ResetBand();
    }
    return OVS_RC_OK;
}

void StoreLine(const unsigned char* pixels, unsigned int length) {
    unsigned char* slot = s_band.buffer;
    if (s_band.mode == kMode20) {
        // The first line goes to slot 63, the next to slot 62, and so on. Palette lines go to the
        // start of the buffer.
        slot += static_cast<size_t>(PGCOLOR_BAND_LINES - 1 - s_band.lineCount) * s_band.slotSize;
    }
    std::memcpy(slot, pixels, length);
    ++s_band.lineCount;
    s_band.total += length;
}

void ReleaseJob() {
    // With a link set, the command bytes are the band buffer, which is freed below; freeing them
    // here as well would be a double free.
    if (s_command.link == nullptr && s_command.bytes != nullptr) {
        osSystemTable.free(s_command.bytes);
    }
    s_command = PGCMN_COMMAND_BUFFER{};
    if (s_band.buffer != nullptr) {
        osSystemTable.free(s_band.buffer);
        s_band.buffer = nullptr;
    }
    ResetBand();
}

int InitJob() {
    ReleaseJob();
    s_band = BandState{};
    s_command = PGCMN_COMMAND_BUFFER{};
    s_band.mode = IsPalette() ? 0 : kMode20;
    s_band.bandWidth = pgcmnJob.printableWidth;
    const unsigned int lineBytes =
        static_cast<unsigned int>(pgcmnJob.printableWidth * pgcmnJob.bytesPerPixel);
    // Room for 64 padded lines of the full printable width. Line clips to that width, so no slot
    // can reach past the end. At 4800 pixels of 3 bytes this is 64 * 14400 = 921600 bytes.
    s_band.bufferSize =
        s_band.mode == kMode20 ? PGCOLOR_BAND_LINES * RoundUp4(lineBytes) : lineBytes;
    s_band.buffer = static_cast<unsigned char*>(cmnRealloc(nullptr, 0, s_band.bufferSize));
    if (s_band.buffer == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    if (s_band.mode == kMode20) {
        s_command = {s_band.bufferSize, 0, s_band.buffer, &s_band};
        return OVS_RC_OK;
    }
    // Palette lines are sent straight from the band buffer after their command, so the commands
    // need memory of their own.
    s_command.bytes = static_cast<unsigned char*>(cmnRealloc(nullptr, 0, kOwnBufferSize));
    if (s_command.bytes == nullptr) {
        osSystemTable.free(s_band.buffer);
        s_band.buffer = nullptr;
        return OVS_RC_NO_MEMORY;
    }
    s_command.capacity = kOwnBufferSize;
    return OVS_RC_OK;
}

int StartJob(const OVS_JOB_ATTRIBUTES* job) {
    s_command.length = 0;
    const int result = pgcmnSequence(
        [] { return pgcmnWriteJobHeader(&s_command, EnsureCapacity); },
        [] { return Commands({"rhE"}); }, ResolutionCommands, [] { return Commands({"0mmE"}); },
        [&] {
            return pgcmnAppendFormat(&s_command, EnsureCapacity, "\x1d%dpsE",
                                     pgcmnPaperCode(job->paperSizeId));
        },
        [] { return pgcmnWritePageSetup(&s_command, EnsureCapacity); },
        [] {
            return Commands({"1cmE", "0alfP", "0affP", "1abP"});
        },
        [] { return pgcmnAppend(&s_command, EnsureCapacity, "\r", 1); },
        [] {
            return Commands({"2sarG", "0pmP"});
        },
        [&] { return pgcmnWriteMediaType(&s_command, EnsureCapacity, job->mediaTypeId); },
        [] {
            return Commands({"0poE", "0pddO", "2csE", "0cmmE", "0;2;4ccmE", "7;0;2;3cam{E",
                             "1;1raE", "2;1raE", "3;2raE", "1cmmE", "0;0;0clfP", "5;204wfE"});
        },
        [] {
            // the compression mode of the bands to come
            return s_band.mode != kMode20
                       ? OVS_RC_OK
                       : pgcmnSequence(
                             [] { return Commands({"2;20bct{I"}); },
                             [] { return pgcmnAppend(&s_command, EnsureCapacity, "\x01\x02", 2); });
        });
    if (result != OVS_RC_OK) {
        return result;
    }
    s_pageCount = 0;
    return SendCommands();
}

int EndJob() {
    const int held = s_band.held ? FinishHeldSend() : OVS_RC_OK;
    if (held != OVS_RC_OK) {
        return held;
    }
    s_command.length = 0;
    const int result =
        pgcmnSequence([] { return Commands({"ecrI"}); },
                      [] { return pgcmnWriteJobEnd(&s_command, EnsureCapacity, s_pageCount); });
    return result != OVS_RC_OK ? result : SendCommands();
}

int StartPage() {
    const int held = s_band.held ? FinishHeldSend() : OVS_RC_OK;
    if (held != OVS_RC_OK) {
        return held;
    }
    s_command.length = 0;
    int result = OVS_RC_OK;
    // The first page needs no form feed or page setup because StartJob has already written the
    // setup. The palette goes out once, before the first page's lines.
    if (s_pageCount > 0) {
        result =
            pgcmnSequence([] { return pgcmnAppend(&s_command, EnsureCapacity, &kFormFeed, 1); },
                          [] { return pgcmnWritePageSetup(&s_command, EnsureCapacity); });
    } else if (IsPalette()) {
        result = PaletteCommand();
    }
    if (result == OVS_RC_OK) {
        result = SendCommands();
    }
    s_position = 0;
    ++s_pageCount;
    return result;
}

int EndPage() {
    const int held = s_band.held ? FinishHeldSend() : OVS_RC_OK;
    if (held != OVS_RC_OK) {
        return held;
    }
    // Sends the last, partly filled band. A page of 150 lines of equal width closes bands of 64
    // and 64 in Line and leaves 22 for this call.
    return s_band.lineCount > 0 ? CloseBand() : OVS_RC_OK;
}

int Line(const unsigned char* pixels, int left, int right) {
    if (s_band.buffer == nullptr) {
        return OVS_RC_NO_JOB;
    }
    if (pixels == nullptr || right <= left) {
        return OVS_RC_GENERAL_ERROR;
    }
    const int held = s_band.held ? FinishHeldSend() : OVS_RC_OK;
    if (held != OVS_RC_OK) {
        return held;
    }
    // Left and right only determine the pixel count; copying starts at the first pixel passed in.
    const int width =
        right - left < pgcmnJob.printableWidth ? right - left : pgcmnJob.printableWidth;
    const unsigned int length = static_cast<unsigned int>(width * pgcmnJob.bytesPerPixel);
    // One width per band: the compressor reads all its rows with one stride.
    if (s_band.mode == kMode20 && s_band.lineCount > 0 && width != s_band.lineWidth) {
        // Must happen before lineWidth and slotSize change, since compressing and sending read the
        // old values. If it fails, the new line has not been stored.
        const int result = CloseBand();
        if (result != OVS_RC_OK) {
            return result;
        }
    }
    s_band.lineWidth = width;
    s_band.slotSize = RoundUp4(length);
    StoreLine(pixels, length);
    if (s_band.mode == kMode20 && s_band.lineCount < PGCOLOR_BAND_LINES) {
        return OVS_RC_OK;
    }
    return CloseBand();
}

int Flush() {
    // With no bytes waiting in the paced writer there is nothing to resume, and the call reports
    // OVS_RC_NOT_SUPPORTED. It does not send a partly filled band.
    return pgcmnHasPendingData() ? FinishHeldSend() : OVS_RC_NOT_SUPPORTED;
}

}  // namespace

const OVS_PAGE_DRIVER_OPS pgcolorDriverOps = {InitJob,   ReleaseJob, StartJob, EndJob,
                                              StartPage, EndPage,    Line,     Flush};
