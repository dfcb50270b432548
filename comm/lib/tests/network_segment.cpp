// The client of the test rig's network printers.
#include "comm/lib/tests/network_segment.h"

#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "comm/lib/snmp.h"

namespace commfakes {

namespace {

// picojson builds a value from bool or double, among others, so a plain int would be ambiguous;
// host numbers become double here first.
picojson::value Number(double value) {
    return picojson::value(value);
}

// Drops the colons and raises a to f by their distance from 'a', so "02:4f:aa" becomes "024FAA".
// Other characters pass through unchanged.
std::string MacText(std::string mac) {
    std::string text;
    for (char c : mac) {
        if (c != ':') {
            text += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        }
    }
    return text;
}

}  // namespace

NetworkSegment::NetworkSegment(std::string peerNetwork, std::string vprinter,
                               std::string planDriver)
    : m_peerNetwork(std::move(peerNetwork)),
      m_vprinter(std::move(vprinter)),
      m_planDriver(std::move(planDriver)) {}

// The order matters. The segment ends when its standard input closes, so m_input is closed before
// waitpid, which would otherwise block forever. The work directory goes last, once no process is
// using it. Members that Start never set keep -1 or empty and are skipped, so a failed or missing
// start is cleaned up the same way.
NetworkSegment::~NetworkSegment() {
    if (m_socket >= 0) {
        close(m_socket);
    }
    if (m_input >= 0) {
        close(m_input);
    }
    if (m_process > 0) {
        int status = 0;
        waitpid(m_process, &status, 0);
    }
    if (!m_workDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_workDir, ignored);
    }
}

// Two conditions must hold: ORVIK_SANDBOX is exactly "1", and each interface is "lo" or begins
// with "orvik". A single "eth0" makes the answer false even with the variable set.
bool NetworkSegment::InPrivateNetwork() {
    const char* inside = std::getenv("ORVIK_SANDBOX");
    if (inside == nullptr || std::strcmp(inside, "1") != 0) {
        return false;
    }
    struct if_nameindex* links = if_nameindex();
    bool foreign = false;
    for (struct if_nameindex* link = links; link != nullptr && link->if_name != nullptr; ++link) {
        const std::string name = link->if_name;
        // rfind with position 0 matches only at the start of the name, so this is a prefix test.
        foreign = foreign || (name != "lo" && name.rfind("orvik", 0) != 0);
    }
    if_freenameindex(links);
    return !foreign;
}

// Only the side effect of the requests counts: values are freed unread and failures are ignored.
// The printers come from Start, so before it this does nothing.
void NetworkSegment::Warm() {
    for (const NetworkPrinter& printer : m_printers) {
        const std::string interpreter = std::string(snmpOidInterpreterDescription) + ".1";
        for (const char* oid : {snmpOidPrinterName, snmpOidPwgDeviceId, interpreter.c_str()}) {
            OVS_SNMP_VALUE value;
            if (snmpRequestOnce(printer.address.c_str(), 5000, oid, SNMP_PDU_GET, &value) == 0) {
                snmpFreeValue(&value);
            }
        }
    }
}

// Writes the plan, starts the segment as a child process, blocks until it prints its ready line,
// then connects to the control socket named there. On failure, whatever is already held in members
// is left to the destructor. Use one start per object: a second would overwrite the process,
// directory and descriptors the destructor releases.
bool NetworkSegment::Start(const SegmentPlan& plan, std::string* error) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/orvik-segment-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *error = "mkdtemp failed";
        return false;
    }
    m_workDir = pattern;
    std::vector<std::string> arguments;
    if (!plan.hosts.empty()) {
        picojson::object printers;
        for (const auto& [host, changes] : plan.hosts) {
            // JSON object keys are strings, so host 12 is stored under "12".
            printers[std::to_string(host)] = picojson::value(changes);
        }
        picojson::object file = {{"work", picojson::value(m_workDir + "/segment")},
                                 {"vprinter", picojson::value(m_vprinter)},
                                 {"printers", picojson::value(printers)}};
        const std::string path = m_workDir + "/plan.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the child can read it.
        std::ofstream(path) << picojson::value(file).serialize();
        arguments = {"/usr/bin/python3", m_planDriver, path};
    } else {
        arguments = {"/usr/bin/python3",
                     m_peerNetwork,
                     "segment",
                     "--work",
                     m_workDir + "/segment",
                     "--printers",
                     std::to_string(plan.printers),
                     "--vprinter",
                     m_vprinter};
    }
    if (!plan.description.empty()) {
        arguments.insert(arguments.end(), {"--description", plan.description});
    }
    if (!plan.community.empty()) {
        arguments.insert(arguments.end(), {"--community", plan.community});
    }
    for (int host : plan.responders) {
        arguments.insert(arguments.end(), {"--responder", std::to_string(host)});
    }
    for (const std::string& peer : plan.lprng) {
        arguments.insert(arguments.end(), {"--lprng", peer});
    }
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) {
        *error = "pipe failed";
        return false;
    }
    // A failed fork needs no check of its own: no writer remains on the output pipe, so the ready
    // line below comes back empty and is reported as a failed start.
    m_process = fork();
    if (m_process == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        // The child must drop its copy of input[1] in particular. While it held that write end,
        // its standard input would never reach end of file when the parent closes m_input.
        for (int fd : {input[0], input[1], output[0], output[1]}) {
            close(fd);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            // argv points into the strings of `arguments`, which stay alive and unchanged until
            // execv.
            argv.push_back(&argument[0]);
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    close(input[0]);
    // Without this close, the read loop would never see end of file if the child died before
    // printing its line.
    close(output[1]);
    m_input = input[1];
    std::string line;
    char byte = 0;
    while (read(output[0], &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    close(output[0]);
    picojson::value ready;
    if (!picojson::parse(ready, line).empty() || !ready.is<picojson::object>()) {
        *error = "the segment did not start: " + line;
        return false;
    }
    m_ready = ready.get<picojson::object>();
    for (const picojson::value& entry : m_ready["printers"].get<picojson::array>()) {
        picojson::object printer = entry.get<picojson::object>();
        m_printers.push_back({static_cast<int>(printer["host"].get<double>()),
                              printer["address"].to_str(), MacText(printer["mac"].to_str()),
                              printer["spool"].to_str()});
    }
    const std::string control = m_ready["control"].to_str();
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the structure keeps the path terminated, as the copy stops one byte short of the
    // array.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, control.c_str(), sizeof(address.sun_path) - 1);
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = "cannot connect to " + control;
        return false;
    }
    return true;
}

// Sends one JSON line and blocks until one answer line is there. Anything but an object with "ok"
// set to boolean true throws, with the text of "error" when there is one.
picojson::object NetworkSegment::Request(const picojson::object& request) {
    std::string line = picojson::value(request).serialize() + "\n";
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test. A partial send also counts as failure.
    if (send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("control request not sent");
    }
    size_t end;
    // recv may return part of a line or more than one. Bytes after the newline stay in m_pending
    // for the next call: with {"ok":true} and its newline, end is 11 and 12 bytes are removed.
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
    // The line is removed before it is judged, so a bad answer cannot be taken for the reply to
    // the next request.
    m_pending.erase(0, end + 1);
    if (!parseError.empty() || !answer.is<picojson::object>()) {
        throw std::runtime_error("bad control answer");
    }
    const picojson::object& object = answer.get<picojson::object>();
    auto ok = object.find("ok");
    if (ok == object.end() || !ok->second.is<bool>() || !ok->second.get<bool>()) {
        auto reason = object.find("error");
        throw std::runtime_error(reason == object.end() ? "refused" : reason->second.to_str());
    }
    return object;
}

// Like ClearFaults and Update, drops the answer; a refusal still reaches the caller as the
// exception from Request.
void NetworkSegment::Fault(int host, const picojson::object& rule) {
    Request({{"op", picojson::value("fault")},
             {"node", Number(host)},
             {"fault", picojson::value(rule)}});
}

void NetworkSegment::ClearFaults(int host) {
    Request({{"op", picojson::value("clear_faults")}, {"node", Number(host)}});
}

void NetworkSegment::Update(int host, const picojson::object& changes) {
    Request({{"op", picojson::value("update")},
             {"node", Number(host)},
             {"changes", picojson::value(changes)}});
}

// Reads the whole file again on each call. Lines that do not parse as an object are skipped, such
// as a last line caught half written. Without a log path in the ready line, or when the file
// cannot be opened, the result is empty.
std::vector<picojson::object> NetworkSegment::Log() const {
    std::vector<picojson::object> entries;
    auto path = m_ready.find("log");
    if (path == m_ready.end()) {
        return entries;
    }
    std::ifstream in(path->second.to_str());
    for (std::string line; std::getline(in, line);) {
        picojson::value entry;
        if (picojson::parse(entry, line).empty() && entry.is<picojson::object>()) {
            entries.push_back(entry.get<picojson::object>());
        }
    }
    return entries;
}

}  // namespace commfakes
