// The log's queue and its writer thread.
#include "foundation/log_writer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/logger.h"
#include "foundation/no_wait_output.h"

namespace orvik {

namespace {

// A descriptor that reports room but takes nothing is tried again this late.
constexpr int kRetryMs = 10;
// Without a wake-up descriptor the writer looks for the stop this often.
constexpr int kWaitSliceMs = 100;
// Room kept for the line that counts dropped lines.
constexpr size_t kCountLineRoom = 128;
// How long the end waits for the writer to leave once told to; only a
// writer stuck in a write that waits (a terminal that could not be opened
// again) takes longer, and is left behind.
constexpr std::chrono::seconds kWriterEndGrace{1};

bool IsRetry(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int MillisecondsUntil(LogWriter::Clock::time_point deadline) {
    const auto rest = deadline - LogWriter::Clock::now();
    if (rest <= LogWriter::Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        std::chrono::ceil<std::chrono::milliseconds>(rest).count(), INT_MAX));
}

std::string DroppedCountLine(size_t dropped) {
    return Logger::FormatLine(__func__, __LINE__, FormatString("log: %zu lines dropped", dropped));
}

}  // namespace

class LogWriter::State {
public:
    std::mutex lock;
    // A line queued, or the writer told to stop.
    std::condition_variable changed;
    // The queue emptied, or the writer ended.
    std::condition_variable idle;
    std::atomic<bool> started{false};
    std::unique_ptr<NoWaitOutput> output;
    // eventfd that ends the writer's wait for room; -1 when it did not open.
    int wake = -1;
    std::deque<std::string> lines;
    // The bytes of the lines and kLineCost for each.
    size_t queued = 0;
    size_t bound = kQueueBound;
    size_t dropped = 0;
    // The front line is what is left of a line partly written.
    bool frontStarted = false;
    // The writer holds a line outside the lock (only for a descriptor that
    // may wait).
    bool writing = false;
    bool writerRuns = false;
    bool stopping = false;
    // The end did not wait for a writer stuck in a write any longer.
    bool abandoned = false;

    bool Fits(size_t size) const { return queued + size + kLineCost <= bound; }

    void Push(std::string line) {
        const size_t cost = line.size() + kLineCost;
        lines.push_back(std::move(line));
        queued += cost;
    }

    void PopFront() {
        queued -= lines.front().size() + kLineCost;
        lines.pop_front();
        frontStarted = false;
        if (lines.empty() && !writing) {
            idle.notify_all();
        }
    }

    // Once every line kept has gone out, the count of those dropped follows
    // them; whether there was one to queue.
    bool PushDroppedCount() noexcept {
        if (dropped == 0) {
            return false;
        }
        try {
            Push(DroppedCountLine(dropped));
        } catch (...) {
            return false;
        }
        dropped = 0;
        return true;
    }

    // Writes the waiting lines while the descriptor takes them; a line it
    // takes in part is kept for the rest. A line the descriptor refuses for
    // good (its reader gone) is dropped. Whether anything went out or was
    // dropped. Only while NeverWaits(), under the lock.
    bool DrainWithoutWaiting() {
        bool progressed = false;
        while (!lines.empty() || PushDroppedCount()) {
            std::string& front = lines.front();
            const ssize_t written = output->Write(front.data(), front.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // Nothing taken is tried again later, not at once.
            if (written == 0 || (written < 0 && IsRetry(errno))) {
                break;
            }
            progressed = true;
            if (written < 0 || static_cast<size_t>(written) == front.size()) {
                PopFront();
                continue;
            }
            front.erase(0, static_cast<size_t>(written));
            queued -= static_cast<size_t>(written);
            frontStarted = true;
        }
        return progressed;
    }

    // Waits, without the lock, until the descriptor has room, the wake-up
    // is raised or timeoutMs has passed (-1: no end); with pause, only
    // until the wake-up or timeoutMs.
    void WaitForRoom(std::unique_lock<std::mutex>& held, int timeoutMs, bool pause) {
        const int descriptor = output->GetDescriptor();
        if (wake < 0 && (timeoutMs < 0 || timeoutMs > kWaitSliceMs)) {
            timeoutMs = kWaitSliceMs;
        }
        held.unlock();
        pollfd watched[] = {{wake, POLLIN, 0}, {descriptor, POLLOUT, 0}};
        if (::poll(watched, pause ? 1 : 2, timeoutMs) > 0 && watched[0].revents != 0) {
            std::uint64_t count = 0;
            if (::read(wake, &count, sizeof count) < 0) {
                // Already cleared.
            }
        }
        held.lock();
    }

    // For a descriptor that may wait: takes the front line and writes it
    // without the lock, so that only this thread waits. False when the end
    // left this thread behind meanwhile; it must touch nothing then.
    bool WriteFrontWaiting(std::unique_lock<std::mutex>& held) {
        const size_t cost = lines.front().size() + kLineCost;
        const std::string line = std::move(lines.front());
        lines.pop_front();
        queued -= cost;
        frontStarted = false;
        writing = true;
        held.unlock();
        const int descriptor = output->GetDescriptor();
        size_t sent = 0;
        while (sent < line.size()) {
            pollfd watched[] = {{wake, POLLIN, 0}, {descriptor, POLLOUT, 0}};
            const int ready = ::poll(watched, 2, wake < 0 ? kWaitSliceMs : -1);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (watched[0].revents != 0) {
                break;
            }
            if (ready <= 0) {
                std::lock_guard<std::mutex> guard(lock);
                if (stopping) {
                    break;
                }
                continue;
            }
            const ssize_t written = output->Write(line.data() + sent, line.size() - sent);
            if (written < 0 && !IsRetry(errno)) {
                break;
            }
            sent += written > 0 ? static_cast<size_t>(written) : 0;
        }
        held.lock();
        if (abandoned) {
            return false;
        }
        writing = false;
        if (lines.empty()) {
            idle.notify_all();
        }
        return true;
    }

    // Without a writer thread: the caller of the end waits for room itself.
    void DrainUntil(std::unique_lock<std::mutex>& held, Clock::time_point deadline) {
        if (!output->NeverWaits()) {
            return;
        }
        for (;;) {
            const bool progressed = DrainWithoutWaiting();
            const int left = MillisecondsUntil(deadline);
            if (lines.empty() || left == 0) {
                return;
            }
            WaitForRoom(held, progressed ? left : std::min(left, kRetryMs), !progressed);
        }
    }

    void StopWriter(std::unique_lock<std::mutex>& held) {
        if (!writerRuns) {
            return;
        }
        stopping = true;
        changed.notify_all();
        if (wake >= 0) {
            const std::uint64_t one = 1;
            if (::write(wake, &one, sizeof one) < 0) {
                // Raised as far as it goes already.
            }
        }
        if (!idle.wait_for(held, kWriterEndGrace, [this] { return !writerRuns; })) {
            abandoned = true;
            writerRuns = false;
        }
        stopping = false;
    }

    // What still waits is dropped and counted, and the count goes out as
    // far as the descriptor takes it now. A line cut short is ended with a
    // line feed first; what of both is not taken now waits for the next
    // log call.
    void DropWaiting() {
        if (!lines.empty()) {
            const bool cut = frontStarted;
            dropped += lines.size();
            lines.clear();
            queued = 0;
            frontStarted = false;
            if (cut) {
                Push("\n");
            }
        }
        PushDroppedCount();
        if (output->NeverWaits() && !writing) {
            DrainWithoutWaiting();
        }
    }
};

LogWriter::State& LogWriter::GetState() {
    // Never destroyed: a writer left behind in a write at exit, or a thread
    // that logs while the process ends, must not find it gone.
    static State& state = *std::make_unique<State>().release();
    return state;
}

void LogWriter::Start(int descriptor, size_t queueBound) {
    State& state = GetState();
    int threadError = 0;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.output = std::make_unique<NoWaitOutput>(descriptor);
        state.bound = queueBound;
        state.lines.clear();
        state.queued = 0;
        state.dropped = 0;
        state.frontStarted = false;
        state.writing = false;
        state.stopping = false;
        state.abandoned = false;
        if (state.wake < 0) {
            state.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        }
        try {
            std::thread(&LogWriter::Run, std::ref(state)).detach();
            state.writerRuns = true;
        } catch (const std::system_error& error) {
            threadError = error.code().value();
        }
    }
    state.started.store(true);
    if (threadError != 0) {
        ORVIK_LOG(FormatString("log thread error:%d", threadError));
    }
}

void LogWriter::FinishBy(Clock::time_point deadline) {
    State& state = GetState();
    if (!state.started.load()) {
        return;
    }
    std::unique_lock<std::mutex> held(state.lock);
    if (state.writerRuns) {
        state.idle.wait_until(held, deadline,
                              [&state] { return state.lines.empty() && !state.writing; });
    } else {
        state.DrainUntil(held, deadline);
    }
    state.StopWriter(held);
    state.DropWaiting();
}

void LogWriter::Stop() {
    FinishBy(Clock::now());
    GetState().started.store(false);
}

bool LogWriter::Accept(std::string& line) {
    State& state = GetState();
    if (!state.started.load()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    const bool drains = !state.writing && state.output->NeverWaits();
    // Without the writer thread, what waits goes out first, as far as the
    // descriptor takes it now.
    if (drains && !state.writerRuns) {
        state.DrainWithoutWaiting();
    }
    const bool first = state.lines.empty();
    if (state.dropped > 0) {
        if (!state.Fits(line.size() + kLineCost + kCountLineRoom)) {
            ++state.dropped;
            return true;
        }
        state.PushDroppedCount();
    } else if (!state.Fits(line.size())) {
        ++state.dropped;
        return true;
    }
    state.Push(std::move(line));
    // The writer thread works through what waits; a line with nothing ahead
    // of it goes out from here, as soon as logged.
    if (drains && (first || !state.writerRuns)) {
        state.DrainWithoutWaiting();
    }
    if (!state.lines.empty() && state.writerRuns) {
        state.changed.notify_one();
    }
    return true;
}

void LogWriter::Run(State& state) {
    std::unique_lock<std::mutex> held(state.lock);
    for (;;) {
        state.changed.wait(held, [&state] { return state.stopping || !state.lines.empty(); });
        if (state.stopping) {
            break;
        }
        if (!state.output->NeverWaits()) {
            if (!state.WriteFrontWaiting(held)) {
                return;
            }
            continue;
        }
        const bool progressed = state.DrainWithoutWaiting();
        if (!state.lines.empty()) {
            state.WaitForRoom(held, progressed ? -1 : kRetryMs, !progressed);
        }
    }
    state.writerRuns = false;
    state.idle.notify_all();
}

}  // namespace orvik
