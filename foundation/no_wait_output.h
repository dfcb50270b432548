// Writes to a descriptor that never wait for its reader, whatever the
// descriptor is: a reader that stops reading must not hold a writer.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace orvik {

class NoWaitOutput {
public:
    // Writes to descriptor, which it does not own. A terminal or another
    // character device is written through a descriptor of its own, opened
    // again not to wait (a new open file description: the one shared with
    // the parent keeps its flags).
    explicit NoWaitOutput(int descriptor);
    NoWaitOutput(const NoWaitOutput&) = delete;
    NoWaitOutput& operator=(const NoWaitOutput&) = delete;
    ~NoWaitOutput();

    // Writes what the descriptor takes now: the count written, possibly
    // less than size, or -1 with errno set; EAGAIN when it takes nothing
    // now. A pipe takes a write of at most PIPE_BUF bytes whole or not at
    // all. When NeverWaits() is false, call it only once poll() reported
    // room: it then writes at most PIPE_BUF bytes, and may still wait.
    ssize_t Write(const char* bytes, size_t size);
    // The descriptor to poll for room.
    int GetDescriptor() const { return m_reopened >= 0 ? m_reopened : m_descriptor; }
    // False for a terminal that could not be opened again.
    bool NeverWaits() const { return m_kind != Kind::kMayWait; }

private:
    enum class Kind {
        // a pipe: each write flagged not to wait
        kNoWaitFlag,
        kSocket,
        // a character device, through its own non-blocking descriptor
        kReopened,
        // a regular file, a block device, /dev/null: nothing to wait for
        kPlain,
        kMayWait,
    };

    Kind Classify();
    // Opens the descriptor again not to wait; kMayWait when it cannot.
    Kind Reopen();

    const int m_descriptor;
    int m_reopened = -1;
    Kind m_kind;
};

}  // namespace orvik
