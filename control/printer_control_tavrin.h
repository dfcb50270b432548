// PrinterControlTavrin: the control object of the Tavrin family's printers.
#pragma once

#include "control/printer_control_sign.h"
#include "formats/media_settings_tavrin.h"

class PrinterControlTavrin : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlTavrin(const orvik::String& key);
    PrinterControlTavrin(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlTavrin() override;

    unsigned char GetModelCode() override;
    MediaSettings& GetMediaSettings() override;

private:
    MediaSettingsTavrin mediaSettings;
};
