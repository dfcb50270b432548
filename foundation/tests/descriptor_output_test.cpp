// The output stream onto a descriptor: what it writes, how it fails, and a
// wait for room that is given up.
#include "foundation/descriptor_output.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "foundation/tests/test_channel.h"

namespace {

using orvik::DescriptorOutput;
using orvik_test::Channel;
using namespace std::chrono_literals;

constexpr Channel::Kind kBothKinds[] = {Channel::Kind::kPipe, Channel::Kind::kRawTerminal};

bool IsReady(int descriptor) {
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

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
    const orvik_test::IgnoredBrokenPipe ignored;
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
    for (const Channel::Kind kind : {Channel::Kind::kRawTerminal, Channel::Kind::kTerminal}) {
        SCOPED_TRACE(kind == Channel::Kind::kRawTerminal ? "raw" : "line settings");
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
