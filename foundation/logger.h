// The one writer of diagnostic lines (standard error) and printf-style
// formatting into std::string.
#pragma once

#include <mutex>
#include <string>

namespace orvik {

class Logger {
public:
    // Writes "pid\tYYYY/MM/DD hh:mm:ss\tfunction:line\tmessage\n" as one
    // line. Each character of the message below 0x20 and 0x7F is written as
    // "\x" and two lower-case hexadecimal digits, so that one message is one
    // line of four fields. Never raises and never waits for the reader once
    // LogWriter runs (the process starts it): the line is then queued, and
    // dropped whole when the queue is full. Before that, the line is written
    // to std::clog and flushed under s_logLock (a leaf lock); a failed write
    // loses its own line only.
    static void Write(const char* function, int line, const std::string& message);
    // The same on std::wclog; to LogWriter as UTF-8.
    static void Write(const char* function, int line, const std::wstring& message);

    // The whole line as Write writes it, line feed included.
    static std::string FormatLine(const char* function, int line, const std::string& message);

    static std::mutex s_logLock;
};

}  // namespace orvik

// Logs under the calling function's own name and the current source line.
#define ORVIK_LOG(message) ::orvik::Logger::Write(__func__, __LINE__, (message))

// printf rules, measured first, never truncated; std::logic_error when the
// formatter reports an error.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Wide printf rules; the empty text when the result needs more than 524288
// characters or the formatter keeps failing.
std::wstring FormatString(const wchar_t* format, ...);
