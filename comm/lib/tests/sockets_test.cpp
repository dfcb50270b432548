// IPv4 socket functions over the loopback interface.
#include "comm/lib/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

#include "comm/lib/descriptor_shortage.h"
#include "foundation/tests/test_support.h"

namespace {

// A loopback listener on a free port.
class Listener {
public:
    // Binding to port 0 lets the system choose a free port. getsockname then writes the chosen one
    // back into the same structure, and it is turned to host order because sockConnect is given
    // Port() as it is.
    explicit Listener(int backlog = 8) {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        listen(m_socket, backlog);
    }
    ~Listener() { close(m_socket); }
    unsigned short Port() const { return m_port; }
    // Blocks until a connection is waiting. The caller owns the returned descriptor and closes it;
    // the destructor closes only the listening one.
    int Accept() { return accept(m_socket, nullptr, nullptr); }

private:
    int m_socket;
    unsigned short m_port;
};

// Pass an open socket: for a closed one fcntl returns -1, whose set bits would read as
// non-blocking.
bool IsNonBlocking(int socket) {
    return (fcntl(socket, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(SocketsTest, OpenAcceptsOnlyKnownKindsAndProtocols) {
    struct Case {
        int kind;
        int protocol;
        bool opens;
    } cases[] = {
        {OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP, true},
        {OVS_SOCK_DATAGRAM, OVS_SOCK_PROTO_UDP, true},
        // the system refuses a UDP stream socket
        {OVS_SOCK_STREAM, OVS_SOCK_PROTO_UDP, false},
        // unknown codes
        {3, OVS_SOCK_PROTO_TCP, false},
        {OVS_SOCK_STREAM, 0, false},
    };
    for (const Case& c : cases) {
        int socket = sockOpen(OVS_SOCK_FAMILY_IPV4, c.kind, c.protocol);
        EXPECT_EQ(socket >= 0, c.opens) << c.kind << "/" << c.protocol;
        if (socket >= 0) {
            EXPECT_EQ(sockClose(socket), 0);
        }
    }
    EXPECT_EQ(sockClose(-1), -1);
}

// With no descriptor to spare a socket cannot be made; the first failure of
// a search says why in the log, the others add nothing.
TEST(SocketsTest, AShortageOfDescriptorsIsLoggedOncePerSearch) {
    // Only the soft limit is lowered, since a process may raise that again up to its hard limit
    // without privileges. Descriptors already open keep working under a limit of 0; only new ones
    // are refused.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    orvik_test::StreamCapture<char> log(std::clog);
    for (int search = 1; search <= 2; ++search) {
        // Begins a new search for the log. Without this call the second round would count as part
        // of the first and add no line.
        libStartShortageNotes();
        struct rlimit none = saved;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        // The results are kept and checked after the limit is restored, so the checks themselves
        // run with descriptors available.
        const int first = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_DATAGRAM, OVS_SOCK_PROTO_UDP);
        const int second = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(first, -1);
        EXPECT_EQ(second, -1);
        // The capture is not cleared between rounds, so the count is cumulative: one line after
        // the first search, two after the second, though four opens failed.
        EXPECT_EQ(orvik_test::CountOf(log.Text(), "a socket cannot be opened: Too many open files"),
                  search)
            << log.Text();
    }
}

TEST(SocketsTest, ConnectLeavesTheSocketNonBlockingOnlyOnSuccess) {
    Listener listener;
    int connected = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
    ASSERT_EQ(sockConnect(connected, "127.0.0.1", listener.Port()), 0);
    EXPECT_TRUE(IsNonBlocking(connected));
    sockClose(connected);

    unsigned short closedPort = listener.Port();
    int refused = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
    {
        Listener gone;
        // The listener is destroyed at the end of this block, which leaves a port number nobody
        // listens on, so the connect below is refused at once.
        closedPort = gone.Port();
    }
    EXPECT_EQ(sockConnect(refused, "127.0.0.1", closedPort), -1);
    // A failed connect has to put the blocking mode back, and the descriptor stays open for the
    // caller to close.
    EXPECT_FALSE(IsNonBlocking(refused));
    sockClose(refused);
}

TEST(SocketsTest, ConnectToAPeerThatNeverAnswersIsBounded) {
    // A listener whose queue is full drops further connection requests, so
    // one of these connects waits for a peer that never answers.
    Listener listener(0);
    // This is a global of the library, shared by all tests in the process. It is set back after
    // the loop, and no ASSERT stands between that could return early and leave 300 ms in force.
    sockConnectTimeoutMs = 300;
    std::vector<int> sockets;
    bool timedOut = false;
    // Even with a backlog of 0 the system may queue a connection or so, so the first connects can
    // succeed. The loop stops at the first one that fails.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        int socket = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
        sockets.push_back(socket);
        auto start = std::chrono::steady_clock::now();
        int result = sockConnect(socket, "127.0.0.1", listener.Port());
        auto took = std::chrono::steady_clock::now() - start;
        if (result == -1) {
            timedOut = true;
            // The limit is 300 ms; two seconds leave room for a busy machine and still catch a
            // connect that waits for the system's own, much longer timeout.
            EXPECT_LT(took, std::chrono::seconds(2));
            EXPECT_FALSE(IsNonBlocking(socket));
        }
    }
    sockConnectTimeoutMs = SOCK_CONNECT_TIMEOUT_MS;
    for (int socket : sockets) {
        sockClose(socket);
    }
    // Without this the test would pass even if every connect succeeded and the time limit was
    // never tried.
    EXPECT_TRUE(timedOut);
}

TEST(SocketsTest, SendToAResetPeerFailsWithoutEndingTheProcess) {
    Listener listener;
    int socket = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
    ASSERT_EQ(sockConnect(socket, "127.0.0.1", listener.Port()), 0);
    int peer = listener.Accept();
    // Lingering switched on with a time of zero makes close() reset the connection instead of
    // ending it in the normal way.
    linger abort = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(peer);

    const unsigned char bytes[] = "data";
    int result = 0;
    // A send may still succeed before the reset has been noticed, so it is repeated with pauses of
    // 10 ms. Writing to a reset connection raises SIGPIPE by default, which would end the test
    // process; sockSend has to report -1 instead.
    for (int i = 0; i < 10 && result >= 0; ++i) {
        result = sockSend(socket, bytes, 4, 500);
        usleep(10000);
    }
    EXPECT_EQ(result, -1);
    sockClose(socket);
}

TEST(SocketsTest, SendOnAFullSocketTimesOut) {
    Listener listener;
    int socket = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
    ASSERT_EQ(sockConnect(socket, "127.0.0.1", listener.Port()), 0);
    int peer = listener.Accept();
    // The peer is accepted but never read, so the data piles up in the socket buffers. At 64 KiB a
    // call, 1000 calls could send about 65 MB, far more than loopback buffers normally hold, so
    // the loop ends early with a timeout.
    std::vector<unsigned char> block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 1000 && result != -2; ++i) {
        result = sockSend(socket, block.data(), static_cast<int>(block.size()), 20);
    }
    // A timeout is -2, distinct from the -1 of a failed connection. A caller may try again after
    // the first but not after the second.
    EXPECT_EQ(result, -2);
    close(peer);
    sockClose(socket);
}

TEST(SocketsTest, DatagramsCarryTheSenderAndTimeOutsLeaveOutputsAlone) {
    int receiver = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_DATAGRAM, OVS_SOCK_PROTO_UDP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t size = sizeof(address);
    getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size);

    unsigned char buffer[32];
    // The text and the port 7 are markers that a timed-out receive must not overwrite. Sixteen
    // bytes hold the longest dotted address, 15 characters, and its terminator.
    char from[16] = "untouched";
    unsigned short port = 7;
    // Nothing has been sent yet, so both receives run into their 20 ms limit.
    EXPECT_EQ(sockRecvFrom(receiver, buffer, sizeof(buffer), from, &port, 20), -2);
    EXPECT_STREQ(from, "untouched");
    EXPECT_EQ(port, 7);
    EXPECT_EQ(sockRecv(receiver, buffer, sizeof(buffer), 20), -2);

    int sender = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_DATAGRAM, OVS_SOCK_PROTO_UDP);
    // The datagram below goes to a single loopback address, which needs neither option; the two
    // calls are only checked for success.
    ASSERT_EQ(sockSetBroadcast(sender), 0);
    ASSERT_EQ(sockSetMulticastTtl(sender, 4), 0);
    const unsigned char hello[] = "hello";
    // Five bytes leave out the terminator, which is why the received buffer is compared with
    // memcmp and not as a string.
    ASSERT_EQ(sockSendTo(sender, hello, 5, "127.0.0.1", ntohs(address.sin_port), 500), 5);
    EXPECT_EQ(sockRecvFrom(receiver, buffer, sizeof(buffer), from, &port, 500), 5);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
    EXPECT_STREQ(from, "127.0.0.1");
    sockaddr_in senderAddress = {};
    // getsockname reads this as the room available and writes back the length used, so it is set
    // anew. The sender was never bound; its first send made the system give it a port.
    size = sizeof(senderAddress);
    getsockname(sender, reinterpret_cast<sockaddr*>(&senderAddress), &size);
    EXPECT_EQ(port, ntohs(senderAddress.sin_port));
    sockClose(sender);
    sockClose(receiver);
}

TEST(SocketsTest, ReceiveBufferGrowsBeyondTheDefault) {
    int socket = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_DATAGRAM, OVS_SOCK_PROTO_UDP);
    int before = 0;
    socklen_t length = sizeof(before);
    ASSERT_EQ(getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &before, &length), 0);
    // the system may cap the size, never fail for it
    EXPECT_EQ(sockSetReceiveBuffer(socket, before + 4096), 0);
    int after = 0;
    ASSERT_EQ(getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &after, &length), 0);
    // Linux reports twice the size it was asked for. With a default and a cap of 212992, the
    // request is cut to 212992 and read back as 425984, so the size still grows.
    EXPECT_GT(after, before);
    sockClose(socket);
    EXPECT_EQ(sockSetReceiveBuffer(socket, before + 4096), -1);
}

TEST(SocketsTest, ShutdownMapsItsCodes) {
    Listener listener;
    int socket = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
    ASSERT_EQ(sockConnect(socket, "127.0.0.1", listener.Port()), 0);
    // An unknown code is refused before it affects the connection: the two shutdowns that follow
    // still succeed, the second one even though sending is already closed.
    EXPECT_EQ(sockShutdown(socket, 4), -1);
    EXPECT_EQ(sockShutdown(socket, OVS_SOCK_SHUT_SEND), 0);
    EXPECT_EQ(sockShutdown(socket, OVS_SOCK_SHUT_BOTH), 0);
    sockClose(socket);

    // Which direction each code closes, as both ends see it.
    struct Case {
        int how;
        bool peerSeesTheEnd;  // the sending direction closed
        bool ownReadsEnd;     // the receiving direction closed
    } cases[] = {
        {OVS_SOCK_SHUT_SEND, true, false},
        {OVS_SOCK_SHUT_RECEIVE, false, true},
        {OVS_SOCK_SHUT_BOTH, true, true},
    };
    // A closed direction cannot be opened again, so each code gets a new connection.
    for (const Case& c : cases) {
        Listener fresh;
        int own = sockOpen(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_STREAM, OVS_SOCK_PROTO_TCP);
        ASSERT_EQ(sockConnect(own, "127.0.0.1", fresh.Port()), 0);
        int peer = fresh.Accept();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(sockShutdown(own, c.how), 0) << c.how;
        char byte = 0;
        // recv returns 0 only when the stream has ended. On a direction still open with no data it
        // returns -1 at once because of MSG_DONTWAIT, so "not 0" means open.
        EXPECT_EQ(recv(peer, &byte, 1, MSG_DONTWAIT) == 0, c.peerSeesTheEnd) << c.how;
        // Closing the receiving direction is local: the own read ends, while the peer is told
        // nothing and its read stays open.
        EXPECT_EQ(recv(own, &byte, 1, MSG_DONTWAIT) == 0, c.ownReadsEnd) << c.how;
        close(peer);
        sockClose(own);
    }
}

}  // namespace
