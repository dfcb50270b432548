// Test-only pipes and terminals to write into and read from.
#include "foundation/tests/test_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace orvik_test {

namespace {

// Opens a pipe or a pseudo-terminal pair and fills or drains it without hanging the test. The
// constructor sets m_read for the test's side and m_write for the writer's. Fill and ReadAll
// switch their end to non-blocking and then put the old flags back, so a writer under test still
// blocks as before. The two timed reads leave the flags alone and let poll say when a read will
// not wait.
constexpr int kQuietMs = 100;

void Check(bool holds, const char* what) {
    if (!holds) {
        throw std::runtime_error(std::string("channel: ") + what);
    }
}

}  // namespace

Channel::Channel(Kind kind) {
    if (kind == Kind::kPipe) {
        int ends[2];
        Check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
        m_read = ends[0];
        m_write = ends[1];
        return;
    }
    // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
    m_read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The other end can be opened once both grantpt and unlockpt have succeeded.
    Check(m_read >= 0 && ::grantpt(m_read) == 0 && ::unlockpt(m_read) == 0, "terminal");
    m_write = ::open(::ptsname(m_read), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Check(m_write >= 0, "terminal's other end");
    if (kind == Kind::kRawTerminal) {
        termios raw{};
        Check(::tcgetattr(m_write, &raw) == 0, "terminal settings");
        ::cfmakeraw(&raw);
        Check(::tcsetattr(m_write, TCSANOW, &raw) == 0, "raw terminal");
    }
}

Channel::~Channel() {
    CloseReadEnd();
    if (m_write >= 0) {
        ::close(m_write);
    }
}

void Channel::CloseReadEnd() {
    if (m_read >= 0) {
        ::close(m_read);
        // Marks the end as closed, so the destructor does not close a number that may since belong
        // to another file.
        m_read = -1;
    }
}

void Channel::Fill() {
    const int flags = ::fcntl(m_write, F_GETFL);
    ::fcntl(m_write, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    pollfd room{m_write, POLLOUT, 0};
    do {
        // A pipe may refuse a whole block while a few bytes are still free, so single bytes fill
        // the rest. Once both writes fail, poll waits up to 100 ms for new room before the channel
        // counts as full.
        while (::write(m_write, block.data(), block.size()) > 0 || ::write(m_write, "f", 1) > 0) {
        }
    } while (::poll(&room, 1, kQuietMs) > 0);
    ::fcntl(m_write, F_SETFL, flags);
}

std::string Channel::ReadAll() {
    const int flags = ::fcntl(m_read, F_GETFL);
    ::fcntl(m_read, F_SETFL, flags | O_NONBLOCK);
    std::string bytes;
    char block[65536];
    // Ends on 0, when the writers have gone, or on -1, when nothing is waiting.
    for (ssize_t count; (count = ::read(m_read, block, sizeof(block))) > 0;) {
        bytes.append(block, static_cast<size_t>(count));
    }
    ::fcntl(m_read, F_SETFL, flags);
    return bytes;
}

std::string Channel::ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
    // Fixed once, so bytes that trickle in do not extend the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string bytes;
    char block[65536];
    while (bytes.find(text) == std::string::npos) {
        // Rounded up: rounding down would turn a last fraction of a millisecond into 0 and give up
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{m_read, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t count = ::read(m_read, block, sizeof(block));
        if (count <= 0) {
            break;
        }
        bytes.append(block, static_cast<size_t>(count));
    }
    return bytes;
}

std::string Channel::ReadUntilQuiet(std::chrono::milliseconds quiet) {
    std::string bytes;
    char block[65536];
    pollfd watched{m_read, POLLIN, 0};
    // The quiet time starts afresh after each read, so there is no overall limit; a writer that
    // never pauses keeps this loop going.
    while (::poll(&watched, 1, static_cast<int>(quiet.count())) > 0) {
        const ssize_t count = ::read(m_read, block, sizeof(block));
        if (count <= 0) {
            break;
        }
        bytes.append(block, static_cast<size_t>(count));
    }
    return bytes;
}

}  // namespace orvik_test
