// What SearchPrinter answers and discovery announces about one printer: its
// status object, and the firmware group when the firmware reads.
#pragma once

#include <picojson.h>

namespace OVLumo {
class PrinterControl;
}

// Fills data["status"] with the printer's status object. Returns the read's
// code, with readable false when it failed or the status is -1 (the code is
// then 0). Raises when the object has no numeric "status".
long ReadProbeStatus(OVLumo::PrinterControl& control, picojson::object& data, bool& readable);

// Reads the firmware version; when it reads, refreshes the cached
// default-media flag and the two firmware capabilities and adds
// data["firmVersion"]. A failed read adds nothing.
void AddProbeFirmware(OVLumo::PrinterControl& control, picojson::object& data);
