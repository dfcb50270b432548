// PrinterControlKelvane: the control object of the Kelvane family's printers,
// which report ink slots and a cleaning notice with every status and have a
// status-sheet list of their own.
#pragma once

#include <picojson.h>

#include <vector>

#include "control/printer_control_sign.h"
#include "formats/media_settings_kelvane.h"

class PrinterControlKelvane : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlKelvane(const orvik::String& key);
    PrinterControlKelvane(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlKelvane() override;

    unsigned char GetModelCode() override;
    long HeadCleaning(int target, int type) override;
    long CirculateInkCartridge() override;
    bool IsAdvancedMediaSettingsSupported(const orvik::String& firmware) override;
    MediaSettings& GetMediaSettings() override;
    long ResetMediaAmountUsed() override;
    long GetStatus(StatusReply& reply) override;
    std::vector<StatusSheetCategoryDefinition_t>& GetStatusSheetCategoryDefinitions() override;
    virtual unsigned char ConvertInkColorCode(unsigned char code);
    // The notice into the reply; INT_MAX in both values when none was read.
    virtual long GetCleaningNoticeInfo(StatusReply& reply);

    // The default converter, then "inkSlotInfo" and "cleaningNoticeInfo".
    static long Status2JSON(const StatusReply& reply, picojson::object& out);

private:
    MediaSettingsKelvane mediaSettings;
};
