// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for binary printer
// data carried inside JSON.
#pragma once

#include <string>
#include <vector>

// Encodes the bytes from offset; count, when given, limits the piece and is
// set to the number of bytes actually encoded.
std::string Base64Encode(const std::vector<char>& data, unsigned int offset, unsigned int* count);
// Drops at most two trailing "=" and replaces output with the decoded bytes;
// a character outside the alphabet, or a length of 4k+1, raises
// boost::archive::iterators::dataflow_exception and leaves output as it was.
void Base64Decode(const std::string& text, std::vector<char>& output);
