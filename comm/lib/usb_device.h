// The USB printer's device descriptor that the port layer fills and matches
// and the USB device layer completes with the job flag and the port mode.
#pragma once

typedef struct _tagOVS_USB_DEVICE {
    unsigned int vendorId;
    unsigned int productId;
    unsigned int busAddress;  // bus number << 16 | device address
    unsigned int nodeIndex;   // N of "/dev/usb/lp" N, written when the port is opened
    int jobFlag;
    unsigned int portMode;  // OVS_PORT_MODE_*
} OVS_USB_DEVICE;

enum {
    OVS_PORT_MODE_PACKET = 1,  // IEEE 1284.4 sessions and channels
    OVS_PORT_MODE_REMOTE = 2,  // remote-mode "PI" blocks with "@BDC" framed replies
    OVS_PORT_MODE_PLAIN = 3,   // plain device, no bidirectional communication
};

// Same printer: vendor id, product id and bus address all equal.
inline bool ovsIsSameUsbDevice(const OVS_USB_DEVICE& a, const OVS_USB_DEVICE& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.busAddress == b.busAddress;
}
