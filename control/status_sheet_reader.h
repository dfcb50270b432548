// Readers of the "ss" status-sheet reply: the header, the walk over its
// items and one item's value. Pure functions over bytes, so they can be
// tested and fuzzed apart from any printer.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "control/printer_control.h"

namespace OVLumo {

using StatusSheetCategory = PrinterControl::StatusSheetCategoryDefinition_t;

// The eight categories every family offers unless it brings its own; built
// once, on first use.
std::vector<StatusSheetCategory>& BuiltInStatusSheetCategories();

// Header, "ss:", 01 and the asked category at byte 13. 0 with the announced
// count of item bytes; 29 for another form or "NA;\f".
long ReadStatusSheetHeader(const unsigned char* reply, size_t size, unsigned char category,
                           int& count);

// Hands each item (key byte, length byte, value) to decode and appends what
// it filled to data, until count bytes are used up. An item that runs past
// the count or past the reply ends the walk with 29; a nonzero result of
// decode ends it with that result. Items decoded so far stay in data.
using StatusSheetItemDecoder =
    std::function<long(const unsigned char* item, picojson::object& out, int& consumed)>;
long WalkStatusSheetItems(const unsigned char* reply, size_t size, int count,
                          const StatusSheetItemDecoder& decode, picojson::array& data);

// One item as the category describes it: "key" and either "value" or, when
// the item is not described or its length does not fit, "rawValue" in
// hexadecimal. 27 for a definition without a count that is a bit list or
// has no size. The item's 2 + length bytes must be readable.
long DecodeStatusSheetValue(const unsigned char* item, const StatusSheetCategory& definition,
                            picojson::object& out, int& consumed);

}  // namespace OVLumo
