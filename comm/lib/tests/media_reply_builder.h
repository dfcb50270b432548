// Builders of media replies for tests, written from the printer's formats:
// "@BDC PM" text replies and binary extended media information.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace commfakes {

using MediaBytes = std::vector<unsigned char>;

// Keeps the order of the parts and adds nothing between them. An empty list gives an empty result,
// so PmReply({}) is the bare header and end, 11 bytes.
inline MediaBytes Join(std::initializer_list<MediaBytes> parts) {
    MediaBytes joined;
    for (const MediaBytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// --- "@BDC PM" ---

// 'T', type, flags, '/'.
inline MediaBytes PmEntry(int type, int flags) {
    // Only the low byte of each value is kept, so type and flags have to lie between 0 and 255.
    return {'T', static_cast<unsigned char>(type), static_cast<unsigned char>(flags), '/'};
}
// 'S', paper size, the entries, '/'.
inline MediaBytes PmGroup(int paper, std::initializer_list<MediaBytes> entries) {
    // Sized once: GCC 12 at -O3 misreads an insert behind a short vector as
    // an overflow.
    const MediaBytes joined = Join(entries);
    // The three extra bytes are 'S', the paper and the closing '/'; a group with one 4-byte entry
    // takes 7 bytes.
    MediaBytes group(joined.size() + 3);
    group[0] = 'S';
    group[1] = static_cast<unsigned char>(paper);
    std::copy(joined.begin(), joined.end(), group.begin() + 2);
    group.back() = '/';
    return group;
}
// The limit goes out highest byte first: 0x01020304 becomes 'M', 1, 2, 3, 4, '/'.
inline MediaBytes PmLimit(unsigned int limit) {
    return {'M',
            static_cast<unsigned char>(limit >> 24),
            static_cast<unsigned char>(limit >> 16),
            static_cast<unsigned char>(limit >> 8),
            static_cast<unsigned char>(limit),
            '/'};
}
// The resolution takes two bytes, high byte first: 720 is 0x02D0 and gives 0x02, 0xD0. Two zero
// bytes follow before the '/', so the record is 6 bytes long.
inline MediaBytes PmResolution(int dpi) {
    return {'R', static_cast<unsigned char>(dpi >> 8), static_cast<unsigned char>(dpi), 0, 0, '/'};
}
// Header, records, "\r\n".
inline MediaBytes PmReply(std::initializer_list<MediaBytes> records) {
    // Nine bytes, so the first record starts at index 9; cases that patch or look up a byte of a
    // reply count from there.
    const std::string header = "@BDC PM\r\n";
    MediaBytes reply(header.begin(), header.end());
    MediaBytes body = Join(records);
    reply.insert(reply.end(), body.begin(), body.end());
    reply.push_back('\r');
    reply.push_back('\n');
    return reply;
}

// --- extended media information ---

struct ExtLayoutType {
    int type;
    int flags;    // bit 0 bordered, bit 1 borderless, bits 2-3 duplex
    int sources;  // 10 bits
};
struct ExtLayoutSize {
    int paper;
    std::vector<ExtLayoutType> types;
};
// After 'L' and the number of papers come, for each paper, its number, its type count and its
// entries. Both counts are taken from the vectors and kept in one byte, so neither may exceed 255.
inline MediaBytes ExtLayouts(const std::vector<ExtLayoutSize>& sizes) {
    MediaBytes record = {'L', static_cast<unsigned char>(sizes.size())};
    for (const ExtLayoutSize& size : sizes) {
        record.push_back(static_cast<unsigned char>(size.paper));
        record.push_back(static_cast<unsigned char>(size.types.size()));
        for (const ExtLayoutType& type : size.types) {
            // The leading 4 counts the bytes behind it, so an entry takes 5 bytes in all. The
            // source bits are split high part first: 0x101 becomes 1, 1 and 0x3FF becomes 3, 0xFF.
            MediaBytes entry = {4, static_cast<unsigned char>(type.type),
                                static_cast<unsigned char>(type.flags),
                                static_cast<unsigned char>((type.sources >> 8) & 3),
                                static_cast<unsigned char>(type.sources)};
            record.insert(record.end(), entry.begin(), entry.end());
        }
    }
    return record;
}
// The 6 counts the bytes that follow it: a zero, the colour and the four limit bytes, highest
// first.
inline MediaBytes ExtPrinter(int colour, unsigned int limit) {
    return {'P',
            0,
            6,
            0,
            static_cast<unsigned char>(colour),
            static_cast<unsigned char>(limit >> 24),
            static_cast<unsigned char>(limit >> 16),
            static_cast<unsigned char>(limit >> 8),
            static_cast<unsigned char>(limit)};
}
struct ExtSize {
    int paper;
    int top;
    int side;
    int bottom;
};
// entryLength counts the bytes behind the length byte and has to be at least 1, since the paper is
// written at index 1 whatever the length. A value below 13 builds an entry with fewer margins.
inline MediaBytes ExtSizes(const std::vector<ExtSize>& sizes, int entryLength = 13) {
    MediaBytes record = {'S', static_cast<unsigned char>(sizes.size())};
    for (const ExtSize& size : sizes) {
        MediaBytes entry(static_cast<size_t>(entryLength) + 1, 0);
        entry[0] = static_cast<unsigned char>(entryLength);
        entry[1] = static_cast<unsigned char>(size.paper);
        const int margins[3] = {size.top, size.side, size.bottom};
        // The margins take two bytes each from index 8 on, and one is written only if both bytes
        // fit. With the default 13 the last byte written is index 13, the end of the entry; with
        // 11 the bottom margin is left out.
        for (int i = 0; i < 3 && 9 + 2 * i < entryLength + 1; ++i) {
            entry[8 + 2 * i] = static_cast<unsigned char>(margins[i] >> 8);
            entry[9 + 2 * i] = static_cast<unsigned char>(margins[i]);
        }
        record.insert(record.end(), entry.begin(), entry.end());
    }
    return record;
}
struct ExtType {
    int type;
    int qualities;
    int dpi;
};
// A default entry is 7 bytes: the length, type, qualities, two bytes of dpi with the high one
// first, and two that stay zero. Passing 5 drops the last of these and gives the short entry that
// mediaParseExtInfo has to refuse.
inline MediaBytes ExtTypes(const std::vector<ExtType>& types, int entryLength = 6) {
    MediaBytes record = {'T', static_cast<unsigned char>(types.size())};
    for (const ExtType& type : types) {
        MediaBytes entry(static_cast<size_t>(entryLength) + 1, 0);
        entry[0] = static_cast<unsigned char>(entryLength);
        entry[1] = static_cast<unsigned char>(type.type);
        if (entryLength >= 2) entry[2] = static_cast<unsigned char>(type.qualities);
        if (entryLength >= 4) {
            entry[3] = static_cast<unsigned char>(type.dpi >> 8);
            entry[4] = static_cast<unsigned char>(type.dpi);
        }
        record.insert(record.end(), entry.begin(), entry.end());
    }
    return record;
}
// The tag alone does not end a reply: 0xFF has to follow it.
inline MediaBytes ExtEnd() {
    return {';', 0xFF};
}

}  // namespace commfakes
