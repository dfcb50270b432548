// MediaSettingsSign: the 59-byte media record and the default-media reply of
// the Sign printers, and the ExpandParam reader that every family shares.
#pragma once

#include "formats/media_settings.h"

class MediaSettingsSign : public MediaSettings {
public:
    MediaSettingsSign() = default;
    ~MediaSettingsSign() override;

    // 68-byte command; the cleaning-cycle mode and threshold are written (and
    // needed) only when "PeriodicCLCycle" is 17, else 0xFF each.
    long Json2Command(int modelCode, const picojson::object& media, Bytes& command,
                      Bytes* record) const override;
    // Replies shorter than 79 bytes give 27; a record shorter than 59 bytes 29.
    long Reply2Json(int modelCode, const Bytes& reply, picojson::object& media,
                    Bytes* record) const override;
    long Reply2ExpandParam(const unsigned char* expectedEcho, const Bytes& reply,
                           Bytes& params) const override;
    // Replies shorter than 111 bytes give 27; 29 when fewer than 78 name
    // bytes stand between the values and the ";\f".
    long DefaultMediaReply2Json(const Bytes& reply, picojson::object& media) const override;
};
