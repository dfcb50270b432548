// The one JSON parser for text from outside the process (request arguments,
// settings.json, model_info.json): picojson with a bound on nesting.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <string>

// How deeply arrays and objects may nest, counted together: the array limit
// of picojson's own parser, so every document it took before is still taken.
constexpr std::size_t kJsonNestingLimit = 100;

// Parses text into out as picojson::parse does: an empty result on success,
// else the error text, with out holding what was built before the error. A
// container opened beyond kJsonNestingLimit is an error at that point, so the
// parse (and the value it builds) never nests deeper. Raises
// std::overflow_error for a number beyond a double, as picojson does.
std::string ParseJson(picojson::value& out, const std::string& text);
