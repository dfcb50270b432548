// Test-only capture of the process's output lines.
#include "foundation/tests/capture_stream.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "foundation/console.h"

// The base is built before m_buffer exists, so it starts with a null buffer, which sets badbit.
// Attaching the buffer in the body clears that state, and this must come before exceptions(),
// which throws at once if badbit is still set.
CaptureStream::CaptureStream() : std::ostream(nullptr), m_buffer(*this) {
    rdbuf(&m_buffer);
    // Let a failing line reach the writer as the exception it is.
    exceptions(std::ios::badbit);
}

void CaptureStream::FailOn(const std::string& fragment) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failOn = fragment;
}

void CaptureStream::HoldOn(const std::string& fragment) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdOn = fragment;
}

bool CaptureStream::WaitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    // m_held stays true once set, so a line held before this call counts as well.
    return m_changed.wait_for(lock, timeout, [this] { return m_held; });
}

void CaptureStream::Release() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stays set for good: after one release, later lines matching the hold fragment pass
        // without stopping, and a release that comes before the hold is not lost.
        m_released = true;
    }
    m_changed.notify_all();
}

bool CaptureStream::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_lines.size() >= count; });
}

std::vector<std::string> CaptureStream::Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

void CaptureStream::EndLine(std::string line) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Refusal is tested before holding, and a refused line is not stored. The exception leaves
    // through overflow to the code writing to the stream.
    if (!m_failOn.empty() && line.find(m_failOn) != std::string::npos) {
        throw std::runtime_error("capture: write refused");
    }
    if (!m_holdOn.empty() && line.find(m_holdOn) != std::string::npos) {
        m_held = true;
        m_changed.notify_all();
        // The wait gives m_lock up, so that Lines, WaitForLines and Release work while the writer
        // is blocked. The held line is stored after the release and is missing from Lines until
        // then.
        m_changed.wait(lock, [this] { return m_released; });
    }
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
}

// The buffer sets up no put area, so characters arrive here one at a time. An eof argument carries
// no character and is answered with another value, because returning eof would report failure.
CaptureStream::Buffer::int_type CaptureStream::Buffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    if (traits_type::to_char_type(character) != '\n') {
        m_current.push_back(traits_type::to_char_type(character));
        return character;
    }
    std::string line;
    // Emptied before EndLine, which may throw; otherwise the refused text would be joined to the
    // next line.
    line.swap(m_current);
    m_owner.EndLine(std::move(line));
    return character;
}

std::size_t ConsoleTestPeer::QueuedCount() {
    std::lock_guard<std::mutex> guard(orvik::Console::s_queueLock);
    return orvik::Console::s_outputQueue.size();
}

void ConsoleTestPeer::DiscardQueued() {
    std::lock_guard<std::mutex> guard(orvik::Console::s_queueLock);
    orvik::Console::s_outputQueue.clear();
}

std::vector<std::string> ConsoleTestPeer::TakeSerialised() {
    std::lock_guard<std::mutex> guard(orvik::Console::s_queueLock);
    std::vector<std::string> lines;
    for (const auto& value : orvik::Console::s_outputQueue) {
        // A null entry has no value to serialise and is left out here, though QueuedCount counts
        // it.
        if (value) {
            lines.push_back(value->serialize());
        }
    }
    orvik::Console::s_outputQueue.clear();
    return lines;
}

bool ConsoleTestPeer::WaitForQueued(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits for exactly count, not at least count: a queue that jumps past it between two polls
    // keeps the loop going until the timeout.
    while (QueuedCount() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string PercentDecode(const std::string& line) {
    std::string bytes;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A "%" with fewer than two characters behind it is kept as it stands. In "%7b" the two
        // digits give 0x7b, "{", and i moves on by three in all.
        if (line[i] == '%' && i + 2 < line.size()) {
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            bytes.push_back(line[i]);
        }
    }
    return bytes;
}

std::string PercentEncode(const std::string& bytes) {
    std::string line;
    for (const char byte : bytes) {
        // Without the cast, a negative char would be outside what isalnum accepts, and "%x" would
        // print 0xc3 as ffffffc3.
        const unsigned char value = static_cast<unsigned char>(byte);
        if (std::isalnum(value) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            line.push_back(byte);
        } else {
            // Room for "%", two digits and the terminating zero, as in "%c3".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%x", value);
            line += hex;
        }
    }
    return line;
}
