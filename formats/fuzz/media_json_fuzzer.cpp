// Feeds arbitrary text as a JSON media object to the record writer of every
// media codec and to the media-table writer.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "formats/media_settings_kelvane.h"
#include "formats/media_settings_sign.h"
#include "formats/media_settings_tavrin.h"
#include "foundation/json_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    picojson::value value;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // The parser itself refuses numbers beyond double (1e400) by raising.
        if (!ParseJson(value, text).empty() || !value.is<picojson::object>()) {
            return 0;
        }
    } catch (const std::exception&) {
        return 0;
    }
    const picojson::object& media = value.get<picojson::object>();
    static const MediaSettingsSign sign;
    static const MediaSettingsTavrin tavrin;
    static const MediaSettingsKelvane kelvane;
    MediaSettings::Bytes command;
    MediaSettings::Bytes record;
    sign.Json2Command(76, media, command, &record);
    tavrin.Json2Command(82, media, command, &record);
    kelvane.Json2Command(84, media, command, &record);
    sign.Json2CommandMediaTable(76, media, command);
    return 0;
}
