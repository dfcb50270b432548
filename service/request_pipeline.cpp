// The request pipeline between standard input and the command handlers.
#include "service/request_pipeline.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "foundation/exception_text.h"
#include "foundation/logger.h"
#include "foundation/string_tokenizer.h"
#include "service/printer_process.h"

const std::string s_exitCommand = "Exit";

namespace {

// What one read from a pipe of the default size gives at most.
constexpr size_t kReadBlockSize = 65536;

enum class InputWait { kReady, kStop, kFailed };

// The descriptors a wait for input watches: the stop descriptors first,
// the input last.
std::vector<pollfd> WatchedForInput(int input, const std::vector<int>& stopDescriptors) {
    std::vector<pollfd> watched;
    for (const int descriptor : stopDescriptors) {
        watched.push_back({descriptor, POLLIN, 0});
    }
    watched.push_back({input, POLLIN, 0});
    return watched;
}

// Waits until the input (last of watched) can be read or one of the stop
// descriptors before it is ready; a stop wins.
InputWait WaitForInput(std::vector<pollfd>& watched) {
    for (;;) {
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return InputWait::kFailed;
        }
        for (size_t stop = 0; stop + 1 < watched.size(); ++stop) {
            if (watched[stop].revents != 0) {
                return InputWait::kStop;
            }
        }
        if (watched.back().revents != 0) {
            return InputWait::kReady;
        }
    }
}

bool IsExitLine(const std::string& line) {
    return line.compare(0, s_exitCommand.size(), s_exitCommand) == 0;
}

// The line being read: its bytes so far, or, once it could not be held,
// nothing while the rest of it up to its newline is skipped.
struct PendingLine {
    std::string bytes;
    bool skipping = false;
};

// Whether the line that pending begins, continued by [begin, end), begins
// with "Exit"; looks at its first bytes only, so needs no room for the line.
bool BeginsWithExit(const std::string& pending, const char* begin, const char* end) {
    std::string head = pending.substr(0, s_exitCommand.size());
    head.append(begin,
                std::min(static_cast<size_t>(end - begin), s_exitCommand.size() - head.size()));
    return IsExitLine(head);
}

enum class Gathered { kHeld, kDropped, kDroppedExit };

// Adds [begin, end) to the line. A line that memory cannot hold is dropped
// whole, with one log line, and its memory given back; told apart is one
// that begins with "Exit", which still ends the reading.
Gathered Gather(PendingLine& pending, const char* begin, const char* end) {
    try {
        pending.bytes.append(begin, end);
        return Gathered::kHeld;
    } catch (const std::bad_alloc& error) {
        const bool exit = BeginsWithExit(pending.bytes, begin, end);
        std::string().swap(pending.bytes);
        ORVIK_LOG_OR_DROP(DescribeMemoryError(error));
        return exit ? Gathered::kDroppedExit : Gathered::kDropped;
    }
}

// Queues the whole line; one that finds no room in the queue is dropped
// with one log line.
void QueueWholeLine(PendingLine& pending, LineQueue& lines, std::mutex& lineLock,
                    std::condition_variable& lineAvail) {
    try {
        QueueLine(std::move(pending.bytes), lines, lineLock, lineAvail);
    } catch (const std::bad_alloc& error) {
        ORVIK_LOG_OR_DROP(DescribeMemoryError(error));
    }
    pending.bytes.clear();
}

// Queues every line that a newline in the block ends, the first one begun
// by pending; leaves the rest of the block in pending. False at an "Exit"
// line, which ends the reading, also at one too long to be held.
bool QueueWholeLines(const char* block, size_t size, PendingLine& pending, LineQueue& lines,
                     std::mutex& lineLock, std::condition_variable& lineAvail) {
    const char* const end = block + size;
    const char* begin = block;
    while (const void* found = std::memchr(begin, '\n', static_cast<size_t>(end - begin))) {
        const char* const newline = static_cast<const char*>(found);
        if (pending.skipping) {
            pending.skipping = false;
        } else {
            const Gathered gathered = Gather(pending, begin, newline);
            if (gathered == Gathered::kDroppedExit ||
                (gathered == Gathered::kHeld && IsExitLine(pending.bytes))) {
                return false;
            }
            if (gathered == Gathered::kHeld) {
                QueueWholeLine(pending, lines, lineLock, lineAvail);
            }
        }
        begin = newline + 1;
    }
    if (!pending.skipping) {
        const Gathered gathered = Gather(pending, begin, end);
        if (gathered == Gathered::kDroppedExit) {
            return false;
        }
        pending.skipping = gathered == Gathered::kDropped;
    }
    return true;
}

// Session starts and ends overtake waiting requests so that a session is
// never left running behind a long queue, and still run at stop. Told by the
// handler, so a table row of another name cannot gain or lose the priority.
bool IsPriorityHandler(RequestHandler handler) {
    return handler == PrinterProcess::StartPrinter || handler == PrinterProcess::EndPrinter;
}

// Fields that name a file the handler writes, by handler. One that decoded
// to a zero byte or to bytes that are not UTF-8 would name another file than
// the client's (cut at the zero, or without the dropped bytes).
struct FileNameField {
    RequestHandler handler;
    size_t index;
};
const FileNameField kFileNameFields[] = {{PrinterProcess::GetServiceDataFile, 3}};

RequestHandler RefuseUnplainFileNames(RequestHandler handler, const std::vector<bool>& plainText) {
    for (const FileNameField& field : kFileNameFields) {
        if (field.handler == handler && field.index < plainText.size() && !plainText[field.index]) {
            return PrinterProcess::RefuseFileName;
        }
    }
    return handler;
}

// Threads may run out for a while (the limit counts every process of the
// user): without a worker the request is answered as one whose handler
// failed, and the next one tries again.
bool StartWorker(std::thread& worker, RequestQueue& priorityQueue, RequestQueue& normalQueue,
                 std::mutex& requestLock, std::condition_variable& requestAvail) {
    try {
        worker = std::thread(doRequest, std::ref(priorityQueue), std::ref(normalQueue),
                             std::ref(requestLock), std::ref(requestAvail));
        return true;
    } catch (...) {
        ORVIK_LOG(DescribeCurrentException() + " (no request worker)");
        return false;
    }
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

void QueueLine(std::string line, LineQueue& lines, std::mutex& lineLock,
               std::condition_variable& lineAvail) {
    {
        std::lock_guard<std::mutex> guard(lineLock);
        lines.push(std::move(line));
    }
    lineAvail.notify_one();
}

void ReadRequestLines(int input, const std::vector<int>& stopDescriptors, LineQueue& lines,
                      std::mutex& lineLock, std::condition_variable& lineAvail) {
    std::vector<char> block(kReadBlockSize);
    PendingLine pending;
    std::vector<pollfd> watched = WatchedForInput(input, stopDescriptors);
    for (;;) {
        const InputWait wait = WaitForInput(watched);
        if (wait == InputWait::kStop) {
            return;
        }
        ssize_t count = -1;
        if (wait == InputWait::kReady) {
            count = ::read(input, block.data(), block.size());
            // Interrupted, or a non-blocking input another reader emptied.
            if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
        }
        if (count <= 0) {
            // The end of input, or an error read as one: what is left is the
            // last line.
            if (!pending.bytes.empty() && !IsExitLine(pending.bytes)) {
                QueueWholeLine(pending, lines, lineLock, lineAvail);
            }
            return;
        }
        if (!QueueWholeLines(block.data(), static_cast<size_t>(count), pending, lines, lineLock,
                             lineAvail)) {
            return;
        }
    }
}

std::vector<orvik::String> SplitRequestLine(std::string line) {
    std::vector<bool> plainText;
    return SplitRequestLine(std::move(line), plainText);
}

std::vector<orvik::String> SplitRequestLine(std::string line, std::vector<bool>& plainText) {
    StringTokenizer tokenizer(std::move(line), ",");
    const size_t count = static_cast<size_t>(tokenizer.CountTokens());
    std::vector<orvik::String> fields;
    fields.reserve(count);
    plainText.assign(count, false);
    while (tokenizer.HasMoreTokens()) {
        bool plain = false;
        fields.push_back(orvik::String::UrlDecode(tokenizer.NextToken(), plain));
        plainText[fields.size() - 1] = plain;
    }
    return fields;
}

void Parser(LineQueue& lines, std::mutex& lineLock, std::condition_variable& lineAvail,
            const CommandTable& commandTable) {
    RequestQueue priorityQueue;
    RequestQueue normalQueue;
    std::mutex requestLock;
    std::condition_variable requestAvail;
    std::thread worker;
    StartWorker(worker, priorityQueue, normalQueue, requestLock, requestAvail);
    std::vector<bool> plainText;
    for (;;) {
        try {
            std::string line = TakeLine(lines, lineLock, lineAvail);
            if (line == s_exitCommand) {
                break;
            }
            std::vector<orvik::String> fields = SplitRequestLine(std::move(line), plainText);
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
            if (!worker.joinable() &&
                !StartWorker(worker, priorityQueue, normalQueue, requestLock, requestAvail)) {
                PrinterProcess::SendErrorResponse(fields, PrinterProcess::RESULT_UNKNOWN_ERROR);
                continue;
            }
            PushRequest(
                Request(RefuseUnplainFileNames(entry->second, plainText), std::move(fields)),
                IsPriorityHandler(entry->second) ? priorityQueue : normalQueue, requestLock,
                requestAvail);
        } catch (...) {
            // Memory too short for a line's fields, say: the line is lost,
            // the next one may fit.
            ORVIK_LOG_OR_DROP(DescribeCurrentException());
        }
    }
    if (worker.joinable()) {
        PushRequest(Request(), priorityQueue, requestLock, requestAvail);
        worker.join();
    }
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
            ORVIK_LOG_OR_DROP(FormatString("error: #0x%02lX", code));
        } catch (...) {
            // Among them what the answer to a failed handler raised, memory
            // too short for its text included.
            ORVIK_LOG_OR_DROP(DescribeCurrentException());
        }
    }
}
