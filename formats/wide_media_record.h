// The 63-byte media record with a 16-bit cleaning threshold that the Tavrin
// and Kelvane printers share, and their two default-media replies. Kelvane
// fills two record bytes that Tavrin leaves 0xFF and sends no default name.
#pragma once

#include <picojson.h>

#include "formats/media_settings.h"

namespace media_codec {

enum class WideFamily { Tavrin, Kelvane };

// The 72-byte write command; throws as the codec guard expects.
MediaSettings::Bytes BuildWideRecordCommand(WideFamily family, int modelCode,
                                            const picojson::object& media);
// MediaSettings::Reply2Json for the family (minimum 83 bytes).
long ReadWideRecord(WideFamily family, int modelCode, const MediaSettings::Bytes& reply,
                    picojson::object& media, MediaSettings::Bytes* record);
// MediaSettings::DefaultMediaReply2Json for the family (minimum 115 bytes
// for Tavrin, 38 for Kelvane).
long ReadWideDefaultMedia(WideFamily family, const MediaSettings::Bytes& reply,
                          picojson::object& media);

}  // namespace media_codec
