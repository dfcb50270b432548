/*
 * Provides the steady clock that is used until Install puts another in its place.
 */
#include "control/monitoring_clock.h"

namespace {

class SteadyMonitoringClock : public MonitoringClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                 std::chrono::milliseconds duration,
                 const std::function<bool()>& stopped) override {
        // Tested once with the lock held; the wait has no predicate, so a spurious wake-up also
        // returns to the caller.
        if (!stopped()) {
            condition.wait_for(lock, duration);
        }
    }
};

SteadyMonitoringClock s_steadyClock;
MonitoringClock* s_clock = &s_steadyClock;

}  // namespace

MonitoringClock& MonitoringClock::Get() {
    return *s_clock;
}

void MonitoringClock::Install(MonitoringClock* clock) {
    s_clock = clock != nullptr ? clock : &s_steadyClock;
}
