// The Kelvane media codec over the record layout it shares with its sibling.
#include "formats/media_settings_kelvane.h"

#include "formats/media_settings_private.h"
#include "formats/wide_media_record.h"

using namespace media_codec;

// Binds the wide record functions to WideFamily::Kelvane and holds no layout of its own. Writing
// checks the version and then builds under GuardCodec, while both reply operations hand their
// arguments straight on.
MediaSettingsKelvane::~MediaSettingsKelvane() = default;

long MediaSettingsKelvane::Json2Command(int modelCode, const picojson::object& media,
                                        Bytes& command, Bytes* record) const {
    if (!IsVersionZero(media)) {
        return kInvalidParameter;
    }
    return GuardCodec(__func__, __LINE__, [&] {
        Bytes built = BuildWideRecordCommand(WideFamily::Kelvane, modelCode, media);
        if (record != nullptr) {
            // Copied before the swap, after which built holds the caller's old command. If this
            // copy throws, command is still unchanged.
            record->assign(built.begin() + kRecordOffset, built.end());
        }
        command.swap(built);
        return kSuccess;
    });
}

long MediaSettingsKelvane::Reply2Json(int modelCode, const Bytes& reply, picojson::object& media,
                                      Bytes* record) const {
    return ReadWideRecord(WideFamily::Kelvane, modelCode, reply, media, record);
}

long MediaSettingsKelvane::DefaultMediaReply2Json(const Bytes& reply,
                                                  picojson::object& media) const {
    return ReadWideDefaultMedia(WideFamily::Kelvane, reply, media);
}
