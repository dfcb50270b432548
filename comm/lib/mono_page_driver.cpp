// The monochrome page-printer driver: tone curve, error diffusion and the
// line encoder of its 1-bit bit-image lines.
#include "comm/lib/mono_page_driver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "comm/lib/common.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"

// Turns raster lines into coded 1-bit lines and wraps them in printer commands. Line maps pixels
// to ink through this curve, halftones them into s_line.bits with the error carried from the line
// above, codes the bits and sends them with their line number. InitJob has to come first, as it
// allocates the buffers; StartJob then sends the job setup, StartPage clears the errors and the
// line number, and EndJob closes the last page. The operations share one set of static job state,
// so a single job can run at a time.
const unsigned char pgmonoToneCurve[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   2,   4,   5,   6,   7,   8,   9,   9,   10,
    10,  11,  12,  12,  13,  13,  14,  14,  14,  15,  15,  16,  16,  16,  17,  17,  17,  18,  18,
    19,  19,  19,  20,  20,  21,  21,  21,  22,  22,  22,  23,  23,  23,  24,  24,  24,  25,  25,
    25,  26,  26,  26,  27,  27,  27,  27,  28,  28,  28,  29,  30,  31,  31,  32,  33,  34,  35,
    36,  37,  38,  39,  40,  41,  41,  42,  43,  44,  44,  45,  46,  47,  47,  48,  48,  49,  49,
    49,  50,  50,  50,  51,  51,  51,  52,  52,  52,  53,  53,  54,  54,  54,  55,  55,  55,  56,
    56,  56,  57,  57,  58,  59,  59,  60,  60,  61,  61,  62,  63,  64,  64,  65,  65,  65,  66,
    66,  67,  67,  68,  68,  69,  70,  70,  71,  72,  73,  74,  75,  76,  76,  77,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,
    99,  100, 101, 103, 104, 105, 106, 108, 109, 110, 112, 113, 114, 115, 116, 118, 120, 122, 124,
    126, 128, 130, 132, 134, 136, 138, 140, 142, 144, 146, 148, 150, 152, 154, 156, 158, 159, 160,
    162, 164, 165, 166, 168, 170, 172, 173, 174, 176, 178, 180, 182, 184, 186, 188, 190, 192, 194,
    196, 198, 200, 202, 204, 206, 208, 210, 212, 214, 216, 218, 220, 222, 224, 226, 228, 230, 232,
    234, 236, 238, 240, 242, 244, 248, 252, 255,
};

namespace {

constexpr int kInkScale = 32;     // ink 255 is about one full dot of 8192
constexpr int kThreshold = 4096;  // half a dot
constexpr int kNoiseDivisor = 2147483647;
constexpr int kMaxRun = 129;      // equal bytes in one run of a stretch
constexpr int kMaxZeroRun = 255;  // white bytes in one zero run

// The coded size of a run of count equal bytes inside a stretch.
int RunCodeSize(int count) {
    // Matches what CodeStretch writes for equal bytes: 1 byte gives 1, 2 give 3, 129 give 3, 130
    // give 3 + 1 = 4 and 131 give 6. A count of 0 gives 0.
    const int rest = count % kMaxRun;
    return count / kMaxRun * 3 + (rest == 0 ? 0 : rest == 1 ? 1 : 3);
}

// Codes bytes as one stretch into out (nothing written when out is null);
// the coded size. The byte after the stretch never joins its last run.
int CodeStretch(const unsigned char* bytes, int count, unsigned char* out) {
    // A lone byte is written as itself, two or more equal bytes as the value twice and then the
    // count. AA AA AA 55 becomes AA AA 03 55, size 4. The doubled value is what marks a run, so
    // even a pair needs its count byte and grows to three.
    int size = 0;
    for (int i = 0; i < count;) {
        const unsigned char value = bytes[i];
        int run = 1;
        while (i + run < count && bytes[i + run] == value) {
            ++run;
        }
        i += run;
        for (int left = run; left > 0;) {
            if (left == 1) {
                if (out != nullptr) {
                    out[size] = value;
                }
                size += 1;
                break;
            }
            // Runs above 129 are cut: 130 equal bytes give a run of 129 and then a single byte.
            const int part = left < kMaxRun ? left : kMaxRun;
            if (out != nullptr) {
                out[size] = value;
                out[size + 1] = value;
                out[size + 2] = static_cast<unsigned char>(part);
            }
            size += 3;
            left -= part;
        }
    }
    return size;
}

int Over(int value, int limit) {
    return value > limit ? 1 : 0;
}

// The walk over one line: a pending stretch not yet written, the white bytes
// after it (or leading the line) and the current run of inked bytes.
class LineEncoder {
public:
    // The counters start at zero and are not reset by Run, so an encoder serves one line only. The
    // count must not exceed the line's bytesPerLine.
    LineEncoder(PGMONO_LINE* line, int count) : m_line(line), m_bytes(line->bits), m_count(count) {}

    // Traced for 00 00 00 00 00 FF: five zeros and a run of one reach the end, Decide writes 00 00
    // 05 and keeps FF as pending, and the last step writes FF. The encoded length is 4 and
    // bitsCovered 48. White bytes after the last inked one are never written or covered, so a
    // white line gives 0 for both.
    void Run() {
        for (int i = 0; i < m_count; ++i) {
            if (m_bytes[i] != m_line->reference[i]) {
                ++m_run;
                continue;
            }
            // The run is closed before this white byte is counted, because CloseRun resets
            // m_zeros; the byte then starts the next gap.
            if (m_run > 0) {
                CloseRun(i);
            }
            ++m_zeros;
        }
        if (m_run > 0) {
            if (m_pending > 0 || m_zeros > 0) {
                Decide(m_count);  // at the line's end even for 3 or fewer zeros
            } else {
                // With nothing pending and no zeros before it, the run spans the whole line and
                // simply becomes the stretch to write.
                Keep(m_count - m_run, m_run,
                     CodeStretch(m_bytes + m_count - m_run, m_run, nullptr));
            }
        }
        if (m_pending > 0) {
            WriteStretch();
        }
        m_line->encodedLength = m_length;
        m_line->bitsCovered = 8 * m_covered;
    }

private:
    // A white byte at end ends the inked run before it.
    void CloseRun(int end) {
        // The pending stretch, the zeros and the run lie next to each other and finish at end, so
        // their starts are found by counting back from it.
        const int runCode = CodeStretch(m_bytes + end - m_run, m_run, nullptr);
        if (m_pending == 0 && m_zeros == 0) {
            // Only a line that begins with ink gets here; there is no gap to weigh yet.
            Keep(end - m_run, m_run, runCode);
        } else if (m_zeros <= 3) {
            // Gaps of up to three white bytes are absorbed without an estimate, also at the start
            // of the line. The three code sizes can simply be added, because a stretch ends in an
            // inked byte and the run starts with one, so no run of equal bytes crosses a joint
            // with the zeros.
            Keep(end - m_run - m_zeros - m_pending, m_pending + m_zeros + m_run,
                 m_pendingCode + RunCodeSize(m_zeros) + runCode);
        } else {
            Decide(end);
        }
        m_zeros = 0;
        m_run = 0;
    }

    // Writes the stretch, the zeros and the run separately, or keeps them as
    // one stretch, whichever the size estimate favours.
    void Decide(int end) {
        const int a = m_pendingCode;
        const int d = CodeStretch(m_bytes + end - m_run, m_run, nullptr);
        const int e = a + RunCodeSize(m_zeros) + d;
        const int zeroCost = Over(m_zeros, 7) + Over(m_zeros, 127);
        // Each part is charged its coded size plus a fixed cost, with one more above 15 and
        // another above 255; the zeros pay by their count instead. With a = 5 and d = 5, four
        // zeros give separate 13 against merged 14, so the parts are split. Eight zeros raise
        // separate to 14, and the tie keeps them merged.
        int separate = d + 2 + Over(d, 15) + Over(d, 255) + zeroCost;
        if (m_pending > 0) {
            separate += a + 1 + Over(a, 15) + Over(a, 255);
        }
        const int merged = e + 1 + Over(e, 15) + Over(e, 255);
        if (separate < merged) {
            if (m_pending > 0) {
                // The order is that of the bytes on the line: pending stretch, then zeros, while
                // the run stays pending because a later gap may still join it.
                WriteStretch();
            }
            WriteZeros(m_zeros);
            Keep(end - m_run, m_run, d);
        } else {
            Keep(end - m_run - m_zeros - m_pending, m_pending + m_zeros + m_run, e);
        }
        m_zeros = 0;
        m_run = 0;
    }

    // Nothing is written here. The caller passes the coded size so that a later estimate need not
    // code the stretch again; it must equal what CodeStretch gives for these bytes.
    void Keep(int start, int count, int code) {
        m_pendingStart = start;
        m_pending = count;
        m_pendingCode = code;
    }

    void WriteStretch() {
        m_length += CodeStretch(m_bytes + m_pendingStart, m_pending, m_line->encoded + m_length);
        m_covered += m_pending;
        m_pending = 0;
        m_pendingCode = 0;
    }

    // Unlike zeros inside a stretch, these runs reach 255: 300 white bytes become 00 00 FF and 00
    // 00 2D.
    void WriteZeros(int count) {
        m_covered += count;
        while (count > 0) {
            const int part = count < kMaxZeroRun ? count : kMaxZeroRun;
            m_line->encoded[m_length++] = 0;
            m_line->encoded[m_length++] = 0;
            m_line->encoded[m_length++] = static_cast<unsigned char>(part);
            count -= part;
        }
    }

    PGMONO_LINE* m_line;
    const unsigned char* m_bytes;
    int m_count;
    int m_pendingStart = 0;
    int m_pending = 0;
    int m_pendingCode = 0;
    int m_zeros = 0;
    int m_run = 0;
    int m_length = 0;
    int m_covered = 0;
};

// The noise of one pixel: the product is taken modulo 2^32 as a signed
// 32-bit value, so it stays within one step either way.
int Noise(int t) {
    // The product is formed unsigned because overflow of a signed one would be undefined. Ink 128
    // gives t = 4096, exactly the threshold, and so a noise of 0.
    const std::uint32_t product =
        static_cast<std::uint32_t>(std::rand()) * static_cast<std::uint32_t>(t - kThreshold);
    return static_cast<std::int32_t>(product) / kNoiseDivisor;
}

// Blocks come back zeroed, and callers rely on it: the reference line must be white, and the error
// cells must start without error.
void* Allocate(unsigned int size) {
    void* block = osSystemTable.alloc(size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

// Takes the pointer by reference to null the owner's copy, which makes a second release do
// nothing.
void Release(unsigned char*& block) {
    if (block != nullptr) {
        osSystemTable.free(block);
        block = nullptr;
    }
}

}  // namespace

int pgmonoEncodeSize(int bytesPerLine) {
    // A line of 5 bytes gets 3 * 3 + 3 = 12; rounding the pairs up covers the odd byte.
    return 3 * ((bytesPerLine + 1) / 2) + 3;
}

int pgmonoInitLine(PGMONO_LINE* line, int width) {
    // Cleared before the width check, so even a rejected line can go to pgmonoFreeLine, and a
    // partial allocation can be undone. Buffers already held would be lost here, so free a used
    // line first. A width of 0 or less gives the general error.
    std::memset(line, 0, sizeof(*line));
    if (width <= 0) {
        return OVS_RC_GENERAL_ERROR;
    }
    line->width = width;
    line->bytesPerLine = (width + 7) / 8;
    const unsigned int bytes = static_cast<unsigned int>(line->bytesPerLine);
    line->bits = static_cast<unsigned char*>(Allocate(bytes));
    line->ink = static_cast<unsigned char*>(Allocate(static_cast<unsigned int>(width)));
    line->encoded = static_cast<unsigned char*>(
        Allocate(static_cast<unsigned int>(pgmonoEncodeSize(line->bytesPerLine))));
    line->reference = static_cast<unsigned char*>(Allocate(bytes));
    if (line->bits == nullptr || line->ink == nullptr || line->encoded == nullptr ||
        line->reference == nullptr) {
        pgmonoFreeLine(line);
        return OVS_RC_NO_MEMORY;
    }
    return OVS_RC_OK;
}

void pgmonoFreeLine(PGMONO_LINE* line) {
    Release(line->bits);
    Release(line->ink);
    Release(line->encoded);
    Release(line->reference);
}

// Each cell holds the error from the line above until its pixel reads it, and is then reused for
// the line below. Example with noise 0 and empty cells: ink 100 gives s = 3200, no dot, f = 200,
// so p[i] = 1000, p[i - 1] gains 600 and carry is 1400. A second 100 gives s = 4600, above 4096: a
// dot is set and s drops to -3592. lineWidth must not exceed width.
void pgmonoHalftoneLine(PGMONO_LINE* line, PGMONO_ERROR* errors) {
    PGMONO_ERROR* p = errors + 1;  // p[-1] and p[width] are the guard cells
    int carry = 0;
    int previous = 0;
    int history = 0;
    for (int i = 0; i < line->lineWidth; ++i) {
        const int v = line->ink[i];
        // White and full-ink pixels neither take nor leave error, so blank paper stays free of
        // dots and solid areas free of holes; carry and previous pass over them to the next grey
        // pixel.
        if (v == 0) {
            continue;
        }
        if (v == 255) {
            line->bits[i >> 3] |= static_cast<unsigned char>(0x80 >> (i & 7));
            continue;
        }
        const int t = v * kInkScale;
        int noise = Noise(t);
        // Noise never has the same sign twice running, so it does not push neighbouring pixels the
        // same way.
        if ((history > 0 && noise > 0) || (history < 0 && noise < 0)) {
            noise = -noise;
        }
        history = noise;
        int s = t + carry + p[i];
        // Noise affects only this decision; it is left out of s, so it does not build up in the
        // error passed on.
        if (s + noise > kThreshold) {
            line->bits[i >> 3] |= static_cast<unsigned char>(0x80 >> (i & 7));
            s -= PGMONO_ERROR_SUBTRACT;
        }
        // The error is spread in sixteenths: 5 below, 3 below left, 1 below right, and the rest to
        // the next pixel.
        const int f = s / 16;
        // Overwrites instead of adding, since the old value is already in s; previous is the
        // sixteenth the last grey pixel left for this cell.
        p[i] = static_cast<PGMONO_ERROR>(previous + 5 * f);
        p[i - 1] = static_cast<PGMONO_ERROR>(p[i - 1] + 3 * f);
        previous = f;
        // About seven sixteenths; subtracting 9 * f from s, rather than taking 7 * f, also keeps
        // the remainder of the division.
        carry = s - 9 * f;
    }
    if (line->lineWidth > 0) {
        const int last = line->lineWidth - 1;
        // There is no next pixel to take these shares, so they stay with the last one for the line
        // below.
        p[last] = static_cast<PGMONO_ERROR>(p[last] + previous + carry);
    }
    // The first pixel's share for below left went into the guard cell; it is brought back inside
    // and the guards are cleared for the next line.
    p[0] = static_cast<PGMONO_ERROR>(p[0] + p[-1]);
    p[line->width - 1] = static_cast<PGMONO_ERROR>(p[line->width - 1] + p[line->width]);
    p[-1] = 0;
    p[line->width] = 0;
}

int pgmonoEncodeLine(PGMONO_LINE* line, int count) {
    LineEncoder(line, count).Run();
    return line->encodedLength;
}

namespace {

constexpr unsigned int kCommandBufferSize = 256;
constexpr unsigned int kNoiseSeed = 119;
constexpr char kGs = 0x1D;
constexpr char kFormFeed = 0x0C;

// The job's state: one line record, the palette's ink, the error line.
PGMONO_LINE s_line;
unsigned char* s_paletteInk;
int s_paletteEntries;
PGMONO_ERROR* s_errors;
PGCMN_COMMAND_BUFFER s_command;
int s_pageCount;
int s_lineNumber;  // lines handled on the current page

// The growth callback handed to the pgcmn writers. If growing fails, the capacity becomes 0 along
// with the null pointer, so the buffer never claims space it lacks.
int EnsureCapacity(PGCMN_COMMAND_BUFFER* buffer, unsigned int more) {
    if (buffer->length + more <= buffer->capacity && buffer->bytes != nullptr) {
        return OVS_RC_OK;
    }
    const unsigned int capacity = pgcmnGrownCapacity(buffer->length, more);
    buffer->bytes =
        static_cast<unsigned char*>(cmnRealloc(buffer->bytes, buffer->capacity, capacity));
    buffer->capacity = buffer->bytes != nullptr ? capacity : 0;
    return buffer->bytes != nullptr ? OVS_RC_OK : OVS_RC_NO_MEMORY;
}

int Raw(const char* bytes, unsigned int count) {
    return pgcmnAppend(&s_command, EnsureCapacity, bytes, count);
}

// Appends GS-led commands to the job's command buffer.
int Commands(std::initializer_list<const char*> texts) {
    return pgcmnAppendCommands(&s_command, EnsureCapacity, texts);
}

// Sends what has been gathered but does not empty the buffer: each operation sets the length to 0
// before it builds its commands.
int SendCommands() {
    return s_command.length == 0 ? OVS_RC_OK : pgcmnSend(s_command.bytes, s_command.length);
}

// May be called repeatedly or before any job. The loop frees copies of the pointers, so the
// statics have to be nulled afterwards.
void ReleaseJob() {
    pgmonoFreeLine(&s_line);
    for (void* block : {static_cast<void*>(s_paletteInk), static_cast<void*>(s_errors),
                        static_cast<void*>(s_command.bytes)}) {
        if (block != nullptr) {
            osSystemTable.free(block);
        }
    }
    s_paletteInk = nullptr;
    s_paletteEntries = 0;
    s_errors = nullptr;
    s_command = PGCMN_COMMAND_BUFFER{};
}

// The ink of each palette entry, from its first byte.
int BuildPaletteInk() {
    // Three bytes per entry; a trailing partial entry is ignored. A first byte of 0 takes the
    // curve's full ink, 255 none.
    s_paletteEntries = pgcmnJob.job.paletteLength / 3;
    s_paletteInk =
        static_cast<unsigned char*>(Allocate(static_cast<unsigned int>(s_paletteEntries)));
    if (s_paletteInk == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    for (int i = 0; i < s_paletteEntries; ++i) {
        s_paletteInk[i] = pgmonoToneCurve[255 - pgcmnJob.job.palette[i * 3]];
    }
    return OVS_RC_OK;
}

// Releases a previous job first, since pgmonoInitLine would overwrite its pointers. The palette,
// data mode and printable width must already be in pgcmnJob. Any failure releases everything and
// is reported as no memory.
int InitJob() {
    ReleaseJob();
    int result = pgmonoInitLine(&s_line, pgcmnJob.printableWidth);
    if (result == OVS_RC_OK && pgcmnJob.job.dataMode == OVS_DATA_PALETTE) {
        result = BuildPaletteInk();
    }
    if (result == OVS_RC_OK) {
        s_errors = static_cast<PGMONO_ERROR*>(Allocate(
            static_cast<unsigned int>(sizeof(PGMONO_ERROR) * (pgcmnJob.printableWidth + 2))));
        s_command.bytes = static_cast<unsigned char*>(Allocate(kCommandBufferSize));
        s_command.capacity = kCommandBufferSize;
        result = s_errors != nullptr && s_command.bytes != nullptr ? OVS_RC_OK : OVS_RC_NO_MEMORY;
    }
    if (result != OVS_RC_OK) {
        ReleaseJob();
        return OVS_RC_NO_MEMORY;
    }
    // The fixed seed starts the noise sequence afresh for each job.
    std::srand(kNoiseSeed);
    return OVS_RC_OK;
}

int StartJob(const OVS_JOB_ATTRIBUTES* job) {
    const int dpi = pgcmnResolutionDpi(job->resolution);
    s_command.length = 0;
    const int result = pgcmnSequence(
        [] { return pgcmnWriteJobHeader(&s_command, EnsureCapacity); },
        [] { return Commands({"rhE"}); },
        [&] {
            // GS is passed through %c because a 0 follows it: written as \x1d0, the digit would
            // become part of the hex escape. At 600 dpi, 7200 / dpi gives 12.
            return pgcmnAppendFormat(&s_command, EnsureCapacity, "%c0;.%dmuE%c0;%d;%ddrE", kGs,
                                     7200 / dpi, kGs, dpi, dpi);
        },
        [] {
            return Commands({"0mmE", "160isE", "7iaF", "5ipP", "160imM", "2328ibI"});
        },
        [&] {
            return pgcmnAppendFormat(&s_command, EnsureCapacity, "\x1d%dpsE",
                                     pgcmnPaperCode(job->paperSizeId));
        },
        [&] { return pgcmnWriteMediaType(&s_command, EnsureCapacity, job->mediaTypeId); },
        [] { return Commands({"0poE"}); },
        [] { return pgcmnWritePageSetup(&s_command, EnsureCapacity); },
        [] {
            return Commands({"1cmE", "0alfP", "0affP", "0boP", "0abP", "160ilG"});
        },
        [] { return Raw("\r", 1); },
        [] {
            return Commands({"1bcI", "0sarG", "1pmP", "1tsE", "1;0;100spE", "2owE"});
        });
    if (result != OVS_RC_OK) {
        return result;
    }
    // StartPage counts up from here, and its first page relies on the page setup already sent
    // above.
    s_pageCount = 0;
    return SendCommands();
}

int EndJob() {
    s_command.length = 0;
    int result = OVS_RC_OK;
    // A page ends with a form feed only when something follows it, so the last one is ended here;
    // if no line was handled on it, no form feed is sent.
    if (s_lineNumber > 0) {
        result = pgcmnSequence([] { return Raw(&kFormFeed, 1); }, [] { return Commands({"rhE"}); });
    }
    if (result == OVS_RC_OK) {
        result = pgcmnWriteJobEnd(&s_command, EnsureCapacity, s_pageCount);
    }
    return result != OVS_RC_OK ? result : SendCommands();
}

int StartPage() {
    if (s_errors == nullptr) {
        return OVS_RC_NO_JOB;
    }
    // Without this, error left at the foot of one page would mark the top of the next.
    std::memset(s_errors, 0, sizeof(PGMONO_ERROR) * (pgcmnJob.printableWidth + 2));
    s_lineNumber = 0;
    ++s_pageCount;
    // StartJob has already written the setup of page 1; later pages first eject the one before.
    if (s_pageCount == 1) {
        return OVS_RC_OK;
    }
    s_command.length = 0;
    const int result =
        pgcmnSequence([] { return Raw(&kFormFeed, 1); },
                      [] { return pgcmnWritePageSetup(&s_command, EnsureCapacity); });
    return result != OVS_RC_OK ? result : SendCommands();
}

void FillInk(const unsigned char* pixels, int width) {
    for (int j = 0; j < width; ++j) {
        if (pgcmnJob.job.dataMode == OVS_DATA_PALETTE) {
            // an index past the palette prints nothing
            s_line.ink[j] = pixels[j] < s_paletteEntries ? s_paletteInk[pixels[j]] : 0;
        } else {
            // Three bytes per pixel, of which only the first is used.
            s_line.ink[j] = pgmonoToneCurve[255 - pixels[j * 3]];
        }
    }
}

int Line(const unsigned char* pixels, int left, int right) {
    if (s_line.bits == nullptr || s_errors == nullptr) {
        return OVS_RC_NO_JOB;
    }
    if (pixels == nullptr || right < left) {
        return OVS_RC_GENERAL_ERROR;
    }
    // Only the difference of left and right counts: pixels[0] is the pixel at left and lands in
    // column 0. Anything beyond the printable width is cut off, and an empty span is handled as a
    // white line.
    const int width = right - left < s_line.width ? right - left : s_line.width;
    s_line.lineWidth = width;
    FillInk(pixels, width);
    // Halftoning only sets bits, so dots of the previous line would remain without this.
    std::memset(s_line.bits, 0, static_cast<size_t>(s_line.bytesPerLine));
    pgmonoHalftoneLine(&s_line, s_errors);
    const int length = pgmonoEncodeLine(&s_line, (width + 7) / 8);
    int result = OVS_RC_OK;
    if (length != 0) {
        s_command.length = 0;
        result = pgcmnAppendFormat(&s_command, EnsureCapacity, "\x1d%dY\x1d%d;%d;1;0bi{I",
                                   s_lineNumber, length, s_line.bitsCovered);
        if (result == OVS_RC_OK) {
            // Appended by length, because the coded data may hold zero bytes.
            result = pgcmnAppend(&s_command, EnsureCapacity, s_line.encoded,
                                 static_cast<unsigned int>(length));
        }
        if (result == OVS_RC_OK) {
            result = SendCommands();
        }
    }
    // Counts white lines and failed sends too, so later lines keep their place.
    ++s_lineNumber;
    return result;
}

int Flush() {
    // With nothing pending the result is the not-supported code, not success.
    return pgcmnHasPendingData() ? pgcmnSendPendingData() : OVS_RC_NOT_SUPPORTED;
}

}  // namespace

const OVS_PAGE_DRIVER_OPS pgmonoDriverOps = {InitJob,   ReleaseJob, StartJob, EndJob,
                                             StartPage, nullptr,    Line,     Flush};
