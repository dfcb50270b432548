// PrinterControlSign, the common base of the five printer families, and the
// three Sign families that use it with small changes.
#pragma once

#include "control/printer_control.h"
#include "formats/media_settings_sign.h"

class PrinterControlSign : public OVLumo::PrinterControl {
public:
    explicit PrinterControlSign(const orvik::String& key);
    PrinterControlSign(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlSign() override;

    unsigned char GetModelCode() override;
    MediaSettings& GetMediaSettings() override;

private:
    MediaSettingsSign mediaSettings;
};

class PrinterControlOstrelAD : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlOstrelAD(const orvik::String& key);
    PrinterControlOstrelAD(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlOstrelAD() override;
};

class PrinterControlPravoAD : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlPravoAD(const orvik::String& key);
    PrinterControlPravoAD(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlPravoAD() override;
};

class PrinterControlZindarAD : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlZindarAD(const orvik::String& key);
    PrinterControlZindarAD(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlZindarAD() override;
};
