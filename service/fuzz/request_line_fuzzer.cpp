// Fuzzes the reading of one request line: the split at commas with the
// percent-decoding of each field, against a plain walk of the same text, and
// the answer-ID rule over field 0, and the answer that carries field 0 and
// the method name as texts, which must be UTF-8. Lines run well past 4096
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "foundation/tests/capture_stream.h"
#include "foundation/text.h"
#include "service/printer_process.h"
#include "service/request_pipeline.h"

namespace {

// The fields as the rule states it: text between commas, a trailing comma
// adding none.
std::vector<std::string> PlainFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < line.size()) {
        const size_t comma = line.find(',', start);
        const size_t end = comma == std::string::npos ? line.size() : comma;
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<orvik::String> fields = SplitRequestLine(line);
    const std::vector<std::string> plain = PlainFields(line);
    if (fields.size() != plain.size()) {
        std::abort();
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!(fields[i] == orvik::String::UrlDecode(plain[i]))) {
            std::abort();
        }
    }
    if (fields.empty()) {
        return 0;
    }
    // The answer waits in the output queue; the writer never runs here.
    orvik::Console::Response(fields[0], fields.size() > 1 ? fields[1] : orvik::String(), 153);
    for (const std::string& answer : ConsoleTestPeer::TakeSerialised()) {
        if (!orvik::IsWellFormedUtf8(answer)) {
            std::abort();
        }
    }
    // A number answer is a 32-bit int widened with its sign; anything else
    // leaves as one of the two documented exceptions.
    try {
        const std::uint64_t id = PrinterProcess::ToResponseId(fields[0]);
        const auto narrowed = static_cast<std::int32_t>(static_cast<std::uint32_t>(id));
        if (static_cast<std::uint64_t>(static_cast<std::int64_t>(narrowed)) != id) {
            std::abort();
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
