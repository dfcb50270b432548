// Linux IPv4 sockets behind the socket table.
#include "comm/lib/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/lib/descriptor_shortage.h"

// FinishConnect reads this for each connect it has to wait for, so a change takes effect with the
// next one. A negative value would make poll wait without limit.
int sockConnectTimeoutMs = SOCK_CONNECT_TIMEOUT_MS;

namespace {

sockaddr_in MakeAddress(const char* address, unsigned short port) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // inet_addr reads numeric addresses only; host names are not looked up.
    peer.sin_addr.s_addr = inet_addr(address);
    return peer;
}

// 1 ready, -2 time-out, -1 error.
int WaitFor(int socket, short events, int timeoutMs) {
    pollfd entry = {socket, events, 0};
    // poll also reports errors and hang-ups as ready, so 1 means that the next call will not
    // block, not that it will succeed. A signal that interrupts the wait counts as an error.
    int ready = poll(&entry, 1, timeoutMs);
    if (ready < 0) {
        return -1;
    }
    return ready == 0 ? -2 : 1;
}

int SetBlocking(int socket, bool blocking) {
    // FIONBIO switches non-blocking mode on with a non-zero value, hence the inversion.
    int nonBlocking = blocking ? 0 : 1;
    return ioctl(socket, FIONBIO, &nonBlocking);
}

// Completes a non-blocking connect that is in progress.
int FinishConnect(int socket) {
    if (WaitFor(socket, POLLOUT, sockConnectTimeoutMs) != 1) {
        return -1;
    }
    int failure = 0;
    socklen_t size = sizeof(failure);
    // A socket also becomes writable when the connect failed. Only SO_ERROR tells the outcome,
    // such as a refused connection.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

int sockOpen(int /*family*/, int kind, int protocol) {
    int type = kind == OVS_SOCK_STREAM ? SOCK_STREAM : kind == OVS_SOCK_DATAGRAM ? SOCK_DGRAM : 0;
    int ipProtocol = protocol == OVS_SOCK_PROTO_TCP   ? IPPROTO_TCP
                     : protocol == OVS_SOCK_PROTO_UDP ? IPPROTO_UDP
                                                      : 0;
    // Unknown codes end here. A mismatched pair, such as stream with UDP, is left for the system
    // to refuse.
    if (type == 0 || ipProtocol == 0) {
        return -1;
    }
    int created = socket(AF_INET, type, ipProtocol);
    if (created < 0) {
        // errno is read directly after the failed call, before another call can change it.
        libNoteOpenFailure("a socket", errno);
        return -1;
    }
    return created;
}

int sockClose(int socket) {
    return close(socket) == 0 ? 0 : -1;
}

int sockConnect(int socket, const char* address, unsigned short port) {
    sockaddr_in peer = MakeAddress(address, port);
    // The wait is bounded by connecting non-blocking and polling; the socket
    // is blocking again unless the connect succeeded.
    if (SetBlocking(socket, false) != 0) {
        return -1;
    }
    int result = connect(socket, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    if (result != 0) {
        // A connect that succeeds at once skips the wait; EINPROGRESS is the normal answer of a
        // non-blocking connect still under way.
        result = errno == EINPROGRESS ? FinishConnect(socket) : -1;
    }
    if (result != 0) {
        // The socket is not closed on failure; that remains with the caller.
        SetBlocking(socket, true);
        return -1;
    }
    return 0;
}

int sockShutdown(int socket, int how) {
    // The marker for an unknown code is -1 because 0 is a valid mode, SHUT_RD.
    int mode = how == OVS_SOCK_SHUT_SEND      ? SHUT_WR
               : how == OVS_SOCK_SHUT_RECEIVE ? SHUT_RD
               : how == OVS_SOCK_SHUT_BOTH    ? SHUT_RDWR
                                              : -1;
    if (mode < 0) {
        return -1;
    }
    return shutdown(socket, mode) == 0 ? 0 : -1;
}

int sockSend(int socket, const unsigned char* bytes, int length, int timeoutMs) {
    int ready = WaitFor(socket, POLLOUT, timeoutMs);
    if (ready != 1) {
        return ready;
    }
    // There is no loop: a stream socket may take fewer bytes than asked, and the caller has to
    // send the rest.
    ssize_t sent = send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int sockSendTo(int socket, const unsigned char* bytes, int length, const char* address,
               unsigned short port, int timeoutMs) {
    int ready = WaitFor(socket, POLLOUT, timeoutMs);
    if (ready != 1) {
        return ready;
    }
    sockaddr_in peer = MakeAddress(address, port);
    ssize_t sent = sendto(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int sockRecv(int socket, unsigned char* buffer, int size, int timeoutMs) {
    int ready = WaitFor(socket, POLLIN, timeoutMs);
    if (ready != 1) {
        return ready;
    }
    ssize_t got = recv(socket, buffer, static_cast<size_t>(size), 0);
    // On a datagram socket, 0 can also mean an empty datagram, and whatever exceeds `size` is cut
    // off and lost.
    return got < 0 ? -1 : static_cast<int>(got);
}

int sockRecvFrom(int socket, unsigned char* buffer, int size, char* address, unsigned short* port,
                 int timeoutMs) {
    int ready = WaitFor(socket, POLLIN, timeoutMs);
    if (ready != 1) {
        return ready;
    }
    sockaddr_in sender;
    socklen_t senderSize = sizeof(sender);
    ssize_t got = recvfrom(socket, buffer, static_cast<size_t>(size), 0,
                           reinterpret_cast<sockaddr*>(&sender), &senderSize);
    // Leaving before the address and port are stored keeps the caller's outputs untouched.
    if (got < 0) {
        return -1;
    }
    inet_ntop(AF_INET, &sender.sin_addr, address, INET_ADDRSTRLEN);
    *port = ntohs(sender.sin_port);
    return static_cast<int>(got);
}

int sockSetMulticastTtl(int socket, int ttl) {
    return setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0 ? 0 : -1;
}

int sockSetBroadcast(int socket) {
    int on = 1;
    // Without this option, Linux refuses to send to a broadcast address.
    return setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 ? 0 : -1;
}

int sockSetReceiveBuffer(int socket, int bytes) {
    // Linux doubles the requested size for its own bookkeeping, so reading the option back shows a
    // different number.
    return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0 ? 0 : -1;
}
