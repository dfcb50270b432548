// OVLumo::UnknownPrinterControl: the control object of a printer of no known
// family; the base class's behaviour with model code 0 and the shared
// default media codec.
#pragma once

#include "control/printer_control.h"

namespace OVLumo {

class UnknownPrinterControl : public PrinterControl {
public:
    // Always opens the printer.
    explicit UnknownPrinterControl(const orvik::String& key);

    unsigned char GetModelCode() override;
    MediaSettings& GetMediaSettings() override;
};

}  // namespace OVLumo
