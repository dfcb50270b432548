// Sockets and connections of the network face.
#include "tools/vprinter/network_face.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "tools/vprinter/lpd_receiver.h"

namespace vprinter {
namespace {

// Runs the sockets of the network printers inside the caller's poll loop. Attach opens a printer's
// listeners; PollFds offers listeners and connections, and Serve accepts and reads the ready ones,
// then sends what is due on every connection. Relay bytes become agent requests whose answers wait
// in delayed until their time, LPD bytes go through LpdReceiver and its hooks, and raw bytes go
// straight to the spool file and the command stream. Replies collect in out, which Flush empties
// as the socket allows. Connections refer to their Peer, so Detach closes them before it erases
// the printer.
constexpr int kFirstNode = 2;  // .2 to .254 of the segment
constexpr int kLastNode = 254;
constexpr int kLpdPort = 515;
constexpr int kRawPort = 9100;
constexpr size_t kReadChunk = 65536;

// A unique_ptr doesn't call its deleter on null, so a failed fopen simply leaves an empty File.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Resets the caller's variable to -1, which makes a second call on it do nothing.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Switches this thread into a network namespace for its lifetime.
class NamespaceScope {
public:
    // A socket stays in the namespace it was created in, so listeners opened during the scope keep
    // working there after the thread has gone back.
    explicit NamespaceScope(const std::string& path) {
        // Opened before the switch, since it is the only way back to the namespace the thread came
        // from.
        original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
        if (!entered) {
            // The destructor doesn't run when a constructor throws, so the descriptor has to be
            // closed here.
            CloseFd(original_);
            throw std::invalid_argument("cannot enter the network namespace " + path);
        }
    }
    // Runs on the exception path too, so a port that can't be opened in Attach doesn't leave the
    // serving thread in the printer's namespace.
    ~NamespaceScope() {
        ::setns(original_, CLONE_NEWNET);
        ::close(original_);
    }
    // A copy would switch back and close the same descriptor a second time.
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

private:
    int original_ = -1;
};

int ListenTcp(int port) {
    // Non-blocking, so that Accept gets an error instead of stalling all printers when a client
    // has gone between poll and accept4.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // SO_REUSEADDR lets a printer be attached again while connections of the previous listener
    // still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // On Linux, binding a port below 1024, such as 515, needs a privilege by default.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

int ListenUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison keeps room for the terminating NUL that strcpy adds: with the 108 bytes of
    // Linux, 107 characters pass and 108 are refused.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("relay path too long");
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    ::unlink(path.c_str());
    // A socket file outlives the process that bound it. Without the unlink just before, bind would
    // fail with "address in use" after an earlier run.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
    return fd;
}

// Creates every level in turn: "/a/b" makes "/a", then, when no further slash is found, the whole
// path. The search starts at 1 to skip a leading slash. Results of mkdir are ignored because
// existing levels are normal; a real failure shows when a spool file can't be opened.
void MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) return;
    }
}

picojson::value Hex(const uint8_t* data, size_t size) {
    return picojson::value(ToHex(data, size));
}

}  // namespace

enum class ConnectionKind { kRelay, kLpd, kRaw };

// What belongs to one attached printer. It lives behind a unique_ptr so that its address stays
// fixed for the connections that hold a reference to it.
struct NetworkFace::Peer {
    std::unique_ptr<NetworkPrinter> printer;
    std::string spoolDir;
    std::string relayPath;
    std::vector<int> listeners;
    // Counts from the attach on, so the first raw connection after a new attach writes raw-1.prn
    // again.
    int rawJobs = 0;
};

// One accepted connection, which is also the hook object of its own LPD receiver. As lpd refers
// back to it, it must stay at one address, hence the unique_ptr in connections_.
struct NetworkFace::Connection : LpdReceiver::Hooks {
    Connection(ConnectionKind kind, int fd, int node, Peer& peer)
        : kind(kind), fd(fd), node(node), peer(peer) {}

    NetworkPrinter& Printer() { return *peer.printer; }

    // Answers one LPD step with a single byte: zero accepts, anything else refuses. The checks are
    // ordered, and a fault that ends or answers the step leaves later rules untouched: a "refuse"
    // that applies doesn't use up a "silence" for the same step.
    void OnStep(LpdStep step, const std::string& line, bool valid) override {
        const std::string target = LpdStepName(step);
        Printer().Log("lpd",
                      {{"step", picojson::value(target)},
                       {"line", Hex(reinterpret_cast<const uint8_t*>(line.data()), line.size())},
                       {"valid", picojson::value(valid)}});
        if (!valid) {
            Acknowledge(0x01);
            // Closing only marks the connection. Serve keeps it until out is empty, so the refusal
            // byte still gets out.
            closing = true;
            return;
        }
        if (Printer().TakeFault("close", target)) {
            // Drops earlier bytes that are still waiting, so that Serve closes at the end of the
            // same pass and the host gets no answer to this step.
            out.clear();
            closing = true;
            return;
        }
        if (auto refusal = Printer().TakeFault("refuse", target)) {
            // A rule's value of 2 sends 0x02; a negative value falls back to 0x01.
            Acknowledge(refusal->value >= 0 ? static_cast<uint8_t>(refusal->value) : 0x01);
        } else if (!Printer().TakeFault("silence", target)) {
            Acknowledge(0x00);
        }
        // The acknowledgement above still goes out. After that PollFds no longer asks for input,
        // so the socket buffers fill and the host's sends stall.
        if (Printer().TakeFault("stop_reading", target)) reading = false;
    }

    // The control file comes in one piece and is closed on return, whereas the data file stays
    // open in the member file across OnData calls.
    void OnControlFile(const std::string& name, const Bytes& content) override {
        File stored(std::fopen((peer.spoolDir + "/" + name).c_str(), "wb"));
        if (stored) std::fwrite(content.data(), 1, content.size(), stored.get());
        Printer().Log("lpd_file", {{"name", picojson::value(name)},
                                   {"size", picojson::value(static_cast<double>(content.size()))}});
    }

    void OnDataFile(const std::string& name) override {
        // Replacing the handle also closes the previous data file on this connection.
        file.reset(std::fopen((peer.spoolDir + "/" + name).c_str(), "wb"));
        Printer().Log("lpd_file", {{"name", picojson::value(name)}});
    }

    void OnData(const uint8_t* data, size_t size) override {
        // When the spool file couldn't be opened, the bytes still reach the printer's command
        // handling below.
        if (file) {
            std::fwrite(data, 1, size, file.get());
            // Flushed per chunk so that the spool file can be read while the job is still running.
            std::fflush(file.get());
        }
        Printer().TakeJobBytes(job, data, size, kind == ConnectionKind::kLpd ? "lpd" : "raw");
    }

    // Logged when queued, not when sent. "read" is the host's view: it will read this byte.
    void Acknowledge(uint8_t byte) {
        out.push_back(static_cast<char>(byte));
        Printer().Log("read", {{"dir", picojson::value("p2h")},
                               {"via", picojson::value("lpd")},
                               {"data", Hex(&byte, 1)}});
    }

    ConnectionKind kind;
    int fd;
    int node;
    Peer& peer;
    std::string out;  // bytes waiting to be written
    // Answers in request order. Only the front is ever examined, so one that is held back also
    // holds those behind it.
    std::deque<NetworkPrinter::AgentAnswer> delayed;
    PassPersistReader agent;
    LpdReceiver lpd{*this};
    // Kept for the whole connection, so a command split between two reads is still recognised.
    RemoteStream job;
    File file;
    bool reading = true;
    bool closing = false;
};

NetworkFace::NetworkFace(std::string workDir, ByteLog& log)
    : workDir_(std::move(workDir)), log_(log) {}

// Each Detach erases its peer, which ends the loop. Detaching writes to the log, so the log must
// outlive this object.
NetworkFace::~NetworkFace() {
    while (!peers_.empty()) Detach(peers_.begin()->first, 0);
}

std::string NetworkFace::RelayPath(int node) const {
    return workDir_ + "/relay-" + std::to_string(node) + ".sock";
}

// Throws instead of returning null, so a request for an unknown node ends before it changes
// anything.
NetworkFace::Peer& NetworkFace::At(int node) {
    auto found = peers_.find(node);
    if (found == peers_.end())
        throw std::invalid_argument("no printer on node " + std::to_string(node));
    return *found->second;
}

// The node, namespace and name are checked before a directory or socket is created, and the maps
// are filled only after all listeners are open.
void NetworkFace::Attach(int node, PrinterDescription description,
                         const picojson::object& request) {
    if (node < kFirstNode || node > kLastNode)
        throw std::invalid_argument("network nodes are 2 to 254");
    if (peers_.count(node) != 0)
        throw std::invalid_argument("node " + std::to_string(node) + " is in use");
    const auto space = request.find("namespace");
    if (space == request.end() || !space->second.is<std::string>())
        throw std::invalid_argument("attach needs \"namespace\"");
    const auto named = request.find("name");
    // A name that isn't text is taken in its text form, so the number 7 becomes "7".
    const std::string name =
        named != request.end() ? named->second.to_str() : "net" + std::to_string(node);
    // The name becomes one directory level below spool: "a/b" would add a level and ".." would
    // climb out, so both are refused.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
        throw std::invalid_argument("name must be a plain file name");

    auto peer = std::make_unique<Peer>();
    // Copied now because description is moved into the printer on the next line.
    const std::vector<int> ports = description.network.listen;
    peer->printer = std::make_unique<NetworkPrinter>(name, std::move(description), log_);
    peer->spoolDir = workDir_ + "/spool/" + name;
    MakeDirectories(peer->spoolDir);
    peer->relayPath = RelayPath(node);
    try {
        peer->listeners.push_back(ListenUnix(peer->relayPath));
        // The relay socket above is opened before the switch; only the TCP listeners are created
        // in the printer's namespace.
        NamespaceScope scope(space->second.get<std::string>());
        for (int port : ports) peer->listeners.push_back(ListenTcp(port));
    } catch (...) {
        // Plain descriptors have no owner that would close them, so those opened before the
        // failure are closed here.
        for (int& fd : peer->listeners) CloseFd(fd);
        throw;
    }
    for (int fd : peer->listeners) listenerNode_[fd] = node;
    peer->printer->Log("attach", {{"namespace", space->second}});
    peers_[node] = std::move(peer);
}

void NetworkFace::Detach(int node, int) {
    Peer& peer = At(node);
    // Collected first, because Close erases from the map that this loop walks.
    std::vector<int> open;
    for (const auto& [fd, connection] : connections_) {
        if (connection->node == node) open.push_back(fd);
    }
    for (int fd : open) Close(fd);
    for (int& fd : peer.listeners) {
        // Must come before CloseFd, which overwrites fd with -1 and would lose the key.
        listenerNode_.erase(fd);
        CloseFd(fd);
    }
    ::unlink(peer.relayPath.c_str());
    // The last use of peer: the erase below destroys it.
    peer.printer->Log("detach", {});
    peers_.erase(node);
}

void NetworkFace::AddFault(int node, const FaultRule& rule) {
    At(node).printer->AddFault(rule);
}

void NetworkFace::ClearFaults(int node) {
    At(node).printer->ClearFaults();
}

void NetworkFace::Update(int node, const picojson::object& changes) {
    At(node).printer->Update(changes);
}

// Adds the connection counts and the spool path to the printer's own report. Relay connections
// aren't counted.
picojson::value NetworkFace::State(int node) {
    Peer& peer = At(node);
    picojson::object state = peer.printer->State().get<picojson::object>();
    double lpd = 0;
    double raw = 0;
    for (const auto& [fd, connection] : connections_) {
        if (connection->node != node) continue;
        lpd += connection->kind == ConnectionKind::kLpd ? 1 : 0;
        raw += connection->kind == ConnectionKind::kRaw ? 1 : 0;
    }
    state["lpd_connections"] = picojson::value(lpd);
    state["raw_connections"] = picojson::value(raw);
    state["spool"] = picojson::value(peer.spoolDir);
    return picojson::value(state);
}

std::vector<pollfd> NetworkFace::PollFds() const {
    std::vector<pollfd> fds;
    for (const auto& [fd, node] : listenerNode_) fds.push_back({fd, POLLIN, 0});
    for (const auto& [fd, connection] : connections_) {
        // poll reports hang-ups and errors even when no event is asked for, so a connection with
        // reading turned off is still noticed when it breaks.
        short events = connection->reading ? POLLIN : 0;
        if (!connection->out.empty()) events |= POLLOUT;
        fds.push_back({fd, events, 0});
    }
    return fds;
}

// Call this after a NextWakeup timeout too, even with nothing ready: the second loop is what sends
// answers whose time has come. Closing waits until the end, so no descriptor number in ready can
// be reused by a newly accepted connection during the walk.
void NetworkFace::Serve(const std::vector<pollfd>& ready) {
    for (const pollfd& entry : ready) {
        if (entry.revents == 0) continue;
        if (listenerNode_.count(entry.fd) != 0) {
            Accept(entry.fd);
            continue;
        }
        auto found = connections_.find(entry.fd);
        // Descriptors that belong to no connection here are skipped.
        if (found == connections_.end()) continue;
        Connection& connection = *found->second;
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) Read(connection);
    }
    std::vector<int> finished;
    for (auto& [fd, connection] : connections_) {
        SendDue(*connection);
        Flush(*connection);
        // Only bytes in out keep a closing connection alive; answers still in delayed are dropped
        // with it.
        if (connection->closing && connection->out.empty()) finished.push_back(fd);
    }
    for (int fd : finished) Close(fd);
}

// Looking at each front is enough, since SendDue never passes it: with a front due in 6 seconds
// and a second answer due now, nothing can be sent for 6 seconds.
std::optional<Clock::time_point> NetworkFace::NextWakeup() const {
    std::optional<Clock::time_point> next;
    for (const auto& [fd, connection] : connections_) {
        if (connection->delayed.empty()) continue;
        const Clock::time_point due = connection->delayed.front().readyAt;
        if (!next || due < *next) next = due;
    }
    return next;
}

void NetworkFace::Accept(int listenFd) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int node = listenerNode_.at(listenFd);
    Peer& peer = At(node);
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    ConnectionKind kind = ConnectionKind::kRelay;
    // The listeners are either Unix or IPv4 sockets, so the family tells a relay from a print
    // connection, and the local port then tells LPD from raw. A port other than 515 counts as raw.
    if (local.ss_family == AF_INET) {
        const int port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        kind = port == kLpdPort ? ConnectionKind::kLpd : ConnectionKind::kRaw;
    }
    auto connection = std::make_unique<Connection>(kind, fd, node, peer);
    const char* via = kind == ConnectionKind::kRelay ? "relay"
                      : kind == ConnectionKind::kLpd ? "lpd"
                                                     : "raw";
    peer.printer->Log("connect", {{"via", picojson::value(via)}});
    if (kind == ConnectionKind::kRaw) {
        // Numbered on connect, so a connection that sends nothing still leaves an empty file.
        const std::string name = "raw-" + std::to_string(++peer.rawJobs) + ".prn";
        connection->file.reset(std::fopen((peer.spoolDir + "/" + name).c_str(), "wb"));
        // Raw printing has no steps to attach a fault to, so its faults are taken once, on
        // connect. With nothing to send, a "close" takes effect at the end of the same Serve pass.
        if (peer.printer->TakeFault("close", "raw")) connection->closing = true;
        if (peer.printer->TakeFault("stop_reading", "raw")) connection->reading = false;
    }
    connections_[fd] = std::move(connection);
}

// Makes one recv per call. Whatever exceeds the buffer stays in the socket, and the next poll
// reports it again, so one busy host can't keep the others waiting.
void NetworkFace::Read(Connection& connection) {
    uint8_t buffer[kReadChunk];
    const ssize_t count = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero means the host has ended its side. Clearing out lets Serve close at once instead of
    // waiting to send.
    if (count <= 0) {
        connection.closing = true;
        connection.reading = false;
        connection.out.clear();
        connection.Printer().Log("disconnect", {});
        return;
    }
    const size_t size = static_cast<size_t>(count);
    switch (connection.kind) {
        case ConnectionKind::kRelay:
            connection.agent.Feed(reinterpret_cast<const char*>(buffer), size);
            // One read may hold several requests or only part of one; the reader keeps the
            // remainder for the next read.
            while (auto request = connection.agent.Next()) {
                connection.delayed.push_back(connection.Printer().AnswerAgent(*request));
            }
            break;
        case ConnectionKind::kLpd:
            // Logged before the receiver runs, so the log shows the host's bytes ahead of the
            // acknowledgements they cause.
            connection.Printer().Log("write", {{"dir", picojson::value("h2p")},
                                               {"via", picojson::value("lpd")},
                                               {"data", Hex(buffer, size)}});
            if (!connection.lpd.Feed(buffer, size)) connection.closing = true;
            break;
        case ConnectionKind::kRaw:
            connection.Printer().Log("write", {{"dir", picojson::value("h2p")},
                                               {"via", picojson::value("raw")},
                                               {"data", Hex(buffer, size)}});
            connection.OnData(buffer, size);
            break;
    }
}

void NetworkFace::SendDue(Connection& connection) {
    const Clock::time_point now = Clock::now();
    // Stops at the first answer that isn't due, which keeps answers in the order of the requests.
    while (!connection.delayed.empty() && connection.delayed.front().readyAt <= now) {
        connection.out += connection.delayed.front().text;
        connection.delayed.pop_front();
    }
}

void NetworkFace::Flush(Connection& connection) {
    while (!connection.out.empty()) {
        // send may take only part: of 10 bytes with 4 sent, 6 stay in out. MSG_NOSIGNAL turns a
        // vanished host into an error return instead of a SIGPIPE that would end the process.
        const ssize_t sent =
            ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // The socket is full. The rest stays in out, which makes PollFds ask for POLLOUT.
        if (sent < 0 && errno == EAGAIN) return;
        if (sent <= 0) {
            connection.out.clear();
            connection.closing = true;
            return;
        }
        connection.out.erase(0, static_cast<size_t>(sent));
    }
}

// Erasing the entry also closes its spool file. Don't call it while iterating over connections_,
// as the current iterator would become invalid.
void NetworkFace::Close(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    ::close(fd);
    connections_.erase(found);
}

}  // namespace vprinter
