// Feeds arbitrary bytes as a media reply to every reader of every media
// codec: as they came, and inside a zero-filled reply buffer as printer
// control hands them over. What a reader writes must serialise as UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/media_settings_kelvane.h"
#include "formats/media_settings_sign.h"
#include "formats/media_settings_tavrin.h"
#include "foundation/text.h"

namespace {

void CheckUtf8(const picojson::object& object) {
    if (!orvik::IsWellFormedUtf8(picojson::value(object).serialize())) {
        std::abort();
    }
}

void ReadWithEveryCodec(const MediaSettings::Bytes& reply) {
    static const MediaSettings base;
    static const MediaSettingsSign sign;
    static const MediaSettingsTavrin tavrin;
    static const MediaSettingsKelvane kelvane;
    const MediaSettings* const codecs[] = {&base, &sign, &tavrin, &kelvane};
    const int modelCodes[] = {76, 76, 82, 84};
    for (size_t i = 0; i < 4; ++i) {
        picojson::object media;
        MediaSettings::Bytes copy;
        codecs[i]->Reply2Json(modelCodes[i], reply, media, &copy);
        picojson::object table;
        codecs[i]->Reply2JsonMediaTable(modelCodes[i], reply, table, &copy);
        const unsigned char echo[3] = {static_cast<unsigned char>(modelCodes[i]), 1, 8};
        codecs[i]->Reply2ExpandParam(echo, reply, copy);
        picojson::object defaults;
        codecs[i]->DefaultMediaReply2Json(reply, defaults);
        CheckUtf8(media);
        CheckUtf8(table);
        CheckUtf8(defaults);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MediaSettings::Bytes reply(data, data + size);
    ReadWithEveryCodec(reply);
    if (size < 1024) {
        MediaSettings::Bytes buffer(reply);
        buffer.resize(1024, 0);
        ReadWithEveryCodec(buffer);
    }
    return 0;
}
