// Fake devices, nodes and port table.
#include "comm/lib/tests/fake_device.h"

#include <cerrno>
#include <cstring>

#include "comm/lib/usb_port.h"

namespace commfakes {

// Replays scripted reads and records writes for fake USB devices, reachable by two routes:
// replaced system calls and a replaced port table. Both routes turn a handle into a node through
// the one handle map in FakeNodes, then read or write that node's device. The replacements are
// plain static functions that find their object through s_current, so one FakeNodes and one
// FakePortTable can be in use at a time. The port table's open also asks the replaced stat which
// nodes exist, so the FakeNodes has to stay installed while the table is used.
Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes result;
    for (const Bytes& part : parts) {
        result.insert(result.end(), part.begin(), part.end());
    }
    return result;
}

// The sign of the front step's error picks the outcome: positive fails with that errno, negative
// returns 0 bytes, zero hands out data. A 10-byte chunk read with a 4-byte buffer comes back as 4,
// 4 and 2 bytes, and the step leaves the queue with the last of them.
ssize_t FakeDevice::Read(void* buffer, size_t size) {
    if (m_reads.empty()) {
        errno = EAGAIN;
        return -1;
    }
    Step& step = m_reads.front();
    if (step.error > 0) {
        // step refers into the queue, so its error has to be copied out before pop_front destroys
        // it.
        errno = step.error;
        m_reads.pop_front();
        return -1;
    }
    if (step.error < 0) {
        m_reads.pop_front();
        return 0;
    }
    size_t taken = std::min(size, step.bytes.size());
    // An empty chunk has no data pointer to copy from.
    if (taken > 0) {
        std::memcpy(buffer, step.bytes.data(), taken);
    }
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<long>(taken));
    if (step.bytes.empty()) {
        m_reads.pop_front();
    }
    return static_cast<ssize_t>(taken);
}

ssize_t FakeDevice::Write(const void* bytes, size_t size) {
    if (m_writeLimit == 0) {
        errno = EAGAIN;
        return -1;
    }
    // A negative limit means no limit. With a limit of 4, a 10-byte write takes 4 bytes and
    // reports 4, leaving the caller to send the rest.
    size_t taken = m_writeLimit < 0 ? size : std::min(size, static_cast<size_t>(m_writeLimit));
    const unsigned char* first = static_cast<const unsigned char*>(bytes);
    Bytes accepted(first, first + taken);
    written.insert(written.end(), accepted.begin(), accepted.end());
    writes.push_back(accepted);
    // The handler runs last, inside the write call: it finds the bytes already recorded, and
    // whatever it queues is readable by the time the write returns.
    if (onWrite) {
        onWrite(accepted);
    }
    return static_cast<ssize_t>(taken);
}

FakeNodes* FakeNodes::s_current = nullptr;

FakeNodes::FakeNodes() {
    s_current = this;
    // Unit tests never write into the real log tree; a test that checks the
    // logs points the base at its own directory.
    ovsmpLogBase = "/nonexistent/orvik-unit-test";
    // The table is filled by position, so this order must follow the order of its members.
    ovsmpSyscalls = {Stat, Open, Close, Read, Write, Ioctl};
}

FakeNodes::~FakeNodes() {
    ovsmpCloseLogs();
    ovsmpUseRealSyscalls();
    // Cleared after the real calls are back, because the fakes use s_current without checking it.
    s_current = nullptr;
}

FakeNode& FakeNodes::Add(int index, int vendorId, int productId, int bus, int address) {
    // Adding an index again replaces the four ids but keeps the node's other settings and its
    // device. Map entries do not move, so a reference to a node or its device stays valid while
    // more nodes are added.
    FakeNode& node = m_nodes[index];
    node.vendorId = vendorId;
    node.productId = productId;
    node.bus = bus;
    node.address = address;
    return node;
}

// Handle numbers are not reused, so a closed handle stays unknown to NodeOf instead of reaching a
// node opened later.
int FakeNodes::OpenHandle(int index) {
    int handle = m_nextHandle++;
    m_open[handle] = index;
    return handle;
}

FakeNode* FakeNodes::NodeOf(int handle) {
    auto open = m_open.find(handle);
    return open == m_open.end() ? nullptr : &m_nodes.at(open->second);
}

int FakeNodes::IndexOf(const char* path) {
    const char prefix[] = "/dev/usb/lp";
    if (std::strncmp(path, prefix, sizeof(prefix) - 1) != 0) {
        return -1;
    }
    // sizeof counts the terminator, hence the 1 taken off: "/dev/usb/lp3" is parsed from the "3".
    return std::atoi(path + sizeof(prefix) - 1);
}

int FakeNodes::Stat(const char* path, struct stat* out) {
    auto node = s_current->m_nodes.find(IndexOf(path));
    if (node == s_current->m_nodes.end() || !node->second.exists) {
        errno = ENOENT;
        return -1;
    }
    std::memset(out, 0, sizeof(*out));
    out->st_mode = S_IFCHR | 0660;
    return 0;
}

int FakeNodes::Open(const char* path, int /*flags*/) {
    FakeNodes& self = *s_current;
    // Recorded before the checks, so failed attempts are listed too.
    self.openAttempts.push_back(path);
    int index = IndexOf(path);
    auto node = self.m_nodes.find(index);
    if (node == self.m_nodes.end() || !node->second.exists) {
        errno = ENOENT;
        return -1;
    }
    if (node->second.openError != 0) {
        errno = node->second.openError;
        return -1;
    }
    // With busyOpens at 2, two opens fail and the third goes on to the next check. A negative
    // count is not decremented, so it does not run out.
    if (node->second.busyOpens != 0) {
        if (node->second.busyOpens > 0) {
            --node->second.busyOpens;
        }
        errno = EBUSY;
        return -1;
    }
    if (node->second.exclusive) {
        // Handles given out by the fake port table are in the same map and make the node busy as
        // well.
        for (const auto& open : self.m_open) {
            if (open.second == index) {
                errno = EBUSY;
                return -1;
            }
        }
    }
    return self.OpenHandle(index);
}

int FakeNodes::Close(int handle) {
    FakeNodes& self = *s_current;
    // Counts failed closes too. The port table's Close goes through CloseHandle and keeps its own
    // count.
    ++self.closes;
    if (self.m_open.erase(handle) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

ssize_t FakeNodes::Read(int handle, void* buffer, size_t size) {
    FakeNode* node = s_current->NodeOf(handle);
    if (node == nullptr) {
        errno = EBADF;
        return -1;
    }
    return node->device.Read(buffer, size);
}

ssize_t FakeNodes::Write(int handle, const void* bytes, size_t size) {
    FakeNode* node = s_current->NodeOf(handle);
    if (node == nullptr) {
        errno = EBADF;
        return -1;
    }
    return node->device.Write(bytes, size);
}

int FakeNodes::Ioctl(int handle, unsigned long request, void* argument) {
    FakeNode* node = s_current->NodeOf(handle);
    if (node == nullptr) {
        errno = EBADF;
        return -1;
    }
    // The id requests fill two ints: vendor and product, or bus and address. The device id request
    // uses the same argument as a byte buffer.
    int* pair = static_cast<int*>(argument);
    if (request == ovsmpRequestVidPid() || request == ovsmpRequestBusAddress()) {
        if (node->identifyFails) {
            errno = EIO;
            return -1;
        }
        bool ids = request == ovsmpRequestVidPid();
        pair[0] = ids ? node->vendorId : node->bus;
        pair[1] = ids ? node->productId : node->address;
        return 0;
    }
    if (request == ovsmpRequestDeviceId(OVSMP_DEVICE_ID_SIZE)) {
        if (node->deviceIdFails) {
            errno = EIO;
            return -1;
        }
        // A longer id is cut to the buffer size; after a shorter one the rest of the buffer is
        // left as it was.
        size_t size = std::min<size_t>(node->deviceId.size(), OVSMP_DEVICE_ID_SIZE);
        if (size > 0) {
            std::memcpy(argument, node->deviceId.data(), size);
        }
        return 0;
    }
    if (request == ovsmpRequestSoftReset()) {
        ++node->softResets;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

FakePortTable* FakePortTable::s_current = nullptr;

FakePortTable::FakePortTable(FakeNodes& nodes) : m_nodes(nodes), m_saved(osUsbPortTable) {
    s_current = this;
    // The fill comes first so that the four fakes set below are what remains in the table.
    osFillUsbPortTable(&osUsbPortTable);
    osUsbPortTable.open = Open;
    osUsbPortTable.close = Close;
    osUsbPortTable.read = Read;
    osUsbPortTable.write = Write;
}

FakePortTable::~FakePortTable() {
    osUsbPortTable = m_saved;
    s_current = nullptr;
}

// Takes the handle straight from OpenHandle, so a node's busyOpens, openError and exclusive have
// no effect on this route, and openAttempts does not grow. Failed calls still count in opens.
int FakePortTable::Open(OVS_USB_DEVICE* device) {
    FakePortTable& self = *s_current;
    ++self.opens;
    if (self.failOpen) {
        return -1;
    }
    for (int index = 0; index < OVSMP_NODE_COUNT; ++index) {
        struct stat info;
        // A node that was not added, or whose exists is false, fails here, which also keeps
        // Node(index) from throwing on a missing index.
        if (ovsmpSyscalls.stat(("/dev/usb/lp" + std::to_string(index)).c_str(), &info) != 0) {
            continue;
        }
        FakeNode& node = self.m_nodes.Node(index);
        // Bus in the upper 16 bits, address in the lower: bus 1, address 4 gives 0x10004, the form
        // device->busAddress is compared in.
        unsigned int bus =
            static_cast<unsigned int>(node.bus) << 16 | static_cast<unsigned int>(node.address);
        if (device == nullptr || (device->vendorId == static_cast<unsigned int>(node.vendorId) &&
                                  device->productId == static_cast<unsigned int>(node.productId) &&
                                  device->busAddress == bus)) {
            if (device != nullptr) {
                device->nodeIndex = static_cast<unsigned int>(index);
            }
            return self.m_nodes.OpenHandle(index);
        }
    }
    return -1;
}

int FakePortTable::Close(int handle) {
    ++s_current->closes;
    s_current->m_nodes.CloseHandle(handle);
    return 0;
}

int FakePortTable::Read(int handle, unsigned char* buffer, unsigned int size, unsigned int* count) {
    ++s_current->reads;
    *count = 0;
    FakeNode* node = s_current->m_nodes.NodeOf(handle);
    if (node == nullptr) {
        return -1;
    }
    ssize_t got = node->device.Read(buffer, size);
    // The errno is reduced to -1 for the caller, while a queued empty read counts as success with
    // a count of 0.
    if (got < 0) {
        return -1;
    }
    *count = static_cast<unsigned int>(got);
    return 0;
}

int FakePortTable::Write(int handle, const unsigned char* bytes, unsigned int size,
                         unsigned int* count) {
    *count = 0;
    FakeNode* node = s_current->m_nodes.NodeOf(handle);
    if (node == nullptr || s_current->failWrite) {
        return -1;
    }
    ssize_t sent = node->device.Write(bytes, size);
    if (sent < 0) {
        return -1;
    }
    *count = static_cast<unsigned int>(sent);
    // A short write fails but still reports its count: 4 of 10 bytes gives a count of 4 and -1,
    // with those 4 already recorded by the device.
    return *count == size ? 0 : -1;
}

}  // namespace commfakes
