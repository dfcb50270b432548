// The printf-style formatting loops behind FormatString and String::Format.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "foundation/format_private.h"

namespace orvik {

std::string FormatNarrowV(const char* format, va_list arguments) {
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0) {
        throw std::logic_error("format error");
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    va_list writing;
    va_copy(writing, arguments);
    std::vsnprintf(buffer.data(), buffer.size(), format, writing);
    va_end(writing);
    return std::string(buffer.data());
}

bool FormatWideV(std::wstring& result, size_t initialRoom, const wchar_t* format,
                 va_list arguments) {
    // vswprintf cannot tell "too small" from an encoding error, so the room
    // grows only up to a cap rather than until memory runs out; the last
    // attempt is the cap itself, so every result that fits it comes out.
    for (size_t room = std::min(initialRoom, kMaxWideFormatRoom);;
         room = std::min(room * 2, kMaxWideFormatRoom)) {
        std::vector<wchar_t> buffer(room);
        va_list attempt;
        va_copy(attempt, arguments);
        const int written = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (written >= 0) {
            result.assign(buffer.data());
            return true;
        }
        if (room == kMaxWideFormatRoom) {
            break;
        }
    }
    result.clear();
    return false;
}

}  // namespace orvik
