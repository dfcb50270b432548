// The log text for an exception caught at a thread boundary.
#include "foundation/exception_text.h"

#include <exception>

#include "foundation/logger.h"

std::string DescribeCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        return FormatString("error: %s", error.what());
    } catch (...) {
        return "unknown error occurred.";
    }
}

std::string DescribeMemoryError(const std::bad_alloc& error) {
    return FormatString("memory error: %s", error.what());
}
