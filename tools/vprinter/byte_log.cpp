// JSON-lines writer of the virtual printers' traffic.
#include "tools/vprinter/byte_log.h"

#include <ctime>
#include <stdexcept>

namespace vprinter {

ByteLog::ByteLog(const std::string& path) {
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "a"));
    if (!file_) throw std::runtime_error("cannot open the log " + path);
}

void ByteLog::Write(int node, const std::string& event, picojson::object fields) {
    if (!file_) return;
    // The same clock as Python's time.monotonic(), so tests can relate
    // their own moments to the log's.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    fields["t"] = picojson::value(static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
    fields["node"] = picojson::value("lp" + std::to_string(node));
    fields["ev"] = picojson::value(event);
    const std::string line = picojson::value(fields).serialize() + "\n";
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
