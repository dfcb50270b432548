// The Kelvane family: its model code and media codec.
#include "control/printer_control_kelvane.h"

#include "control/family_model_names.h"

namespace {

const unsigned char kKelvaneModelCode = 84;

}  // namespace

const char* const PrinterControlKelvane::ModelName = familymodels::kKelvane;

PrinterControlKelvane::PrinterControlKelvane(const orvik::String& key) : PrinterControlSign(key) {}

PrinterControlKelvane::PrinterControlKelvane(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {}

PrinterControlKelvane::~PrinterControlKelvane() = default;

unsigned char PrinterControlKelvane::GetModelCode() {
    return kKelvaneModelCode;
}

MediaSettings& PrinterControlKelvane::GetMediaSettings() {
    return mediaSettings;
}
