// PrinterProcess: the answer ID rule, the error answer and the steps every
// handler shares.
#include "service/printer_process.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "foundation/console.h"
#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/ov_ptr.h"

std::uint64_t PrinterProcess::ToResponseId(const orvik::String& requestId) {
    // Widening through the signed type keeps the sign: 7 stays 7, and -1 becomes
    // 18446744073709551615. Exceptions from ToInt for text that is no number or does not fit pass
    // to the caller.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(requestId.ToInt()));
}

long PrinterProcess::SendErrorResponse(const Fields& fields, long code) {
    // Without fields there is no ID to answer to, so nothing is sent and only the code is
    // returned.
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
        // An ID that is not a number cannot be converted, so field 0 is sent back as the text it
        // was. The client can then still match the error to its request.
        if (fields.size() == 1) {
            orvik::Console::Response(fields[0], code);
        } else {
            orvik::Console::Response(fields[0], fields[1], code);
        }
    }
    return code;
}

long PrinterProcess::AnswerTooFewFields(const Fields& fields, const char* function, int line,
                                        const char* logFormat) {
    // Reads fields 0 and 1, so a handler may come here only with at least two fields. An ID that
    // is not a number raises before anything is queued or logged.
    orvik::Console::Response(ToResponseId(fields[0]), fields[1], RESULT_BAD_REQUEST);
    orvik::Logger::Write(function, line,
                         FormatString(logFormat, static_cast<unsigned>(RESULT_BAD_REQUEST)));
    return RESULT_BAD_REQUEST;
}

namespace {

long LogPrinterError(const PrinterProcess::Fields& fields, long code, const char* function,
                     int line) {
    if (code != 0) {
        // The code is printed in hexadecimal with at least two digits: 5 appears as #0x05 and 153
        // as #0x99. Field 2, the printer's key, must exist.
        orvik::Logger::Write(function, line,
                             FormatString("error: #0x%02X, %s", static_cast<unsigned>(code),
                                          fields[2].ToUtf8().c_str()));
    }
    return code;
}

}  // namespace

long PrinterProcess::AnswerPrinter(const Fields& fields, long code, const char* function,
                                   int line) {
    // The ID is converted before the answer is queued, so a bad ID raises with nothing sent. The
    // code is returned unchanged, which lets handlers return this call directly.
    orvik::Console::Response(ToResponseId(fields[0]), fields[1], code, fields[2]);
    return LogPrinterError(fields, code, function, line);
}

long PrinterProcess::AnswerPrinter(const Fields& fields, long code, const picojson::object& result,
                                   const char* function, int line) {
    orvik::Console::Response(ToResponseId(fields[0]), fields[1], code, fields[2], result);
    return LogPrinterError(fields, code, function, line);
}

long PrinterProcess::AnswerPrinter(const Fields& fields, long code, const picojson::array& result,
                                   const char* function, int line) {
    orvik::Console::Response(ToResponseId(fields[0]), fields[1], code, fields[2], result);
    return LogPrinterError(fields, code, function, line);
}

long PrinterProcess::RunOnPrinter(const Fields& fields,
                                  const std::function<long(OVLumo::PrinterControl&)>& operation,
                                  const char* function, int line) {
    long code = 0;
    {
        const ovstd::ov_ptr<OVLumo::PrinterControl> control(
            PrinterControlFactory::Create(fields[2], false, false));
        // If creating the object or the operation raises, the exception skips the answer below.
        // The worker then gives the only answer, so an operation must not queue one itself. The
        // block destroys the control object before AnswerPrinter runs.
        code = operation(*control);
    }
    return AnswerPrinter(fields, code, function, line);
}

picojson::object PrinterProcess::ParseJsonObject(const orvik::String& field) {
    picojson::value value;
    std::string error;
    try {
        error = ParseJson(value, field.ToUtf8());
    } catch (const std::overflow_error&) {
        // a number beyond a double: unparsable like any other bad text
        error = "number out of range";
    }
    // Whatever a cut or overlong argument built before its error would
    // reach the printer as settings; only a whole object is acted on.
    if (!error.empty() || !value.is<picojson::object>()) {
        throw std::invalid_argument("JSON argument is not one whole object");
    }
    // Moves the members out of the local value, which is not used again, instead of copying the
    // whole map.
    return std::move(value.get<picojson::object>());
}
