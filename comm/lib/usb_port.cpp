// The USB port layer over the usblp device nodes: node walks, identification,
// opening and closing, paced reads and writes.
#include "comm/lib/usb_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/lib/common.h"
#include "comm/lib/descriptor_shortage.h"
#include "comm/lib/library.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/usb_port_private.h"

namespace {

// The budget covers one ovsmpScanDevice call, not one node. Each busy open also costs its own 150
// ms pause, so a walk can spend about 100 x (100 + 150) ms, or 25 seconds, on busy nodes.
constexpr int kBusyRetries = 100;
constexpr unsigned int kBusyPauseMs = 100;
constexpr unsigned int kOpenPauseMs = 150;
constexpr unsigned int kClosePauseMs = 70;
constexpr unsigned int kPacedPauseMs = 30;
constexpr unsigned int kFailedReadPauseMs = 100;
// The limits here and for writes are compared with the sum of the pauses asked for, not with a
// clock, so time spent inside the read or write call does not count.
constexpr long kReadLimitUs = 5000000;
// Each dropped status block restarts the read's limit (a busy printer streams
// status); this bounds the whole read however many blocks arrive.
constexpr long kReadCapUs = 30000000;
constexpr long kWriteLimitUs = 5000000;
constexpr unsigned int kWritePauseMaxUs = 50000;
constexpr int kStatusBlockLine = 416;  // the tag the skip entry has always carried

const unsigned char kStatusHeader[] = "@BDC ST2\r\n";
const unsigned char kPageHeader[] = "@BDC PI\r\n";
// Both sizes leave out the terminating zero that the string literals add to the arrays, because
// the device does not send one.
constexpr unsigned int kStatusHeaderSize = 10;
constexpr unsigned int kPageHeaderSize = 9;

// The C library's open and ioctl are variadic, so these wrappers give the table entries plain,
// fixed signatures.
int RealStat(const char* path, struct stat* out) {
    return ::stat(path, out);
}
int RealOpen(const char* path, int flags) {
    return ::open(path, flags);
}
int RealClose(int handle) {
    return ::close(handle);
}
ssize_t RealRead(int handle, void* buffer, size_t size) {
    return ::read(handle, buffer, size);
}
ssize_t RealWrite(int handle, const void* bytes, size_t size) {
    return ::write(handle, bytes, size);
}
int RealIoctl(int handle, unsigned long request, void* argument) {
    return ::ioctl(handle, request, argument);
}

// Framing per handle, written at open and read by the paced read; atomics so
// that handles of different printers may be used from different threads.
constexpr int kFramingHandles = 65536;
std::atomic<unsigned char> s_framing[kFramingHandles];
// Handles whose device answered ENODEV: unplugged, so no wait can help.
std::atomic<bool> s_gone[kFramingHandles];

// Notes a failure of the handle's device; true when the device is gone.
bool NoteFailure(int handle, int failure) {
    // Other errors, such as EAGAIN on a non-blocking handle with no data yet, may pass, so the
    // caller keeps trying until its limit. Handles outside the table are not tracked and also run
    // to the limit.
    if (failure != ENODEV || handle < 0 || handle >= kFramingHandles) {
        return false;
    }
    s_gone[handle].store(true);
    return true;
}

// Nodes this process has just opened and holds through the open's pause,
// which runs without the library mutex. Another thread that meets one of
// them busy waits for the pause to end instead of taking the node for one
// that some other program holds; the opener then closes it or keeps it as
// its port, both under the mutex. Guarded by the library mutex.
std::vector<std::string> s_inOpenPause;

bool InOpenPause(const char* path) {
    return std::find(s_inOpenPause.begin(), s_inOpenPause.end(), path) != s_inOpenPause.end();
}

// Opens path; a node busy only through another thread's open pause is
// opened once that pause is over.
int OpenAfterOthersPauses(const char* path) {
    for (;;) {
        int handle = ovsmpSyscalls.open(path, O_RDWR | O_NONBLOCK);
        if (handle < 0) {
            libNoteOpenFailure(path, errno);
        }
        // The list of paused nodes may only be read under the library mutex, so a caller without
        // it gets EBUSY back at once. So does one whose node is busy but not in the list.
        if (handle >= 0 || errno != EBUSY || !ovsLibraryHeld() || !InOpenPause(path)) {
            return handle;
        }
        // The end of the pause does not mean the node is free, since the opener may have kept it
        // as its port. The loop therefore opens again, and a second EBUSY with the path off the
        // list is returned as a real one.
        libWaitUntil([path] { return !InOpenPause(path); });
    }
}

// The open's pause; a node that opened is marked for its length.
void OpenPause(const char* path, int handle) {
    // A failed open holds no node, so there is nothing for other threads to wait for.
    const bool mark = handle >= 0 && ovsLibraryHeld();
    if (mark) {
        s_inOpenPause.emplace_back(path);
    }
    ovsmpPause(kOpenPauseMs);
    if (mark) {
        // The entry is looked up again because other threads may add or remove entries during the
        // pause, which would invalidate a remembered iterator or index.
        s_inOpenPause.erase(std::find(s_inOpenPause.begin(), s_inOpenPause.end(), path));
        libNotifyReleased();
    }
}

// Positions of the open walks, one slot per walk; -1 marks a free slot.
constexpr int kWalkSlots = 16;
// Each slot needs its own -1: an element left out of the list would start at 0 and count as
// claimed.
std::atomic<int> s_walks[kWalkSlots] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1};

void FormatNodePath(char (&path)[20], int index) {
    // The cast keeps the number within 0 to 255, so the longest result, "/dev/usb/lp255", takes 15
    // bytes with its terminator and fits the 20.
    std::snprintf(path, sizeof(path), "/dev/usb/lp%u", static_cast<unsigned char>(index));
}

unsigned int ReadBigEndian16(const unsigned char* bytes) {
    // The bytes 01 2C give 300; the little-endian reader below needs 2C 01 for the same value.
    return static_cast<unsigned int>(bytes[0]) << 8 | bytes[1];
}

unsigned int ReadLittleEndian16(const unsigned char* bytes) {
    return static_cast<unsigned int>(bytes[1]) << 8 | bytes[0];
}

bool StartsWith(const unsigned char* bytes, unsigned int count, const unsigned char* prefix,
                unsigned int prefixSize) {
    return count >= prefixSize && std::memcmp(bytes, prefix, prefixSize) == 0;
}

// Drops every complete status block at the start of the buffer; the bytes
// behind a block move to the front. Returns the bytes left.
unsigned int SkipStatusBlocks(unsigned char* buffer, unsigned int held, unsigned int received,
                              unsigned int now, long& waited, long& waitedTotal, int& sleeps) {
    // The 10-byte header and the 2-byte length word make 12 bytes, so this test also guarantees
    // that the length word has arrived before it is read.
    while (now > 12 && StartsWith(buffer, now, kStatusHeader, kStatusHeaderSize)) {
        // The length word counts only what follows it. With 10 00 there, the block is 12 + 16 = 28
        // bytes, and of 40 bytes in the buffer the last 12 move to the front.
        unsigned int block = 12 + ReadLittleEndian16(buffer + 10);
        if (now < block) {
            // An incomplete block stays in place, and the caller's next read appends to it.
            break;
        }
        ovsmpLogDebug("%s(%d) totalReadLen=%d readLen=%d skip byte=%d \n", "ovsmpReadPortal",
                      kStatusBlockLine, static_cast<int>(held), static_cast<int>(received),
                      static_cast<int>(block));
        // The pauses so far move into the total, which the 30-second cap still counts, while the
        // 5-second limit and the short first pauses start afresh.
        waitedTotal += waited;
        waited = 0;
        sleeps = 0;
        // The two ranges can overlap, which memcpy does not allow.
        std::memmove(buffer, buffer + block, now - block);
        now -= block;
        // These two are local copies, changed only for the log line of a further block in the same
        // buffer.
        held = 0;
        received = now;
    }
    return now;
}

bool IsPacketComplete(const unsigned char* buffer, unsigned int held) {
    // The length in bytes 2 and 3 covers the whole packet, so 00 0A means 10 bytes in all. A
    // partial status block is not taken for a short packet: its "DC" at that place reads as
    // 0x4443, or 17475 bytes.
    return held > 3 && held >= ReadBigEndian16(buffer + 2);
}

// An "@BDC" reply ends where its header line's length word says (status and
// page replies) or with ";\f" (command replies).
bool IsReplyComplete(const unsigned char* buffer, unsigned int held) {
    unsigned int header = 0;
    if (StartsWith(buffer, held, kStatusHeader, kStatusHeaderSize)) {
        header = kStatusHeaderSize;
    } else if (StartsWith(buffer, held, kPageHeader, kPageHeaderSize)) {
        header = kPageHeaderSize;
    }
    if (header != 0) {
        // The first test makes sure the length word is there before the second reads it. A page
        // reply with the length 20 is complete at 9 + 2 + 20 = 31 bytes.
        return held >= header + 2 && held >= header + 2 + ReadLittleEndian16(buffer + header);
    }
    // Replies with a known header never get here, so a ";\f" inside their data cannot end them
    // early. A header that has only partly arrived does get here and stays incomplete.
    return held >= 2 && buffer[held - 2] == ';' && buffer[held - 1] == '\f';
}

// Short pauses catch a quick answer, longer ones spare a slow printer. If every read comes back
// empty, ovsmpReadPortal pauses 10 x 20, 10 x 100, 10 x 200 and 7 x 300 ms, so it gives up after
// 37 reads and 5.3 seconds.
unsigned int ReadPause(int sleeps, bool lastReadFailed) {
    if (sleeps < 10) {
        return lastReadFailed ? 70 : 20;
    }
    if (sleeps < 20) {
        return 100;
    }
    return sleeps < 30 ? 200 : 300;
}

int ClaimWalk() {
    for (int slot = 0; slot < kWalkSlots; ++slot) {
        int expected = -1;
        // The exchange claims the slot in one step, so two threads cannot get the same one. The 0
        // only marks it as taken until ovsmpFindFirst stores the real position.
        if (s_walks[slot].compare_exchange_strong(expected, 0)) {
            return slot;
        }
    }
    return -1;
}

int WalkSlot(int scan) {
    // Scan handles are the slot number plus one, which keeps them positive: handle 3 is slot 2. A
    // handle whose walk was closed fails the test below because its slot holds -1 again.
    int slot = scan - 1;
    if (slot < 0 || slot >= kWalkSlots || s_walks[slot].load() < 0) {
        return -1;
    }
    return slot;
}

}  // namespace

// The port code makes its device calls through this table, so replacing an entry redirects that
// call for the whole layer until ovsmpUseRealSyscalls puts the real ones back.
OVSMP_SYSCALLS ovsmpSyscalls = {RealStat, RealOpen, RealClose, RealRead, RealWrite, RealIoctl};

void ovsmpUseRealSyscalls(void) {
    ovsmpSyscalls = {RealStat, RealOpen, RealClose, RealRead, RealWrite, RealIoctl};
}

void ovsmpPause(unsigned int milliseconds) {
    cmnSleepMs(milliseconds, &osSystemTable);
}

// The size is part of the request number, and usblp takes from it how much it may copy out. It
// must match the buffer passed along.
unsigned long ovsmpRequestDeviceId(unsigned int size) {
    return _IOC(_IOC_READ, 'P', 1, size);
}
unsigned long ovsmpRequestBusAddress(void) {
    return _IOC(_IOC_READ, 'P', 5, 2 * sizeof(int));
}
unsigned long ovsmpRequestVidPid(void) {
    return _IOC(_IOC_READ, 'P', 6, 2 * sizeof(int));
}
unsigned long ovsmpRequestSoftReset(void) {
    return _IOC(_IOC_NONE, 'P', 7, 0);
}

void ovsmpSetFraming(int handle, int framing) {
    // The -1 of a failed open arrives here too and is ignored, so callers need not check the
    // handle first.
    if (handle >= 0 && handle < kFramingHandles) {
        // A new port on the number starts present as well.
        s_gone[handle].store(false);
        s_framing[handle].store(static_cast<unsigned char>(framing));
    }
}

int ovsmpIsGone(int handle) {
    return handle >= 0 && handle < kFramingHandles && s_gone[handle].load() ? 1 : 0;
}

int ovsmpGetFraming(int handle) {
    if (handle >= 0 && handle < kFramingHandles) {
        return s_framing[handle].load();
    }
    // Handles beyond the table count as packet ports, the same default that ovsmpOpenNative sets.
    return OVSMP_FRAMING_PACKET;
}

int ovsmpOpenNative(const char* path) {
    int handle = OpenAfterOthersPauses(path);
    // Logging and the pause may change errno, so it is kept here and put back before returning.
    // ovsmpScanDevice relies on it to tell a busy node from other failures.
    int failure = errno;
    ovsmpLogTime();
    ovsmpLogDebug("%s opened:%s(fd=%d)\n", "ovsmpOpenNative", path, handle);
    // A reused descriptor number must not inherit an earlier port's framing.
    ovsmpSetFraming(handle, OVSMP_FRAMING_PACKET);
    if (handle < 0) {
        ovsmpLogError("%s errno=%d(%s)\n", "ovsmpOpenNative", failure, std::strerror(failure));
    }
    OpenPause(path, handle);
    errno = failure;
    return handle;
}

int ovsmpCloseNative(int handle, int wait) {
    ovsmpLogTime();
    ovsmpLogDebug("%s fd=%d(bWait=%d)\n", "ovsmpCloseNative", handle, wait);
    ovsmpCloseLogs();
    // This has to come before the close: once closed, the number can go to an open in another
    // thread, and a later reset would overwrite that port's framing.
    ovsmpSetFraming(handle, OVSMP_FRAMING_PACKET);
    int result = ovsmpSyscalls.close(handle);
    if (wait != 0) {
        ovsmpPause(kClosePauseMs);
    }
    return result;
}

int ovsmpClosePortal(int handle) {
    return ovsmpCloseNative(handle, 1);
}

int ovsmpGetDeviceAddress(int handle, OVS_USB_DEVICE* device) {
    int ids[2] = {0, 0};
    if (ovsmpSyscalls.ioctl(handle, ovsmpRequestVidPid(), ids) < 0) {
        return 0;
    }
    device->vendorId = static_cast<unsigned int>(ids[0]);
    device->productId = static_cast<unsigned int>(ids[1]);
    int address[2] = {0, 0};
    if (ovsmpSyscalls.ioctl(handle, ovsmpRequestBusAddress(), address) < 0) {
        return 0;
    }
    // The bus number goes into the upper 16 bits and the device number into the lower: bus 1,
    // device 5 becomes 0x00010005.
    device->busAddress = static_cast<unsigned int>(address[0]) << 16 |
                         (static_cast<unsigned int>(address[1]) & 0xFFFFu);
    return 1;
}

int ovsmpGetDeviceId(int handle, unsigned char* buffer, int* length) {
    unsigned char raw[OVSMP_DEVICE_ID_SIZE] = {};
    if (ovsmpSyscalls.ioctl(handle, ovsmpRequestDeviceId(sizeof(raw)), raw) < 0) {
        return -1;
    }
    int reported = static_cast<int>(ReadBigEndian16(raw));
    // The smallest of the three bounds wins, and a negative *length copies nothing. Room for 256
    // bytes and a reported length of 300 give 256, with the prefix still saying 300.
    int copied = std::max(0, std::min({*length, reported, OVSMP_DEVICE_ID_SIZE}));
    std::memcpy(buffer, raw, static_cast<size_t>(copied));
    *length = copied;
    return 0;
}

int ovsmpSoftReset(int handle) {
    return ovsmpSyscalls.ioctl(handle, ovsmpRequestSoftReset(), nullptr) < 0 ? -1 : 0;
}

int ovsmpScanDevice(int* position, OVS_USB_DEVICE* device, int* handle) {
    int index = std::max(0, *position);
    int busyRetries = 0;
    bool found = false;
    while (!found && index < OVSMP_NODE_COUNT) {
        char path[20];
        FormatNodePath(path, index);
        struct stat info;
        // A node that does not exist is passed over without an open, so it costs no 150 ms pause.
        if (ovsmpSyscalls.stat(path, &info) != 0) {
            ++index;
            continue;
        }
        int opened = ovsmpOpenNative(path);
        if (opened < 0) {
            // A retry leaves the index alone, so the same node is opened again. Once the walk's
            // retries are used up, later busy nodes are skipped at the first failure.
            if (errno == EBUSY && handle != nullptr && busyRetries < kBusyRetries) {
                ++busyRetries;
                ovsmpPause(kBusyPauseMs);
            } else {
                ++index;
            }
            continue;
        }
        if (ovsmpGetDeviceAddress(opened, device) != 0) {
            found = true;
            // From here the caller owns the open node and must close it.
            if (handle != nullptr) {
                *handle = opened;
            } else {
                ovsmpCloseNative(opened, 1);
            }
        } else {
            ovsmpCloseNative(opened, 0);
        }
        // The index moves on after a hit too, so the next scan starts behind the found node, and
        // callers get that node's own index as position - 1.
        ++index;
    }
    *position = index;
    return found ? 1 : 0;
}

namespace {

// The walk of ovsmpOpenPortal from the node index start on.
int OpenPortalFrom(OVS_USB_DEVICE* device, int start) {
    int position = start;
    for (;;) {
        OVS_USB_DEVICE node = {};
        int handle = -1;
        // Each call goes on from the position the last one left, with a fresh busy budget. The
        // loop ends because the position only grows, up to OVSMP_NODE_COUNT.
        if (ovsmpScanDevice(&position, &node, &handle) == 0) {
            return -1;
        }
        char path[20];
        FormatNodePath(path, position - 1);
        if (device == nullptr) {
            ovsmpCloseNative(handle, 0);
            int fresh = ovsmpOpenNative(path);
            ovsmpLogDebug("%s open new device:%s(fd=%d)\n", "ovsmpOpenPortal", path, fresh);
            // ovsmpOpenNative has just set packet framing, so the reply framing must be set after
            // it. If the second open failed, fresh is -1 and is returned as the failure.
            ovsmpSetFraming(fresh, OVSMP_FRAMING_REPLY);
            return fresh;
        }
        if (ovsIsSameUsbDevice(node, *device)) {
            device->nodeIndex = static_cast<unsigned int>(position - 1);
            ovsmpLogDebug("%s reuse device desc.:%s(fd=%d)\n", "ovsmpOpenPortal", path, handle);
            bool packet =
                device->portMode != OVS_PORT_MODE_REMOTE && device->portMode != OVS_PORT_MODE_PLAIN;
            // Remote and plain mode ports carry "@BDC" replies with their own end marks; other
            // modes carry packets. The choice decides how ovsmpReadPortal finds the end of its
            // data.
            ovsmpSetFraming(handle, packet ? OVSMP_FRAMING_PACKET : OVSMP_FRAMING_REPLY);
            return handle;
        }
        if (handle >= 0) {
            ovsmpLogDebug("%s close device desc.(not match):%s(fd=%d)\n", "ovsmpOpenPortal", path,
                          handle);
            ovsmpCloseNative(handle, 0);
        }
    }
}

}  // namespace

int ovsmpOpenPortal(OVS_USB_DEVICE* device) {
    ovsmpOpenLogs();
    ovsmpLogTime();
    ovsmpLogDebug("%s In\n", "ovsmpOpenPortal");
    // The walk starts at the node the device was last seen on: the nodes in
    // front of it may be other printers that this process holds open, and
    // each busy node costs up to 100 retries.
    const int recorded = device != nullptr && device->nodeIndex < OVSMP_NODE_COUNT
                             ? static_cast<int>(device->nodeIndex)
                             : 0;
    int handle = OpenPortalFrom(device, recorded);
    // The first walk did not look at the nodes below the recorded index, where the device may now
    // be. With a recorded index of 0 it has seen them all already.
    if (handle < 0 && recorded > 0) {
        handle = OpenPortalFrom(device, 0);
    }
    return handle;
}

int ovsmpFindFirst(OVS_USB_DEVICE* device) {
    int slot = ClaimWalk();
    if (slot < 0) {
        return -1;
    }
    int position = 0;
    // Without a handle to fill, the scan closes the node it finds and skips busy ones, so the walk
    // holds nothing open between calls.
    if (ovsmpScanDevice(&position, device, nullptr) == 0) {
        s_walks[slot].store(-1);
        return -1;
    }
    s_walks[slot].store(position);
    return slot + 1;
}

int ovsmpFindNext(int scan, OVS_USB_DEVICE* device) {
    int slot = WalkSlot(scan);
    if (slot < 0) {
        return -1;
    }
    int position = s_walks[slot].load();
    int found = ovsmpScanDevice(&position, device, nullptr);
    // After the last node the position stays at the end and further calls return 0 again. The slot
    // remains taken until ovsmpFindClose, and there are only 16.
    s_walks[slot].store(position);
    return found;
}

int ovsmpFindClose(int scan) {
    int slot = scan - 1;
    if (slot >= 0 && slot < kWalkSlots) {
        s_walks[slot].store(-1);
    }
    return 1;
}

int ovsmpIsDevicePresent(const OVS_USB_DEVICE* device) {
    OVS_USB_DEVICE node = {};
    int scan = ovsmpFindFirst(&node);
    if (scan < 0) {
        return -1;
    }
    int found = 1;
    while (found == 1 && !ovsIsSameUsbDevice(node, *device)) {
        // Clearing the record keeps values of the previous node out of the next comparison.
        node = OVS_USB_DEVICE{};
        found = ovsmpFindNext(scan, &node);
    }
    ovsmpFindClose(scan);
    return found == 1 ? 0 : -1;
}

int ovsmpReadDummy(int handle, unsigned char* buffer, unsigned int size, int* count) {
    ovsmpPause(kPacedPauseMs);
    // There is no retry here: on a non-blocking handle with no data, EAGAIN already counts as a
    // failed read.
    ssize_t got = ovsmpSyscalls.read(handle, buffer, size);
    int failure = errno;
    ovsmpLogTime();
    ovsmpLogDebug("%s lengthRead=%d\n ", "ovsmpReadDummy", static_cast<int>(got));
    if (got < 0) {
        ovsmpLogError("%s errno=%d(%s)\n", "ovsmpReadDummy", failure, std::strerror(failure));
        *count = 0;
        ovsmpPause(kFailedReadPauseMs);
        return -1;
    }
    *count = static_cast<int>(got);
    return 0;
}

int ovsmpReadPortal(int handle, unsigned char* buffer, unsigned int size, unsigned int* count) {
    ovsmpPause(kPacedPauseMs);
    ovsmpLogTime();
    const bool packet = ovsmpGetFraming(handle) == OVSMP_FRAMING_PACKET;
    unsigned int held = 0;
    int sleeps = 0;
    long waited = 0;
    long waitedTotal = 0;
    bool complete = false;
    while (waited <= kReadLimitUs && waitedTotal + waited < kReadCapUs) {
        // No read is made without room left. With a size of 0 the first pass finds the buffer full
        // and returns 0 with *count 0.
        ssize_t got = held < size ? ovsmpSyscalls.read(handle, buffer + held, size - held) : 0;
        int failure = errno;
        ovsmpLogDebug("%s readLen=%d\n", "ovsmpReadPortal", static_cast<int>(got));
        if (got < 0) {
            ovsmpLogError("%s errno=%d(%s)\n", "ovsmpReadPortal", failure, std::strerror(failure));
            if (NoteFailure(handle, failure)) {
                // The read then returns -1, but *count still reports the bytes that came before
                // the device went away.
                break;
            }
        }
        if (got > 0) {
            unsigned int now = held + static_cast<unsigned int>(got);
            if (packet) {
                now = SkipStatusBlocks(buffer, held, static_cast<unsigned int>(got), now, waited,
                                       waitedTotal, sleeps);
            }
            // Dropping status blocks can bring this back to 0; the loop then goes on reading from
            // the start of the buffer.
            held = now;
            complete = packet ? IsPacketComplete(buffer, held) : IsReplyComplete(buffer, held);
        }
        // A full buffer cannot grow; the caller judges what it holds.
        if (complete || held == size) {
            complete = true;
            break;
        }
        ovsmpLogTime();
        ovsmpLogDebug("%s errno=%d(%s)\n", "ovsmpReadPortal", failure, std::strerror(failure));
        unsigned int pause = ReadPause(sleeps, got < 0);
        ovsmpPause(pause);
        // Pauses are in milliseconds, the limits in microseconds.
        waited += static_cast<long>(pause) * 1000;
        ++sleeps;
    }
    ovsmpLogDebug("%s waitTimeAllTotal=%d waitTimeTotal=%d %s\r", "ovsmpReadPortal",
                  static_cast<int>(waitedTotal), static_cast<int>(waited),
                  complete ? "success" : "error");
    ovsmpLogDump(buffer, held, "\r", "\r(", ")\r");
    *count = held;
    return complete ? 0 : -1;
}

int ovsmpWritePortal(int handle, const unsigned char* bytes, unsigned int size,
                     unsigned int* count) {
    ovsmpPause(kPacedPauseMs);
    ovsmpLogTime();
    ovsmpLogDebug("%s\n ", "ovsmpWritePortal");
    ovsmpLogDump(bytes, size, nullptr, "\n (", ")\n");
    unsigned int sent = 0;
    long pauseUs = 1000;
    long waited = 0;
    // Progress resets neither the limit nor the growing pause, so the limit applies to the whole
    // write, not to each piece.
    while (waited < kWriteLimitUs) {
        ssize_t result = ovsmpSyscalls.write(handle, bytes + sent, size - sent);
        const int failure = errno;
        ovsmpLogTime();
        ovsmpLogDebug("%s ret=%d\n", "ovsmpWritePortal", static_cast<int>(result));
        if (result > 0) {
            sent += static_cast<unsigned int>(result);
        }
        // Completion is tested first, and after a partial write the next try starts behind the
        // bytes already sent. Errors other than ENODEV lead to another try.
        if (sent >= size || (result < 0 && NoteFailure(handle, failure))) {
            break;
        }
        if (osSystemTable.sleep != nullptr) {
            osSystemTable.sleep(static_cast<unsigned int>(pauseUs));
        }
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms. The sum grows even when the table has
        // no sleep function, so the loop still ends.
        pauseUs = std::min<long>(pauseUs * 2, kWritePauseMaxUs);
        waited += pauseUs;
        ovsmpLogDebug("%s sleep=%ld(total=%ld)\n", "ovsmpWritePortal", pauseUs, waited);
    }
    *count = sent;
    return sent >= size ? 0 : -1;
}
