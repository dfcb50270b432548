// The command entries: printer commands over the 1284.4 channels, in
// remote-mode blocks, as raw jobs and over the network, and the status reply.
#include <cstring>
#include <vector>

#include "comm/lib/api.h"
#include "comm/lib/discovery_private.h"
#include "comm/lib/dot4.h"
#include "comm/lib/usb.h"
#include "comm/lib/usb_port.h"

namespace {

constexpr unsigned int kRetryPauseMs = 2000;
constexpr unsigned int kChunkPauseMs = 10;
// A reply that fills the buffer before the marker's answer is read on to
// that answer, but no further than this many chunks.
constexpr int kMaxDrainReads = 64;
constexpr int kDrainSize = 512;

const unsigned char kEnterRemote[] = {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R',
                                      'E',  'M',  'O',  'T',  'E',  '1'};
const unsigned char kStatusRequest[] = {'S', 'T', 0x01, 0x00, 0x01};
const unsigned char kExitRemote[] = {0x1B, 0x00, 0x00, 0x00};
const unsigned char kReset[] = {0x1B, 0x40};
const unsigned char kPacketModeExit[] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'Q', 'J',  'L',
                                         ' ',  '1',  '2',  '8',  '4',  '.', '4', '\n', '@',
                                         'Q',  'J',  'L',  ' ',  ' ',  ' ', ' ', ' ',  '\n'};
const unsigned char kMarkerAnswer[] = {'@', 'B',  'D',  'C', ' ', 'P',
                                       'S', '\r', '\n', 'S', 'T', ':'};
constexpr int kMarkerAnswerSize = sizeof(kMarkerAnswer);

using Block = std::vector<unsigned char>;

void Put(Block& block, const unsigned char* bytes, size_t size) {
    // Grown first and then filled: GCC 12 at -O3 misreads an insert into an
    // empty vector as an overflow.
    if (size == 0) {
        return;
    }
    const size_t at = block.size();
    block.resize(at + size);
    std::memcpy(block.data() + at, bytes, size);
}

// Enter, the command, the status request when asked for, exit.
Block RemoteBlock(const unsigned char* command, int length, bool statusMarker) {
    Block block;
    Put(block, kEnterRemote, sizeof(kEnterRemote));
    Put(block, command, static_cast<size_t>(length));
    if (statusMarker) {
        Put(block, kStatusRequest, sizeof(kStatusRequest));
    }
    Put(block, kExitRemote, sizeof(kExitRemote));
    return block;
}

// The plain block behind the packet-mode exit and a reset.
Block RawJobBlock(const unsigned char* command, int length) {
    Block block;
    Put(block, kPacketModeExit, sizeof(kPacketModeExit));
    Put(block, kReset, sizeof(kReset));
    Block plain = RemoteBlock(command, length, false);
    block.insert(block.end(), plain.begin(), plain.end());
    return block;
}

// A printer without packet mode has no 1284.4 channels to carry these
// commands: they fail before a byte is written.
bool HasChannels(const _tagOVS_PRINTER_* printer) {
    return printer == nullptr || printer->usbDevice.portMode == OVS_PORT_MODE_PACKET ||
           printer->usbDevice.portMode == 0;
}

OVS_JOB_ATTRIBUTES RawJobAttributes() {
    OVS_JOB_ATTRIBUTES attributes = {};
    attributes.version = 4;
    attributes.dataMode = OVS_DATA_RAW;
    attributes.rawMode = 1;
    return attributes;
}

void Pause(unsigned int milliseconds) {
    cmnSleepMs(milliseconds, &osSystemTable);
}

// The pause before another attempt; false (no pause) when the printer is
// unplugged, which no attempt can help.
bool PauseToRetry(int handle) {
    if (ovsmpIsGone(handle) != 0) {
        return false;
    }
    Pause(kRetryPauseMs);
    return true;
}

// Where the marker's answer starts in a chunk: at its start, or behind the
// ";\f" of a reply that shares the chunk. -1 when it holds none.
int FindMarkerAnswer(const unsigned char* chunk, int count) {
    for (int at = 0; at + kMarkerAnswerSize <= count; ++at) {
        const bool boundary = at == 0 || (at >= 2 && chunk[at - 2] == ';' && chunk[at - 1] == '\f');
        if (boundary && std::memcmp(chunk + at, kMarkerAnswer, kMarkerAnswerSize) == 0) {
            return at;
        }
    }
    return -1;
}

// Writes the block on the data channel, again after a pause while attempts
// remain. 0 or -1100.
int WriteDataBlock(int handle, const Block& block, int* attempts) {
    for (;;) {
        int written = 0;
        int result = dot4Write(handle, DOT4_DATA_CHANNEL, block.data(),
                               static_cast<int>(block.size()), &written);
        if (result == 0 && written == static_cast<int>(block.size())) {
            return 0;
        }
        if (--*attempts <= 0 || !PauseToRetry(handle)) {
            return OVS_RC_COMM_ERROR;
        }
    }
}

// Reads chunks into scratch space until the marker's answer; the reply had
// no room left. Always -1100.
int DrainToMarker(int handle, int* attempts) {
    unsigned char scratch[kDrainSize];
    for (int reads = 0; reads < kMaxDrainReads;) {
        int count = 0;
        if (dot4Read(handle, DOT4_DATA_CHANNEL, scratch, sizeof(scratch), &count) != 0 ||
            count == 0) {
            if (--*attempts <= 0 || !PauseToRetry(handle)) {
                break;
            }
            continue;
        }
        if (FindMarkerAnswer(scratch, count) >= 0) {
            break;
        }
        ++reads;
    }
    return OVS_RC_COMM_ERROR;
}

// Collects reply chunks on the data channel up to the marker's answer.
int CollectReply(int handle, unsigned char* reply, int size, int* replyLength, int* attempts) {
    int collected = 0;
    for (;;) {
        if (collected >= size) {
            return DrainToMarker(handle, attempts);
        }
        int count = 0;
        if (dot4Read(handle, DOT4_DATA_CHANNEL, reply + collected, size - collected, &count) != 0 ||
            count == 0) {
            if (--*attempts <= 0 || !PauseToRetry(handle)) {
                return OVS_RC_COMM_ERROR;
            }
            continue;
        }
        int marker = FindMarkerAnswer(reply + collected, count);
        if (marker >= 0) {
            std::memset(reply + collected + marker, 0, static_cast<size_t>(count - marker));
            *replyLength = collected + marker;
            return 0;
        }
        collected += count;
        *replyLength = collected;
        Pause(kChunkPauseMs);
    }
}

int SendRawJob(_tagOVS_PRINTER_* printer, int handle, const unsigned char* command, int length) {
    std::lock_guard<std::mutex> job(ovsRawJobMutex);
    const OVS_JOB_ATTRIBUTES attributes = RawJobAttributes();
    int result = ovsBeginRawJob(handle, &attributes, printer);
    if (result == 0) {
        const Block block = RawJobBlock(command, length);
        OvsLibraryLock lock;
        int written = 0;
        if (dot4Write(handle, DOT4_DATA_CHANNEL, block.data(), static_cast<int>(block.size()),
                      &written) != 0) {
            result = OVS_RC_COMM_ERROR;
        }
    }
    ovsEndRawJob(printer);
    return result;
}

int SendNetworkJob(_tagOVS_PRINTER_* printer, const unsigned char* request, int length) {
    std::lock_guard<std::mutex> job(ovsRawJobMutex);
    const OVS_JOB_ATTRIBUTES attributes = RawJobAttributes();
    int result = ovsBeginRawJob(0, &attributes, printer);
    if (result == 0) {
        const Block block = RemoteBlock(request, length, false);
        OvsLibraryLock lock;
        int written = 0;
        result = discWriteNetworkJob(block.data(), static_cast<int>(block.size()), &written);
    }
    ovsEndRawJob(printer);
    return result;
}

}  // namespace

int ovsControlCommand(_tagOVS_PRINTER_* printer, int handle, const unsigned char* command,
                      unsigned char* reply, int length, int size, int* replyLength, int tries) {
    OvsLibraryLock lock;
    *replyLength = 0;
    int attempts = tries / 2;
    if (handle == -1 || command == nullptr || reply == nullptr || size <= 0 ||
        !HasChannels(printer)) {
        return OVS_RC_COMM_ERROR;
    }
    for (;;) {
        int written = 0;
        int result = dot4Write(handle, DOT4_CONTROL_CHANNEL, command, length, &written);
        if (result == 0) {
            if (written < length) {
                return OVS_RC_COMM_ERROR;
            }
            break;
        }
        if (--attempts <= 0 || !PauseToRetry(handle)) {
            return OVS_RC_COMM_ERROR;
        }
        // Only a lack of credit is worth writing again.
        if (result != DOT4_RC_NO_CREDIT) {
            return OVS_RC_COMM_ERROR;
        }
    }
    for (;;) {
        int count = 0;
        if (dot4Read(handle, DOT4_CONTROL_CHANNEL, reply, size, &count) != 0) {
            count = 0;
        }
        *replyLength = count;
        if (count > 0) {
            return 0;
        }
        if (--attempts <= 0 || !PauseToRetry(handle)) {
            return OVS_RC_COMM_ERROR;
        }
    }
}

int ovsRemoteCommand(_tagOVS_PRINTER_* printer, int handle, const unsigned char* command,
                     unsigned char* reply, int length, int size, int* replyLength, int tries) {
    OvsLibraryLock lock;
    *replyLength = 0;
    int attempts = tries / 2;
    if (handle == -1 || command == nullptr || reply == nullptr || size <= 0 || attempts <= 0 ||
        !HasChannels(printer)) {
        return OVS_RC_COMM_ERROR;
    }
    if (WriteDataBlock(handle, RemoteBlock(command, length, true), &attempts) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    return CollectReply(handle, reply, size, replyLength, &attempts);
}

int ovsSendRemoteBlock(_tagOVS_PRINTER_* printer, int handle, const unsigned char* command,
                       int length, int variant, int tries) {
    if (command == nullptr || length < 0 || !HasChannels(printer)) {
        return OVS_RC_COMM_ERROR;
    }
    if (variant == 1) {
        return SendRawJob(printer, handle, command, length);
    }
    OvsLibraryLock lock;
    int attempts = tries / 2;
    if (attempts <= 0) {
        return OVS_RC_COMM_ERROR;
    }
    return WriteDataBlock(handle, RemoteBlock(command, length, false), &attempts);
}

int ovsNetCommand(_tagOVS_PRINTER_* printer, const char* address, const unsigned char* request,
                  unsigned char* reply, int length, int size, int* replyLength, int transport,
                  int tries) {
    *replyLength = 0;
    if (request == nullptr || length < 0) {
        return OVS_RC_COMM_ERROR;
    }
    if (transport == 0) {
        return SendNetworkJob(printer, request, length);
    }
    return discNetworkExchange(address, request, reply, length, size, replyLength, tries);
}

int ovsGetStatusReply(int handle, const _tagOVS_PRINTER_* printer, unsigned char* buffer, int size,
                      int* replyLength) {
    *replyLength = 0;
    if (printer == nullptr || buffer == nullptr || size <= 0) {
        return OVS_RC_GENERAL_ERROR;
    }
    if ((printer->kind & OVS_TRANSPORT_MASK) == OVS_KIND_USB) {
        OvsLibraryLock lock;
        return usbGetStatusReply(handle, printer, buffer, size, replyLength);
    }
    return discGetNetworkStatus(printer, buffer, size, replyLength);
}
