// IEEE 1284.4 over a USB printer port: one session per printer, entered with
// the enter sequence and Init, with a data channel (socket 0x40) and a
// control channel (socket 0x02) paced by credits. Packets travel through the
// USB port table's read and write; every wait goes through the system table.
#pragma once

#include "comm/lib/usb_device.h"

// Results of this layer besides 0; printer refusals carry the printer's own
// result value negated (-1, -2, -3, -4, -5, -7, -8, -9, -10, -11, -12, -13).
enum {
    DOT4_RC_BAD_SOCKET = -20,  // bad channel or socket, no free slot, packet too large
    DOT4_RC_NO_MEMORY = -21,
    DOT4_RC_NO_SESSION = -22,
    DOT4_RC_SOCKET_NOT_OPEN = -24,
    DOT4_RC_SOCKET_OPEN = -25,
    DOT4_RC_BAD_PACKET_SIZE = -28,
    DOT4_RC_WRITE_FAILED = -31,
    DOT4_RC_READ_FAILED = -32,
    DOT4_RC_NO_CREDIT = -33,
    DOT4_RC_REQUEST_FAILED = -50,
    DOT4_RC_ENTER_FAILED = -52,
    DOT4_RC_EMPTY_REPLY = -55,
    DOT4_RC_MALFORMED = -80,
    DOT4_RC_WRONG_REPLY = -82,
    DOT4_RC_UNKNOWN_RESULT = -85,
    DOT4_RC_PORT_OPEN_FAILED = -1101,
};

// Channel numbers of callers.
enum { DOT4_DATA_CHANNEL = 0, DOT4_CONTROL_CHANNEL = 1 };

constexpr int DOT4_BUFFER_SIZE = 512;
constexpr int DOT4_SEND_BUFFER_SIZE = 4096;
constexpr int DOT4_HEADER_SIZE = 6;

typedef struct _tagOVS_DOT4_CHANNEL {
    unsigned char socketId;  // 0: free
    int maxSendPacket;       // host to printer
    int maxReceivePacket;    // printer to host
    int sendCredit;          // packets the printer lets the host send
    int receiveCredit;       // packets the host lets the printer send
    int pending;             // payload bytes waiting in readBuffer
    unsigned char* readBuffer;
    unsigned char* ring;  // whole packets as received
    int ringRead;
    int ringWrite;
    int ringCount;
} OVS_DOT4_CHANNEL;

typedef int (*OVS_DOT4_PORT_WRITE)(int handle, const unsigned char* bytes, unsigned int size,
                                   unsigned int* count);
typedef int (*OVS_DOT4_PORT_READ)(int handle, unsigned char* buffer, unsigned int size,
                                  unsigned int* count);

typedef struct _tagOVS_DOT4_SESSION {
    unsigned short state;  // 0 idle, 1 open, 2 closing
    OVS_DOT4_PORT_WRITE write;
    OVS_DOT4_PORT_READ read;
    unsigned char* sendBuffer;
    unsigned char* receiveBuffer;
    unsigned char* replyBuffer;
    OVS_DOT4_CHANNEL slots[3];  // slot 0 is the command channel (socket 0)
    int openChannels;
    int handle;  // -1 when none
    int dataOpen;
    int controlOpen;
    int users;  // opens handed out and not yet closed
    int busy;   // a thread's request is under way (it may wait without the library mutex)
} OVS_DOT4_SESSION;

// Opens the printer's session, or hands out the handle its session already
// holds (nothing is sent then). Opens the port with the port table, enters
// 1284.4, sends Init and looks up "ORVIK-DATA" and "ORVIK-CTRL". 0, -1101
// when the port cannot be opened, or the failing step's code; on failure the
// port is closed again and *handle is -1. Blocks for the port's pacing.
int dot4Open(OVS_USB_DEVICE* device, int* handle);
// Ends the session and closes the port once no channel is open (before, 0
// and nothing happens). The session end's result (0, -22, or a CloseChannel
// refusal).
int dot4Close(int handle);
// Opens the data (0) or control (1) channel. retry 1 repeats an OpenChannel
// refused with result 4 up to 50 times, 50 ms apart. A second open of the
// data channel is 0 and does nothing; of the control channel -25; another
// channel number 0. Codes: -22, -25, -20, -28, OpenChannel refusals, -50, -55,
// -80, -82, -85.
int dot4OpenChannel(int handle, int channel, int retry);
// Sends CloseChannel when the channel is open; the channel counts as closed
// whatever the printer answers. 0 for a channel that is not open.
int dot4CloseChannel(int handle, int channel);
// Sends all bytes in data packets, asking for credit when none is left
// (waits 1, 2, 4 ... 50 ms, -33 after 51 waits). *written is the payload
// count sent, also on failure. Codes: -20, -22, -24, -31, -33, request codes.
int dot4Write(int handle, int channel, const unsigned char* bytes, int count, int* written);
// Hands out at most size bytes of the channel's next packet; bytes beyond
// size stay for the next read. Grants one credit when the printer has none,
// then waits up to about 2 seconds for a packet. *count may be 0. Codes:
// -20, -22, -24, -32, request codes.
int dot4Read(int handle, int channel, unsigned char* buffer, int size, int* count);

// Internal operations, exposed for the USB device layer and the tests.
OVS_DOT4_SESSION* dot4FindSession(const OVS_USB_DEVICE* device, int handle);
OVS_DOT4_SESSION* dot4FallbackSession(void);
// Frees the session's buffers; the handle becomes -1 and no channel is open.
void dot4FreeSession(OVS_DOT4_SESSION* session);
