// The agent-to-face relay.
#include "tools/vprinter/relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vprinter {
namespace {

// Writes all of data; false when the other side is gone.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A pipe or socket may accept part of the data, so the loop goes on from the first byte
        // not yet written.
        const ssize_t count = ::write(fd, data, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        data += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

// Moves what one side has to the other; false at the end of either.
bool Pass(int from, int to) {
    char buffer[4096];
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    // An interrupted read has moved nothing but is no end either: true sends the caller back to
    // poll.
    if (count < 0 && errno == EINTR) return true;
    return count > 0 && WriteAll(to, buffer, static_cast<size_t>(count));
}

}  // namespace

int RunRelay(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since strcpy also writes the closing zero byte.
    if (path.size() >= sizeof address.sun_path) return 1;
    std::strcpy(address.sun_path, path.c_str());
    const int face = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (face < 0 || ::connect(face, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (face >= 0) ::close(face);
        return 1;
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {face, POLLIN, 0}};
    bool open = true;
    while (open) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, not just POLLIN: a hang-up may arrive alone, and the read in Pass then
        // returns 0 and ends the loop instead of poll reporting it again and again.
        if (fds[0].revents != 0) open = Pass(STDIN_FILENO, face);
        if (open && fds[1].revents != 0) open = Pass(face, STDOUT_FILENO);
    }
    ::close(face);
    return 0;
}

}  // namespace vprinter
