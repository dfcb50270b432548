// Unit tests of the log line writer and FormatString.
#include "foundation/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "foundation/date_time.h"
#include "foundation/tests/test_support.h"
#include "foundation/text.h"

namespace {

// Most tests put a capture behind std::clog or std::wclog, log through Logger::Write or ORVIK_LOG,
// cut the captured text with Lines and split a line with ParseLine into the fields of LogLine.
// Others redirect the error descriptor itself or install a buffer that refuses bytes. These
// streams and the descriptor belong to the whole process, so each test has to put back what it
// replaced before the next one logs. The FormatString tests at the end use no stream.
struct LogLine {
    std::string pid;
    std::string when;
    std::string place;
    std::string message;
};

// Splits a line at its first three tabs; the message keeps any tab of its own.
bool ParseLine(const std::string& line, LogLine& parsed) {
    // A tab that is not found passes npos on to the later searches, so one check of the third
    // covers all. Searching from npos + 1 instead would wrap to 0 and find the first tab again.
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    const size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
    if (third == std::string::npos) {
        return false;
    }
    parsed.pid = line.substr(0, first);
    // The extra 1 leaves out the closing tab. In "12\tT\tf:1\tm" the tabs are at 2, 4 and 8, so
    // this takes one character from 3, "T", and the place is three characters from 5, "f:1".
    parsed.when = line.substr(first + 1, second - first - 1);
    parsed.place = line.substr(second + 1, third - second - 1);
    parsed.message = line.substr(third + 1);
    return true;
}

TEST(LoggerTest, WritesOneTabSeparatedLineWithPidTimeAndPlace) {
    orvik_test::StreamCapture<char> capture(std::clog);
    const std::string before = DateTime::Now().ToString();
    orvik::Logger::Write("StatusMonitoring", 1234, "error: #0x1D");
    const std::string after = DateTime::Now().ToString();

    const auto lines = orvik_test::Lines(capture.Text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(capture.Text().back(), '\n');
    LogLine line;
    ASSERT_TRUE(ParseLine(lines[0], line)) << lines[0];
    EXPECT_EQ(line.pid, std::to_string(getpid()));
    EXPECT_TRUE(orvik_test::HasShape(line.when, "9999/99/99 99:99:99")) << line.when;
    // Comparing text stands in for comparing times, which works while the fields have fixed widths
    // and run from the largest unit to the smallest. Equality is allowed because all three times
    // may fall in the same second.
    EXPECT_LE(before, line.when);
    EXPECT_LE(line.when, after);
    EXPECT_EQ(line.place, "StatusMonitoring:1234");
    EXPECT_EQ(line.message, "error: #0x1D");
}

TEST(LoggerTest, MacroLogsTheCallersOwnFunctionAndLine) {
    orvik_test::StreamCapture<char> capture(std::clog);
    // The macro call must stay on the very next line; anything put between the two makes the
    // expected number wrong.
    const int line = __LINE__ + 1;
    ORVIK_LOG(std::string("PrinterProcess start"));
    LogLine parsed;
    ASSERT_TRUE(ParseLine(orvik_test::Lines(capture.Text()).at(0), parsed));
    // TestBody is the member function into which googletest puts the body of a TEST.
    EXPECT_EQ(parsed.place, "TestBody:" + std::to_string(line));
    EXPECT_EQ(parsed.message, "PrinterProcess start");
}

// A message may hold text from outside; its control characters must not
// start a line or a field of their own.
TEST(LoggerTest, ControlCharactersOfTheMessageAreEscaped) {
    struct Row {
        const char* name;
        // A std::string, since one row holds a zero byte and gives its length of 6 explicitly to
        // keep it.
        std::string message;
        std::string written;
    };
    const std::vector<Row> rows = {
        {"a forged line", "nokey\nFAKE\tLINE", "nokey\\x0aFAKE\\x09LINE"},
        // control bytes from both ends of their range, DEL and a zero byte
        {"control bytes", std::string("\r\x01\x1f\x7f\0.", 6), "\\x0d\\x01\\x1f\\x7f\\x00."},
        // printable ASCII, UTF-8, a backslash and % stay as they are
        {"printable", "a b~ \xe3\x81\x82 C:\\x0a %s", "a b~ \xe3\x81\x82 C:\\x0a %s"},
        // far more escapes than one block holds
        {"many line feeds", std::string(3000, '\n') + "end",
         [] {
             // Each line feed becomes four characters, so the expected message has 3000 * 4 + 3 =
             // 12003.
             std::string escaped;
             for (int i = 0; i < 3000; ++i) {
                 escaped += "\\x0a";
             }
             return escaped + "end";
         }()},
    };
    for (const Row& row : rows) {
        orvik_test::StreamCapture<char> capture(std::clog);
        orvik::Logger::Write("f", 1, row.message);
        const auto lines = orvik_test::Lines(capture.Text());
        ASSERT_EQ(lines.size(), 1u) << row.name;
        LogLine parsed;
        ASSERT_TRUE(ParseLine(lines[0], parsed)) << row.name;
        EXPECT_EQ(parsed.place, "f:1") << row.name;
        EXPECT_EQ(parsed.message, row.written) << row.name;
    }
}

TEST(LoggerTest, WideWriterUsesTheWideStreamAndDecodesTheFunctionName) {
    orvik_test::StreamCapture<wchar_t> capture(std::wclog);
    orvik::Logger::Write("f\xc3\xbc", 7, std::wstring(L"wide \u3042\n\tx\x7f"));
    const std::wstring text = capture.Text();
    // The number of digits in the pid varies, so it is compared and cut off here; the rest of the
    // line has a fixed shape.
    const std::wstring pid = std::to_wstring(getpid()) + L"\t";
    ASSERT_EQ(text.compare(0, pid.size(), pid), 0);
    EXPECT_TRUE(orvik_test::HasShape(
        orvik::String(text.substr(pid.size())).ToUtf8(),
        "9999/99/99 99:99:99\tf\xc3\xbc:7\twide \xe3\x81\x82\\x0a\\x09x\\x7f\n"))
        << orvik::String(text).ToUtf8();
}

// The line must reach the error stream itself, flushed, without the caller
// doing anything more.
TEST(LoggerTest, LineReachesStandardErrorAtOnce) {
    const orvik_test::TempDir directory;
    const std::string path = directory.File("stderr");
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Keeps the real error stream open under another number, so that it can be put back after the
    // call.
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    orvik::Logger::Write("Parser", 42, "reached");
    // Switching back comes before the assertions, which may leave the test early. It also makes
    // the check strict: bytes still buffered at this point would miss the file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);

    std::ifstream written(path);
    std::string line;
    ASSERT_TRUE(std::getline(written, line));
    LogLine parsed;
    ASSERT_TRUE(ParseLine(line, parsed)) << line;
    EXPECT_EQ(parsed.place, "Parser:42");
    EXPECT_EQ(parsed.message, "reached");
}

// Refuses every byte until told to take them, then keeps them.
class RefusingBuffer : public std::streambuf {
public:
    // The test switches this off between two writes to let the stream recover.
    bool refusing = true;
    std::string text;

protected:
    // The class sets up no put area, so single characters arrive here one by one; returning eof
    // tells the stream that the write failed.
    int_type overflow(int_type character) override {
        if (refusing || traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::eof();
        }
        text.push_back(traits_type::to_char_type(character));
        return character;
    }
    // Blocks of characters come this way. Taking fewer than were offered counts as a failed write,
    // just as eof does in overflow.
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (refusing) {
            return 0;
        }
        text.append(bytes, static_cast<size_t>(count));
        return count;
    }
};

// Puts the buffer behind std::clog, with the given exception mask, until the
// object goes.
class ClogOnto {
public:
    // Installing a buffer also clears the stream's error state, so setting the new mask in the
    // body cannot raise at once for an old error.
    ClogOnto(std::streambuf& buffer, std::ios::iostate exceptions)
        : m_saved(std::clog.rdbuf(&buffer)), m_exceptions(std::clog.exceptions()) {
        std::clog.exceptions(exceptions);
    }
    // The order matters: setting a mask raises if a matching error bit is still set, and an
    // exception leaving a destructor ends the program. So the errors are cleared first.
    ~ClogOnto() {
        std::clog.clear();
        std::clog.exceptions(m_exceptions);
        std::clog.rdbuf(m_saved);
    }
    // A copy would restore the stream a second time, perhaps after another buffer had been
    // installed.
    ClogOnto(const ClogOnto&) = delete;
    ClogOnto& operator=(const ClogOnto&) = delete;

private:
    std::streambuf* m_saved;
    std::ios::iostate m_exceptions;
};

// A write that fails loses its own line, never the caller's time or the
// lines after it, whether or not the stream raises on failure.
TEST(LoggerTest, AFailedWriteLosesOnlyItsOwnLine) {
    // With goodbit the stream fails silently; with badbit it throws, and Write must let neither
    // reach the caller.
    for (const std::ios::iostate exceptions : {std::ios::goodbit, std::ios::badbit}) {
        RefusingBuffer buffer;
        {
            // Declared after the buffer and in a block of its own, so std::clog lets go of the
            // buffer before the checks and before the buffer is destroyed.
            const ClogOnto onto(buffer, exceptions);
            EXPECT_NO_THROW(orvik::Logger::Write("f", 1, "lost"));
            buffer.refusing = false;
            // A stream left in a bad state would discard this line, so it arrives only if the
            // first failure does not carry over.
            EXPECT_NO_THROW(orvik::Logger::Write("f", 2, "kept"));
        }
        const auto lines = orvik_test::Lines(buffer.text);
        ASSERT_EQ(lines.size(), 1u) << exceptions << ": " << buffer.text;
        LogLine parsed;
        ASSERT_TRUE(ParseLine(lines[0], parsed)) << lines[0];
        EXPECT_EQ(parsed.place, "f:2");
        EXPECT_EQ(parsed.message, "kept");
    }
}

TEST(LoggerTest, ConcurrentWritersNeverInterleaveWithinALine) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    const std::string padding(300, '.');
    orvik_test::StreamCapture<char> capture(std::clog);
    {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is copied because the loop goes on changing it; the padding can be
            // shared by reference, as it outlives the joined threads.
            writers.emplace_back([t, &padding] {
                for (int n = 0; n < kLinesEach; ++n) {
                    orvik::Logger::Write("operator()", t,
                                         std::to_string(t) + " " + std::to_string(n) + padding);
                }
            });
        }
        // All writers must have ended before the captured text is read.
        for (auto& writer : writers) {
            writer.join();
        }
    }
    std::map<std::string, int> seen;
    const auto lines = orvik_test::Lines(capture.Text());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const std::string& text : lines) {
        LogLine line;
        ASSERT_TRUE(ParseLine(text, line)) << text;
        // The message starts with the thread's number, as in "3 17...", so it must match the
        // number in the place "operator():3". A mismatch would mean that parts of two lines were
        // mixed.
        const size_t blank = line.message.find(' ');
        ASSERT_NE(blank, std::string::npos) << text;
        EXPECT_EQ(line.place, "operator():" + line.message.substr(0, blank));
        // Without this check the subtraction below could wrap around for a short message.
        ASSERT_GE(line.message.size(), padding.size());
        EXPECT_EQ(line.message.substr(line.message.size() - padding.size()), padding) << text;
        ++seen[line.message];
    }
    // Every message is unique, so 8 * 200 = 1600 lines with 1600 different messages mean that none
    // was lost or written twice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

TEST(FormatStringTest, NarrowFormatsWholeWithoutTruncation) {
    const std::string long_text(10000, 'm');
    EXPECT_EQ(FormatString("%s", long_text.c_str()), long_text);
    EXPECT_EQ(FormatString("error: #0x%02X, %s", 0x1D, "key"), "error: #0x1D, key");
    EXPECT_EQ(FormatString("%s", ""), "");
}

// In the C locale a wide character beyond ASCII has no narrow form, which
// makes the formatter report an error.
TEST(FormatStringTest, NarrowFormatterErrorRaisesLogicError) {
    // This relies on the process still having the "C" locale that every program starts with; a
    // setlocale call elsewhere could make the conversion succeed.
    EXPECT_THROW(FormatString("%ls", L"\u3042"), std::logic_error);
}

TEST(FormatStringTest, WideGrowsUpToItsCapThenGivesEmptyText) {
    // The longest text here, 524287 characters, makes 524288 with its terminator; one character
    // more, as tried below, gives empty text.
    for (const size_t length : {0u, 7u, 8u, 300u, 524287u}) {
        const std::wstring text(length, L'w');
        EXPECT_EQ(FormatString(L"%ls", text.c_str()), text) << length;
    }
    const std::wstring too_long(524288, L'w');
    EXPECT_TRUE(FormatString(L"%ls", too_long.c_str()).empty());
    // A narrow argument that cannot be widened also gives empty text, whereas the narrow formatter
    // raises logic_error.
    EXPECT_TRUE(FormatString(L"%s", "\xff").empty());
    EXPECT_EQ(FormatString(L"%d-%ls", 5, L"\u3042"), L"5-\u3042");
}

}  // namespace
