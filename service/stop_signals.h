// The signals that stop the process as the end of input does (SIGTERM,
// SIGINT, SIGHUP), taken as a descriptor instead of by a handler.
#pragma once

#include <thread>

#include "foundation/scoped_file_descriptor.h"

class StopSignals {
public:
    // Blocks the stop signals in the calling thread, so in every thread it
    // starts afterwards: make it before any thread starts, or a thread that
    // leaves them unblocked takes them with their default action. A stop
    // signal then stays pending until it is taken, and the descriptor reads
    // as ready while one is pending. Should the descriptor not open, the
    // signals are unblocked again and keep their default action.
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    virtual ~StopSignals() = default;

    // The descriptor to poll for reading, or -1 when it did not open; never
    // one of the standard descriptors 0, 1 and 2.
    int GetDescriptor() const { return m_descriptor.Get(); }
    // errno of the failed open, 0 when it opened.
    int GetError() const { return m_error; }
    // Takes one pending stop signal without waiting: its number, or 0 when
    // none is pending.
    int Take() const;

private:
    int m_error;
    OVLumo::ScopedFileDescriptor m_descriptor;
};

// While the stop runs, a stop signal must still be able to end the process:
// the first one (the one that began the stop, or the first that comes while
// it runs) leaves the stop alone; the second logs one line and ends the
// process at once, as the signal's default action does, so the stop steps
// still to come do not run.
class SecondStopSignalWatch {
public:
    // Takes the stop signals already pending, then watches on a thread of
    // its own (none when a descriptor it needs did not open, nor when no
    // thread can be started, which is logged).
    explicit SecondStopSignalWatch(const StopSignals& signals);
    SecondStopSignalWatch(const SecondStopSignalWatch&) = delete;
    SecondStopSignalWatch& operator=(const SecondStopSignalWatch&) = delete;
    // Ends the watching; a stop signal then stays pending.
    virtual ~SecondStopSignalWatch();

private:
    void Watch(int taken) const;
    // Counts what is pending into taken; ends the process at the second.
    void TakePending(int& taken) const;

    const StopSignals& m_signals;
    OVLumo::ScopedFileDescriptor m_wake;
    std::thread m_thread;
};
