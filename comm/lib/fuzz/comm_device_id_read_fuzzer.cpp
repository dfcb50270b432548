// Fuzzes the raw device-ID read of a printer node (the driver's bytes, length
// prefix included, as the input) and the "CMD:" port-mode rule over the same
// bytes. Names stay terminated within their 64 bytes, the port mode is one of
// the two, and nothing the read allocated or opened is left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/usb.h"

namespace {

bool IsTerminatedName(const char (&name)[64]) {
    return std::memchr(name, 0, sizeof(name)) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int length = static_cast<int>(size > 4096 ? 4096 : size);
    unsigned int portMode = 0;
    if (usbParseCmdField(data, length, &portMode) != 0 ||
        (portMode != OVS_PORT_MODE_PACKET && portMode != OVS_PORT_MODE_REMOTE)) {
        std::abort();
    }

    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    const OVS_USB_PORT_TABLE saved = osUsbPortTable;
    osFillUsbPortTable(&osUsbPortTable);
    nodes.Add(0, 1, 2, 1, 1).deviceId.assign(data, data + length);
    OVS_USB_DEVICE device = {1, 2, 0x10001, 0, 0, 0};
    char manufacturer[64];
    char model[64];
    std::memset(manufacturer, 'x', sizeof(manufacturer));
    std::memset(model, 'x', sizeof(model));
    int level = 0;
    int modelId = 0;
    const int result = usbReadDeviceId(&device, manufacturer, model, &level, &modelId);
    osUsbPortTable = saved;
    const bool known = result == 0 || result == OVS_RC_PRINTER_NOT_FOUND;
    const bool named = result != 0 || (IsTerminatedName(manufacturer) && IsTerminatedName(model));
    const bool moded = result != 0 || device.portMode == OVS_PORT_MODE_PACKET ||
                       device.portMode == OVS_PORT_MODE_REMOTE;
    if (!known || !named || !moded || modelId < 0 || modelId > 0xFFFF || nodes.OpenHandles() != 0 ||
        system.LiveAllocations() != 0) {
        std::abort();
    }
    return 0;
}
