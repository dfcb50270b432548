// Formatting loops shared by the narrow and wide printf-style helpers of the
// text type and the logger.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace orvik {

// The largest room, in wide characters, that a wide formatting loop tries;
// a formatter that still fails then is taken to fail for good.
constexpr size_t kMaxWideFormatRoom = 524288;

// Narrow printf rules into a buffer measured first. Raises std::logic_error
// when the formatter reports an error.
std::string FormatNarrowV(const char* format, va_list arguments);

// Wide printf rules into a room that starts at initialRoom and doubles while
// the formatter fails; the last room tried is kMaxWideFormatRoom itself. Sets result and returns
// true, or leaves result empty and returns false when no room was enough.
bool FormatWideV(std::wstring& result, size_t initialRoom, const wchar_t* format,
                 va_list arguments);

}  // namespace orvik
