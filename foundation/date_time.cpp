// DateTime: the local time as a record and as log-line text.
#include "foundation/date_time.h"

#include <cstdio>
#include <cwchar>

// The current time passes through a tm into the record, whose fields the two text methods print in
// one shared layout. The tm constructor shifts the offsets: tm_year 125 and tm_mon 0 become 2025
// and 1.
DateTime::DateTime() : year(0), month(0), day(0), hour(0), minute(0), second(0) {}

DateTime::DateTime(const struct tm& local)
    : year(local.tm_year + 1900),
      month(local.tm_mon + 1),
      day(local.tm_mday),
      hour(local.tm_hour),
      minute(local.tm_min),
      second(local.tm_sec) {}

DateTime DateTime::Now() {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_s(&local, &now);
    return DateTime(local);
}

std::string DateTime::ToString() const {
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return text;
}

std::wstring DateTime::ToWString() const {
    wchar_t text[64];
    // The size is counted in wide characters, not bytes.
    std::swprintf(text, sizeof text / sizeof text[0], L"%02d/%02d/%02d %02d:%02d:%02d", year, month,
                  day, hour, minute, second);
    return text;
}

int localtime_s(struct tm* result, const time_t* time) {
    // The arguments swap places here, and the result lands in the caller's record rather than a
    // shared static one.
    localtime_r(time, result);
    return 0;
}
