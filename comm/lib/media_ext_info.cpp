// Binary extended media information: the walk over its records, the filter
// that keeps only known papers and media types, and the reading into the
// printer's supported media.
#include <cstring>

#include "comm/lib/media_info.h"
#include "comm/lib/media_private.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/result_codes.h"

namespace {

constexpr unsigned char kEndMark = 0xFF;
// A 'P' record: tag, one byte, its length byte k, then k bytes.
constexpr int kPrinterHeader = 3;
// ReadPrinter reads body[1] to body[5], so mediaParseExtInfo refuses a 'P' record with fewer than
// 6 bytes behind its header.
constexpr int kPrinterMin = 6;
// An entry count is one byte, at most 255, so arrays of this size hold a whole 'T' record without
// a bounds check.
constexpr int kMaxTypes = 256;

// Bytes of a run of `count` entries, each led by its length byte, from at;
// -1000 when one runs past length.
int EntriesSize(const unsigned char* bytes, int length, int at, int count) {
    const int start = at;
    for (int index = 0; index < count; ++index) {
        // The length byte must lie inside before it is read, then the entry it announces. Lengths
        // 4 and 2 give 5 + 3 = 8 bytes; a length of 0 is accepted and takes 1 byte.
        if (at >= length || at + bytes[at] + 1 > length) {
            return OVS_RC_GENERAL_ERROR;
        }
        at += bytes[at] + 1;
    }
    return at - start;
}

// Measures the nested record: tag and size count, then per paper size an id, a type count and that
// many entries. One size with one entry of length 4 gives 2 + 2 + 5 = 9. FilterLayouts and
// ReadLayouts walk the same bytes without bounds checks of their own, so this must have succeeded
// first.
int LayoutsRecordSize(const unsigned char* bytes, int length, int offset) {
    if (offset + 2 > length) {
        return OVS_RC_GENERAL_ERROR;
    }
    int at = offset + 2;
    for (int size = 0; size < bytes[offset + 1]; ++size) {
        if (at + 2 > length) {
            return OVS_RC_GENERAL_ERROR;
        }
        int entries = EntriesSize(bytes, length, at + 2, bytes[at + 1]);
        if (entries < 0) {
            return entries;
        }
        at += 2 + entries;
    }
    return at - offset;
}

// Types left out of the supported media, the same three that ReadGroups skips for text replies.
// The filter does not test for them, so they can remain in the stored reply.
bool IsDroppedType(int id) {
    return id == 51 || id == 59 || id == 60;
}

// Quality bits and resolutions of the 'T' record.
struct TypeQualities {
    int count = 0;
    int ids[kMaxTypes];
    int qualities[kMaxTypes];
    // Set once a whole record has been read; until then mediaParseExtInfo looks ahead for a 'T'
    // record when it meets layouts.
    bool known = false;
};

int ReadTypes(const unsigned char* bytes, int length, int offset, TypeQualities* types,
              int* resolutions) {
    // Runs first because it also checks that the record lies within length and that its entries
    // reach the minimum length; the loop below relies on both.
    int result = mediaExtTypeResolutions(bytes, length, offset, resolutions);
    if (result != 0) {
        return result;
    }
    // A later record replaces the list of an earlier one, while the resolution bits accumulate.
    types->count = 0;
    int at = offset + 2;
    for (int index = 0; index < bytes[offset + 1]; ++index) {
        const unsigned char* entry = bytes + at;
        const int quality = entry[2] & 7;
        types->ids[types->count] = entry[1];
        // A quality of exactly 1 is widened to 3, as WriteItems does for text replies; other
        // values pass unchanged.
        types->qualities[types->count] = quality == 1 ? 3 : quality;
        ++types->count;
        at += entry[0] + 1;
    }
    types->known = true;
    return 0;
}

// Gives -1 when the records end without a 'T' record, and the code of mediaExtRecordSize when one
// cannot be measured. mediaExtResolutionBits depends on the two being different.
int FindTypesRecord(const unsigned char* bytes, int length, int from) {
    for (int offset = from; offset < length && bytes[offset] != MEDIA_EXT_END;) {
        if (bytes[offset] == MEDIA_EXT_TYPES) {
            return offset;
        }
        int size = mediaExtRecordSize(bytes, length, offset);
        if (size < 0) {
            return size;
        }
        offset += size;
    }
    return -1;
}

// The first match wins. 0 means either an unlisted type or one without quality bits, and
// ReadLayoutType rejects both.
int QualityOf(const TypeQualities& types, int id) {
    for (int index = 0; index < types.count; ++index) {
        if (types.ids[index] == id) {
            return types.qualities[index];
        }
    }
    return 0;
}

template <typename T>
T* AllocZeroed(int count) {
    // At least one element is requested even for a count of 0, so a null result can be read as out
    // of memory. Blocks go back through osSystemTable.free.
    const unsigned int size = static_cast<unsigned int>(count > 0 ? count : 1) * sizeof(T);
    void* block = osSystemTable.alloc(size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return static_cast<T*>(block);
}

// One media type entry of an 'L' record into type (false: dropped).
int ReadLayoutType(const unsigned char* entry, const TypeQualities& types, OVS_MEDIA_TYPE* type) {
    if (entry[0] < MEDIA_EXT_LAYOUT_ENTRY_MIN) {
        return OVS_RC_GENERAL_ERROR;
    }
    const int id = entry[1];
    const int flags = entry[2];
    const int quality = QualityOf(types, id);
    // A layout entry is usable only with a quality from the 'T' record, so one type missing there
    // fails the whole reading.
    if (quality == 0) {
        return OVS_RC_GENERAL_ERROR;
    }
    type->id = id;
    type->layouts = ((flags & 1) != 0 ? OVS_LAYOUT_BORDERED : 0) |
                    ((flags & 2) != 0 ? OVS_LAYOUT_BORDERLESS : 0);
    type->duplex = ((flags & 4) != 0 ? 1 : 0) | ((flags & 8) != 0 ? 2 : 0);
    type->qualities = quality;
    // Ten source bits: the low two of entry[3] above the eight of entry[4]. Bytes 0x02 and 0x05
    // give 0x205.
    type->sources = (entry[3] & 3) << 8 | entry[4];
    return 0;
}

int ReadLayouts(const unsigned char* bytes, int offset, const TypeQualities& types,
                OVS_SUPPORTED_MEDIA* media) {
    // A further 'L' record replaces the sizes of the one before it instead of adding to them.
    mediaFreeSupportedMedia(media);
    const int count = bytes[offset + 1];
    media->sizes = AllocZeroed<OVS_MEDIA_SIZE>(count);
    if (media->sizes == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    // Set before the types arrays exist. With the zeroed block this keeps a partly filled table
    // consistent for mediaFreeSupportedMedia after an early return.
    media->sizeCount = count;
    int at = offset + 2;
    for (int index = 0; index < count; ++index) {
        OVS_MEDIA_SIZE* size = &media->sizes[index];
        size->id = bytes[at];
        const int typeCount = bytes[at + 1];
        at += 2;
        size->types = AllocZeroed<OVS_MEDIA_TYPE>(typeCount);
        if (size->types == nullptr) {
            return OVS_RC_NO_MEMORY;
        }
        // The step sits in the loop header so that a dropped type also moves on to the next entry.
        for (int entry = 0; entry < typeCount; at += bytes[at] + 1, ++entry) {
            // In an entry that is too short the id byte may belong to the next one, so it is not
            // tested here; ReadLayoutType then rejects it.
            if (bytes[at] >= MEDIA_EXT_LAYOUT_ENTRY_MIN && IsDroppedType(bytes[at + 1])) {
                continue;
            }
            int result = ReadLayoutType(bytes + at, types, &size->types[size->typeCount]);
            if (result != 0) {
                return result;
            }
            // Counted after success, so dropped types leave no gap and a failed entry stays
            // outside typeCount. The array may be longer than typeCount.
            ++size->typeCount;
        }
    }
    return 0;
}

void ReadPrinter(const unsigned char* record, OVS_PRINTER_INFO* printer) {
    const unsigned char* body = record + kPrinterHeader;
    if ((body[1] & 1) != 0) {
        printer->supportedMedia.colour = 1;
    }
    // Big-endian; bytes 00 01 00 00 give 65536. The unsigned casts keep a high first byte from
    // being shifted into the sign bit of an int.
    const int limit = static_cast<int>(static_cast<unsigned int>(body[2]) << 24 |
                                       static_cast<unsigned int>(body[3]) << 16 |
                                       static_cast<unsigned int>(body[4]) << 8 | body[5]);
    printer->supportedMedia.jpegSizeLimit = limit;
    printer->jpegSizeLimit = limit;
}

// --- the filter ---

class Writer {
public:
    // Writes have no bounds check. The buffer must be as large as the filter's input, which is
    // enough because the filter copies or omits input bytes and rewrites counts in place.
    explicit Writer(unsigned char* out) : m_out(out) {}
    void Put(unsigned char byte) { m_out[m_length++] = byte; }
    void Put(const unsigned char* bytes, int count) {
        std::memcpy(m_out + m_length, bytes, static_cast<size_t>(count));
        m_length += count;
    }
    // Reserves a count byte to be rewritten later; its position.
    int Hole() {
        Put(0);
        return m_length - 1;
    }
    void Fill(int at, int value) { m_out[at] = static_cast<unsigned char>(value); }
    int Length() const { return m_length; }

private:
    unsigned char* m_out;
    int m_length = 0;
};

// Copies the entries of a run whose key byte (entry offset 1) passes keep,
// with a rewritten count; the input position after the run.
template <typename Keep>
int FilterEntries(const unsigned char* bytes, int at, int count, Writer* out, Keep keep) {
    // The count is known only after the run, so its place is held and filled at the end. Three
    // entries with one refused leave a count of 2.
    const int hole = out->Hole();
    int kept = 0;
    for (int index = 0; index < count; ++index) {
        const int size = bytes[at] + 1;
        // An entry with length byte 0 has no key byte; it is dropped before bytes[at + 1] could be
        // taken from its neighbour.
        if (size >= 2 && keep(bytes[at + 1])) {
            out->Put(bytes + at, size);
            ++kept;
        }
        at += size;
    }
    out->Fill(hole, kept);
    return at;
}

// Filters on two levels: paper sizes here, the types of a known size through FilterEntries. A
// known size stays even if no type survives, with a type count of 0.
void FilterLayouts(const unsigned char* bytes, int length, int offset, Writer* out) {
    out->Put(MEDIA_EXT_LAYOUTS);
    const int hole = out->Hole();
    int kept = 0;
    int at = offset + 2;
    for (int index = 0; index < bytes[offset + 1]; ++index) {
        const int id = bytes[at];
        const int typeCount = bytes[at + 1];
        if (libIsKnownPaperSize(id) != 0) {
            out->Put(bytes[at]);
            at = FilterEntries(bytes, at + 2, typeCount, out, libIsKnownMediaType);
            ++kept;
        } else {
            // An unknown size is skipped with its entries. The caller has measured the record, so
            // EntriesSize does not return an error here.
            at += 2 + EntriesSize(bytes, length, at + 2, typeCount);
        }
    }
    out->Fill(hole, kept);
}

}  // namespace

// The step of each walk over the records, and its bounds check: a positive result means that the
// whole record lies within length. A 'P' record with length byte 6 gives 3 + 6 = 9.
int mediaExtRecordSize(const unsigned char* bytes, int length, int offset) {
    if (offset >= length) {
        return OVS_RC_GENERAL_ERROR;
    }
    switch (bytes[offset]) {
        case MEDIA_EXT_LAYOUTS:
            return LayoutsRecordSize(bytes, length, offset);
        case MEDIA_EXT_PRINTER:
            if (offset + kPrinterHeader > length ||
                offset + kPrinterHeader + bytes[offset + 2] > length) {
                return OVS_RC_GENERAL_ERROR;
            }
            return kPrinterHeader + bytes[offset + 2];
        case MEDIA_EXT_SIZES:
        case MEDIA_EXT_TYPES: {
            if (offset + 2 > length) {
                return OVS_RC_GENERAL_ERROR;
            }
            int entries = EntriesSize(bytes, length, offset + 2, bytes[offset + 1]);
            return entries < 0 ? entries : 2 + entries;
        }
        case MEDIA_EXT_END:
            // The end record is its tag followed by 0xFF; any other second byte is an error.
            return offset + 1 < length && bytes[offset + 1] == kEndMark ? 2 : OVS_RC_GENERAL_ERROR;
        default:
            return OVS_RC_GENERAL_ERROR;
    }
}

// ORs into *bits, so the caller chooses the starting value. An entry that is too short ends it
// with an error, and bits from earlier entries stay set.
int mediaExtTypeResolutions(const unsigned char* bytes, int length, int offset, int* bits) {
    int size = mediaExtRecordSize(bytes, length, offset);
    if (size < 0) {
        return size;
    }
    int at = offset + 2;
    for (int index = 0; index < bytes[offset + 1]; ++index) {
        const unsigned char* entry = bytes + at;
        if (entry[0] < MEDIA_EXT_TYPE_ENTRY_MIN) {
            return OVS_RC_GENERAL_ERROR;
        }
        // The resolution is big-endian at entry offset 3: 0x02 0x58 is 600. Other values add no
        // bit and are no error.
        switch (mediaGetBe16(entry + 3)) {
            case 720:
                *bits |= OVS_MEDIA_RES_720;
                break;
            case 600:
                *bits |= OVS_MEDIA_RES_600;
                break;
            case 300:
                *bits |= OVS_MEDIA_RES_300;
                break;
            default:
                break;
        }
        at += entry[0] + 1;
    }
    return 0;
}

int mediaExtResolutionBits(const unsigned char* bytes, int length) {
    int bits = OVS_MEDIA_RES_360;
    int offset = FindTypesRecord(bytes, length, 0);
    if (offset == -1) {
        return bits;
    }
    if (offset < 0) {
        return offset;
    }
    int result = mediaExtTypeResolutions(bytes, length, offset, &bits);
    return result != 0 ? result : bits;
}

// Rewrites reply in place, shortens *length and leaves a separate copy in printer. The result is
// built in a work buffer, so a failure leaves reply and *length as they were.
int mediaFilterExtInfo(OVS_PRINTER_INFO* printer, unsigned char* reply, int* length) {
    const int size = *length;
    if (reply == nullptr || size <= 0) {
        return OVS_RC_GENERAL_ERROR;
    }
    unsigned char* work = AllocZeroed<unsigned char>(size);
    if (work == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    // From here on the earlier stored reply is gone, even if the walk fails.
    mediaClearStoredReply(printer);
    Writer out(work);
    int offset = 0;
    bool walking = true;
    while (walking && offset < size) {
        const unsigned char tag = reply[offset];
        const bool known = tag == MEDIA_EXT_LAYOUTS || tag == MEDIA_EXT_PRINTER ||
                           tag == MEDIA_EXT_SIZES || tag == MEDIA_EXT_TYPES || tag == MEDIA_EXT_END;
        // An unknown tag has no measurable size, so the walk stops and keeps what it has; a known
        // tag with a bad size fails the call.
        if (!known) {
            break;
        }
        const int recordSize = mediaExtRecordSize(reply, size, offset);
        if (recordSize < 0) {
            osSystemTable.free(work);
            return recordSize;
        }
        switch (tag) {
            case MEDIA_EXT_LAYOUTS:
                FilterLayouts(reply, size, offset, &out);
                break;
            case MEDIA_EXT_SIZES:
            case MEDIA_EXT_TYPES:
                out.Put(tag);
                FilterEntries(reply, offset + 2, reply[offset + 1], &out,
                              tag == MEDIA_EXT_SIZES ? libIsKnownPaperSize : libIsKnownMediaType);
                break;
            case MEDIA_EXT_END:
                // Bytes behind the end record are not copied.
                walking = false;
                out.Put(reply + offset, recordSize);
                break;
            default:
                out.Put(reply + offset, recordSize);
                break;
        }
        offset += recordSize;
    }
    unsigned char* stored = AllocZeroed<unsigned char>(out.Length());
    if (stored == nullptr) {
        osSystemTable.free(work);
        return OVS_RC_NO_MEMORY;
    }
    std::memcpy(reply, work, static_cast<size_t>(out.Length()));
    std::memcpy(stored, work, static_cast<size_t>(out.Length()));
    osSystemTable.free(work);
    printer->storedReply = stored;
    printer->storedReplyLength = out.Length();
    printer->storedReplyKind = OVS_STORED_EXTENDED;
    *length = out.Length();
    return 0;
}

int mediaParseExtInfo(OVS_PRINTER_INFO* printer, unsigned char* reply, int length) {
    int result = mediaFilterExtInfo(printer, reply, &length);
    if (result != 0) {
        return result;
    }
    OVS_SUPPORTED_MEDIA* media = &printer->supportedMedia;
    media->resolutions = OVS_MEDIA_RES_360;
    TypeQualities types;
    int offset = 0;
    // At least 4 bytes must remain, which also covers the read of reply[offset + 2] below.
    while (result == 0 && offset < length - 3 && reply[offset] != MEDIA_EXT_END) {
        const int size = mediaExtRecordSize(reply, length, offset);
        if (size < 0) {
            break;  // an unknown tag ends the walk
        }
        switch (reply[offset]) {
            case MEDIA_EXT_LAYOUTS: {
                if (!types.known) {
                    // Layouts need the qualities of the 'T' record, which may come later. If none
                    // is found the list stays empty, and ReadLayouts fails at the first type it
                    // does not drop.
                    const int ahead = FindTypesRecord(reply, length, offset + size);
                    if (ahead >= 0) {
                        result = ReadTypes(reply, length, ahead, &types, &media->resolutions);
                    }
                }
                if (result == 0) {
                    result = ReadLayouts(reply, offset, types, media);
                }
                break;
            }
            case MEDIA_EXT_PRINTER:
                if (reply[offset + 2] < kPrinterMin) {
                    result = OVS_RC_GENERAL_ERROR;
                } else {
                    ReadPrinter(reply + offset, printer);
                }
                break;
            case MEDIA_EXT_TYPES:
                result = ReadTypes(reply, length, offset, &types, &media->resolutions);
                break;
            default:
                break;
        }
        offset += size;
    }
    if (result == 0) {
        mediaFixupSupportedMedia(media);
    }
    return result;
}
