// Process-wide state of the USB device layer shared by its files.
#pragma once

#include "comm/lib/usb.h"

// 1 while a port of mode 2 or 3 is open through usbOpenPort.
extern int usbPlainPortOpen;
// 1 while a job of a library without bidirectional communication holds the
// first printer node.
extern int usbJobNodeOpen;
// The current USB job, or null.
extern OVS_USB_JOB* usbCurrentJob;

// Pause between attempts of the information requests.
constexpr unsigned int USB_RETRY_PAUSE_MS = 2000;
