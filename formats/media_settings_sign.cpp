// The Sign printers' media record: 59 bytes, one byte a value, the
// cleaning-cycle pair only behind "PeriodicCLCycle" 17.
#include "formats/media_settings_sign.h"

#include <algorithm>
#include <string>

#include "formats/key_strings.h"
#include "formats/media_settings_private.h"

using namespace media_codec;

namespace {

// The 32-byte name field starts at offset 27 and ends the record, 27 + 32 = 59; with the 9 head
// bytes a command is 68 bytes long.
const size_t kRecordLength = 59;
// This is 20 head bytes plus 59. The payload is hexadecimal text, so a reply can pass this test
// and still decode to too few bytes, which is why Reply2Json also measures the decoded payload.
const size_t kReplyMinimum = 79;
const size_t kDefaultReplyMinimum = 111;
const unsigned char kCleaningCycleOn = 17;
const unsigned char kUnused = 0xFF;

// Record offsets.
const size_t kNo = 1;
// BuildCommand leaves this byte at the zero StartWriteCommand gave it, and Reply2Json accepts only
// zero here.
const size_t kKind = 2;
const size_t kFirstValue = 3;
const size_t kCycle = 18;
const size_t kCycleMode = 19;
const size_t kCycleThreshold = 20;
const size_t kMediaId = 21;
const size_t kReserved = 25;
const size_t kUpdatedCount = 26;
const size_t kName = 27;

// Values of record offsets 3 to 18, in record order.
const std::string* const kValueKeys[] = {
    &MediaSettingsDefine::KEY_BASE_MEDIA,
    &MediaSettingsDefine::KEY_PLATEN_GAP,
    &MediaSettingsDefine::KEY_PRE_HEATER_TEMPERATURE,
    &MediaSettingsDefine::KEY_PLATEN_HEATER_TEMPERATURE,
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
    &MediaSettingsDefine::KEY_PERIODIC_CL_CYCLE,
};
// Sixteen keys from offset 3 on, so the last one lands on offset 18, which is kCycle. Adding,
// removing or reordering keys moves values in the command, the record reader and the default-media
// reader alike.
const size_t kValueCount = sizeof kValueKeys / sizeof kValueKeys[0];

// Default-media reply: the values of record offset k stand at 12 + k.
const size_t kDefaultShift = 12;
// 12 + 20 + 1 = 33, one past the threshold byte; adding the 78 name bytes gives the minimum of
// 111.
const size_t kDefaultValuesEnd = kDefaultShift + kCycleThreshold + 1;

// A missing or non-numeric key throws from the readers used here, so this has to run inside
// GuardCodec.
Bytes BuildCommand(int modelCode, const picojson::object& media) {
    Bytes command = StartWriteCommand(kRecordLength, modelCode);
    const size_t at = kRecordOffset;
    PutByte(command, at + kNo, media, MediaSettingsDefine::KEY_NO);
    for (size_t i = 0; i < kValueCount; ++i) {
        PutByte(command, at + kFirstValue + i, media, *kValueKeys[i]);
    }
    // The test reads the byte the loop has just stored, so it must follow the loop. Only the low 8
    // bits count: a "PeriodicCLCycle" of 273 is stored as 17 and switches the pair on.
    if (command[at + kCycle] == kCleaningCycleOn) {
        PutByte(command, at + kCycleMode, media, MediaSettingsDefine::KEY_CL_CYCLE_MODE);
        PutByte(command, at + kCycleThreshold, media, MediaSettingsDefine::KEY_CL_CYCLE_THRESHOLD);
    } else {
        command[at + kCycleMode] = kUnused;
        command[at + kCycleThreshold] = kUnused;
    }
    // Only the low 32 bits of the id are kept: 4294967297 is stored as 1, and -1 as 0xFFFFFFFF,
    // which reads back as 4294967295.
    PutLittleEndian32(command, at + kMediaId,
                      static_cast<unsigned long>(
                          ReadInt64(media, MediaSettingsDefine::KEY_MEDIA_ID) & 0xFFFFFFFF));
    command[at + kReserved] = kUnused;
    PutName(command, at + kName, media);
    return command;
}

// Needs at least 59 readable bytes, which Reply2Json checks first. Keys already in media keep
// their values, because AddNumber and AddText do not overwrite.
void AddRecordValues(const unsigned char* record, picojson::object& media) {
    AddNumber(media, MediaSettingsDefine::KEY_NO, record[kNo]);
    // The record carries no version; 0 is added because Json2Command refuses media without it.
    AddNumber(media, MediaSettingsDefine::KEY_VERSION, 0);
    for (size_t i = 0; i < kValueCount; ++i) {
        AddNumber(media, *kValueKeys[i], record[kFirstValue + i]);
    }
    // With the cycle off, both values are reported as 255 whatever the record holds, matching what
    // BuildCommand writes in that case.
    const bool cycleOn = record[kCycle] == kCleaningCycleOn;
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_MODE,
              cycleOn ? record[kCycleMode] : kUnused);
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_THRESHOLD,
              cycleOn ? record[kCycleThreshold] : kUnused);
    AddNumber(media, MediaSettingsDefine::KEY_MEDIA_ID,
              static_cast<double>(GetLittleEndian32(record + kMediaId)));
    AddNumber(media, MediaSettingsDefine::KEY_UPDATED_COUNT, record[kUpdatedCount]);
    AddText(media, MediaSettingsDefine::KEY_MEDIA_NAME, ReadName(record + kName, kNameLength));
}

// The record as the write of the same values made it: the printer's own
// bytes (and the pair a switched-off cycle leaves) do not take part.
Bytes ComparableRecord(const unsigned char* record) {
    // Decoded bytes beyond the 59th are dropped, so the copy has the same length as the record
    // Json2Command hands out.
    Bytes copy(record, record + kRecordLength);
    copy[kReserved] = kUnused;
    copy[kUpdatedCount] = 0;
    if (copy[kCycle] != kCleaningCycleOn) {
        copy[kCycleMode] = kUnused;
        copy[kCycleThreshold] = kUnused;
    }
    return copy;
}

}  // namespace

MediaSettingsSign::~MediaSettingsSign() = default;

long MediaSettingsSign::Json2Command(int modelCode, const picojson::object& media, Bytes& command,
                                     Bytes* record) const {
    if (!IsVersionZero(media)) {
        return kInvalidParameter;
    }
    // Everything is built in a local buffer and swapped into command last, so a missing key or a
    // failed allocation leaves the caller's command unchanged.
    return GuardCodec(__func__, __LINE__, [&] {
        Bytes built = BuildCommand(modelCode, media);
        if (record != nullptr) {
            record->assign(built.begin() + kRecordOffset, built.end());
        }
        command.swap(built);
        return kSuccess;
    });
}

long MediaSettingsSign::Reply2Json(int modelCode, const Bytes& reply, picojson::object& media,
                                   Bytes* record) const {
    // Cleared before any check, so that after a failure the caller finds an empty record and not
    // one from an earlier reply.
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
    if (payload.size() < kRecordLength) {
        return kUnexpectedReply;
    }
    // Byte 0 must be the low byte of the model code that was asked for. Media is filled only after
    // this last check, so a rejected reply adds nothing to it.
    if (payload[0] != static_cast<unsigned char>(modelCode & 0xFF) || payload[kKind] != 0) {
        return kInvalidParameter;
    }
    AddRecordValues(payload.data(), media);
    if (record != nullptr) {
        *record = ComparableRecord(payload.data());
    }
    return kSuccess;
}

// expectedEcho must point to at least 3 bytes. The payload has to begin with them, and params
// receives what follows, which is empty when the payload is exactly 3 bytes long.
long MediaSettingsSign::Reply2ExpandParam(const unsigned char* expectedEcho, const Bytes& reply,
                                          Bytes& params) const {
    if (expectedEcho == nullptr) {
        return kInvalidParameter;
    }
    Bytes payload;
    const long decoded = DecodeHexReply(reply, true, kNotSupported, payload);
    if (decoded != kSuccess) {
        return decoded;
    }
    const size_t kEchoLength = 3;
    // The size is tested first because std::equal would otherwise read past a short payload.
    if (payload.size() < kEchoLength ||
        !std::equal(expectedEcho, expectedEcho + kEchoLength, payload.begin())) {
        return kInvalidParameter;
    }
    params.assign(payload.begin() + kEchoLength, payload.end());
    return kSuccess;
}

long MediaSettingsSign::DefaultMediaReply2Json(const Bytes& reply, picojson::object& media) const {
    size_t terminator = 0;
    const long checked = CheckDefaultMediaReply(reply, kDefaultReplyMinimum, kDefaultValuesEnd,
                                                kDefaultNameLength, terminator);
    if (checked != kSuccess) {
        return checked;
    }
    // Reads reply[15] to reply[30]; the cleaning-cycle mode and threshold follow at 31 and 32 and
    // are passed on as they stand, without looking at the cycle byte.
    for (size_t i = 0; i < kValueCount; ++i) {
        AddNumber(media, *kValueKeys[i], reply[kDefaultShift + kFirstValue + i]);
    }
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_MODE, reply[kDefaultShift + kCycleMode]);
    AddNumber(media, MediaSettingsDefine::KEY_CL_CYCLE_THRESHOLD,
              reply[kDefaultShift + kCycleThreshold]);
    // The name is taken backwards from the terminator: with ";\f" at 120 it covers bytes 42 to
    // 119. The successful check puts the terminator at 111 or later, so the start never falls
    // before the end of the values.
    AddText(media, MediaSettingsDefine::KEY_MEDIA_NAME,
            ReadName(reply.data() + terminator - kDefaultNameLength, kDefaultNameLength));
    return kSuccess;
}
