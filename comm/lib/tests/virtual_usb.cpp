// The client of the virtual USB printers.
#include "comm/lib/tests/virtual_usb.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace commfakes {

namespace {

// Runs a printer simulator as a child process and drives it over a Unix stream socket, one JSON
// object per line each way. Start must succeed first: it makes the work directory, spawns the
// child and connects. The device operations then go through Request, which blocks for its answer,
// while Log reads the child's log file directly and Commands and BusyOpens filter its entries. The
// destructor undoes Start.
picojson::value Text(const std::string& text) {
    return picojson::value(text);
}
picojson::value Number(double value) {
    return picojson::value(value);
}

std::string LogPath(const std::string& workDir) {
    return workDir + "/bytes.log";
}

}  // namespace

picojson::object VirtualUsb::DefaultPrinter() {
    picojson::object status;
    status["state"] = Number(4);
    status["error"] = Number(0);
    picojson::object printer;
    printer["device_id"] =
        Text("MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:ORVIK-T54;CLS:PRINTER;DES:ORVIK-T54;ELG:1234;");
    printer["vid"] = Text("0xfe1d");
    printer["pid"] = Text("0x0A01");
    printer["bus"] = Number(3);
    printer["address"] = Number(7);
    printer["serial"] = Text("XAB1234567");
    printer["firmware"] = Text("AB12C3");
    printer["region"] = Text("03");
    printer["status"] = picojson::value(status);
    return printer;
}

// Only the exact value "1" counts; an unset variable or "true" gives false.
bool VirtualUsb::InsideSandbox() {
    const char* inside = std::getenv("ORVIK_SANDBOX");
    return inside != nullptr && std::strcmp(inside, "1") == 0;
}

VirtualUsb::VirtualUsb(std::string executable, std::string mountPoint)
    : m_executable(std::move(executable)), m_mountPoint(std::move(mountPoint)) {}

VirtualUsb::~VirtualUsb() {
    // Each guard tests a field's initial value, so a Start that stopped part way is undone only as
    // far as it got.
    if (m_socket >= 0) {
        close(m_socket);
    }
    // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
    // signal.
    if (m_process > 0) {
        kill(m_process, SIGTERM);
        int status = 0;
        // Blocks until the child has exited, which also reaps it, so the files below go after
        // their user has.
        waitpid(m_process, &status, 0);
    }
    if (!m_workDir.empty()) {
        unlink(LogPath(m_workDir).c_str());
        unlink((m_workDir + "/control.sock").c_str());
        // rmdir removes only an empty directory, hence the unlinks first.
        rmdir(m_workDir.c_str());
    }
}

bool VirtualUsb::Start(std::string* error) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/orvik-vusb-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *error = "mkdtemp failed";
        return false;
    }
    m_workDir = pattern;
    mkdir(m_mountPoint.c_str(), 0755);
    const std::string control = m_workDir + "/control.sock";
    int output[2];
    if (pipe(output) != 0) {
        *error = "pipe failed";
        return false;
    }
    m_process = fork();
    if (m_process == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        const std::string log = LogPath(m_workDir);
        execl(m_executable.c_str(), m_executable.c_str(), "--mount", m_mountPoint.c_str(),
              "--control", control.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. The pipe then closes without a line, and the parent
        // reports that the child did not start.
        _exit(127);
    }
    // While the parent held this write end, a child that died early would never produce end of
    // file and the read below would hang.
    close(output[1]);
    std::string line;
    char byte = 0;
    while (read(output[0], &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    close(output[0]);
    // connect is tried once, so the child must be listening before it prints this line.
    if (line != "ready") {
        *error = "vprinter did not start (" + m_executable + ")";
        return false;
    }
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and its last byte left alone, so the path stays terminated; it has 35
    // characters here.
    std::strncpy(address.sun_path, control.c_str(), sizeof(address.sun_path) - 1);
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = "cannot connect to " + control;
        return false;
    }
    return true;
}

picojson::object VirtualUsb::Request(const picojson::object& request) {
    std::string line = picojson::value(request).serialize() + "\n";
    // With MSG_NOSIGNAL a dead child causes an exception instead of a SIGPIPE that ends the test.
    // A short send also counts as failure.
    if (send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("control request not sent");
    }
    size_t end;
    // One recv may bring part of a line or more than one, so the rest stays in m_pending. With
    // {"ok":true} and a newline buffered, end is 11 and 12 bytes are erased.
    while ((end = m_pending.find('\n')) == std::string::npos) {
        char buffer[4096];
        ssize_t got = recv(m_socket, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            throw std::runtime_error("control socket closed");
        }
        m_pending.append(buffer, static_cast<size_t>(got));
    }
    picojson::value answer;
    std::string parseError = picojson::parse(answer, m_pending.substr(0, end));
    // Removed before the checks, so a bad answer is not taken for the next request's.
    m_pending.erase(0, end + 1);
    if (!parseError.empty() || !answer.is<picojson::object>()) {
        throw std::runtime_error("bad control answer");
    }
    const picojson::object& object = answer.get<picojson::object>();
    auto ok = object.find("ok");
    // A missing or non-boolean "ok" counts as a refusal too.
    if (ok == object.end() || !ok->second.is<bool>() || !ok->second.get<bool>()) {
        auto reason = object.find("error");
        throw std::runtime_error(reason == object.end() ? "refused" : reason->second.to_str());
    }
    return object;
}

void VirtualUsb::Attach(int node, const picojson::object& description) {
    Request({{"op", Text("attach")},
             {"node", Number(node)},
             {"description", picojson::value(description)}});
}

void VirtualUsb::Detach(int node) {
    Request({{"op", Text("detach")}, {"node", Number(node)}});
}

void VirtualUsb::Fault(int node, const picojson::object& rule) {
    Request({{"op", Text("fault")}, {"node", Number(node)}, {"fault", picojson::value(rule)}});
}

void VirtualUsb::ClearFaults(int node) {
    Request({{"op", Text("clear_faults")}, {"node", Number(node)}});
}

void VirtualUsb::Update(int node, const picojson::object& changes) {
    Request(
        {{"op", Text("update")}, {"node", Number(node)}, {"changes", picojson::value(changes)}});
}

picojson::object VirtualUsb::State(int node) {
    picojson::object answer = Request({{"op", Text("state")}, {"node", Number(node)}});
    // Without a "state" object in the answer, get throws.
    return answer["state"].get<picojson::object>();
}

// Rereads the whole file on each call; a missing file gives an empty list.
std::vector<picojson::object> VirtualUsb::Log() const {
    std::vector<picojson::object> entries;
    std::ifstream in(LogPath(m_workDir));
    for (std::string line; std::getline(in, line);) {
        picojson::value entry;
        // Skips lines that do not parse, such as one the running child has only half written.
        if (picojson::parse(entry, line).empty() && entry.is<picojson::object>()) {
            entries.push_back(entry.get<picojson::object>());
        }
    }
    return entries;
}

std::vector<std::pair<std::string, std::string>> VirtualUsb::Commands(int node) const {
    std::vector<std::pair<std::string, std::string>> commands;
    const std::string name = "lp" + std::to_string(node);
    for (picojson::object& entry : Log()) {
        // operator[] adds a null for a missing key, which reads as "null" and matches nothing
        // here. Node 0 is logged as "lp0".
        if (entry["ev"].to_str() == "command" && entry["node"].to_str() == name) {
            commands.emplace_back(entry["cmd"].to_str(), entry["channel"].to_str());
        }
    }
    return commands;
}

int VirtualUsb::BusyOpens(int node) const {
    int count = 0;
    const std::string name = "lp" + std::to_string(node);
    for (picojson::object& entry : Log()) {
        // Opens that failed with another error are not counted.
        if (entry["ev"].to_str() == "open" && entry["node"].to_str() == name &&
            entry["error"].to_str() == "EBUSY") {
            ++count;
        }
    }
    return count;
}

}  // namespace commfakes
