// PrinterProcess: the answer ID rule and the error answer.
#include "service/printer_process.h"

#include <stdexcept>

#include "foundation/console.h"

std::uint64_t PrinterProcess::ToResponseId(const orvik::String& requestId) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(requestId.ToInt()));
}

long PrinterProcess::SendErrorResponse(const std::vector<orvik::String>& fields, long code) {
    if (fields.empty()) {
        return code;
    }
    try {
        const std::uint64_t id = ToResponseId(fields[0]);
        if (fields.size() == 1) {
            orvik::Console::Response(id, code);
        } else {
            orvik::Console::Response(id, fields[1], code);
        }
    } catch (const std::exception&) {
        if (fields.size() == 1) {
            orvik::Console::Response(fields[0], code);
        } else {
            orvik::Console::Response(fields[0], fields[1], code);
        }
    }
    return code;
}
