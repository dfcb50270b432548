// Writes that never wait for the reader, one way for each kind of descriptor.
#include "foundation/no_wait_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace orvik {

namespace {

bool IsDevNull(const struct stat& status) {
    return S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3;
}

}  // namespace

NoWaitOutput::NoWaitOutput(int descriptor) : m_descriptor(descriptor), m_kind(Classify()) {}

NoWaitOutput::~NoWaitOutput() {
    if (m_reopened >= 0) {
        ::close(m_reopened);
    }
}

NoWaitOutput::Kind NoWaitOutput::Classify() {
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        // Every write then fails as the descriptor does.
        return Kind::kPlain;
    }
    if (S_ISFIFO(status.st_mode)) {
        return Kind::kNoWaitFlag;
    }
    if (S_ISSOCK(status.st_mode)) {
        return Kind::kSocket;
    }
    if (S_ISCHR(status.st_mode) && !IsDevNull(status)) {
        return Reopen();
    }
    return Kind::kPlain;
}

// A terminal takes no write flagged not to wait, and one that reports room
// waits until it has taken the whole count; the parent's descriptor must
// not be made non-blocking, since the shell goes on using it.
NoWaitOutput::Kind NoWaitOutput::Reopen() {
    const std::string path = "/proc/self/fd/" + std::to_string(m_descriptor);
    m_reopened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return m_reopened >= 0 ? Kind::kReopened : Kind::kMayWait;
}

ssize_t NoWaitOutput::Write(const char* bytes, size_t size) {
    switch (m_kind) {
        case Kind::kNoWaitFlag: {
            iovec piece{const_cast<char*>(bytes), size};
            const ssize_t written = ::pwritev2(m_descriptor, &piece, 1, -1, RWF_NOWAIT);
            if (written >= 0 || (errno != EOPNOTSUPP && errno != EINVAL)) {
                return written;
            }
            // A kernel whose pipes take no such flag.
            m_kind = Reopen();
            return Write(bytes, size);
        }
        case Kind::kSocket:
            return ::send(m_descriptor, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Kind::kReopened:
            return ::write(m_reopened, bytes, size);
        case Kind::kPlain:
            return ::write(m_descriptor, bytes, size);
        case Kind::kMayWait:
            break;
    }
    return ::write(m_descriptor, bytes, std::min<size_t>(size, PIPE_BUF));
}

}  // namespace orvik
