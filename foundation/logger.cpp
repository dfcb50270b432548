// The diagnostic line writer (standard error) and FormatString.
#include "foundation/logger.h"

#include <unistd.h>

#include <cstdarg>
#include <iostream>

#include "foundation/date_time.h"
#include "foundation/format_private.h"
#include "foundation/text.h"

namespace orvik {

std::mutex Logger::s_logLock;

namespace {

long GetProcessId() {
    return static_cast<long>(::getpid());
}

}  // namespace

void Logger::Write(const char* function, int line, const std::string& message) {
    try {
        std::lock_guard<std::mutex> guard(s_logLock);
        const std::string now = DateTime::Now().ToString();
        std::clog << GetProcessId() << '\t' << now << '\t' << (function ? function : "") << ':'
                  << line << '\t' << message << std::endl;
    } catch (...) {
        // A log line is never worth failing the caller for.
    }
}

void Logger::Write(const char* function, int line, const std::wstring& message) {
    try {
        const std::wstring name = String(function ? function : "").ToWString();
        std::lock_guard<std::mutex> guard(s_logLock);
        const std::wstring now = DateTime::Now().ToWString();
        std::wclog << GetProcessId() << L'\t' << now << L'\t' << name << L':' << line << L'\t'
                   << message << std::endl;
    } catch (...) {
        // As above.
    }
}

}  // namespace orvik

std::string FormatString(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string result;
    try {
        result = orvik::FormatNarrowV(format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
    return result;
}

std::wstring FormatString(const wchar_t* format, ...) {
    constexpr size_t kInitialRoom = 8;
    va_list arguments;
    va_start(arguments, format);
    std::wstring result;
    orvik::FormatWideV(result, kInitialRoom, format, arguments);
    va_end(arguments);
    return result;
}
