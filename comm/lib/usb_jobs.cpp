// The USB device layer's job operations for the printing half of the library.
#include <cstring>

#include "comm/lib/common.h"
#include "comm/lib/dot4.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/usb.h"
#include "comm/lib/usb_private.h"

namespace {

// Bounds every retry loop below. Pauses fall only between attempts, so five attempts wait four
// times.
constexpr int kAttempts = 5;
constexpr unsigned int kResetPauseMs = 500;
constexpr unsigned int kResetRetryMs = 1000;
constexpr int kResetReplySize = 31;
constexpr int kMaintenanceReplySize = 32;
constexpr int kStatusBufferSize = 512;

// The maintenance command template: numbers without a parameter keep the
// last one, unknown numbers the last letters too.
unsigned char s_maintenance[5] = {'c', 'h', 0x01, 0x00, 0x01};

// A printer without a usbDevice counts as not packet, so a true result also means usbDevice may be
// dereferenced.
bool IsPacket(const OVS_PRINTER_INFO* printer) {
    return printer->usbDevice != nullptr && printer->usbDevice->portMode == OVS_PORT_MODE_PACKET;
}

bool IsBidirectional(int initFlags) {
    return (initFlags & OVS_INIT_BIDIRECTIONAL) != 0;
}

void Pause(unsigned int milliseconds) {
    cmnSleepMs(milliseconds, &osSystemTable);
}

// Writes a command on the control channel, again after `pause` when credit is
// short. 0 or -1100.
int WriteControl(int handle, const unsigned char* command, int length, unsigned int pause) {
    // Only a credit shortage is worth another try; any other error, or the fifth shortage, ends
    // the call. With a pause of 1000 ms a printer that never grants credit costs four seconds of
    // waiting.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        int written = 0;
        int result = dot4Write(handle, DOT4_CONTROL_CHANNEL, command, length, &written);
        if (result == 0) {
            return 0;
        }
        if (result != DOT4_RC_NO_CREDIT || attempt == kAttempts) {
            return OVS_RC_COMM_ERROR;
        }
        Pause(pause);
    }
    return OVS_RC_COMM_ERROR;
}

// Reads one reply on the control channel, `pause` between attempts; the
// count (0 when nothing came).
int ReadControl(int handle, unsigned char* buffer, int size, unsigned int pause) {
    // A failed read and an empty one are treated alike, and both end as 0. Callers pass that count
    // straight to Contains, which finds nothing in zero bytes, so silence and a wrong answer take
    // the same path.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        int count = 0;
        if (dot4Read(handle, DOT4_CONTROL_CHANNEL, buffer, size, &count) == 0 && count > 0) {
            return count;
        }
        if (attempt < kAttempts) {
            Pause(pause);
        }
    }
    return 0;
}

// The search is bounded by count because replies are not zero-terminated. For the six characters
// of "rj:OK;" in a full 31-byte reply, the last start tried is 25.
bool Contains(const unsigned char* bytes, int count, const char* text) {
    int size = static_cast<int>(std::strlen(text));
    for (int at = 0; at + size <= count; ++at) {
        if (std::memcmp(bytes + at, text, static_cast<size_t>(size)) == 0) {
            return true;
        }
    }
    return false;
}

int SendResetRounds(int handle) {
    // Bytes 2 and 3 (0x0E, 0x00) equal the 14 bytes that follow them, just as 0x01, 0x00 in
    // s_maintenance precede a single parameter byte. A change to the payload has to change them
    // too.
    const unsigned char command[18] = {'r', 'j', 0x0E, 0x00, 0,   0,   0,   0,   0,
                                       0,   'Z', 'C',  'M',  'P', 'R', 'L', 'i', 'b'};
    // A missing or different reply leads to a new round with the command written again, while a
    // failed write ends the reset at once. If the printer stays silent, the pauses alone add up to
    // 22 seconds: five rounds of four 1000 ms read pauses, plus four of 500 ms between rounds.
    for (int round = 1; round <= kAttempts; ++round) {
        if (WriteControl(handle, command, sizeof(command), kResetRetryMs) != 0) {
            return OVS_RC_COMM_ERROR;
        }
        unsigned char reply[kResetReplySize];
        int count = ReadControl(handle, reply, sizeof(reply), kResetRetryMs);
        if (Contains(reply, count, "rj:OK;")) {
            return 0;
        }
        if (round < kAttempts) {
            Pause(kResetPauseMs);
        }
    }
    return OVS_RC_RESET_FAILED;
}

// Opens a port (and in packet mode the control channel) for one call.
int OpenForCall(OVS_PRINTER_INFO* printer, int* handle) {
    if (usbOpenPort(printer->usbDevice, handle) != 0) {
        return OVS_RC_OPEN_FAILED;
    }
    // When the control channel is refused the port is closed here, so after a non-zero result the
    // caller has nothing to close, even though *handle was written.
    if (IsPacket(printer) && dot4OpenChannel(*handle, DOT4_CONTROL_CHANNEL, 1) != 0) {
        usbClosePort(printer->usbDevice->portMode, *handle);
        return OVS_RC_OPEN_FAILED;
    }
    return 0;
}

void CloseForCall(OVS_PRINTER_INFO* printer, int handle) {
    // The channel goes before the port that carries it. Close results are dropped so that callers
    // can return the result of their actual request.
    if (IsPacket(printer)) {
        dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
    }
    usbClosePort(printer->usbDevice->portMode, handle);
}

// Takes charge of the port on failure: whatever was opened is closed again, the port included, so
// the caller must not close the handle after a non-zero result. A refused data channel gives a
// code of its own, which usbJobOpen passes on.
int OpenPacketChannels(int handle) {
    if (dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1) != 0) {
        dot4Close(handle);
        return OVS_RC_OPEN_FAILED;
    }
    if (dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 1) != 0) {
        dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
        dot4Close(handle);
        return OVS_RC_NOT_READY;
    }
    return 0;
}

// Whether printing goes on in packet mode, judged by the printer's state.
int IsPrinting(const OVS_PRINTER_INFO* printer, int handle, const OVS_STATUS& status) {
    if (status.state != 16) {
        return 0;
    }
    // Set by usbJobReset after it has closed the data channel, and cleared when a job is opened or
    // reopened. Without this check the channel probe below would run for a job that was already
    // cancelled.
    if (printer->usbDevice->jobFlag != 0) {
        return 0;
    }
    // The data channel opens only when no job holds it.
    if (dot4OpenChannel(handle, DOT4_DATA_CHANNEL, 0) == 0) {
        // The open was only a probe. Left open, the channel would look taken to the next probe and
        // block the next job.
        dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
        return 0;
    }
    return 1;
}

}  // namespace

int usbGetStatus(int handle, const OVS_PRINTER_INFO* printer, OVS_STATUS* status) {
    unsigned char buffer[kStatusBufferSize];
    // Handing in the stack buffer with its size keeps usbRequestInfo from allocating one, and so
    // from freeing it on failure. This holds for the status request only: other requests may
    // reallocate the buffer in remote mode, which a stack array must never meet.
    unsigned char* reply = buffer;
    int length = sizeof(buffer);
    unsigned int mode = printer->usbDevice != nullptr ? printer->usbDevice->portMode : 1;
    if (usbRequestInfo(handle, mode, USB_INFO_STATUS, &reply, &length) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    return cmnParseStatusReply(reply, length, printer->modelId, status);
}

int usbOpenPrinter(OVS_PRINTER_INFO* printer, int initFlags, int* handle) {
    *handle = -1;
    if (!IsBidirectional(initFlags)) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    char model[64] = "";
    OVS_USB_DEVICE* device = printer->usbDevice;
    // The stored descriptor is trusted only if the device there still reports the expected model.
    // Otherwise the printer is searched by model and the descriptor overwritten in place, port
    // mode included, so callers must ask IsPacket after this call, not before. If the search finds
    // nothing, the old descriptor is still tried.
    if (usbReadDeviceId(device, nullptr, model, nullptr, nullptr) != 0 ||
        std::strcmp(model, printer->model) != 0) {
        OVS_USB_DEVICE found = {};
        if (usbFindPrinterByModel(printer->model, 0, &found, nullptr, nullptr, nullptr, nullptr) ==
            0) {
            *device = found;
        }
    }
    return usbOpenPort(device, handle) == 0 ? 0 : OVS_RC_OPEN_FAILED;
}

int usbJobOpen(OVS_PRINTER_INFO* printer, int initFlags) {
    // One-way jobs bypass usbOpenPort and so never set usbPlainPortOpen; usbJobNodeOpen is their
    // own guard against opening the node twice.
    if (!IsBidirectional(initFlags) && usbJobNodeOpen != 0) {
        return OVS_RC_PORT_IN_USE;
    }
    OVS_USB_JOB* job = static_cast<OVS_USB_JOB*>(osSystemTable.alloc(sizeof(OVS_USB_JOB)));
    if (job == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    job->resetSent = 0;
    int result = 0;
    if (IsBidirectional(initFlags)) {
        result = usbOpenPrinter(printer, initFlags, &job->handle) == 0 ? 0 : OVS_RC_OPEN_FAILED;
        if (result == 0 && IsPacket(printer)) {
            result = OpenPacketChannels(job->handle);
        }
        if (result == 0) {
            printer->usbDevice->jobFlag = 0;
        }
    } else {
        job->handle = osUsbPortTable.open(nullptr);
        result = job->handle < 0 ? OVS_RC_OPEN_FAILED : 0;
        usbJobNodeOpen = result == 0 ? 1 : 0;
    }
    if (result != 0) {
        // Only the new record is dropped here. The port is already closed or was never opened, and
        // usbCurrentJob still points to the earlier job, if there was one.
        osSystemTable.free(job);
        return result;
    }
    osSystemTable.free(usbCurrentJob);
    usbCurrentJob = job;
    return 0;
}

int usbJobReopen(OVS_PRINTER_INFO* printer, int initFlags) {
    if (usbCurrentJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    // Only packet mode has a data channel that usbJobReset closes while the port stays open. In
    // the other modes there is nothing to reopen, which counts as success.
    if (!IsBidirectional(initFlags) || !IsPacket(printer)) {
        return 0;
    }
    if (dot4OpenChannel(usbCurrentJob->handle, DOT4_DATA_CHANNEL, 1) != 0) {
        return OVS_RC_NOT_READY;
    }
    printer->usbDevice->jobFlag = 0;
    return 0;
}

int usbJobClose(OVS_PRINTER_INFO* printer, int initFlags) {
    if (usbCurrentJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    int handle = usbCurrentJob->handle;
    int result = 0;
    // The three branches mirror those of usbJobOpen, so initFlags must be the ones the job was
    // opened with. Channel results are ignored, since after usbJobReset the data channel is
    // already closed.
    if (IsBidirectional(initFlags) && IsPacket(printer)) {
        dot4CloseChannel(handle, DOT4_DATA_CHANNEL);
        dot4CloseChannel(handle, DOT4_CONTROL_CHANNEL);
        result = dot4Close(handle) == 0 ? 0 : OVS_RC_CLOSE_FAILED;
    } else if (IsBidirectional(initFlags)) {
        result = usbClosePort(printer->usbDevice->portMode, handle);
    } else {
        result = osUsbPortTable.close(handle) == 0 ? 0 : OVS_RC_CLOSE_FAILED;
        usbJobNodeOpen = 0;
    }
    // The job ends even if closing failed: the code is reported once, and a second call returns
    // OVS_RC_NO_JOB.
    osSystemTable.free(usbCurrentJob);
    usbCurrentJob = nullptr;
    return result;
}

int usbJobWrite(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written) {
    *written = 0;
    if (usbCurrentJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    if (IsPacket(printer)) {
        int result = dot4Write(usbCurrentJob->handle, DOT4_DATA_CHANNEL, bytes, length, written);
        // A credit shortage is not retried here as it is on the control channel; the separate code
        // lets the caller tell it from a broken connection.
        if (result == DOT4_RC_NO_CREDIT) {
            return -2;
        }
        return result == 0 ? 0 : OVS_RC_COMM_ERROR;
    }
    // The port may accept fewer bytes and still report success, so the caller has to compare
    // *written with length.
    unsigned int sent = 0;
    int result = osUsbPortTable.write(usbCurrentJob->handle, bytes,
                                      static_cast<unsigned int>(length), &sent);
    *written = static_cast<int>(sent);
    return result == 0 ? 0 : OVS_RC_COMM_ERROR;
}

int usbJobReset(OVS_PRINTER_INFO* printer, int headerSent) {
    if (!IsPacket(printer)) {
        // Without packet mode the reset works on the port itself. It needs no job, passing -1 when
        // there is none, and ignores headerSent.
        int handle = usbCurrentJob != nullptr ? usbCurrentJob->handle : -1;
        return osUsbPortTable.softReset(handle) == 0 ? 0 : OVS_RC_COMM_ERROR;
    }
    if (usbCurrentJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    if (headerSent == 0) {
        return 0;
    }
    Pause(kResetPauseMs);
    int result = SendResetRounds(usbCurrentJob->handle);
    if (result != 0) {
        return result;
    }
    // Closed only after the printer has confirmed with "rj:OK;". If the rounds fail, the channel
    // and both flags stay as they were.
    if (dot4CloseChannel(usbCurrentJob->handle, DOT4_DATA_CHANNEL) != 0) {
        return OVS_RC_CLOSE_FAILED;
    }
    printer->usbDevice->jobFlag = 1;
    usbCurrentJob->resetSent = 0;
    return 0;
}

int usbJobGetStatus(OVS_PRINTER_INFO* printer, OVS_STATUS* status) {
    if (usbCurrentJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    int result = usbGetStatus(usbCurrentJob->handle, printer, status);
    // The cancel value is remembered in the job, so usbJobGetStatusEx goes on reporting the end
    // even if a later status no longer carries -300. A completed usbJobReset clears it.
    if (result == 0 && status->cancel == -300) {
        usbCurrentJob->resetSent = 1;
    }
    return result;
}

int usbJobGetStatusEx(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing, int* ended) {
    std::memset(status, 0xFF, sizeof(*status));
    int handle = -1;
    // An open plain port cannot be opened a second time, so the current job's handle is borrowed
    // and left open afterwards. In packet mode the flag does not get set, and a separate port is
    // opened just for this call.
    bool own = usbPlainPortOpen == 0;
    if (!own) {
        if (usbCurrentJob == nullptr) {
            return OVS_RC_GENERAL_ERROR;
        }
        handle = usbCurrentJob->handle;
    } else if (OpenForCall(printer, &handle) != 0) {
        return OVS_RC_OPEN_FAILED;
    }
    int result = usbGetStatus(handle, printer, status);
    if (IsPacket(printer)) {
        // Either sign is enough: this status shows the cancel, or usbJobGetStatus saw it earlier.
        // A failed status request yields 0 for both outputs in packet mode, whereas other modes
        // always report printing, having no data channel to probe.
        bool resetSent = usbCurrentJob != nullptr && usbCurrentJob->resetSent != 0;
        *ended = result == 0 && (status->cancel == -300 || resetSent) ? 1 : 0;
        *printing = result == 0 ? IsPrinting(printer, handle, *status) : 0;
    } else {
        *printing = 1;
        *ended = 0;
    }
    if (own) {
        CloseForCall(printer, handle);
    }
    return result;
}

int usbGetInfo(OVS_PRINTER_INFO* printer, int initFlags, int id, unsigned char** buffer,
               int* length) {
    if (usbPlainPortOpen != 0) {
        if (usbCurrentJob == nullptr) {
            return OVS_RC_GENERAL_ERROR;
        }
        return usbRequestInfo(usbCurrentJob->handle, printer->usbDevice->portMode, id, buffer,
                              length);
    }
    int handle = -1;
    if (usbOpenPrinter(printer, initFlags, &handle) != 0) {
        return OVS_RC_OPEN_FAILED;
    }
    // Asked only now because usbOpenPrinter may have replaced the descriptor and its port mode.
    if (IsPacket(printer) && dot4OpenChannel(handle, DOT4_CONTROL_CHANNEL, 1) != 0) {
        usbClosePort(printer->usbDevice->portMode, handle);
        return OVS_RC_OPEN_FAILED;
    }
    // The request may allocate or replace the block, so the caller must go on with *buffer as it
    // is after the call, not with a copy of the old pointer.
    int result = usbRequestInfo(handle, printer->usbDevice->portMode, id, buffer, length);
    CloseForCall(printer, handle);
    return result;
}

// Unlike usbGetInfo, this opens the descriptor as it stands, with no model check or search, and
// does not borrow the current job's port.
int usbRequestInfoOnce(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length) {
    int handle = -1;
    if (OpenForCall(printer, &handle) != 0) {
        return OVS_RC_OPEN_FAILED;
    }
    int result = usbRequestInfo(handle, printer->usbDevice->portMode, id, buffer, length);
    CloseForCall(printer, handle);
    return result;
}

int usbMaintenanceCommand(OVS_PRINTER_INFO* /*printer*/, int number) {
    if (usbCurrentJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    struct Command {
        int number;
        char letters[3];
        int parameter;  // -1: keep the last one
    };
    static const Command kCommands[] = {{0, "ch", -1}, {1, "nc", 0},   {2, "ei", 0},
                                        {6, "xi", -1}, {7, "xi", 128}, {8, "pe", -1},
                                        {9, "pj", -1}, {12, "xi", 3},  {13, "xi", 4}};
    // The template outlives the call. Number 7 sends "xi" with 128; a following 6 sends "xi" with
    // 128 again, and 8 then sends "pe", still with 128, until a number with its own parameter such
    // as 12 sets 3.
    for (const Command& command : kCommands) {
        if (command.number == number) {
            s_maintenance[0] = static_cast<unsigned char>(command.letters[0]);
            s_maintenance[1] = static_cast<unsigned char>(command.letters[1]);
            if (command.parameter >= 0) {
                s_maintenance[4] = static_cast<unsigned char>(command.parameter);
            }
        }
    }
    int handle = usbCurrentJob->handle;
    if (WriteControl(handle, s_maintenance, sizeof(s_maintenance), USB_RETRY_PAUSE_MS) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    unsigned char reply[kMaintenanceReplySize];
    int count = ReadControl(handle, reply, sizeof(reply), USB_RETRY_PAUSE_MS);
    // "OK" may stand anywhere in the reply. No reply at all gives a count of 0 and therefore the
    // same error as a refusal.
    return Contains(reply, count, "OK") ? 0 : OVS_RC_COMM_ERROR;
}
