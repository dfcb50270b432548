// JSON numbers of request objects as printer bytes: a missing key or another
// type raises picojson's type error (the request worker answers 153), and a
// value with no int is refused rather than converted.
#pragma once

#include <picojson.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace OVLumo {

// The key's number; std::runtime_error when the key is missing or no number.
inline double RequireJsonNumber(const picojson::object& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::runtime_error("missing key " + key);
    }
    return found->second.get<double>();
}

// Truncation toward zero; false when the result lies outside int.
inline bool TruncateToInt(double value, int& out) {
    const double truncated = std::trunc(value);
    if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
        return false;
    }
    out = static_cast<int>(truncated);
    return true;
}

}  // namespace OVLumo
