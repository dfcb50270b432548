// "@BDC PM" replies: the normalisation of a printer's reply (structure,
// known papers and media types, merged groups), its stored copy, the reading
// into the printer's supported media and the paper-source reply.
#include "comm/lib/media_info.h"

#include <cstring>
#include <vector>

#include "comm/lib/common.h"
#include "comm/lib/media_private.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/result_codes.h"

namespace {

constexpr int kHeaderSize = 9;
constexpr int kWorkSize = 1024;
// The last place where "\r\n" still fits into 1024 bytes, at 1022 and 1023.
constexpr int kLastEndOffset = 1022;
constexpr int kRecordSize = 6;  // 'M' and 'R'
constexpr int kEntrySize = 4;   // 'T', type, flags, '/'
const unsigned char kHeader[kHeaderSize + 1] = "@BDC PM\r\n";

// Flag bits of an entry.
constexpr int kFlagBorderless = 0x80;
// An inverted flag: bordered layout is offered when this bit is clear.
constexpr int kFlagNoBorders = 0x40;
constexpr int kFlagDuplex = 0x10;
constexpr int kFlagWantsSources = 0x08;
constexpr int kFlagQualities = 0x07;

// The entry that stands in for the first unknown media type of a group.
constexpr unsigned char kSubstituteType = 0x0B;
// 0x80 for borderless plus 0x07 for the qualities; 0x40 is clear, so bordered is offered too.
constexpr unsigned char kSubstituteFlags = 0x87;

constexpr int kDiscTypeFirst = 91;
constexpr int kDiscTypeLast = 93;
constexpr int kLetterPaper = 1;

// A 1024-byte pass output; a pass that would run past it fails.
class WorkArea {
public:
    WorkArea() { std::memset(m_bytes, 0, sizeof(m_bytes)); }
    void Put(const unsigned char* bytes, int count) {
        // A run that does not fit is left out whole, and a shorter one may still be added after
        // it. The content is therefore complete only while Overflow() is false.
        if (m_length + count > kWorkSize) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_bytes + m_length, bytes, static_cast<size_t>(count));
        m_length += count;
    }
    void Put(unsigned char byte) { Put(&byte, 1); }
    void Clear() { m_length = 0; }
    bool Overflow() const { return m_overflow; }
    const unsigned char* Bytes() const { return m_bytes; }
    int Length() const { return m_length; }

private:
    unsigned char m_bytes[kWorkSize];
    int m_length = 0;
    bool m_overflow = false;
};

// Checks the tag, the room for 6 bytes and the closing '/'; the four bytes between are binary and
// not examined. The caller ensures that at is before end.
bool IsRecordAt(const unsigned char* text, int at, int end) {
    return (text[at] == 'M' || text[at] == 'R') && at + kRecordSize <= end &&
           text[at + kRecordSize - 1] == '/';
}

// Offset of the "\r\n" that ends the reply, -1 when none begins at 9 to
// 1022 within length.
int FindEnd(const unsigned char* reply, int length) {
    // Starting at 9 skips the "\r\n" of the header itself. The first pair found is taken as the
    // end.
    for (int at = kHeaderSize; at <= kLastEndOffset && at + 1 < length; ++at) {
        if (reply[at] == '\r' && reply[at + 1] == '\n') {
            return at;
        }
    }
    return -1;
}

// Groups with their entries (an entry lacking its '/' is copied as its 3
// bytes), whole 'M' and 'R' records; every other byte is dropped, '\r' with
// the byte after it.
void StructurePass(const unsigned char* text, int at, int end, WorkArea* out) {
    while (at < end) {
        const unsigned char tag = text[at];
        if (tag == 'S' && at + 1 < end) {
            out->Put(text + at, 2);
            at += 2;
            // An entry needs its tag, type and flags before end. The first '/' after them belongs
            // to the entry and the next one closes the group, as in S, id, T, type, flags, '/',
            // '/'.
            while (at + 2 < end && text[at] == 'T') {
                out->Put(text + at, 3);
                at += 3;
                if (at < end && text[at] == '/') {
                    out->Put('/');
                    ++at;
                }
            }
            // A group without its closing '/' is still copied here; PaperFilterPass is the step
            // that drops it.
            if (at < end && text[at] == '/') {
                out->Put('/');
                ++at;
            }
        } else if (IsRecordAt(text, at, end)) {
            out->Put(text + at, kRecordSize);
            at += kRecordSize;
        } else {
            at += tag == '\r' ? 2 : 1;
        }
    }
}

// Keeps the groups of known papers that hold an entry with its '/' and end
// with '/'; a dropped group resumes the scan at its second byte.
int PaperFilterPass(const unsigned char* text, int end, WorkArea* out) {
    int kept = 0;
    int at = 0;
    while (at < end) {
        if (text[at] == 'S' && at + 1 < end) {
            int next = at + 2;
            bool anyClosed = false;
            while (next + 2 < end && text[next] == 'T') {
                next += 3;
                if (next < end && text[next] == '/') {
                    anyClosed = true;
                    ++next;
                }
            }
            const bool closed = next < end && text[next] == '/';
            // next stands on the closing '/', so next + 1 - at counts the whole group: with one
            // closed entry and at = 0, next is 6 and 7 bytes are kept.
            if (closed && anyClosed && libIsKnownPaperSize(text[at + 1]) != 0) {
                out->Put(text + at, next + 1 - at);
                at = next + 1;
                ++kept;
            } else {
                // Advancing by one byte lets a group or record that starts inside the dropped
                // bytes still be found.
                ++at;
            }
        } else if (IsRecordAt(text, at, end)) {
            out->Put(text + at, kRecordSize);
            at += kRecordSize;
        } else {
            ++at;
        }
    }
    // Only groups count, so a reply with nothing but 'M' and 'R' records is refused.
    return kept == 0 ? OVS_RC_MEDIA_NO_PAPER : 0;
}

struct Entry {
    unsigned char type;
    unsigned char flags;
    bool closed;  // ends with its '/'
};

// A paper-size group, or an 'M' or 'R' record kept in its place.
struct Item {
    // Selects the valid members: id and entries when true, record when false.
    bool group = false;
    unsigned char id = 0;
    std::vector<Entry> entries;
    unsigned char record[kRecordSize] = {};
};

// Splits the filtered text (whole groups and records only) into items.
std::vector<Item> SplitItems(const unsigned char* text, int end) {
    std::vector<Item> items;
    int at = 0;
    while (at < end) {
        Item item;
        // No bounds or record checks are needed here, because PaperFilterPass has let through only
        // closed groups and whole records. Other input could be read past its end.
        if (text[at] == 'S') {
            item.group = true;
            item.id = text[at + 1];
            at += 2;
            while (at + 2 < end && text[at] == 'T') {
                // An entry without its '/' takes 3 bytes instead of 4, and closed remembers which
                // form to write back.
                Entry entry = {text[at + 1], text[at + 2], at + 3 < end && text[at + 3] == '/'};
                item.entries.push_back(entry);
                at += entry.closed ? kEntrySize : 3;
            }
            ++at;  // the closing '/'
        } else {
            std::memcpy(item.record, text + at, kRecordSize);
            at += kRecordSize;
        }
        items.push_back(item);
    }
    return items;
}

bool HasType(const Item& group, int type) {
    for (const Entry& entry : group.entries) {
        if (entry.type == type) {
            return true;
        }
    }
    return false;
}

// Unknown media types: the first of a group without type 11 becomes type 11
// with both layouts and every quality; the others go.
void FilterTypes(Item* group) {
    // Looked up over the whole group first, so a type 11 that comes after an unknown type also
    // prevents the substitute.
    bool substituted = HasType(*group, kSubstituteType);
    std::vector<Entry> kept;
    for (const Entry& entry : group->entries) {
        if (libIsKnownMediaType(entry.type) != 0) {
            kept.push_back(entry);
        } else if (!substituted) {
            // At most one substitute per group: two unknown types without a type 11 become one
            // entry of type 11. Being closed, it takes 4 bytes even where the replaced entry had
            // 3.
            kept.push_back({kSubstituteType, kSubstituteFlags, true});
            substituted = true;
        }
    }
    group->entries = kept;
}

// Adds entry to group, ORing its flags into an entry of the same type.
void MergeEntry(Item* group, const Entry& entry) {
    for (Entry& existing : group->entries) {
        if (existing.type == entry.type) {
            // Flags 0x81 and 0x12 become 0x93. The earlier entry keeps its position and its closed
            // state.
            existing.flags |= entry.flags;
            return;
        }
    }
    group->entries.push_back(entry);
}

// Groups of one paper size merge into the first; repeated types merge too.
std::vector<Item> MergeGroups(const std::vector<Item>& items) {
    std::vector<Item> merged;
    for (const Item& item : items) {
        Item* target = nullptr;
        for (Item& earlier : merged) {
            if (item.group && earlier.group && earlier.id == item.id) {
                target = &earlier;
            }
        }
        // Records are not merged and keep their order among the groups; a merged group stands
        // where its paper size first appeared.
        if (!item.group) {
            merged.push_back(item);
            continue;
        }
        if (target == nullptr) {
            merged.push_back(item);
            // The pointer is taken after push_back, which may move the vector's elements, and is
            // not used beyond this item.
            target = &merged.back();
            // The copy starts empty and its own entries go through MergeEntry below, which also
            // merges a type repeated within one group.
            target->entries.clear();
        }
        for (const Entry& entry : item.entries) {
            MergeEntry(target, entry);
        }
    }
    return merged;
}

// Removes type 91 from groups of paper size 1 and leaves 92 and 93. A group may end up without
// entries; it is still written, as S, id, '/'.
void DropDiscOnLetter(std::vector<Item>* items) {
    for (Item& item : *items) {
        if (!item.group || item.id != kLetterPaper) {
            continue;
        }
        std::vector<Entry> kept;
        for (const Entry& entry : item.entries) {
            if (entry.type != kDiscTypeFirst) {
                kept.push_back(entry);
            }
        }
        item.entries = kept;
    }
}

// Writes the items; widen: quality bits of exactly 1 get bit 2 as well.
void WriteItems(const std::vector<Item>& items, bool widen, WorkArea* out) {
    for (const Item& item : items) {
        if (!item.group) {
            out->Put(item.record, kRecordSize);
            continue;
        }
        out->Put('S');
        out->Put(item.id);
        for (const Entry& entry : item.entries) {
            unsigned char flags = entry.flags;
            // Flags 0x81 become 0x83, while 0x82 stays. Widening changes bits but not lengths, so
            // both forms of the same items have equal size.
            if (widen && (flags & kFlagQualities) == 1) {
                flags |= 2;
            }
            const unsigned char bytes[kEntrySize] = {'T', entry.type, flags, '/'};
            out->Put(bytes, entry.closed ? kEntrySize : 3);
        }
        out->Put('/');
    }
}

// Builds header, records and "\r\n" in a block owned by printer, without a terminating zero. The
// old pointer is overwritten, so mediaClearStoredReply must have run before.
int StoreText(OVS_PRINTER_INFO* printer, const WorkArea& text) {
    const int length = kHeaderSize + text.Length() + 2;
    unsigned char* stored = static_cast<unsigned char*>(osSystemTable.alloc(length));
    if (stored == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    std::memcpy(stored, kHeader, kHeaderSize);
    std::memcpy(stored + kHeaderSize, text.Bytes(), static_cast<size_t>(text.Length()));
    stored[length - 2] = '\r';
    stored[length - 1] = '\n';
    printer->storedReply = stored;
    printer->storedReplyLength = length;
    printer->storedReplyKind = OVS_STORED_PM_TEXT;
    return 0;
}

// The normalisation; the length of the records behind the header in the
// caller's buffer (without their "\r\n") or a code.
int Normalise(OVS_PRINTER_INFO* printer, unsigned char* reply, int length) {
    // These checks come before the stored reply is cleared, so a reply refused here leaves the
    // earlier copy in place.
    if (reply == nullptr) {
        return OVS_RC_MEDIA_NULL_REPLY;
    }
    if (length < kHeaderSize || std::memcmp(reply, kHeader, kHeaderSize) != 0) {
        return OVS_RC_MEDIA_BAD_HEADER;
    }
    int end = FindEnd(reply, length);
    if (end < 0) {
        return OVS_RC_MEDIA_NO_END;
    }
    mediaClearStoredReply(printer);
    int builtinLength = 0;
    const unsigned char* builtin = mediaBuiltinPmReply(printer->model, &builtinLength);
    // A built-in reply for the model replaces the received records entirely, and the caller's
    // buffer must have room for it. Its last two bytes, the line end, are left out of end.
    if (builtin != nullptr) {
        if (length < builtinLength) {
            return OVS_RC_GENERAL_ERROR;
        }
        std::memcpy(reply, builtin, static_cast<size_t>(builtinLength));
        end = builtinLength - 2;
    }
    WorkArea structured;
    StructurePass(reply, kHeaderSize, end, &structured);
    WorkArea filtered;
    int result = PaperFilterPass(structured.Bytes(), structured.Length(), &filtered);
    if (result != 0) {
        return result;
    }
    std::vector<Item> items = SplitItems(filtered.Bytes(), filtered.Length());
    // Substitution comes before merging, so substitutes from two groups of one paper size end up
    // as a single type 11 entry.
    for (Item& item : items) {
        if (item.group) {
            FilterTypes(&item);
        }
    }
    items = MergeGroups(items);
    if (mediaDropsDiscOnLetter(printer->model) != 0) {
        DropDiscOnLetter(&items);
    }
    WorkArea normalised;
    // The stored copy keeps the quality bits as they are after merging; the widened form goes only
    // to the caller's buffer.
    WriteItems(items, false, &normalised);
    if (normalised.Overflow() || normalised.Length() + 2 > kWorkSize) {
        return OVS_RC_GENERAL_ERROR;
    }
    result = StoreText(printer, normalised);
    if (result != 0) {
        return result;
    }
    WorkArea widened;
    WriteItems(items, true, &widened);
    // The copy back stays within the caller's buffer.
    if (kHeaderSize + widened.Length() + 2 > length) {
        return OVS_RC_GENERAL_ERROR;
    }
    std::memcpy(reply + kHeaderSize, widened.Bytes(), static_cast<size_t>(widened.Length()));
    reply[kHeaderSize + widened.Length()] = '\r';
    reply[kHeaderSize + widened.Length() + 1] = '\n';
    return widened.Length();
}

// --- reading ---

int BigEndian32(const unsigned char* bytes) {
    return static_cast<int>(static_cast<unsigned int>(bytes[0]) << 24 |
                            static_cast<unsigned int>(bytes[1]) << 16 |
                            static_cast<unsigned int>(bytes[2]) << 8 | bytes[3]);
}

int ResolutionBit(int dpi) {
    switch (dpi) {
        case 720:
            return OVS_MEDIA_RES_720;
        case 600:
            return OVS_MEDIA_RES_600;
        case 300:
            return OVS_MEDIA_RES_300;
        // 0 leaves the caller's bits unchanged when ORed in, so other resolutions are ignored.
        default:
            return 0;
    }
}

// The offset of the group's closing '/', or -1000.
int GroupEnd(const unsigned char* text, int at, int end) {
    // Steps 4 bytes at a time, so it expects closed entries. With at = 9 and one entry it sees 'T'
    // at 11 and returns 15. An entry without its '/' shifts the steps and normally ends in the
    // error.
    for (int entry = at + 2;; entry += kEntrySize) {
        if (entry >= end || (text[entry] != '/' && text[entry] != 'T')) {
            return OVS_RC_GENERAL_ERROR;
        }
        if (text[entry] == '/') {
            return entry;
        }
    }
}

// Counts the groups and reads the records; -1000 for a malformed group.
int FirstScan(OVS_PRINTER_INFO* printer, const unsigned char* text, int end, int* groups) {
    // The group count found here sizes the table in ReadGroups, which walks the same bytes again;
    // both must step over groups and records alike.
    OVS_SUPPORTED_MEDIA* media = &printer->supportedMedia;
    *groups = 0;
    for (int at = kHeaderSize; at < end;) {
        const unsigned char tag = text[at];
        if (tag == 'S') {
            // A group needs at least 3 bytes: tag, id and closing '/'.
            const int close = at >= end - 2 ? OVS_RC_GENERAL_ERROR : GroupEnd(text, at, end);
            if (close < 0) {
                return close;
            }
            ++*groups;
            at = close + 1;
        } else if ((tag == 'R' || tag == 'M') && at + kRecordSize <= end) {
            if (tag == 'R') {
                media->resolutions |= ResolutionBit(mediaGetBe16(text + at + 1));
            } else {
                // The limit is the four bytes behind the tag, kept in both places; with several
                // 'M' records the last one counts.
                media->jpegSizeLimit = BigEndian32(text + at + 1);
                printer->jpegSizeLimit = media->jpegSizeLimit;
            }
            at += kRecordSize;
        } else {
            // Any other byte ends the scan without an error, and what was counted so far is used.
            break;
        }
    }
    return 0;
}

// Turns one entry into a media type. Flags 0x93 give borderless and bordered, qualities 3, and
// duplex if the paper size is unrestricted.
void ReadEntry(const unsigned char* entry, int paperSize, OVS_MEDIA_TYPE* type, int* wantSources) {
    const int flags = entry[2];
    type->id = entry[1];
    type->layouts = ((flags & kFlagBorderless) != 0 ? OVS_LAYOUT_BORDERLESS : 0) |
                    ((flags & kFlagNoBorders) == 0 ? OVS_LAYOUT_BORDERED : 0);
    type->qualities = flags & kFlagQualities;
    type->duplex = (flags & kFlagDuplex) != 0 && cmnIsSizeUnrestricted(paperSize) != 0 ? 1 : 0;
    // A starting value that mediaApplySourceReply can replace. *wantSources is set but not cleared
    // here, so the caller must initialise it.
    type->sources = 1;
    if ((flags & kFlagWantsSources) != 0) {
        *wantSources = 1;
    }
}

int ReadGroups(OVS_SUPPORTED_MEDIA* media, const unsigned char* text, int end, int groups,
               int* wantSources) {
    media->sizes = static_cast<OVS_MEDIA_SIZE*>(osSystemTable.alloc(
        static_cast<unsigned int>(groups > 0 ? groups : 1) * sizeof(OVS_MEDIA_SIZE)));
    if (media->sizes == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    std::memset(media->sizes, 0, static_cast<size_t>(groups) * sizeof(OVS_MEDIA_SIZE));
    // Set with the zeroed table before any types array is allocated, so mediaFreeSupportedMedia
    // can clean up after a failure halfway.
    media->sizeCount = groups;
    int at = kHeaderSize;
    for (int index = 0; index < groups; ++index) {
        // Steps over 'M' and 'R' records. It has no end check and relies on FirstScan having
        // counted exactly the groups that lie ahead.
        while (text[at] != 'S') {
            at += kRecordSize;
        }
        const int close = GroupEnd(text, at, end);
        // The tag and id are taken off first: at = 9 and close = 15 give (15 - 9 - 2) / 4 = 1.
        // This is an upper bound, as skipped types leave slots unused at the end.
        const int count = (close - at - 2) / kEntrySize;
        OVS_MEDIA_SIZE* size = &media->sizes[index];
        size->id = text[at + 1];
        size->types = static_cast<OVS_MEDIA_TYPE*>(osSystemTable.alloc(
            static_cast<unsigned int>(count > 0 ? count : 1) * sizeof(OVS_MEDIA_TYPE)));
        if (size->types == nullptr) {
            return OVS_RC_NO_MEMORY;
        }
        std::memset(size->types, 0, static_cast<size_t>(count) * sizeof(OVS_MEDIA_TYPE));
        for (int entry = at + 2; entry < close; entry += kEntrySize) {
            const int type = text[entry + 1];
            if (type == 51 || type == 59 || type == 60) {
                continue;
            }
            ReadEntry(text + entry, size->id, &size->types[size->typeCount++], wantSources);
        }
        at = close + 1;
    }
    return 0;
}

bool IsDiscType(int id) {
    return id >= kDiscTypeFirst && id <= kDiscTypeLast;
}

// Null for an absent table as well as for an unlisted id. FindType accepts that null, so the two
// can be chained without a check between them.
OVS_MEDIA_SIZE* FindSize(OVS_SUPPORTED_MEDIA* media, int id) {
    for (int index = 0; media->sizes != nullptr && index < media->sizeCount; ++index) {
        if (media->sizes[index].id == id) {
            return &media->sizes[index];
        }
    }
    return nullptr;
}

OVS_MEDIA_TYPE* FindType(OVS_MEDIA_SIZE* size, int id) {
    for (int index = 0; size != nullptr && index < size->typeCount; ++index) {
        if (size->types[index].id == id) {
            return &size->types[index];
        }
    }
    return nullptr;
}

}  // namespace

// Stores the normalised reply without touching the supported media. The caller's buffer is
// rewritten too, and error codes pass through unchanged.
int mediaStorePmReply(OVS_PRINTER_INFO* printer, unsigned char* reply, int length) {
    int result = Normalise(printer, reply, length);
    return result < 0 ? result : 0;
}

int mediaParsePmReply(OVS_PRINTER_INFO* printer, unsigned char* reply, int length,
                      int* wantSources) {
    const int body = Normalise(printer, reply, length);
    // The different codes of Normalise become one here. The supported media are still untouched at
    // this point, so a refused reply leaves the earlier ones.
    if (body < 0) {
        return OVS_RC_GENERAL_ERROR;
    }
    // Excludes the trailing "\r\n", so the scans see groups and records only.
    const int end = kHeaderSize + body;
    OVS_SUPPORTED_MEDIA* media = &printer->supportedMedia;
    mediaFreeSupportedMedia(media);
    // The base value to which 'R' records add their bits; it must be set before FirstScan.
    media->resolutions = OVS_MEDIA_RES_360;
    int groups = 0;
    int result = FirstScan(printer, reply, end, &groups);
    if (result == 0) {
        result = ReadGroups(media, reply, end, groups, wantSources);
    }
    if (result != 0) {
        return result;
    }
    // Runs after the whole table is filled, because it compares the types within each size.
    mediaFixupSupportedMedia(media);
    media->colour = cmnIsMonoModel() != 0 ? 0 : 1;
    return 0;
}

// Replaces the sources of types already in the supported media, so a media reply must have been
// read first. Groups have the same shape, with a source byte where the flags stand. Changes made
// before an error is found remain.
int mediaApplySourceReply(OVS_PRINTER_INFO* printer, const unsigned char* reply, int length) {
    if (reply == nullptr || length < kHeaderSize || std::memcmp(reply, kHeader, kHeaderSize) != 0) {
        return OVS_RC_MEDIA_BAD_HEADER;
    }
    if (length < 12 || (reply[9] != 'S' && reply[11] != 'T')) {
        return OVS_RC_GENERAL_ERROR;
    }
    OVS_SUPPORTED_MEDIA* media = &printer->supportedMedia;
    int at = kHeaderSize;
    while (at < length - 7) {
        if (reply[at] != 'S') {
            return OVS_RC_GENERAL_ERROR;
        }
        const int paperSize = reply[at + 1];
        // May be null for a paper size that is not in the table; its entries are then checked for
        // form but change nothing.
        OVS_MEDIA_SIZE* size = FindSize(media, paperSize);
        for (at += 2;; at += kEntrySize) {
            if (at >= length) {
                return OVS_RC_GENERAL_ERROR;
            }
            if (reply[at] == '/') {
                break;
            }
            if (reply[at] != 'T' || at + 2 >= length) {
                return OVS_RC_GENERAL_ERROR;
            }
            OVS_MEDIA_TYPE* type = FindType(size, reply[at + 1]);
            if (type != nullptr) {
                int sources = reply[at + 2];
                // A source byte of 0 stands for the default of the paper size. For size 10 that is
                // 4, and on a model with the source quirk 0x80 is added, giving 0x84.
                if (sources == 0) {
                    sources = mediaDefaultSource(paperSize);
                }
                if (cmnIsSourceQuirkModel() != 0) {
                    sources |= 0x80;
                }
                type->sources = sources & 0x3FF;
            }
        }
        ++at;
        // A line end directly behind a group finishes the reply; otherwise the next group is
        // expected here.
        if (at + 1 < length && reply[at] == '\r' && reply[at + 1] == '\n') {
            return 0;
        }
    }
    return 0;
}

// Applies rules that both reply formats share. Types 91 to 93 get the disc layout and source 8 in
// place of what was read; type 8 gains a second bordered layout.
void mediaFixupSupportedMedia(OVS_SUPPORTED_MEDIA* media) {
    for (int index = 0; media->sizes != nullptr && index < media->sizeCount; ++index) {
        OVS_MEDIA_SIZE* size = &media->sizes[index];
        bool holdsDisc = false;
        for (int entry = 0; entry < size->typeCount; ++entry) {
            OVS_MEDIA_TYPE* type = &size->types[entry];
            if (IsDiscType(type->id)) {
                type->layouts = OVS_LAYOUT_DISC;
                type->sources = 8;
                holdsDisc = true;
            } else if (type->id == 8) {
                type->layouts |= OVS_LAYOUT_BORDERED_2;
            }
        }
        // Looked up after the loop, since type 0 may stand before the disc type that decides
        // whether it gains the disc layout.
        OVS_MEDIA_TYPE* plain = holdsDisc ? FindType(size, 0) : nullptr;
        if (plain != nullptr) {
            plain->layouts |= OVS_LAYOUT_DISC;
        }
    }
}

void mediaFreeSupportedMedia(OVS_SUPPORTED_MEDIA* media) {
    if (media == nullptr) {
        return;
    }
    // The types arrays go first because their pointers live in the sizes block. Resetting pointer
    // and count makes a repeated call harmless; resolutions, colour and the JPEG limit are kept.
    for (int index = 0; media->sizes != nullptr && index < media->sizeCount; ++index) {
        osSystemTable.free(media->sizes[index].types);
    }
    osSystemTable.free(media->sizes);
    media->sizes = nullptr;
    media->sizeCount = 0;
}

int mediaDefaultSource(int paperSize) {
    // Sizes 3 to 43, both included, give 4; the rest give 2.
    return paperSize >= 3 && paperSize <= 43 ? 4 : 2;
}

// Must run before a new reply is stored, because the storing code overwrites the pointer without
// freeing it. Length and kind are reset with it so that the three stay in step.
void mediaClearStoredReply(OVS_PRINTER_INFO* printer) {
    osSystemTable.free(printer->storedReply);
    printer->storedReply = nullptr;
    printer->storedReplyLength = 0;
    printer->storedReplyKind = OVS_STORED_NONE;
}
