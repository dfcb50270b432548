// The session's time: its clock, the wait between passes and the pause
// after a failed pass, behind one seam so that tests drive passes without
// real waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class MonitoringClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~MonitoringClock() = default;

    virtual TimePoint Now() = 0;
    // Waits once on condition (lock held) for at most the duration; a wake-up
    // ends it early. Returns at once when stopped() already holds.
    virtual void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                         std::chrono::milliseconds duration,
                         const std::function<bool()>& stopped) = 0;

    // The clock every session uses: the real one unless a test installed
    // another. Install before any session runs.
    static MonitoringClock& Get();
    // Tests only; null restores the real clock. The caller keeps ownership.
    static void Install(MonitoringClock* clock);
};
