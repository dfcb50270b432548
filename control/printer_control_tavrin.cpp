// The Tavrin family: its model code, media codec, cleaning types, and the
// ink slots read with every status.
#include "control/printer_control_tavrin.h"

#include "control/family_model_names.h"
#include "control/ink_slot_status.h"
#include "control/result_code.h"
#include "formats/status_reply.h"

namespace {

// Builds on the Sign base with one addition that runs through two methods: GetStatus reads the ink
// slots into the status reply, and Status2JSON writes them from a reply into the JSON. Both
// constructors register this converter under the printer's key, because conversion goes by key and
// not by object type. The rest replaces ranges and answers of the base.
const unsigned char kTavrinModelCode = 82;
const int kLastCleaningType = 8;
const unsigned char kOtherColor = 18;

}  // namespace

const char* const PrinterControlTavrin::ModelName = familymodels::kTavrin;

PrinterControlTavrin::PrinterControlTavrin(const orvik::String& key) : PrinterControlSign(key) {
    // A static function does not depend on the object, so the entry stays usable after the object
    // is gone.
    SetStatus2JsonFunc(key, &PrinterControlTavrin::Status2JSON);
}

PrinterControlTavrin::PrinterControlTavrin(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {
    SetStatus2JsonFunc(key, &PrinterControlTavrin::Status2JSON);
}

PrinterControlTavrin::~PrinterControlTavrin() = default;

unsigned char PrinterControlTavrin::GetModelCode() {
    return kTavrinModelCode;
}

long PrinterControlTavrin::HeadCleaning(int target, int type) {
    if (type < 0 || type > kLastCleaningType) {
        return OVLumo::RESULT_INVALID_PARAMETER;
    }
    return PrinterControlSign::HeadCleaning(target, type);
}

long PrinterControlTavrin::CirculateInkCartridge() {
    return OVLumo::RESULT_NOT_SUPPORTED;
}

// Every release counts as supported here, whatever the firmware test would say.
bool PrinterControlTavrin::IsAdvancedMediaSettingsSupported(const orvik::String&) {
    return true;
}

MediaSettings& PrinterControlTavrin::GetMediaSettings() {
    return mediaSettings;
}

long PrinterControlTavrin::ResetMediaAmountUsed() {
    return inkslots::ResetMediaAmountUsed(*this);
}

long PrinterControlTavrin::GetStatus(StatusReply& reply) {
    const long result = PrinterControlSign::GetStatus(reply);
    // Slots are read only after a good base status; a failed slot read then becomes the result
    // although the rest of the reply is filled.
    if (result != OVLumo::RESULT_SUCCESS) {
        return result;
    }
    return inkslots::ReadInkSlots(*this, reply,
                                  [this](unsigned char code) { return ConvertInkColorCode(code); });
}

unsigned char PrinterControlTavrin::ConvertInkColorCode(unsigned char code) {
    // Codes 1, 3, 4 and 5 become 0 to 3; code 2 has no entry and gives 18.
    switch (code) {
        case 1:
            return 0;
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
            return 3;
        default:
            return kOtherColor;
    }
}

long PrinterControlTavrin::Status2JSON(const StatusReply& reply, picojson::object& out) {
    const long result = PrinterControl::Status2JSON(reply, out);
    // GetStatusJSON converts even after a failed read, so a reply without data has to be expected
    // here; it gets no slot part.
    if (result != OVLumo::RESULT_SUCCESS || !reply.HasData()) {
        return result;
    }
    inkslots::WriteInkSlotJSON(reply, out);
    return OVLumo::RESULT_SUCCESS;
}
