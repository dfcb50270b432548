// PrinterControlKelvane: the control object of the Kelvane family's printers.
#pragma once

#include "control/printer_control_sign.h"
#include "formats/media_settings_kelvane.h"

class PrinterControlKelvane : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlKelvane(const orvik::String& key);
    PrinterControlKelvane(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlKelvane() override;

    unsigned char GetModelCode() override;
    MediaSettings& GetMediaSettings() override;

private:
    MediaSettingsKelvane mediaSettings;
};
