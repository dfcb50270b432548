// The request pipeline with test handlers: the reading of lines, queue
// order, the stop rule, handler exceptions and the Parser's filing of
// requests.
#include "service/request_pipeline.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/printer_control_factory.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/console.h"
#include "foundation/tests/allocation_meter.h"
#include "foundation/tests/capture_stream.h"
#include "foundation/tests/test_support.h"
#include "service/printer_process.h"
#include "service/stop_signals.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// What the test handlers saw ("ID method"), in the order they ran.
class Journal {
public:
    void Reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.clear();
        m_released = false;
    }
    void Add(const std::vector<orvik::String>& fields) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(fields[0].ToUtf8() + " " + fields[1].ToUtf8());
        m_changed.notify_all();
    }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 5s, [&] { return m_entries.size() >= count; });
    }
    void WaitForRelease() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_released; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
    bool m_released = false;
};

Journal g_journal;

// Like every handler: the work first, the answer ID afterwards.
long RecordHandler(const std::vector<orvik::String>& fields) {
    g_journal.Add(fields);
    orvik::Console::Response(PrinterProcess::ToResponseId(fields[0]), fields[1], 0);
    return 0;
}

// Keeps the worker busy until the test releases it.
long BlockingHandler(const std::vector<orvik::String>& fields) {
    g_journal.Add(fields);
    g_journal.WaitForRelease();
    orvik::Console::Response(PrinterProcess::ToResponseId(fields[0]), fields[1], 0);
    return 0;
}

// Throws what field 2 names.
long ThrowingHandler(const std::vector<orvik::String>& fields) {
    g_journal.Add(fields);
    const std::string what = fields[2].ToUtf8();
    if (what == "long") {
        throw 7L;
    }
    if (what == "int") {
        throw 7;
    }
    throw std::runtime_error("handler failed");
}

std::vector<orvik::String> Fields(std::initializer_list<const char*> texts) {
    std::vector<orvik::String> fields;
    for (const char* text : texts) {
        fields.emplace_back(text);
    }
    return fields;
}

// A pipe standing in for standard input: the test writes, the read loop
// reads on its own thread and queues.
class LineReader {
public:
    LineReader() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        m_readEnd = ends[0];
        m_writeEnd = ends[1];
        // so that a write the loop no longer reads cannot hold the test
        ::fcntl(m_writeEnd, F_SETFL, O_NONBLOCK);
    }
    ~LineReader() {
        CloseInput();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_readEnd);
    }

    // Runs the read loop; withStopSignals makes its thread block the stop
    // signals and watch them, as main does; otherStop is one more stop
    // descriptor (-1: none).
    void Start(bool withStopSignals = false, int otherStop = -1) {
        std::promise<void> finished;
        m_finished = finished.get_future();
        m_thread = std::thread(
            [this, withStopSignals, otherStop](std::promise<void> done) {
                std::unique_ptr<StopSignals> stopSignals;
                if (withStopSignals) {
                    stopSignals = std::make_unique<StopSignals>();
                }
                ReadRequestLines(m_readEnd,
                                 {stopSignals ? stopSignals->GetDescriptor() : -1, otherStop},
                                 m_lines, m_lineLock, m_lineAvail);
                done.set_value();
            },
            std::move(finished));
    }

    // Writes the bytes whole, then waits until the loop has read them all,
    // so that each call's bytes end one read. False when the loop ended
    // before.
    bool Write(const std::string& bytes) {
        for (size_t written = 0; written < bytes.size();) {
            const ssize_t count =
                ::write(m_writeEnd, bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EAGAIN && !IsFinished(0ms)) {
                pollfd room{m_writeEnd, POLLOUT, 0};
                ::poll(&room, 1, 10);
                continue;
            }
            if (count <= 0) {
                return false;
            }
            written += static_cast<size_t>(count);
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int unread = 0;
        while (::ioctl(m_readEnd, FIONREAD, &unread) == 0 && unread > 0) {
            if (IsFinished(0ms) || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    void CloseInput() {
        if (m_writeEnd >= 0) {
            ::close(m_writeEnd);
            m_writeEnd = -1;
        }
    }
    bool IsFinished(std::chrono::milliseconds timeout) {
        return m_finished.wait_for(timeout) == std::future_status::ready;
    }
    bool WaitForLines(size_t count) {
        std::unique_lock<std::mutex> lock(m_lineLock);
        return m_lineAvail.wait_for(lock, 5s, [&] { return m_lines.size() >= count; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lineLock);
        std::vector<std::string> lines;
        for (LineQueue copy = m_lines; !copy.empty(); copy.pop()) {
            lines.push_back(copy.front());
        }
        return lines;
    }
    void Signal(int number) { ::pthread_kill(m_thread.native_handle(), number); }

private:
    int m_readEnd = -1;
    int m_writeEnd = -1;
    LineQueue m_lines;
    std::mutex m_lineLock;
    std::condition_variable m_lineAvail;
    std::thread m_thread;
    std::future<void> m_finished;
};

// The lines queued from reads written one after another, up to the end of
// input (or until the reader stops taking them).
std::vector<std::string> ReadLines(const std::vector<std::string>& reads) {
    LineReader reader;
    reader.Start();
    for (const std::string& bytes : reads) {
        if (!reader.Write(bytes)) {
            break;
        }
    }
    reader.CloseInput();
    EXPECT_TRUE(reader.IsFinished(5000ms));
    return reader.Lines();
}

TEST(ReadRequestLinesTest, LinesAreQueuedWhereverTheReadsSplitThem) {
    const std::string longLine = "1,Nope," + std::string(1000000, 'a');
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    } rows[] = {
        {"nothing", {}, {}},
        {"one line", {"1,Test,P\n"}, {"1,Test,P"}},
        // a line split across reads, the newline in a read of its own
        {"split in a field", {"1,Te", "st,P\n2,", "Test\n"}, {"1,Test,P", "2,Test"}},
        {"newline alone", {"abc", "\n", "def\n"}, {"abc", "def"}},
        {"many in one read", {"1\n2\n3\n"}, {"1", "2", "3"}},
        // only the newline goes: a carriage return, blanks and NUL bytes stay
        {"CRLF", {"1,Test,P\r\n2\r", "\n"}, {"1,Test,P\r", "2\r"}},
        {"blanks", {" 1 \t\n"}, {" 1 \t"}},
        {"NUL byte", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
        // a last line without a newline is a line
        {"no final newline", {"1\n2"}, {"1", "2"}},
        {"last line split", {"1\n", "2,", "Test"}, {"1", "2,Test"}},
        // empty lines are queued; Parser ignores them
        {"empty lines", {"\n\n1\n", "\n"}, {"", "", "1", ""}},
        // a line beginning with "Exit" ends the reading and is not queued
        {"Exit", {"1\nExit\n2\n"}, {"1"}},
        {"Exit with fields", {"1\n", "Exit,1,Test,P\n"}, {"1"}},
        {"Exit split", {"1\nEx", "iting\n2\n"}, {"1"}},
        {"Exit at the end", {"1\nExit"}, {"1"}},
        {"exit", {"exit\n Exit\nExi\nEXIT\n"}, {"exit", " Exit", "Exi", "EXIT"}},
        // a line far longer than a read
        {"very long line", {longLine, "\n3\n"}, {longLine, "3"}},
        {"very long last line", {"2\n" + longLine}, {"2", longLine}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadLines(row.reads), row.lines);
    }
}

// Memory too short for a line: it is dropped whole with one log line, the
// rest of it skipped up to its newline, and reading goes on; a line that
// fits is read as ever.
TEST(ReadRequestLinesTest, ALineThatMemoryCannotHoldIsDroppedWhole) {
    // A line's bytes grow by doubling: one of this length needs a block of
    // twice its length on the way.
    constexpr size_t kCannotHold = 8 << 20;
    const std::string tooLong(kCannotHold, 'a');
    const std::string held = "6," + std::string(kCannotHold / 8, 'b');
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        size_t drops;
    } rows[] = {
        {"the next line read", {"1\n2,Test,", tooLong, "\n3\n"}, {"1", "3"}, 1},
        {"newline in the same read", {"1\n2,Test," + tooLong + "\n3\n"}, {"1", "3"}, 1},
        {"rest over many reads", {"2,", tooLong, tooLong, "a", "a\n4\n"}, {"4"}, 1},
        {"two in a row", {tooLong, "\n", tooLong + "\n5\n"}, {"5"}, 2},
        {"the last line", {"1\n", tooLong}, {"1"}, 1},
        // a dropped line that begins with "Exit" still ends the reading
        {"Exit", {"1\nExit,", tooLong, "\n7\n"}, {"1"}, 1},
        {"a line memory holds", {held + "\n"}, {held}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        std::vector<std::string> lines;
        {
            const orvik_test::LargeAllocationFailure shortMemory(kCannotHold);
            lines = ReadLines(row.reads);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(orvik_test::CountOf(log, "\tmemory error: std::bad_alloc\n"), row.drops) << log;
    }
}

TEST(ReadRequestLinesTest, AReadErrorEndsTheReadingLikeTheEndOfInput) {
    const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    LineQueue lines;
    std::mutex lineLock;
    std::condition_variable lineAvail;
    ReadRequestLines(directory, {}, lines, lineLock, lineAvail);
    ::close(directory);
    EXPECT_TRUE(lines.empty());
}

TEST(ReadRequestLinesTest, AStopSignalEndsABlockedRead) {
    // each in turn: the read blocks with a line begun, the input still open
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        LineReader reader;
        reader.Start(true);
        ASSERT_TRUE(reader.Write("1\n2,Te"));
        ASSERT_TRUE(reader.WaitForLines(1));
        EXPECT_FALSE(reader.IsFinished(20ms));
        reader.Signal(number);
        ASSERT_TRUE(reader.IsFinished(5000ms));
        // the line not yet whole is dropped
        EXPECT_EQ(reader.Lines(), std::vector<std::string>{"1"});
    }
}

TEST(ReadRequestLinesTest, AStopSignalWinsOverInputReadyAtTheSameTime) {
    LineQueue lines;
    std::mutex lineLock;
    std::condition_variable lineAvail;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], "1\n2\n", 4), 4);
    std::thread([&] {
        const StopSignals stopSignals;
        ::pthread_kill(::pthread_self(), SIGTERM);
        ReadRequestLines(ends[0], {stopSignals.GetDescriptor()}, lines, lineLock, lineAvail);
    }).join();
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_TRUE(lines.empty());
}

// A stop descriptor other than the signals' (standard output failing) ends
// the reading the same way.
TEST(ReadRequestLinesTest, AnyStopDescriptorEndsABlockedRead) {
    LineReader reader;
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    reader.Start(false, stop[0]);
    ASSERT_TRUE(reader.Write("1\n"));
    ASSERT_TRUE(reader.WaitForLines(1));
    EXPECT_FALSE(reader.IsFinished(20ms));
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    EXPECT_TRUE(reader.IsFinished(5000ms));
    ::close(stop[0]);
    ::close(stop[1]);
}

// With standard input closed at start, descriptor 0 is free: the signals'
// descriptor must not take it and be read as input.
TEST(StopSignalsTest, TheDescriptorIsNeverAStandardOne) {
    int descriptor = -1;
    std::thread([&descriptor] {
        const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        ::close(STDIN_FILENO);
        {
            const StopSignals stopSignals;
            descriptor = stopSignals.GetDescriptor();
        }
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
    }).join();
    EXPECT_GT(descriptor, STDERR_FILENO);
}

// The sanitizers' own checks need a free descriptor (they probe memory
// through a pipe), so this row runs in the plain build only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// With no descriptor to spare at the stop, the watch cannot run; the stop
// goes on, and the log says that a second signal will not end it.
TEST(StopSignalsTest, AWatchWithoutItsWakeUpSaysSo) {
    std::string log;
    std::thread([&log] {
        const StopSignals stopSignals;
        ASSERT_GE(stopSignals.GetDescriptor(), 0);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        ::testing::internal::CaptureStderr();
        // Every descriptor up to the limit taken, so the next one fails.
        const int highest = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(highest, 0);
        ::close(highest);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(highest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        { const SecondStopSignalWatch watch(stopSignals); }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        log = ::testing::internal::GetCapturedStderr();
    }).join();
    EXPECT_THAT(log, ::testing::HasSubstr("(a second stop signal will not be seen)"));
}
#endif

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_journal.Reset();
        ConsoleTestPeer::DiscardQueued();
        orvik::Console::SetOutput(&m_output);
        orvik::Console::Start();
    }
    void TearDown() override {
        g_journal.Release();
        if (m_worker.joinable()) {
            File(m_priority, Request());
            m_worker.join();
        }
        orvik::Console::Stop();
        orvik::Console::SetOutput(&std::cout);
    }

    void File(RequestQueue& queue, Request request) {
        {
            std::lock_guard<std::mutex> guard(m_requestLock);
            queue.push(std::move(request));
        }
        m_requestAvail.notify_one();
    }
    void StartWorker() {
        m_worker = std::thread(doRequest, std::ref(m_priority), std::ref(m_normal),
                               std::ref(m_requestLock), std::ref(m_requestAvail));
    }
    void StopWorker() {
        File(m_priority, Request());
        m_worker.join();
    }
    std::vector<std::string> Answers() {
        std::vector<std::string> decoded;
        for (const std::string& line : m_output.Lines()) {
            decoded.push_back(PercentDecode(line));
        }
        return decoded;
    }

    CaptureStream m_output;
    RequestQueue m_priority;
    RequestQueue m_normal;
    std::mutex m_requestLock;
    std::condition_variable m_requestAvail;
    std::thread m_worker;
};

TEST_F(PipelineTest, PriorityRequestOvertakesWaitingNormalOnes) {
    StartWorker();
    File(m_normal, Request(BlockingHandler, Fields({"1", "Block"})));
    ASSERT_TRUE(g_journal.WaitForCount(1));
    File(m_normal, Request(RecordHandler, Fields({"2", "Test", "P"})));
    File(m_normal, Request(RecordHandler, Fields({"3", "Test", "P"})));
    File(m_priority, Request(RecordHandler, Fields({"4", "StartPrinter", "P", ""})));
    g_journal.Release();
    ASSERT_TRUE(g_journal.WaitForCount(4));
    StopWorker();
    EXPECT_THAT(g_journal.Entries(), ElementsAre("1 Block", "4 StartPrinter", "2 Test", "3 Test"));
}

TEST_F(PipelineTest, AtStopPriorityRequestsStillRunAndNormalOnesAreDropped) {
    File(m_normal, Request(RecordHandler, Fields({"2", "Test", "P"})));
    File(m_priority, Request(RecordHandler, Fields({"3", "StartPrinter", "P", ""})));
    File(m_priority, Request(RecordHandler, Fields({"4", "EndPrinter", "P"})));
    File(m_priority, Request());
    StartWorker();
    m_worker.join();
    EXPECT_THAT(g_journal.Entries(), ElementsAre("3 StartPrinter", "4 EndPrinter"));
    ASSERT_TRUE(m_output.WaitForLines(2, 5s));
    EXPECT_FALSE(m_output.WaitForLines(3, 100ms));
    EXPECT_THAT(Answers(), ElementsAre(R"({"ID":3,"methodName":"StartPrinter","returnCode":0})",
                                       R"({"ID":4,"methodName":"EndPrinter","returnCode":0})"));
}

TEST_F(PipelineTest, HandlerExceptionsAndAnswerIdsAreAnswered) {
    struct Row {
        RequestHandler handler;
        std::vector<orvik::String> fields;
        std::string answer;
    };
    const std::vector<Row> rows = {
        // a thrown long is the answer's code
        {ThrowingHandler, Fields({"3", "Throw", "long"}),
         R"({"ID":3,"methodName":"Throw","returnCode":7})"},
        // anything else is 153
        {ThrowingHandler, Fields({"4", "Throw", "runtime"}),
         R"({"ID":4,"methodName":"Throw","returnCode":153})"},
        {ThrowingHandler, Fields({"5", "Throw", "int"}),
         R"({"ID":5,"methodName":"Throw","returnCode":153})"},
        // an ID that does not convert fails after the work: text ID and 153
        {RecordHandler, Fields({"x", "Record"}),
         R"({"ID":"x","methodName":"Record","returnCode":153})"},
        {RecordHandler, Fields({"2147483648", "Record"}),
         R"({"ID":"2147483648","methodName":"Record","returnCode":153})"},
        // leading blanks skipped, the leading digits taken, negatives widened
        {RecordHandler, Fields({" 12abc", "Record"}),
         R"({"ID":12,"methodName":"Record","returnCode":0})"},
        {RecordHandler, Fields({"-1", "Record"}),
         R"({"ID":1.8446744073709552e+19,"methodName":"Record","returnCode":0})"},
    };
    ::testing::internal::CaptureStderr();
    StartWorker();
    for (const Row& row : rows) {
        File(m_normal, Request(row.handler, row.fields));
    }
    const bool answered = m_output.WaitForLines(rows.size(), 5s);
    StopWorker();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);

    const std::vector<std::string> answers = Answers();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(answers[i], rows[i].answer);
    }
    // every handler ran, the failing ones included
    EXPECT_EQ(g_journal.Entries().size(), rows.size());
    EXPECT_THAT(log, ::testing::ContainsRegex("\tdoRequest:[0-9]+\terror: #0x07\n"));
    size_t unknown = 0;
    for (size_t at = log.find("\tunknown error occurred.\n"); at != std::string::npos;
         at = log.find("\tunknown error occurred.\n", at + 1)) {
        ++unknown;
    }
    EXPECT_EQ(unknown, 4u);
    EXPECT_THAT(log, ::testing::ContainsRegex("\tdoRequest:[0-9]+\tunknown error occurred."));
}

class ParserTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // the real EndPrinter of the table resets a scripted printer's cache
        PrinterControlFactory::SetCreateHook([](const orvik::String& key, bool, bool) {
            return new controlfakes::TestPrinterControl(key, OVLumo::PrinterControl::defer_open);
        });
    }
    void StartParser() {
        m_parser = std::thread([this] { Parser(m_lines, m_lineLock, m_lineAvail, m_table); });
    }
    void Queue(const std::string& line) { QueueLine(line, m_lines, m_lineLock, m_lineAvail); }
    void StopParser() {
        Queue(s_exitCommand);
        m_parser.join();
    }
    void TearDown() override {
        g_journal.Release();
        if (m_parser.joinable()) {
            StopParser();
        }
        PrinterControlFactory::SetCreateHook(nullptr);
        PipelineTest::TearDown();
    }

    // The priority goes with the session handlers, not with their names.
    const CommandTable m_table = {{"Block", BlockingHandler},
                                  {"Test", RecordHandler},
                                  {"StartPrinter", RecordHandler},
                                  {"EndPrinter", PrinterProcess::EndPrinter},
                                  {"Stop", PrinterProcess::EndPrinter},
                                  {"GetServiceDataFile", PrinterProcess::GetServiceDataFile}};
    LineQueue m_lines;
    std::mutex m_lineLock;
    std::condition_variable m_lineAvail;
    std::thread m_parser;
};

// A request line may carry a field of many megabytes: the line is split
// without a copy of it, each field decoded where its token stands, and the
// last field's token is the line's own storage.
TEST(SplitRequestLineTest, ALongFieldIsSplitWithoutCopiesOfTheLine) {
    constexpr size_t kLength = 1 << 20;
    const struct {
        const char* name;
        std::string before;
        std::string after;
        size_t fields;
        size_t peak;  // beyond the fields' wide text
    } rows[] = {
        // its wide text alone
        {"the long field last", "1,Test,", "", 3, 0},
        // its token as well
        {"the long field in the middle", "1,SetMedia,", ",%7b%7d", 4, kLength},
    };
    for (const auto& row : rows) {
        std::string line = row.before + std::string(kLength, 'a') + row.after;
        const orvik_test::AllocationMeter meter;
        const std::vector<orvik::String> fields = SplitRequestLine(std::move(line));
        ASSERT_EQ(fields.size(), row.fields) << row.name;
        EXPECT_EQ(fields[2].length(), kLength) << row.name;
        EXPECT_LE(meter.PeakBytes(), kLength * sizeof(wchar_t) + row.peak + kLength / 16)
            << row.name;
    }
}

TEST_F(ParserTest, SessionRequestsAreFiledOnThePriorityQueue) {
    StartParser();
    Queue("1,Block");
    ASSERT_TRUE(g_journal.WaitForCount(1));
    Queue("2,Test,P");
    Queue("3,StartPrinter,P,");
    Queue("4,EndPrinter,P");
    Queue("5,Stop,P");
    // answered by Parser itself, so once it is out the four above are filed
    Queue("6,Marker");
    ASSERT_TRUE(m_output.WaitForLines(1, 5s));
    g_journal.Release();
    ASSERT_TRUE(m_output.WaitForLines(6, 5s));
    StopParser();
    std::vector<std::string> order;
    for (const std::string& answer : Answers()) {
        order.push_back(answer.substr(0, answer.find(',')));
    }
    EXPECT_THAT(order, ElementsAre(R"({"ID":6)", R"({"ID":1)", R"({"ID":4)", R"({"ID":5)",
                                   R"({"ID":2)", R"({"ID":3)"));
    EXPECT_THAT(g_journal.Entries(), ElementsAre("1 Block", "2 Test", "3 StartPrinter"));
}

TEST_F(ParserTest, MethodNamesMatchExactlyAndMalformedLinesAreAnswered) {
    StartParser();
    Queue("1,test,P");
    Queue("");
    Queue("2,Test,P");
    Queue("3");
    Queue("4,Te%73t,P");
    ASSERT_TRUE(g_journal.WaitForCount(2));
    ASSERT_TRUE(m_output.WaitForLines(4, 5s));
    StopParser();
    EXPECT_THAT(g_journal.Entries(), ElementsAre("2 Test", "4 Test"));
    EXPECT_THAT(Answers(), UnorderedElementsAre(R"({"ID":1,"methodName":"test","returnCode":5})",
                                                R"({"ID":2,"methodName":"Test","returnCode":0})",
                                                R"({"ID":3,"returnCode":5})",
                                                R"({"ID":4,"methodName":"Test","returnCode":0})"));
}

// The file names that reached a printer's download.
std::mutex g_pathsLock;
std::vector<std::wstring> g_paths;

class PathRecordingControl : public controlfakes::TestPrinterControl {
public:
    explicit PathRecordingControl(const orvik::String& key) : TestPrinterControl(key, defer_open) {}
    long GetServiceDataFile(const orvik::String& path) override {
        std::lock_guard<std::mutex> guard(g_pathsLock);
        g_paths.push_back(path.ToWString());
        return 0;
    }
};

// A file name whose bytes were not plain text would name another file than
// the one the client sent: its request is answered 153 without a control
// object. The printer key and the fields of other methods decode as always.
TEST_F(ParserTest, AFileNameThatIsNotPlainTextIsRefused) {
    g_paths.clear();
    const controlfakes::FakeBridge bridge;
    PrinterControlFactory::SetCreateHook([](const orvik::String& key, bool, bool) {
        return static_cast<OVLumo::PrinterControl*>(new PathRecordingControl(key));
    });
    const struct {
        const char* line;
        const char* answer;
    } rows[] = {
        {"1,GetServiceDataFile,P,/tmp/sd/nul.bin%00.txt",
         R"({"ID":1,"methodName":"GetServiceDataFile","queueName":"P","returnCode":153})"},
        {"2,GetServiceDataFile,P,/tmp/sd/nul.bin%00",
         R"({"ID":2,"methodName":"GetServiceDataFile","queueName":"P","returnCode":153})"},
        {"3,GetServiceDataFile,P,/tmp/sd/bad%FF.bin",
         R"({"ID":3,"methodName":"GetServiceDataFile","queueName":"P","returnCode":153})"},
        {"4,GetServiceDataFile,P,/tmp/sd/.%FF./x",
         R"({"ID":4,"methodName":"GetServiceDataFile","queueName":"P","returnCode":153})"},
        {"5,GetServiceDataFile,P,/tmp/sd/%ed%a0%80.bin,more",
         R"({"ID":5,"methodName":"GetServiceDataFile","queueName":"P","returnCode":153})"},
        {"6,GetServiceDataFile,P,/tmp/sd/%c3%bc%e3%81%82.bin",
         R"({"ID":6,"methodName":"GetServiceDataFile","queueName":"P","returnCode":0})"},
        {"7,GetServiceDataFile,P%FF,/tmp/sd/a.bin,%00",
         R"({"ID":7,"methodName":"GetServiceDataFile","queueName":"P","returnCode":0})"},
        {"8,GetServiceDataFile,P", R"({"ID":8,"methodName":"GetServiceDataFile","returnCode":5})"},
        {"9,Test,P,%00,%FF", R"({"ID":9,"methodName":"Test","returnCode":0})"},
    };
    ::testing::internal::CaptureStderr();
    StartParser();
    for (const auto& row : rows) {
        Queue(row.line);
    }
    const bool answered = m_output.WaitForLines(std::size(rows), 5s);
    StopParser();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);
    const std::vector<std::string> answers = Answers();
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(answers[i], rows[i].answer) << rows[i].line;
    }
    EXPECT_THAT(g_paths, ElementsAre(L"/tmp/sd/\u00fc\u3042.bin", L"/tmp/sd/a.bin"));
    EXPECT_THAT(log, ::testing::ContainsRegex(
                         "\tRefuseFileName:[0-9]+\terror: a file name with a zero byte or bytes "
                         "that are not UTF-8 refused\n"));
}

// Memory so short that, once a line's fields fail, not even the log line
// about it can be made: the line is lost, and the next one is handled.
TEST_F(ParserTest, ALineLostToShortMemoryEndsNothing) {
    constexpr size_t kCannotHold = 8 << 20;
    // its decoded field takes four times its length
    const std::string line = "1,Test," + std::string(kCannotHold / 2, 'a');
    StartParser();
    {
        const orvik_test::LargeAllocationFailure shortMemory(kCannotHold, true);
        Queue(line);
        // the field, then the log line's text
        ASSERT_TRUE(shortMemory.WaitForFailed(2));
    }
    Queue("2,Test,P");
    ASSERT_TRUE(m_output.WaitForLines(1, 5s));
    StopParser();
    EXPECT_THAT(g_journal.Entries(), ElementsAre("2 Test"));
    EXPECT_THAT(Answers(), ElementsAre(R"({"ID":2,"methodName":"Test","returnCode":0})"));
}

long LargeAllocationHandler(const std::vector<orvik::String>& fields) {
    g_journal.Add(fields);
    const std::vector<char> large(8 << 20);
    return static_cast<long>(large.size());
}

// A handler that memory failed, and then its error answer and every log
// line about them: the worker goes on with the next request.
TEST_F(PipelineTest, AHandlerFailedByShortMemoryEndsNothing) {
    StartWorker();
    {
        const orvik_test::LargeAllocationFailure shortMemory(8 << 20, true);
        File(m_normal, Request(LargeAllocationHandler, Fields({"1", "Large"})));
        // the handler's, the error answer's and at least two log lines'
        ASSERT_TRUE(shortMemory.WaitForFailed(4));
    }
    File(m_normal, Request(RecordHandler, Fields({"2", "Test", "P"})));
    ASSERT_TRUE(m_output.WaitForLines(1, 5s));
    StopWorker();
    EXPECT_THAT(g_journal.Entries(), ElementsAre("1 Large", "2 Test"));
    EXPECT_THAT(Answers(), ElementsAre(R"({"ID":2,"methodName":"Test","returnCode":0})"));
}

}  // namespace
