// Fake USB printers for unit tests: the byte streams of one device, fake
// "/dev/usb/lpN" nodes behind the port layer's system calls, and a fake port
// table that talks to the same devices without the port layer's pacing.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comm/lib/os_tables.h"
#include "comm/lib/usb_port_private.h"

namespace commfakes {

using Bytes = std::vector<unsigned char>;

// Bytes from a text, without its terminator.
Bytes ToBytes(const std::string& text);
Bytes Concat(std::initializer_list<Bytes> parts);

// One device's two directions. Reads take queued chunks one at a time (a
// chunk larger than the buffer leaves its rest for the next read); with the
// queue empty a read fails with EAGAIN, as a non-blocking node does.
class FakeDevice {
public:
    void QueueRead(const Bytes& chunk) { m_reads.push_back({chunk, 0}); }
    void QueueReadError(int error) { m_reads.push_back({{}, error}); }
    // A read that returns 0 bytes.
    void QueueReadNothing() { m_reads.push_back({{}, -1}); }
    size_t PendingReads() const { return m_reads.size(); }
    void ClearReads() { m_reads.clear(); }

    // At most this many bytes are taken per write call; 0 refuses every write
    // with EAGAIN. Unlimited by default.
    void SetWriteLimit(long bytesPerCall) { m_writeLimit = bytesPerCall; }
    // Called with the bytes of each accepted write (a scripted printer
    // answers here by queueing reads).
    std::function<void(const Bytes&)> onWrite;

    // Everything the host wrote, and each accepted write on its own.
    Bytes written;
    std::vector<Bytes> writes;

    ssize_t Read(void* buffer, size_t size);
    ssize_t Write(const void* bytes, size_t size);

private:
    struct Step {
        Bytes bytes;
        int error;  // 0 bytes; >0 errno; -1 an empty read
    };
    std::deque<Step> m_reads;
    long m_writeLimit = -1;
};

// A fake usblp node.
struct FakeNode {
    bool exists = true;
    int vendorId = 0;
    int productId = 0;
    int bus = 0;
    int address = 0;
    bool identifyFails = false;
    // Opens that fail with EBUSY before one succeeds; -1 forever.
    int busyOpens = 0;
    // When not 0, the errno of every open (EMFILE: no descriptor to spare).
    int openError = 0;
    // A second open while the node is open answers EBUSY, as usblp does.
    bool exclusive = false;
    Bytes deviceId;  // as the driver returns it, length prefix included
    bool deviceIdFails = false;
    int softResets = 0;
    FakeDevice device;
};

// Installs fake system calls under the port layer; the destructor restores
// the real ones. Handles start at 100.
class FakeNodes {
public:
    FakeNodes();
    ~FakeNodes();
    FakeNodes(const FakeNodes&) = delete;
    FakeNodes& operator=(const FakeNodes&) = delete;

    FakeNode& Add(int index, int vendorId, int productId, int bus, int address);
    FakeNode& Node(int index) { return m_nodes.at(index); }
    // A handle on a node as if it had been opened (for the fake port table).
    int OpenHandle(int index);
    void CloseHandle(int handle) { m_open.erase(handle); }
    FakeNode* NodeOf(int handle);

    int OpenHandles() const { return static_cast<int>(m_open.size()); }
    // Every open attempt by path, in order.
    std::vector<std::string> openAttempts;
    int closes = 0;

private:
    static int Stat(const char* path, struct stat* out);
    static int Open(const char* path, int flags);
    static int Close(int handle);
    static ssize_t Read(int handle, void* buffer, size_t size);
    static ssize_t Write(int handle, const void* bytes, size_t size);
    static int Ioctl(int handle, unsigned long request, void* argument);
    static int IndexOf(const char* path);

    static FakeNodes* s_current;
    std::map<int, FakeNode> m_nodes;
    std::map<int, int> m_open;  // handle -> node index
    int m_nextHandle = 100;
};

// Installs a fake port table whose functions reach the FakeNodes' devices
// directly: open picks the node whose ids match (the first node without a
// device), read hands out one queued chunk (or fails at once when none is
// queued), write records. The destructor restores the table.
class FakePortTable {
public:
    explicit FakePortTable(FakeNodes& nodes);
    ~FakePortTable();
    FakePortTable(const FakePortTable&) = delete;
    FakePortTable& operator=(const FakePortTable&) = delete;

    bool failOpen = false;
    bool failWrite = false;
    int opens = 0;
    int closes = 0;
    int reads = 0;

private:
    static int Open(OVS_USB_DEVICE* device);
    static int Close(int handle);
    static int Read(int handle, unsigned char* buffer, unsigned int size, unsigned int* count);
    static int Write(int handle, const unsigned char* bytes, unsigned int size,
                     unsigned int* count);

    static FakePortTable* s_current;
    FakeNodes& m_nodes;
    OVS_USB_PORT_TABLE m_saved;
};

}  // namespace commfakes
