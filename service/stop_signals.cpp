// The stop signals as a signalfd descriptor, blocked in every thread.
#include "service/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>

namespace {

sigset_t StopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Blocks the set and opens its descriptor; sets error and unblocks the set
// again when the descriptor does not open.
int OpenStopSignalDescriptor(int& error) {
    const sigset_t signals = StopSignalSet();
    error = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (error != 0) {
        return -1;
    }
    const int descriptor = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
    return descriptor;
}

}  // namespace

StopSignals::StopSignals() : m_error(0), m_descriptor(OpenStopSignalDescriptor(m_error)) {}
