// The control channel of the virtual printers: a Unix stream socket that
// takes one JSON request a line and answers one JSON line. Requests:
//   {"op":"ping"}
//   {"op":"attach","node":N,"description":{...}} or "description_file":path
//   {"op":"detach","node":N[,"error":"ENODEV"|"EIO"]}
//   {"op":"fault","node":N,"fault":{"mode":...}}
//   {"op":"clear_faults","node":N}
//   {"op":"update","node":N,"changes":{...}}  top-level description keys
//   {"op":"state","node":N}
//   {"op":"quit"}
// Answers: {"ok":true[,"state":...]} or {"ok":false,"error":text}.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/vprinter/usb_bus.h"

namespace vprinter {

class ControlServer {
public:
    // Listens on path (replacing a stale socket file); throws std::runtime_error.
    ControlServer(const std::string& path, UsbBus& bus);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    int ListenFd() const { return listenFd_; }
    std::vector<int> ClientFds() const;

    void Accept();
    // Reads what a client sent and answers its complete lines; a client that
    // hung up is dropped.
    void Serve(int fd);

    bool QuitRequested() const { return quit_; }

    // Answers one request line (no I/O).
    std::string Handle(const std::string& line);

private:
    std::string path_;
    UsbBus& bus_;
    int listenFd_ = -1;
    std::map<int, std::string> clients_;  // descriptor -> bytes of an unfinished line
    bool quit_ = false;
};

}  // namespace vprinter
