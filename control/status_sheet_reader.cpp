/*
 * Turns the bytes of a status-sheet reply into JSON items, guided by tables that describe each
 * category. The header reader comes first, because it checks the form of the reply and yields the
 * byte count that the walk needs. The walk then cuts the item area into key, length and value, and
 * hands each piece to a decoder such as DecodeStatusSheetValue. That decoder looks the key up in
 * its category and writes either a typed value or, if the description does not fit, the raw bytes
 * in hexadecimal. The built-in tables are one shared, changeable list; the readers themselves keep
 * no state.
 */
#include "control/status_sheet_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/result_code.h"
#include "foundation/text.h"

namespace OVLumo {

namespace {

using Item = PrinterControl::StatusSheetItemDefinition_t;

// Decodable accepts the range from kText to kBits, so a new type must lie inside it and also get
// its case in SingleValue, whose default treats a value as a bit.
enum ItemType { kText = 0, kNumber = 1, kDateTime = 2, kAddress = 3, kBits = 4 };

const char kHeader[] = "@BDC PS\r\nss:";
// The terminating zero is not part of the reply. The 12 characters fill bytes 0 to 11, which puts
// the availability byte at 12, the category at 13, the count at 14 and 15, and the first item at
// 16.
const size_t kHeaderSize = sizeof kHeader - 1;
const size_t kCategoryOffset = 13;
const size_t kCountOffset = 14;
const size_t kItemsOffset = 16;
const unsigned char kAvailable = 0x01;
const int kItemHeaderSize = 2;
const int kDateTimeSize = 6;
const int kAddressSize = 4;
// Four bytes are what the 32-bit accumulator in NumberValue can hold.
const int kLongestNumber = 4;

// A row gives key, type, count and size. A count of 0 means as many elements as the value has room
// for, and a size of 0 means the size follows from the item's length. So {6, kText, 2, 45} is two
// texts of 45 bytes, 90 in all.
std::vector<StatusSheetCategory> MakeBuiltInCategories() {
    std::vector<StatusSheetCategory> categories = {
        {0,
         {{1, kDateTime, 1, 6},
          {2, kText, 1, 0},
          {3, kText, 1, 10},
          {4, kText, 1, 0},
          {5, kDateTime, 1, 6},
          {6, kText, 2, 45},
          {7, kAddress, 1, 4},
          {8, kAddress, 1, 4},
          {9, kAddress, 1, 4}}},
        {1, {{1, kNumber, 1, 2}, {2, kNumber, 1, 2}, {3, kNumber, 1, 2}}},
        {2, {}},
        {3, {{1, kNumber, 1, 4}}},
        {4,
         {{1, kText, 8, 9},
          {2, kDateTime, 8, 6},
          {3, kBits, 8, 0},
          {4, kNumber, 8, 1},
          {5, kDateTime, 8, 6},
          {6, kNumber, 1, 1},
          {7, kNumber, 1, 1}}},
        {5, {{1, kDateTime, 0, 6}}},
        {6, {{1, kDateTime, 0, 6}}},
        {7, {{1, kNumber, 0, 2}, {2, kDateTime, 0, 6}}},
    };
    // Indexing by category number works only while the table above lists the categories in order,
    // without gaps.
    std::vector<Item>& counters = categories[1].items;
    for (unsigned char key = 4; key <= 12; ++key) counters.push_back({key, kNumber, 1, 1});
    counters.push_back({13, kBits, 8, 0});
    counters.push_back({14, kNumber, 1, 4});
    for (unsigned char key = 1; key <= 5; ++key)
        categories[2].items.push_back({key, kNumber, 1, 1});
    return categories;
}

// The first row with the key wins. The pointer leads into the definition's own list and is valid
// only until that list changes.
const Item* FindItem(const StatusSheetCategory& definition, unsigned char key) {
    for (const Item& item : definition.items) {
        if (item.key == key) return &item;
    }
    return nullptr;
}

void WriteRawValue(const unsigned char* value, int length, picojson::object& out) {
    std::string hex;
    char digits[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", value[i]);
        hex += digits;
    }
    // An item shows either "value" or "rawValue", so a value set earlier has to go. Bytes 0A FF
    // give "0AFF".
    out.erase("value");
    out["rawValue"] = picojson::value(hex);
}

// Each byte as a decimal of the given width, joined by separator.
std::string Decimals(const unsigned char* value, int size, const char* format,
                     const char* separator) {
    std::string text;
    char part[8];
    for (int i = 0; i < size; ++i) {
        if (i > 0) text += separator;
        std::snprintf(part, sizeof part, format, static_cast<unsigned>(value[i]));
        text += part;
    }
    return text;
}

picojson::value NumberValue(const unsigned char* value, int size) {
    std::uint32_t number = 0;
    // The lowest byte comes first in the reply, so the loop runs from the last: 34 12 gives
    // 0x1234, which is 4660.
    for (int i = size - 1; i >= 0; --i) number = (number << 8) | value[i];
    return picojson::value(static_cast<double>(number));
}

picojson::value SingleValue(int type, const unsigned char* value, int size) {
    switch (type) {
        case kText:
            // unchanged but for bytes that are not UTF-8, which are dropped:
            // the client reads every line as UTF-8 JSON
            return picojson::value(
                orvik::DropInvalidUtf8(std::string(reinterpret_cast<const char*>(value), size)));
        case kNumber:
            return NumberValue(value, size);
        case kDateTime:
            return picojson::value(Decimals(value, size, "%02u", ""));
        case kAddress:
            return picojson::value(Decimals(value, size, "%03u", "."));
        default:
            // Reads the first byte without looking at size. Decodable guarantees that byte, since
            // one bit needs a length of at least 1.
            return picojson::value((value[0] & 1) != 0);
    }
}

picojson::value BitList(const unsigned char* value, int count) {
    picojson::array bits;
    for (int i = 0; i < count; ++i) {
        // Bits count from the lowest of the first byte: with 05, entries 0 and 2 are true. Entry 8
        // is the lowest bit of the second byte.
        bits.push_back(picojson::value(((value[i / 8] >> (i % 8)) & 1) != 0));
    }
    return picojson::value(bits);
}

bool Decodable(int type, int count, int size, int length) {
    if (type < kText || type > kBits) return false;
    // Bits may leave some of the value unused, but must not run past it: eight bits need one byte.
    // The other types must fill the length exactly.
    if (type == kBits) return 8 * length >= count;
    // Wider numbers do not fit the reader; they are shown as they came.
    if (type == kNumber && size > kLongestNumber) return false;
    return size * count == length;
}

}  // namespace

// Callers share the one list, so a change made through the reference is seen by each later caller.
std::vector<StatusSheetCategory>& BuiltInStatusSheetCategories() {
    static std::vector<StatusSheetCategory> categories = MakeBuiltInCategories();
    return categories;
}

long ReadStatusSheetHeader(const unsigned char* reply, size_t size, unsigned char category,
                           int& count) {
    // The size test has to come first, as the comparisons read fixed positions up to byte 15. On
    // failure count stays as it was.
    if (size < kItemsOffset || std::memcmp(reply, kHeader, kHeaderSize) != 0 ||
        reply[kHeaderSize] != kAvailable || reply[kCategoryOffset] != category) {
        return RESULT_UNEXPECTED_REPLY;
    }
    count = reply[kCountOffset] | (reply[kCountOffset + 1] << 8);
    return RESULT_SUCCESS;
}

long WalkStatusSheetItems(const unsigned char* reply, size_t size, int count,
                          const StatusSheetItemDecoder& decode, picojson::array& data) {
    size_t position = kItemsOffset;
    int remaining = count;
    while (remaining != 0) {
        // Both header bytes must lie inside the announced count and inside the reply before the
        // length byte may be read.
        if (remaining < kItemHeaderSize || position + kItemHeaderSize > size) {
            return RESULT_UNEXPECTED_REPLY;
        }
        const int itemSize = kItemHeaderSize + reply[position + 1];
        if (itemSize > remaining || position + itemSize > size) {
            return RESULT_UNEXPECTED_REPLY;
        }
        picojson::object item;
        int consumed = 0;
        const long result = decode(reply + position, item, consumed);
        if (result != RESULT_SUCCESS) {
            return result;
        }
        data.push_back(picojson::value(item));
        // The walk advances by the length it has checked itself and ignores consumed, so a decoder
        // cannot move it out of step. With a count of 7, items of lengths 2 and 1 take 4 and 3
        // bytes and end it exactly at zero.
        position += itemSize;
        remaining -= itemSize;
    }
    return RESULT_SUCCESS;
}

long DecodeStatusSheetValue(const unsigned char* item, const StatusSheetCategory& definition,
                            picojson::object& out, int& consumed) {
    const unsigned char key = item[0];
    const int length = item[1];
    const unsigned char* value = item + kItemHeaderSize;
    // Set before the first return, so the caller has it for raw items and errors too.
    consumed = kItemHeaderSize + length;
    out["key"] = picojson::value(static_cast<double>(key));
    const Item* described = FindItem(definition, key);
    if (described == nullptr) {
        WriteRawValue(value, length, out);
        return RESULT_SUCCESS;
    }
    const int type = described->type;
    int count = described->count;
    // Dates and addresses have a fixed size, whatever the definition says.
    int size = type == kDateTime  ? kDateTimeSize
               : type == kAddress ? kAddressSize
                                  : described->size;
    bool isArray = count > 1;
    if (count < 1) {
        if (type == kBits || size == 0) {
            return RESULT_INVALID_PARAMETER;
        }
        // A value of 18 bytes gives three dates of 6. With 20 bytes the count is also 3, but 18 is
        // not 20, so Decodable sends the item to raw form. An empty value gives an empty array.
        count = length / size;
        isArray = true;
    } else if (size == 0) {
        size = length / count;
    }
    if (!Decodable(type, count, size, length)) {
        WriteRawValue(value, length, out);
        return RESULT_SUCCESS;
    }
    if (type == kBits) {
        out["value"] = isArray ? BitList(value, count) : SingleValue(type, value, size);
        return RESULT_SUCCESS;
    }
    if (!isArray) {
        out["value"] = SingleValue(type, value, size);
        return RESULT_SUCCESS;
    }
    picojson::array values;
    // The exact fit checked by Decodable keeps the last element inside the value.
    for (int i = 0; i < count; ++i) values.push_back(SingleValue(type, value + i * size, size));
    out["value"] = picojson::value(values);
    return RESULT_SUCCESS;
}

}  // namespace OVLumo
