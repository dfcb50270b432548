// The request pipeline between standard input and the command handlers.
#include "service/request_pipeline.h"

#include <istream>
#include <thread>
#include <utility>

#include "foundation/exception_text.h"
#include "foundation/logger.h"
#include "foundation/string_tokenizer.h"
#include "service/printer_process.h"

const std::string s_exitCommand = "Exit";

namespace {

// Session starts and ends overtake waiting requests so that a session is
// never left running behind a long queue, and still run at stop. Told by the
// handler, so a table row of another name cannot gain or lose the priority.
bool IsPriorityHandler(RequestHandler handler) {
    return handler == PrinterProcess::StartPrinter || handler == PrinterProcess::EndPrinter;
}

std::string TakeLine(LineQueue& lines, std::mutex& lineLock, std::condition_variable& lineAvail) {
    std::unique_lock<std::mutex> lock(lineLock);
    lineAvail.wait(lock, [&lines] { return !lines.empty(); });
    std::string line = std::move(lines.front());
    lines.pop();
    return line;
}

Request TakeRequest(RequestQueue& priorityQueue, RequestQueue& normalQueue, std::mutex& requestLock,
                    std::condition_variable& requestAvail) {
    std::unique_lock<std::mutex> lock(requestLock);
    requestAvail.wait(lock, [&] { return !priorityQueue.empty() || !normalQueue.empty(); });
    RequestQueue& queue = priorityQueue.empty() ? normalQueue : priorityQueue;
    Request request = std::move(queue.front());
    queue.pop();
    return request;
}

void PushRequest(Request request, RequestQueue& queue, std::mutex& requestLock,
                 std::condition_variable& requestAvail) {
    {
        std::lock_guard<std::mutex> guard(requestLock);
        queue.push(std::move(request));
    }
    requestAvail.notify_one();
}

}  // namespace

void QueueLine(const std::string& line, LineQueue& lines, std::mutex& lineLock,
               std::condition_variable& lineAvail) {
    {
        std::lock_guard<std::mutex> guard(lineLock);
        lines.push(line);
    }
    lineAvail.notify_one();
}

void ReadRequestLines(std::istream& input, LineQueue& lines, std::mutex& lineLock,
                      std::condition_variable& lineAvail) {
    std::string line;
    while (std::getline(input, line)) {
        if (line.compare(0, s_exitCommand.size(), s_exitCommand) == 0) {
            return;
        }
        QueueLine(line, lines, lineLock, lineAvail);
    }
}

std::vector<orvik::String> SplitRequestLine(std::string line) {
    StringTokenizer tokenizer(std::move(line), ",");
    std::vector<orvik::String> fields;
    fields.reserve(static_cast<size_t>(tokenizer.CountTokens()));
    while (tokenizer.HasMoreTokens()) {
        fields.push_back(orvik::String::UrlDecode(tokenizer.NextToken()));
    }
    return fields;
}

void Parser(LineQueue& lines, std::mutex& lineLock, std::condition_variable& lineAvail,
            const CommandTable& commandTable) {
    RequestQueue priorityQueue;
    RequestQueue normalQueue;
    std::mutex requestLock;
    std::condition_variable requestAvail;
    std::thread worker(doRequest, std::ref(priorityQueue), std::ref(normalQueue),
                       std::ref(requestLock), std::ref(requestAvail));
    for (;;) {
        try {
            std::string line = TakeLine(lines, lineLock, lineAvail);
            if (line == s_exitCommand) {
                break;
            }
            std::vector<orvik::String> fields = SplitRequestLine(std::move(line));
            if (fields.empty()) {
                continue;
            }
            if (fields.size() < 2) {
                PrinterProcess::SendErrorResponse(fields, PrinterProcess::RESULT_BAD_REQUEST);
                continue;
            }
            const std::string method = fields[1];
            const auto entry = commandTable.find(method);
            if (entry == commandTable.end()) {
                PrinterProcess::SendErrorResponse(fields, PrinterProcess::RESULT_BAD_REQUEST);
                continue;
            }
            PushRequest(Request(entry->second, std::move(fields)),
                        IsPriorityHandler(entry->second) ? priorityQueue : normalQueue, requestLock,
                        requestAvail);
        } catch (...) {
            ORVIK_LOG(DescribeCurrentException());
        }
    }
    PushRequest(Request(), priorityQueue, requestLock, requestAvail);
    worker.join();
}

void doRequest(RequestQueue& priorityQueue, RequestQueue& normalQueue, std::mutex& requestLock,
               std::condition_variable& requestAvail) {
    for (;;) {
        try {
            const Request request =
                TakeRequest(priorityQueue, normalQueue, requestLock, requestAvail);
            if (request.first == nullptr) {
                return;
            }
            try {
                request.first(request.second);
            } catch (long code) {
                PrinterProcess::SendErrorResponse(request.second, code);
                ORVIK_LOG(FormatString("error: #0x%02lX", code));
            } catch (...) {
                PrinterProcess::SendErrorResponse(request.second,
                                                  PrinterProcess::RESULT_UNKNOWN_ERROR);
                ORVIK_LOG("unknown error occurred.");
            }
        } catch (long code) {
            ORVIK_LOG(FormatString("error: #0x%02lX", code));
        } catch (...) {
            ORVIK_LOG(DescribeCurrentException());
        }
    }
}
