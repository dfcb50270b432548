// The one way printer control pauses, so that tests can count the pauses it
// asks for instead of sleeping them.
#pragma once

namespace OVLumo {

using PauseFunction = void (*)(int milliseconds);

// Pauses the calling thread; the caller keeps whatever locks it holds.
void PauseMilliseconds(int milliseconds);
// Installs the function every later pause calls (null: the real sleep) and
// returns the one it replaces. Safe to call from any thread.
PauseFunction SetPauseFunction(PauseFunction function);

}  // namespace OVLumo
