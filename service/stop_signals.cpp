// The stop signals as a signalfd descriptor, blocked in every thread.
#include "service/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "foundation/exception_text.h"
#include "foundation/logger.h"

namespace {

// Stop signals needed to end the process at once.
constexpr int kSignalsToEndAtOnce = 2;
// Above the standard descriptors: one of those may be closed at start, and
// the read loop would then take the signals for standard input.
constexpr int kLowestDescriptor = STDERR_FILENO + 1;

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

// The descriptor moved to kLowestDescriptor or above; -1 with errno set
// when it cannot be.
int AboveStandardDescriptors(int descriptor) {
    if (descriptor < 0 || descriptor >= kLowestDescriptor) {
        return descriptor;
    }
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, kLowestDescriptor);
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return moved;
}

// Blocks the set and opens its descriptor; sets error and unblocks the set
// again when the descriptor does not open.
int OpenStopSignalDescriptor(int& error) {
    const sigset_t signals = StopSignalSet();
    error = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (error != 0) {
        return -1;
    }
    const int descriptor =
        AboveStandardDescriptors(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (descriptor < 0) {
        error = errno;
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
    return descriptor;
}

// As the process ended before it took the stop signals: by the signal's
// default action, so that the exit status shows it.
[[noreturn]] void EndBySignal(int number) {
    ORVIK_LOG(FormatString("second stop signal %d: ending at once", number));
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, number);
    ::signal(number, SIG_DFL);
    ::raise(number);
    pthread_sigmask(SIG_UNBLOCK, &signal, nullptr);
    std::_Exit(128 + number);
}

}  // namespace

StopSignals::StopSignals() : m_error(0), m_descriptor(OpenStopSignalDescriptor(m_error)) {}

int StopSignals::Take() const {
    signalfd_siginfo taken{};
    if (::read(m_descriptor.Get(), &taken, sizeof(taken)) != static_cast<ssize_t>(sizeof(taken))) {
        return 0;
    }
    return static_cast<int>(taken.ssi_signo);
}

SecondStopSignalWatch::SecondStopSignalWatch(const StopSignals& signals)
    : m_signals(signals), m_wake(::eventfd(0, EFD_CLOEXEC)) {
    const int wakeError = m_wake.IsValid() ? 0 : errno;
    if (signals.GetDescriptor() < 0) {
        return;
    }
    int taken = 0;
    TakePending(taken);
    // Without its wake-up the thread could not be ended.
    if (!m_wake.IsValid()) {
        ORVIK_LOG(
            FormatString("stop watch error:%d (a second stop signal will not be seen)", wakeError));
        return;
    }
    try {
        m_thread = std::thread(&SecondStopSignalWatch::Watch, this, taken);
    } catch (...) {
        // Threads ran out: the stop matters more than the watch.
        ORVIK_LOG(DescribeCurrentException() + " (a second stop signal will not be seen)");
    }
}

SecondStopSignalWatch::~SecondStopSignalWatch() {
    if (!m_thread.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    if (::write(m_wake.Get(), &one, sizeof(one)) < 0) {
        // An eventfd counter this low takes a write; nothing else to do.
    }
    m_thread.join();
}

void SecondStopSignalWatch::Watch(int taken) const {
    pollfd watched[] = {{m_signals.GetDescriptor(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || watched[1].revents != 0) {
            return;
        }
        TakePending(taken);
    }
}

void SecondStopSignalWatch::TakePending(int& taken) const {
    while (const int number = m_signals.Take()) {
        if (++taken >= kSignalsToEndAtOnce) {
            EndBySignal(number);
        }
    }
}
