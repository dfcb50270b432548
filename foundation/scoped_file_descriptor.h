// Owner of one POSIX file descriptor, closed on every path.
#pragma once

#include <unistd.h>

namespace OVLumo {

class ScopedFileDescriptor {
public:
    explicit ScopedFileDescriptor(int descriptor = -1) noexcept : m_descriptor(descriptor) {}
    ScopedFileDescriptor(ScopedFileDescriptor&& other) noexcept : m_descriptor(other.m_descriptor) {
        other.m_descriptor = -1;
    }
    ScopedFileDescriptor(const ScopedFileDescriptor&) = delete;
    ScopedFileDescriptor& operator=(const ScopedFileDescriptor&) = delete;
    virtual ~ScopedFileDescriptor() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }

    int Get() const noexcept { return m_descriptor; }
    bool IsValid() const noexcept { return m_descriptor >= 0; }
    // Hands the descriptor to a new owner.
    int Release() noexcept {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }

private:
    int m_descriptor;
};

}  // namespace OVLumo
