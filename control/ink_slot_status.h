// The status additions the Tavrin and Kelvane families share: the ink-slot
// query and its JSON, and the reset of the media amount used.
#pragma once

#include <picojson.h>

#include <functional>

#include "control/printer_control.h"

namespace inkslots {

// Sends the "ex" 47 query and stores the slots, each colour converted, in
// the reply; 29 when the reply is of the wrong form (the reply keeps no
// slots then).
long ReadInkSlots(OVLumo::PrinterControl& control, StatusReply& reply,
                  const std::function<unsigned char(unsigned char)>& convertColor);

// Writes "inkSlotInfo" when the reply holds slots.
void WriteInkSlotJSON(const StatusReply& reply, picojson::object& out);

// "EX" 48: the printer zeroes its media amount used.
long ResetMediaAmountUsed(OVLumo::PrinterControl& control);

}  // namespace inkslots
