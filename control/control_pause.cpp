// Pauses of printer control through one replaceable function.
#include "control/control_pause.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace OVLumo {

namespace {

void SleepForReal(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<PauseFunction> s_pause{SleepForReal};

}  // namespace

void PauseMilliseconds(int milliseconds) {
    s_pause.load()(milliseconds);
}

PauseFunction SetPauseFunction(PauseFunction function) {
    return s_pause.exchange(function != nullptr ? function : SleepForReal);
}

}  // namespace OVLumo
