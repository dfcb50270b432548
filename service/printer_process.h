// PrinterProcess: the command handlers and the answer rules they share.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/text.h"

namespace OVLumo {
class FoundPrinter;
class PrinterControl;
}  // namespace OVLumo

class PrinterProcessTestPeer;

class PrinterProcess {
public:
    using Fields = std::vector<orvik::String>;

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
    static long SendErrorResponse(const Fields& fields, long code);

    // The handlers. Each takes every field of its request, posts exactly one
    // answer unless it raises (the worker answers then) and returns its code.
    static long GetPrinterStatus(const Fields& fields);
    static long StartPrinter(const Fields& fields);
    static long EndPrinter(const Fields& fields);
    static long Update(const Fields& fields);
    static long GetAllError(const Fields& fields);
    static long SearchPrinter(const Fields& fields);
    static long NozzleCheck(const Fields& fields);
    static long HeadCleaning(const Fields& fields);
    static long MultipleHeadCleaning(const Fields& fields);
    static long CirculateInkCartridge(const Fields& fields);
    static long PreheatHeater(const Fields& fields);
    static long SetBuzzer(const Fields& fields);
    static long Test(const Fields& fields);
    static long Flush(const Fields& fields);
    static long DiscoverPrinter(const Fields& fields);
    static long GetCurrentBankNo(const Fields& fields);
    static long SetCurrentBankNo(const Fields& fields);
    static long SetMedia(const Fields& fields);
    static long GetMedia(const Fields& fields);
    static long InitMedia(const Fields& fields);
    static long SetPaperFeedCorrection(const Fields& fields);
    static long GetAllDefaultMediaSettings(const Fields& fields);
    static long ResetMediaAmountUsed(const Fields& fields);
    static long GetFirmVersion(const Fields& fields);
    static long GetServiceDataFile(const Fields& fields);
    // Runs in place of a handler whose file name did not decode to plain
    // text (a zero byte, or bytes that are not UTF-8): logs that and answers
    // as the handler answers a failure, {"ID","methodName","queueName",
    // "returnCode":153}, without touching the printer or the file system.
    static long RefuseFileName(const Fields& fields);
    static long GetStatusSheetInfo(const Fields& fields);
    static long SendAnyCommand(const Fields& fields);
    // Starts a download thread for the printer key (field 2) and answers 0
    // at once; the data follows as events. Raises std::system_error when no
    // thread can be started.
    static long GetServiceDataBase64(const Fields& fields);

    // The download thread: chunks, then the trailer, as "PrinterServiceData"
    // events; it stops between chunks and pieces once JoinServiceDataThreads
    // has been called.
    static void ServiceDataThreadMain(orvik::String key);
    // For the stop sequence, once the worker has ended and before the
    // sessions and the library are released: tells every download thread to
    // stop, and joins them all. Blocks for at most the chunk read each is in.
    static void JoinServiceDataThreads();

    // Waits for the last discovery thread and frees it; for the stop sequence,
    // once the worker has ended.
    static void JoinDiscoverThread();

    // Steps the handlers share. function and line name the handler in the
    // log, as its own log calls would.

    // A request with fewer fields than the handler needs: posts
    // {"ID","methodName","returnCode":5}, logs logFormat with 5 and returns 5.
    static long AnswerTooFewFields(const Fields& fields, const char* function, int line,
                                   const char* logFormat = "error: #0x%02X");
    // Posts {"ID","methodName","queueName","returnCode"} (queueName field 2),
    // with "result" in the overloads that take one, logs a nonzero code as
    // "error: #0x%02X, %s" with the printer key and returns the code. The ID
    // is derived here, after the work: a field 0 without a number raises.
    static long AnswerPrinter(const Fields& fields, long code, const char* function, int line);
    static long AnswerPrinter(const Fields& fields, long code, const picojson::object& result,
                              const char* function, int line);
    static long AnswerPrinter(const Fields& fields, long code, const picojson::array& result,
                              const char* function, int line);
    // Creates the control object of field 2 (defer-open off, the cache kept),
    // runs operation on it, destroys it and answers with the operation's
    // code. Waits while another object of the printer exists.
    static long RunOnPrinter(const Fields& fields,
                             const std::function<long(OVLumo::PrinterControl&)>& operation,
                             const char* function, int line);
    // A JSON argument as an object; raises (the answer is 153) unless the
    // text is exactly one JSON object (blanks aside) that parses in full
    // within the nesting limit.
    static picojson::object ParseJsonObject(const orvik::String& field);

private:
    friend class ::PrinterProcessTestPeer;

    static void DiscoverThreadMain(Fields fields);
    static void OnPrinterFound(std::vector<OVLumo::FoundPrinter>* found);
    static void ProbeFoundPrinter(const OVLumo::FoundPrinter& printer);
};
