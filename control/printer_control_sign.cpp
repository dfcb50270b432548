// The Sign printer families: model code, media codec and the operations
// these printers do differently from the base control object.
#include "control/printer_control_sign.h"

#include "control/family_model_names.h"

namespace {

const unsigned char kSignModelCode = 76;

}  // namespace

PrinterControlSign::PrinterControlSign(const orvik::String& key) : PrinterControl(key) {}

PrinterControlSign::PrinterControlSign(const orvik::String& key, const DeferOpen& tag)
    : PrinterControl(key, tag) {}

PrinterControlSign::~PrinterControlSign() = default;

unsigned char PrinterControlSign::GetModelCode() {
    return kSignModelCode;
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

const char* const PrinterControlPravoAD::ModelName = familymodels::kPravoAD;

PrinterControlPravoAD::PrinterControlPravoAD(const orvik::String& key) : PrinterControlSign(key) {}

PrinterControlPravoAD::PrinterControlPravoAD(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {}

PrinterControlPravoAD::~PrinterControlPravoAD() = default;

const char* const PrinterControlZindarAD::ModelName = familymodels::kZindarAD;

PrinterControlZindarAD::PrinterControlZindarAD(const orvik::String& key)
    : PrinterControlSign(key) {}

PrinterControlZindarAD::PrinterControlZindarAD(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {}

PrinterControlZindarAD::~PrinterControlZindarAD() = default;
