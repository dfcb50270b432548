// MediaSettingsTavrin: the Tavrin printers' 63-byte media record (bytes 18
// and 29 unused, 0xFF) and their default-media reply with its 78-byte name.
#pragma once

#include "formats/media_settings_sign.h"

class MediaSettingsTavrin : public MediaSettingsSign {
public:
    MediaSettingsTavrin() = default;
    ~MediaSettingsTavrin() override;

    // 72-byte command. With "PeriodicCLCycle" 17 the mode is written and a
    // numeric "CLCycleThreshold" is needed, but mode 254 writes 0xFFFF for it.
    long Json2Command(int modelCode, const picojson::object& media, Bytes& command,
                      Bytes* record) const override;
    // Replies shorter than 83 bytes give 27; a record shorter than 63 bytes 29.
    long Reply2Json(int modelCode, const Bytes& reply, picojson::object& media,
                    Bytes* record) const override;
    long DefaultMediaReply2Json(const Bytes& reply, picojson::object& media) const override;
};
