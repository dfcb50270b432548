// Shared by the page-printer tests: synthetic raster content and the Python
// reference decoders in decoders/.
#pragma once

#include <string>
#include <vector>

namespace pagetest {

using Bytes = std::vector<unsigned char>;

// Kinds of synthetic raster content.
enum class Content { kFlat, kGradient, kText, kRandom };
const char* ContentName(Content content);

// lines x width pixels of bytesPerPixel bytes, top line first, unpadded;
// seed varies the random and text-like content.
std::vector<Bytes> MakeLines(Content content, int width, int lines, int bytesPerPixel,
                             unsigned int seed);

// One page of raster lines; each line's extent is 0 to its size in pixels.
using Page = std::vector<Bytes>;

// Runs the checked job through the page-printer entries, from init job to
// release, with lines of bytesPerPixel bytes; stops at the first failure,
// which the test reports. What the printer took is the caller's to read.
void RunPageJob(const std::vector<Page>& pages, int bytesPerPixel);

// The events the Python job reader finds in a job stream, one a line.
std::vector<std::string> ReadJob(const Bytes& job);

// Runs the main() of decoders/<module>.py on input; its standard output.
std::string RunDecoder(const std::string& module, const std::string& input);

std::string Hex(const Bytes& bytes);
Bytes FromHex(const std::string& hex);
// Splits text at separator; an empty text gives no pieces.
std::vector<std::string> Split(const std::string& text, char separator);

}  // namespace pagetest
