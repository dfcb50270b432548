// Service-data download of the base control object.
// Placeholders until it is built: each answers 34.
#include "control/printer_control.h"
#include "control/result_code.h"

namespace OVLumo {

long PrinterControl::GetServiceDataFile(const orvik::String&) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetServiceDataBase64(int, int&, int&, std::string&) {
    return RESULT_NOT_SUPPORTED;
}

}  // namespace OVLumo
