// PrinterControlSign, the common base of the five printer families, and the
// three Sign families that use it with small changes.
#pragma once

#include <string>
#include <vector>

#include "control/printer_control.h"
#include "formats/media_settings_sign.h"

// Declares the layer between OVLumo::PrinterControl and the families, whose differences lie in
// overridden virtual methods, so code that holds a base pointer or reference reaches the family's
// own version. PrinterControlSign carries what they share, above all the media codec, and each
// family on top changes argument ranges or refuses operations. The constructors come in two forms,
// and both hand the key down to the base.
class PrinterControlSign : public OVLumo::PrinterControl {
public:
    explicit PrinterControlSign(const orvik::String& key);
    PrinterControlSign(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlSign() override;

    unsigned char GetModelCode() override;
    long NozzleCheck(int pattern) override;
    long SetPaperFeedCorrection(int mediaNumber, int expectedValue, int actualValue) override;
    bool IsAdvancedMediaSettingsSupported(const orvik::String& firmware) override;
    bool IsMultipleHeadCleaningSupported(const orvik::String& firmware) override;
    MediaSettings& GetMediaSettings() override;

private:
    // Private, so a family with another codec needs its own member and its own GetMediaSettings.
    MediaSettingsSign mediaSettings;
};

// Takes cleaning types 0 to 4, the smallest range of the three families here.
class PrinterControlOstrelAD : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlOstrelAD(const orvik::String& key);
    PrinterControlOstrelAD(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlOstrelAD() override;

    long HeadCleaning(int target, int type) override;
    long CirculateInkCartridge() override;
    void GetUnsupportedFirmwareList(std::vector<std::string>& list) override;
    long GetStatusSheetInfo(std::vector<picojson::value>& out, int category) override;
};

class PrinterControlPravoAD : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlPravoAD(const orvik::String& key);
    PrinterControlPravoAD(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlPravoAD() override;

    long HeadCleaning(int target, int type) override;
    long CirculateInkCartridge() override;
    void GetUnsupportedFirmwareList(std::vector<std::string>& list) override;
    long GetStatusSheetInfo(std::vector<picojson::value>& out, int category) override;
};

// CirculateInkCartridge and GetUnsupportedFirmwareList are not overridden here, so the inherited
// versions answer.
class PrinterControlZindarAD : public PrinterControlSign {
public:
    static const char* const ModelName;

    explicit PrinterControlZindarAD(const orvik::String& key);
    PrinterControlZindarAD(const orvik::String& key, const DeferOpen& tag);
    ~PrinterControlZindarAD() override;

    long HeadCleaning(int target, int type) override;
    long GetStatusSheetInfo(std::vector<picojson::value>& out, int category) override;
    // Extends the inherited status instead of replacing it.
    long GetStatus(StatusReply& reply) override;
};
