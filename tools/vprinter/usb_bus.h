// The FUSE file system that plays the usblp driver: a directory (mounted on
// /dev/usb in the sandbox) with a regular file lpN for every attached
// virtual printer, N from 0 to 19. Single-threaded: the caller's poll loop
// hands it the session's requests; reads that must wait are parked and
// answered when data comes, the node goes away or the caller is interrupted.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <array>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/vprinter/printer.h"

namespace vprinter {

class UsbBus {
public:
    static constexpr int kNodeCount = 20;

    // Mounts the file system; throws std::runtime_error.
    UsbBus(const std::string& mountPoint, ByteLog& log);
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    int Fd() const;

    // Receives and answers one request; false once the session has ended.
    bool ProcessRequest();

    // Throws std::invalid_argument for a node out of range or in use.
    void Attach(int node, PrinterDescription description);

    // The node disappears; open handles answer error (ENODEV when 0).
    // Throws std::invalid_argument when nothing is attached there.
    void Detach(int node, int error);

    // The printer on node, or throws std::invalid_argument.
    Printer& At(int node);

    // Answers parked reads and writes that can go on now, and drops
    // printers that were unplugged.
    void Settle();

    // When a parked read may find a reply due; empty when none waits.
    std::optional<Clock::time_point> NextWakeup() const;

private:
    struct Handle {
        std::shared_ptr<Printer> printer;
        bool flushed = false;
        pid_t opener = 0;  // the process (thread) that opened it
    };
    struct Parked {
        fuse_req_t request;
        uint64_t handle;
        size_t size;  // reads
        Bytes data;   // writes
        bool isWrite;
    };

    static UsbBus& Self(fuse_req_t request);
    static void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name);
    static void GetAttr(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info);
    static void SetAttr(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int set,
                        fuse_file_info* info);
    static void OpenDir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info);
    static void ReadDir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                        fuse_file_info* info);
    static void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info);
    static void Read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                     fuse_file_info* info);
    static void Write(fuse_req_t request, fuse_ino_t inode, const char* data, size_t size,
                      off_t offset, fuse_file_info* info);
    static void Ioctl(fuse_req_t request, fuse_ino_t inode, unsigned int command, void* argument,
                      fuse_file_info* info, unsigned flags, const void* in, size_t inSize,
                      size_t outSize);
    static void Flush(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info);
    static void Release(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info);
    static void Interrupted(fuse_req_t request, void* data);

    std::shared_ptr<Printer> NodePrinter(fuse_ino_t inode) const;
    Handle* FindHandle(uint64_t handle);
    bool FillAttributes(fuse_ino_t inode, struct stat& attributes) const;
    // Tries a parked operation; true when it was answered.
    bool TryParked(Parked& parked, bool first);
    void Park(Parked parked);
    // Answers a read or write now when it can; otherwise EAGAIN for a
    // non-blocking node, or parks it until the printer has data or room.
    void Serve(Parked parked, int openFlags);

    ByteLog& log_;
    std::string mountPoint_;
    fuse_session* session_ = nullptr;
    fuse_buf buffer_{};
    std::array<std::shared_ptr<Printer>, kNodeCount> nodes_;
    std::map<uint64_t, Handle> handles_;
    uint64_t nextHandle_ = 1;
    std::list<Parked> parked_;
};

}  // namespace vprinter
