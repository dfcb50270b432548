// Fuzzes the remote-mode readers of a printer without packet mode: the input
// is what the printer sends (reads of the sizes its chunk prefixes say) while
// the host asks for one kind of information ("@BDC ST2" status as it arrives,
// "PI" header and pages collected into a growing buffer) and then reads
// further "@BDC" replies. Lengths stay inside buffers and every block the
// requests allocate is either handed out or freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/usb.h"

namespace {

void QueueChunks(commfakes::FakeDevice& device, const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length >= 0x80 && at < size) {
            length = (length & 0x7F) << 8 | data[at++];
        }
        if (length > size - at) {
            length = size - at;
        }
        device.QueueRead(commfakes::Bytes(data + at, data + at + length));
        at += length;
    }
}

const int kIds[] = {USB_INFO_STATUS, USB_INFO_MEDIA,          USB_INFO_MEDIA_SOURCES,
                    USB_INFO_SERIAL, USB_INFO_MEDIA_EXTENDED, USB_INFO_VERSION};

bool IsInfoResult(int result) {
    return result == 0 || result == OVS_RC_GENERAL_ERROR || result == OVS_RC_NO_MEMORY ||
           result == OVS_RC_NOT_AVAILABLE || result == OVS_RC_COMM_ERROR;
}

// Restores the port table the fake nodes were reached through.
class RealPortTable {
public:
    RealPortTable() : m_saved(osUsbPortTable) { osFillUsbPortTable(&osUsbPortTable); }
    ~RealPortTable() { osUsbPortTable = m_saved; }
    RealPortTable(const RealPortTable&) = delete;
    RealPortTable& operator=(const RealPortTable&) = delete;

private:
    OVS_USB_PORT_TABLE m_saved;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    commfakes::FakeSystem system;
    commfakes::FakeNodes nodes;
    RealPortTable table;
    nodes.Add(0, 1, 2, 1, 1);
    OVS_USB_DEVICE device = {1, 2, 0x10001, 0, 0, OVS_PORT_MODE_REMOTE};
    int handle = -1;
    if (usbOpenPort(&device, &handle) != 0) {
        std::abort();
    }
    QueueChunks(nodes.Node(0).device, data + 2, size - 2);

    // The caller's buffer (room from the second byte) or none.
    const int id = kIds[data[0] % (sizeof(kIds) / sizeof(kIds[0]))];
    int length = data[1] * 8;
    unsigned char* buffer =
        length > 0 ? static_cast<unsigned char*>(osSystemTable.alloc(length)) : nullptr;
    const bool callersBuffer = buffer != nullptr;
    const int result = usbRequestInfoRemote(handle, id, &buffer, &length);
    if (!IsInfoResult(result) || (result == 0 && (buffer == nullptr || length < 0)) ||
        (result != 0 && length != 0) || (result != 0 && !callersBuffer && buffer != nullptr)) {
        std::abort();
    }
    osSystemTable.free(buffer);

    // Replies behind it, with what the reads carried over.
    unsigned char reply[300];
    for (int i = 0; i < 4; ++i) {
        int count = static_cast<int>(sizeof(reply)) - i * 70;
        const int capacity = count;
        const int read = usbRemoteRead(handle, reply, &count);
        if (count < 0 || count > capacity || !IsInfoResult(read)) {
            std::abort();
        }
        if (read != 0) {
            break;
        }
    }
    usbClosePort(OVS_PORT_MODE_REMOTE, handle);
    if (nodes.OpenHandles() != 0 || system.LiveAllocations() != 0) {
        std::abort();
    }
    return 0;
}
