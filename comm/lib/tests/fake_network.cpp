// The fake socket table.
#include "comm/lib/tests/fake_network.h"

#include <algorithm>
#include <cstring>

namespace commfakes {

// Stands in for the socket table: the constructor saves the table and binds static functions that
// find the object through s_current, and the destructor puts the saved table back. A socket is an
// entry in m_sockets under a number handed out by Open, holding what was sent on it and what waits
// to be received. Successful sends are recorded under m_lock and then passed to the test's
// callback, which can queue an answer for a later receive. Receives that find nothing answer -2
// and move the virtual clock, and errors answer -1.
FakeNetwork* FakeNetwork::s_current = nullptr;

// The initialiser list copies the table before the body clears it, so the destructor can restore
// every slot.
FakeNetwork::FakeNetwork(FakeSystem* system) : m_saved(osSocketTable), m_system(system) {
    s_current = this;
    std::memset(&osSocketTable, 0, sizeof(osSocketTable));
    osSocketTable.filled = 1;
    osSocketTable.open = Open;
    osSocketTable.close = Close;
    osSocketTable.connect = Connect;
    osSocketTable.shutdown = Shutdown;
    osSocketTable.send = Send;
    osSocketTable.sendTo = SendTo;
    osSocketTable.recv = Recv;
    osSocketTable.recvFrom = RecvFrom;
    osSocketTable.setBroadcast = SetBroadcast;
    osSocketTable.setReceiveBuffer = SetReceiveBuffer;
}

FakeNetwork::~FakeNetwork() {
    osSocketTable = m_saved;
    s_current = nullptr;
}

void FakeNetwork::Deliver(int socket, const std::string& from, unsigned short fromPort,
                          const Bytes& bytes) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Use a number that Open returned: indexing creates an entry for an unknown one, and that
    // entry starts out open with kind 0, so OpenCount would include it.
    m_sockets[socket].datagrams.push_back({from, fromPort, bytes});
}

std::vector<Datagram> FakeNetwork::Sent() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Returns a copy made under the lock, so a test can walk it while other threads keep sending.
    return m_sent;
}

std::vector<int> FakeNetwork::SentFrom() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_sentFrom;
}

void FakeNetwork::QueueRead(int socket, const Bytes& bytes) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sockets[socket].reads.push_back(bytes);
}

Bytes FakeNetwork::StreamBytes(int socket) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Looks up with find because the method is const and a question about an unknown socket must
    // not create an entry.
    auto found = m_sockets.find(socket);
    return found == m_sockets.end() ? Bytes() : found->second.written;
}

std::string FakeNetwork::ConnectedTo(int socket) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto found = m_sockets.find(socket);
    if (found == m_sockets.end() || found->second.peer.empty()) {
        return "";
    }
    return found->second.peer + ":" + std::to_string(found->second.peerPort);
}

std::vector<int> FakeNetwork::ReceiveWaits() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_receiveWaits;
}

std::vector<int> FakeNetwork::SendWaits() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_sendWaits;
}

int FakeNetwork::OpenCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(std::count_if(m_sockets.begin(), m_sockets.end(),
                                          [](const auto& entry) { return entry.second.open; }));
}

std::vector<int> FakeNetwork::Opened(int kind) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<int> sockets;
    // Closed sockets are included, since Close keeps their entries. The map is sorted by number
    // and Open counts upwards, so the result is in order of opening.
    for (const auto& entry : m_sockets) {
        if (entry.second.kind == kind) {
            sockets.push_back(entry.first);
        }
    }
    return sockets;
}

std::vector<int> FakeNetwork::Shutdowns(int socket) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto found = m_sockets.find(socket);
    return found == m_sockets.end() ? std::vector<int>() : found->second.shutdowns;
}

bool FakeNetwork::IsBroadcast(int socket) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto found = m_sockets.find(socket);
    return found != m_sockets.end() && found->second.broadcast;
}

int FakeNetwork::ReceiveBuffer(int socket) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto found = m_sockets.find(socket);
    return found == m_sockets.end() ? 0 : found->second.receiveBuffer;
}

void FakeNetwork::Idle(int timeoutMs) {
    // Without a FakeSystem no time passes. A negative wait is skipped too, as the cast to unsigned
    // would turn it into a huge jump of the clock.
    if (m_system != nullptr && timeoutMs > 0) {
        m_system->AdvanceMs(static_cast<unsigned int>(timeoutMs));
    }
}

int FakeNetwork::Open(int /*family*/, int kind, int /*protocol*/) {
    FakeNetwork& self = *s_current;
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    // With failOpens 2, the next two opens answer -1 and the third succeeds unless its kind is
    // failOpensOfKind. A refused open uses up no socket number.
    if (self.failOpens > 0 || kind == self.failOpensOfKind) {
        self.failOpens = self.failOpens > 0 ? self.failOpens - 1 : 0;
        return -1;
    }
    int socket = self.m_nextSocket++;
    self.m_sockets[socket].kind = kind;
    return socket;
}

int FakeNetwork::Close(int socket) {
    FakeNetwork& self = *s_current;
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    auto found = self.m_sockets.find(socket);
    // A second close of the same number answers -1. The entry outlives the close, so its bytes and
    // shutdown codes can still be queried.
    if (found == self.m_sockets.end() || !found->second.open) {
        return -1;
    }
    found->second.open = false;
    return 0;
}

int FakeNetwork::Connect(int socket, const char* address, unsigned short port) {
    FakeNetwork& self = *s_current;
    // The test's decision is asked for before the lock is taken. A refused connect leaves peer
    // untouched, so ConnectedTo stays empty for a socket that never connected.
    if (self.acceptConnect && !self.acceptConnect(address, port)) {
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    self.m_sockets[socket].peer = address;
    self.m_sockets[socket].peerPort = port;
    return 0;
}

int FakeNetwork::Shutdown(int socket, int how) {
    FakeNetwork& self = *s_current;
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    self.m_sockets[socket].shutdowns.push_back(how);
    return 0;
}

int FakeNetwork::Send(int socket, const unsigned char* bytes, int length, int timeoutMs) {
    FakeNetwork& self = *s_current;
    Bytes chunk(bytes, bytes + length);
    {
        // The lock ends with this block, so onStreamSend runs without it and may wait for another
        // thread that uses the network.
        std::lock_guard<std::recursive_mutex> lock(self.m_lock);
        self.m_sendWaits.push_back(timeoutMs);
        // A scripted failure records the wait but no bytes, and onStreamSend is not called. Only
        // -2 lets the wait pass on the clock; an error answers at once.
        if (self.sendResult != 0) {
            if (self.sendResult == -2) {
                self.Idle(timeoutMs);
            }
            return self.sendResult;
        }
        Bytes& written = self.m_sockets[socket].written;
        written.insert(written.end(), chunk.begin(), chunk.end());
    }
    if (self.onStreamSend) {
        self.onStreamSend(socket, chunk);
    }
    return length;
}

int FakeNetwork::SendTo(int socket, const unsigned char* bytes, int length, const char* address,
                        unsigned short port, int timeoutMs) {
    FakeNetwork& self = *s_current;
    Datagram datagram = {address, port, Bytes(bytes, bytes + length)};
    {
        std::lock_guard<std::recursive_mutex> lock(self.m_lock);
        self.m_sendWaits.push_back(timeoutMs);
        auto found = self.m_sockets.find(socket);
        // A refused datagram leaves its wait in m_sendWaits but reaches neither m_sent nor
        // m_sentFrom. Those two grow together, so the same index in both describes one datagram.
        if (self.failSendTo || found == self.m_sockets.end() || !found->second.open) {
            return -1;
        }
        self.m_sent.push_back(datagram);
        self.m_sentFrom.push_back(socket);
    }
    if (self.onDatagram) {
        self.onDatagram(socket, datagram);
    }
    return length;
}

int FakeNetwork::Recv(int socket, unsigned char* buffer, int size, int timeoutMs) {
    FakeNetwork& self = *s_current;
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    self.m_receiveWaits.push_back(timeoutMs);
    std::deque<Bytes>& reads = self.m_sockets[socket].reads;
    // An empty queue is a time-out. An empty Bytes queued by QueueRead is different: it answers 0
    // and is then removed.
    if (reads.empty()) {
        self.Idle(timeoutMs);
        return -2;
    }
    Bytes& next = reads.front();
    // One call never joins two queued reads. A queued read of 10 bytes taken with size 4 arrives
    // as 4, 4 and 2 bytes, the rest waiting at the front of the queue in between.
    int count = std::min(size, static_cast<int>(next.size()));
    if (count > 0) {
        std::memcpy(buffer, next.data(), static_cast<size_t>(count));
    }
    next.erase(next.begin(), next.begin() + count);
    if (next.empty()) {
        reads.pop_front();
    }
    return count;
}

int FakeNetwork::RecvFrom(int socket, unsigned char* buffer, int size, char* address,
                          unsigned short* port, int timeoutMs) {
    FakeNetwork& self = *s_current;
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    self.m_receiveWaits.push_back(timeoutMs);
    auto found = self.m_sockets.find(socket);
    if (found == self.m_sockets.end() || !found->second.open) {
        return -1;
    }
    std::deque<Datagram>& queue = found->second.datagrams;
    if (queue.empty()) {
        self.Idle(timeoutMs);
        return -2;
    }
    Datagram next = queue.front();
    queue.pop_front();
    // The cost is charged per datagram, so a flood still moves the clock and a loop with a
    // deadline on it can end: at 5 ms each, twenty datagrams take 100 ms.
    self.Idle(self.receiveCostMs);
    // Bytes beyond size are lost, because the datagram has already left the queue; Recv keeps such
    // a rest for the next call.
    int count = std::min(size, static_cast<int>(next.bytes.size()));
    if (count > 0) {
        std::memcpy(buffer, next.bytes.data(), static_cast<size_t>(count));
    }
    // Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its terminator. The
    // caller's buffer must be at least that large, and longer text is cut.
    std::snprintf(address, 16, "%s", next.address.c_str());
    *port = next.port;
    return count;
}

int FakeNetwork::SetBroadcast(int socket) {
    FakeNetwork& self = *s_current;
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    if (self.failBroadcast) {
        return -1;
    }
    self.m_sockets[socket].broadcast = true;
    return 0;
}

int FakeNetwork::SetReceiveBuffer(int socket, int bytes) {
    FakeNetwork& self = *s_current;
    std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    self.m_sockets[socket].receiveBuffer = bytes;
    return 0;
}

}  // namespace commfakes
