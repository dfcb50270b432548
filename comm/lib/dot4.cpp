// IEEE 1284.4 sessions, channels, requests and packet reception.
#include "comm/lib/dot4.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "comm/lib/common.h"
#include "comm/lib/library.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/usb_port.h"

namespace {

// Commands on socket 0; replies carry the command with bit 7 set.
enum OVS_DOT4_COMMAND {
    DOT4_INIT = 0x00,
    DOT4_OPEN_CHANNEL = 0x01,
    DOT4_CLOSE_CHANNEL = 0x02,
    DOT4_CREDIT = 0x03,
    DOT4_CREDIT_REQUEST = 0x04,
    DOT4_EXIT = 0x08,
    DOT4_GET_SOCKET_ID = 0x09,
    DOT4_ENTER = 0x45,  // answered by 0xC5
};

// The two channels use these numbers as both the printer's and the host's socket, which is why the
// packets below carry the same socket byte twice.
constexpr unsigned char kDataSocket = 0x40;
constexpr unsigned char kControlSocket = 0x02;
constexpr int kReplySize = 64;
constexpr int kOpenChannelRetries = 50;
constexpr unsigned int kOpenChannelRetryMs = 50;
constexpr int kCreditWaits = 51;
constexpr unsigned int kCreditWaitMaxMs = 50;
constexpr int kReceiveBudgetMs = 2000;
constexpr int kReceivePauseMaxMs = 200;
// Upper bound on the reads dot4Drain makes, so a device that keeps sending cannot hold a session
// start forever.
constexpr int kDrainReads = 128;
constexpr int kMinimumPacket = DOT4_HEADER_SIZE + 1;
constexpr unsigned short kCreditRequested = 128;
constexpr unsigned short kMaximumOutstanding = 0xFFFF;

const unsigned char kEnterSequence[] = "\x00\x00\x00\x1B\x01@QJL 1284.4\n@QJL\n@QJL\n";
// Counts the 5 leading bytes, 12 for the first text line and 5 for each of the other two: 5 + 12 +
// 5 + 5 = 27. The array is one byte longer because of its terminator, which must not be sent.
constexpr unsigned int kEnterSize = 27;

// A session that holds no port and no buffer.
OVS_DOT4_SESSION IdleSession() {
    OVS_DOT4_SESSION session = {};
    session.handle = -1;
    return session;
}

// Serves a device that no printer record lists. A handle of -1 marks it as holding no port.
OVS_DOT4_SESSION s_fallback = IdleSession();
// The device the fallback session serves while it holds a port.
OVS_USB_DEVICE s_fallbackDevice = {};

// Sessions of further printers that no record lists, while the fallback
// serves another one: each device has a session of its own.
struct UnlistedSession {
    OVS_USB_DEVICE device;
    OVS_DOT4_SESSION session;
};
// A list and not a vector, because pointers to the sessions are handed out and kept across waits:
// adding or erasing one entry must not move the others.
std::list<UnlistedSession> s_unlisted;

// Tells sessions outside the printer records by their address, not by their contents.
// dot4EndSession uses the answer to decide whether it sends close requests for channels.
bool IsUnlisted(const OVS_DOT4_SESSION* session) {
    if (session == &s_fallback) {
        return true;
    }
    for (const UnlistedSession& entry : s_unlisted) {
        if (&entry.session == session) {
            return true;
        }
    }
    return false;
}

// The session of a device that no record lists: the fallback when it is
// free or already serves the device, else the device's own.
OVS_DOT4_SESSION* SessionForUnlisted(const OVS_USB_DEVICE* device) {
    // The busy test matters while an open is under way: the handle is not yet positive then, and
    // handing the session to a second device would overwrite s_fallbackDevice under the first
    // thread.
    const bool fallbackFree = s_fallback.handle <= 0 && s_fallback.busy == 0;
    if (device == nullptr || fallbackFree || ovsIsSameUsbDevice(s_fallbackDevice, *device)) {
        if (device != nullptr) {
            s_fallbackDevice = *device;
        }
        return &s_fallback;
    }
    for (UnlistedSession& entry : s_unlisted) {
        if (ovsIsSameUsbDevice(entry.device, *device)) {
            return &entry.session;
        }
    }
    s_unlisted.push_back({*device, IdleSession()});
    return &s_unlisted.back().session;
}

// Drops the own session of an unlisted device once its port is closed.
void ForgetUnlisted(const OVS_DOT4_SESSION* session) {
    for (auto entry = s_unlisted.begin(); entry != s_unlisted.end(); ++entry) {
        // A positive handle means other opens still share the port, so the entry stays. Callers
        // must have ended their SessionUse before this runs, since its destructor writes to the
        // session that is erased here.
        if (&entry->session == session && session->handle <= 0) {
            s_unlisted.erase(entry);
            return;
        }
    }
}

// Reads a 16-bit number with the high byte first, as the packet headers and replies hold it: the
// bytes 0x01 0x02 give 258.
unsigned int GetU16(const unsigned char* bytes) {
    return static_cast<unsigned int>(bytes[0]) << 8 | bytes[1];
}

// One pointer speaks for all the buffers, since dot4AllocSession keeps either the complete set or
// none and dot4FreeSession clears them together.
bool HasBuffers(const OVS_DOT4_SESSION* session) {
    return session->sendBuffer != nullptr;
}

// Searches the listed records first, then the unlisted sessions, and ends with the fallback, so
// the result is never null. A handle that matches nothing therefore also reaches the fallback, and
// the operations have to check the state of what they get.
OVS_DOT4_SESSION* SessionForHandle(int handle) {
    OVS_DOT4_SESSION* session = dot4FindSession(nullptr, handle);
    if (session != nullptr) {
        return session;
    }
    for (UnlistedSession& entry : s_unlisted) {
        // Idle sessions hold -1, so without the test for a positive handle a lookup of -1 would
        // match an idle entry.
        if (handle > 0 && entry.session.handle == handle) {
            return &entry.session;
        }
    }
    return &s_fallback;
}

// Keeps one thread's request on a session whole. The library mutex is let
// go in every wait, so a second thread would otherwise interleave its
// packets on socket 0, or end the session under the first. find names the
// session again after each wait: the one seen before may have gone.
class SessionUse {
public:
    template <typename Find>
    explicit SessionUse(Find find) {
        // The condition looks the session up anew each time it is evaluated, so the pointer kept
        // is the one that was just seen idle. It is then marked busy before anything else can
        // wait, which closes the gap between finding and claiming.
        libWaitUntil([this, &find] {
            m_session = find();
            return m_session->busy == 0;
        });
        m_session->busy = 1;
    }
    // The session behind a handle handed out by an open.
    explicit SessionUse(int handle) : SessionUse([handle] { return SessionForHandle(handle); }) {}
    ~SessionUse() {
        // The flag has to drop before the notification, so that a thread woken by it finds the
        // session free.
        m_session->busy = 0;
        libNotifyReleased();
    }
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;

    OVS_DOT4_SESSION* get() const { return m_session; }

private:
    OVS_DOT4_SESSION* m_session = nullptr;
};

// The -1 passed to the search means that the handle stored in a matching record is left as it is.
// A null device matches no record and ends at the fallback.
OVS_DOT4_SESSION* SessionForDevice(const OVS_USB_DEVICE* device) {
    OVS_DOT4_SESSION* listed = dot4FindSession(device, -1);
    return listed != nullptr ? listed : SessionForUnlisted(device);
}

// The slot of a socket: socket 0 is the command slot, others the channel
// slot that holds them; null when none does.
OVS_DOT4_CHANNEL* SlotForSocket(OVS_DOT4_SESSION* session, unsigned char socket) {
    // Socket 0 must be settled before the search: an unused channel slot also holds socketId 0 and
    // would be taken for the command slot.
    if (socket == 0) {
        return &session->slots[0];
    }
    for (int i = 1; i < 3; ++i) {
        if (session->slots[i].socketId == socket) {
            return &session->slots[i];
        }
    }
    return nullptr;
}

// A session that can carry channel traffic, else -22.
int CheckOpenSession(const OVS_DOT4_SESSION* session) {
    // State 1 is set only after Enter and Init have both succeeded. A session being closed has
    // state 2 and is refused here as well.
    return HasBuffers(session) && session->state == 1 ? 0 : DOT4_RC_NO_SESSION;
}

// The open channel of a data socket (never the control socket 0) of a
// session that can carry traffic: 0, -22 without such a session, or
// DOT4_RC_SOCKET_NOT_OPEN (-24).
int FindDataSlot(OVS_DOT4_SESSION* session, unsigned char socket, OVS_DOT4_CHANNEL** slot) {
    int checked = CheckOpenSession(session);
    if (checked != 0) {
        return checked;
    }
    *slot = socket == 0 ? nullptr : SlotForSocket(session, socket);
    return *slot == nullptr ? DOT4_RC_SOCKET_NOT_OPEN : 0;
}

// Resets the socket, credits, pending count and ring positions but keeps the two buffers, so a
// slot can be used for another channel without a new allocation. dot4FreeSession is what releases
// them.
void ClearSlot(OVS_DOT4_CHANNEL* slot) {
    unsigned char* readBuffer = slot->readBuffer;
    unsigned char* ring = slot->ring;
    *slot = OVS_DOT4_CHANNEL{};
    slot->readBuffer = readBuffer;
    slot->ring = ring;
}

// Maps the caller's channel number to its fixed socket. Any other channel gives a negative code,
// so callers test for a value below 0 before they narrow the result to a byte.
int dot4SocketForChannel(int channel) {
    if (channel == DOT4_DATA_CHANNEL) {
        return kDataSocket;
    }
    return channel == DOT4_CONTROL_CHANNEL ? static_cast<int>(kControlSocket)
                                           : static_cast<int>(DOT4_RC_BAD_SOCKET);
}

void dot4PutU16(unsigned char* out, unsigned int value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

// A command packet on socket 0: header, command byte, then the parameters.
unsigned int BuildCommand(unsigned char* out, unsigned char command,
                          const unsigned char* parameters, unsigned int parameterCount) {
    // The length field covers the whole packet, header included: with a 6-byte header, Init with 1
    // parameter byte makes 8 and OpenChannel with 10 makes 17. The caller's array must have room
    // for that, as nothing is checked here.
    unsigned int length = DOT4_HEADER_SIZE + 1 + parameterCount;
    out[0] = 0;
    out[1] = 0;
    dot4PutU16(out + 2, length);
    // Byte 4 is the credit field of the 1284.4 header: each command gives the printer one credit,
    // which it needs to send the reply.
    out[4] = 1;
    out[5] = 0;
    out[6] = command;
    std::memcpy(out + 7, parameters, parameterCount);
    return length;
}

// Allocates every buffer of the session or leaves it with none. Existing pointers are overwritten
// without being freed, so it may be called only when HasBuffers is false, as dot4StartSession
// does.
bool dot4AllocSession(OVS_DOT4_SESSION* session) {
    session->sendBuffer = static_cast<unsigned char*>(osSystemTable.alloc(DOT4_SEND_BUFFER_SIZE));
    session->receiveBuffer = static_cast<unsigned char*>(osSystemTable.alloc(DOT4_BUFFER_SIZE));
    session->replyBuffer = static_cast<unsigned char*>(osSystemTable.alloc(DOT4_BUFFER_SIZE));
    bool complete = session->sendBuffer != nullptr && session->receiveBuffer != nullptr &&
                    session->replyBuffer != nullptr;
    for (OVS_DOT4_CHANNEL& slot : session->slots) {
        slot = OVS_DOT4_CHANNEL{};
        slot.readBuffer = static_cast<unsigned char*>(osSystemTable.alloc(DOT4_BUFFER_SIZE));
        slot.ring = static_cast<unsigned char*>(osSystemTable.alloc(DOT4_BUFFER_SIZE));
        complete = complete && slot.readBuffer != nullptr && slot.ring != nullptr;
    }
    // The check comes after all allocations, when each slot has been reset and filled, so
    // dot4FreeSession sees either a real buffer or null in each place and no leftover pointer.
    if (!complete) {
        dot4FreeSession(session);
    }
    return complete;
}

// --- packet reception ---

// Splits the bytes of one port read into the rings of their sockets.
int dot4DistributePackets(OVS_DOT4_SESSION* session, const unsigned char* bytes,
                          unsigned int count) {
    unsigned int offset = 0;
    while (offset < count) {
        unsigned int left = count - offset;
        // Fewer than 4 bytes cannot hold the length field, and 0 then fails the next test. That
        // test also ensures progress: a length below the header size, 0 above all, would keep the
        // loop at the same offset.
        unsigned int length = left >= 4 ? GetU16(bytes + offset + 2) : 0;
        if (length < DOT4_HEADER_SIZE || length > left) {
            // An error drops the rest of this read, but packets already stored stay in their
            // rings. For example, 8 good bytes for socket 0 followed by a broken packet still
            // leave the reply readable.
            return DOT4_RC_MALFORMED;
        }
        OVS_DOT4_CHANNEL* slot = SlotForSocket(session, bytes[offset]);
        if (slot == nullptr) {
            return DOT4_RC_WRONG_REPLY;
        }
        // A ring holds whole packets only; a printer that sends more than
        // its credit allows loses the packet that does not fit.
        if (slot->ringCount + static_cast<int>(length) > DOT4_BUFFER_SIZE) {
            return DOT4_RC_MALFORMED;
        }
        // The printer spends one credit for each packet it sends. When a channel's count reaches
        // 0, dot4ReceiveData has to grant another before it can expect more.
        slot->receiveCredit -= 1;
        for (unsigned int i = 0; i < length; ++i) {
            slot->ring[slot->ringWrite] = bytes[offset + i];
            slot->ringWrite = (slot->ringWrite + 1) % DOT4_BUFFER_SIZE;
        }
        slot->ringCount += static_cast<int>(length);
        offset += length;
    }
    return 0;
}

// Moves the ring's first packet into buffer: its length, or -20 when it is
// larger than size. A packet too large is dropped all the same: left at the
// front it would refuse every later read of the channel.
int TakePacket(OVS_DOT4_CHANNEL* slot, unsigned char* buffer, int size) {
    // The ring must not be empty here. The length bytes can lie beyond the wrap: with ringRead at
    // the last index, the high byte is at index 1 and the low byte at index 2. The length needs no
    // check, because dot4DistributePackets stores only whole packets whose length it has verified.
    unsigned char high = slot->ring[(slot->ringRead + 2) % DOT4_BUFFER_SIZE];
    unsigned char low = slot->ring[(slot->ringRead + 3) % DOT4_BUFFER_SIZE];
    int length = high << 8 | low;
    for (int i = 0; i < length; ++i) {
        if (length <= size) {
            buffer[i] = slot->ring[slot->ringRead];
        }
        slot->ringRead = (slot->ringRead + 1) % DOT4_BUFFER_SIZE;
    }
    slot->ringCount -= length;
    return length <= size ? length : DOT4_RC_BAD_SOCKET;
}

// One port read that bypasses the rings: the bytes stay in receiveBuffer and are not sorted by
// socket. The drains use it to discard what the printer still has queued.
int dot4ReceiveRaw(OVS_DOT4_SESSION* session, int* count) {
    int got = 0;
    if (ovsmpReadDummy(session->handle, session->receiveBuffer, DOT4_BUFFER_SIZE, &got) != 0) {
        *count = 0;
        return DOT4_RC_READ_FAILED;
    }
    *count = got;
    return 0;
}

// One whole packet for the socket into buffer. Packets for other sockets go
// into their rings on the way. Waits about 2 seconds (plus the port's own
// read time) for it; a read that brings bytes but no packet for the socket
// is charged the pause it saved, so a printer that trickles other bytes
// cannot hold the wait open. -32 when none came.
int dot4ReceivePackets(OVS_DOT4_SESSION* session, unsigned char socket, unsigned char* buffer,
                       int size, int* count, bool packetMode) {
    *count = 0;
    if (!packetMode) {
        return dot4ReceiveRaw(session, count);
    }
    OVS_DOT4_CHANNEL* slot = SlotForSocket(session, socket);
    if (slot == nullptr) {
        return DOT4_RC_BAD_SOCKET;
    }
    int result = 0;
    int budget = kReceiveBudgetMs;
    int pause = 10;
    // The pauses grow by half from 10 ms: 10, 15, 22, 33, 49, 73, 109, 163, then 200. A silent
    // printer thus uses up the 2000 ms in 16 rounds, whose pauses add up to 2074 ms.
    while (budget > 0) {
        if (slot->ringCount > 0) {
            int length = TakePacket(slot, buffer, size);
            if (length < 0) {
                return length;
            }
            *count = length;
            // A packet can be returned together with an error code left by an earlier broken read.
            // dot4Transact treats that as a failure, while dot4ReceiveData accepts the packet when
            // it carries payload.
            return result;
        }
        unsigned int got = 0;
        int read = session->read(session->handle, session->receiveBuffer, DOT4_BUFFER_SIZE, &got);
        // The byte count is tested before the read's own result, so bytes delivered along with an
        // error are still used. Only a failing read without bytes ends the wait.
        if (got > 0) {
            int distributed = dot4DistributePackets(session, session->receiveBuffer,
                                                    std::min<unsigned int>(got, DOT4_BUFFER_SIZE));
            if (distributed != 0) {
                result = distributed;
            }
        } else if (read != 0) {
            return DOT4_RC_READ_FAILED;
        } else {
            cmnSleepMs(static_cast<unsigned int>(pause), &osSystemTable);
        }
        // Only a round that leaves the ring empty is charged. A packet that arrives in the last
        // round keeps the budget above 0, so the loop runs once more and takes it.
        if (slot->ringCount == 0) {
            budget -= pause;
            pause = std::min(pause * 3 / 2, kReceivePauseMaxMs);
        }
    }
    return DOT4_RC_READ_FAILED;
}

// --- requests on socket 0 ---

// Validates a reply on socket 0 against the request it answers.
int dot4CheckReply(const unsigned char* packet, int received, unsigned char expected) {
    struct Known {
        unsigned char command;
        int length;  // 0: not fixed
    };
    static const Known kKnown[] = {{0xC5, 8},  {0x80, 9},  {0x81, 16}, {0x82, 10},
                                   {0x83, 10}, {0x84, 12}, {0x85, 0},  {0x86, 0},
                                   {0x87, 0},  {0x88, 8},  {0x89, 0},  {0x8A, 0}};
    if (received == 0) {
        return DOT4_RC_EMPTY_REPLY;
    }
    // A reply needs at least the header, the command and the result byte, 8 bytes in all. The high
    // length byte must be 0, so only lengths below 256 are accepted.
    if (received < DOT4_HEADER_SIZE + 2 || packet[0] != 0 || packet[1] != 0 || packet[2] != 0 ||
        packet[3] > received) {
        return DOT4_RC_MALFORMED;
    }
    const Known* known = nullptr;
    for (const Known& entry : kKnown) {
        if (entry.command == packet[6]) {
            known = &entry;
        }
    }
    // The fixed lengths let callers read fields without further checks: an OpenChannel reply of 16
    // bytes covers the credit at offsets 14 and 15, and a CreditRequest reply of 12 covers the
    // grant at 10 and 11.
    if (known == nullptr || (known->length != 0 && packet[3] != known->length)) {
        return DOT4_RC_MALFORMED;
    }
    // Bit 7 marks a reply, so Enter, 0x45, must be answered by 0xC5 and Init, 0x00, by 0x80. A
    // valid reply to some other command gets a code of its own.
    return packet[6] == (expected | 0x80) ? 0 : DOT4_RC_WRONG_REPLY;
}

// Writes one packet through the session's port write; the bytes written.
unsigned int dot4WritePacket(OVS_DOT4_SESSION* session, const unsigned char* packet,
                             unsigned int length) {
    unsigned int written = 0;
    if (session->write(session->handle, packet, length, &written) != 0) {
        // A failed write reports 0 bytes whatever the port counted. Callers compare the result
        // with the full length, so a short write counts as a failure too.
        return 0;
    }
    return written;
}

// Writes a request and receives and checks its reply. writeFailure is the
// code for a failed write or reply read.
int dot4Transact(OVS_DOT4_SESSION* session, const unsigned char* request, unsigned int length,
                 unsigned char command, unsigned char* reply, int writeFailure) {
    if (dot4WritePacket(session, request, length) != length) {
        return writeFailure;
    }
    int received = 0;
    // The first packet waiting on socket 0 is taken as the answer, which is why requests on one
    // session must not overlap. A reply above 64 bytes is dropped by TakePacket and ends as
    // writeFailure.
    if (dot4ReceivePackets(session, 0, reply, kReplySize, &received, true) != 0) {
        return writeFailure;
    }
    return dot4CheckReply(reply, received, command);
}

// A nonzero result byte as this layer's code: the listed values negated,
// anything else -85.
int MapResult(unsigned char result, std::initializer_list<unsigned char> listed) {
    if (result == 0) {
        return 0;
    }
    // With the list {4, 5, 9, 12, 13}, result 4 becomes -4, the code on which dot4ConnectSocket
    // retries, while an unlisted 7 becomes -85.
    for (unsigned char value : listed) {
        if (result == value) {
            return -static_cast<int>(result);
        }
    }
    return DOT4_RC_UNKNOWN_RESULT;
}

// Switches the printer into packet mode, so it has to come before any other request. The sequence
// is sent as it stands instead of through BuildCommand, yet its answer is an ordinary reply packet
// on socket 0.
int dot4SendEnter(OVS_DOT4_SESSION* session) {
    unsigned char reply[kReplySize];
    int checked =
        dot4Transact(session, kEnterSequence, kEnterSize, DOT4_ENTER, reply, DOT4_RC_ENTER_FAILED);
    if (checked != 0) {
        return checked;
    }
    return reply[7] == 0 || reply[7] == 2 ? 0 : DOT4_RC_ENTER_FAILED;
}

int dot4SendInit(OVS_DOT4_SESSION* session) {
    const unsigned char revision[] = {0x10};
    unsigned char request[8];
    unsigned char reply[kReplySize];
    unsigned int length = BuildCommand(request, DOT4_INIT, revision, 1);
    int checked = dot4Transact(session, request, length, DOT4_INIT, reply, DOT4_RC_REQUEST_FAILED);
    return checked != 0 ? checked : MapResult(reply[7], {1, 2, 11});
}

// The request has room for a service name of 40 characters and the length is not checked; both
// names in use have 10.
int dot4SendGetSocketId(OVS_DOT4_SESSION* session, const char* service) {
    unsigned int nameLength = static_cast<unsigned int>(std::strlen(service));
    unsigned char request[DOT4_HEADER_SIZE + 1 + 40];
    unsigned char reply[kReplySize];
    unsigned int length = BuildCommand(request, DOT4_GET_SOCKET_ID,
                                       reinterpret_cast<const unsigned char*>(service), nameLength);
    int checked =
        dot4Transact(session, request, length, DOT4_GET_SOCKET_ID, reply, DOT4_RC_REQUEST_FAILED);
    if (checked != 0) {
        return checked;
    }
    // The reply repeats the name after the 6-byte header, the command, the result and the socket
    // number, hence 9 more than the name: 19 for a name of 10. Only the length is compared, not
    // the text.
    if (reply[3] != nameLength + 9) {
        return DOT4_RC_MALFORMED;
    }
    return MapResult(reply[7], {10});
}

// Looks up both services; the channels use their fixed sockets whatever the
// printer answers.
int dot4GetSocketId(OVS_DOT4_SESSION* session) {
    int result = dot4SendGetSocketId(session, "ORVIK-DATA");
    // Both lookups have to succeed. dot4OpenSession ends the session and closes the port when
    // either fails.
    return result != 0 ? result : dot4SendGetSocketId(session, "ORVIK-CTRL");
}

int dot4SendOpenChannel(OVS_DOT4_SESSION* session, unsigned char socket, int* sendSize,
                        int* receiveSize, int* credit) {
    // The two sizes are the host's offer on entry and the printer's answer on success; a failure
    // leaves them unchanged. The parameter bytes not set here are sent as 0.
    unsigned char parameters[10] = {socket, socket};
    dot4PutU16(parameters + 2, static_cast<unsigned int>(*sendSize));
    dot4PutU16(parameters + 4, static_cast<unsigned int>(*receiveSize));
    unsigned char request[17];
    unsigned char reply[kReplySize];
    unsigned int length = BuildCommand(request, DOT4_OPEN_CHANNEL, parameters, sizeof(parameters));
    int checked =
        dot4Transact(session, request, length, DOT4_OPEN_CHANNEL, reply, DOT4_RC_REQUEST_FAILED);
    if (checked != 0) {
        return checked;
    }
    // Results 0 and 6 both go on to read the sizes and the first send credit. The other results
    // leave through MapResult, which cannot give 0 here.
    if (reply[7] != 0 && reply[7] != 6) {
        return MapResult(reply[7], {4, 5, 9, 12, 13});
    }
    *sendSize = static_cast<int>(GetU16(reply + 10));
    *receiveSize = static_cast<int>(GetU16(reply + 12));
    *credit = static_cast<int>(GetU16(reply + 14));
    return 0;
}

int dot4SendCloseChannel(OVS_DOT4_SESSION* session, unsigned char socket) {
    const unsigned char parameters[] = {socket, socket, 0};
    unsigned char request[10];
    unsigned char reply[kReplySize];
    unsigned int length = BuildCommand(request, DOT4_CLOSE_CHANNEL, parameters, sizeof(parameters));
    int checked =
        dot4Transact(session, request, length, DOT4_CLOSE_CHANNEL, reply, DOT4_RC_REQUEST_FAILED);
    return checked != 0 ? checked : MapResult(reply[7], {3, 8});
}

int dot4SendCredit(OVS_DOT4_SESSION* session, unsigned char socket) {
    // The last two bytes are the 16-bit number of credits granted, here 1. The function does not
    // touch receiveCredit, so the caller sets it after a success.
    const unsigned char parameters[] = {socket, socket, 0, 1};
    unsigned char request[11];
    unsigned char reply[kReplySize];
    unsigned int length = BuildCommand(request, DOT4_CREDIT, parameters, sizeof(parameters));
    int checked =
        dot4Transact(session, request, length, DOT4_CREDIT, reply, DOT4_RC_REQUEST_FAILED);
    return checked != 0 ? checked : MapResult(reply[7], {7, 8});
}

int dot4SendCreditRequest(OVS_DOT4_SESSION* session, unsigned char socket, int* granted) {
    unsigned char parameters[6] = {socket, socket};
    dot4PutU16(parameters + 2, kCreditRequested);
    dot4PutU16(parameters + 4, kMaximumOutstanding);
    unsigned char request[13];
    unsigned char reply[kReplySize];
    unsigned int length =
        BuildCommand(request, DOT4_CREDIT_REQUEST, parameters, sizeof(parameters));
    int checked =
        dot4Transact(session, request, length, DOT4_CREDIT_REQUEST, reply, DOT4_RC_REQUEST_FAILED);
    if (checked != 0) {
        return checked;
    }
    int mapped = MapResult(reply[7], {8});
    // A success may still grant 0 credits, so the caller has to look at the count and not only at
    // the code. On an error the count is left as it was.
    if (mapped == 0) {
        *granted = static_cast<int>(GetU16(reply + 10));
    }
    return mapped;
}

int dot4SendDataPacket(OVS_DOT4_SESSION* session, unsigned char socket, const unsigned char* bytes,
                       int payload) {
    // The packet is put together in sendBuffer, so the payload plus the header must fit there.
    // dot4WriteData keeps to this by cutting its chunks to the channel's maxSendPacket.
    unsigned char* packet = session->sendBuffer;
    packet[0] = socket;
    packet[1] = socket;
    dot4PutU16(packet + 2, static_cast<unsigned int>(payload + DOT4_HEADER_SIZE));
    packet[4] = 0;
    packet[5] = 1;
    std::memcpy(packet + DOT4_HEADER_SIZE, bytes, static_cast<size_t>(payload));
    unsigned int length = static_cast<unsigned int>(payload + DOT4_HEADER_SIZE);
    return dot4WritePacket(session, packet, length) == length ? 0 : DOT4_RC_WRITE_FAILED;
}

// --- session ---

void dot4Drain(OVS_DOT4_SESSION* session) {
    // Throws away bytes left from earlier traffic before Enter is sent, because dot4SendEnter
    // would otherwise take them for its reply. It stops at the first empty or failed read.
    for (int i = 0; i < kDrainReads; ++i) {
        int got = 0;
        if (dot4ReceiveRaw(session, &got) != 0 || got == 0) {
            return;
        }
    }
}

void dot4DrainChannel(OVS_DOT4_SESSION* session, OVS_DOT4_CHANNEL* slot) {
    int got = 0;
    do {
        // Without a credit the printer may not send what it has queued, so each round grants one
        // first. The loop goes on while a read brings more than a bare header; a failed read sets
        // got to 0 and ends it. A credit not used stays counted, so the next dot4ReceiveData does
        // not grant a second one.
        if (slot->receiveCredit == 0) {
            if (dot4SendCredit(session, slot->socketId) != 0) {
                return;
            }
            slot->receiveCredit = 1;
        }
        dot4ReceiveRaw(session, &got);
        if (got > 0) {
            slot->receiveCredit -= 1;
        }
    } while (got > DOT4_HEADER_SIZE);
}

int dot4StartSession(OVS_DOT4_SESSION* session, int handle, OVS_DOT4_PORT_WRITE write,
                     OVS_DOT4_PORT_READ read) {
    if (!HasBuffers(session) && !dot4AllocSession(session)) {
        return DOT4_RC_NO_MEMORY;
    }
    // Buffers may be left from earlier use, so the slots are reset but not reallocated. The handle
    // and the port functions must be set before the drain, which is the first step to use the
    // port.
    for (OVS_DOT4_CHANNEL& slot : session->slots) {
        ClearSlot(&slot);
    }
    session->handle = handle;
    session->write = write;
    session->read = read;
    session->state = 0;
    dot4Drain(session);
    int result = dot4SendEnter(session);
    if (result == 0) {
        result = dot4SendInit(session);
    }
    if (result != 0) {
        // This also sets the session's handle to -1 but does not close the port. dot4OpenSession
        // does that with the handle it kept itself.
        dot4FreeSession(session);
        return result;
    }
    session->state = 1;
    return 0;
}

int dot4EndSession(OVS_DOT4_SESSION* session) {
    int result = 0;
    // Sessions outside the records are ended without close requests for their channels; the result
    // only tells whether there was a session to end.
    if (IsUnlisted(session)) {
        result = HasBuffers(session) ? 0 : DOT4_RC_NO_SESSION;
    } else if (HasBuffers(session)) {
        // State 2 makes CheckOpenSession refuse data traffic, while the close requests below still
        // go out because they do not test the state. With two open channels the result is that of
        // the second.
        session->state = 2;
        for (int i = 1; i < 3; ++i) {
            if (session->slots[i].socketId != 0) {
                result = dot4SendCloseChannel(session, session->slots[i].socketId);
            }
            ClearSlot(&session->slots[i]);
        }
    }
    session->state = 0;
    dot4FreeSession(session);
    return result;
}

// --- channels ---

// Sizes that the printer answered, kept within what the host offered; a
// size that cannot carry a byte of payload fails the channel (0 leaves that
// direction unused).
int ClampPacketSizes(int offeredSend, int offeredReceive, int* sendSize, int* receiveSize) {
    *sendSize = std::min(*sendSize, offeredSend);
    *receiveSize = std::min(*receiveSize, offeredReceive);
    // A usable size needs the 6 header bytes and one byte of payload, so 6 fails and 7 passes. If
    // the host offered 4096, say, an answer of 8192 becomes 4096 and an answer of 512 stays.
    bool sendUnusable = *sendSize != 0 && *sendSize < kMinimumPacket;
    bool receiveUnusable = *receiveSize != 0 && *receiveSize < kMinimumPacket;
    if ((*sendSize == 0 && *receiveSize == 0) || sendUnusable || receiveUnusable) {
        return DOT4_RC_BAD_PACKET_SIZE;
    }
    return 0;
}

// Slot 0 belongs to the command socket, so a session carries at most two channels at once. Null
// means that both are in use.
OVS_DOT4_CHANNEL* FreeChannelSlot(OVS_DOT4_SESSION* session) {
    for (int i = 1; i < 3; ++i) {
        if (session->slots[i].socketId == 0) {
            return &session->slots[i];
        }
    }
    return nullptr;
}

int dot4ConnectSocket(OVS_DOT4_SESSION* session, unsigned char socket, int retry) {
    int checked = CheckOpenSession(session);
    if (checked != 0) {
        return checked;
    }
    if (socket == 0 || socket == 0xFF) {
        return DOT4_RC_BAD_SOCKET;
    }
    if (SlotForSocket(session, socket) != nullptr) {
        return DOT4_RC_SOCKET_OPEN;
    }
    // Tested before the request goes out, so the printer is not asked to open a channel that has
    // no slot here. The slot is still free after the waits below because the caller's SessionUse
    // keeps other threads off the session.
    if (FreeChannelSlot(session) == nullptr) {
        return DOT4_RC_BAD_SOCKET;
    }
    const int offeredSend = socket == kDataSocket ? DOT4_SEND_BUFFER_SIZE : DOT4_BUFFER_SIZE;
    const int offeredReceive = DOT4_BUFFER_SIZE;
    int sendSize = offeredSend;
    int receiveSize = offeredReceive;
    int credit = 0;
    int result = dot4SendOpenChannel(session, socket, &sendSize, &receiveSize, &credit);
    // Only -4 is worth repeating, and only if the caller asked for it: up to 50 more attempts, 50
    // ms apart, which is 2.5 s of pauses plus the time for the replies. Each attempt starts from
    // the full offer again.
    for (int retries = 0; retry != 0 && result == -4 && retries < kOpenChannelRetries; ++retries) {
        cmnSleepMs(kOpenChannelRetryMs, &osSystemTable);
        sendSize = offeredSend;
        receiveSize = offeredReceive;
        result = dot4SendOpenChannel(session, socket, &sendSize, &receiveSize, &credit);
    }
    if (result != 0) {
        return result;
    }
    result = ClampPacketSizes(offeredSend, offeredReceive, &sendSize, &receiveSize);
    if (result != 0) {
        return result;
    }
    OVS_DOT4_CHANNEL* slot = FreeChannelSlot(session);
    ClearSlot(slot);
    slot->socketId = socket;
    slot->maxSendPacket = sendSize;
    slot->maxReceivePacket = receiveSize;
    slot->sendCredit = credit;
    // Old data the printer still holds for the control channel is discarded, so that the first
    // read belongs to a request made after this open.
    if (socket == kControlSocket) {
        dot4DrainChannel(session, slot);
    }
    return 0;
}

int dot4DisconnectSocket(OVS_DOT4_SESSION* session, unsigned char socket) {
    // Without a running session there is nothing to close, which counts as success here, unlike in
    // dot4ConnectSocket.
    if (CheckOpenSession(session) != 0) {
        return 0;
    }
    if (socket == 0 || socket == 0xFF) {
        return DOT4_RC_BAD_SOCKET;
    }
    OVS_DOT4_CHANNEL* slot = SlotForSocket(session, socket);
    if (slot == nullptr) {
        return DOT4_RC_SOCKET_NOT_OPEN;
    }
    int result = dot4SendCloseChannel(session, socket);
    // The slot is released even when the printer refuses or does not answer, and bytes still
    // pending in it are lost. Otherwise the socket would count as open and block a new connect.
    ClearSlot(slot);
    return result;
}

// Waits for send credit: 1, 2, 4 ... 50 ms between requests, -33 after 51.
int dot4AwaitCredit(OVS_DOT4_SESSION* session, OVS_DOT4_CHANNEL* slot) {
    unsigned int wait = 1;
    for (int waits = 0; slot->sendCredit == 0;) {
        int granted = 0;
        int result = dot4SendCreditRequest(session, slot->socketId, &granted);
        if (result < 0) {
            return result;
        }
        if (granted > 0) {
            slot->sendCredit = granted;
            break;
        }
        // The sleep comes before the count is tested, so all 51 waits are made: 1 + 2 + 4 + 8 + 16
        // + 32 and then 45 times 50 ms, 2313 ms in all, plus the time for the requests. The slot
        // stays valid meanwhile because the session is marked busy.
        cmnSleepMs(wait, &osSystemTable);
        wait = std::min(wait * 2, kCreditWaitMaxMs);
        if (++waits == kCreditWaits) {
            return DOT4_RC_NO_CREDIT;
        }
    }
    return 0;
}

// Sends the next chunk (one data packet); *sent is its payload count.
int dot4WriteData(OVS_DOT4_SESSION* session, unsigned char socket, const unsigned char* bytes,
                  int remaining, int* sent) {
    *sent = 0;
    OVS_DOT4_CHANNEL* slot = nullptr;
    int found = FindDataSlot(session, socket, &slot);
    if (found != 0) {
        return found;
    }
    // The header counts towards the packet size: with maxSendPacket 512 at most 506 bytes of
    // payload go out. A send size of 0, a direction the printer left unused, gives a negative
    // chunk and is refused below.
    int chunk = std::min(remaining, slot->maxSendPacket - DOT4_HEADER_SIZE);
    if (chunk <= 0) {
        return DOT4_RC_BAD_SOCKET;
    }
    int credited = dot4AwaitCredit(session, slot);
    if (credited != 0) {
        return credited;
    }
    int result = dot4SendDataPacket(session, socket, bytes, chunk);
    // The credit is spent whether or not the write succeeded, since part of the packet may have
    // reached the printer.
    slot->sendCredit -= 1;
    if (result != 0) {
        return result;
    }
    *sent = chunk;
    return 0;
}

// Grants one credit when the printer has none and receives the channel's
// next packet into its read buffer.
int dot4ReceiveData(OVS_DOT4_SESSION* session, OVS_DOT4_CHANNEL* slot) {
    // A credit still outstanding from a read that timed out is used again, so repeated polling
    // does not pile up credits at the printer.
    if (slot->receiveCredit == 0) {
        int credited = dot4SendCredit(session, slot->socketId);
        if (credited != 0) {
            return credited;
        }
        slot->receiveCredit = 1;
    }
    int received = 0;
    int result = dot4ReceivePackets(session, slot->socketId, session->replyBuffer, DOT4_BUFFER_SIZE,
                                    &received, true);
    // The payload replaces whatever readBuffer held, so this may run only when nothing is pending.
    // A packet that is just a header leaves pending at 0 and counts as a success, and the reader
    // then gets 0 bytes.
    if (received > DOT4_HEADER_SIZE) {
        int payload = received - DOT4_HEADER_SIZE;
        std::memcpy(slot->readBuffer, session->replyBuffer + DOT4_HEADER_SIZE,
                    static_cast<size_t>(payload));
        slot->pending = payload;
    } else if (received == 0 && result != 0) {
        return DOT4_RC_READ_FAILED;
    }
    return 0;
}

// Without a buffer: receives the channel's next packet when nothing is
// pending and reports the pending count. With one: copies count pending
// bytes out and keeps the rest.
int dot4ReadData(OVS_DOT4_SESSION* session, unsigned char socket, unsigned char* buffer,
                 int* count) {
    OVS_DOT4_CHANNEL* slot = nullptr;
    int found = FindDataSlot(session, socket, &slot);
    if (found != 0) {
        return found;
    }
    if (buffer != nullptr) {
        int taken = std::min(*count, slot->pending);
        std::memcpy(buffer, slot->readBuffer, static_cast<size_t>(taken));
        // Source and destination overlap when less than half is taken, so this has to be memmove.
        // With 100 bytes pending and 30 taken, the other 70 move to the front for the next read.
        std::memmove(slot->readBuffer, slot->readBuffer + taken,
                     static_cast<size_t>(slot->pending - taken));
        slot->pending -= taken;
        *count = taken;
        return 0;
    }
    if (slot->pending == 0) {
        int received = dot4ReceiveData(session, slot);
        if (received != 0) {
            return received;
        }
    }
    *count = slot->pending;
    return 0;
}

// --- bodies of the public operations ---

int dot4OpenSession(OVS_DOT4_SESSION* session, OVS_USB_DEVICE* device, int* handle) {
    // A port that is already open is shared: the same handle is given out again and nothing is
    // sent. dot4Open counts the users, so each successful open needs its own dot4Close.
    if (session->handle > 0) {
        *handle = session->handle;
        return 0;
    }
    *handle = -1;
    int opened = osUsbPortTable.open(device);
    if (opened < 0) {
        return DOT4_RC_PORT_OPEN_FAILED;
    }
    int result = dot4StartSession(session, opened, osUsbPortTable.write, osUsbPortTable.read);
    if (result == 0) {
        result = dot4GetSocketId(session);
        if (result != 0) {
            // The session must end before the port is closed below. It also loses its handle here,
            // which is why the close uses the local one.
            dot4EndSession(session);
        }
    }
    // A failed open never keeps the node: another application waits for it.
    if (result != 0) {
        osUsbPortTable.close(opened);
        return result;
    }
    *handle = opened;
    return 0;
}

// The session ends with the close of the last open handed out, and only
// once no channel is open.
int dot4CloseSession(OVS_DOT4_SESSION* session, int handle) {
    // After two opens the first close only lowers the count to 1 and returns 0; the second brings
    // it to 0 and ends the session. If a channel is still open then, the port stays open until a
    // close finds none.
    if (session->users > 0) {
        session->users -= 1;
    }
    if (session->users > 0 || session->openChannels > 0) {
        return 0;
    }
    int result = dot4EndSession(session);
    osUsbPortTable.close(handle);
    session->handle = -1;
    return result;
}

int dot4OpenSocket(OVS_DOT4_SESSION* session, int channel, int retry) {
    int socket = dot4SocketForChannel(channel);
    if (socket < 0) {
        return 0;
    }
    int* open = channel == DOT4_DATA_CHANNEL ? &session->dataOpen : &session->controlOpen;
    if (*open != 0) {
        // A second open of the data channel succeeds without being counted, so a single close
        // shuts it for everyone. The control channel refuses a second open.
        return channel == DOT4_DATA_CHANNEL ? 0 : DOT4_RC_SOCKET_OPEN;
    }
    int result = dot4ConnectSocket(session, static_cast<unsigned char>(socket), retry);
    if (result == 0) {
        session->openChannels += 1;
        *open = 1;
    }
    return result;
}

int dot4CloseSocket(OVS_DOT4_SESSION* session, int channel) {
    int socket = dot4SocketForChannel(channel);
    if (socket < 0) {
        return socket;
    }
    int* open = channel == DOT4_DATA_CHANNEL ? &session->dataOpen : &session->controlOpen;
    if (*open == 0) {
        return 0;
    }
    int result = dot4DisconnectSocket(session, static_cast<unsigned char>(socket));
    // The count and the flag are dropped even when the printer's answer was an error; otherwise
    // dot4CloseSession would go on seeing an open channel and would not release the port.
    session->openChannels -= 1;
    *open = 0;
    return result;
}

}  // namespace

OVS_DOT4_SESSION* dot4FallbackSession(void) {
    return &s_fallback;
}

OVS_DOT4_SESSION* dot4FindSession(const OVS_USB_DEVICE* device, int handle) {
    // The list may not be installed yet, which counts as no match. A search by handle needs a
    // positive one, because idle records hold -1.
    if (infoPrinterList.next == nullptr || (device == nullptr && handle <= 0)) {
        return nullptr;
    }
    for (OVS_PRINTER_INFO* record = infoPrinterList.next(nullptr); record != nullptr;
         record = infoPrinterList.next(record)) {
        if (device != nullptr) {
            // Records without a USB device hold a null pointer and are passed over. On a match,
            // any handle other than -1 is stored in the record's session, so a pure lookup has to
            // pass -1.
            if (record->usbDevice != nullptr && ovsIsSameUsbDevice(*record->usbDevice, *device)) {
                if (handle != -1) {
                    record->session.handle = handle;
                }
                return &record->session;
            }
        } else if (record->session.handle == handle) {
            return &record->session;
        }
    }
    return nullptr;
}

// Returns the session to its idle state, with all pointers null, so that a repeated call finds
// nothing left to release. The busy flag is left alone, since a SessionUse may still hold the
// session and clears it itself. The port is not closed; that is the caller's part.
void dot4FreeSession(OVS_DOT4_SESSION* session) {
    osSystemTable.free(session->sendBuffer);
    osSystemTable.free(session->receiveBuffer);
    osSystemTable.free(session->replyBuffer);
    session->sendBuffer = nullptr;
    session->receiveBuffer = nullptr;
    session->replyBuffer = nullptr;
    for (OVS_DOT4_CHANNEL& slot : session->slots) {
        osSystemTable.free(slot.readBuffer);
        osSystemTable.free(slot.ring);
        slot = OVS_DOT4_CHANNEL{};
    }
    session->state = 0;
    session->handle = -1;
    session->openChannels = 0;
    session->dataOpen = 0;
    session->controlOpen = 0;
    session->users = 0;
}

int dot4Open(OVS_USB_DEVICE* device, int* handle) {
    OVS_DOT4_SESSION* session = nullptr;
    int result = 0;
    {
        // The inner block ends the use before ForgetUnlisted may erase the session, since the
        // destructor still writes its busy flag. A failed open would otherwise leave an idle entry
        // for the device in the list.
        SessionUse use([device] { return SessionForDevice(device); });
        session = use.get();
        result = dot4OpenSession(session, device, handle);
        if (result == 0) {
            session->users += 1;
        }
    }
    if (result != 0) {
        ForgetUnlisted(session);
    }
    return result;
}

int dot4Close(int handle) {
    OVS_DOT4_SESSION* session = nullptr;
    int result = 0;
    {
        SessionUse use(handle);
        // The pointer outlives the block on purpose: ForgetUnlisted needs it to find the entry,
        // and acts only if this close was the one that released the port.
        session = use.get();
        result = dot4CloseSession(session, handle);
    }
    ForgetUnlisted(session);
    return result;
}

int dot4OpenChannel(int handle, int channel, int retry) {
    SessionUse use(handle);
    return dot4OpenSocket(use.get(), channel, retry);
}

int dot4CloseChannel(int handle, int channel) {
    SessionUse use(handle);
    return dot4CloseSocket(use.get(), channel);
}

int dot4Write(int handle, int channel, const unsigned char* bytes, int count, int* written) {
    *written = 0;
    int socket = dot4SocketForChannel(channel);
    if (socket < 0) {
        return socket;
    }
    // A count of 0 or less returns 0 without touching the session. On a failure, written still
    // tells how much payload went out in the packets before it, so the caller can resume from
    // there.
    while (*written < count) {
        int sent = 0;
        int result = 0;
        {
            // Packet by packet, so a long write lets others' requests in between.
            SessionUse use(handle);
            result = dot4WriteData(use.get(), static_cast<unsigned char>(socket), bytes + *written,
                                   count - *written, &sent);
        }
        *written += sent;
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

int dot4Read(int handle, int channel, unsigned char* buffer, int size, int* count) {
    *count = 0;
    int socket = dot4SocketForChannel(channel);
    if (socket < 0) {
        return socket;
    }
    SessionUse use(handle);
    OVS_DOT4_SESSION* session = use.get();
    int available = 0;
    // The first call only makes sure that something is pending, receiving a packet if needed; the
    // second copies it out. Both run under one SessionUse, so no other reader can take the bytes
    // in between.
    int result = dot4ReadData(session, static_cast<unsigned char>(socket), nullptr, &available);
    if (result != 0) {
        return result;
    }
    // A negative size is treated as 0, which keeps a negative length away from the copy. If a
    // packet brings 100 bytes and size is 30, the next read is served from the 70 left without
    // waiting for the printer.
    int wanted = std::min(available, std::max(size, 0));
    result = dot4ReadData(session, static_cast<unsigned char>(socket), buffer, &wanted);
    *count = wanted;
    return result;
}
