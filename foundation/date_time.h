// The local date and time as a record and as the text of log lines.
#pragma once

#include <ctime>
#include <string>

struct DateTime {
    int year;    // full year
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 60

    DateTime();
    explicit DateTime(const struct tm& local);

    // Reads time() and converts it with the re-entrant local-time conversion.
    static DateTime Now();
    // "%02d/%02d/%02d %02d:%02d:%02d", year in full.
    std::string ToString() const;
    std::wstring ToWString() const;
};

// Local broken-down time into the caller's record; returns 0.
int localtime_s(struct tm* result, const time_t* time);
