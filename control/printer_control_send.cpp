// The road of every command to the printer: the readiness checks, the six
// send operations with their command-log records, the pass-through of a
// command given as text and printing through the spooler interface.
#include <vector>

#include "control/command_log.h"
#include "control/control_pause.h"
#include "control/printer_control.h"
#include "control/printer_reply_parsers.h"
#include "control/result_code.h"
#include "formats/status_reply.h"
#include "formats/status_reply_light.h"
#include "foundation/logger.h"

namespace OVLumo {

namespace {

// The ways of sending differ in the checks run first, in how failure is told and in whether a
// reply is read. Send and SendReceive ask CheckSpoolerJob and then CheckReady before handing over
// to their WithoutCheck partners, while SendNoReply and SendReceiveRaw go straight to the library.
// Whatever they write is also recorded in the log found under the printer's name. SendAnyCommand
// picks one of these ways by a mode number. SendPrintfile leaves the sending to the spooler and
// then polls the status until its job name is gone.
const int kReplySize = 1024;
const int kPrintPollMilliseconds = 5000;
const unsigned char kResetCommand[] = {'r', 's', 0x01, 0x00, 0x01};

// SendAnyCommand receives these numbers as a plain int, so a changed number gives existing callers
// another way of sending.
enum SendAnyMode { kModeSend = 0, kModeReceive = 1, kModeNoReply = 2, kModeReceiveRaw = 3 };

cmdlog::CommandLog* GetLog(const PrinterControl::PrinterControlInfo* info) {
    return cmdlog::CommandLog::GetInstance(info->GetName());
}

// Tells something only about a buffer that was zero-filled before the exchange. An empty vector
// counts as all zero.
bool IsAllZero(const std::vector<unsigned char>& bytes) {
    for (const unsigned char byte : bytes) {
        if (byte != 0) return false;
    }
    return true;
}

}  // namespace

// Besides the idle test this fills the cached serial number, with a second status read if it is
// still empty. GetSerialNumber asks the library directly; going through Send would lead back here.
long PrinterControl::CheckReady() {
    if (!open) {
        return GetNotOpenError();
    }
    StatusReplyLight reply;
    if (!library.GetStatus(reply)) {
        return RESULT_NO_REPLY;
    }
    GetSerialNumber();
    return reply.IsIdle() ? RESULT_SUCCESS : RESULT_PRINTER_BUSY;
}

long PrinterControl::CheckCanPrint() {
    if (!open) {
        return GetNotOpenError();
    }
    StatusReplyLight reply;
    if (!library.GetStatus(reply)) {
        return RESULT_NO_REPLY;
    }
    return reply.IsIdle() ? RESULT_SUCCESS : RESULT_PRINTER_BUSY;
}

long PrinterControl::CheckSpoolerJob() {
    if (IPrinterLibrary::IsSpoolerPrinting() == 0) {
        return RESULT_SUCCESS;
    }
    void* job = nullptr;
    IPrinterLibrary::CreatePrintJob(info->GetName(), orvik::String(), orvik::String(), job);
    if (job == nullptr) {
        return RESULT_OUT_OF_MEMORY;
    }
    // The job serves only to ask for its status and is ended before the status is judged, so every
    // return below leaves it ended. A status of 2 gives RESULT_JOB_PENDING, 0 gives success and -3
    // becomes RESULT_SPOOLER_ERROR.
    const int status = IPrinterLibrary::GetPrintJobStatus(job);
    IPrinterLibrary::EndPrintJob(job);
    if (status > 0) {
        return RESULT_JOB_PENDING;
    }
    return status < 0 ? ConvertLibraryError(status) : static_cast<long>(RESULT_SUCCESS);
}

// The spooler is asked first, so the printer gets no status request while a job is pending. The
// first failing check supplies the result, and no command is written or logged.
long PrinterControl::Send(const PrinterCommand& command) {
    long result = CheckSpoolerJob();
    if (result == RESULT_SUCCESS) {
        result = CheckReady();
    }
    if (result != RESULT_SUCCESS) {
        return result;
    }
    return SendWithoutCheck(command);
}

// The size of reply on entry is the most that is read and stays as it is, so size and zero-fill
// the vector before the call.
long PrinterControl::SendReceive(const PrinterCommand& command, std::vector<unsigned char>& reply) {
    long result = CheckSpoolerJob();
    if (result == RESULT_SUCCESS) {
        result = CheckReady();
    }
    if (result != RESULT_SUCCESS) {
        return result;
    }
    return SendReceiveWithoutCheck(command, reply);
}

long PrinterControl::SendWithoutCheck(const PrinterCommand& command) {
    const bool written = library.Write(command);
    GetLog(info)->WriteBinary(command);
    // A command that never left must not be reported as carried out.
    return written ? RESULT_SUCCESS : RESULT_NO_REPLY;
}

long PrinterControl::SendReceiveWithoutCheck(const PrinterCommand& command,
                                             std::vector<unsigned char>& reply) {
    library.WriteRead(command, reply.data(), static_cast<int>(reply.size()), 1);
    cmdlog::CommandLog* log = GetLog(info);
    log->WriteBinary(command);
    log->WriteBinaryReply(reply.data(), static_cast<int>(reply.size()));
    return RESULT_SUCCESS;
}

// The result is a flag, 1 for written and 0 for failed, not a RESULT code.
long PrinterControl::SendNoReply(const PrinterCommand& command) {
    GetLog(info)->WriteBinary(command);
    return library.WriteRaw(command) ? 1 : 0;
}

bool PrinterControl::SendReceiveRaw(const PrinterCommand& command, unsigned char* reply, int size,
                                    int* received) {
    const bool result = library.WriteReadRaw(command, reply, size, 1, received);
    cmdlog::CommandLog* log = GetLog(info);
    log->WriteBinary(command);
    log->WriteBinaryReply(reply, size);
    return result;
}

long PrinterControl::SendResetCommand() {
    if (!open) {
        return GetNotOpenError();
    }
    SendNoReply(PrinterCommand(kResetCommand, sizeof kResetCommand));
    return RESULT_SUCCESS;
}

long PrinterControl::ConvertLibraryError(long code) {
    // Zero and above count as success. Of the rest, -7 lies in the group from -5 to -9 and gives
    // RESULT_PRINTER_ERROR, while -12 reaches the default.
    if (code >= 0) return RESULT_SUCCESS;
    switch (code) {
        case -1:
            return RESULT_INVALID_PARAMETER;
        case -2:
            return RESULT_OUT_OF_MEMORY;
        case -3:
            return RESULT_SPOOLER_ERROR;
        case -4:
            return RESULT_NOT_OPEN;
        case -5:
        case -6:
        case -7:
        case -8:
        case -9:
            return RESULT_PRINTER_ERROR;
        default:
            return RESULT_UNKNOWN_ERROR;
    }
}

// Only the two receiving modes reach the end and store a reply; in the others result stays
// untouched.
long PrinterControl::SendAnyCommand(PrinterControl& control, const orvik::String& text, int mode,
                                    bool setWaitReply, picojson::object& result) {
    PrinterCommand command;
    const long parsed = ParseCommandText(text, command);
    if (parsed != RESULT_SUCCESS) {
        return parsed;
    }
    if (setWaitReply) {
        command.SetWaitReply(control.GetWaitReplyFlag());
    }

    std::vector<unsigned char> reply;
    switch (mode) {
        case kModeSend:
            return control.Send(command);
        case kModeNoReply:
            control.SendNoReply(command);
            return RESULT_SUCCESS;
        case kModeReceive: {
            reply.assign(kReplySize, 0);
            const long sent = control.SendReceive(command, reply);
            if (sent != RESULT_SUCCESS) {
                return sent;
            }
            // SendReceive hides a failed exchange; its untouched buffer shows it.
            if (IsAllZero(reply)) {
                return RESULT_NO_REPLY;
            }
            break;
        }
        case kModeReceiveRaw:
            // The raw exchange reports its own failure, so no zero test follows and a reply of
            // zeros counts as one.
            reply.assign(kReplySize, 0);
            if (!control.SendReceiveRaw(command, reply.data(), kReplySize)) {
                return RESULT_NO_REPLY;
            }
            break;
        default:
            return RESULT_INVALID_PARAMETER;
    }
    result["reply"] = picojson::value(FormatReplyHex(reply.data(), reply.size()));
    return RESULT_SUCCESS;
}

long PrinterControl::SendPrintfile(const orvik::String& jobName, int copies,
                                   const orvik::String& filePath, int pages) {
    long result = CheckCanPrint();
    if (result != RESULT_SUCCESS) {
        ORVIK_LOG("error: printer cannot print now.");
        return result;
    }
    result = CheckSpoolerJob();
    if (result != RESULT_SUCCESS) {
        ORVIK_LOG("error: printer is printing now.");
        return result;
    }
    const std::string key = info->GetName().ToUtf8();
    const std::string path = filePath.ToUtf8();
    void* job = nullptr;
    IPrinterLibrary::CreatePrintJob(jobName, filePath, info->GetName(), job);
    if (job == nullptr) {
        ORVIK_LOG(FormatString("error: printer:%s file:%s", key.c_str(), path.c_str()));
        return RESULT_OUT_OF_MEMORY;
    }
    const int started = IPrinterLibrary::StartPrintJob(job, copies, pages, false);
    // Ended before the result is looked at, so a failed start ends its job too.
    IPrinterLibrary::EndPrintJob(job);
    if (started != 0) {
        // The cast prints a negative code as 32 bits: -3 appears as 0xFFFFFFFD.
        ORVIK_LOG(FormatString("error: #0x%02X printer:%s file:%s", static_cast<unsigned>(started),
                               key.c_str(), path.c_str()));
        return ConvertLibraryError(started);
    }
    const std::string name = jobName.ToUtf8();
    // Ends on a missing reply, a printer error or another job name. The name tested was read
    // before the pause, so success comes at least one pause of 5000 ms after the job has left the
    // status.
    for (;;) {
        StatusReply reply;
        if (!library.GetStatus(reply)) {
            return RESULT_NO_REPLY;
        }
        if (reply.IsError()) {
            return RESULT_PRINTER_ERROR;
        }
        PauseMilliseconds(kPrintPollMilliseconds);
        if (!reply.IsJobName(name.c_str())) {
            return RESULT_SUCCESS;
        }
    }
}

}  // namespace OVLumo
