// A control object of the Sign family over the fake bridge: the Sign media
// codec attached, as the family would.
#pragma once

#include "control/tests/fake_printer_library.h"
#include "formats/media_settings_sign.h"

namespace controlfakes {

class SignControl : public TestPrinterControl {
public:
    using TestPrinterControl::TestPrinterControl;
    MediaSettings& GetMediaSettings() override { return codec; }

private:
    MediaSettingsSign codec;
};

}  // namespace controlfakes
