// The log's writer: no log call waits for a reader, whatever the reader
// does, and what is written is whole lines in order.
#include "foundation/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "foundation/tests/test_channel.h"
#include "foundation/tests/test_support.h"

namespace {

using orvik::LogWriter;
using orvik_test::Channel;
using namespace std::chrono_literals;

const std::string kPadding(100, 'p');

// The message of a log line: what follows its third tab.
std::string MessageOf(const std::string& line) {
    size_t at = 0;
    for (int tab = 0; tab < 3; ++tab) {
        at = line.find('\t', at);
        if (at == std::string::npos) {
            return "<no message: " + line + ">";
        }
        ++at;
    }
    return line.substr(at);
}

std::string Numbered(int number) {
    return std::to_string(number) + kPadding;
}

// The writer runs on the test's descriptor for the test's length only; the
// other tests see std::clog as before.
class LogWriterTest : public ::testing::Test {
protected:
    void TearDown() override { LogWriter::Stop(); }
};

// Runs the log calls on a thread of their own; whether they all returned
// within the timeout. A call stuck in a write is freed by closing the
// channel's read end, so that a fault fails the test rather than hangs it.
bool ReturnsWithin(Channel& channel, std::chrono::milliseconds timeout,
                   const std::function<void()>& calls) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread caller([&] {
        calls();
        done.set_value();
    });
    const bool inTime = finished.wait_for(timeout) == std::future_status::ready;
    if (!inTime) {
        channel.CloseReadEnd();
    }
    caller.join();
    return inTime;
}

std::vector<std::string> Messages(const std::string& bytes) {
    std::vector<std::string> messages;
    for (const std::string& line : orvik_test::Lines(bytes)) {
        messages.push_back(MessageOf(line));
    }
    return messages;
}

TEST_F(LogWriterTest, ALogNobodyReadsHoldsNoCallAndDropsWholeLinesCountedFirstWhenRead) {
    const orvik_test::IgnoredBrokenPipe ignored;
    constexpr int kLines = 5000;
    Channel pipe(Channel::Kind::kPipe);
    // about 150 KiB: the pipe and the queue hold far less than 5000 lines
    LogWriter::Start(pipe.WriteEnd(), 64 << 10);
    ASSERT_TRUE(ReturnsWithin(pipe, 10s, [] {
        for (int line = 0; line < kLines; ++line) {
            orvik::Logger::Write("f", line, Numbered(line));
        }
    }));
    // once the lines kept have been read, the count follows them unasked
    std::string bytes = pipe.ReadUntil(" lines dropped\n", 10s);
    orvik::Logger::Write("f", 0, "after");
    bytes += pipe.ReadUntil("\tafter\n", 10s);
    const std::vector<std::string> messages = Messages(bytes);
    ASSERT_GE(messages.size(), 3u);
    const size_t kept = messages.size() - 2;
    ASSERT_LT(kept, static_cast<size_t>(kLines));
    for (size_t line = 0; line < kept; ++line) {
        ASSERT_EQ(messages[line], Numbered(static_cast<int>(line))) << line;
    }
    EXPECT_EQ(messages[kept], "log: " + std::to_string(kLines - kept) + " lines dropped");
    EXPECT_EQ(messages.back(), "after");
}

TEST_F(LogWriterTest, TenThousandLinesToAPipeReadOneSecondLateAllArriveWholeInOrder) {
    constexpr int kLines = 10000;
    Channel pipe(Channel::Kind::kPipe);
    LogWriter::Start(pipe.WriteEnd());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReturnsWithin(pipe, 10s, [] {
        for (int line = 0; line < kLines; ++line) {
            orvik::Logger::Write("f", line, Numbered(line));
        }
    }));
    std::this_thread::sleep_until(started + 1s);
    orvik::Logger::Write("f", 0, "last");
    const std::vector<std::string> messages = Messages(pipe.ReadUntil("\tlast\n", 30s));
    ASSERT_EQ(messages.size(), static_cast<size_t>(kLines + 1));
    for (int line = 0; line < kLines; ++line) {
        ASSERT_EQ(messages[static_cast<size_t>(line)], Numbered(line)) << line;
    }
}

// Lines longer than the pipe go out in parts, each finished before the next
// line; one the end cuts short is ended with a line feed before anything
// else is written.
TEST_F(LogWriterTest, ALineWrittenInPartsNeverJoinsTheNextLine) {
    Channel pipe(Channel::Kind::kPipe);
    ASSERT_GT(::fcntl(pipe.WriteEnd(), F_SETPIPE_SZ, 4096), 0);
    LogWriter::Start(pipe.WriteEnd());
    const std::vector<size_t> lengths = {10, 5000, 300, 20000, 4096, 1, 9000};
    for (size_t line = 0; line < lengths.size(); ++line) {
        orvik::Logger::Write("f", static_cast<int>(line), std::string(lengths[line], 'a' + line));
    }
    orvik::Logger::Write("f", 0, "whole");
    std::vector<std::string> messages = Messages(pipe.ReadUntil("\twhole\n", 10s));
    ASSERT_EQ(messages.size(), lengths.size() + 1);
    for (size_t line = 0; line < lengths.size(); ++line) {
        EXPECT_EQ(messages[line], std::string(lengths[line], 'a' + line)) << line;
    }

    // a line that no one takes whole by the end
    const std::string cut(100000, 'c');
    orvik::Logger::Write("f", 1, cut);
    LogWriter::FinishBy(LogWriter::Clock::now() + 50ms);
    // with the writer ended, the next log call writes what waits
    std::string bytes = pipe.ReadUntilQuiet(100ms);
    orvik::Logger::Write("f", 2, "later");
    bytes += pipe.ReadUntil("\tlater\n", 10s);
    const std::vector<std::string> lines = orvik_test::Lines(bytes);
    ASSERT_EQ(lines.size(), 3u) << bytes.substr(0, 200);
    const std::string part = MessageOf(lines[0]);
    EXPECT_LT(part.size(), cut.size());
    EXPECT_EQ(part, cut.substr(0, part.size()));
    EXPECT_EQ(MessageOf(lines[1]), "log: 1 lines dropped");
    EXPECT_EQ(MessageOf(lines[2]), "later");
}

TEST_F(LogWriterTest, ARegularFileKeepsEveryLine) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 2000;
    const orvik_test::TempDir directory;
    const std::string path = directory.File("log");
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // a bound far below what is logged: a file takes every line at once
    LogWriter::Start(file, 4096);
    std::vector<std::thread> writers;
    for (int thread = 0; thread < kThreads; ++thread) {
        writers.emplace_back([thread] {
            for (int line = 0; line < kLinesEach; ++line) {
                orvik::Logger::Write("f", thread, Numbered(line));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    orvik::Logger::Write("f", 0, std::wstring(L"wide \u3042"));
    LogWriter::Stop();
    ::close(file);

    const std::vector<std::string> lines = orvik_test::Lines(orvik_test::ReadAll(path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach + 1));
    std::vector<int> next(kThreads, 0);
    for (size_t index = 0; index + 1 < lines.size(); ++index) {
        const std::string& line = lines[index];
        const size_t place = line.find("\tf:");
        ASSERT_NE(place, std::string::npos) << line;
        const int thread = std::stoi(line.substr(place + 3));
        ASSERT_EQ(MessageOf(line), Numbered(next[static_cast<size_t>(thread)]++)) << line;
    }
    EXPECT_EQ(MessageOf(lines.back()), "wide \xe3\x81\x82");
}

// The terminal has room when its reader stops: each write that no longer
// fits must not wait for it.
TEST_F(LogWriterTest, ATerminalThatStopsBeingReadHoldsNoCallAndTheEndKeepsItsBound) {
    for (const Channel::Kind kind : {Channel::Kind::kRawTerminal, Channel::Kind::kTerminal}) {
        SCOPED_TRACE(kind == Channel::Kind::kRawTerminal ? "raw" : "line settings");
        Channel terminal(kind);
        LogWriter::Start(terminal.WriteEnd());
        orvik::Logger::Write("f", 0, "first");
        ASSERT_NE(terminal.ReadUntil("\tfirst", 10s).find("first"), std::string::npos);
        ASSERT_TRUE(ReturnsWithin(terminal, 10s, [] {
            for (int line = 0; line < 3000; ++line) {
                orvik::Logger::Write("f", line, Numbered(line) + kPadding + kPadding);
            }
        }));
        const auto finishing = std::chrono::steady_clock::now();
        ASSERT_TRUE(ReturnsWithin(terminal, 10s,
                                  [] { LogWriter::FinishBy(LogWriter::Clock::now() + 200ms); }));
        EXPECT_LT(std::chrono::steady_clock::now() - finishing, 3s);
        LogWriter::Stop();
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The address space the process may take, while the object lives: the
// current size and a little, too little for a thread's stack. (The
// sanitizers reserve address space as they go, so this runs without them.)
class NoRoomForAThread {
public:
    NoRoomForAThread() {
        ::getrlimit(RLIMIT_AS, &m_saved);
        const std::string status = orvik_test::ReadAll("/proc/self/status");
        const size_t at = status.find("VmSize:");
        const unsigned long long kib = std::stoull(status.substr(at + 7));
        rlimit tight = m_saved;
        tight.rlim_cur = static_cast<rlim_t>((kib + 1024) * 1024);
        ::setrlimit(RLIMIT_AS, &tight);
    }
    ~NoRoomForAThread() { ::setrlimit(RLIMIT_AS, &m_saved); }
    NoRoomForAThread(const NoRoomForAThread&) = delete;
    NoRoomForAThread& operator=(const NoRoomForAThread&) = delete;

private:
    rlimit m_saved{};
};

// What went wrong, or nothing.
std::string LogWithoutItsThread() {
    Channel pipe(Channel::Kind::kPipe);
    {
        const NoRoomForAThread noRoom;
        LogWriter::Start(pipe.WriteEnd(), 64 << 10);
    }
    if (!ReturnsWithin(pipe, 10s, [] {
            for (int line = 0; line < 5000; ++line) {
                orvik::Logger::Write("f", line, Numbered(line));
            }
        })) {
        return "a log call waited";
    }
    std::string bytes = pipe.ReadUntilQuiet(200ms);
    if (pipe.ReadUntilQuiet(200ms) != "") {
        return "written while no one logged";
    }
    orvik::Logger::Write("f", 0, "after");
    bytes += pipe.ReadUntilQuiet(200ms);
    orvik::Logger::Write("f", 0, "last");
    bytes += pipe.ReadUntil("\tlast\n", 10s);
    const std::vector<std::string> messages = Messages(bytes);
    size_t line = 1;
    while (line < messages.size() && messages[line] == Numbered(static_cast<int>(line - 1))) {
        ++line;
    }
    const std::vector<std::string> expected = {
        "log: " + std::to_string(5000 - (line - 1)) + " lines dropped", "after", "last"};
    if (messages.empty() || messages[0].rfind("log thread error:", 0) != 0 ||
        std::vector<std::string>(messages.begin() + static_cast<long>(line), messages.end()) !=
            expected) {
        return "unexpected lines: " + bytes.substr(0, 200) + " ... " +
               bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 400));
    }
    return "";
}

// In a process of its own, which has no thread's stack to use again.
TEST_F(LogWriterTest, WithoutItsThreadNoCallWaitsAndTheNextCallsWriteWhatWaits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string error = LogWithoutItsThread();
            std::fputs(error.c_str(), stderr);
            std::exit(error.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
