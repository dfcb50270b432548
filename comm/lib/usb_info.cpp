// The USB device layer's ports and information requests: 1284.4 commands on
// the control channel in packet mode, remote-mode "PI" blocks with "@BDC"
// framed replies otherwise; and the library's USB channel entries.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/lib/common.h"
#include "comm/lib/dot4.h"
#include "comm/lib/library.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/usb.h"
#include "comm/lib/usb_port.h"
#include "comm/lib/usb_private.h"

int usbPlainPortOpen = 0;
int usbJobNodeOpen = 0;
OVS_USB_JOB* usbCurrentJob = nullptr;

namespace {

constexpr int kDefaultReplySize = 512;
constexpr int kAttempts = 5;
constexpr unsigned int kRemoteReadPauseMs = 500;
// A page reply holds whatever its header line's length word announces: a
// whole chunk behind its 35 leading bytes and what the printer adds after.
constexpr int kPageReplySize = 11 + 0xFFFF;
constexpr int kPageDataOffset = 35;
// Far above any real page exchange; the header's page count and chunk size
// come from the printer and must not decide an allocation on their own.
constexpr long long kCollectedCap = 4 * 1024 * 1024;

const unsigned char kStatusHeader[] = "@BDC ST2\r\n";
const unsigned char kPageHeader[] = "@BDC PI\r\n";
const unsigned char kMediaHeader[] = "@BDC PM\r\n";

struct InfoRequest {
    int id;
    char letters[3];
    unsigned char parameter;
    int pageKind;  // -1: not available without packet mode
};

const InfoRequest kInfoRequests[] = {
    {USB_INFO_STATUS, "st", 1, -1},   {USB_INFO_MEDIA, "pm", 1, 0x80},
    {USB_INFO_DEVICE, "di", 1, -1},   {USB_INFO_MEDIA_SOURCES, "pm", 2, 0x81},
    {USB_INFO_SERIAL, "cd", 0, 0x00}, {USB_INFO_MEDIA_EXTENDED, "pm", 3, 0x82},
    {USB_INFO_VERSION, "vi", 5, -1},
};

const InfoRequest* FindInfoRequest(int id) {
    for (const InfoRequest& request : kInfoRequests) {
        if (request.id == id) {
            return &request;
        }
    }
    return nullptr;
}

unsigned int LittleEndian16(const unsigned char* bytes) {
    return static_cast<unsigned int>(bytes[0]) | static_cast<unsigned int>(bytes[1]) << 8;
}

bool StartsWith(const unsigned char* bytes, int count, const unsigned char* prefix, int size) {
    return count >= size && std::memcmp(bytes, prefix, static_cast<size_t>(size)) == 0;
}

bool HasText(const unsigned char* bytes, int count, int offset, const char* text) {
    int size = static_cast<int>(std::strlen(text));
    return count >= offset + size &&
           std::memcmp(bytes + offset, text, static_cast<size_t>(size)) == 0;
}

void Pause(unsigned int milliseconds) {
    cmnSleepMs(milliseconds, &osSystemTable);
}

// The reply buffer of a request: the caller's, or 512 bytes allocated here
// when the caller gave none. Released again on failure when allocated here.
class ReplyBuffer {
public:
    ReplyBuffer(unsigned char** buffer, int* length) : m_buffer(buffer), m_length(length) {}
    int Prepare() {
        if (*m_buffer == nullptr && *m_length != 0) {
            return OVS_RC_GENERAL_ERROR;
        }
        if (*m_buffer == nullptr) {
            *m_buffer = static_cast<unsigned char*>(osSystemTable.alloc(kDefaultReplySize));
            if (*m_buffer == nullptr) {
                return OVS_RC_NO_MEMORY;
            }
            *m_length = kDefaultReplySize;
            m_owned = true;
        }
        return 0;
    }
    int Fail(int result) {
        *m_length = 0;
        if (m_owned) {
            osSystemTable.free(*m_buffer);
            *m_buffer = nullptr;
        }
        return result;
    }

private:
    unsigned char** m_buffer;
    int* m_length;
    bool m_owned = false;
};

// Writes a control-channel command: -33 is written again after a pause, -31
// goes on to the reply (part of it may have gone out). 0 or -1100.
int WriteControlCommand(int handle, const unsigned char* command, int length) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        int written = 0;
        int result = dot4Write(handle, DOT4_CONTROL_CHANNEL, command, length, &written);
        if (result == 0 || result == DOT4_RC_WRITE_FAILED) {
            return 0;
        }
        if (result != DOT4_RC_NO_CREDIT || attempt == kAttempts || ovsmpIsGone(handle) != 0) {
            return OVS_RC_COMM_ERROR;
        }
        Pause(USB_RETRY_PAUSE_MS);
    }
    return OVS_RC_COMM_ERROR;
}

// Reads the reply of a control-channel command into buffer (capacity - 1
// bytes at most). A status reply longer than one packet is read to its own
// end while attempts and room remain. The count, or -1100.
int ReadControlReply(int handle, unsigned char* buffer, int capacity) {
    int count = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        int got = 0;
        int result =
            dot4Read(handle, DOT4_CONTROL_CHANNEL, buffer + count, capacity - 1 - count, &got);
        if (result != 0 && result != DOT4_RC_NO_CREDIT && result != DOT4_RC_READ_FAILED) {
            return OVS_RC_COMM_ERROR;
        }
        count += got;
        bool statusReply = StartsWith(buffer, count, kStatusHeader, 10) && count >= 12;
        int end = statusReply ? 12 + static_cast<int>(LittleEndian16(buffer + 10)) : count;
        if (result == 0 && got > 0 && (count >= end || count >= capacity - 1)) {
            return count;
        }
        if (result == 0 && got > 0) {
            continue;
        }
        // An unplugged printer answers no later attempt.
        if (ovsmpIsGone(handle) != 0) {
            break;
        }
        if (attempt < kAttempts) {
            Pause(USB_RETRY_PAUSE_MS);
        }
    }
    // Nothing came, or a status reply stopped short of its own length.
    return OVS_RC_COMM_ERROR;
}

// The 27-byte "PI" block: enter remote mode, "PI" with kind, page and chunk
// size 512, exit remote mode.
void BuildPageRequest(unsigned char* block, int kind, int page) {
    const unsigned char enter[] = {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R',
                                   'E',  'M',  'O',  'T',  'E',  '1'};
    std::memcpy(block, enter, sizeof(enter));
    unsigned char* command = block + sizeof(enter);
    const unsigned char fixed[] = {'P', 'I', 0x06, 0x00, 0x01};
    std::memcpy(command, fixed, sizeof(fixed));
    command[5] = static_cast<unsigned char>(kind);
    command[6] = static_cast<unsigned char>(page & 0xFF);
    command[7] = static_cast<unsigned char>(page >> 8);
    command[8] = 0x00;
    command[9] = 0x02;
    const unsigned char exit[] = {0x1B, 0x00, 0x00, 0x00};
    std::memcpy(command + 10, exit, sizeof(exit));
}

// Sends one "PI" block and reads up to 5 replies until one is a page reply.
// Its count, -1016 for "NA", or -1100.
int ExchangePage(int handle, int kind, int page, unsigned char* reply, int capacity) {
    unsigned char block[27];
    BuildPageRequest(block, kind, page);
    int written = 0;
    if (usbRemoteWrite(handle, block, sizeof(block), &written) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int count = capacity;
        if (usbRemoteRead(handle, reply, &count) != 0) {
            return OVS_RC_COMM_ERROR;
        }
        if (!StartsWith(reply, count, kPageHeader, 9)) {
            continue;
        }
        if (HasText(reply, count, 21, "NA")) {
            return OVS_RC_NOT_AVAILABLE;
        }
        if (HasText(reply, count, 21, "BUSY")) {
            return OVS_RC_COMM_ERROR;
        }
        return count;
    }
    return OVS_RC_COMM_ERROR;
}

// Reads until a status reply arrives (5 reads at most): its count, 0 when
// none came, or -1100.
int ReadStatusAsItArrives(int handle, unsigned char* buffer, int capacity) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int count = capacity;
        if (usbRemoteRead(handle, buffer, &count) != 0) {
            return OVS_RC_COMM_ERROR;
        }
        if (StartsWith(buffer, count, kStatusHeader, 10)) {
            return count;
        }
    }
    return 0;
}

// Bytes that a read brought beyond its reply's end, per handle, kept for the
// handle's next reply; emptied when a plain port opens or closes.
std::mutex s_carryLock;
std::map<int, std::vector<unsigned char>> s_carry;

// Moves up to capacity carried bytes of the handle into buffer: their count.
int TakeCarry(int handle, unsigned char* buffer, int capacity) {
    std::lock_guard<std::mutex> lock(s_carryLock);
    auto found = s_carry.find(handle);
    if (found == s_carry.end()) {
        return 0;
    }
    std::vector<unsigned char>& carry = found->second;
    int taken = std::min(capacity, static_cast<int>(carry.size()));
    std::memcpy(buffer, carry.data(), static_cast<size_t>(taken));
    carry.erase(carry.begin(), carry.begin() + taken);
    if (carry.empty()) {
        s_carry.erase(found);
    }
    return taken;
}

// Puts bytes in front of what the handle still carries.
void KeepCarry(int handle, const unsigned char* bytes, int count) {
    std::lock_guard<std::mutex> lock(s_carryLock);
    std::vector<unsigned char>& carry = s_carry[handle];
    carry.insert(carry.begin(), bytes, bytes + count);
}

void ClearCarry(int handle) {
    std::lock_guard<std::mutex> lock(s_carryLock);
    s_carry.erase(handle);
}

// The length of the "@BDC" reply at the start of buffer, from the length word
// behind its header line's "\r\n"; -1 while that word has not arrived.
int ExpectedReplyLength(const unsigned char* buffer, int count) {
    for (int at = 0; at + 4 <= count; ++at) {
        if (buffer[at] == '\r' && buffer[at + 1] == '\n') {
            return at + 4 + static_cast<int>(LittleEndian16(buffer + at + 2));
        }
    }
    return -1;
}

// Collects the pages of a "PI" exchange behind position. The new position,
// or a code. The buffer may be replaced by a larger one; *buffer is always
// the live block, whatever the result.
int CollectPages(int handle, int kind, unsigned char** buffer, int* capacity, int position) {
    // Only the bytes a page exchange counts are read, so the 64 KiB are
    // never cleared first.
    const std::unique_ptr<unsigned char[]> reply(new unsigned char[kPageReplySize]);
    int count = ExchangePage(handle, kind, 0, reply.get(), kPageReplySize);
    if (count < 0) {
        return count;
    }
    if (count < 25) {
        return OVS_RC_COMM_ERROR;
    }
    int pages = static_cast<int>(LittleEndian16(&reply[21]));
    long long announced = static_cast<long long>(pages) * LittleEndian16(&reply[23]);
    if (position + announced > kCollectedCap) {
        return OVS_RC_GENERAL_ERROR;
    }
    int needed = position + static_cast<int>(announced);
    if (*capacity < needed) {
        *buffer = static_cast<unsigned char*>(cmnRealloc(
            *buffer, static_cast<unsigned int>(*capacity), static_cast<unsigned int>(needed)));
        if (*buffer == nullptr) {
            return OVS_RC_NO_MEMORY;
        }
        *capacity = needed;
    }
    for (int page = 1; page <= pages; ++page) {
        count = ExchangePage(handle, kind, page, reply.get(), kPageReplySize);
        if (count < 0) {
            return count;
        }
        int size = count >= 31 ? static_cast<int>(LittleEndian16(&reply[29])) : -1;
        if (size < 0 || kPageDataOffset + size > count) {
            return OVS_RC_COMM_ERROR;
        }
        if (position + size > *capacity) {
            return OVS_RC_GENERAL_ERROR;
        }
        std::memcpy(*buffer + position, &reply[kPageDataOffset], static_cast<size_t>(size));
        position += size;
    }
    return position;
}

// Ports of modes 2 and 3 open through usbOpenPort.
struct PlainPort {
    OVS_USB_DEVICE device;
    int handle;
};
std::vector<PlainPort> s_plainPorts;

// Plain ports held through ovsOpenUsbChannel. The node of a printer without
// packet mode opens once: a second open would answer EBUSY (and be retried
// for seconds), so both channel handles share the one port, counted.
struct SharedPort {
    OVS_USB_DEVICE device;
    int handle;
    int users;
};
std::vector<SharedPort> s_sharedPorts;

int OpenSharedPlainPort(OVS_USB_DEVICE* device) {
    for (SharedPort& port : s_sharedPorts) {
        if (ovsIsSameUsbDevice(port.device, *device) && port.device.portMode == device->portMode) {
            ++port.users;
            return port.handle;
        }
    }
    int handle = -1;
    if (usbOpenPort(device, &handle) != 0) {
        return -1;
    }
    s_sharedPorts.push_back({*device, handle, 1});
    return handle;
}

int CloseSharedPlainPort(unsigned int portMode, int handle) {
    for (auto port = s_sharedPorts.begin(); port != s_sharedPorts.end(); ++port) {
        if (port->handle == handle) {
            if (--port->users > 0) {
                return 0;
            }
            s_sharedPorts.erase(port);
            break;
        }
    }
    return usbClosePort(portMode, handle);
}

}  // namespace

int usbOpenPort(OVS_USB_DEVICE* device, int* handle) {
    *handle = -1;
    if (device->portMode == OVS_PORT_MODE_PACKET || device->portMode == 0) {
        return dot4Open(device, handle) == 0 ? 0 : OVS_RC_OPEN_FAILED;
    }
    int opened = osUsbPortTable.open(device->portMode == OVS_PORT_MODE_PLAIN ? nullptr : device);
    if (opened < 0) {
        return OVS_RC_OPEN_FAILED;
    }
    s_plainPorts.push_back({*device, opened});
    usbPlainPortOpen = 1;
    ClearCarry(opened);
    *handle = opened;
    return 0;
}

int usbClosePort(unsigned int portMode, int handle) {
    if (portMode == OVS_PORT_MODE_PACKET || portMode == 0) {
        return dot4Close(handle) == 0 ? 0 : OVS_RC_CLOSE_FAILED;
    }
    for (auto port = s_plainPorts.begin(); port != s_plainPorts.end(); ++port) {
        if (port->handle == handle) {
            s_plainPorts.erase(port);
            break;
        }
    }
    usbPlainPortOpen = s_plainPorts.empty() ? 0 : 1;
    ClearCarry(handle);
    return osUsbPortTable.close(handle) == 0 ? 0 : OVS_RC_CLOSE_FAILED;
}

int usbIsPlainPortOpenFor(const OVS_USB_DEVICE* device) {
    for (const PlainPort& port : s_plainPorts) {
        // A plain device is the first printer node, whichever it is.
        if (port.device.portMode == OVS_PORT_MODE_PLAIN ||
            ovsIsSameUsbDevice(port.device, *device)) {
            return 1;
        }
    }
    return 0;
}

int usbRequestInfo(int handle, unsigned int portMode, int id, unsigned char** buffer, int* length) {
    if (portMode == OVS_PORT_MODE_PACKET) {
        return usbRequestInfoPacket(handle, id, buffer, length);
    }
    return usbRequestInfoRemote(handle, id, buffer, length);
}

int usbRequestInfoPacket(int handle, int id, unsigned char** buffer, int* length) {
    ReplyBuffer reply(buffer, length);
    int prepared = reply.Prepare();
    if (prepared != 0) {
        return prepared;
    }
    const InfoRequest* request = FindInfoRequest(id);
    if (request == nullptr) {
        return reply.Fail(OVS_RC_GENERAL_ERROR);
    }
    const unsigned char command[5] = {static_cast<unsigned char>(request->letters[0]),
                                      static_cast<unsigned char>(request->letters[1]), 0x01, 0x00,
                                      request->parameter};
    if (WriteControlCommand(handle, command, sizeof(command)) != 0) {
        return reply.Fail(OVS_RC_COMM_ERROR);
    }
    int count = ReadControlReply(handle, *buffer, *length);
    if (count < 0) {
        return reply.Fail(OVS_RC_COMM_ERROR);
    }
    if (count <= 4 || ((*buffer)[3] == 'N' && (*buffer)[4] == 'A')) {
        return reply.Fail(OVS_RC_NOT_AVAILABLE);
    }
    (*buffer)[count] = 0;
    *length = count;
    return 0;
}

int usbRequestInfoRemote(int handle, int id, unsigned char** buffer, int* length) {
    ReplyBuffer reply(buffer, length);
    int prepared = reply.Prepare();
    if (prepared != 0) {
        return prepared;
    }
    int count = ReadStatusAsItArrives(handle, *buffer, *length);
    if (count < 0) {
        return reply.Fail(count);
    }
    // A printer that never sent its status has not answered.
    if (count == 0) {
        return reply.Fail(OVS_RC_COMM_ERROR);
    }
    if (id == USB_INFO_STATUS) {
        *length = count;
        return 0;
    }
    OVS_STATUS status;
    if (cmnParseStatusReply(*buffer, count, 0, &status) != 0 || status.state != 16) {
        return reply.Fail(OVS_RC_COMM_ERROR);
    }
    const InfoRequest* request = FindInfoRequest(id);
    if (request == nullptr || request->pageKind < 0) {
        return reply.Fail(OVS_RC_GENERAL_ERROR);
    }
    int position = 0;
    if (id == USB_INFO_MEDIA || id == USB_INFO_MEDIA_SOURCES) {
        std::memcpy(*buffer, kMediaHeader, 9);
        position = 9;
    }
    int end = CollectPages(handle, request->pageKind, buffer, length, position);
    if (end < 0) {
        return reply.Fail(end);
    }
    *length = end;
    return 0;
}

int usbRemoteWrite(int handle, const unsigned char* bytes, int length, int* written) {
    *written = 0;
    for (int round = 1; round <= kAttempts; ++round) {
        unsigned int sent = 0;
        int result = osUsbPortTable.write(handle, bytes + *written,
                                          static_cast<unsigned int>(length - *written), &sent);
        *written += static_cast<int>(sent);
        if (result != 0) {
            return OVS_RC_COMM_ERROR;
        }
        if (*written >= length) {
            return 0;
        }
        if (round < kAttempts) {
            Pause(USB_RETRY_PAUSE_MS);
        }
    }
    return OVS_RC_COMM_ERROR;
}

int usbRemoteRead(int handle, unsigned char* buffer, int* length) {
    const int capacity = *length;
    if (buffer == nullptr || capacity <= 0) {
        *length = 0;
        return OVS_RC_GENERAL_ERROR;
    }
    int count = TakeCarry(handle, buffer, capacity);
    int expected = -1;
    int emptyReads = 0;
    *length = 0;
    for (;;) {
        if (expected < 0) {
            expected = ExpectedReplyLength(buffer, count);
        }
        if (expected > capacity) {
            *length = count;
            return OVS_RC_GENERAL_ERROR;
        }
        if (expected >= 0 && count >= expected) {
            break;
        }
        unsigned int got = 0;
        int read = osUsbPortTable.read(handle, buffer + count,
                                       static_cast<unsigned int>(capacity - count), &got);
        count += static_cast<int>(got);
        // The port judges a reply by the start of its own bytes; the rest of
        // a carried reply looks unfinished to it but may complete this one.
        if (read != 0) {
            expected = ExpectedReplyLength(buffer, count);
            if (expected < 0 || expected > capacity || count < expected) {
                *length = count;
                return OVS_RC_COMM_ERROR;
            }
            break;
        }
        if (got == 0) {
            if (++emptyReads == kAttempts) {
                *length = count;
                return OVS_RC_COMM_ERROR;
            }
            Pause(kRemoteReadPauseMs);
        }
    }
    // What came behind this reply belongs to the next one.
    if (count > expected) {
        KeepCarry(handle, buffer + expected, count - expected);
    }
    *length = expected;
    return 0;
}

int usbGetStatusReply(int handle, const _tagOVS_PRINTER_* record, unsigned char* buffer, int size,
                      int* length) {
    *length = size;
    unsigned char* reply = buffer;
    return usbRequestInfo(handle, record->usbDevice.portMode, USB_INFO_STATUS, &reply, length);
}

int ovsOpenUsbChannel(_tagOVS_PRINTER_* record, int mode) {
    OvsLibraryLock lock;
    OVS_USB_DEVICE* device = &record->usbDevice;
    const bool packet = device->portMode == OVS_PORT_MODE_PACKET || device->portMode == 0;
    if (!packet) {
        return OpenSharedPlainPort(device);
    }
    int handle = -1;
    if (usbOpenPort(device, &handle) != 0) {
        return -1;
    }
    int channel = mode == 1 ? DOT4_CONTROL_CHANNEL : DOT4_DATA_CHANNEL;
    if (dot4OpenChannel(handle, channel, 1) != 0) {
        // A port that no channel uses would keep the printer from others.
        dot4Close(handle);
        return -1;
    }
    return handle;
}

int ovsCloseUsbChannel(_tagOVS_PRINTER_* record, int handle, int mode) {
    OvsLibraryLock lock;
    unsigned int portMode = record->usbDevice.portMode;
    if (portMode != OVS_PORT_MODE_PACKET && portMode != 0) {
        return CloseSharedPlainPort(portMode, handle);
    }
    dot4CloseChannel(handle, mode == 1 ? DOT4_CONTROL_CHANNEL : DOT4_DATA_CHANNEL);
    return usbClosePort(portMode, handle);
}

int usbAllocRawJob(int handle, OVS_PRINTER_INFO* printer) {
    OVS_USB_JOB* job = static_cast<OVS_USB_JOB*>(osSystemTable.alloc(sizeof(OVS_USB_JOB)));
    if (job == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    job->handle = handle;
    job->resetSent = 0;
    osSystemTable.free(usbCurrentJob);
    usbCurrentJob = job;
    if (printer != nullptr && printer->usbDevice != nullptr) {
        printer->usbDevice->jobFlag = 0;
    }
    return 0;
}

int usbFreeRawJob(void) {
    if (usbCurrentJob == nullptr) {
        return OVS_RC_NO_JOB;
    }
    osSystemTable.free(usbCurrentJob);
    usbCurrentJob = nullptr;
    return 0;
}
