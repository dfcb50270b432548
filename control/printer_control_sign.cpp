// The Sign printer families: model code, media codec and the operations
// these printers do differently from the base control object.
#include "control/printer_control_sign.h"

#include <cstdint>

#include "control/family_model_names.h"
#include "control/result_code.h"
#include "formats/status_reply.h"

namespace {

using OVLumo::PrinterCommand;
using OVLumo::RESULT_INVALID_PARAMETER;
using OVLumo::RESULT_NOT_SUPPORTED;
using OVLumo::RESULT_SUCCESS;

// Adapts the base control object to the Sign families with narrower argument ranges, a paper-feed
// command built byte by byte and operations that are refused outright. The ranges are checked
// before the base method is called, so a value outside them goes no further. Both firmware
// questions end in IsSupportedFirmware, and two families name their unsupported releases through
// GetUnsupportedFirmwareList. The last family also reads a cleaning time along with the status.
const unsigned char kSignModelCode = 76;
const int kPaperFeedCorrectionData = 0x11;
const int kMediaRecordCommand = 0x1B;
const int kCleaningTimeId = 128;

// Firmware releases of these printers that lack advanced media settings and
// multiple head cleaning.
const char* const kOstrelADUnsupportedFirmware[] = {"OQ10A07", "OQ10A12"};
const char* const kPravoADUnsupportedFirmware[] = {"PQ20B03", "PQ20B05"};

// Appends the lowest byte first: 300 is 0x12C and becomes 0x2C, 0x01, 0x00, 0x00. The unsigned
// copy keeps the shift well defined for negative values, and -1 gives four bytes of 0xFF.
void AppendLittleEndian32(PrinterCommand& command, int value) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        command.Append(static_cast<int>((bits >> shift) & 0xFF));
    }
}

// N comes from the array itself, so a code added to a list above needs no count changed. What the
// vector already holds stays in front.
template <size_t N>
void AppendCodes(std::vector<std::string>& list, const char* const (&codes)[N]) {
    list.insert(list.end(), codes, codes + N);
}

}  // namespace

PrinterControlSign::PrinterControlSign(const orvik::String& key) : PrinterControl(key) {}

PrinterControlSign::PrinterControlSign(const orvik::String& key, const DeferOpen& tag)
    : PrinterControl(key, tag) {}

PrinterControlSign::~PrinterControlSign() = default;

unsigned char PrinterControlSign::GetModelCode() {
    return kSignModelCode;
}

long PrinterControlSign::NozzleCheck(int pattern) {
    // Leaves 0 and 8 to 16: 7 is refused, 8 goes on to the base method.
    if (pattern < 0 || (pattern >= 1 && pattern <= 7) || pattern > 16) {
        return RESULT_INVALID_PARAMETER;
    }
    return PrinterControl::NozzleCheck(pattern);
}

long PrinterControlSign::SetPaperFeedCorrection(int mediaNumber, int expectedValue,
                                                int actualValue) {
    // Asked through the virtual method, so a family that answers true without looking at the
    // firmware, as Tavrin does, gets past here on every release.
    if (!IsAdvancedMediaSettingsSupported(orvik::String())) {
        return RESULT_NOT_SUPPORTED;
    }
    // The order of the appends is the layout of the command. GetModelCode is virtual, so a family
    // with its own code needs no change here.
    PrinterCommand command(std::vector<unsigned char>{'E', 'X', 16, 0, 0, 0, 0, 0});
    command.Append(kMediaRecordCommand);
    command.Append(GetModelCode());
    command.Append(mediaNumber);
    command.Append(kPaperFeedCorrectionData);
    AppendLittleEndian32(command, expectedValue);
    AppendLittleEndian32(command, actualValue);
    // Depends on the firmware test itself rather than on the gate above, so a family that always
    // passes the gate can still send 0.
    command.SetWaitReply(IsSupportedFirmware(orvik::String()) ? 1 : 0);
    return Send(command);
}

bool PrinterControlSign::IsAdvancedMediaSettingsSupported(const orvik::String& firmware) {
    return IsSupportedFirmware(firmware);
}

bool PrinterControlSign::IsMultipleHeadCleaningSupported(const orvik::String& firmware) {
    return IsSupportedFirmware(firmware);
}

MediaSettings& PrinterControlSign::GetMediaSettings() {
    return mediaSettings;
}

const char* const PrinterControlOstrelAD::ModelName = familymodels::kOstrelAD;

PrinterControlOstrelAD::PrinterControlOstrelAD(const orvik::String& key)
    : PrinterControlSign(key) {}

PrinterControlOstrelAD::PrinterControlOstrelAD(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {}

PrinterControlOstrelAD::~PrinterControlOstrelAD() = default;

long PrinterControlOstrelAD::HeadCleaning(int target, int type) {
    if (type < 0 || type > 4) {
        return RESULT_INVALID_PARAMETER;
    }
    return PrinterControlSign::HeadCleaning(target, type);
}

long PrinterControlOstrelAD::CirculateInkCartridge() {
    return RESULT_NOT_SUPPORTED;
}

void PrinterControlOstrelAD::GetUnsupportedFirmwareList(std::vector<std::string>& list) {
    AppendCodes(list, kOstrelADUnsupportedFirmware);
}

// The refusal leaves the output vector as it was.
long PrinterControlOstrelAD::GetStatusSheetInfo(std::vector<picojson::value>&, int) {
    return RESULT_NOT_SUPPORTED;
}

const char* const PrinterControlPravoAD::ModelName = familymodels::kPravoAD;

PrinterControlPravoAD::PrinterControlPravoAD(const orvik::String& key) : PrinterControlSign(key) {}

PrinterControlPravoAD::PrinterControlPravoAD(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {}

PrinterControlPravoAD::~PrinterControlPravoAD() = default;

long PrinterControlPravoAD::HeadCleaning(int target, int type) {
    // Types 3 and 8 are gaps in the range 0 to 10: 7 and 9 pass, 8 does not.
    if (type < 0 || type > 10 || type == 3 || type == 8) {
        return RESULT_INVALID_PARAMETER;
    }
    return PrinterControlSign::HeadCleaning(target, type);
}

long PrinterControlPravoAD::CirculateInkCartridge() {
    return RESULT_NOT_SUPPORTED;
}

void PrinterControlPravoAD::GetUnsupportedFirmwareList(std::vector<std::string>& list) {
    AppendCodes(list, kPravoADUnsupportedFirmware);
}

long PrinterControlPravoAD::GetStatusSheetInfo(std::vector<picojson::value>&, int) {
    return RESULT_NOT_SUPPORTED;
}

const char* const PrinterControlZindarAD::ModelName = familymodels::kZindarAD;

PrinterControlZindarAD::PrinterControlZindarAD(const orvik::String& key)
    : PrinterControlSign(key) {}

PrinterControlZindarAD::PrinterControlZindarAD(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {}

PrinterControlZindarAD::~PrinterControlZindarAD() = default;

long PrinterControlZindarAD::HeadCleaning(int target, int type) {
    if (type < 0 || type > 10) {
        return RESULT_INVALID_PARAMETER;
    }
    return PrinterControlSign::HeadCleaning(target, type);
}

long PrinterControlZindarAD::GetStatusSheetInfo(std::vector<picojson::value>&, int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControlZindarAD::GetStatus(StatusReply& reply) {
    // The cleaning time is asked for even when this read failed, and a failure to get it leaves
    // the reply's time as it was without touching the returned result.
    const long result = PrinterControlSign::GetStatus(reply);
    // The printer counts in seconds, shown in whole minutes rounded up; 64 bits
    // so that values near the 32-bit top do not wrap to a few minutes.
    int value = 0;
    if (GetCleaningValue(kCleaningTimeId, value) == RESULT_SUCCESS) {
        // The cast reads a negative int as a large unsigned count. 60 seconds give 119 / 60 = 1
        // minute, 61 give 120 / 60 = 2.
        const std::uint64_t seconds = static_cast<std::uint32_t>(value);
        reply.SetRemainingTimeToCleaning(static_cast<int>((seconds + 59) / 60));
    }
    return result;
}
