// Reading a printer's status, with what the status reply does not carry
// itself (attributes, current bank, all errors, region), and the registry
// of status-to-JSON converters.
#include <new>
#include <vector>

#include "control/printer_control.h"
#include "control/printer_reply_parsers.h"
#include "control/result_code.h"
#include "formats/istatus_reply.h"
#include "formats/status_reply.h"
#include "formats/status_reply_light.h"
#include "foundation/logger.h"

namespace OVLumo {

namespace {

// Builds a full status from one status reply and further queries that fill in what it lacks.
// GetStatus is the hub: it reads the reply, adds bank, errors and region, and treats a failed bank
// or error query as a gap rather than a failure. The serial number is kept in the info object once
// it has been read, so later calls need no exchange for it. The JSON side looks up a converter by
// printer name in a static registry guarded by a mutex and falls back to Status2JSON.
const int kReplySize = 1024;
const unsigned char kBankQuery[] = {'E', 'X', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C};
const unsigned char kAllErrorQuery[] = {'e', 'x', 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00};

}  // namespace

long PrinterControl::ReadStatus(IStatusReply& reply) {
    if (!open) {
        return GetNotOpenError();
    }
    if (!library.GetStatus(reply)) {
        return RESULT_NO_REPLY;
    }
    std::string serialNumber;
    // Stored only while the cache is empty, so a serial number once read stays. The reply's method
    // tells success by 0.
    if (info->GetSerialNumber().empty() && reply.GetSerialNumber(serialNumber) == 0) {
        info->SetSerialNumber(serialNumber);
    }
    return RESULT_SUCCESS;
}

long PrinterControl::GetStatus(StatusReply& reply) {
    // Set before the read, so the attributes are handed to the reply even if the printer does not
    // answer.
    reply.SetAttributes(attributes);
    const long result = ReadStatus(reply);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    // An unreadable bank is stored as 0, which readers take for unknown.
    int bank = 0;
    // This query runs the checks of SendReceive, so with a busy printer it fails and the bank
    // stays unknown while the rest of the status is still filled in.
    if (GetCurrentBankNo(bank) != RESULT_SUCCESS) {
        bank = 0;
    }
    reply.SetCurrentBank(bank);
    if (reply.GetError() != -1) {
        std::vector<int> errors;
        if (GetAllError(errors) == RESULT_SUCCESS) {
            reply.SetAllErrors(errors);
        }
    }
    reply.SetRegion(GetRegionID().ToUtf8());
    return RESULT_SUCCESS;
}

long PrinterControl::GetStatusJSON(picojson::object& out) {
    StatusReply reply;
    const long result = PrinterControl::GetStatus(reply);
    // Runs even after a failed read, so the converter still gets to fill out; any read failure, a
    // closed printer included, comes back as RESULT_NO_REPLY.
    const long converted = ConvertStatus2JSON(info->GetName(), reply, out);
    return result != RESULT_SUCCESS ? static_cast<long>(RESULT_NO_REPLY) : converted;
}

const orvik::String& PrinterControl::GetSerialNumber() {
    if (info->GetSerialNumber().empty() && open) {
        StatusReplyLight reply;
        std::string serialNumber;
        if (library.GetStatus(reply) && reply.GetSerialNumber(serialNumber) == 0) {
            info->SetSerialNumber(serialNumber);
        }
    }
    return info->GetSerialNumber();
}

long PrinterControl::GetCurrentBankNo(int& bank) {
    std::vector<unsigned char> reply(kReplySize, 0);
    const long sent = SendReceive(PrinterCommand(kBankQuery, sizeof kBankQuery), reply);
    if (sent != RESULT_SUCCESS) {
        return sent;
    }
    bool flush = false;
    const long result = ParseBankReply(reply.data(), reply.size(), bank, flush);
    // The flush is done whatever the parse result, which is returned afterwards.
    if (flush) {
        Flush();
    }
    return result;
}

long PrinterControl::GetAllError(std::vector<int>& errors) {
    errors.clear();
    if (!open) {
        return GetNotOpenError();
    }
    try {
        std::vector<unsigned char> reply(kReplySize, 0);
        // Goes past the readiness checks, so the errors can be read while the printer is not idle.
        SendReceiveRaw(PrinterCommand(kAllErrorQuery, sizeof kAllErrorQuery), reply.data(),
                       kReplySize);
        return ParseAllErrorReply(reply.data(), reply.size(), errors);
    } catch (const std::bad_alloc& error) {
        ORVIK_LOG(FormatString("memory error occurred: %s", error.what()));
        throw RESULT_OUT_OF_MEMORY;
    } catch (...) {
        ORVIK_LOG("unknown error occurred.");
        throw RESULT_UNEXPECTED_EXCEPTION;
    }
}

void PrinterControl::SetStatus2JsonFunc(const orvik::String& key, Status2JsonFunc function) {
    std::lock_guard<std::mutex> guard(s_locksLock);
    // A second registration under the same key replaces the first.
    s_status2JsonFunc[key] = function;
}

long PrinterControl::ConvertStatus2JSON(const orvik::String& key, const StatusReply& reply,
                                        picojson::object& out) {
    Status2JsonFunc function = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_locksLock);
        const auto found = s_status2JsonFunc.find(key);
        if (found != s_status2JsonFunc.end()) {
            function = found->second;
        }
    }
    // Converters run unlocked: one may register another.
    return function != nullptr ? function(reply, out) : Status2JSON(reply, out);
}

// Needs no exchange with the printer: the number comes from the caller and the attributes from
// this object.
long PrinterControl::MakeStatusJSON(int status, picojson::object& out) {
    out["status"] = picojson::value(static_cast<double>(status));
    picojson::object attributesObject;
    MakeAttributesJSON(attributes, attributesObject);
    out["attributes"] = picojson::value(attributesObject);
    return RESULT_SUCCESS;
}

}  // namespace OVLumo
