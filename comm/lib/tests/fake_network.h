// A fake socket table for unit tests: datagrams and stream bytes the library
// sends are recorded and handed to scripted peers, which answer by queueing
// what the library will receive. Nothing touches a real network; a receive
// that finds nothing advances the virtual clock of a FakeSystem by its wait.
// Thread-safe, so threaded tests can share one network.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/lib/os_tables.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_system.h"

namespace commfakes {

struct Datagram {
    std::string address;  // destination of a sent datagram, sender of a received one
    unsigned short port;
    Bytes bytes;
};

class FakeNetwork {
public:
    // Installs the socket table's slots (the rest is cleared); the destructor
    // restores the table. With a FakeSystem, waits that find nothing advance
    // its clock.
    explicit FakeNetwork(FakeSystem* system = nullptr);
    ~FakeNetwork();
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    // --- datagrams ---
    // Called (without the network's lock) for every datagram sent; answers
    // with Deliver.
    std::function<void(int socket, const Datagram& sent)> onDatagram;
    // Queues a datagram for the socket to receive.
    void Deliver(int socket, const std::string& from, unsigned short fromPort, const Bytes& bytes);
    std::vector<Datagram> Sent() const;
    // The socket each sent datagram left from, in order.
    std::vector<int> SentFrom() const;

    // --- streams ---
    // Whether a connect to address and port succeeds (default: yes).
    std::function<bool(const std::string& address, unsigned short port)> acceptConnect;
    // Called for every stream send with the bytes sent; answers with QueueRead.
    std::function<void(int socket, const Bytes& chunk)> onStreamSend;
    void QueueRead(int socket, const Bytes& bytes);
    // Everything sent on a stream socket, and where it connected.
    Bytes StreamBytes(int socket) const;
    std::string ConnectedTo(int socket) const;
    // Sends on stream sockets answer this (-1 error, -2 time-out) instead of
    // taking the bytes; 0 takes them.
    int sendResult = 0;

    // --- faults and records ---
    int failOpens = 0;        // the next n opens fail
    int failOpensOfKind = 0;  // every open of this kind (1 stream, 2 datagram) fails
    bool failSendTo = false;  // every send-to fails
    bool failBroadcast = false;
    // Virtual time each datagram received costs (for floods).
    int receiveCostMs = 0;
    // Waits the library asked for, in ms, by call.
    std::vector<int> ReceiveWaits() const;
    std::vector<int> SendWaits() const;
    // Sockets open now; sockets ever opened by kind (1 stream, 2 datagram).
    int OpenCount() const;
    std::vector<int> Opened(int kind) const;
    // Shutdown codes asked for a socket, in order.
    std::vector<int> Shutdowns(int socket) const;
    bool IsBroadcast(int socket) const;
    // The receive buffer asked for a socket; 0 when none was.
    int ReceiveBuffer(int socket) const;

private:
    struct Socket {
        int kind = 0;
        bool open = true;
        bool broadcast = false;
        int receiveBuffer = 0;
        std::string peer;
        unsigned short peerPort = 0;
        std::deque<Datagram> datagrams;
        std::deque<Bytes> reads;
        Bytes written;
        std::vector<int> shutdowns;
    };

    static int Open(int family, int kind, int protocol);
    static int Close(int socket);
    static int Connect(int socket, const char* address, unsigned short port);
    static int Shutdown(int socket, int how);
    static int Send(int socket, const unsigned char* bytes, int length, int timeoutMs);
    static int SendTo(int socket, const unsigned char* bytes, int length, const char* address,
                      unsigned short port, int timeoutMs);
    static int Recv(int socket, unsigned char* buffer, int size, int timeoutMs);
    static int RecvFrom(int socket, unsigned char* buffer, int size, char* address,
                        unsigned short* port, int timeoutMs);
    static int SetBroadcast(int socket);
    static int SetReceiveBuffer(int socket, int bytes);
    // Time passes for a wait that found nothing.
    void Idle(int timeoutMs);

    static FakeNetwork* s_current;
    OVS_SOCKET_TABLE m_saved;
    FakeSystem* m_system;
    mutable std::recursive_mutex m_lock;
    std::map<int, Socket> m_sockets;
    int m_nextSocket = 100;
    std::vector<Datagram> m_sent;
    std::vector<int> m_sentFrom;
    std::vector<int> m_receiveWaits;
    std::vector<int> m_sendWaits;
};

}  // namespace commfakes
