// MediaSettingsKelvane: the Kelvane printers' 63-byte media record, with the
// winding-up tension and colour-shading bytes, and their nameless
// default-media reply.
#pragma once

#include "formats/media_settings_sign.h"

class MediaSettingsKelvane : public MediaSettingsSign {
public:
    MediaSettingsKelvane() = default;
    ~MediaSettingsKelvane() override;

    // 72-byte command. With "PeriodicCLCycle" 17 the mode is written and a
    // numeric "CLCycleThreshold" is needed, but mode 254 writes 0xFFFF for it.
    long Json2Command(int modelCode, const picojson::object& media, Bytes& command,
                      Bytes* record) const override;
    // Replies shorter than 83 bytes give 27; a record shorter than 63 bytes 29.
    long Reply2Json(int modelCode, const Bytes& reply, picojson::object& media,
                    Bytes* record) const override;
    long DefaultMediaReply2Json(const Bytes& reply, picojson::object& media) const override;
};
