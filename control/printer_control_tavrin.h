// PrinterControlTavrin: the control object of the Tavrin family's printers,
// which report their ink slots through a query of their own.
#pragma once

#include <picojson.h>

#include "control/printer_control_sign.h"
#include "formats/media_settings_tavrin.h"

class PrinterControlTavrin : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlTavrin(const orvik::String& key);
    PrinterControlTavrin(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlTavrin() override;

    unsigned char GetModelCode() override;
    long HeadCleaning(int target, int type) override;
    long CirculateInkCartridge() override;
    bool IsAdvancedMediaSettingsSupported(const orvik::String& firmware) override;
    MediaSettings& GetMediaSettings() override;
    long ResetMediaAmountUsed() override;
    long GetStatus(StatusReply& reply) override;
    virtual unsigned char ConvertInkColorCode(unsigned char code);

    // The default converter, then "inkSlotInfo".
    static long Status2JSON(const StatusReply& reply, picojson::object& out);

private:
    MediaSettingsTavrin mediaSettings;
};
