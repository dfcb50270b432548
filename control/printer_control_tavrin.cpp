// The Tavrin family: its model code and media codec.
#include "control/printer_control_tavrin.h"

#include "control/family_model_names.h"

namespace {

const unsigned char kTavrinModelCode = 82;

}  // namespace

const char* const PrinterControlTavrin::ModelName = familymodels::kTavrin;

PrinterControlTavrin::PrinterControlTavrin(const orvik::String& key) : PrinterControlSign(key) {}

PrinterControlTavrin::PrinterControlTavrin(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {}

PrinterControlTavrin::~PrinterControlTavrin() = default;

unsigned char PrinterControlTavrin::GetModelCode() {
    return kTavrinModelCode;
}

MediaSettings& PrinterControlTavrin::GetMediaSettings() {
    return mediaSettings;
}
