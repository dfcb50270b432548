// The media state's description keys and its report in the control
// socket's "state".
#include "tools/vprinter/media_state.h"

#include <set>
#include <stdexcept>

namespace vprinter {
namespace {

// Turns the media part of a printer description into a MediaState and turns that state back into
// JSON for reports. ParseMediaState looks up its keys one by one and hands each list to
// ReadNumbered, which calls a small reader per item; a value of the wrong shape ends the parse
// with an exception that names the key. Keys that are absent leave the defaults of MediaState in
// place. UpdateReseedsMedia tests the keys of an update against the set below, and its answer
// decides whether NetworkPrinter::Update takes the freshly parsed media state or keeps the running
// one.
const std::set<std::string> kMediaKeys = {
    "media_records",
    "media_tables",
    "expand_params",
    "update_counts",
    "default_media",
    "cleaning_values",
    "bank",
    "media_never_stores",
    "no_expand_param",
    "bank_changes_after_reads",
};

// The key is passed along only for the error text, so that a bad value deep in a list can still be
// traced to its setting.
double ReadNumber(const picojson::value& value, const std::string& key) {
    if (!value.is<double>()) throw std::invalid_argument(key + " needs a number");
    return value.get<double>();
}

Bytes ReadHex(const picojson::value& value, const std::string& key) {
    Bytes bytes;
    if (!value.is<std::string>() || !FromHex(value.get<std::string>(), bytes)) {
        throw std::invalid_argument(key + " needs hexadecimal text");
    }
    return bytes;
}

bool ReadFlag(const picojson::value& value, const std::string& key) {
    if (!value.is<bool>()) throw std::invalid_argument(key + " needs true or false");
    return value.get<bool>();
}

// [[number, item], ...] with item read by read.
template <class Item, class Read>
std::map<int, Item> ReadNumbered(const picojson::value& value, const std::string& key, Read read) {
    // An empty list is accepted and gives an empty map.
    if (!value.is<picojson::array>()) throw std::invalid_argument(key + " needs a list");
    std::map<int, Item> items;
    for (const auto& entry : value.get<picojson::array>()) {
        if (!entry.is<picojson::array>() || entry.get<picojson::array>().size() != 2) {
            throw std::invalid_argument(key + " needs [number, value] pairs");
        }
        const auto& pair = entry.get<picojson::array>();
        // A number listed twice keeps its last item: [[3, 10], [3, 12]] leaves 3 with 12. The cast
        // drops a fraction, so 3.7 counts as 3.
        items[static_cast<int>(ReadNumber(pair[0], key))] = read(pair[1], key);
    }
    return items;
}

template <class Map>
picojson::value NumberedToJson(const Map& items) {
    // The map yields its numbers in ascending order, so the report has a stable order whatever the
    // order of the description or the host's writes.
    picojson::array list;
    for (const auto& [number, item] : items) {
        list.push_back(
            picojson::value(picojson::array{picojson::value(static_cast<double>(number)),
                                            picojson::value(static_cast<double>(item))}));
    }
    return picojson::value(list);
}

picojson::value HexToJson(const std::map<int, Bytes>& items) {
    picojson::array list;
    for (const auto& [number, bytes] : items) {
        list.push_back(picojson::value(picojson::array{picojson::value(static_cast<double>(number)),
                                                       picojson::value(ToHex(bytes))}));
    }
    return picojson::value(list);
}

}  // namespace

bool IsMediaStateKey(const std::string& key) {
    return kMediaKeys.count(key) != 0;
}

// One media key is enough, because the media state is replaced as a whole: an update that names
// only "update_counts" also gives up the records the host has written.
bool UpdateReseedsMedia(const picojson::object& changes) {
    for (const auto& change : changes) {
        if (IsMediaStateKey(change.first)) return true;
    }
    return false;
}

MediaState ParseMediaState(const picojson::object& description) {
    MediaState state;
    // Returns a pointer into description, or null for an absent key, so each block below runs only
    // for a key that is there.
    auto field = [&description](const char* key) -> const picojson::value* {
        auto found = description.find(key);
        return found == description.end() ? nullptr : &found->second;
    };
    if (auto item = field("media_records")) {
        state.records = ReadNumbered<Bytes>(*item, "media_records", ReadHex);
    }
    if (auto item = field("media_tables")) {
        state.tables = ReadNumbered<Bytes>(*item, "media_tables", ReadHex);
    }
    auto readUnsigned = [](const picojson::value& value, const std::string& key) {
        return static_cast<unsigned>(ReadNumber(value, key));
    };
    if (auto item = field("expand_params")) {
        state.expandParams = ReadNumbered<unsigned>(*item, "expand_params", readUnsigned);
    }
    if (auto item = field("update_counts")) {
        state.updateCounts = ReadNumbered<unsigned>(*item, "update_counts", readUnsigned);
    }
    if (auto item = field("cleaning_values")) {
        auto readValue = [](const picojson::value& value, const std::string& key) {
            // The detour through int64_t gives negative numbers a defined result: -1 becomes
            // 4294967295, whereas casting a negative double straight to an unsigned type is
            // undefined in C++.
            return static_cast<uint32_t>(static_cast<int64_t>(ReadNumber(value, key)));
        };
        state.cleaningValues = ReadNumbered<uint32_t>(*item, "cleaning_values", readValue);
    }
    if (auto item = field("default_media")) {
        if (!item->is<picojson::array>()) throw std::invalid_argument("default_media needs a list");
        for (const auto& entry : item->get<picojson::array>()) {
            // This list has no media numbers; the order of the entries is kept as given.
            state.defaultMedia.push_back(ReadHex(entry, "default_media"));
        }
    }
    if (auto item = field("media_never_stores")) {
        state.neverStores = ReadFlag(*item, "media_never_stores");
    }
    if (auto item = field("no_expand_param")) {
        state.noExpandParam = ReadFlag(*item, "no_expand_param");
    }
    if (auto item = field("bank_changes_after_reads")) {
        state.bankChangesAfterReads =
            static_cast<unsigned>(ReadNumber(*item, "bank_changes_after_reads"));
    }
    return state;
}

// Reports under its own names, such as "records" for what the description calls "media_records",
// so the result can't be fed back as a description. The switches, the default media and the
// cleaning values are left out.
picojson::value MediaState::ToJson() const {
    picojson::object state;
    state["bank"] = picojson::value(static_cast<double>(bank));
    state["records"] = HexToJson(records);
    state["tables"] = HexToJson(tables);
    state["expand_params"] = NumberedToJson(expandParams);
    state["update_counts"] = NumberedToJson(updateCounts);
    picojson::array initialised;
    // Unlike the maps, this is a history: media appear in the order they were added, repeats
    // included.
    for (int media : initialisedMedia) {
        initialised.push_back(picojson::value(static_cast<double>(media)));
    }
    state["initialised"] = picojson::value(initialised);
    state["preheats"] = picojson::value(static_cast<double>(preheats));
    state["buzzer"] = picojson::value(static_cast<double>(buzzer));
    return picojson::value(state);
}

}  // namespace vprinter
