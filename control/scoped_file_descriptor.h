// Owner of one POSIX file descriptor, closed on every path.
#pragma once

#include <unistd.h>

namespace OVLumo {

class ScopedFileDescriptor {
public:
    explicit ScopedFileDescriptor(int descriptor) noexcept : m_descriptor(descriptor) {}
    ScopedFileDescriptor(const ScopedFileDescriptor&) = delete;
    ScopedFileDescriptor& operator=(const ScopedFileDescriptor&) = delete;
    virtual ~ScopedFileDescriptor() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }

    int Get() const noexcept { return m_descriptor; }
    bool IsValid() const noexcept { return m_descriptor >= 0; }

private:
    int m_descriptor;
};

}  // namespace OVLumo
