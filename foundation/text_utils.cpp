// FormatFixed, Contains, ReplaceAll and the compact date and time stamps.
#include "foundation/text_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/date_time.h"

namespace {

// Results are built in fixed stack buffers, this one for FormatFixed and smaller ones for the
// stamps, then copied into the returned string.
constexpr size_t kFixedWorkArea = 5000;

}  // namespace

std::string FormatFixed(const char* format, ...) {
    char buffer[kFixedWorkArea];
    va_list arguments;
    va_start(arguments, format);
    // The return value is the untruncated length: a 6000-character result gives 6000, not an
    // error, while the buffer holds 4999 characters and a zero.
    const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return written < 0 ? std::string() : std::string(buffer);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// from and to must not point into text, whose storage changes during the loop.
std::string& ReplaceAll(std::string& text, const char* from, const char* to) {
    // An empty from would match at every position and the loop would never end.
    if (text.empty() || from == nullptr || to == nullptr || *from == '\0' ||
        std::strcmp(from, to) == 0) {
        return text;
    }
    const size_t fromLength = std::strlen(from);
    const size_t toLength = std::strlen(to);
    // Skipping the inserted text ensures an end when to contains from: "a" to "aa" turns "aba"
    // into "aabaa".
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + toLength)) {
        text.replace(at, fromLength, to, toLength);
    }
    return text;
}

std::string GetDateString() {
    const DateTime now = DateTime::Now();
    char text[32];
    // Zero padding keeps the fields apart: 2 March 2024 gives 20240302.
    std::snprintf(text, sizeof text, "%d%02d%02d", now.year, now.month, now.day);
    return text;
}

std::string GetTimeString() {
    const DateTime now = DateTime::Now();
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d", now.hour, now.minute, now.second);
    return text;
}

std::string GetDateTimeString() {
    // One reading of the clock, so the date and the time cannot straddle midnight.
    const DateTime now = DateTime::Now();
    char text[48];
    std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    return text;
}
