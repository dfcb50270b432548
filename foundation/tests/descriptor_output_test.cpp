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
// terminal in raw mode (written through poll() and plain writes, as the
// kernel takes no write flagged not to wait there).
class Channel {
public:
    enum class Kind { kPipe, kTerminal };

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

}  // namespace
