// The byte formats of a job stream: the remote-mode job header and end, the
// language entry, the job commands of the inkjet language and the
// run-length coding of raster lines.
#include <cstring>

#include "comm/lib/common.h"
#include "comm/lib/media_types.h"
#include "comm/lib/print_private.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
// The length 8, low byte first, counts the zero byte after it plus the seven letters.
const unsigned char kRemoteEnter[] = {kEsc, 0x28, 0x52, 0x08, 0x00, 0x00, 'R',
                                      'E',  'M',  'O',  'T',  'E',  '1'};
const unsigned char kRemoteExit[] = {kEsc, 0x00, 0x00, 0x00};

// Command bytes of the job commands.
constexpr unsigned char kSetQuality = 0x71;
constexpr unsigned char kSetN = 0x6E;
// This command and kCopies both send the name "setc"; only the command byte tells them apart.
constexpr unsigned char kSetPaper = 0x6D;
constexpr unsigned char kCheck = 0x75;
constexpr unsigned char kCopies = 0x63;
constexpr unsigned char kSetJpeg = 0x61;
// Shared by "setj" and "sets", which differ only in their name.
constexpr unsigned char kSetJob = 0x6A;

constexpr int kDiscTypeFirst = 91;
constexpr int kDiscTypeLast = 93;
// Both limits come from a signed count byte: 128 literals are stored as 127, and 129 repeats as
// -128, or 0x80.
constexpr int kMaxRun = 128;     // literal pixels a count byte carries
constexpr int kMaxRepeat = 129;  // equal pixels a count byte carries

// The source must not lie inside the output itself, because inserting may move its storage.
void Append(PrintBytes* out, const unsigned char* bytes, size_t count) {
    out->insert(out->end(), bytes, bytes + count);
}

// High byte first, so 768 becomes 03 00. Bits above the low sixteen are dropped.
void PutBe16(PrintBytes* out, int value) {
    out->push_back(static_cast<unsigned char>(value >> 8));
    out->push_back(static_cast<unsigned char>(value));
}

void PutBe32(PrintBytes* out, int value) {
    // Shifting the unsigned form gives a negative value its two's complement bytes.
    const unsigned int bits = static_cast<unsigned int>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<unsigned char>(bits >> shift));
    }
}

// A remote-mode command: two letters, a 16-bit little-endian length, bytes.
void PutRemote(PrintBytes* out, const char* letters, const PrintBytes& parameters) {
    out->push_back(static_cast<unsigned char>(letters[0]));
    out->push_back(static_cast<unsigned char>(letters[1]));
    // The length goes low byte first, unlike the numbers PutBe16 places inside the parameters.
    out->push_back(static_cast<unsigned char>(parameters.size()));
    out->push_back(static_cast<unsigned char>(parameters.size() >> 8));
    Append(out, parameters.data(), parameters.size());
}

bool IsDiscType(int mediaTypeId) {
    return mediaTypeId >= kDiscTypeFirst && mediaTypeId <= kDiscTypeLast;
}

// Maps 1, 2 and 4 to 0, 1 and 2; any other value also yields 1.
int QualityCode(int quality) {
    if (quality == 1) {
        return 0;
    }
    return quality == 4 ? 2 : 1;
}

// Keeps the low eight bits, so a brightness of -50 is sent as 0xCE.
unsigned char Byte(int value) {
    return static_cast<unsigned char>(value);
}

}  // namespace

// The 32-bit length, low byte first, counts the parameters but not the name. "chku" with two bytes
// gives 1B 75 02 00 00 00, the four letters, then 01 01. The name must have at least four
// characters.
void libPutCommand(PrintBytes* out, unsigned char command, const char* name,
                   const PrintBytes& parameters) {
    out->push_back(kEsc);
    out->push_back(command);
    const unsigned int length = static_cast<unsigned int>(parameters.size());
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(static_cast<unsigned char>(length >> shift));
    }
    Append(out, reinterpret_cast<const unsigned char*>(name), 4);
    Append(out, parameters.data(), parameters.size());
}

void libPutLanguageEntry(PrintBytes* out, bool jpeg) {
    // The length covers the zero byte and five letters, which is 6; the J appended below for JPEG
    // makes it 7.
    const unsigned char entry[] = {kEsc, 0x28, 0x52, Byte(jpeg ? 7 : 6), 0x00, 0x00, 'Z', 'C',
                                   'M',  'P',  'R'};
    Append(out, entry, sizeof(entry));
    if (jpeg) {
        out->push_back('J');
    }
}

int libResolutionByte(int resolution) {
    // Only the low byte selects the code; higher bits are ignored and unlisted values give 0.
    switch (resolution & 0xFF) {
        case OVS_RES_720:
            return 1;
        case OVS_RES_300:
            return 2;
        case OVS_RES_600:
            return 3;
        default:
            return 0;
    }
}

// A disc media type overrides the layout, so it yields 10 even with a borderless layout.
int libSetsLayoutCode(int layout, int mediaTypeId) {
    if (IsDiscType(mediaTypeId) || layout == OVS_LAYOUT_DISC) {
        return 10;
    }
    if (layout == OVS_LAYOUT_BORDERED_2) {
        return 144;
    }
    return layout == OVS_LAYOUT_BORDERLESS ? 1 : 0;
}

// Expects a job already filled by libCheckPrintAttributes, as it checks nothing again. The "setq"
// and "setj" commands go out for both kinds of job; the commands between them depend on the data
// mode.
void libPutJobSetup(PrintBytes* out, const OVS_JOB_STATE& job, bool zcmprjEntry) {
    const OVS_JOB_ATTRIBUTES& a = job.attributes;
    const bool jpeg = job.dataMode == OVS_DATA_JPEG;
    if (zcmprjEntry) {
        libPutCommand(out, kCheck, "chku", {0x01, 0x01});
    }
    PrintBytes quality = {
        Byte(a.mediaTypeId), Byte(QualityCode(a.quality)), Byte(a.colorMode), Byte(a.brightness),
        Byte(a.contrast),    Byte(a.saturation),           Byte(job.dataMode)};
    // The length field is sent even without a palette, as zero, so a leftover paletteLength in
    // another mode cannot cause a.palette to be read.
    const int paletteLength = job.dataMode == OVS_DATA_PALETTE ? a.paletteLength : 0;
    PutBe16(&quality, paletteLength);
    if (paletteLength > 0) {
        Append(&quality, a.palette, static_cast<size_t>(paletteLength));
    }
    libPutCommand(out, kSetQuality, "setq", quality);
    if (!jpeg) {
        libPutCommand(out, kSetN, "setn", {0x00, 0x00});
        libPutCommand(out, kSetPaper, "setc", {Byte(a.paperSizeId)});
    } else {
        // A single copy is expressed by leaving the command out.
        if (a.copies > 1) {
            libPutCommand(out, kCopies, "setc", {Byte(a.copies)});
        }
        libPutCommand(out, kSetJpeg, "seta",
                      {Byte(a.colorMode), Byte(a.jpegOptions[0]), Byte(a.jpegOptions[1]),
                       Byte(a.jpegOptions[2])});
    }
    // Sizes take four bytes and the two margins only two, which with the last two codes makes 22
    // bytes.
    PrintBytes area;
    PutBe32(&area, job.paperWidth);
    PutBe32(&area, job.paperHeight);
    PutBe16(&area, job.areaTop);
    PutBe16(&area, job.areaLeft);
    PutBe32(&area, job.printWidth);
    PutBe32(&area, job.printHeight);
    area.push_back(Byte(libResolutionByte(a.resolution)));
    area.push_back(Byte(a.rasterOption));
    libPutCommand(out, kSetJob, "setj", area);
    if (jpeg) {
        libPutCommand(
            out, kSetJob, "sets",
            {Byte(a.paperSizeId), Byte(libSetsLayoutCode(a.layout, a.mediaTypeId)), 0, 0, 0});
    }
}

void libPaperSourceBytes(int paperSource, bool jpegDisc, unsigned char bytes[2]) {
    struct Source {
        int source;
        unsigned char bytes[2];
    };
    static const Source kSources[] = {
        {1, {1, 0}},  {2, {1, 1}},  {4, {1, 2}},   {8, {2, 1}},   {16, {2, 0}},
        {32, {1, 3}}, {64, {1, 4}}, {256, {3, 0}}, {512, {2, 2}},
    };
    // The defaults go in first and a matching row replaces them. A source without a row, such as 0
    // or 128, keeps them.
    bytes[0] = jpegDisc ? 2 : 1;
    bytes[1] = jpegDisc ? 1 : 255;
    for (const Source& source : kSources) {
        if (source.source == paperSource) {
            std::memcpy(bytes, source.bytes, 2);
        }
    }
}

// Remote commands are valid only between the enter and exit sequences, so everything here is
// framed by them. A null time simply omits "TI".
void libPutRemoteHeader(PrintBytes* out, const OVS_JOB_STATE& job, int paperPath,
                        const OVS_LOCAL_TIME* now) {
    const OVS_JOB_ATTRIBUTES& a = job.attributes;
    Append(out, kRemoteEnter, sizeof(kRemoteEnter));
    if (now != nullptr) {
        // The time block is eight bytes: a zero, the year high byte first, then five single bytes.
        PrintBytes time = {0};
        PutBe16(&time, now->year);
        Append(&time, &now->month, 1);
        Append(&time, &now->day, 1);
        Append(&time, &now->hour, 1);
        Append(&time, &now->minute, 1);
        Append(&time, &now->second, 1);
        PutRemote(out, "TI", time);
    }
    PutRemote(out, "JS", {0, 0, 0, 0});
    PutRemote(out, "JH", {0, 0, 0, 0, 0, 0, 'Z', 'C', 'M', 'P', 'R', 'L', 'i', 'b'});
    PutRemote(out, "HD", {0x00, 0x03, Byte(paperPath)});
    unsigned char source[2];
    libPaperSourceBytes(a.paperSource, job.dataMode == OVS_DATA_JPEG && IsDiscType(a.mediaTypeId),
                        source);
    PutRemote(out, "PP", {0x00, source[0], source[1]});
    // libPutRemoteEnd tests the same field for "LD", so it must not change between header and end.
    if (a.doubleSided != 0) {
        PutRemote(out, "DP", {0x00, 0x02});
    }
    Append(out, kRemoteExit, sizeof(kRemoteExit));
}

void libPutRemoteEnd(PrintBytes* out, const OVS_JOB_STATE& job) {
    Append(out, kRemoteEnter, sizeof(kRemoteEnter));
    if (job.attributes.doubleSided != 0) {
        PutRemote(out, "LD", {});
    }
    PutRemote(out, "JE", {0x00});
    Append(out, kRemoteExit, sizeof(kRemoteExit));
}

// Codes pixels as repeats or literals and returns the byte count, 0 for no pixels, or -1 when the
// result would exceed the raw size or the capacity. One-byte pixels A A A B C become FE A 01 B C:
// five bytes, equal to the raw size and still accepted. After -1, out may hold a partial result.
int libCompressRun(const unsigned char* pixels, int count, int pixelSize, unsigned char* out,
                   int capacity) {
    const int raw = count * pixelSize;
    const size_t size = static_cast<size_t>(pixelSize);
    // Compares whole pixels, so equal bytes within one colour pixel do not count as a repetition.
    auto same = [&](int a, int b) {
        return std::memcmp(pixels + a * pixelSize, pixels + b * pixelSize, size) == 0;
    };
    int length = 0;
    int at = 0;
    while (at < count) {
        int run = 1;
        while (at + run < count && run < kMaxRepeat && same(at, at + run)) {
            ++run;
        }
        int written = 0;
        if (run >= 2) {
            written = 1 + pixelSize;
            // Tested before writing, so nothing lands beyond the capacity.
            if (length + written > raw || length + written > capacity) {
                return -1;
            }
            // Two equal pixels give -1, or 0xFF; the negative sign marks a repeat.
            out[length] = Byte(1 - run);
            std::memcpy(out + length + 1, pixels + at * pixelSize, size);
        } else {
            // Literal pixels up to the next repetition.
            run = 1;
            // Stops before a pixel that equals its successor, so the next round can code that pair
            // as a repeat.
            while (at + run < count && run < kMaxRun &&
                   !(at + run + 1 < count && same(at + run, at + run + 1))) {
                ++run;
            }
            written = 1 + run * pixelSize;
            if (length + written > raw || length + written > capacity) {
                return -1;
            }
            out[length] = Byte(run - 1);
            std::memcpy(out + length + 1, pixels + at * pixelSize, size * run);
        }
        length += written;
        // Input advances in pixels while length advances in bytes.
        at += run;
    }
    return length;
}
