// The virtual printers' log: one JSON object a line for every byte that
// crosses a node, every open, close and ioctl, the commands the printer
// understood and the faults it applied. Tests read it to see what the host
// sent.
#pragma once

#include <picojson.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tools/vprinter/bytes.h"

namespace vprinter {

class ByteLog {
public:
    // An empty path logs nothing. Throws std::runtime_error when the file
    // cannot be opened.
    explicit ByteLog(const std::string& path);

    // Writes {"t": monotonic seconds, "node": "lpN", "ev": event, ...fields}
    // and flushes, so a reader sees the line at once.
    void Write(int node, const std::string& event, picojson::object fields = {});
    // The same for a printer named otherwise (a network printer's address).
    void Write(const std::string& node, const std::string& event, picojson::object fields = {});

    // A transfer: "dir" is "h2p" (host to printer) or "p2h"; "data" in hex.
    void Transfer(int node, const std::string& event, const char* direction, const uint8_t* data,
                  size_t size);

private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> file_;
};

}  // namespace vprinter
