// The output stream onto a descriptor: what it writes, how it fails, and a
// wait for room that is given up.
#include "foundation/descriptor_output.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using orvik::DescriptorOutput;
using namespace std::chrono_literals;

// Two ends that the stream writes into and the test reads from: a pipe, or a
// terminal in raw mode or with the usual line settings (written through a
// descriptor of its own, as the kernel takes no write flagged not to wait
// there).
class Channel {
public:
    enum class Kind { kPipe, kTerminal, kLineTerminal };

    explicit Channel(Kind kind) {
        if (kind == Kind::kPipe) {
            int ends[2];
            EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            m_read = ends[0];
            m_write = ends[1];
            return;
        }
        m_read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_read, 0);
        EXPECT_EQ(::grantpt(m_read), 0);
        EXPECT_EQ(::unlockpt(m_read), 0);
        m_write = ::open(::ptsname(m_read), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_write, 0);
        if (kind == Kind::kLineTerminal) {
            return;
        }
        termios raw{};
        EXPECT_EQ(::tcgetattr(m_write, &raw), 0);
        ::cfmakeraw(&raw);
        EXPECT_EQ(::tcsetattr(m_write, TCSANOW, &raw), 0);
    }
    ~Channel() {
        CloseReadEnd();
        ::close(m_write);
    }
    int ReadEnd() const { return m_read; }
    int WriteEnd() const { return m_write; }
    void CloseReadEnd() {
        if (m_read >= 0) {
            ::close(m_read);
            m_read = -1;
        }
    }
    // Fills the channel to the last byte. A terminal moves what it holds on
    // to the reader's side a little later, so it is full only once it has
    // shown no room for a while.
    void Fill() {
        const int flags = ::fcntl(m_write, F_GETFL);
        ::fcntl(m_write, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'f');
        pollfd room{m_write, POLLOUT, 0};
        do {
            while (::write(m_write, block.data(), block.size()) > 0 ||
                   ::write(m_write, "f", 1) > 0) {
            }
        } while (::poll(&room, 1, kQuietMs) > 0);
        ::fcntl(m_write, F_SETFL, flags);
    }
    // Reads until the bytes read end with text, within the timeout.
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string bytes;
        char block[4096];
        while (bytes.size() < text.size() ||
               bytes.compare(bytes.size() - text.size(), text.size(), text) != 0) {
            pollfd watched{m_read, POLLIN, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            const ssize_t count = ::read(m_read, block, sizeof(block));
            if (count <= 0) {
                break;
            }
            bytes.append(block, static_cast<size_t>(count));
        }
        return bytes;
    }
    // What can be read without waiting.
    std::string ReadAll() {
        const int flags = ::fcntl(m_read, F_GETFL);
        ::fcntl(m_read, F_SETFL, flags | O_NONBLOCK);
        std::string bytes;
        char block[65536];
        for (ssize_t count; (count = ::read(m_read, block, sizeof(block))) > 0;) {
            bytes.append(block, static_cast<size_t>(count));
        }
        ::fcntl(m_read, F_SETFL, flags);
        return bytes;
    }

private:
    static constexpr int kQuietMs = 100;

    int m_read = -1;
    int m_write = -1;
};

constexpr Channel::Kind kBothKinds[] = {Channel::Kind::kPipe, Channel::Kind::kTerminal};

bool IsReady(int descriptor) {
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

// A write into a pipe whose reader has gone fails with EPIPE only while
// SIGPIPE is ignored, as the process ignores it.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() : m_previous(::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredBrokenPipe() { ::signal(SIGPIPE, m_previous); }

private:
    sighandler_t m_previous;
};

TEST(DescriptorOutputTest, WritesEveryByteInOrder) {
    for (const Channel::Kind kind : kBothKinds) {
        SCOPED_TRACE(kind == Channel::Kind::kPipe ? "pipe" : "terminal");
        Channel channel(kind);
        // longer than the stream's block and than the channel holds
        const std::string lines = "first\n" + std::string(200000, 'x') + "\nlast\n";
        auto read = std::async(std::launch::async, [&] {
            std::string bytes;
            char block[4096];
            while (bytes.size() < lines.size()) {
                const ssize_t count = ::read(channel.ReadEnd(), block, sizeof(block));
                if (count <= 0) {
                    break;
                }
                bytes.append(block, static_cast<size_t>(count));
            }
            return bytes;
        });
        DescriptorOutput output(channel.WriteEnd());
        output << "first\n";
        output.write(lines.data() + 6, static_cast<std::streamsize>(lines.size() - 6 - 5));
        output << "last" << '\n' << std::flush;
        EXPECT_TRUE(output.good());
        ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(read.get(), lines);
        EXPECT_FALSE(IsReady(output.GetFailureDescriptor()));
    }
}

TEST(DescriptorOutputTest, AFailedWriteIsReportedAndTheDeadlineIsNot) {
    const IgnoredBrokenPipe ignored;
    struct Row {
        const char* name;
        bool failureReported;
    };
    // the reader gone; a descriptor open for reading only (a closed
    // standard descriptor held by /dev/null); a full pipe past the deadline
    for (const Row& row :
         {Row{"reader gone", true}, Row{"read only", true}, Row{"deadline passed", false}}) {
        SCOPED_TRACE(row.name);
        Channel pipe(Channel::Kind::kPipe);
        const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int descriptor = pipe.WriteEnd();
        const std::string name = row.name;
        if (name == "reader gone") {
            pipe.CloseReadEnd();
        } else if (name == "read only") {
            descriptor = readOnly;
        } else {
            pipe.Fill();
        }
        DescriptorOutput output(descriptor);
        if (name == "deadline passed") {
            output.GiveUpAt(DescriptorOutput::Clock::now());
        }
        output << "line\n" << std::flush;
        EXPECT_TRUE(output.bad());
        EXPECT_EQ(IsReady(output.GetFailureDescriptor()), row.failureReported);
        ::close(readOnly);
    }
}

TEST(DescriptorOutputTest, AWriteWaitingForRoomIsGivenUpAtTheDeadline) {
    for (const Channel::Kind kind : kBothKinds) {
        SCOPED_TRACE(kind == Channel::Kind::kPipe ? "pipe" : "terminal");
        Channel channel(kind);
        channel.Fill();
        DescriptorOutput output(channel.WriteEnd());
        auto written = std::async(std::launch::async, [&] {
            output << "waits\n" << std::flush;
            return output.good();
        });
        EXPECT_EQ(written.wait_for(50ms), std::future_status::timeout);
        output.GiveUpAt(DescriptorOutput::Clock::now() + 20ms);
        ASSERT_EQ(written.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(written.get());

        // without a deadline again, it waits for the reader
        output.clear();
        output.GiveUpAt(DescriptorOutput::Clock::time_point::max());
        auto later = std::async(std::launch::async, [&] {
            output << "later\n" << std::flush;
            return output.good();
        });
        EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
        std::string bytes;
        while (later.wait_for(1ms) != std::future_status::ready) {
            bytes += channel.ReadAll();
        }
        bytes += channel.ReadAll();
        EXPECT_TRUE(later.get());
        EXPECT_THAT(bytes, ::testing::EndsWith("flater\n"));
        EXPECT_FALSE(IsReady(output.GetFailureDescriptor()));
    }
}

// A terminal reports room as soon as it has any, and its reader stops while
// it still has some: a write it takes only in part must not wait for the
// rest, so that the deadline holds.
TEST(DescriptorOutputTest, ATerminalThatStopsBeingReadWithRoomLeftIsGivenUpAtTheDeadline) {
    for (const Channel::Kind kind : {Channel::Kind::kTerminal, Channel::Kind::kLineTerminal}) {
        SCOPED_TRACE(kind == Channel::Kind::kTerminal ? "raw" : "line settings");
        Channel terminal(kind);
        DescriptorOutput output(terminal.WriteEnd());
        output << "first\n" << std::flush;
        const std::string first = terminal.ReadUntil("\n", 5s);
        ASSERT_NE(first.find("first"), std::string::npos);
        // then nothing more is read
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread writer([&] {
            const std::string answer(4000, 'a');
            for (int line = 0; line < 250 && output.good(); ++line) {
                output << answer << '\n' << std::flush;
            }
            done.set_value();
        });
        EXPECT_EQ(finished.wait_for(200ms), std::future_status::timeout);
        output.GiveUpAt(DescriptorOutput::Clock::now() + 100ms);
        const bool ended = finished.wait_for(5s) == std::future_status::ready;
        if (!ended) {
            // frees a write stuck in the terminal
            terminal.CloseReadEnd();
        }
        writer.join();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(output.bad());
    }
}

}  // namespace
