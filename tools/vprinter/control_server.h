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
#include <memory>
#include <string>
#include <vector>

#include "tools/vprinter/usb_bus.h"

namespace vprinter {

// The printers a control socket steers: the USB bus or the network face.
// Every operation throws std::invalid_argument for an unknown node or a
// request it cannot carry out.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    // request is the whole attach request, for keys beyond the description.
    virtual void Attach(int node, PrinterDescription description,
                        const picojson::object& request) = 0;
    virtual void Detach(int node, int error) = 0;
    virtual void AddFault(int node, const FaultRule& rule) = 0;
    virtual void ClearFaults(int node) = 0;
    virtual void Update(int node, const picojson::object& changes) = 0;
    virtual picojson::value State(int node) = 0;
    // Lets the printers act on what the request changed.
    virtual void Settle() = 0;
};

class ControlServer {
public:
    // Listens on path (replacing a stale socket file); throws std::runtime_error.
    ControlServer(const std::string& path, UsbBus& bus);
    ControlServer(const std::string& path, ControlTarget& target);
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
    void Listen();

    std::unique_ptr<ControlTarget> usbTarget_;  // the USB bus seen as a target
    std::string path_;
    ControlTarget& target_;
    int listenFd_ = -1;
    std::map<int, std::string> clients_;  // descriptor -> bytes of an unfinished line
    bool quit_ = false;
};

}  // namespace vprinter
