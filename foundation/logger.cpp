// The diagnostic line writer (standard error) and FormatString.
#include "foundation/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <iostream>
#include <type_traits>

#include "foundation/date_time.h"
#include "foundation/format_private.h"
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
constexpr size_t kEscapeBlock = 4096;

template <class Char>
bool IsControl(Char character) {
    const auto value = static_cast<std::make_unsigned_t<Char>>(character);
    return value < 0x20 || value == 0x7F;
}

// A message without control characters goes out as it is; one with them is
// escaped a block at a time, so that neither a long message nor one full of
// line feeds costs a copy or a write per character.
template <class Char>
void WriteEscaped(std::basic_ostream<Char>& stream, const std::basic_string<Char>& message) {
    if (std::none_of(message.begin(), message.end(), IsControl<Char>)) {
        stream << message;
        return;
    }
    Char block[kEscapeBlock];
    size_t used = 0;
    for (const Char character : message) {
        if (used + kEscapeLength > kEscapeBlock) {
            stream.write(block, static_cast<std::streamsize>(used));
            used = 0;
        }
        if (!IsControl(character)) {
            block[used++] = character;
            continue;
        }
        const auto value = static_cast<std::make_unsigned_t<Char>>(character);
        block[used++] = Char('\\');
        block[used++] = Char('x');
        block[used++] = Char(kHexDigits[value >> 4]);
        block[used++] = Char(kHexDigits[value & 0xF]);
    }
    stream.write(block, static_cast<std::streamsize>(used));
}

}  // namespace

void Logger::Write(const char* function, int line, const std::string& message) {
    try {
        std::lock_guard<std::mutex> guard(s_logLock);
        const std::string now = DateTime::Now().ToString();
        // A write that failed drops its line alone, not every later one.
        std::clog.clear();
        std::clog << GetProcessId() << '\t' << now << '\t' << (function ? function : "") << ':'
                  << line << '\t';
        WriteEscaped(std::clog, message);
        std::clog << std::endl;
    } catch (...) {
        // A log line is never worth failing the caller for.
    }
}

void Logger::Write(const char* function, int line, const std::wstring& message) {
    try {
        const std::wstring name = String(function ? function : "").ToWString();
        std::lock_guard<std::mutex> guard(s_logLock);
        const std::wstring now = DateTime::Now().ToWString();
        std::wclog.clear();
        std::wclog << GetProcessId() << L'\t' << now << L'\t' << name << L':' << line << L'\t';
        WriteEscaped(std::wclog, message);
        std::wclog << std::endl;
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
