// The usblp driver's ioctl requests, as the printer side decodes them from
// their direction, type, number and size fields.
#pragma once

#include <linux/ioctl.h>

namespace vprinter {

constexpr unsigned kUsblpType = 'P';
constexpr unsigned kGetDeviceIdNumber = 1;    // _IOC_READ, size: the caller's buffer
constexpr unsigned kGetBusAddressNumber = 5;  // _IOC_READ, two ints: bus, device address
constexpr unsigned kGetVidPidNumber = 6;      // _IOC_READ, two ints: vendor, product
constexpr unsigned kSoftResetNumber = 7;      // _IOC_NONE

}  // namespace vprinter
