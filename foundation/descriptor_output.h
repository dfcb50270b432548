// An output stream onto a file descriptor that never waits inside a write:
// it waits for room with poll(), so that a wait for a reader that takes
// nothing can be given up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <streambuf>

#include "foundation/no_wait_output.h"

namespace orvik {

class DescriptorOutput : public std::ostream {
public:
    using Clock = std::chrono::steady_clock;

    // Writes to descriptor, which it does not own. Flushing writes what is
    // buffered; a write that fails leaves the stream bad and drops the
    // bytes it held.
    explicit DescriptorOutput(int descriptor);
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;
    ~DescriptorOutput() override;

    // From deadline on, a write that finds no room fails at once, and one
    // already waiting fails then. Any thread; Clock::time_point::max() waits
    // without end again.
    void GiveUpAt(Clock::time_point deadline);

    // Reads as ready once a write has failed for another reason than the
    // deadline (the reader gone, a closed descriptor), and stays so; -1 when
    // it could not be made.
    int GetFailureDescriptor() const { return m_failed; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(DescriptorOutput& owner);

    protected:
        int_type overflow(int_type character) override;
        std::streamsize xsputn(const char* bytes, std::streamsize count) override;
        int sync() override;

    private:
        bool Drain();

        DescriptorOutput& m_owner;
        char m_block[4096];
    };

    bool WriteAll(const char* bytes, size_t size);
    ssize_t WriteWithoutWaiting(const char* bytes, size_t size);
    bool WaitForRoom();
    int MillisecondsLeft() const;
    void Fail(int error);

    NoWaitOutput m_target;
    std::atomic<Clock::time_point> m_deadline;
    // eventfd descriptors, owned; -1 when they could not be made.
    const int m_wake;
    const int m_failed;
    bool m_failureReported = false;
    Buffer m_buffer;
};

}  // namespace orvik
