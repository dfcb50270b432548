// PrinterProcess: the command handlers and the answer rules they share.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/text.h"

class PrinterProcess {
public:
    // Malformed request line or unknown method.
    static constexpr long RESULT_BAD_REQUEST = 5;
    // Any exception that leaves a handler.
    static constexpr long RESULT_UNKNOWN_ERROR = 153;

    // The "ID" of every answer: the leading decimal number of the request's
    // field 0 as a 32-bit signed int, widened with its sign and taken as
    // unsigned (-1 gives 2^64 - 1). Raises std::invalid_argument without
    // digits and std::out_of_range beyond the int range.
    static std::uint64_t ToResponseId(const orvik::String& requestId);

    // Posts the error answer of a request that got no handler answer:
    // nothing without fields, {"ID","returnCode"} with one field,
    // {"ID","methodName","returnCode"} with more; "ID" is the text of field 0
    // when it is no number. Returns code. Raises only when a field cannot be
    // converted to UTF-8.
    static long SendErrorResponse(const std::vector<orvik::String>& fields, long code);

    // GetServiceDataBase64: starts a download thread for the printer key
    // (field 2) and answers 0 at once; the data follows as events. Raises
    // std::system_error when no thread can be started.
    static long GetServiceDataBase64(const std::vector<orvik::String>& fields);
    // The download thread: chunks, then the trailer, as "PrinterServiceData"
    // events; it stops between chunks and pieces once JoinServiceDataThreads
    // has been called.
    static void ServiceDataThreadMain(orvik::String key);
    // For the stop sequence, once the worker has ended and before the
    // sessions and the library are released: tells every download thread to
    // stop, and joins them all. Blocks for at most the chunk read each is in.
    static void JoinServiceDataThreads();
};
