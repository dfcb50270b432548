// The probe of one printer shared by SearchPrinter and discovery.
#include "service/printer_probe.h"

#include <stdexcept>
#include <vector>

#include "control/printer_control.h"
#include "foundation/printer_process_define.h"
#include "foundation/text.h"

namespace {

const double kStatusUnreadable = -1;

}  // namespace

long ReadProbeStatus(OVLumo::PrinterControl& control, picojson::object& data, bool& readable) {
    // The reference points into the caller's map, so the status is filled in place. An earlier
    // status object in data is replaced, and after a failed read the entry stays.
    picojson::value& status = data[PrinterProcessDefine::KEY_STATUS_OBJ];
    status = picojson::value(picojson::object());
    const long code = control.GetStatusJSON(status.get<picojson::object>());
    if (code != 0) {
        readable = false;
        return code;
    }
    const picojson::object& filled = status.get<picojson::object>();
    // The same key is used on both levels: the number checked here is data["status"]["status"].
    const auto found = filled.find(PrinterProcessDefine::KEY_STATUS_OBJ);
    if (found == filled.end() || !found->second.is<double>()) {
        throw std::runtime_error("status object without a numeric status");
    }
    // A status of -1 gives readable false with code 0, so callers must check both.
    readable = found->second.get<double>() != kStatusUnreadable;
    return code;
}

void AddProbeFirmware(OVLumo::PrinterControl& control, picojson::object& data) {
    orvik::String firmware;
    if (control.GetFirmVersion(firmware) != 0) {
        return;
    }
    std::vector<picojson::value> scratch;
    // Called for its effect on the cache. The list is thrown away and the returned code ignored,
    // so a failure here does not stop the steps below.
    control.GetAllDefaultMediaSettings(scratch);
    control.UpdateAdvancedMediaSettings(firmware);
    control.UpdateMultipleHeadCleaning(firmware);
    control.GetFirmVersionJSON(firmware, data);
}
