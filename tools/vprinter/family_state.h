// What the printer families beyond the base keep: status-sheet categories,
// ink slots and the cleaning notice from the description, and what the host
// told the printer (paper-feed corrections, media amount resets).
#pragma once

#include <picojson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vprinter/bytes.h"

namespace vprinter {

struct InkSlots {
    Bytes common;              // the 4 common bytes
    std::vector<Bytes> slots;  // 8 bytes each, with the printer's colour codes
};

struct CleaningNotice {
    int32_t time;
    int32_t length;
};

struct PaperFeedCorrection {
    int media;
    int32_t expected;
    int32_t actual;
};

struct FamilyState {
    // [key, value] items by category; a category not here is not available.
    std::map<int, std::vector<std::pair<uint8_t, Bytes>>> statusSheets;
    std::optional<InkSlots> inkSlots;  // none: "ex" 47 answers "NA"
    std::optional<CleaningNotice> cleaningNotice;

    std::vector<PaperFeedCorrection> paperFeedCorrections;
    unsigned mediaAmountResets = 0;  // the status shows no amount used after one

    picojson::value ToJson() const;
};

bool IsFamilyStateKey(const std::string& key);
// Whether a description update names a family key.
bool UpdateReseedsFamily(const picojson::object& changes);
// Throws std::invalid_argument naming the offending key.
FamilyState ParseFamilyState(const picojson::object& description);

}  // namespace vprinter
