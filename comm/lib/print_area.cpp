// Margins of each layout, the print area of a job (from the paper tables or
// from the margins a printer's extended media information reports), the
// paper-area lists and the adjustment of a job's quality.
#include <climits>
#include <cstdint>
#include <cstring>

#include "comm/lib/media_private.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/result_codes.h"

namespace {

// Entry 0 of a paper's pair is the borderless area and entry 1 the bordered one, as FillPaperArea
// sets them up.
constexpr int kAreasPerPaper = 2;
// Disc labels, tenths of a millimetre: the fixed disc area, and the
// placement of a disc on its tray.
constexpr int kFixedDiscTenths = 1200;
// A disc of 116 mm sits exactly at the top and left distances below. A smaller one moves inward by
// half the difference and a larger one outward, and the edge is then added to both sides.
constexpr int kDiscTrayTenths = 1160;
constexpr int kDiscTopTenths = 65;
constexpr int kDiscLeftTenths = 140;
constexpr int kDiscEdgeTenths = 30;
// The disc diameter of a job is in whole millimetres, unlike the tenths above, so DiscArea
// multiplies it by 10 before converting.
constexpr int kDiscMinMm = 114;
constexpr int kDiscMaxMm = 120;
// The "@BDC PM" header of a stored reply.
constexpr int kPmHeaderSize = 9;

// User sizes reach the int limit: dot counts derived from them are taken
// in 64 bits and refused when they do not fit an int.
bool FitsInt(int64_t dots) {
    return dots >= INT_MIN && dots <= INT_MAX;
}

// Papers whose unprintable height is split between top and bottom instead of starting with the
// standard margin. Id 48 is also in the side list below, id 52 is not.
bool HalvesTopMargin(int id) {
    return id == 48 || id == 52;
}

// The same choice for the width: these papers centre the printable area sideways, the others take
// the standard margin on the left.
bool HalvesSideMargin(int id) {
    return (id >= 18 && id <= 27) || (id >= 29 && id <= 32) || id == 44 || id == 45 || id == 47 ||
           id == 48;
}

// The bordered margins (top, left, bottom, right) of the selection's row.
void BorderedMargins(const OVS_PAPER_TABLE_SELECTION& selection, int margins[4]) {
    const OVS_PAPER_SIZE& row = *selection.row;
    const int m = selection.multiplier;
    // Top and left are chosen first, in dots of the job, and bottom and right receive what is left
    // of the unprintable part. At multiplier 1 a halved gap of 85 dots becomes 42 at the top and
    // 43 at the bottom, so no dot is lost to the division.
    const int top =
        HalvesTopMargin(row.id) ? (row.height - row.printableHeight) * m / 2 : selection.margin * m;
    const int left =
        HalvesSideMargin(row.id) ? (row.width - row.printableWidth) * m / 2 : selection.margin * m;
    margins[0] = top;
    margins[1] = left;
    // The top margin goes back to table dots before the subtraction because the row's sizes are in
    // table dots; the difference is then scaled to the job.
    margins[2] = (row.height - row.printableHeight - top / m) * m;
    margins[3] = (row.width - row.printableWidth - left / m) * m;
}

void SetMargins(OVS_LAYOUT_AREA* area, int top, int left, int bottom, int right) {
    area->top = top;
    area->left = left;
    area->bottom = bottom;
    area->right = right;
}

void CopyMargins(const int margins[4], int* out) {
    if (out != nullptr) {
        std::memcpy(out, margins, 4 * sizeof(int));
    }
}

// Custom margins must each reach the minimum of their side.
int CheckCustomMargins(const OVS_JOB_ATTRIBUTES& job, const int minimum[4]) {
    // Both arrays follow the side order of BorderedMargins: top, left, bottom, right. The first
    // side that is too small decides the code, so a job with several bad margins reports only that
    // one. A margin equal to its minimum passes.
    const int given[4] = {job.marginTop, job.marginLeft, job.marginBottom, job.marginRight};
    const int codes[4] = {OVS_RC_TOP_MARGIN, OVS_RC_LEFT_MARGIN, OVS_RC_BOTTOM_MARGIN,
                          OVS_RC_RIGHT_MARGIN};
    for (int side = 0; side < 4; ++side) {
        if (given[side] < minimum[side]) {
            return codes[side];
        }
    }
    return 0;
}

// Margins around a disc label. A fixed disc area is a square with the disc in its middle;
// otherwise the disc has a set place on the tray and the bottom and right margins are the rest of
// the selected paper row.
int DiscArea(int fixedDisc, const OVS_PAPER_TABLE_SELECTION& selection,
             const OVS_JOB_ATTRIBUTES& job, OVS_LAYOUT_AREA* area) {
    if (job.discOuter < kDiscMinMm || job.discOuter > kDiscMaxMm) {
        return OVS_RC_BAD_DISC_OUTER;
    }
    const int resolution = job.resolution;
    const int disc = libTenthMmToDots(resolution, 10 * job.discOuter);
    if (fixedDisc != 0) {
        // The margins refer to the 120 mm square that mediaGetPrintArea reports as the paper for
        // this case, so the two must use the same constant. At 360 dpi a 116 mm disc is 1644 dots
        // in a square of 1700, which leaves 28 on each side.
        const int margin = (libTenthMmToDots(resolution, kFixedDiscTenths) - disc) / 2;
        SetMargins(area, margin, margin, margin, margin);
        return 0;
    }
    // In tenths of a millimetre, and negative for discs above 116 mm: 120 mm gives -20, which
    // makes the top distance 45 and the left one 120 before the edge is added. A disc of 114 mm
    // gives 10, hence 75 and 150.
    const int offset = (kDiscTrayTenths - 10 * job.discOuter) / 2;
    const int edge = libTenthMmToDots(resolution, kDiscEdgeTenths);
    const int top = libTenthMmToDots(resolution, offset + kDiscTopTenths) + edge;
    const int left = libTenthMmToDots(resolution, offset + kDiscLeftTenths) + edge;
    const int m = selection.multiplier;
    // The row may be a user paper with a height close to the int limit, so the multiplication must
    // happen in 64 bits, before the range check.
    const int64_t bottom = int64_t{selection.row->height} * m - top - disc;
    const int64_t right = int64_t{selection.row->width} * m - left - disc;
    if (!FitsInt(bottom) || !FitsInt(right)) {
        return OVS_RC_GENERAL_ERROR;
    }
    SetMargins(area, top, left, static_cast<int>(bottom), static_cast<int>(right));
    return 0;
}

// --- extended media information ---

int ReplyBase(int resolutionBits) {
    // The reply states its margins on one of two bases; bit 8 of its resolution bits selects 300
    // dpi.
    return (resolutionBits & 8) != 0 ? 300 : 360;
}

int JobBase(int resolution) {
    // The base resolution of the job's family. The doubled resolutions share the base of their
    // half, and the factor or multiplier given to ScaleMargin supplies the doubling.
    return resolution == OVS_RES_360 || resolution == OVS_RES_720 ? 360 : 300;
}

// A margin of the reply in dots of the job: v x factor x job base / reply
// base, in 64 bits.
int ScaleMargin(int value, int factor, int jobBase, int replyBase) {
    // The division comes last, since 300 / 360 alone would be 0. A reply margin of 42 at base 360
    // becomes 42 x 2 x 300 / 360 = 70 dots for a 600 dpi job.
    return static_cast<int>(static_cast<int64_t>(value) * factor * jobBase / replyBase);
}

bool IsKnownTag(unsigned char tag) {
    return tag == MEDIA_EXT_LAYOUTS || tag == MEDIA_EXT_PRINTER || tag == MEDIA_EXT_SIZES ||
           tag == MEDIA_EXT_TYPES || tag == MEDIA_EXT_END;
}

// The offset of the first 'S' record (whole within length), -1 without
// one, -1000 for a malformed record before or at it. An unknown tag ends
// the walk (unknownEnds) or is malformed.
int FindSizesRecord(const unsigned char* bytes, int length, bool unknownEnds) {
    int offset = 0;
    while (offset < length && bytes[offset] != MEDIA_EXT_END) {
        // The area-list builder passes true and so treats a strange tag as having no sizes, while
        // the print area passes false and leaves the tag to the record-size check.
        if (unknownEnds && !IsKnownTag(bytes[offset])) {
            return -1;
        }
        int size = mediaExtRecordSize(bytes, length, offset);
        if (size < 0) {
            return size;
        }
        if (bytes[offset] == MEDIA_EXT_SIZES) {
            return offset;
        }
        offset += size;
    }
    return -1;
}

struct SizeEntry {
    int id;
    int top;
    int side;
    int bottom;
};

// Calls visit(entry) for every entry of the 'S' record at offset; an entry
// shorter than 13 bytes or running past the record gives -1000. visit
// answering nonzero stops with its answer.
template <typename Visit>
int ForEachSizeEntry(const unsigned char* bytes, int length, int offset, Visit visit) {
    if (offset + 2 > length) {
        // The record's tag and count bytes must both be present before the count is read.
        return OVS_RC_GENERAL_ERROR;
    }
    const int count = bytes[offset + 1];
    int at = offset + 2;
    for (int index = 0; index < count; ++index) {
        if (at >= length) {
            return OVS_RC_GENERAL_ERROR;
        }
        const int entryLength = bytes[at];
        // The length byte does not count itself, so an entry takes entryLength + 1 bytes. The last
        // field read ends at offset 13 of the entry, which is why a length below 13 is refused.
        if (entryLength < MEDIA_EXT_SIZE_ENTRY_MIN || at + entryLength + 1 > length) {
            return OVS_RC_GENERAL_ERROR;
        }
        const unsigned char* entry = bytes + at;
        // The reply has a single side value, used for left and right alike by both callers.
        const SizeEntry size = {entry[1], mediaGetBe16(entry + 8), mediaGetBe16(entry + 10),
                                mediaGetBe16(entry + 12)};
        const int result = visit(size);
        if (result != 0) {
            return result;
        }
        at += entryLength + 1;
    }
    return 0;
}

// Positive, so that a finished search differs from a walk that found nothing (0) and from a
// malformed record (negative).
constexpr int kEntryFound = 1;

// Margins for the job's paper from the printer's own reply. A paper the reply does not list gives
// the bad-paper-size code, which mediaGetPrintArea takes as a request to use the paper tables;
// other errors reach its caller.
int ExtMargins(const OVS_JOB_ATTRIBUTES& job, const unsigned char* stored, int length,
               OVS_LAYOUT_AREA* area, int* minMargins) {
    const int sizes = FindSizesRecord(stored, length, false);
    if (sizes < 0) {
        // A reply without a size record is treated like one that lacks this paper, so the tables
        // still get their turn. A malformed reply keeps its own error.
        return sizes == -1 ? OVS_RC_BAD_PAPER_SIZE : sizes;
    }
    const int bits = mediaExtResolutionBits(stored, length);
    if (bits < 0) {
        return bits;
    }
    const int resolution = job.resolution & 0xFF;
    // The single resolutions use the scaled value as it is, the doubled ones twice that.
    const int factor = resolution == OVS_RES_360 || resolution == OVS_RES_300 ? 1 : 2;
    const int jobBase = JobBase(resolution);
    const int replyBase = ReplyBase(bits);
    // The result for the layout is kept apart from the visitor's answer, because a matching entry
    // has to stop the walk even when its margins or layout are refused.
    int outcome = 0;
    int walked = ForEachSizeEntry(stored, length, sizes, [&](const SizeEntry& entry) {
        if (entry.id != job.paperSizeId) {
            return 0;
        }
        const int top = ScaleMargin(entry.top, factor, jobBase, replyBase);
        const int side = ScaleMargin(entry.side, factor, jobBase, replyBase);
        const int bottom = ScaleMargin(entry.bottom, factor, jobBase, replyBase);
        const int minimum[4] = {top, side, bottom, side};
        switch (job.layout) {
            case OVS_LAYOUT_CUSTOM:
                // The reply's margins serve as the minimum here in place of the table's, and
                // minMargins is written only when the job's margins pass.
                outcome = CheckCustomMargins(job, minimum);
                if (outcome == 0) {
                    SetMargins(area, job.marginTop, job.marginLeft, job.marginBottom,
                               job.marginRight);
                    CopyMargins(minimum, minMargins);
                }
                break;
            // mediaGetPrintArea does not come here for borderless or disc jobs, since the reply
            // entry is read for bordered margins only.
            case OVS_LAYOUT_BORDERLESS:
                outcome = OVS_RC_GENERAL_ERROR;
                break;
            case OVS_LAYOUT_BORDERED:
            case OVS_LAYOUT_BORDERED_2:
                // Both bordered layouts are reported as the first one on this path.
                area->layout = OVS_LAYOUT_BORDERED;
                SetMargins(area, top, side, bottom, side);
                break;
            default:
                outcome = OVS_RC_BAD_LAYOUT;
                break;
        }
        return kEntryFound;
    });
    if (walked < 0) {
        return walked;
    }
    // The layout's result counts only if the paper was found; otherwise the code that leads to the
    // tables is returned.
    return walked == kEntryFound ? outcome : OVS_RC_BAD_PAPER_SIZE;
}

// --- paper-area lists ---

// A user-defined paper as a table row: its printable size keeps the
// standard margin on every side at every resolution, like a table paper.
// 0, or -1000 when a column does not fit an int.
int UserPaperRow(const OVS_PAPER_TABLE_SELECTION& selection, const OVS_JOB_ATTRIBUTES& job,
                 OVS_PAPER_SIZE* row) {
    *row = *selection.row;
    const int64_t width = job.userWidth;
    const int64_t height = job.userHeight;
    // Only the differences between paper and printable size matter later. With a margin of 42 and
    // a user width of 1000 the printable width is 916, and at multiplier 2 BorderedMargins gets 84
    // on the left and (1000 - 916 - 42) x 2 = 84 on the right.
    const int64_t columns[4] = {width - 2 * selection.margin, height - 2 * selection.margin,
                                width - 2 * row->borderlessLeft,
                                height - row->borderlessTop - selection.borderlessExtra};
    // All four columns are checked before the first is stored, so the narrowing casts below cannot
    // change a value.
    for (const int64_t column : columns) {
        if (!FitsInt(column)) {
            return OVS_RC_GENERAL_ERROR;
        }
    }
    row->width = job.userWidth;
    row->height = job.userHeight;
    row->printableWidth = static_cast<int>(columns[0]);
    row->printableHeight = static_cast<int>(columns[1]);
    row->borderlessWidth = static_cast<int>(columns[2]);
    row->borderlessHeight = static_cast<int>(columns[3]);
    return 0;
}

// The paper less the margins, what the callers print on, fits an int.
bool AreaFits(int paperWidth, int paperHeight, const OVS_LAYOUT_AREA& area) {
    // Borderless margins can be negative, and subtracting them enlarges the area: a width of
    // 2147483647 with -10 on both sides would need 2147483667. Each operand is therefore widened
    // first.
    return FitsInt(int64_t{paperWidth} - area.left - area.right) &&
           FitsInt(int64_t{paperHeight} - area.top - area.bottom);
}

// Allocates the entry's two areas; the borderless one from the row, the
// bordered one from the row or from given margins.
int FillPaperArea(OVS_PAPER_AREA* entry, const OVS_PAPER_TABLE_SELECTION& selection,
                  const int* borderedMargins) {
    // The array belongs to the entry from here on, also when a later step fails;
    // mediaFreePaperAreaList releases it through the list.
    entry->areas = static_cast<OVS_LAYOUT_AREA*>(
        osSystemTable.alloc(kAreasPerPaper * sizeof(OVS_LAYOUT_AREA)));
    if (entry->areas == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    std::memset(entry->areas, 0, kAreasPerPaper * sizeof(OVS_LAYOUT_AREA));
    entry->areaCount = kAreasPerPaper;
    entry->areas[0].layout = OVS_LAYOUT_BORDERLESS;
    entry->areas[1].layout = OVS_LAYOUT_BORDERED;
    // A size known only to the printer has no row. Its borderless margins then stay zero and only
    // the given bordered margins are filled in.
    if (selection.row != nullptr) {
        int result = mediaGetLayoutArea(1, &selection, nullptr, &entry->areas[0], nullptr);
        if (result == 0 && borderedMargins == nullptr) {
            result = mediaGetLayoutArea(1, &selection, nullptr, &entry->areas[1], nullptr);
        }
        if (result != 0) {
            return result;
        }
    }
    if (borderedMargins != nullptr) {
        SetMargins(&entry->areas[1], borderedMargins[0], borderedMargins[1], borderedMargins[2],
                   borderedMargins[3]);
    }
    return 0;
}

void StartEntry(OVS_PAPER_AREA* entry, int id, const OVS_PAPER_TABLE_SELECTION& selection) {
    entry->id = id;
    // Without a row the width and height stay at the zeros that AllocateEntries wrote.
    if (selection.row != nullptr) {
        entry->width = selection.row->width * selection.multiplier;
        entry->height = selection.row->height * selection.multiplier;
    }
}

int AllocateEntries(OVS_PAPER_AREA_LIST* list, int capacity) {
    // The list is valid and empty before the allocation is tried, so a caller may free it after a
    // failure. A capacity of 0 is a success with no array.
    list->count = 0;
    list->areas = nullptr;
    if (capacity == 0) {
        return 0;
    }
    const unsigned int size = static_cast<unsigned int>(capacity) * sizeof(OVS_PAPER_AREA);
    list->areas = static_cast<OVS_PAPER_AREA*>(osSystemTable.alloc(size));
    if (list->areas == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    std::memset(list->areas, 0, size);
    return 0;
}

// --- job quality ---

// Allowed quality bits of the "@BDC PM" entry, -1 when absent.
int PmTextQuality(const unsigned char* text, int length, int paperSize, int mediaType) {
    // After the header come groups up to a carriage return: 'S' and a paper-size byte, any number
    // of four-byte 'T' entries, and a closing byte. A group with one entry thus takes 2 + 4 + 1 =
    // 7 bytes.
    int at = kPmHeaderSize;
    while (at < length && text[at] != '\r') {
        const unsigned char tag = text[at];
        // These items are six bytes long and say nothing about quality, so they are stepped over
        // whole.
        if (tag == 'M' || tag == 'R') {
            at += 6;
            continue;
        }
        if (tag != 'S' || at + 1 >= length) {
            return -1;
        }
        // Entries of other papers must still be walked, because only their end shows where the
        // next group begins.
        const bool wanted = text[at + 1] == paperSize;
        at += 2;
        for (; at + 3 < length && text[at] == 'T'; at += 4) {
            if (wanted && text[at + 1] == mediaType) {
                // Only the three low bits are quality bits, which keeps the answer within 0 to 7.
                return text[at + 2] & 7;
            }
        }
        ++at;  // the group's closing '/'
    }
    return -1;
}

// Allowed quality bits of the extended 'T' entry, -1 when absent.
int ExtQuality(const unsigned char* bytes, int length, int mediaType) {
    int offset = 0;
    while (offset < length && bytes[offset] != MEDIA_EXT_END) {
        int size = mediaExtRecordSize(bytes, length, offset);
        // A malformed record counts as no information, and the job then keeps its quality.
        if (size < 0) {
            return -1;
        }
        if (bytes[offset] == MEDIA_EXT_TYPES) {
            const int count = bytes[offset + 1];
            int at = offset + 2;
            for (int index = 0; index < count; ++index) {
                const int entryLength = bytes[at];
                // The quality byte is the second one after the length byte, so an entry of length
                // 1 does not have it and is passed over.
                if (entryLength >= 2 && bytes[at + 1] == mediaType) {
                    return bytes[at + 2] & 7;
                }
                at += entryLength + 1;
            }
        }
        offset += size;
    }
    return -1;
}

// The column of the replacement table for a quality bit. Any other value, combined bits included,
// gives -1 and is left alone by mediaAdjustJobQuality.
int QualityIndex(int quality) {
    switch (quality) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        default:
            return -1;
    }
}

}  // namespace

// area->layout is an input and must be set before the call; the margins are the output. The
// selection must already have its row. minMargins is written for the custom layout only.
int mediaGetLayoutArea(int fixedDisc, const OVS_PAPER_TABLE_SELECTION* selection,
                       const OVS_JOB_ATTRIBUTES* job, OVS_LAYOUT_AREA* area, int* minMargins) {
    const OVS_PAPER_SIZE& row = *selection->row;
    const int m = selection->multiplier;
    int bordered[4];
    BorderedMargins(*selection, bordered);
    switch (area->layout) {
        case OVS_LAYOUT_CUSTOM: {
            // Without a job the area's margins stay as they were and just the minimums are handed
            // out.
            if (job != nullptr) {
                int result = CheckCustomMargins(*job, bordered);
                if (result != 0) {
                    return result;
                }
                SetMargins(area, job->marginTop, job->marginLeft, job->marginBottom,
                           job->marginRight);
            }
            CopyMargins(bordered, minMargins);
            return 0;
        }
        case OVS_LAYOUT_BORDERLESS:
            // The row gives the borderless start and size; bottom and right follow from them. With
            // a left start of -10 and a borderless width 20 above the paper's, the right margin is
            // also -10, so the image overhangs evenly.
            SetMargins(area, row.borderlessTop * m, row.borderlessLeft * m,
                       (row.height - row.borderlessHeight - row.borderlessTop) * m,
                       (row.width - row.borderlessWidth - row.borderlessLeft) * m);
            return 0;
        case OVS_LAYOUT_BORDERED:
        case OVS_LAYOUT_BORDERED_2:
            SetMargins(area, bordered[0], bordered[1], bordered[2], bordered[3]);
            return 0;
        case OVS_LAYOUT_DISC:
            if (job == nullptr) {
                return OVS_RC_BAD_LAYOUT;
            }
            return DiscArea(fixedDisc, *selection, *job, area);
        default:
            return OVS_RC_BAD_LAYOUT;
    }
}

int mediaGetPrintArea(int fixedDisc, const OVS_JOB_ATTRIBUTES* job, int storedKind,
                      const unsigned char* stored, int storedLength, int* paperWidth,
                      int* paperHeight, OVS_LAYOUT_AREA* area, int* minMargins) {
    OVS_PAPER_TABLE_SELECTION selection;
    // Only the low byte of the job's resolution selects the table.
    const int resolution = job->resolution & 0xFF;
    int result = mediaSelectPaperTable(resolution, &selection);
    if (result != 0) {
        return result;
    }
    selection.row = mediaFindPaperSize(selection.table, job->paperSizeId);
    if (selection.row == nullptr) {
        return OVS_RC_BAD_PAPER_SIZE;
    }
    // Declared outside the branch because selection.row points to it until the margins have been
    // computed.
    OVS_PAPER_SIZE userRow;
    // User sizes are already in dots of the job, so they are reported as given, while table sizes
    // are scaled by the multiplier.
    if (job->paperSizeId == OVS_USER_PAPER_SIZE) {
        result = UserPaperRow(selection, *job, &userRow);
        if (result != 0) {
            return result;
        }
        selection.row = &userRow;
        *paperWidth = job->userWidth;
        *paperHeight = job->userHeight;
    } else {
        *paperWidth = selection.row->width * selection.multiplier;
        *paperHeight = selection.row->height * selection.multiplier;
    }
    // The paper becomes the fixed disc square whatever size was asked for, which is what
    // DiscArea's margins are measured against. The size must still be one the table knows.
    if (job->layout == OVS_LAYOUT_DISC && fixedDisc != 0) {
        *paperWidth = libTenthMmToDots(job->resolution, kFixedDiscTenths);
        *paperHeight = *paperWidth;
    }
    area->layout = job->layout;
    // Starting with this code sends jobs that do not consult the reply down the same table path as
    // papers the reply does not list.
    result = OVS_RC_BAD_PAPER_SIZE;
    if (storedKind == OVS_STORED_EXTENDED && stored != nullptr &&
        job->layout != OVS_LAYOUT_BORDERLESS && job->layout != OVS_LAYOUT_DISC) {
        result = ExtMargins(*job, stored, storedLength, area, minMargins);
    }
    if (result == OVS_RC_BAD_PAPER_SIZE) {
        area->layout = job->layout;
        result = mediaGetLayoutArea(fixedDisc, &selection, job, area, minMargins);
    }
    // Checked last because it needs the final margins, whichever source they came from.
    if (result == 0 && !AreaFits(*paperWidth, *paperHeight, *area)) {
        return OVS_RC_GENERAL_ERROR;
    }
    return result;
}

// A bad resolution returns before the list is touched; after that the list is always initialised.
// The candidate count is only an upper bound for the array, as some candidates are skipped.
int mediaBuildPaperAreaList(const OVS_SUPPORTED_MEDIA* media, int resolution,
                            OVS_PAPER_AREA_LIST* list) {
    OVS_PAPER_TABLE_SELECTION selection;
    int result = mediaSelectPaperTable(resolution, &selection);
    if (result != 0) {
        return result;
    }
    const bool fromMedia = media != nullptr && media->sizes != nullptr;
    const int candidates = fromMedia ? media->sizeCount : OVS_PAPER_TABLE_ROWS;
    result = AllocateEntries(list, candidates);
    for (int index = 0; result == 0 && index < candidates; ++index) {
        const int id = fromMedia ? media->sizes[index].id : selection.table[index].id;
        selection.row = mediaFindPaperSize(selection.table, id);
        // This drops the table's terminator, sizes the table does not know, and the user size,
        // which has no fixed dimensions to list.
        if (selection.row == nullptr || id == OVS_USER_PAPER_SIZE) {
            continue;
        }
        // Counted before it is filled, so that an entry whose filling fails halfway is still
        // reached when the list is freed.
        OVS_PAPER_AREA* entry = &list->areas[list->count++];
        StartEntry(entry, id, selection);
        result = FillPaperArea(entry, selection, nullptr);
    }
    return result;
}

int mediaBuildPaperAreaListFromExt(const unsigned char* stored, int length, int resolution,
                                   OVS_PAPER_AREA_LIST* list) {
    OVS_PAPER_TABLE_SELECTION selection;
    int result = mediaSelectPaperTable(resolution, &selection);
    if (result != 0) {
        return result;
    }
    // Emptied first because a reply without sizes is a success with no papers.
    list->count = 0;
    list->areas = nullptr;
    const int sizes = stored != nullptr ? FindSizesRecord(stored, length, true) : -1;
    if (sizes < 0) {
        return sizes == -1 ? 0 : sizes;
    }
    const int bits = mediaExtResolutionBits(stored, length);
    if (bits < 0) {
        return bits;
    }
    // The same count byte bounds the walk below, so the entries cannot outgrow the array.
    result = AllocateEntries(list, stored[sizes + 1]);
    if (result != 0) {
        return result;
    }
    const int jobBase = JobBase(resolution);
    const int replyBase = ReplyBase(bits);
    return ForEachSizeEntry(stored, length, sizes, [&](const SizeEntry& size) {
        // A size missing from the table is kept, unlike in mediaBuildPaperAreaList: it is listed
        // with zero dimensions and the reply's bordered margins.
        selection.row = mediaFindPaperSize(selection.table, size.id);
        OVS_PAPER_AREA* entry = &list->areas[list->count++];
        StartEntry(entry, size.id, selection);
        // The table's multiplier takes the part that the factor has in ExtMargins.
        const int m = selection.multiplier;
        const int side = ScaleMargin(size.side, m, jobBase, replyBase);
        const int margins[4] = {ScaleMargin(size.top, m, jobBase, replyBase), side,
                                ScaleMargin(size.bottom, m, jobBase, replyBase), side};
        return FillPaperArea(entry, selection, margins);
    });
}

void mediaFreePaperAreaList(OVS_PAPER_AREA_LIST* list) {
    if (list == nullptr) {
        return;
    }
    // The entries' own arrays go first, since they can only be reached through the outer one.
    for (int index = 0; list->areas != nullptr && index < list->count; ++index) {
        osSystemTable.free(list->areas[index].areas);
    }
    osSystemTable.free(list->areas);
    list->areas = nullptr;
    list->count = 0;
}

int mediaAdjustJobQuality(const OVS_PRINTER_INFO* printer, OVS_JOB_ATTRIBUTES* job) {
    const unsigned char* stored = printer->storedReply;
    const int length = printer->storedReplyLength;
    int allowed = -1;
    if (stored != nullptr && printer->storedReplyKind == OVS_STORED_PM_TEXT) {
        allowed = PmTextQuality(stored, length, job->paperSizeId, job->mediaTypeId);
    } else if (stored != nullptr && printer->storedReplyKind == OVS_STORED_EXTENDED) {
        allowed = ExtQuality(stored, length, job->mediaTypeId);
    }
    const int index = QualityIndex(job->quality);
    // The quality stays when the printer gave no information, when it is not a single known bit,
    // or when it is allowed. Allowed bits of 7 cover all three qualities and so end here, which is
    // why the table needs no row 7.
    if (allowed < 0 || index < 0 || (allowed & job->quality) != 0) {
        return 0;
    }
    // By the allowed bits 0 to 6, the quality for job quality 1, 2 and 4.
    static const int kReplacement[7][3] = {
        {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 2, 2}, {4, 4, 4}, {1, 4, 4}, {2, 2, 4},
    };
    // With bits 5 (1 and 4 allowed) a job of quality 2 reads row 5, column 1 and becomes 4; with
    // bits 3 a job of quality 4 becomes 2. Allowed bits of 0 set the quality to 0.
    job->quality = kReplacement[allowed][index];
    return 0;
}
