// The log text for an exception caught at a thread boundary.
#pragma once

#include <string>

// Call only inside a catch block. "error: %s" with the text of a
// std::exception, "unknown error occurred." for anything else. Raises only
// what the formatter raises.
std::string DescribeCurrentException();
