// An output stream onto a descriptor whose writes wait for room with poll().
#include "foundation/descriptor_output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "foundation/logger.h"

namespace orvik {

namespace {

// Without a wake-up descriptor a wait looks at the deadline this often.
constexpr int kWaitSliceMs = 100;

int MakeEvent() {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Raise(int event) {
    const std::uint64_t one = 1;
    if (event >= 0 && ::write(event, &one, sizeof one) < 0) {
        // The counter is already raised as far as it goes.
    }
}

void Clear(int event) {
    std::uint64_t count = 0;
    if (::read(event, &count, sizeof count) < 0) {
        // Already clear.
    }
}

}  // namespace

DescriptorOutput::DescriptorOutput(int descriptor)
    : std::ostream(nullptr),
      m_target(descriptor),
      m_deadline(Clock::time_point::max()),
      m_wake(MakeEvent()),
      m_failed(MakeEvent()),
      m_buffer(*this) {
    rdbuf(&m_buffer);
}

DescriptorOutput::~DescriptorOutput() {
    for (const int event : {m_wake, m_failed}) {
        if (event >= 0) {
            ::close(event);
        }
    }
}

void DescriptorOutput::GiveUpAt(Clock::time_point deadline) {
    m_deadline.store(deadline);
    Raise(m_wake);
}

bool DescriptorOutput::WriteAll(const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = WriteWithoutWaiting(bytes, size);
        if (written < 0) {
            // Full, interrupted, or a descriptor that another process made
            // non-blocking: wait for room and try again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (!WaitForRoom()) {
                    return false;
                }
                continue;
            }
            Fail(errno);
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Only a terminal that could not be opened again is written once poll()
// reports room, and may then still wait.
ssize_t DescriptorOutput::WriteWithoutWaiting(const char* bytes, size_t size) {
    if (!m_target.NeverWaits() && !WaitForRoom()) {
        // The caller sees the deadline again.
        errno = EAGAIN;
        return -1;
    }
    return m_target.Write(bytes, size);
}

bool DescriptorOutput::WaitForRoom() {
    for (;;) {
        pollfd watched[] = {{m_target.GetDescriptor(), POLLOUT, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(watched, 2, MillisecondsLeft());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Room, or an error that the write then reports.
        if (ready < 0 || watched[0].revents != 0) {
            return true;
        }
        if (watched[1].revents != 0) {
            Clear(m_wake);
            continue;
        }
        if (Clock::now() >= m_deadline.load()) {
            return false;
        }
    }
}

int DescriptorOutput::MillisecondsLeft() const {
    const Clock::time_point deadline = m_deadline.load();
    int left = -1;
    if (deadline != Clock::time_point::max()) {
        const Clock::duration rest = std::max(deadline - Clock::now(), Clock::duration::zero());
        left = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            std::chrono::ceil<std::chrono::milliseconds>(rest).count(), INT_MAX));
    }
    if (m_wake < 0 && (left < 0 || left > kWaitSliceMs)) {
        left = kWaitSliceMs;
    }
    return left;
}

void DescriptorOutput::Fail(int error) {
    Raise(m_failed);
    if (!m_failureReported) {
        m_failureReported = true;
        ORVIK_LOG(FormatString("output error:%d", error));
    }
}

DescriptorOutput::Buffer::Buffer(DescriptorOutput& owner) : m_owner(owner) {
    setp(m_block, m_block + sizeof(m_block));
}

DescriptorOutput::Buffer::int_type DescriptorOutput::Buffer::overflow(int_type character) {
    if (!Drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(character);
        pbump(1);
    }
    return traits_type::not_eof(character);
}

std::streamsize DescriptorOutput::Buffer::xsputn(const char* bytes, std::streamsize count) {
    if (count > epptr() - pptr() && !Drain()) {
        return 0;
    }
    if (count <= epptr() - pptr()) {
        std::memcpy(pptr(), bytes, static_cast<size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    // Longer than the block: straight through.
    return m_owner.WriteAll(bytes, static_cast<size_t>(count)) ? count : 0;
}

int DescriptorOutput::Buffer::sync() {
    return Drain() ? 0 : -1;
}

// Writes what the block holds and empties it, whether the write succeeds or
// not: bytes that cannot be written are dropped.
bool DescriptorOutput::Buffer::Drain() {
    const size_t size = static_cast<size_t>(pptr() - pbase());
    setp(m_block, m_block + sizeof(m_block));
    return size == 0 || m_owner.WriteAll(m_block, size);
}

}  // namespace orvik
