// The stop signals as a signalfd descriptor, blocked in every thread.
#include "service/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <initializer_list>

namespace {

// A signal that the parent set to be ignored (nohup, a background job of a
// shell) stays ignored, as it was before the process took the stop signals.
bool IsIgnored(int number) {
    struct sigaction action {};
    return sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

sigset_t StopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        if (!IsIgnored(number)) {
            sigaddset(&signals, number);
        }
    }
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
