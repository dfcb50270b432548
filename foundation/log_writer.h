// Takes whole log lines from any thread without ever waiting for their
// reader, and puts them out on a descriptor as fast as it takes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace orvik {

class LogWriter {
public:
    using Clock = std::chrono::steady_clock;

    // What the lines waiting for the reader may take at most: their bytes
    // and kLineCost for each.
    static constexpr size_t kQueueBound = size_t{8} << 20;
    static constexpr size_t kLineCost = 64;

    // From now on every line goes to descriptor, which it does not own,
    // instead of std::clog. Call it once, before the other threads log.
    // A line that the descriptor does not take at once waits in a queue for
    // the writer thread; when no thread can be started, the next log calls
    // write what waits as far as the descriptor takes it, without waiting.
    static void Start(int descriptor, size_t queueBound = kQueueBound);

    // Writes what waits until deadline at most, ends the writer thread, and
    // writes how many lines were dropped, if any, as far as the descriptor
    // takes it then. A line cut short is ended with a line feed when the
    // descriptor takes one. Lines logged afterwards are written by the log
    // call, without waiting. Nothing when Start was not called.
    static void FinishBy(Clock::time_point deadline);

    // Takes the line (line feed included), unless Start was not called:
    // false then, and the line is left as it is. Never waits: a line that
    // would pass the bound is dropped whole and counted, and the count goes
    // out as a line of its own ahead of the next line taken.
    static bool Accept(std::string& line);

    // FinishBy now; then lines go to std::clog again, as before Start. For
    // tests, which start writers of their own.
    static void Stop();

private:
    class State;
    static State& GetState();
    static void Run(State& state);
};

}  // namespace orvik
