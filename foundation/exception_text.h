// The log text for an exception caught at a thread boundary.
#pragma once

#include <new>
#include <string>

#include "foundation/logger.h"

// Call only inside a catch block. "error: %s" with the text of a
// std::exception, "unknown error occurred." for anything else. Raises only
// what the formatter raises.
std::string DescribeCurrentException();

// "memory error: %s" with the text of the allocation failure.
std::string DescribeMemoryError(const std::bad_alloc& error);

// ORVIK_LOG for the places that must not raise, a thread's last catch block
// above all: when memory is too short even for the message's text, the line
// is lost instead.
#define ORVIK_LOG_OR_DROP(message) \
    do {                           \
        try {                      \
            ORVIK_LOG(message);    \
        } catch (...) {            \
        }                          \
    } while (false)
