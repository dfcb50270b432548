// Parsing of printer descriptions.
#include "tools/vprinter/description.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vprinter {
namespace {

// Builds a PrinterDescription from JSON, given directly or read from a file by LoadDescription.
// ParseDescription first refuses unknown keys, then reads the device id, derives the name and mode
// defaults from it, and lets explicit keys override them. The small readers each convert one kind
// of value and throw std::invalid_argument with the key's name when it does not fit. Keys listed
// here are accepted along with those that the media, family and service data parsers recognise; a
// new key read in this code must be added to the set or it is refused.
const std::set<std::string> kKnownKeys = {"name",
                                          "device_id",
                                          "vid",
                                          "pid",
                                          "bus",
                                          "address",
                                          "serial",
                                          "firmware",
                                          "region",
                                          "status",
                                          "device_info",
                                          "pi_data",
                                          "packet_mode",
                                          "unsolicited_status",
                                          "exclusive_open",
                                          "channels",
                                          "faults",
                                          "media_info",
                                          "media_sources",
                                          "media_ext_info",
                                          "network",
                                          "bank",
                                          "all_errors",
                                          "replies"};

// Base 0 lets the text's prefix choose the base: "0x10" gives 16, "010" gives 8 and "10" gives 10.
// A JSON number loses its fraction, and a negative one is refused.
unsigned ReadNumber(const picojson::value& value, const std::string& key) {
    if (value.is<double>() && value.get<double>() >= 0)
        return static_cast<unsigned>(value.get<double>());
    if (value.is<std::string>()) {
        const std::string& text = value.get<std::string>();
        try {
            size_t used = 0;
            const unsigned long number = std::stoul(text, &used, 0);
            // stoul stops at the first character it cannot use, so "12ab" would pass as 12 without
            // this check. Its own exceptions are swallowed above the common throw, which names the
            // key.
            if (used == text.size()) return static_cast<unsigned>(number);
        } catch (const std::exception&) {
        }
    }
    throw std::invalid_argument(key + " needs a number or a \"0x..\" text");
}

std::string ReadText(const picojson::value& value, const std::string& key) {
    if (!value.is<std::string>()) throw std::invalid_argument(key + " needs a text");
    return value.get<std::string>();
}

bool ReadFlag(const picojson::value& value, const std::string& key) {
    if (!value.is<bool>()) throw std::invalid_argument(key + " needs true or false");
    return value.get<bool>();
}

Bytes ReadHex(const picojson::value& value, const std::string& key) {
    Bytes bytes;
    if (!value.is<std::string>() || !FromHex(value.get<std::string>(), bytes)) {
        throw std::invalid_argument(key + " needs hexadecimal text");
    }
    return bytes;
}

// Pairs given as [[key, value], ...] keep their order; an object is read in
// key order.
std::vector<std::pair<std::string, std::string>> ReadPairs(const picojson::value& value,
                                                           const std::string& key) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The object form suits keys whose order does not matter; it also cannot hold the same key
    // twice, while the list form keeps duplicates.
    if (value.is<picojson::object>()) {
        for (const auto& [name, item] : value.get<picojson::object>()) {
            pairs.emplace_back(name, ReadText(item, key + "." + name));
        }
        return pairs;
    }
    if (!value.is<picojson::array>()) throw std::invalid_argument(key + " needs pairs");
    for (const auto& item : value.get<picojson::array>()) {
        if (!item.is<picojson::array>() || item.get<picojson::array>().size() != 2) {
            throw std::invalid_argument(key + " needs [key, value] pairs");
        }
        const auto& pair = item.get<picojson::array>();
        pairs.emplace_back(ReadText(pair[0], key), ReadText(pair[1], key));
    }
    return pairs;
}

// A text is taken unchanged. Pairs are joined the way SplitDeviceId takes them apart:
// [["A","1"],["B","2"]] becomes "A:1;B:2;".
std::string ReadDeviceId(const picojson::value& value) {
    if (value.is<std::string>()) return value.get<std::string>();
    std::string text;
    for (const auto& [name, item] : ReadPairs(value, "device_id")) text += name + ":" + item + ";";
    return text;
}

// Keys that are left out keep the values the description already has.
void ReadStatus(const picojson::value& value, PrinterDescription& description) {
    if (!value.is<picojson::object>()) throw std::invalid_argument("status needs an object");
    for (const auto& [key, item] : value.get<picojson::object>()) {
        if (key == "state") {
            description.statusState = static_cast<int>(ReadNumber(item, "status.state"));
        } else if (key == "error") {
            // null stands for no error and is stored as -1, which ReadNumber itself would refuse.
            description.statusError =
                item.is<picojson::null>() ? -1 : static_cast<int>(ReadNumber(item, "status.error"));
        } else if (key == "fields") {
            if (!item.is<picojson::array>())
                throw std::invalid_argument("status.fields needs a list");
            // The given list replaces the fields already there; without the clear it would be
            // added behind them.
            description.statusFields.clear();
            for (const auto& field : item.get<picojson::array>()) {
                if (!field.is<picojson::array>() || field.get<picojson::array>().size() != 2) {
                    throw std::invalid_argument("status.fields needs [code, hex] pairs");
                }
                const auto& pair = field.get<picojson::array>();
                description.statusFields.emplace_back(
                    static_cast<uint8_t>(ReadNumber(pair[0], "status.fields code")),
                    ReadHex(pair[1], "status.fields data"));
            }
        } else {
            throw std::invalid_argument("unknown key status." + key);
        }
    }
}

// A reply is hexadecimal text, or {"text": "..."} for a reply that reads as
// text (its UTF-8 bytes).
Bytes ReadReply(const picojson::value& value, const std::string& key) {
    if (value.is<picojson::object>()) {
        const picojson::object& object = value.get<picojson::object>();
        const auto text = object.find("text");
        // Exactly one member is allowed, so a stray key beside "text" is reported instead of
        // ignored.
        if (object.size() != 1 || text == object.end()) {
            throw std::invalid_argument(key + " needs hexadecimal text or {\"text\": ...}");
        }
        return ToBytes(ReadText(text->second, key + ".text"));
    }
    return ReadHex(value, key);
}

void ReadReplies(const picojson::value& value, PrinterDescription& description) {
    if (!value.is<picojson::object>()) throw std::invalid_argument("replies needs an object");
    // The given replies replace the whole set. Command names are stored as written, without a
    // check against the command table.
    description.replies.clear();
    for (const auto& [command, reply] : value.get<picojson::object>()) {
        description.replies[command] = ReadReply(reply, "replies." + command);
    }
}

void ReadChannels(const picojson::value& value, ChannelLimits& limits) {
    if (!value.is<picojson::object>()) throw std::invalid_argument("channels needs an object");
    for (const auto& [key, item] : value.get<picojson::object>()) {
        // The value is read before the name is checked, so an unknown key with a bad value is
        // reported as a number error. Limits that are not given stay as they were.
        const unsigned number = ReadNumber(item, "channels." + key);
        if (key == "max_host_to_printer") {
            limits.maxHostToPrinter = number;
        } else if (key == "max_printer_to_host") {
            limits.maxPrinterToHost = number;
        } else if (key == "initial_credit") {
            limits.initialCredit = number;
        } else if (key == "credit_grant") {
            limits.creditGrant = number;
        } else {
            throw std::invalid_argument("unknown key channels." + key);
        }
    }
}

// Codes go through ReadNumber, so 31 and "0x1F" give the same byte. Order and duplicates are kept,
// and an empty list gives no codes.
std::vector<uint8_t> ReadCodes(const picojson::value& value, const std::string& key) {
    if (!value.is<picojson::array>()) throw std::invalid_argument(key + " needs a list");
    std::vector<uint8_t> codes;
    for (const auto& code : value.get<picojson::array>()) {
        codes.push_back(static_cast<uint8_t>(ReadNumber(code, key)));
    }
    return codes;
}

// The "pm" replies, each whole as the printer sends it.
template <typename Field>
void ReadMediaReplies(const Field& field, PrinterDescription& description) {
    // The number beside each key is the index its reply gets in mediaReplies.
    const std::pair<const char*, uint8_t> keys[] = {
        {"media_info", 1}, {"media_sources", 2}, {"media_ext_info", 3}};
    for (const auto& [key, parameter] : keys) {
        // A key that is absent makes no entry, so a lookup can tell it from a reply that was
        // given.
        if (auto item = field(key)) description.mediaReplies[parameter] = ReadHex(*item, key);
    }
}

// Looks for the prefix in each comma-separated entry of the command set: "CMD:AB,END4X;" matches,
// while "CMD:AB,XEND4;" and an entry with a space before END4 do not. ParseDescription takes its
// mode defaults from the result.
bool HasEnd4Entry(const std::string& deviceId) {
    for (const auto& [key, value] : SplitDeviceId(deviceId)) {
        if (key != "CMD" && key != "COMMAND SET") continue;
        std::stringstream entries(value);
        std::string entry;
        while (std::getline(entries, entry, ',')) {
            if (entry.compare(0, 4, "END4") == 0) return true;
        }
    }
    return false;
}

}  // namespace

// Splits at each semicolon and then at the first colon, so "A:1;junk;B:x:y;" gives (A, 1) and (B,
// x:y). Pieces without a colon are skipped, and values may contain further colons. Spaces are
// kept, so a key with a leading space does not compare equal to the plain one.
std::vector<std::pair<std::string, std::string>> SplitDeviceId(const std::string& deviceId) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::stringstream pieces(deviceId);
    std::string piece;
    while (std::getline(pieces, piece, ';')) {
        const size_t colon = piece.find(':');
        if (colon == std::string::npos) continue;
        pairs.emplace_back(piece.substr(0, colon), piece.substr(colon + 1));
    }
    return pairs;
}

PrinterDescription ParseDescription(const picojson::value& value) {
    if (!value.is<picojson::object>()) throw std::invalid_argument("a description is an object");
    PrinterDescription description;
    // The whole object is kept in the description, and the reference below points into that copy,
    // not into the caller's value.
    description.source = value.get<picojson::object>();
    const picojson::object& object = description.source;
    // Checking every key before reading any makes a misspelt optional key fail instead of silently
    // leaving a default.
    for (const auto& [key, item] : object) {
        if (kKnownKeys.count(key) == 0 && !IsMediaStateKey(key) && !IsFamilyStateKey(key) &&
            !IsServiceDataKey(key)) {
            throw std::invalid_argument("unknown key " + key);
        }
    }
    // Gives null only for an absent key. A key set to JSON null still yields a pointer, which most
    // readers refuse but "bank" accepts.
    auto field = [&object](const char* key) -> const picojson::value* {
        auto found = object.find(key);
        return found == object.end() ? nullptr : &found->second;
    };
    if (!field("device_id")) throw std::invalid_argument("device_id is missing");
    description.deviceId = ReadDeviceId(*field("device_id"));
    // An END4 entry turns packet mode off and unsolicited status on; without one it is the
    // reverse. These are defaults only, so they must be set before the explicit flags are read
    // further down.
    description.packetMode = !HasEnd4Entry(description.deviceId);
    description.unsolicitedStatus = !description.packetMode;
    // With both MDL and MODEL present the later one wins, and an explicit "name" overrides either.
    for (const auto& [name, item] : SplitDeviceId(description.deviceId)) {
        if (name == "MDL" || name == "MODEL") description.name = item;
    }
    if (auto item = field("name")) description.name = ReadText(*item, "name");
    if (auto item = field("vid")) description.vendorId = ReadNumber(*item, "vid");
    if (auto item = field("pid")) description.productId = ReadNumber(*item, "pid");
    if (auto item = field("bus")) description.busNumber = ReadNumber(*item, "bus");
    if (auto item = field("address")) description.deviceAddress = ReadNumber(*item, "address");
    if (auto item = field("serial")) description.serial = ReadText(*item, "serial");
    if (auto item = field("firmware")) description.firmware = ReadText(*item, "firmware");
    if (auto item = field("region")) description.region = ReadText(*item, "region");
    if (auto item = field("status")) ReadStatus(*item, description);
    if (auto item = field("device_info")) description.deviceInfo = ReadPairs(*item, "device_info");
    // null means that no bank is selected and is stored as -1.
    if (auto item = field("bank")) {
        description.currentBank =
            item->is<picojson::null>() ? -1 : static_cast<int>(ReadNumber(*item, "bank"));
    }
    if (auto item = field("all_errors")) description.allErrors = ReadCodes(*item, "all_errors");
    if (auto item = field("pi_data")) {
        if (!item->is<picojson::object>()) throw std::invalid_argument("pi_data needs an object");
        // JSON object keys are texts, so the kind is wrapped as a value for ReadNumber to accept
        // "16" as well as "0x10". Both spellings name the same entry; if both are given, the later
        // in key order replaces the earlier. AnswerPageInfo looks the data up by the second
        // parameter byte of the request.
        for (const auto& [kind, data] : item->get<picojson::object>()) {
            description
                .pageData[static_cast<uint8_t>(ReadNumber(picojson::value(kind), "pi_data"))] =
                ReadHex(data, "pi_data." + kind);
        }
    }
    ReadMediaReplies(field, description);
    if (auto item = field("replies")) ReadReplies(*item, description);
    if (auto item = field("packet_mode")) description.packetMode = ReadFlag(*item, "packet_mode");
    // The default was taken from the device id and not from the "packet_mode" flag, so overriding
    // that flag alone leaves unsolicited status as it was.
    if (auto item = field("unsolicited_status")) {
        description.unsolicitedStatus = ReadFlag(*item, "unsolicited_status");
    }
    if (auto item = field("exclusive_open"))
        description.exclusiveOpen = ReadFlag(*item, "exclusive_open");
    if (auto item = field("channels")) ReadChannels(*item, description.channels);
    if (auto item = field("network")) description.network = ParseNetworkSettings(*item);
    if (auto item = field("faults")) {
        if (!item->is<picojson::array>()) throw std::invalid_argument("faults needs a list");
        // Rules are added in list order. One bad rule throws, and with it the whole description is
        // refused.
        for (const auto& rule : item->get<picojson::array>()) {
            description.faults.push_back(ParseFaultRule(rule));
        }
    }
    // The media, family and service data parsers get the whole object and pick out their own keys.
    // Each parse creates new state objects, so two printers loaded from the same file do not share
    // them.
    description.media = std::make_shared<MediaState>(ParseMediaState(object));
    // Must follow both the reading of "bank" and the creation of the media state, as it copies the
    // one into the other.
    description.media->bank = description.currentBank;
    description.family = std::make_shared<FamilyState>(ParseFamilyState(object));
    description.serviceData = std::make_shared<ServiceDataState>(ParseServiceData(object));
    return description;
}

// A relative path is resolved against the working directory of the process. The path is put before
// JSON syntax errors, while errors about the content come straight from ParseDescription and name
// only the key.
PrinterDescription LoadDescription(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::invalid_argument("cannot read " + path);
    picojson::value value;
    const std::string error = picojson::parse(value, file);
    if (!error.empty()) throw std::invalid_argument(path + ": " + error);
    return ParseDescription(value);
}

}  // namespace vprinter
