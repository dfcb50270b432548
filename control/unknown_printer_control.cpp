// The control object of printers that no family claims.
#include "control/unknown_printer_control.h"

#include "formats/media_settings.h"

namespace OVLumo {

UnknownPrinterControl::UnknownPrinterControl(const orvik::String& key) : PrinterControl(key) {}

unsigned char UnknownPrinterControl::GetModelCode() {
    return 0;
}

MediaSettings& UnknownPrinterControl::GetMediaSettings() {
    static MediaSettings stMediaSettings;
    return stMediaSettings;
}

}  // namespace OVLumo
