// The USB port layer: the library's only contact with the usblp driver. It
// walks the nodes "/dev/usb/lp0" to "lp19", identifies, opens, reads and
// writes them with fixed pauses and time limits, and writes the optional
// communication logs. Every pause goes through the system table's sleep.
#pragma once

#include "comm/lib/usb_device.h"

constexpr int OVSMP_NODE_COUNT = 20;
constexpr int OVSMP_DEVICE_ID_SIZE = 512;

// Writes the time line to the debug log when it is open.
void ovsmpLogTime(void);

// Opens "path" read-write and non-blocking; the handle or -1. Pauses 150 ms
// whether the open succeeded or not; errno tells why it failed. A node busy
// only through another thread's open pause is opened once that pause ends.
int ovsmpOpenNative(const char* path);
// Closes both communication logs and the handle; pauses 70 ms when wait is
// nonzero. The result of close().
int ovsmpCloseNative(int handle, int wait);
// The port table's close: ovsmpCloseNative with wait 1.
int ovsmpClosePortal(int handle);

// Vendor, product and bus address of the node into device: 1, or 0 when an
// identification request fails (fields already written stay).
int ovsmpGetDeviceAddress(int handle, OVS_USB_DEVICE* device);
// The raw IEEE 1284 device ID, its two-byte big-endian length prefix
// included, copied up to *length, the length the printer reports and 512
// bytes; *length becomes the number of bytes copied. 0, or -1 when the
// request fails.
int ovsmpGetDeviceId(int handle, unsigned char* buffer, int* length);
int ovsmpSoftReset(int handle);

// Node walk from *position while nothing is found: 1 found (device filled;
// with a non-null handle the open node is handed out, else closed), 0 none.
// *position becomes the index after the found node, or 20. With a handle
// wanted, a busy node (EBUSY) is retried every 100 ms, at most 100 times per
// walk; without, it is skipped at once.
int ovsmpScanDevice(int* position, OVS_USB_DEVICE* device, int* handle);

// The port table's open: the node whose vendor, product and bus address
// equal the device's (its node index is recorded), or the first printer
// node when device is null. The handle, or -1. Opens the communication logs
// whose directories exist. Blocks for the walk's pauses (150 ms per open,
// up to 100 busy retries).
int ovsmpOpenPortal(OVS_USB_DEVICE* device);

// Node walks of the port table. ovsmpFindFirst: a positive scan handle and
// the first printer node in device, or -1. ovsmpFindNext: 1 found, 0 no
// more, -1 for a handle that is not an open walk. ovsmpFindClose: 1. Each
// walk keeps its own position, so walks may nest.
int ovsmpFindFirst(OVS_USB_DEVICE* device);
int ovsmpFindNext(int scan, OVS_USB_DEVICE* device);
int ovsmpFindClose(int scan);

// 0 when an attached printer node has the device's vendor id, product id
// and bus address, else -1. Opens and closes every node it visits.
int ovsmpIsDevicePresent(const OVS_USB_DEVICE* device);

// One read after a 30 ms pause: 0 with *count bytes, or -1 with *count 0
// after a further 100 ms pause.
int ovsmpReadDummy(int handle, unsigned char* buffer, unsigned int size, int* count);

// The port table's read, paced (30 ms first, then 20 to 300 ms between tries)
// for about 5 seconds. On a packet-mode port it completes one IEEE 1284.4
// packet and drops status blocks ("@BDC ST2") that arrive in front of it;
// each dropped block restarts the 5 seconds, but the read ends once its
// pauses reach 30 seconds in all. On other ports it completes one "@BDC"
// reply on its own end. 0 when complete
// or when the buffer is full, -1 when the time ran out; *count is the bytes
// held in both cases.
int ovsmpReadPortal(int handle, unsigned char* buffer, unsigned int size, unsigned int* count);

// 1 once a read or write on the handle found its device unplugged (ENODEV);
// the paced read and write then give up at once, and so do the retries of
// the layers above. A new port on the number starts present.
int ovsmpIsGone(int handle);

// The port table's write: writes all bytes, pausing 1, 2, 4 ... 50 ms between
// tries for about 5 seconds. 0 when all went out, else -1; *count is the
// bytes sent in both cases.
int ovsmpWritePortal(int handle, const unsigned char* bytes, unsigned int size,
                     unsigned int* count);
