// Media operations of the base control object: the reads of records,
// tables, ExpandParams, counters and default media, the verified write of a
// medium and the bank selection with their read-back schedules.
#include <algorithm>
#include <vector>

#include "control/control_pause.h"
#include "control/json_numbers.h"
#include "control/media_reply_parsers.h"
#include "control/printer_control.h"
#include "control/result_code.h"
#include "formats/key_strings.h"
#include "formats/media_settings.h"

namespace OVLumo {

namespace {

const int kMediaCount = 30;
const int kReplySize = 1024;
// The kind is the last byte of a media read and selects the record, the ExpandParam or the table
// of the same medium.
const unsigned char kRecordKind = 0x00;
const unsigned char kExpandParamKind = 0x08;
const unsigned char kTableKind = 0x80;
const unsigned char kSaveCommand[] = {'S', 'V', 0x00, 0x00};
const unsigned char kCountersQuery[] = {'E', 'X', 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C, 0x01};
// Read-backs of a write and of a bank selection: 8 reads at most, pauses of
// 150 ms doubled after each of the first 7 (19.05 s in all).
const int kReadBackAttempts = 8;
const int kFirstPauseMilliseconds = 150;
// The record number of the default-media walk is one byte.
const int kLastDefaultMedia = 255;

// The 0x08 counts the bytes after the length field, so it has to change with the array. The number
// is cut to its low byte: 257 would read medium 1.
PrinterCommand MediaReadCommand(unsigned char modelCode, int mediaNumber, unsigned char kind) {
    const unsigned char bytes[12] = {'E',
                                     'X',
                                     0x08,
                                     0x00,
                                     0x01,
                                     0x00,
                                     0x00,
                                     0x00,
                                     0x1B,
                                     modelCode,
                                     static_cast<unsigned char>(mediaNumber & 0xFF),
                                     kind};
    return PrinterCommand(bytes);
}

// Used on the network path, where the save travels as a request of its own. Over USB the same four
// bytes are appended to the write instead.
PrinterCommand SaveCommand() {
    PrinterCommand save(kSaveCommand, sizeof kSaveCommand);
    save.SetWaitReply(1);
    return save;
}

void Append(PrinterCommand& command, const std::vector<unsigned char>& bytes) {
    command.Append(bytes.begin(), bytes.end());
}

}  // namespace

int PrinterControl::GetMediaCount() {
    return kMediaCount;
}

// Without checks the outcome of the exchange is dropped and success is returned, so a failed read
// shows up only when the caller decodes the reply. The callers pass in a zeroed buffer for that
// reason: it holds no bytes of an earlier reply.
long PrinterControl::GetMediaBytes(int mediaNumber, std::vector<unsigned char>& reply, int dataType,
                                   bool withChecks) {
    const PrinterCommand command =
        MediaReadCommand(GetModelCode(), mediaNumber, static_cast<unsigned char>(dataType & 0xFF));
    if (withChecks) {
        return SendReceive(command, reply);
    }
    SendReceiveWithoutCheck(command, reply);
    return RESULT_SUCCESS;
}

long PrinterControl::GetMediaRecord(int mediaNumber, picojson::object& out,
                                    std::vector<unsigned char>* record, bool withChecks) {
    std::vector<unsigned char> reply(kReplySize, 0);
    const long sent = GetMediaBytes(mediaNumber, reply, kRecordKind, withChecks);
    if (sent != RESULT_SUCCESS) {
        return sent;
    }
    const long result = GetMediaSettings().Reply2Json(GetModelCode(), reply, out, record);
    // Only a reply that the codec calls unexpected leads to a flush; its other errors go straight
    // back to the caller.
    if (result == RESULT_UNEXPECTED_REPLY) {
        Flush();
    }
    return result;
}

long PrinterControl::GetMediaTable(int mediaNumber, picojson::object& out, bool withChecks) {
    std::vector<unsigned char> reply(kReplySize, 0);
    const long sent = GetMediaBytes(mediaNumber, reply, kTableKind, withChecks);
    if (sent != RESULT_SUCCESS) {
        return sent;
    }
    // emplace does not replace an existing entry, so a serial number already in the object stays.
    // It is added before the table is decoded and is therefore present even when decoding fails.
    out.emplace("SerialNumber", picojson::value(GetSerialNumber().ToUtf8()));
    const long result =
        GetMediaSettings().Reply2JsonMediaTable(GetModelCode(), reply, out, nullptr);
    if (result == RESULT_UNEXPECTED_REPLY) {
        Flush();
    }
    return result;
}

long PrinterControl::GetExpandParam(int mediaNumber, std::vector<unsigned char>& bytes,
                                    bool withChecks) {
    const unsigned char modelCode = GetModelCode();
    std::vector<unsigned char> reply(kReplySize, 0);
    const PrinterCommand command = MediaReadCommand(modelCode, mediaNumber, kExpandParamKind);
    if (withChecks) {
        const long sent = SendReceive(command, reply);
        if (sent != RESULT_SUCCESS) {
            return sent;
        }
    } else {
        SendReceiveWithoutCheck(command, reply);
    }
    // These are the last three bytes of the command just sent. The codec gets them together with
    // the reply; for medium 5 they are the model code, 5 and 0x08.
    const unsigned char echo[3] = {modelCode, static_cast<unsigned char>(mediaNumber & 0xFF),
                                   kExpandParamKind};
    return GetMediaSettings().Reply2ExpandParam(echo, reply, bytes);
}

long PrinterControl::GetExpandParamJSON(int mediaNumber, picojson::object& out, bool withChecks) {
    std::vector<unsigned char> bytes;
    long result = GetExpandParam(mediaNumber, bytes, withChecks);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    unsigned long long value = 0;
    result = ParseExpandParamValue(bytes, value);
    // The key is written only on success, so a failure leaves the object without a made-up value.
    // The number is stored as a double, the type picojson uses for numbers.
    if (result == RESULT_SUCCESS) {
        out[MediaSettingsDefine::KEY_EXPAND_PARAM] = picojson::value(static_cast<double>(value));
    }
    return result;
}

long PrinterControl::GetMedia(int mediaNumber, picojson::object& out,
                              std::vector<unsigned char>* record, bool withChecks) {
    // Reads the record, then the table, then the ExpandParam into one object. Only the first read
    // can run the checks. A failure part of the way leaves in the object what the earlier reads
    // put there.
    long result = GetMediaRecord(mediaNumber, out, record, withChecks);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    result = GetMediaTable(mediaNumber, out, false);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    result = GetExpandParamJSON(mediaNumber, out, false);
    // A printer without ExpandParam still has a complete medium, so that one result counts as
    // success and the key is simply absent.
    return result == RESULT_NOT_SUPPORTED ? static_cast<long>(RESULT_SUCCESS) : result;
}

long PrinterControl::GetMediaUpdatedCounts(std::vector<int>& counts) {
    // Cleared before the query, so that a failed send does not leave counts from an earlier call.
    counts.clear();
    std::vector<unsigned char> reply(kReplySize, 0);
    const long sent = SendReceive(PrinterCommand(kCountersQuery, sizeof kCountersQuery), reply);
    if (sent != RESULT_SUCCESS) {
        return sent;
    }
    bool flush = false;
    const long result =
        ParseMediaUpdatedCounts(reply.data(), reply.size(), GetMediaCount(), counts, flush);
    // The parser decides about the flush separately from its result, so the two must not be
    // derived from each other.
    if (flush) {
        Flush();
    }
    return result;
}

long PrinterControl::GetAllDefaultMediaSettings(std::vector<picojson::value>& out) {
    if (!open) {
        return GetNotOpenError();
    }
    long result = RESULT_SUCCESS;
    std::vector<unsigned char> reply(kReplySize, 0);
    // Walks the records from 1 until one cannot be read. If 1 to 3 decode and 4 is not available,
    // three entries are added and the result is success.
    for (int index = 1; index <= kLastDefaultMedia; ++index) {
        PrinterCommand command(
            std::vector<unsigned char>{'e', 'x', 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x36, 0x11});
        command.Append(index);
        // The buffer is reused, so it is zeroed for each record; otherwise a short reply could be
        // followed by bytes of the previous one.
        std::fill(reply.begin(), reply.end(), 0);
        if (!SendReceiveRaw(command, reply.data(), kReplySize)) {
            return RESULT_NO_REPLY;
        }
        picojson::object media;
        const long read = GetMediaSettings().DefaultMediaReply2Json(reply, media);
        if (read != RESULT_SUCCESS) {
            // Not available is the normal end of the walk. Another codec error is returned, but
            // the entries read so far stay in the list.
            result = read == RESULT_NOT_AVAILABLE ? static_cast<long>(RESULT_SUCCESS) : read;
            break;
        }
        out.push_back(picojson::value(media));
    }
    // The list is appended to and never cleared here, so it must come in empty for this flag to
    // describe the walk. The early return for a missing reply leaves the flag as it was.
    info->SetHasDefaultMedia(!out.empty());
    return result;
}

long PrinterControl::SetExpandParam(const picojson::object& media, bool sendWithChecks,
                                    std::vector<unsigned char>* bytes) {
    int mediaNumber = 0;
    if (!TruncateToInt(RequireJsonNumber(media, MediaSettingsDefine::KEY_NO), mediaNumber)) {
        return RESULT_INVALID_PARAMETER;
    }
    int value = 0;
    // A medium without the key is not an error: the value stays 0, and that 0 is written to the
    // printer.
    if (media.count(MediaSettingsDefine::KEY_EXPAND_PARAM) != 0 &&
        !TruncateToInt(RequireJsonNumber(media, MediaSettingsDefine::KEY_EXPAND_PARAM), value)) {
        return RESULT_INVALID_PARAMETER;
    }
    // The value goes out as 16 bits, low byte first: 300 is 0x012C and becomes 0x2C, 0x01. Higher
    // bits are dropped, so 65537 is sent as 1.
    const std::vector<unsigned char> command = {'E',
                                                'X',
                                                0x0A,
                                                0x00,
                                                0x00,
                                                0x00,
                                                0x00,
                                                0x00,
                                                0x1B,
                                                GetModelCode(),
                                                static_cast<unsigned char>(mediaNumber & 0xFF),
                                                kExpandParamKind,
                                                static_cast<unsigned char>(value & 0xFF),
                                                static_cast<unsigned char>((value >> 8) & 0xFF)};
    // With a buffer given, the command is only built and nothing is sent. WriteMedia uses this to
    // validate the value before it sends the other parts.
    if (bytes != nullptr) {
        *bytes = command;
        return RESULT_SUCCESS;
    }
    PrinterCommand expandParam(command);
    expandParam.SetWaitReply(GetWaitReplyFlag());
    if (sendWithChecks) {
        return Send(expandParam);
    }
    SendWithoutCheck(expandParam);
    return RESULT_SUCCESS;
}

long PrinterControl::WriteMedia(const picojson::object& media, std::vector<unsigned char>& record,
                                bool withChecks) {
    const int waitReply = GetWaitReplyFlag();
    // The network path needs both a wait-reply flag other than 0 and a network connection; in all
    // other cases the parts go out as one command.
    const bool network = waitReply != 0 && library.IsNetwork();
    MediaSettings& codec = GetMediaSettings();
    const unsigned char modelCode = GetModelCode();

    // Everything is built and checked before the first byte leaves.
    std::vector<unsigned char> table;
    // The table is optional: if the codec cannot build one, the write goes on with the record and
    // the ExpandParam.
    const bool hasTable = codec.Json2CommandMediaTable(modelCode, media, table) == RESULT_SUCCESS;
    std::vector<unsigned char> recordCommand;
    // The codec also fills in the record it encoded, which SetMedia later compares with what the
    // printer returns.
    long result = codec.Json2Command(modelCode, media, recordCommand, &record);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    std::vector<unsigned char> expandParam;
    result = SetExpandParam(media, withChecks, &expandParam);
    if (result != RESULT_SUCCESS) {
        return result;
    }

    PrinterCommand all;
    all.SetWaitReply(waitReply);
    if (hasTable) {
        Append(all, table);
    }
    if (network) {
        // The printer takes one command a request: each is sent and saved alone.
        if (hasTable && Send(all) == RESULT_SUCCESS) {
            // The table is saved only if its send succeeded. A failure here does not stop the
            // record, and it is not reported in the result.
            SendWithoutCheck(SaveCommand());
        }
        PrinterCommand recordOnly(recordCommand);
        recordOnly.SetWaitReply(1);
        // Only this send decides the result on the network path; the ExpandParam and the last save
        // are sent without a look at their outcome.
        result = withChecks ? Send(recordOnly) : SendWithoutCheck(recordOnly);
        PrinterCommand expandParamOnly(expandParam);
        expandParamOnly.SetWaitReply(1);
        SendWithoutCheck(expandParamOnly);
        SendWithoutCheck(SaveCommand());
    } else {
        Append(all, recordCommand);
        Append(all, expandParam);
        // The save has to come last, after the table, record and ExpandParam it is meant to store.
        all.Append(kSaveCommand, kSaveCommand + sizeof kSaveCommand);
        result = withChecks ? Send(all) : SendWithoutCheck(all);
    }
    // Without checks the caller always gets success once the commands were built, and has to
    // verify the write itself, as SetMedia does by reading back.
    return withChecks ? result : static_cast<long>(RESULT_SUCCESS);
}

namespace {

// Whether the ExpandParam read back equals the one sent (its low 16 bits).
bool ExpandParamMatches(const picojson::object& written, const picojson::object& readBack) {
    // The conversion cannot fail here: SetExpandParam already converted the same key before the
    // write. The comparison uses 16 bits because only two bytes were sent, so a written -1 matches
    // a read 65535.
    int sent = 0;
    TruncateToInt(RequireJsonNumber(written, MediaSettingsDefine::KEY_EXPAND_PARAM), sent);
    const auto found = readBack.find(MediaSettingsDefine::KEY_EXPAND_PARAM);
    return found != readBack.end() && found->second.is<double>() &&
           found->second.get<double>() == static_cast<double>(sent & 0xFFFF);
}

}  // namespace

long PrinterControl::SetMedia(const picojson::object& media, picojson::object& out) {
    // Both checks run once here, which is why the write and the read-backs below are made without
    // them.
    long result = CheckSpoolerJob();
    if (result == RESULT_SUCCESS) {
        result = CheckReady();
    }
    if (result != RESULT_SUCCESS) {
        return result;
    }
    std::vector<unsigned char> written;
    result = WriteMedia(media, written, false);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    // The second byte of the encoded record is taken as the medium number, so the read-back asks
    // for the number that was really sent.
    const int mediaNumber = written.size() > 1 ? written[1] : 0;
    const bool checkExpandParam = media.count(MediaSettingsDefine::KEY_EXPAND_PARAM) != 0;
    int pause = kFirstPauseMilliseconds;
    for (int attempt = 0;; ++attempt) {
        std::vector<unsigned char> readBack;
        result = GetMediaRecord(mediaNumber, out, &readBack, false);
        // A record that cannot be decoded ends the call at once. Only a readable record that
        // differs is tried again.
        if (result != RESULT_SUCCESS) {
            return result;
        }
        // The size is tested first so that std::equal stays inside the record read back. That
        // record may be longer; only the part that was written has to agree.
        bool matches = readBack.size() >= written.size() &&
                       std::equal(written.begin(), written.end(), readBack.begin());
        if (matches) {
            const long expandParam = GetExpandParamJSON(mediaNumber, out, false);
            // The ExpandParam counts only if the caller gave one and the printer supports it. Then
            // a failed read is treated as a mismatch and leads to another attempt.
            if (expandParam != RESULT_NOT_SUPPORTED && checkExpandParam) {
                matches = expandParam == RESULT_SUCCESS && ExpandParamMatches(media, out);
            }
        }
        if (matches) {
            // The write is already confirmed at this point, so a failed table read does not change
            // the result.
            GetMediaTable(mediaNumber, out, false);
            return RESULT_SUCCESS;
        }
        // Drops the values of the mismatch, so that neither the next attempt nor a final failure
        // hands them to the caller.
        out.clear();
        // Tested before the pause, so there is no wait after the last read.
        if (attempt == kReadBackAttempts - 1) {
            return RESULT_UNEXPECTED_REPLY;
        }
        PauseMilliseconds(pause);
        pause *= 2;
    }
}

long PrinterControl::InitMedia(int mediaNumber) {
    PrinterCommand command(std::vector<unsigned char>{'E', 'X', 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x1E, GetModelCode()});
    // Unsigned, so that no number a caller gives overflows; the low 8 bits
    // are those of mediaNumber - 128.
    command.Append(static_cast<unsigned char>(static_cast<unsigned int>(mediaNumber) - 128u));
    command.SetWaitReply(GetWaitReplyFlag());
    return Send(command);
}

long PrinterControl::SetCurrentBankNo(int bank) {
    PrinterCommand command(
        std::vector<unsigned char>{'E', 'X', 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C});
    command.Append(bank);
    command.Append(0);
    const int waitReply = GetWaitReplyFlag();
    command.SetWaitReply(waitReply);
    const bool network = waitReply != 0 && library.IsNetwork();

    // The checks decide whether anything is sent; a write the bridge then
    // fails is judged by the read-back like one the printer ignored.
    long result = CheckSpoolerJob();
    if (result == RESULT_SUCCESS) {
        result = CheckReady();
    }
    if (result != RESULT_SUCCESS) {
        return result;
    }
    // On the network the save is a second request. Over USB it is appended to the same command,
    // after the bank number and the zero.
    if (network) {
        SendWithoutCheck(command);
        SendWithoutCheck(SaveCommand());
    } else {
        command.Append(kSaveCommand, kSaveCommand + sizeof kSaveCommand);
        SendWithoutCheck(command);
    }

    // Without this flag a request for bank 0 would match the initial value of current before any
    // read had succeeded.
    bool haveBank = false;
    int current = 0;
    int pause = kFirstPauseMilliseconds;
    for (int attempt = 0;; ++attempt) {
        int read = 0;
        // A failed read is not final, unlike in SetMedia: the loop pauses and asks again until the
        // attempts are used up.
        if (GetCurrentBankNo(read) == RESULT_SUCCESS) {
            current = read;
            haveBank = true;
        }
        if (haveBank && current == bank) {
            return RESULT_SUCCESS;
        }
        if (attempt == kReadBackAttempts - 1) {
            return RESULT_UNEXPECTED_REPLY;
        }
        PauseMilliseconds(pause);
        pause *= 2;
    }
}

long PrinterControl::ResetMediaAmountUsed() {
    return RESULT_NOT_SUPPORTED;
}

}  // namespace OVLumo
