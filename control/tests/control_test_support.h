// Helpers shared by the control object's tests: printer keys of their own,
// status replies and printer replies as bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tests/status_reply_builder.h"

namespace controltest {

using Bytes = std::vector<unsigned char>;

// A printer key of the running case: cache entries live for the process.
inline std::string KeyOf(const std::string& suffix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name() + " " + suffix;
}

inline Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// "@BDC PS\r\n" followed by the text.
inline Bytes PsReply(const std::string& text) {
    return ToBytes("@BDC PS\r\n" + text);
}

// A status reply with the status byte and, when given, the serial number.
inline Bytes StatusBytes(int status, const std::string& serial = "") {
    StatusReplyBuilder builder;
    builder.Field(1, {static_cast<unsigned char>(status)});
    if (!serial.empty()) builder.TextField(31, serial);
    return builder.Bytes();
}

}  // namespace controltest
