// Parsing of a description's "network" key.
#include "tools/vprinter/network_settings.h"

#include <stdexcept>

namespace vprinter {
namespace {

// Builds a NetworkSettings from the "network" object, starting from the struct's defaults, so a
// key left out keeps its default. ParseNetworkSettings walks the keys and leaves lists and
// booleans to small readers that check types before reading. A wrong type or unknown key throws,
// so the caller gets complete settings or none.
std::vector<std::string> ReadTexts(const picojson::value& value, const std::string& key) {
    if (!value.is<picojson::array>()) throw std::invalid_argument(key + " needs a list of texts");
    std::vector<std::string> texts;
    for (const auto& item : value.get<picojson::array>()) {
        if (!item.is<std::string>()) throw std::invalid_argument(key + " needs a list of texts");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

std::vector<int> ReadPorts(const picojson::value& value) {
    if (!value.is<picojson::array>()) throw std::invalid_argument("network.listen needs ports");
    std::vector<int> ports;
    for (const auto& item : value.get<picojson::array>()) {
        // The type is checked first, then the number is compared as a double, so 515.5 is refused
        // instead of being cut to 515. An empty list and repeated ports pass.
        if (!item.is<double>() || (item.get<double>() != 515 && item.get<double>() != 9100)) {
            throw std::invalid_argument("network.listen takes 515 and 9100");
        }
        ports.push_back(static_cast<int>(item.get<double>()));
    }
    return ports;
}

bool ReadBool(const picojson::value& value, const std::string& key) {
    if (!value.is<bool>()) throw std::invalid_argument(key + " needs true or false");
    return value.get<bool>();
}

}  // namespace

NetworkSettings ParseNetworkSettings(const picojson::value& value) {
    if (!value.is<picojson::object>()) throw std::invalid_argument("network needs an object");
    NetworkSettings settings;
    // picojson keeps object keys sorted, so with several bad keys the exception names the first in
    // that order.
    for (const auto& [key, item] : value.get<picojson::object>()) {
        const std::string name = "network." + key;
        if (key == "mac" || key == "community") {
            if (!item.is<std::string>()) throw std::invalid_argument(name + " needs a text");
            (key == "mac" ? settings.mac : settings.community) = item.get<std::string>();
        } else if (key == "device_id_objects") {
            // Both flags default to true, so they are cleared before the list is read: ["pwg"]
            // leaves private off and pwg on, and an empty list turns both off.
            settings.privateDeviceId = settings.pwgDeviceId = false;
            for (const std::string& object : ReadTexts(item, name)) {
                if (object == "private") {
                    settings.privateDeviceId = true;
                } else if (object == "pwg") {
                    settings.pwgDeviceId = true;
                } else {
                    throw std::invalid_argument(name + " takes \"private\" and \"pwg\"");
                }
            }
        } else if (key == "length_prefix") {
            settings.deviceIdLengthPrefix = ReadBool(item, name);
        } else if (key == "interpreters") {
            settings.interpreters = ReadTexts(item, name);
        } else if (key == "listen") {
            settings.listen = ReadPorts(item);
        } else {
            throw std::invalid_argument("unknown key " + name);
        }
    }
    return settings;
}

}  // namespace vprinter
