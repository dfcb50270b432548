// PrinterControlFactory: hands out the control object of a printer key, of
// the class its model name selects, with the model's database entry
// attached to the printer's cache.
#pragma once

#include <functional>

#include "control/printer_control.h"
#include "foundation/text.h"

class PrinterControlFactory {
public:
    // What a test installs in place of the real construction.
    using CreateHook = std::function<OVLumo::PrinterControl*(const orvik::String& key,
                                                             bool deferOpen, bool resetInfo)>;

    virtual ~PrinterControlFactory() = default;

    // A new control object the caller owns (hold it in an ov_ptr). It holds
    // the printer's mutex for its life, so this waits for any other object
    // of the printer. Raises what the constructors raise (result codes), with
    // nothing of the printer left held.
    static OVLumo::PrinterControl* Create(const orvik::String& key, bool deferOpen, bool resetInfo);

    // Tests only: every Create goes to hook until it is cleared (an empty
    // function). Install it before any thread uses the factory.
    static void SetCreateHook(CreateHook hook);
};

// The printer's IP address through its control object: 0 with the address
// in out, else -1 with out empty.
int QueryPrinterIPAddress(const orvik::String& key, orvik::String& out);
int QueryPrinterIPAddress(const char* key, orvik::String& out);
