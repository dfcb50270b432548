// Small utilities of the common file: reallocation through the system table,
// byte-order stores, bit counts, palette search, sleeps and text search.
#include <cctype>
#include <cstring>

#include "comm/lib/common.h"

// Stateless helpers, apart from the one byte-order code. cmnRealloc allocates and frees through
// osSystemTable, so that table has to be filled before it is called, while cmnSleepMs uses the
// table its caller hands in. cmnStrCaseStr measures its text and leaves the search to
// cmnMemCaseStr, so both share the same limits on the pattern.
int cmnByteOrder = CMN_LITTLE_ENDIAN;

void cmnInitByteOrder(void) {
    cmnByteOrder = CMN_LITTLE_ENDIAN;
}

// The old block is gone even when null comes back, so a caller must drop its old pointer in either
// case. The zero fill covers the bytes beyond the copied part when the block grows.
void* cmnRealloc(void* block, unsigned int oldSize, unsigned int newSize) {
    void* grown = osSystemTable.alloc(newSize);
    if (grown != nullptr) {
        std::memset(grown, 0, newSize);
        if (block != nullptr) {
            std::memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
        }
    }
    if (block != nullptr) {
        osSystemTable.free(block);
    }
    return grown;
}

void cmnPutInt(int order, int width, unsigned int value, unsigned char* out) {
    switch (order + width) {
        case CMN_BIG_ENDIAN + CMN_WIDTH_2:
            out[0] = static_cast<unsigned char>(value >> 8);
            out[1] = static_cast<unsigned char>(value);
            break;
        case CMN_BIG_ENDIAN + CMN_WIDTH_4:
            for (int i = 0; i < 4; ++i) {
                out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
            }
            break;
        case CMN_LITTLE_ENDIAN + CMN_WIDTH_4:
            for (int i = 0; i < 4; ++i) {
                out[i] = static_cast<unsigned char>(value >> (8 * i));
            }
            break;
        default:
            break;
    }
}

int cmnCountBits(unsigned int value) {
    int count = 0;
    // Clearing the lowest set bit on each turn makes the number of turns the bit count: 12 (1100)
    // becomes 8, then 0, which gives 2.
    for (; value != 0; value &= value - 1) {
        ++count;
    }
    return count;
}

int cmnFindWhiteIndex(int dataMode, const unsigned char* palette, int length) {
    if (dataMode != 1 || palette == nullptr) {
        return 255;
    }
    // A trailing piece shorter than three bytes is not examined. The search ends before index 255,
    // because that value already stands for no white entry.
    for (int index = 0; (index + 1) * 3 <= length && index < 255; ++index) {
        const unsigned char* entry = palette + static_cast<size_t>(index) * 3;
        if (entry[0] == 0xFF && entry[1] == 0xFF && entry[2] == 0xFF) {
            return index;
        }
    }
    return 255;
}

void cmnSleepMs(unsigned int milliseconds, const OVS_SYSTEM_TABLE* table) {
    if (table != nullptr && table->sleep != nullptr) {
        table->sleep(milliseconds * 1000u);
    }
}

const unsigned char* cmnMemCaseStr(const unsigned char* buffer, int length, const char* pattern) {
    int size = static_cast<int>(std::strlen(pattern));
    // An empty pattern counts as absent instead of matching at the start.
    if (buffer == nullptr || size == 0 || size >= 64) {
        return nullptr;
    }
    for (int start = 0; start + size <= length; ++start) {
        int matched = 0;
        // tolower needs a value in the unsigned char range, hence the cast of the pattern's plain
        // char.
        while (matched < size && std::tolower(buffer[start + matched]) ==
                                     std::tolower(static_cast<unsigned char>(pattern[matched]))) {
            ++matched;
        }
        if (matched == size) {
            return buffer + start;
        }
    }
    return nullptr;
}

const char* cmnStrCaseStr(const char* text, const char* pattern, int behind) {
    if (text == nullptr) {
        return nullptr;
    }
    const unsigned char* match = cmnMemCaseStr(reinterpret_cast<const unsigned char*>(text),
                                               static_cast<int>(std::strlen(text)), pattern);
    if (match == nullptr) {
        return nullptr;
    }
    const char* found = reinterpret_cast<const char*>(match);
    return behind != 0 ? found + std::strlen(pattern) : found;
}
