// A client of the virtual USB printers (tools/vprinter) for sandboxed tests
// and benchmarks: starts the vprinter process on /dev/usb, sends requests to
// its control socket and reads its byte log. It mounts over the machine's
// device directory, so it runs only inside the sandbox.
#pragma once

#include <picojson.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace commfakes {

class VirtualUsb {
public:
    // The default packet-mode printer: model "ORVIK-T54", serial "XAB1234567".
    static picojson::object DefaultPrinter();
    // True inside tools/sandbox/orvik-sandbox.
    static bool InsideSandbox();

    VirtualUsb(std::string executable, std::string mountPoint = "/dev/usb");
    ~VirtualUsb();
    VirtualUsb(const VirtualUsb&) = delete;
    VirtualUsb& operator=(const VirtualUsb&) = delete;

    // Starts the process and connects; false with the reason in *error.
    bool Start(std::string* error);

    // One control request; the answer object. Throws std::runtime_error when
    // the printer refuses it.
    picojson::object Request(const picojson::object& request);
    void Attach(int node, const picojson::object& description);
    // Unplugs lpN: the node disappears, open handles answer ENODEV.
    void Detach(int node);
    void Fault(int node, const picojson::object& rule);
    void ClearFaults(int node);
    void Update(int node, const picojson::object& changes);
    picojson::object State(int node);

    // The byte log so far, one object a line.
    std::vector<picojson::object> Log() const;
    // (letters, channel) of every command the printer took on the node.
    std::vector<std::pair<std::string, std::string>> Commands(int node) const;
    // Opens of the node that the printer answered EBUSY.
    int BusyOpens(int node) const;

    const std::string& MountPoint() const { return m_mountPoint; }

private:
    std::string m_executable;
    std::string m_mountPoint;
    std::string m_workDir;
    pid_t m_process = -1;
    int m_socket = -1;
    std::string m_pending;
};

}  // namespace commfakes
