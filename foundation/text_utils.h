// Narrow text helpers: bounded formatting, search and replace, and the
// compact local date and time stamps.
#pragma once

#include <string>

// printf rules into a work area of 5000 characters. A longer result is cut to
// its first 4999 characters; a formatter error gives the empty text.
std::string FormatFixed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether part occurs in text.
bool Contains(const std::string& text, const std::string& part);

// Replaces each occurrence of from by to, left to right, searching on after
// the inserted text, and returns text. Leaves text unchanged when it is
// empty, when from or to is null, when from is empty (nothing to find) or
// when from and to are equal.
std::string& ReplaceAll(std::string& text, const char* from, const char* to);

// The local date as YYYYMMDD, the time as hhmmss, and both as YYYYMMDDhhmmss.
std::string GetDateString();
std::string GetTimeString();
std::string GetDateTimeString();
