// The 64-bit integer a JSON number stands for, shared by the media codecs and
// the request handlers so that both accept the same range.
#pragma once

#include <cmath>

// Truncation toward zero; false when the result lies outside long long.
// -2^63 is a long long, 2^63 is not.
inline bool TruncateToInt64(double value, long long& out) {
    const double truncated = std::trunc(value);
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        return false;
    }
    out = static_cast<long long>(truncated);
    return true;
}
