// Test-only stand-ins for the process's standard output: a stream that
// collects whole lines and can fail or hold chosen ones, and a peer that
// looks into orvik::Console's queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

class CaptureStream : public std::ostream {
public:
    CaptureStream();

    // Lines containing this fragment make the write throw std::runtime_error.
    void FailOn(const std::string& fragment);
    // A line containing this fragment blocks its writer until Release().
    void HoldOn(const std::string& fragment);
    bool WaitUntilHeld(std::chrono::milliseconds timeout);
    void Release();

    // True when at least count lines were written within the timeout.
    bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<std::string> Lines();

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(CaptureStream& owner) : m_owner(owner) {}

    protected:
        int_type overflow(int_type character) override;

    private:
        CaptureStream& m_owner;
        std::string m_current;
    };

    void EndLine(std::string line);

    Buffer m_buffer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_failOn;
    std::string m_holdOn;
    bool m_held = false;
    bool m_released = false;
};

class ConsoleTestPeer {
public:
    // Values waiting in the output queue, the stop marker included.
    static std::size_t QueuedCount();
    // Empties the queue; only while the writer does not run.
    static void DiscardQueued();
    // Empties the queue and returns its values serialised as the writer
    // serialises them, before the percent coding; only while the writer does
    // not run.
    static std::vector<std::string> TakeSerialised();
    // True when QueuedCount() reached count within the timeout.
    static bool WaitForQueued(std::size_t count, std::chrono::milliseconds timeout);
};

// Reverses the line encoding independently of the code under test: "%" and
// two hexadecimal digits become that byte.
std::string PercentDecode(const std::string& line);
// The line encoding written out from its rule, to build expected lines.
std::string PercentEncode(const std::string& bytes);
