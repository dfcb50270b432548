// The signals that stop the process as the end of input does (SIGTERM,
// SIGINT, SIGHUP), taken as a descriptor instead of by a handler.
#pragma once

#include "control/scoped_file_descriptor.h"

class StopSignals {
public:
    // Blocks the stop signals in the calling thread, so in every thread it
    // starts afterwards: make it before any thread starts, or a thread that
    // leaves them unblocked takes them with their default action. A stop
    // signal then stays pending until the process ends, and the descriptor
    // reads as ready once one is pending. Should the descriptor not open,
    // the signals are unblocked again and keep their default action.
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    virtual ~StopSignals() = default;

    // The descriptor to poll for reading, or -1 when it did not open.
    int GetDescriptor() const { return m_descriptor.Get(); }
    // errno of the failed open, 0 when it opened.
    int GetError() const { return m_error; }

private:
    int m_error;
    OVLumo::ScopedFileDescriptor m_descriptor;
};
