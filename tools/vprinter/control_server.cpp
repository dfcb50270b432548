// The control socket and its requests.
#include "tools/vprinter/control_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vprinter {
namespace {

// Turns request lines from Unix socket clients into calls on a ControlTarget and sends one JSON
// line back for each. Accept registers a client with an empty buffer, Serve adds what it receives
// and cuts out complete lines, Handle parses and runs one line, and Answer builds the reply that
// WriteAll sends. Serve does one blocking receive a call, so it suits a descriptor that already
// has something to read. Exceptions thrown while a request is carried out become error answers,
// and the connection stays open.
std::string Answer(bool ok, const std::string& error, const picojson::value& state = {}) {
    picojson::object answer;
    answer["ok"] = picojson::value(ok);
    if (!ok) answer["error"] = picojson::value(error);
    if (!state.is<picojson::null>()) answer["state"] = state;
    // The unformatted serialization escapes line breaks inside texts, so the newline added here is
    // the only one and marks the end of the answer.
    return picojson::value(answer).serialize() + "\n";
}

int NodeOf(const picojson::object& request) {
    auto node = request.find("node");
    if (node == request.end() || !node->second.is<double>()) {
        throw std::invalid_argument("node needs a number");
    }
    // A fraction is cut off, so 2.9 addresses node 2.
    return static_cast<int>(node->second.get<double>());
}

const picojson::value& Member(const picojson::object& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end()) throw std::invalid_argument(std::string(key) + " is missing");
    return found->second;
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a write to a client that
// hung up into an error return instead of a SIGPIPE that would end the process. The rest of the
// answer is then dropped, and the client itself stays in clients_ until Serve sees the hangup.
void WriteAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        sent += static_cast<size_t>(count);
    }
}

// Keeps only a reference, so the bus must outlive the target and the server that owns it.
class UsbBusTarget : public ControlTarget {
public:
    explicit UsbBusTarget(UsbBus& bus) : bus_(bus) {}
    void Attach(int node, PrinterDescription description, const picojson::object&) override {
        bus_.Attach(node, std::move(description));
    }
    void Detach(int node, int error) override { bus_.Detach(node, error); }
    void AddFault(int node, const FaultRule& rule) override { bus_.At(node).AddFault(rule); }
    void ClearFaults(int node) override { bus_.At(node).ClearFaults(); }
    void Update(int node, const picojson::object& changes) override {
        bus_.At(node).Update(changes);
    }
    picojson::value State(int node) override { return bus_.At(node).State(); }
    void Settle() override { bus_.Settle(); }

private:
    UsbBus& bus_;
};

}  // namespace

// usbTarget_ is declared before target_ in the class, so it is already built when target_ is bound
// to it. Swapping the two members would dereference an empty pointer.
ControlServer::ControlServer(const std::string& path, UsbBus& bus)
    : usbTarget_(std::make_unique<UsbBusTarget>(bus)), path_(path), target_(*usbTarget_) {
    Listen();
}

ControlServer::ControlServer(const std::string& path, ControlTarget& target)
    : path_(path), target_(target) {
    Listen();
}

void ControlServer::Listen() {
    const std::string& path = path_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 characters fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("control path too long");
    std::strcpy(address.sun_path, path.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    ::unlink(path.c_str());
    // bind fails on a path that already exists, hence the unlink just before it. On failure the
    // descriptor is closed here, as the destructor does not run for a constructor that throws.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
}

ControlServer::~ControlServer() {
    for (const auto& [fd, pending] : clients_) ::close(fd);
    ::close(listenFd_);
    ::unlink(path_.c_str());
}

// Returns a copy, so a caller can walk the list while Serve erases clients from the map.
std::vector<int> ControlServer::ClientFds() const {
    std::vector<int> fds;
    for (const auto& [fd, pending] : clients_) fds.push_back(fd);
    return fds;
}

void ControlServer::Accept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) clients_[fd] = "";
}

void ControlServer::Serve(int fd) {
    char buffer[4096];
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the client hung up. An interrupted call keeps the client for the next round,
    // while other errors drop it along with its unfinished line.
    if (count <= 0) {
        if (count < 0 && errno == EINTR) return;
        ::close(fd);
        clients_.erase(fd);
        return;
    }
    std::string& pending = clients_[fd];
    pending.append(buffer, static_cast<size_t>(count));
    size_t end;
    // One receive may hold several requests or part of one: after "A\nB\nC" both A and B are
    // answered in order and C waits in pending for its newline.
    while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        WriteAll(fd, Handle(line));
    }
}

std::string ControlServer::Handle(const std::string& line) {
    picojson::value value;
    const std::string error = picojson::parse(value, line);
    if (!error.empty() || !value.is<picojson::object>()) return Answer(false, "not a JSON object");
    const picojson::object& request = value.get<picojson::object>();
    try {
        const std::string op = Member(request, "op").to_str();
        // ping and quit come before NodeOf because they need no node. Other ops, unknown ones too,
        // fail on a missing node first.
        if (op == "ping") return Answer(true, "");
        if (op == "quit") {
            quit_ = true;
            return Answer(true, "");
        }
        const int node = NodeOf(request);
        if (op == "attach") {
            auto file = request.find("description_file");
            // The description is loaded and parsed before Attach is entered, so a bad one throws
            // without reaching the target. A description_file wins over a description given beside
            // it.
            target_.Attach(node,
                           file != request.end() ? LoadDescription(file->second.to_str())
                                                 : ParseDescription(Member(request, "description")),
                           request);
        } else if (op == "detach") {
            auto code = request.find("error");
            int errorNumber = 0;
            if (code != request.end()) {
                // Wraps the code in an "unplug" fault rule so that ParseFaultRule reads it the
                // same way as in a fault request. Without a code, Detach gets 0.
                FaultRule rule = ParseFaultRule(picojson::value(picojson::object{
                    {"mode", picojson::value("unplug")}, {"error", code->second}}));
                errorNumber = rule.error;
            }
            target_.Detach(node, errorNumber);
        } else if (op == "fault") {
            target_.AddFault(node, ParseFaultRule(Member(request, "fault")));
        } else if (op == "clear_faults") {
            target_.ClearFaults(node);
        } else if (op == "update") {
            const picojson::value& changes = Member(request, "changes");
            if (!changes.is<picojson::object>())
                throw std::invalid_argument("changes needs an object");
            target_.Update(node, changes.get<picojson::object>());
        } else if (op == "state") {
            // Returns before Settle, since reading the state changes nothing the printers would
            // have to act on.
            return Answer(true, "", target_.State(node));
        } else {
            return Answer(false, "unknown op " + op);
        }
        target_.Settle();
        return Answer(true, "");
    } catch (const std::exception& failure) {
        return Answer(false, failure.what());
    }
}

}  // namespace vprinter
