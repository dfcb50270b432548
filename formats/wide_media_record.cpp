// The Tavrin and Kelvane media record: one layout, two bytes apart.
#include "formats/wide_media_record.h"

#include <string>

#include "formats/key_strings.h"
#include "formats/media_settings_private.h"

namespace media_codec {

namespace {

// 31 bytes of values, then the name from offset 31 to 62.
const size_t kRecordLength = 63;
// Only a first check on the undecoded reply. It does not prove that a whole record is inside, so
// the decoded length is tested again.
const size_t kReplyMinimum = 83;
const size_t kTavrinDefaultMinimum = 115;
// One more than the last value read, the colour shading at offset 37.
const size_t kKelvaneDefaultMinimum = 38;
// The one cycle value with which mode and threshold have a meaning; with another cycle both are
// stored as unused.
const unsigned char kCleaningCycleOn = 17;
// Mode 254: the cycle stays on, but its threshold is stored as 0xFFFF.
const unsigned char kThresholdOff = 0xFE;
// Fills single bytes that carry no setting. In both threshold bytes it reads as 65535.
const unsigned char kUnused = 0xFF;

// Record offsets.
const size_t kNo = 1;
// The writer does not set this byte itself, and the reader accepts only 0 here.
const size_t kKind = 2;
const size_t kBaseMedia = 3;
const size_t kPlatenGap = 4;
const size_t kPreHeater = 5;
const size_t kPlatenHeater = 6;
const size_t kFirstCommonValue = 7;
const size_t kWindingUpTension = 18;
const size_t kBlankAreaFeed = 19;
const size_t kPreventSticking = 20;
const size_t kCycle = 21;
const size_t kCycleMode = 22;
// Two bytes, 23 and 24, low byte first.
const size_t kCycleThreshold = 23;
// Four bytes, 25 to 28, low byte first.
const size_t kMediaId = 25;
const size_t kColorShading = 29;
const size_t kUpdatedCount = 30;
const size_t kName = 31;

// Values of record offsets 7 to 17, in record order.
const std::string* const kCommonKeys[] = {
    &MediaSettingsDefine::KEY_AFTER_HEATER_TEMPERATURE,
    &MediaSettingsDefine::KEY_DRY_TIME,
    &MediaSettingsDefine::KEY_DRY_FEED,
    &MediaSettingsDefine::KEY_BLOWER,
    &MediaSettingsDefine::KEY_TENSION,
    &MediaSettingsDefine::KEY_PAPER_SUCTION,
    &MediaSettingsDefine::KEY_CARRIAGE_MOVEMENT,
    &MediaSettingsDefine::KEY_PRINT_MULTIPLE_LAYERS,
    &MediaSettingsDefine::KEY_MEDIA_FEED_SPEED,
    &MediaSettingsDefine::KEY_PRESSURE_ROLLER_LOAD,
    &MediaSettingsDefine::KEY_REMOVE_SKEW,
};
// Eleven keys fill offsets 7 to 17 exactly; a twelfth would run into the winding-up tension at 18
// and its default-media counterpart at 30. The table holds pointers, so the strings are read when
// used and not copied during static initialisation, whose order between source files is not fixed.
const size_t kCommonCount = sizeof kCommonKeys / sizeof kCommonKeys[0];

// Default-media reply offsets.
const size_t kDefaultBaseMedia = 15;
const size_t kDefaultPlatenGap = 16;
// Offsets 17 and 18 are skipped. From here the common values have the record's order, so
// kCommonKeys serves both layouts.
const size_t kDefaultFirstCommon = 19;
const size_t kDefaultWindingUpTension = 30;
const size_t kDefaultBlankAreaFeed = 31;
const size_t kDefaultPreventSticking = 32;
const size_t kDefaultCycle = 33;
const size_t kDefaultCycleMode = 34;
const size_t kDefaultCycleThreshold = 35;
// Read for Kelvane only. Tavrin's values end at offset 36.
const size_t kDefaultColorShading = 37;

}  // namespace

// Fills a local command in record order and returns it, so nothing of the caller's changes while
// keys are still being read. Keys that a family does not use are not looked up and may therefore
// be absent or out of range.
MediaSettings::Bytes BuildWideRecordCommand(WideFamily family, int modelCode,
                                            const picojson::object& media) {
    const bool kelvane = family == WideFamily::Kelvane;
    Bytes command = StartWriteCommand(kRecordLength, modelCode);
    // Record offset k is command offset 9 + k.
    const size_t at = kRecordOffset;
    PutByte(command, at + kNo, media, MediaSettingsDefine::KEY_NO);
    PutByte(command, at + kBaseMedia, media, MediaSettingsDefine::KEY_BASE_MEDIA);
    PutByte(command, at + kPlatenGap, media, MediaSettingsDefine::KEY_PLATEN_GAP);
    // The heater keys are ignored even when the media has them.
    command[at + kPreHeater] = kUnused;
    command[at + kPlatenHeater] = kUnused;
    for (size_t i = 0; i < kCommonCount; ++i) {
        // For example, i = 10 is the skew setting and lands at record offset 17.
        PutByte(command, at + kFirstCommonValue + i, media, *kCommonKeys[i]);
    }
    if (kelvane) {
        PutByte(command, at + kWindingUpTension, media,
                MediaSettingsDefine::KEY_WINDING_UP_TENSION);
    } else {
        // Tavrin has no such setting; the fixed value keeps the following offsets the same in both
        // families.
        command[at + kWindingUpTension] = kUnused;
    }
    PutByte(command, at + kBlankAreaFeed, media, MediaSettingsDefine::KEY_BLANK_AREA_FEED);
    PutByte(command, at + kPreventSticking, media, MediaSettingsDefine::KEY_PREVENT_STICKING);
    PutByte(command, at + kCycle, media, MediaSettingsDefine::KEY_PERIODIC_CL_CYCLE);
    // Mode and threshold start as unused and stay so unless the cycle is on. With cycle 3, bytes
    // 21 to 24 become 03 FF FF FF.
    command[at + kCycleMode] = kUnused;
    unsigned int threshold = 0xFFFF;
    // Tests the byte stored above and not the JSON value, so the cycle has to be written before
    // this line.
    if (command[at + kCycle] == kCleaningCycleOn) {
        PutByte(command, at + kCycleMode, media, MediaSettingsDefine::KEY_CL_CYCLE_MODE);
        // Read even when mode 254 switches the threshold off: it must be a number.
        const int value = ReadInt(media, MediaSettingsDefine::KEY_CL_CYCLE_THRESHOLD);
        if (command[at + kCycleMode] != kThresholdOff) {
            // Keeps the low 16 bits: 70000 (0x11170) becomes 0x1170, or 4464. A threshold of -1
            // becomes 0xFFFF, the same as switched off.
            threshold = static_cast<unsigned int>(value) & 0xFFFF;
        }
    }
    PutLittleEndian16(command, at + kCycleThreshold, threshold);
    // Read as 64 bits because an ID above 2147483647 does not fit a 32-bit int. The mask then
    // keeps the low 32 bits, so 4294967297 would be stored as 1.
    PutLittleEndian32(command, at + kMediaId,
                      static_cast<unsigned long>(
                          ReadInt64(media, MediaSettingsDefine::KEY_MEDIA_ID) & 0xFFFFFFFF));
    if (kelvane) {
        PutByte(command, at + kColorShading, media,
                MediaSettingsDefine::KEY_COLOR_SHADING_REDUCATION);
    } else {
        command[at + kColorShading] = kUnused;
    }
    PutName(command, at + kName, media);
    return command;
}

namespace {

// Turns a decoded record into JSON without checking it: the caller has to make sure that
// kRecordLength bytes are there and that the model byte fits the family.
void AddRecordValues(bool kelvane, const unsigned char* record, picojson::object& media) {
    AddNumber(media, MediaSettingsDefine::KEY_NO, record[kNo]);
    // The record has no version byte; the constant lets the result be passed back to a write.
    AddNumber(media, MediaSettingsDefine::KEY_VERSION, 0);
    AddNumber(media, MediaSettingsDefine::KEY_BASE_MEDIA, record[kBaseMedia]);
    AddNumber(media, MediaSettingsDefine::KEY_PLATEN_GAP, record[kPlatenGap]);
    for (size_t i = 0; i < kCommonCount; ++i) {
        AddNumber(media, *kCommonKeys[i], record[kFirstCommonValue + i]);
    }
    if (kelvane) {
        AddNumber(media, MediaSettingsDefine::KEY_WINDING_UP_TENSION, record[kWindingUpTension]);
    }
    AddNumber(media, MediaSettingsDefine::KEY_BLANK_AREA_FEED, record[kBlankAreaFeed]);
    AddNumber(media, MediaSettingsDefine::KEY_PREVENT_STICKING, record[kPreventSticking]);
    AddNumber(media, MediaSettingsDefine::KEY_PERIODIC_CL_CYCLE, record[kCycle]);
    // Applies the writer's rule to the bytes received, so stale bytes do not show up as settings.
    // Cycle 3 with mode 1 and threshold 300 reads as mode 255 and threshold 65535; cycle 17 with
    // mode 254 keeps the mode and reads 65535.
    const bool cycleOn = record[kCycle] == kCleaningCycleOn;
    const bool thresholdOn = cycleOn && record[kCycleMode] != kThresholdOff;
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_MODE,
              cycleOn ? record[kCycleMode] : kUnused);
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_THRESHOLD,
              thresholdOn ? GetLittleEndian16(record + kCycleThreshold) : 0xFFFF);
    // A double holds any 32-bit number exactly, so the ID loses nothing.
    AddNumber(media, MediaSettingsDefine::KEY_MEDIA_ID,
              static_cast<double>(GetLittleEndian32(record + kMediaId)));
    if (kelvane) {
        AddNumber(media, MediaSettingsDefine::KEY_COLOR_SHADING_REDUCATION, record[kColorShading]);
    }
    AddNumber(media, MediaSettingsDefine::KEY_UPDATED_COUNT, record[kUpdatedCount]);
    AddText(media, MediaSettingsDefine::KEY_MEDIA_NAME, ReadName(record + kName, kNameLength));
}

// The record as the write of the same values made it; the heater bytes and
// Tavrin's byte 18 stay as the printer sent them.
Bytes ComparableRecord(bool kelvane, const unsigned char* record) {
    // Takes exactly one record's length; decoded bytes beyond it are dropped.
    Bytes copy(record, record + kRecordLength);
    // The counter is the printer's own, and a written record has 0 here. Left in, it would make
    // equal settings compare as different.
    copy[kUpdatedCount] = 0;
    if (!kelvane) {
        copy[kColorShading] = kUnused;
    }
    // Taken before the mode is overwritten, and used by both conditions. Bytes 03 01 2C 01 become
    // 03 FF FF FF, and 11 FE 2C 01 become 11 FE FF FF.
    const bool cycleOn = copy[kCycle] == kCleaningCycleOn;
    if (!cycleOn) {
        copy[kCycleMode] = kUnused;
    }
    if (!cycleOn || copy[kCycleMode] == kThresholdOff) {
        copy[kCycleThreshold] = kUnused;
        copy[kCycleThreshold + 1] = kUnused;
    }
    return copy;
}

}  // namespace

// Checks from the outside in: raw length, decoding, decoded length, then model and kind. The JSON
// object is filled only after the last check. The record pointer may be null.
long ReadWideRecord(WideFamily family, int modelCode, const MediaSettings::Bytes& reply,
                    picojson::object& media, MediaSettings::Bytes* record) {
    // Cleared before the first return, so a failed read cannot leave an earlier record in the
    // caller's buffer.
    if (record != nullptr) {
        record->clear();
    }
    if (reply.size() < kReplyMinimum) {
        return kInvalidParameter;
    }
    Bytes payload;
    const long decoded = DecodeHexReply(reply, false, kUnexpectedReply, payload);
    if (decoded != kSuccess) {
        return decoded;
    }
    // The code below reads up to offset 62 without further checks. A longer payload is accepted.
    if (payload.size() < kRecordLength) {
        return kUnexpectedReply;
    }
    // Both families share the length, so only the model byte tells them apart. Without this test a
    // Tavrin record read as Kelvane would give 255 as its winding-up tension.
    if (payload[0] != static_cast<unsigned char>(modelCode & 0xFF) || payload[kKind] != 0) {
        return kInvalidParameter;
    }
    const bool kelvane = family == WideFamily::Kelvane;
    AddRecordValues(kelvane, payload.data(), media);
    if (record != nullptr) {
        *record = ComparableRecord(kelvane, payload.data());
    }
    return kSuccess;
}

// No model code is compared here; the family passed in alone decides the layout. The JSON object
// is left alone unless the reply passes the check.
long ReadWideDefaultMedia(WideFamily family, const MediaSettings::Bytes& reply,
                          picojson::object& media) {
    const bool kelvane = family == WideFamily::Kelvane;
    size_t terminator = 0;
    // Kelvane sends no name, so its ";\f" may follow the values at once.
    const long checked =
        kelvane ? CheckDefaultMediaReply(reply, kKelvaneDefaultMinimum, 0, 0, terminator)
                : CheckDefaultMediaReply(reply, kTavrinDefaultMinimum, kDefaultCycleThreshold + 2,
                                         kDefaultNameLength, terminator);
    if (checked != kSuccess) {
        return checked;
    }
    // The minimum lengths cover these fixed offsets: 38 bytes reach Kelvane's last value at 37,
    // and Tavrin's last value is at 36.
    AddNumber(media, MediaSettingsDefine::KEY_BASE_MEDIA, reply[kDefaultBaseMedia]);
    AddNumber(media, MediaSettingsDefine::KEY_PLATEN_GAP, reply[kDefaultPlatenGap]);
    for (size_t i = 0; i < kCommonCount; ++i) {
        AddNumber(media, *kCommonKeys[i], reply[kDefaultFirstCommon + i]);
    }
    if (kelvane) {
        AddNumber(media, MediaSettingsDefine::KEY_WINDING_UP_TENSION,
                  reply[kDefaultWindingUpTension]);
    }
    AddNumber(media, MediaSettingsDefine::KEY_BLANK_AREA_FEED, reply[kDefaultBlankAreaFeed]);
    AddNumber(media, MediaSettingsDefine::KEY_PREVENT_STICKING, reply[kDefaultPreventSticking]);
    AddNumber(media, MediaSettingsDefine::KEY_PERIODIC_CL_CYCLE, reply[kDefaultCycle]);
    // Mode and threshold are passed on unchanged, without the rule used for records: mode 254 with
    // bytes 3B 0C gives 254 and 0x0C3B, which is 3131.
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_MODE, reply[kDefaultCycleMode]);
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_THRESHOLD,
              GetLittleEndian16(reply.data() + kDefaultCycleThreshold));
    if (kelvane) {
        AddNumber(media, MediaSettingsDefine::KEY_COLOR_SHADING_REDUCATION,
                  reply[kDefaultColorShading]);
    } else {
        // The name is found by counting back from the end mark, not forward from the values, so
        // bytes between the two do not shift it.
        AddText(media, MediaSettingsDefine::KEY_MEDIA_NAME,
                ReadName(reply.data() + terminator - kDefaultNameLength, kDefaultNameLength));
    }
    return kSuccess;
}

}  // namespace media_codec
