// Reading and replacing the save file.
#include "comm/bridge/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/lib/usb_device.h"
#include "foundation/regular_file.h"

namespace OVLumo {

const char* const SAVE_FILE_PATH = "/var/lib/Orvik/Orvik Quillon/Tmp/ZcmprSaveFile";
void (*saveFileStepHook)(int step) = nullptr;

namespace {

constexpr unsigned int kTransports = 0x10 | 0x40 | 0x80;
constexpr unsigned int kUsb = 0x10;
// Node indexes run from 0 to 19.
constexpr unsigned int kNodeCount = 20;
constexpr mode_t kNewFileMode = 0644;

template <size_t N>
bool IsTerminated(const char (&text)[N]) {
    return strnlen(text, N) < N;
}

bool HasTerminatedTexts(const _tagOVS_PRINTER_& record) {
    return IsTerminated(record.manufacturer) && IsTerminated(record.model) &&
           IsTerminated(record.key) && IsTerminated(record.address) &&
           IsTerminated(record.printerId) && IsTerminated(record.mac) &&
           IsTerminated(record.serial);
}

bool IsZeroDevice(const OVS_USB_DEVICE& device) {
    const OVS_USB_DEVICE zero = {};
    return std::memcmp(&device, &zero, sizeof(device)) == 0;
}

void Step(int step) {
    if (saveFileStepHook != nullptr) {
        saveFileStepHook(step);
    }
}

bool WriteAll(int descriptor, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = write(descriptor, bytes, size);
        // An interrupted write has sent nothing from this call, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                // A write of 0 bytes sets no errno; this gives the caller a reason, and returning
                // avoids looping forever.
                errno = EIO;
            }
            return false;
        }
        // A write may be partial: if 1000 of 1028 bytes go out, the next pass sends the last 28.
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Writes the records into the open temporary file and syncs it.
bool FillTemporary(int descriptor, const std::string& path,
                   const std::vector<_tagOVS_PRINTER_>& records) {
    struct stat old;
    // mkstemp creates the file readable by its owner only, so without this step the rename would
    // take access from other users. The first save has no old file and uses kNewFileMode.
    const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : kNewFileMode;
    if (fchmod(descriptor, mode) != 0) {
        return false;
    }
    Step(SAVE_STEP_CREATED);
    for (const _tagOVS_PRINTER_& record : records) {
        if (!WriteAll(descriptor, reinterpret_cast<const unsigned char*>(&record),
                      sizeof(record))) {
            return false;
        }
    }
    Step(SAVE_STEP_WRITTEN);
    // Must come before the rename; otherwise a crash could leave the new name on data that never
    // reached the disk.
    if (fsync(descriptor) != 0) {
        return false;
    }
    Step(SAVE_STEP_SYNCED);
    return true;
}

}  // namespace

bool IsUsableRecord(const _tagOVS_PRINTER_& record) {
    if (record.version != 1 || !HasTerminatedTexts(record)) {
        return false;
    }
    // The low four bits are ignored: kind 0x13 counts as USB, while 0x110 is refused for its
    // unknown bit 0x100.
    const unsigned int transports = record.kind & 0xFF0u;
    if ((transports & kTransports) == 0 || (transports & ~kTransports) != 0) {
        return false;
    }
    if ((transports & kUsb) == 0) {
        return IsZeroDevice(record.usbDevice);
    }
    return record.usbDevice.portMode >= OVS_PORT_MODE_PACKET &&
           record.usbDevice.portMode <= OVS_PORT_MODE_PLAIN &&
           record.usbDevice.nodeIndex < kNodeCount;
}

std::vector<_tagOVS_PRINTER_> ParseSaveFile(const unsigned char* bytes, size_t size) {
    std::vector<_tagOVS_PRINTER_> records;
    // at only advances past a whole record, so size - at cannot wrap. In 2100 bytes, records start
    // at 0 and 1028 and the last 44 bytes are ignored.
    for (size_t at = 0; bytes != nullptr && size - at >= sizeof(_tagOVS_PRINTER_);
         at += sizeof(_tagOVS_PRINTER_)) {
        _tagOVS_PRINTER_ record;
        std::memcpy(&record, bytes + at, sizeof(record));
        if (IsUsableRecord(record)) {
            records.push_back(record);
        }
    }
    return records;
}

SaveFileLoad LoadSaveFile(const std::string& path, std::vector<_tagOVS_PRINTER_>& out) {
    std::string bytes;
    if (!orvik::ReadRegularFile(path, bytes)) {
        return errno == ENOENT ? SAVE_FILE_MISSING : SAVE_FILE_UNREADABLE;
    }
    out = ParseSaveFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return SAVE_FILE_LOADED;
}

bool WriteSaveFile(const std::string& path, const std::vector<_tagOVS_PRINTER_>& records) {
    // Placed beside the target so that the rename stays within one file system, where it replaces
    // the old file in one step.
    std::string temporary = path + ".XXXXXX";
    const int descriptor = mkstemp(&temporary[0]);
    if (descriptor < 0) {
        return false;
    }
    bool written = FillTemporary(descriptor, path, records);
    // Saved at once because close and unlink can overwrite errno. A close error counts only if
    // nothing failed before it, so the caller sees the first cause.
    int error = errno;
    if (close(descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        // Removes the partial copy; the file at path has not been touched on this route.
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    Step(SAVE_STEP_RENAMED);
    return true;
}

}  // namespace OVLumo
