// The diagnostic line writer (standard error) and FormatString.
#include "foundation/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <iostream>
#include <type_traits>

#include "foundation/date_time.h"
#include "foundation/format_private.h"
#include "foundation/log_writer.h"
#include "foundation/text.h"

namespace orvik {

std::mutex Logger::s_logLock;

namespace {

long GetProcessId() {
    return static_cast<long>(::getpid());
}

// Messages carry text from outside (request fields, printer replies, file
// names): a line feed or a tab in one would forge a line or a field. Every
// character below 0x20 and 0x7F is written as "\x" and two lower-case
// hexadecimal digits.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kEscapeLength = 4;

template <class Char>
bool IsControl(Char character) {
    const auto value = static_cast<std::make_unsigned_t<Char>>(character);
    return value < 0x20 || value == 0x7F;
}

// The escaped message appended to the line.
template <class Char>
void AppendEscaped(std::basic_string<Char>& line, const std::basic_string<Char>& message) {
    if (std::none_of(message.begin(), message.end(), IsControl<Char>)) {
        line += message;
        return;
    }
    line.reserve(line.size() + message.size() + kEscapeLength);
    for (const Char character : message) {
        if (!IsControl(character)) {
            line.push_back(character);
            continue;
        }
        const auto value = static_cast<std::make_unsigned_t<Char>>(character);
        const Char escape[kEscapeLength] = {Char('\\'), Char('x'), Char(kHexDigits[value >> 4]),
                                            Char(kHexDigits[value & 0xF])};
        line.append(escape, kEscapeLength);
    }
}

std::wstring FormatWideLine(const std::wstring& function, int line, const std::wstring& message) {
    std::wstring text = std::to_wstring(GetProcessId()) + L'\t' + DateTime::Now().ToWString() +
                        L'\t' + function + L':' + std::to_wstring(line) + L'\t';
    AppendEscaped(text, message);
    text += L'\n';
    return text;
}

}  // namespace

std::string Logger::FormatLine(const char* function, int line, const std::string& message) {
    std::string text = std::to_string(GetProcessId()) + '\t' + DateTime::Now().ToString() + '\t' +
                       (function ? function : "") + ':' + std::to_string(line) + '\t';
    AppendEscaped(text, message);
    text += '\n';
    return text;
}

// Once the process has started the log's writer, a line goes to its queue
// and the caller never waits for the reader; before, and in tests, it goes
// to std::clog as it is written.
void Logger::Write(const char* function, int line, const std::string& message) {
    try {
        std::string text = FormatLine(function, line, message);
        if (LogWriter::Accept(text)) {
            return;
        }
        std::lock_guard<std::mutex> guard(s_logLock);
        // A write that failed drops its line alone, not every later one.
        std::clog.clear();
        std::clog.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::clog.flush();
    } catch (...) {
        // A log line is never worth failing the caller for.
    }
}

// The writer's queue holds bytes: a wide line goes there as UTF-8.
void Logger::Write(const char* function, int line, const std::wstring& message) {
    try {
        const std::wstring name = String(function ? function : "").ToWString();
        const std::wstring text = FormatWideLine(name, line, message);
        std::string bytes = WideToUtf8(text, "?");
        if (LogWriter::Accept(bytes)) {
            return;
        }
        std::lock_guard<std::mutex> guard(s_logLock);
        std::wclog.clear();
        std::wclog.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::wclog.flush();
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
