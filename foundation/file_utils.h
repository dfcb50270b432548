// Narrow-path file helpers: existence, copying, and reading a list of numbers.
#pragma once

#include <cstddef>
#include <string>

// Whether the path opens for input.
bool FileExists(const std::string& path);

// Copies every byte of source into destination (truncated). 1 when both
// opened and every byte was read and written; 0 otherwise, also when
// anything raised.
int CopyFile(const std::string& source, const std::string& destination);

// Reads white-space-separated words from the file and stores the atoi value
// of each, cut to a byte, into values, until the end of the file or until
// maximum values are stored. 1 when the file opened, 0 when it did not (then
// nothing is stored).
int ReadNumbers(const std::string& path, unsigned char* values, size_t maximum);
