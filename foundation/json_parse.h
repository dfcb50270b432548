// The one JSON parser for text from outside the process (request arguments,
// settings.json, model_info.json): picojson with a bound on nesting.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <string>

// How deeply arrays and objects may nest, counted together: the array limit
// of picojson's own parser, so every document it took before is still taken.
constexpr std::size_t kJsonNestingLimit = 100;

// Parses text, which must hold exactly one JSON value with nothing but
// blanks around it, into out. Gives an empty text on success, else a short
// error (a fixed message and the line and byte where the parse stopped, never
// a copy of the input). On an error out holds what was built before it: the
// value up to a syntax error, or the whole value when text follows it. A
// container opened beyond kJsonNestingLimit is an error at that point, so
// the parse (and the value it builds) never nests deeper. Raises
// std::overflow_error for a number beyond a double, as picojson does.
std::string ParseJson(picojson::value& out, const std::string& text);
