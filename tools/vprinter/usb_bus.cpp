// The virtual usblp nodes on FUSE.
#include "tools/vprinter/usb_bus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vprinter {
namespace {

// Serves a directory of printer nodes through FUSE and passes the calls on open files to the
// printers. The owner waits on Fd, lets ProcessRequest run the handler for one request, and calls
// Settle when a printer may have changed or the time from NextWakeup has come. A read or write
// that cannot finish yet is parked without a reply, and Settle tries it again. Handles share
// ownership of their printer, so an open file keeps it after its node is gone. Node n has inode n
// + 2, as the root has 1.
constexpr fuse_ino_t kFirstNodeInode = 2;

std::optional<int> NodeOfName(const char* name) {
    if (std::strncmp(name, "lp", 2) != 0 || name[2] == '\0') return std::nullopt;
    // Gives each node one name: "lp0" is accepted, "lp00" and "lp01" are not.
    if (name[2] == '0' && name[3] != '\0') return std::nullopt;
    int node = 0;
    for (const char* digit = name + 2; *digit != '\0'; ++digit) {
        // Leaving as soon as the number is too large keeps a long row of digits from overflowing
        // the int.
        if (*digit < '0' || *digit > '9' || node > UsbBus::kNodeCount) return std::nullopt;
        node = node * 10 + (*digit - '0');
    }
    if (node >= UsbBus::kNodeCount) return std::nullopt;
    return node;
}

void ReplyEntry(fuse_req_t request, fuse_ino_t inode, const struct stat& attributes) {
    // Timeouts of zero: every stat asks again, so a node that goes away is
    // gone at once.
    fuse_entry_param entry{};
    entry.ino = inode;
    entry.attr = attributes;
    fuse_reply_entry(request, &entry);
}

}  // namespace

// The session keeps this as its user data, which Self turns back into the bus, so the object must
// stay at one address while the session lives. The log is held by reference and has to outlive the
// bus.
UsbBus::UsbBus(const std::string& mountPoint, ByteLog& log) : log_(log), mountPoint_(mountPoint) {
    fuse_lowlevel_ops operations{};
    operations.lookup = Lookup;
    operations.getattr = GetAttr;
    operations.setattr = SetAttr;
    operations.opendir = OpenDir;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.ioctl = Ioctl;
    operations.flush = Flush;
    operations.release = Release;

    char program[] = "vprinter";
    char* arguments[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    session_ = fuse_session_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (session_ == nullptr) throw std::runtime_error("fuse_session_new failed");
    if (fuse_session_mount(session_, mountPoint_.c_str()) != 0) {
        // The destructor does not run when a constructor throws, so the session is released here.
        fuse_session_destroy(session_);
        throw std::runtime_error("cannot mount on " + mountPoint_);
    }
}

UsbBus::~UsbBus() {
    // Parked requests are answered while the session still exists; otherwise their callers would
    // get no reply from this code.
    for (Parked& parked : parked_) fuse_reply_err(parked.request, EIO);
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
    // libfuse allocates this memory at the first receive and uses it again for later ones, but
    // leaves freeing it to the caller.
    std::free(buffer_.mem);
}

int UsbBus::Fd() const {
    return fuse_session_fd(session_);
}

bool UsbBus::ProcessRequest() {
    const int received = fuse_session_receive_buf(session_, &buffer_);
    // No request was read, but the session goes on: true means the caller should keep polling,
    // false that the mount has ended.
    if (received == -EINTR || received == -EAGAIN) return true;
    if (received <= 0 || fuse_session_exited(session_)) return false;
    fuse_session_process_buf(session_, &buffer_);
    return !fuse_session_exited(session_);
}

void UsbBus::Attach(int node, PrinterDescription description) {
    if (node < 0 || node >= kNodeCount) throw std::invalid_argument("node out of range");
    // A printer that is gone still holds its node until Settle clears it.
    if (nodes_[node]) throw std::invalid_argument("node in use");
    nodes_[node] = std::make_shared<Printer>(node, std::move(description), log_);
    log_.Write(node, "attach");
}

// Settle follows at once, so requests parked on this printer are tried against its unplugged state
// without waiting for another event.
void UsbBus::Detach(int node, int error) {
    At(node).Unplug(error);
    Settle();
}

Printer& UsbBus::At(int node) {
    if (node < 0 || node >= kNodeCount || !nodes_[node]) {
        throw std::invalid_argument("no printer on node " + std::to_string(node));
    }
    return *nodes_[node];
}

// Clearing a node drops the bus's own reference; handles keep theirs, so the second loop can still
// ask a gone printer for its error. Parked requests are tried in the order they came.
void UsbBus::Settle() {
    for (auto& printer : nodes_) {
        if (printer && printer->IsGone()) printer.reset();
    }
    for (auto parked = parked_.begin(); parked != parked_.end();) {
        parked = TryParked(*parked, false) ? parked_.erase(parked) : std::next(parked);
    }
}

// Only printers with a parked request count, since nobody waits for the others. An empty result
// means that no parked request has a known time to be tried again.
std::optional<Clock::time_point> UsbBus::NextWakeup() const {
    std::optional<Clock::time_point> next;
    for (const Parked& parked : parked_) {
        const auto handle = handles_.find(parked.handle);
        if (handle == handles_.end()) continue;
        const auto due = handle->second.printer->NextWakeup();
        if (due && (!next || *due < *next)) next = due;
    }
    return next;
}

UsbBus& UsbBus::Self(fuse_req_t request) {
    return *static_cast<UsbBus*>(fuse_req_userdata(request));
}

std::shared_ptr<Printer> UsbBus::NodePrinter(fuse_ino_t inode) const {
    // The range is tested before the subtraction, because inode numbers are unsigned and 0 or 1
    // would wrap round.
    if (inode < kFirstNodeInode || inode >= kFirstNodeInode + kNodeCount) return nullptr;
    const auto& printer = nodes_[inode - kFirstNodeInode];
    // A gone printer counts as absent even before Settle clears its node, so new lookups and opens
    // fail at once.
    return printer && !printer->IsGone() ? printer : nullptr;
}

UsbBus::Handle* UsbBus::FindHandle(uint64_t handle) {
    auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : &found->second;
}

bool UsbBus::FillAttributes(fuse_ino_t inode, struct stat& attributes) const {
    attributes = {};
    attributes.st_ino = inode;
    if (inode == FUSE_ROOT_ID) {
        attributes.st_mode = S_IFDIR | 0755;
        attributes.st_nlink = 2;
        return true;
    }
    if (!NodePrinter(inode)) return false;
    // A regular file keeps the calls with this file system: opening a character device would go to
    // the kernel driver of its number instead.
    attributes.st_mode = S_IFREG | 0660;
    attributes.st_nlink = 1;
    return true;
}

void UsbBus::Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    const std::optional<int> node = NodeOfName(name);
    struct stat attributes {};
    // The test of node must stay in front of the call that dereferences it.
    if (parent != FUSE_ROOT_ID || !node ||
        !Self(request).FillAttributes(kFirstNodeInode + *node, attributes)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    ReplyEntry(request, kFirstNodeInode + *node, attributes);
}

void UsbBus::GetAttr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    struct stat attributes {};
    if (!Self(request).FillAttributes(inode, attributes)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_reply_attr(request, &attributes, 0.0);
}

void UsbBus::SetAttr(fuse_req_t request, fuse_ino_t inode, struct stat*, int,
                     fuse_file_info* info) {
    // The requested changes are dropped and the present attributes returned, so a chmod or the
    // truncation by a shell's ">" succeeds without effect.
    GetAttr(request, inode, info);
}

void UsbBus::OpenDir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    if (inode != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    fuse_reply_open(request, info);
}

void UsbBus::ReadDir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                     fuse_file_info*) {
    UsbBus& self = Self(request);
    std::vector<std::pair<std::string, fuse_ino_t>> entries = {{".", FUSE_ROOT_ID},
                                                               {"..", FUSE_ROOT_ID}};
    for (int node = 0; node < kNodeCount; ++node) {
        if (self.NodePrinter(kFirstNodeInode + node)) {
            entries.emplace_back("lp" + std::to_string(node), kFirstNodeInode + node);
        }
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    // The offset is the index of the next entry: each entry carries its own index + 1, which the
    // kernel hands back to continue. Past the last entry the reply is empty, which ends the
    // listing.
    for (size_t index = static_cast<size_t>(offset);
         inode == FUSE_ROOT_ID && index < entries.size(); ++index) {
        struct stat attributes {};
        attributes.st_ino = entries[index].second;
        attributes.st_mode = entries[index].second == FUSE_ROOT_ID ? S_IFDIR : S_IFREG;
        const size_t needed = fuse_add_direntry(request, buffer.data() + used, size - used,
                                                entries[index].first.c_str(), &attributes,
                                                static_cast<off_t>(index + 1));
        // fuse_add_direntry returns the size it needs even when it wrote nothing for lack of room;
        // that entry then opens the next reply.
        if (needed > size - used) break;
        used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

void UsbBus::Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    UsbBus& self = Self(request);
    std::shared_ptr<Printer> printer = self.NodePrinter(inode);
    if (!printer) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (const int error = printer->Open(info->flags)) {
        fuse_reply_err(request, error);
        return;
    }
    // Numbers are counted up and not given out again, so a late request cannot reach a newer open
    // file.
    info->fh = self.nextHandle_++;
    // Bypasses the page cache, so each read reaches the printer with the caller's own size and is
    // not cut short by the file size of 0.
    info->direct_io = 1;
    info->nonseekable = 1;
    // Stored before the reply, since the opener may use the file as soon as it has one. The
    // process ID is what Flush later compares.
    self.handles_[info->fh] = Handle{printer, false, fuse_req_ctx(request)->pid};
    if (fuse_reply_open(request, info) != 0) {
        // The opener is gone (interrupted): the open never happened for it.
        printer->Close();
        self.handles_.erase(info->fh);
    }
}

void UsbBus::Read(fuse_req_t request, fuse_ino_t, size_t size, off_t, fuse_file_info* info) {
    Parked parked{request, info->fh, size, {}, false};
    Self(request).Serve(std::move(parked), info->flags);
}

// A request is tried once at once. From there it is either answered or parked, and it must get
// exactly one reply in all.
void UsbBus::Serve(Parked parked, int openFlags) {
    if (TryParked(parked, true)) {
        return;
    }
    if (openFlags & O_NONBLOCK) {
        fuse_reply_err(parked.request, EAGAIN);
    } else {
        Park(std::move(parked));
    }
}

void UsbBus::Write(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t,
                   fuse_file_info* info) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The data is copied because it lies in the receive buffer, which the next request overwrites
    // while this one may be parked.
    Parked parked{request, info->fh, 0, Bytes(bytes, bytes + size), true};
    Self(request).Serve(std::move(parked), info->flags);
}

// True means the request has been answered, with a result or an error, and must not be used again.
// False leaves it open for another try.
bool UsbBus::TryParked(Parked& parked, bool first) {
    Handle* handle = FindHandle(parked.handle);
    if (handle == nullptr) {
        fuse_reply_err(parked.request, EBADF);
        return true;
    }
    Printer& printer = *handle->printer;
    int error = 0;
    Bytes out;
    if (parked.isWrite) {
        error = printer.Write(parked.data.data(), parked.data.size());
        // A successful write is reported with its full size; one that gets EAGAIN keeps all its
        // data for the next try.
        if (error == 0) fuse_reply_write(parked.request, parked.data.size());
    } else {
        error = printer.Read(parked.size, out, first);
        if (error == 0)
            fuse_reply_buf(parked.request, reinterpret_cast<const char*>(out.data()), out.size());
    }
    // Tested before other errors because EAGAIN is not sent from here: Serve decides whether the
    // caller sees it or waits.
    if (error == EAGAIN) return false;
    if (error != 0) fuse_reply_err(parked.request, error);
    return true;
}

void UsbBus::Park(Parked parked) {
    // Must be in the list before the callback is registered, as Interrupted searches the list for
    // the request.
    parked_.push_back(std::move(parked));
    // Registered last: an interrupt that already came calls back at once.
    fuse_req_interrupt_func(parked_.back().request, Interrupted, this);
}

void UsbBus::Interrupted(fuse_req_t request, void* data) {
    auto& parked = static_cast<UsbBus*>(data)->parked_;
    for (auto item = parked.begin(); item != parked.end(); ++item) {
        if (item->request == request) {
            fuse_reply_err(request, EINTR);
            // Removed together with the reply, so Settle cannot answer the request a second time.
            // A request that is not in the list is left alone.
            parked.erase(item);
            return;
        }
    }
}

void UsbBus::Ioctl(fuse_req_t request, fuse_ino_t, unsigned int command, void*,
                   fuse_file_info* info, unsigned, const void*, size_t, size_t outSize) {
    Handle* handle = Self(request).FindHandle(info->fh);
    if (handle == nullptr) {
        fuse_reply_err(request, EBADF);
        return;
    }
    Bytes out;
    if (const int error = handle->printer->Ioctl(command, outSize, out)) {
        fuse_reply_err(request, error);
        return;
    }
    fuse_reply_ioctl(request, 0, out.empty() ? nullptr : out.data(), out.size());
}

// The kernel sends release after the last descriptor of an open file is
// closed, and flush with every close, also a child's close of an inherited
// descriptor. usblp frees the node when the last descriptor goes: the node
// becomes free at the opener's own close (inside close, so an immediate
// reopen finds it free), otherwise at release.
void UsbBus::Flush(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    Handle* handle = Self(request).FindHandle(info->fh);
    if (handle != nullptr && !handle->flushed && fuse_req_ctx(request)->pid == handle->opener) {
        // Marks the printer as closed for this handle, so that neither a second flush nor Release
        // closes it again. The handle itself stays until Release.
        handle->flushed = true;
        handle->printer->Close();
    }
    fuse_reply_err(request, 0);
}

void UsbBus::Release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    UsbBus& self = Self(request);
    Handle* handle = self.FindHandle(info->fh);
    // Reached unflushed when the opener's own close was not seen, for example when a child held
    // the last descriptor after the opener passed it on.
    if (handle != nullptr && !handle->flushed) handle->printer->Close();
    // Drops the handle's share of the printer; one already cleared from its node is destroyed with
    // its last handle.
    self.handles_.erase(info->fh);
    fuse_reply_err(request, 0);
}

}  // namespace vprinter
