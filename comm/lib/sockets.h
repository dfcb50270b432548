// IPv4 socket functions of the socket table. Results: 0 or a count on
// success, -1 on failure, -2 when a wait ran out; errno is not passed on.
#pragma once

// Codes of the socket table.
enum {
    OVS_SOCK_FAMILY_IPV4 = 1,
    OVS_SOCK_STREAM = 1,
    OVS_SOCK_DATAGRAM = 2,
    OVS_SOCK_PROTO_TCP = 1,
    OVS_SOCK_PROTO_UDP = 2,
    OVS_SOCK_SHUT_SEND = 1,
    OVS_SOCK_SHUT_RECEIVE = 2,
    OVS_SOCK_SHUT_BOTH = 3,
};

// Longest wait of sockConnect for the peer, in milliseconds.
constexpr int SOCK_CONNECT_TIMEOUT_MS = 10000;
// The wait in force; unit tests shorten it.
extern int sockConnectTimeoutMs;

// An AF_INET socket: kind 1 stream or 2 datagram, protocol 1 TCP or 2 UDP
// (family is not examined). -1 for other codes or when the system refuses.
int sockOpen(int family, int kind, int protocol);
int sockClose(int socket);
// Connects to the dotted address and port, waiting at most
// sockConnectTimeoutMs; on success the socket becomes non-blocking, on
// failure it stays blocking and -1 is returned.
int sockConnect(int socket, const char* address, unsigned short port);
// how: 1 further sends, 2 further receives, 3 both; other values -1.
int sockShutdown(int socket, int how);
// One send after waiting up to timeoutMs for writability: the count sent, -1
// on error (a peer that reset the connection included; never SIGPIPE), -2 when
// the socket stayed unwritable.
int sockSend(int socket, const unsigned char* bytes, int length, int timeoutMs);
int sockSendTo(int socket, const unsigned char* bytes, int length, const char* address,
               unsigned short port, int timeoutMs);
// One receive after waiting up to timeoutMs: the count (0 when the peer
// closed), -1 on error, -2 on time-out.
int sockRecv(int socket, unsigned char* buffer, int size, int timeoutMs);
// As sockRecv; on success the sender's dotted address (16 bytes with the
// terminator) and port in host order; on failure the outputs stay untouched.
int sockRecvFrom(int socket, unsigned char* buffer, int size, char* address, unsigned short* port,
                 int timeoutMs);
int sockSetMulticastTtl(int socket, int ttl);
int sockSetBroadcast(int socket);
// Asks for a receive buffer of bytes (SO_RCVBUF). The system may grant less
// (up to net.core.rmem_max) without failing; -1 only when it refuses.
int sockSetReceiveBuffer(int socket, int bytes);
