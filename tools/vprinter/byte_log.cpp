// JSON-lines writer of the virtual printers' traffic.
#include "tools/vprinter/byte_log.h"

#include <chrono>
#include <stdexcept>

namespace vprinter {

// Appends the printers' traffic to a file, one JSON object a line. Transfer() and the Write() for
// node numbers both end in the Write() for named nodes, which adds the common fields. With an
// empty path file_ stays null and writing does nothing.
ByteLog::ByteLog(const std::string& path) {
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "a"));
    if (!file_) throw std::runtime_error("cannot open the log " + path);
}

void ByteLog::Write(int node, const std::string& event, picojson::object fields) {
    Write("lp" + std::to_string(node), event, std::move(fields));
}

void ByteLog::Write(const std::string& node, const std::string& event, picojson::object fields) {
    if (!file_) return;
    // steady_clock reads CLOCK_MONOTONIC, as Python's time.monotonic() does,
    // so tests can relate their own moments to the log's.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The common fields are set last, so they replace any the caller passed under the same names.
    fields["t"] = picojson::value(std::chrono::duration<double>(now).count());
    fields["node"] = picojson::value(node);
    fields["ev"] = picojson::value(event);
    const std::string line = picojson::value(fields).serialize() + "\n";
    // The line goes out in one call with its newline, then is flushed for readers of the growing
    // file.
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

void ByteLog::Transfer(int node, const std::string& event, const char* direction,
                       const uint8_t* data, size_t size) {
    picojson::object fields;
    fields["dir"] = picojson::value(direction);
    fields["data"] = picojson::value(ToHex(data, size));
    Write(node, event, std::move(fields));
}

}  // namespace vprinter
