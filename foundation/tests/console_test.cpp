// The output channel: line format, ordering, the writer under load, stop and
// write failures.
#include "foundation/console.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/descriptor_output.h"
#include "foundation/printer_process_define.h"
#include "foundation/tests/allocation_meter.h"
#include "foundation/tests/capture_stream.h"
#include "foundation/tests/test_support.h"

namespace {

using orvik::Console;
using namespace std::chrono_literals;

picojson::value Parse(const std::string& json) {
    picojson::value value;
    const std::string error = picojson::parse(value, json);
    EXPECT_EQ(error, "") << json;
    return value;
}

picojson::value Marker(const std::string& name) {
    picojson::object event;
    event["eventName"] = picojson::value(name);
    return picojson::value(event);
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleTestPeer::DiscardQueued();
        Console::SetOutput(&m_output);
    }
    void TearDown() override {
        m_output.Release();
        Console::Stop();
        Console::SetOutput(&std::cout);
        ConsoleTestPeer::DiscardQueued();
    }

    // Every line written so far, percent-decoded.
    std::vector<std::string> DecodedLines() {
        std::vector<std::string> decoded;
        for (const std::string& line : m_output.Lines()) {
            decoded.push_back(PercentDecode(line));
        }
        return decoded;
    }

    // Posts "first" and "second" before the writer starts, so that it takes
    // both in one batch, and holds the writer on "first".
    bool StartWithTheFirstOfTwoLinesHeld() {
        m_output.HoldOn("first");
        Console::Post(Marker("first"));
        Console::Post(Marker("second"));
        Console::Start();
        return m_output.WaitUntilHeld(5s);
    }

    CaptureStream m_output;
};

// Compares what is written with one expected line as it arrives, keeping none
// of it, so that an allocation meter sees the writer's own memory alone.
class MatchingStream : public std::ostream {
public:
    explicit MatchingStream(std::string expected)
        : std::ostream(nullptr), m_buffer(*this), m_expected(std::move(expected)) {
        rdbuf(&m_buffer);
    }

    bool WaitUntilWritten(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [this] { return m_written; });
    }
    // Every byte as expected, and no more.
    bool Matched() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_matched && m_at == m_expected.size();
    }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(MatchingStream& owner) : m_owner(owner) {}

    protected:
        int_type overflow(int_type character) override {
            if (!traits_type::eq_int_type(character, traits_type::eof())) {
                const char byte = traits_type::to_char_type(character);
                m_owner.Take(&byte, 1);
            }
            return traits_type::not_eof(character);
        }
        std::streamsize xsputn(const char* bytes, std::streamsize count) override {
            m_owner.Take(bytes, static_cast<size_t>(count));
            return count;
        }

    private:
        MatchingStream& m_owner;
    };

    void Take(const char* bytes, size_t count) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_matched = m_matched && m_expected.compare(m_at, count, bytes, count) == 0;
        m_at += count;
        if (m_at >= m_expected.size()) {
            m_written = true;
            m_changed.notify_all();
        }
    }

    Buffer m_buffer;
    const std::string m_expected;
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_at = 0;
    bool m_matched = true;
    bool m_written = false;
};

TEST_F(ConsoleTest, AnswerIsWrittenAsTheClientReadsIt) {
    Console::Start();
    Console::Response(3, "Test", 0, "P1");
    ASSERT_TRUE(m_output.WaitForLines(1, 5s));
    EXPECT_EQ(m_output.Lines()[0],
              "%7b%22ID%22%3a3%2c%22methodName%22%3a%22Test%22%2c%22queueName%22%3a%22P1%22%2c%"
              "22returnCode%22%3a0%7d");
}

TEST_F(ConsoleTest, AnswerAndEventShapes) {
    picojson::object result;
    result["k"] = picojson::value(1.0);
    picojson::array list{picojson::value(2.0), picojson::value(3.0)};
    const std::uint64_t minusOne = std::numeric_limits<std::uint64_t>::max();

    struct Row {
        std::function<void()> post;
        std::string json;
    };
    const std::vector<Row> rows = {
        // answers, every shape, members in key order
        {[] { Console::Response(7, 5); }, R"({"ID":7,"returnCode":5})"},
        {[] { Console::Response(7, "Foo", 5); }, R"({"ID":7,"methodName":"Foo","returnCode":5})"},
        {[] { Console::Response(0, "Test", 153, "P1"); },
         R"({"ID":0,"methodName":"Test","queueName":"P1","returnCode":153})"},
        {[&] { Console::Response(1, "M", 0, "P1", result); },
         R"({"ID":1,"methodName":"M","queueName":"P1","result":{"k":1},"returnCode":0})"},
        {[] { Console::Response(1, "M", 0, "P1", picojson::object()); },
         R"({"ID":1,"methodName":"M","queueName":"P1","result":{},"returnCode":0})"},
        {[&] { Console::Response(1, "M", 28, "P1", list); },
         R"({"ID":1,"methodName":"M","queueName":"P1","result":[2,3],"returnCode":28})"},
        // the text form of the ID
        {[] { Console::Response("x", 5); }, R"({"ID":"x","returnCode":5})"},
        {[] { Console::Response("", "Test", 153); },
         R"({"ID":"","methodName":"Test","returnCode":153})"},
        // an ID of -1 widened to 64 bits is past 2^53: 17 significant digits
        {[&] { Console::Response(minusOne, 5); },
         R"({"ID":1.8446744073709552e+19,"returnCode":5})"},
        // events
        {[] { Console::Event(PrinterProcessDefine::END_DISCOVER_PRINTER_EVENT); },
         R"({"eventName":"EndDiscoverPrinter"})"},
        {[&] { Console::Event(PrinterProcessDefine::UPDATE_STATUS_EVENT, "P1", result); },
         R"({"data":{"k":1},"eventName":"UpdateStatus","queueName":"P1"})"},
        {[&] { Console::Event(PrinterProcessDefine::UPDATE_MEDIA_EVENT, "P1", list); },
         R"({"data":[2,3],"eventName":"UpdateMedia","queueName":"P1"})"},
    };
    Console::Start();
    for (const Row& row : rows) {
        row.post();
    }
    ASSERT_TRUE(m_output.WaitForLines(rows.size(), 5s));
    const std::vector<std::string> lines = m_output.Lines();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(lines[i], PercentEncode(rows[i].json)) << rows[i].json;
    }
}

// A printer key may be megabytes long: the answer holds its UTF-8 form once
// from the builder to the queue, never a copy of it.
TEST_F(ConsoleTest, AnswerWithALongKeyIsQueuedWithoutACopy) {
    constexpr size_t kLength = 1 << 20;
    const orvik::String key(std::wstring(kLength, L'k'));
    {
        const orvik_test::AllocationMeter meter;
        Console::Response(2, "Test", 0, key);
        EXPECT_LE(meter.PeakBytes(), kLength + kLength / 16);
    }
    Console::Start();
    ASSERT_TRUE(m_output.WaitForLines(1, 5s));
    EXPECT_EQ(m_output.Lines()[0],
              PercentEncode(R"({"ID":2,"methodName":"Test","queueName":")" +
                            std::string(kLength, 'k') + R"(","returnCode":0})"));
}

TEST_F(ConsoleTest, SerialisationEscapesAndNumbers) {
    const std::vector<std::pair<picojson::value, std::string>> rows = {
        // escaped characters; "/" too
        {picojson::value("q\"b\\s/"), R"("q\"b\\s\/")"},
        {picojson::value("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
        // other control bytes and DEL as \u00xx, lower-case
        {picojson::value("\x01\x1f\x7f"), R"("\u0001\u001f\u007f")"},
        // blanks and UTF-8 pass unchanged into the JSON text
        {picojson::value("P 1 \xc3\xbc"), "\"P 1 \xc3\xbc\""},
        // integers below 2^53 as plain digits, everything else "%.17g"
        {picojson::value(0.0), "0"},
        {picojson::value(-3.0), "-3"},
        {picojson::value(9007199254740991.0), "9007199254740991"},
        {picojson::value(0.5), "0.5"},
        {picojson::value(0.1), "0.10000000000000001"},
        {picojson::value(1e300), "1.0000000000000001e+300"},
        // words
        {picojson::value(true), "true"},
        {picojson::value(false), "false"},
        {picojson::value(), "null"},
        // members in byte order of their keys
        {Parse(R"({"b":1,"a":2,"B":3,"~":4,"\u00fc":5})"),
         "{\"B\":3,\"a\":2,\"b\":1,\"~\":4,\"\xc3\xbc\":5}"},
    };
    Console::Start();
    for (const auto& row : rows) {
        Console::Post(row.first);
    }
    ASSERT_TRUE(m_output.WaitForLines(rows.size(), 5s));
    const std::vector<std::string> lines = m_output.Lines();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(lines[i], PercentEncode(rows[i].second)) << rows[i].second;
    }
    // A few bytes spelled out, so that the test's own encoder is checked too.
    EXPECT_EQ(lines[0], "%22q%5c%22b%5c%5cs%5c%2f%22");
    EXPECT_EQ(lines[3], "%22P%201%20%c3%bc%22");
}

// Texts are made UTF-8 where answers are built; should one slip through, the
// line still leaves as UTF-8 and the log says so, wherever in the value the
// bytes stand: a text loses the stray bytes, a member whose name holds them
// goes whole, so that no two members of the line share a name.
TEST_F(ConsoleTest, BytesThatAreNotUtf8NeverLeave) {
    using picojson::array;
    using picojson::object;
    using picojson::value;
    const std::vector<std::pair<value, std::string>> rows = {
        // a name that would repeat another's without its stray byte
        {value(object{{"key", value(1.0)}, {"\xFFkey", value(2.0)}}), R"({"key":1})"},
        // a text and a member name side by side
        {value(object{{"serial", value("\xA7"
                                       "AB\xE3\x81"
                                       "1\xFF \xC3\xBC")},
                      {"\xC0\xAFkey", value(1.0)}}),
         "{\"serial\":\"AB1 \xC3\xBC\"}"},
        // a good name keeps its member, whose text loses the bytes
        {value(object{{"k\xC3\xBC", value("v\xFF")}}), "{\"k\xC3\xBC\":\"v\"}"},
        // each place alone, deep in the value
        {value(object{{"a", value(array{value(1.0), value(object{{"c\xE3\x81", value("d")}})})}}),
         R"({"a":[1,{}]})"},
        {value(object{
             {"o",
              value(object{{"k", value("v")}, {"k\xFF", value(object{{"deep", value(1.0)}})}})},
             {"p", value(array{value(object{{"\xFFx", value(1.0)}, {"x", value(2.0)}})})}}),
         R"({"o":{"k":"v"},"p":[{"x":2}]})"},
        {value(array{value(1.0), value(array{value("x\x81y")})}), R"([1,["xy"]])"},
        {value(array{value(object{{"k", value("\xF5v")}})}), R"([{"k":"v"}])"},
    };
    ::testing::internal::CaptureStderr();
    Console::Start();
    for (const auto& row : rows) {
        Console::Post(row.first);
    }
    Console::Post(Marker("after"));
    const bool written = m_output.WaitForLines(rows.size() + 1, 5s);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written);
    const std::vector<std::string> lines = m_output.Lines();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(lines[i], PercentEncode(rows[i].second)) << rows[i].second;
    }
    EXPECT_EQ(lines[rows.size()], PercentEncode(R"({"eventName":"after"})"));
    // one log line a value
    EXPECT_THAT(log, ::testing::ContainsRegex("\tKeepUtf8:[0-9]+\terror: "));
    size_t logged = 0;
    for (size_t at = log.find("error"); at != std::string::npos; at = log.find("error", at + 1)) {
        ++logged;
    }
    EXPECT_EQ(logged, rows.size()) << log;
}

// An answer may be megabytes long: the writer serialises and encodes it on
// its way to the output, holding neither form whole.
TEST_F(ConsoleTest, LongAnswerIsWrittenWithoutACopy) {
    constexpr size_t kLength = 1 << 20;
    const std::string key =
        std::string(kLength / 2, 'k') + "/\"\xC3\xBC" + std::string(kLength / 2, 'k');
    MatchingStream output(PercentEncode(R"({"ID":2,"methodName":"Test","queueName":")" +
                                        std::string(kLength / 2, 'k') + "\\/\\\"\xC3\xBC" +
                                        std::string(kLength / 2, 'k') + R"(","returnCode":0})") +
                          "\n");
    Console::SetOutput(&output);
    Console::Response(2, "Test", 0, orvik::String(key));
    {
        const orvik_test::AllocationMeter meter;
        Console::Start();
        ASSERT_TRUE(output.WaitUntilWritten(5s));
        EXPECT_LE(meter.PeakBytes(), kLength / 16);
    }
    Console::Stop();
    EXPECT_TRUE(output.Matched());
}

// Passes every byte on to a target; once the first block of a long line has
// gone through, the writer's next allocation fails, as memory running out
// half way through a line would make it.
class FailAfterFirstBlock : public std::streambuf {
public:
    explicit FailAfterFirstBlock(std::streambuf& target) : m_target(target) {}

protected:
    int_type overflow(int_type character) override {
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::not_eof(character);
        }
        return m_target.sputc(traits_type::to_char_type(character));
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        const std::streamsize passed = m_target.sputn(bytes, count);
        if (!m_failed && count >= kLongWrite) {
            m_failed = true;
            orvik_test::FailNextAllocation();
        }
        return passed;
    }

private:
    static constexpr std::streamsize kLongWrite = 1 << 15;

    std::streambuf& m_target;
    bool m_failed = false;
};

// Memory that runs out once part of a line went out breaks no line: the
// writer allocates nothing while a line goes out, so the line is written
// whole, long numbers included, and the next stands on a line of its own.
TEST_F(ConsoleTest, MemoryRunningOutAfterTheFirstBlockBreaksNoLine) {
    // a number's text past 15 bytes is where a serialiser could allocate
    const std::string longText(100000, 'a');
    MatchingStream matching(
        PercentEncode("[\"" + longText + "\",1.0000000000000001e+300,-0.10000000000000001]") +
        "\n" + PercentEncode(R"({"eventName":"after"})") + "\n");
    FailAfterFirstBlock failing(*matching.rdbuf());
    std::ostream output(&failing);
    Console::SetOutput(&output);
    Console::Post(picojson::value(
        picojson::array{picojson::value(longText), picojson::value(1e300), picojson::value(-0.1)}));
    Console::Post(Marker("after"));
    ::testing::internal::CaptureStderr();
    Console::Start();
    const bool written = matching.WaitUntilWritten(5s);
    Console::Stop();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(written);
    EXPECT_TRUE(matching.Matched());
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("\tDoWrite:")));
}

// An answer or event that memory cannot hold is dropped with one log line
// where it is built or posted, and its caller goes on; what fits still goes
// out.
TEST_F(ConsoleTest, AValueMemoryCannotHoldIsDroppedWithOneLogLine) {
    constexpr size_t kLength = 1 << 20;
    const std::string text(kLength, 't');
    const orvik::String key(std::wstring(kLength, L'k'));
    const picojson::object object{{"text", picojson::value(text)}};
    const picojson::array array{picojson::value(text)};
    const picojson::value value(object);
    const std::vector<std::pair<std::string, std::function<void()>>> rows = {
        {"Response", [&] { Console::Response(1, "Test", 0, key); }},
        {"Response", [&] { Console::Response(2, "M", 0, "P", object); }},
        {"Response", [&] { Console::Response(3, "M", 0, "P", array); }},
        {"Response", [&] { Console::Response(key, 5); }},
        {"Response", [&] { Console::Response("x", key, 5); }},
        {"Event", [&] { Console::Event(key); }},
        {"Event", [&] { Console::Event("E", key, object); }},
        {"Event", [&] { Console::Event("E", "P", array); }},
        {"Post", [&] { Console::Post(value); }},
    };
    Console::Start();
    ::testing::internal::CaptureStderr();
    {
        const orvik_test::LargeAllocationFailure shortMemory(kLength / 2);
        for (const auto& row : rows) {
            EXPECT_NO_THROW(row.second()) << row.first;
        }
        Console::Response(9, 5);
    }
    const bool written = m_output.WaitForLines(1, 5s);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written);
    EXPECT_FALSE(m_output.WaitForLines(2, 100ms));
    EXPECT_THAT(DecodedLines(), ::testing::ElementsAre(R"({"ID":9,"returnCode":5})"));
    for (const char* function : {"Response", "Event", "Post"}) {
        const size_t expected = static_cast<size_t>(
            std::count_if(rows.begin(), rows.end(),
                          [function](const auto& row) { return row.first == function; }));
        EXPECT_EQ(orvik_test::CountOf(log, std::string("\t") + function + ":"), expected) << log;
    }
    EXPECT_EQ(orvik_test::CountOf(log, "\tmemory error: std::bad_alloc\n"), rows.size()) << log;
}

// Memory so short that a value fails before any of it is written and not
// even the log line about it can be made: nothing of it goes out, and the
// writer goes on with the next value.
TEST_F(ConsoleTest, AValueLostToShortMemoryEndsNothingAndLeavesNoPart) {
    constexpr size_t kLength = 1 << 20;
    // not UTF-8, so that the writer makes a copy of the text
    Console::Post(picojson::value(std::string(kLength, 't') + "\xFF"));
    ::testing::internal::CaptureStderr();
    {
        const orvik_test::LargeAllocationFailure shortMemory(kLength / 2, true);
        Console::Start();
        // the copy, then the log line's text
        ASSERT_TRUE(shortMemory.WaitForFailed(2));
    }
    Console::Post(Marker("after"));
    const bool written = m_output.WaitForLines(1, 5s);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written);
    EXPECT_THAT(DecodedLines(), ::testing::ElementsAre(R"({"eventName":"after"})"));
}

TEST_F(ConsoleTest, ValuesPostedBeforeStartAreWrittenOnceItRuns) {
    Console::Post(Marker("early"));
    EXPECT_FALSE(m_output.WaitForLines(1, 50ms));
    Console::Start();
    ASSERT_TRUE(m_output.WaitForLines(1, 5s));
    EXPECT_EQ(PercentDecode(m_output.Lines()[0]), R"({"eventName":"early"})");
}

TEST_F(ConsoleTest, PostsFromOneThreadKeepTheirOrder) {
    constexpr int COUNT = 2000;
    Console::Start();
    for (int i = 0; i < COUNT; ++i) {
        Console::Response(static_cast<std::uint64_t>(i), 0);
    }
    ASSERT_TRUE(m_output.WaitForLines(COUNT, 10s));
    const std::vector<std::string> lines = m_output.Lines();
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(PercentDecode(lines[static_cast<size_t>(i)]),
                  "{\"ID\":" + std::to_string(i) + ",\"returnCode\":0}");
    }
}

TEST_F(ConsoleTest, ManyThreadsPostingLoseNothingAndNeverInterleave) {
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 1000;
    Console::Start();
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([t] {
            picojson::object data;
            data["text"] = picojson::value(std::string(200, static_cast<char>('a' + t)));
            for (int i = 0; i < PER_THREAD; ++i) {
                Console::Response(static_cast<std::uint64_t>(i), "Load", t, "P", data);
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(m_output.WaitForLines(THREADS * PER_THREAD, 30s));
    const std::vector<std::string> lines = m_output.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * PER_THREAD));

    std::vector<int> next(THREADS, 0);
    for (const std::string& line : lines) {
        const picojson::value answer = Parse(PercentDecode(line));
        ASSERT_TRUE(answer.is<picojson::object>()) << line;
        const int thread = static_cast<int>(answer.get("returnCode").get<double>());
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, THREADS);
        // each thread's answers whole and in its own order
        EXPECT_EQ(answer.get("ID").get<double>(), next[static_cast<size_t>(thread)]++);
        EXPECT_EQ(answer.get("result").get("text").get<std::string>(),
                  std::string(200, static_cast<char>('a' + thread)));
    }
    EXPECT_THAT(next, ::testing::Each(PER_THREAD));
}

// A value still queued at the stop may be the answer to work a printer has
// done: it is written.
TEST_F(ConsoleTest, StopWritesEveryValuePostedBeforeItAndNoneAfter) {
    m_output.HoldOn("first");
    // taken by the writer in one batch
    Console::Post(Marker("first"));
    Console::Post(Marker("second"));
    Console::Start();
    ASSERT_TRUE(m_output.WaitUntilHeld(5s));
    // still queued when the stop comes
    Console::Post(Marker("queued"));
    Console::Post(Marker("queued too"));
    ASSERT_EQ(ConsoleTestPeer::QueuedCount(), 2u);

    std::thread stopper(&Console::Stop);
    // the stop marker waits behind them
    const bool marked = ConsoleTestPeer::WaitForQueued(3, 5s);
    m_output.Release();
    stopper.join();
    EXPECT_TRUE(marked);

    Console::Post(Marker("late"));
    EXPECT_FALSE(m_output.WaitForLines(5, 100ms));
    const std::vector<std::string> decoded = DecodedLines();
    EXPECT_THAT(decoded, ::testing::ElementsAre(
                             R"({"eventName":"first"})", R"({"eventName":"second"})",
                             R"({"eventName":"queued"})", R"({"eventName":"queued too"})"));
}

// A client that takes nothing must not hold the stop: once the bound has
// passed, what is left is dropped and the log says how much.
TEST_F(ConsoleTest, StopDropsWhatIsLeftOnceItsBoundHasPassed) {
    ASSERT_TRUE(StartWithTheFirstOfTwoLinesHeld());
    Console::Post(Marker("queued"));
    ::testing::internal::CaptureStderr();
    auto stopped = std::async(std::launch::async, &Console::StopWithin, 50ms);
    // the bound passes while the first line is held
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
    m_output.Release();
    stopped.wait();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> decoded = DecodedLines();
    EXPECT_THAT(decoded, ::testing::ElementsAre(R"({"eventName":"first"})"));
    EXPECT_THAT(log, ::testing::HasSubstr("\tstop: 2 values not written"));
}

// Standard output on a pipe that nobody reads: the writer waits for room
// and gives the line up at the stop's bound.
TEST_F(ConsoleTest, StopGivesUpALineThatTheOutputDoesNotTake) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    orvik::DescriptorOutput output(ends[1]);
    Console::SetOutput(&output);
    const std::string text(1000, 't');
    constexpr int kValues = 200;  // three times what the pipe holds
    for (int i = 0; i < kValues; ++i) {
        Console::Event("E", "P", picojson::object{{"text", picojson::value(text)}});
    }
    Console::Start();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int unread = 0;
    while (::ioctl(ends[0], FIONREAD, &unread) == 0 && unread < 60000 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ::testing::internal::CaptureStderr();
    auto stopped = std::async(std::launch::async, &Console::StopWithin, 100ms);
    const bool ended = stopped.wait_for(5s) == std::future_status::ready;
    // should it wait on, reading lets it end
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::string written;
    for (bool done = false; !done;) {
        done = stopped.wait_for(1ms) == std::future_status::ready;
        char block[65536];
        for (ssize_t count; (count = ::read(ends[0], block, sizeof(block))) > 0;) {
            written.append(block, static_cast<size_t>(count));
        }
    }
    stopped.wait();
    const std::string log = ::testing::internal::GetCapturedStderr();
    Console::SetOutput(&m_output);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_TRUE(ended);
    const size_t lines = static_cast<size_t>(std::count(written.begin(), written.end(), '\n'));
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, static_cast<size_t>(kValues));
    EXPECT_THAT(log, ::testing::ContainsRegex("\tstop: [0-9]+ values not written"));
}

TEST_F(ConsoleTest, AFailedValueIsDroppedAndTheRestOfItsBatchWrittenAtOnce) {
    m_output.FailOn("poison");
    Console::Post(Marker("before"));
    Console::Post(Marker("poison"));
    Console::Post(Marker("after"));
    ::testing::internal::CaptureStderr();
    Console::Start();
    // nothing more is posted: "after" must not wait for another value
    const bool written = m_output.WaitForLines(2, 5s);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written);
    const std::vector<std::string> decoded = DecodedLines();
    EXPECT_THAT(decoded,
                ::testing::ElementsAre(R"({"eventName":"before"})", R"({"eventName":"after"})"));
    EXPECT_THAT(log, ::testing::ContainsRegex("\tDoWrite:[0-9]+\terror: "));
}

TEST_F(ConsoleTest, ValuesBehindTheStopMarkerAreWrittenEvenWhenOneFails) {
    m_output.HoldOn("first");
    Console::Start();
    Console::Post(Marker("first"));
    ASSERT_TRUE(m_output.WaitUntilHeld(5s));
    auto stopped = std::async(std::launch::async, &Console::Stop);
    ASSERT_TRUE(ConsoleTestPeer::WaitForQueued(1, 5s));
    // these land in the writer's next batch, behind the stop marker
    m_output.FailOn("poison");
    Console::Post(Marker("poison"));
    Console::Post(Marker("after"));
    ::testing::internal::CaptureStderr();
    m_output.Release();
    const bool ended = stopped.wait_for(5s) == std::future_status::ready;
    if (!ended) {
        Console::Post(Marker("unstick"));
    }
    stopped.wait();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    const std::vector<std::string> decoded = DecodedLines();
    EXPECT_THAT(decoded,
                ::testing::ElementsAre(R"({"eventName":"first"})", R"({"eventName":"after"})"));
}

}  // namespace
