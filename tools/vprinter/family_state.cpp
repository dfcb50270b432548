// The family state's description keys:
//   "status_sheets": {"<category>": [[key, "hex"], ...], ...}
//   "ink_slots": {"common": "hex", "slots": ["hex", ...]}
//   "cleaning_notice": {"time": seconds, "length": number}
#include "tools/vprinter/family_state.h"

#include <set>
#include <stdexcept>

namespace vprinter {
namespace {

// Turns three optional description keys into a FamilyState and reports as JSON what the host has
// told the printer since. Small readers check each JSON type and throw std::invalid_argument with
// the key's name, so a bad description yields no state at all. Parsing starts from an empty state,
// so a newly parsed one holds no corrections or resets. The names in this set must match those
// ParseFamilyState looks up, since UpdateReseedsFamily goes by the set.
const std::set<std::string> kFamilyKeys = {"status_sheets", "ink_slots", "cleaning_notice"};

double ReadNumber(const picojson::value& value, const std::string& key) {
    if (!value.is<double>()) throw std::invalid_argument(key + " needs a number");
    return value.get<double>();
}

// A size of 0 accepts any length; otherwise the text must decode to exactly that many bytes. The
// type is tested first because get<std::string>() needs a string value.
Bytes ReadHex(const picojson::value& value, const std::string& key, size_t size = 0) {
    Bytes bytes;
    if (!value.is<std::string>() || !FromHex(value.get<std::string>(), bytes) ||
        (size != 0 && bytes.size() != size)) {
        throw std::invalid_argument(key + " needs hexadecimal text" +
                                    (size != 0 ? " of " + std::to_string(size) + " bytes" : ""));
    }
    return bytes;
}

// Returns a reference into value, so the JSON must outlive its use; the same goes for ReadList.
const picojson::object& ReadObject(const picojson::value& value, const std::string& key) {
    if (!value.is<picojson::object>()) throw std::invalid_argument(key + " needs an object");
    return value.get<picojson::object>();
}

const picojson::array& ReadList(const picojson::value& value, const std::string& key) {
    if (!value.is<picojson::array>()) throw std::invalid_argument(key + " needs a list");
    return value.get<picojson::array>();
}

std::vector<std::pair<uint8_t, Bytes>> ReadItems(const picojson::value& value,
                                                 const std::string& key) {
    std::vector<std::pair<uint8_t, Bytes>> items;
    for (const auto& entry : ReadList(value, key)) {
        const picojson::array& pair = ReadList(entry, key);
        if (pair.size() != 2) throw std::invalid_argument(key + " needs [key, hex] pairs");
        // Order and repeated keys are kept, as the status sheet sends the items in this order: [5,
        // "AABB"] becomes key 5 with bytes AA BB.
        items.emplace_back(static_cast<uint8_t>(ReadNumber(pair[0], key)), ReadHex(pair[1], key));
    }
    return items;
}

InkSlots ReadInkSlots(const picojson::value& value) {
    const picojson::object& object = ReadObject(value, "ink_slots");
    InkSlots slots;
    const auto common = object.find("common");
    if (common == object.end()) throw std::invalid_argument("ink_slots.common is missing");
    // The sizes 4 here and 8 for a slot must agree with kCommonLength and kSlotLength in
    // family_commands.cpp, which announces those lengths without measuring the data.
    slots.common = ReadHex(common->second, "ink_slots.common", 4);
    const auto list = object.find("slots");
    // Without "slots" the list stays empty and the printer still answers, with the common bytes
    // alone.
    if (list != object.end()) {
        for (const auto& slot : ReadList(list->second, "ink_slots.slots")) {
            slots.slots.push_back(ReadHex(slot, "ink_slots.slots", 8));
        }
    }
    return slots;
}

CleaningNotice ReadCleaningNotice(const picojson::value& value) {
    const picojson::object& object = ReadObject(value, "cleaning_notice");
    // Going through int64_t lets a description write the pattern either way: 4294967295 and -1
    // both end as -1. A direct cast of the larger number from double to int32_t would be
    // undefined.
    auto read = [&object](const char* name) {
        const auto found = object.find(name);
        if (found == object.end()) {
            throw std::invalid_argument(std::string("cleaning_notice.") + name + " is missing");
        }
        // Any 32-bit pattern: -1 stands for FF FF FF FF.
        return static_cast<int32_t>(static_cast<int64_t>(
            ReadNumber(found->second, std::string("cleaning_notice.") + name)));
    };
    // Braces evaluate from left to right, so if both are missing the error names time.
    return {read("time"), read("length")};
}

// Lets ToJson pass int and unsigned values without a cast each, since picojson numbers are
// doubles.
picojson::value Number(double value) {
    return picojson::value(value);
}

}  // namespace

bool IsFamilyStateKey(const std::string& key) {
    return kFamilyKeys.count(key) != 0;
}

// Goes by key names alone: a family key counts even if its value is unchanged, and an empty update
// gives false.
bool UpdateReseedsFamily(const picojson::object& changes) {
    for (const auto& change : changes) {
        if (IsFamilyStateKey(change.first)) return true;
    }
    return false;
}

FamilyState ParseFamilyState(const picojson::object& description) {
    FamilyState state;
    const auto sheets = description.find("status_sheets");
    // A missing key is no error; it leaves the member empty, which the command handlers treat as
    // not available.
    if (sheets != description.end()) {
        for (const auto& [category, items] : ReadObject(sheets->second, "status_sheets")) {
            const std::string key = "status_sheets." + category;
            size_t used = 0;
            int number = -1;
            try {
                number = std::stoi(category, &used);
            } catch (const std::exception&) {
                // std::stoi throws on text without a leading number and on overflow; both join the
                // error below, which names the key.
                used = 0;
            }
            // Comparing used with the whole length rejects "12x", where stoi stops after 2 of 3
            // characters. The range is that of the single byte by which "ss" picks a category.
            if (used == 0 || used != category.size() || number < 0 || number > 255) {
                throw std::invalid_argument(key + " needs a category number");
            }
            // Assignment replaces: "05" and "5" are the same category, and the one later in the
            // object's order stays.
            state.statusSheets[number] = ReadItems(items, key);
        }
    }
    const auto slots = description.find("ink_slots");
    if (slots != description.end()) state.inkSlots = ReadInkSlots(slots->second);
    const auto notice = description.find("cleaning_notice");
    if (notice != description.end()) state.cleaningNotice = ReadCleaningNotice(notice->second);
    return state;
}

// Holds only what the host has changed; sheets, slots and notice are left out, so ParseFamilyState
// cannot rebuild a state from it.
picojson::value FamilyState::ToJson() const {
    picojson::object state;
    picojson::array corrections;
    for (const PaperFeedCorrection& correction : paperFeedCorrections) {
        picojson::object entry;
        entry["media"] = Number(correction.media);
        entry["expected"] = Number(correction.expected);
        entry["actual"] = Number(correction.actual);
        corrections.push_back(picojson::value(entry));
    }
    state["paper_feed_corrections"] = picojson::value(corrections);
    state["media_amount_resets"] = Number(mediaAmountResets);
    return picojson::value(state);
}

}  // namespace vprinter
