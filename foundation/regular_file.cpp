// Non-waiting opens that keep regular files only, and their once-only log.
#include "foundation/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "foundation/logger.h"

namespace orvik {

// Above every errno value Linux uses.
const int NOT_REGULAR_FILE = 4096;

namespace {

// Paths are fixed names or built from a printer's key or serial number; the
// bound keeps a flood of distinct names from growing the set without end
// (past it every report is logged).
constexpr size_t kMaxRememberedPaths = 256;
constexpr size_t kReadChunk = 8192;

std::mutex s_reportedLock;
std::set<std::string> s_reported;

bool IsFirstReport(const std::string& path) {
    std::lock_guard<std::mutex> lock(s_reportedLock);
    if (s_reported.count(path) != 0) {
        return false;
    }
    if (s_reported.size() < kMaxRememberedPaths) {
        s_reported.insert(path);
    }
    return true;
}

}  // namespace

OVLumo::ScopedFileDescriptor OpenRegularFile(int directory, const std::string& path, int flags,
                                             mode_t mode) {
    OVLumo::ScopedFileDescriptor file(
        ::openat(directory, path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!file.IsValid()) {
        // A FIFO or socket opened for writing with no reader.
        if (errno == ENXIO) {
            errno = NOT_REGULAR_FILE;
        }
        return file;
    }
    struct stat info;
    if (::fstat(file.Get(), &info) != 0) {
        return OVLumo::ScopedFileDescriptor();
    }
    if (!S_ISREG(info.st_mode)) {
        errno = NOT_REGULAR_FILE;
        return OVLumo::ScopedFileDescriptor();
    }
    const int status = ::fcntl(file.Get(), F_GETFL);
    if (status < 0 || ::fcntl(file.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return OVLumo::ScopedFileDescriptor();
    }
    return file;
}

std::string DescribeFileError(int error) {
    return error == NOT_REGULAR_FILE ? "not a regular file" : std::strerror(error);
}

void LogUnusableFileOnce(const std::string& path, int error) {
    LogUnusableFileOnce(path, DescribeFileError(error));
}

void LogUnusableFileOnce(const std::string& path, const std::string& reason) {
    const int saved = errno;
    if (IsFirstReport(path)) {
        ORVIK_LOG(FormatString("file cannot be used: %s: %s", path.c_str(), reason.c_str()));
    }
    errno = saved;
}

bool ReadToEnd(int descriptor, std::string& bytes) {
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

bool ReadRegularFile(const std::string& path, std::string& bytes) {
    const OVLumo::ScopedFileDescriptor file = OpenRegularFile(AT_FDCWD, path, O_RDONLY);
    return file.IsValid() && ReadToEnd(file.Get(), bytes);
}

}  // namespace orvik
