// Test-only: two ends that a writer under test writes into and the test
// reads from, a pipe or a terminal, and SIGPIPE ignored as the process
// ignores it.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

namespace orvik_test {

class Channel {
public:
    // A terminal in raw mode, or with the usual line settings (a line feed
    // written comes out as a carriage return and a line feed).
    enum class Kind { kPipe, kRawTerminal, kTerminal };

    explicit Channel(Kind kind);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int ReadEnd() const { return m_read; }
    int WriteEnd() const { return m_write; }
    // A writer stuck in a write gets an error once this end has gone.
    void CloseReadEnd();
    // Fills the channel to the last byte. A terminal moves what it holds on
    // to the reader's side a little later, so it is full only once it has
    // shown no room for a while.
    void Fill();
    // What can be read without waiting.
    std::string ReadAll();
    // Reads until the bytes read hold text, or the timeout passes;
    // everything read.
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout);
    // Reads until nothing more comes for quiet.
    std::string ReadUntilQuiet(std::chrono::milliseconds quiet);

private:
    int m_read = -1;
    int m_write = -1;
};

// A write into a pipe whose reader has gone fails with EPIPE only while
// SIGPIPE is ignored.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() : m_previous(::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredBrokenPipe() { ::signal(SIGPIPE, m_previous); }
    IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
    IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

private:
    sighandler_t m_previous;
};

}  // namespace orvik_test
