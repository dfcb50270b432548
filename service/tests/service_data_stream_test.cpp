// The service-data stream through scripted control objects behind the
// factory: events and their order, the trailer block, failures, the
// handler's answer.
#include "service/service_data_stream.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "control/result_code.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/base64.h"
#include "foundation/tests/allocation_meter.h"
#include "service/printer_process.h"
#include "service/tests/service_data_fixture.h"

namespace {

using namespace servicedatatest;
using ServiceDataStreamTest = ServiceDataFixture;

// Checks the events of a download from the first data chunk to the one with "isCompleted" set.
// Apart from the handler test, each test calls ServiceDataThreadMain() on its own thread, so the
// events are all posted when the call returns. TrailerEvents() and ExpectTrailer() work out what
// must follow the data: a block that fills the stream up to 65568 bytes, sent in pieces of at most
// 255. After 1000 data bytes 64568 remain, which is 253 full pieces and one of 53, hence 254 by
// rounding up.
size_t TrailerEvents(size_t total) {
    return (ServiceDataStream::TOTAL_SIZE - total + 254) / 255;
}

// Goes from the highest byte down, so E8 07 00 00 gives 0x07E8, which is 2024. The cast to
// unsigned char keeps bytes of 0x80 and above from being sign-extended into the higher bits.
int ReadLe32(const Bytes& bytes, size_t at) {
    unsigned value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<int>(value);
}

// The block after the data: 0xFF fill, six time fields of a moment within
// [before, after], then "ZRT0152 ".
void ExpectTrailer(const Bytes& block, std::time_t before, std::time_t after) {
    // The last 32 bytes are six 4-byte fields and an 8-character tag, so 33 is the least size with
    // a fill byte. The check also keeps the subtraction below from wrapping around. A failed
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_GE(block.size(), 33u);
    const size_t stamp = block.size() - 32;
    for (size_t i = 0; i < stamp; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(block[i]), 0xFF) << "fill byte " << i;
    }
    EXPECT_EQ(std::string(block.end() - 8, block.end()), "ZRT0152 ");
    std::tm fields = {};
    // The block holds the full year and a month counted from 1, while std::tm counts years from
    // 1900 and months from 0.
    fields.tm_year = ReadLe32(block, stamp) - 1900;
    fields.tm_mon = ReadLe32(block, stamp + 4) - 1;
    fields.tm_mday = ReadLe32(block, stamp + 8);
    fields.tm_hour = ReadLe32(block, stamp + 12);
    fields.tm_min = ReadLe32(block, stamp + 16);
    fields.tm_sec = ReadLe32(block, stamp + 20);
    // With -1, mktime() itself decides whether daylight saving time applies to the stamped local
    // time.
    fields.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&fields);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST_F(ServiceDataStreamTest, CompletedDownloadsDecodeToTheDataThenTheBlock) {
    struct Row {
        const char* name;
        size_t total;
        int chunk;
        // Data events expected: the total divided by the chunk size, rounded up, so 65535 / 1001
        // gives 66. An empty printer still counts as 1.
        size_t chunks;
    };
    const Row rows[] = {
        {"empty", 0, 1000, 1},  // one empty data event
        {"one byte", 1, 481, 1},
        {"one chunk", 1000, 1000, 1},  // 254 trailer events, the last of 53 bytes
        {"three chunks", 1200, 481, 3},
        {"largest", 65535, 1001, 66},  // a 33-byte block in one event
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controlfakes::RecordedPauses pauses;
        const Bytes data = Seeded(row.total, static_cast<unsigned>(row.total));
        const std::string key = Printer(row.name, Serve(data, row.chunk));
        // Both moments are taken in whole seconds right around the download, so the stamp must lie
        // between them, ends included.
        const std::time_t before = std::time(nullptr);
        PrinterProcess::ServiceDataThreadMain(key);
        const std::time_t after = std::time(nullptr);

        const size_t trailerEvents = TrailerEvents(row.total);
        const std::vector<Event> events = Events(key);
        ASSERT_EQ(events.size(), row.chunks + trailerEvents);
        Bytes stream;
        for (size_t i = 0; i < events.size(); ++i) {
            picojson::object fields = events[i].data;
            EXPECT_EQ(fields["isCompleted"].get<bool>(), i + 1 == events.size()) << i;
            EXPECT_EQ(fields["returnCode"].get<double>(), 0);
            // "totalSize" is the length of the whole stream with its trailer, not the total that
            // the printer reported.
            EXPECT_EQ(fields["totalSize"].get<double>(), 65568);
            EXPECT_EQ(fields["size"].get<double>(), events[i].bytes.size());
            stream.insert(stream.end(), events[i].bytes.begin(), events[i].bytes.end());
        }
        // Stops here on a wrong size, since the comparison and the iterator arithmetic below rely
        // on the stream being at least row.total long.
        ASSERT_EQ(stream.size(), 65568u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), stream.begin()));
        ExpectTrailer(Bytes(stream.begin() + static_cast<long>(row.total), stream.end()), before,
                      after);
        // a pause after every trailer piece, none in the data phase
        EXPECT_EQ(pauses.Milliseconds(), std::vector<int>(trailerEvents, 10));
        if (row.total == 1000) {
            EXPECT_EQ(events.back().bytes.size(), 53u);
        }
    }
}

// Each row lets the first 400 bytes through and spoils the second read. What must follow is one
// empty event with the failure's code and then a full 65568-byte block, whose size is not reduced
// by the 400 bytes already sent.
TEST_F(ServiceDataStreamTest, FailedChunkEndsWithAWholeBlockCarryingItsCode) {
    const Bytes data = Seeded(1000, 3);
    auto fail = [](long code) { return [code](int, int&, int&, std::string&) { return code; }; };
    // The printer's answer to the second read (offset 400).
    struct Row {
        const char* name;
        Script second;
        long code;
    };
    const Row rows[] = {
        {"no reply", fail(OVLumo::RESULT_NO_REPLY), OVLumo::RESULT_NO_REPLY},
        {"out of sequence", fail(OVLumo::RESULT_SEQUENCE_MISMATCH),
         OVLumo::RESULT_SEQUENCE_MISMATCH},
        // a chunk that reaches past the total
        {"past the total",
         [&data](int offset, int& length, int& total, std::string& out) {
             total = 1000;
             // From offset 400 a length of 601 ends at 1001, one byte past the total of 1000.
             length = 601;
             unsigned count = 600;
             // 600 bytes encode to 800 characters without padding, so "AA==" can be appended as
             // one more zero byte. The text then decodes to the 601 bytes that length claims, and
             // only the range is wrong.
             out = Base64Encode(data, static_cast<unsigned>(offset), &count) + "AA==";
             return 0L;
         },
         OVLumo::RESULT_UNEXPECTED_REPLY},
        // a total that moves between chunks
        {"total moves",
         [](int, int& length, int& total, std::string& out) {
             // The first chunk reported 1000. The length of 4 agrees with the text, which decodes
             // to four zero bytes, so the changed total is the only fault in this answer.
             total = 2000;
             length = 4;
             out = "AAAAAA==";
             return 0L;
         },
         OVLumo::RESULT_UNEXPECTED_REPLY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controlfakes::RecordedPauses pauses;
        const std::string key = Printer(row.name, ServeExcept(data, 400, 400, row.second));
        PrinterProcess::ServiceDataThreadMain(key);

        const std::vector<Event> events = Events(key);
        // The 2 are the good chunk and the failed one. The block takes 258 pieces, as 65568 is 257
        // * 255 + 33.
        ASSERT_EQ(events.size(), 2u + 258u);
        EXPECT_EQ(events[0].bytes, Bytes(data.begin(), data.begin() + 400));
        picojson::object failed = events[1].data;
        EXPECT_EQ(failed["returnCode"].get<double>(), row.code);
        EXPECT_EQ(failed["size"].get<double>(), 0);
        EXPECT_EQ(failed["bin"].to_str(), "");
        Bytes block;
        for (size_t i = 2; i < events.size(); ++i) {
            picojson::object piece = events[i].data;
            EXPECT_EQ(piece["returnCode"].get<double>(), row.code);
            block.insert(block.end(), events[i].bytes.begin(), events[i].bytes.end());
        }
        EXPECT_TRUE(events.back().data.at("isCompleted").get<bool>());
        EXPECT_EQ(block.size(), 65568u);
        EXPECT_EQ(pauses.Milliseconds().size(), 258u);
    }
}

TEST_F(ServiceDataStreamTest, ExceptionEndsTheDownloadWithCode153) {
    // The factory raises for a printer without a script; a read that raises
    // after a chunk is the other case.
    const Bytes data = Seeded(800, 5);
    const std::string raising =
        Printer("raising", ServeExcept(data, 400, 400, [](int, int&, int&, std::string&) -> long {
                    throw std::bad_alloc();
                }));
    // KeyOf() only forms the key; without a call to Printer() there is no script, so MakeControl()
    // throws before any read.
    const std::string unscripted = KeyOf("unscripted");
    for (const std::string& key : {raising, unscripted}) {
        SCOPED_TRACE(key);
        PrinterProcess::ServiceDataThreadMain(key);
        const std::vector<Event> events = Events(key);
        ASSERT_FALSE(events.empty());
        // The comparison of the whole text also proves that this event has no "bin" or size
        // fields. picojson keeps an object's names sorted, so the order is fixed.
        EXPECT_EQ(picojson::value(events.back().data).serialize(),
                  R"({"isCompleted":true,"returnCode":153})");
        // The raising printer delivers its first chunk before the last event, the unscripted one
        // has nothing to deliver; neither sends a trailer.
        EXPECT_EQ(events.size(), key == raising ? 2u : 1u);
    }
}

TEST_F(ServiceDataStreamTest, HandlerAnswersAtOnceAndTheDownloadFollows) {
    controlfakes::RecordedPauses pauses;
    const std::string key = Printer("p", [](int, int&, int&, std::string&) {
        return static_cast<long>(OVLumo::RESULT_NO_REPLY);
    });
    EXPECT_EQ(PrinterProcess::GetServiceDataBase64({"4", "GetServiceDataBase64", key}), 0);
    // Without a key the handler returns 5, and its answer carries no "queueName".
    EXPECT_EQ(PrinterProcess::GetServiceDataBase64({"5", "GetServiceDataBase64"}), 5);
    ASSERT_TRUE(WaitForCompletion(key));
    std::vector<std::string> answers;
    // Answers and events share one output; only the answers have an "ID", and they must appear in
    // the order of the calls.
    for (picojson::object& line : Written()) {
        if (line.count("ID")) answers.push_back(picojson::value(line).serialize());
    }
    EXPECT_EQ(answers, std::vector<std::string>(
                           {R"({"ID":4,"methodName":"GetServiceDataBase64","queueName":")" + key +
                                R"(","returnCode":0})",
                            R"({"ID":5,"methodName":"GetServiceDataBase64","returnCode":5})"}));
    // The very first read fails, so one empty event with the code comes before the 258 pieces of
    // the block.
    EXPECT_EQ(Events(key).size(), 1u + 258u);
}

// A download that memory fails, and then its last event and every log line
// about it: the thread's body returns all the same.
TEST_F(ServiceDataStreamTest, ADownloadFailedByShortMemoryEndsNothing) {
    constexpr size_t kCannotHold = 8 << 20;
    const Bytes data = Seeded(800, 5);
    const std::string key = Printer(
        "short memory", ServeExcept(data, 400, 400, [](int, int&, int&, std::string&) -> long {
            // The request is as large as the size given to LargeAllocationFailure below, so the
            // first chunk passes and the second read raises. Returning the size makes use of the
            // vector.
            const std::vector<char> large(kCannotHold);
            return static_cast<long>(large.size());
        }));
    bool raised = false;
    {
        const orvik_test::LargeAllocationFailure shortMemory(kCannotHold, true);
        try {
            // On a real thread an exception that left this function would end the process through
            // std::terminate(). Called directly, it can be caught and reported as a test failure.
            PrinterProcess::ServiceDataThreadMain(key);
        } catch (...) {
            raised = true;
        }
    }
    EXPECT_FALSE(raised);
    // the data before the failure went out
    ASSERT_FALSE(Events(key).empty());
    EXPECT_EQ(Events(key).front().bytes, Bytes(data.begin(), data.begin() + 400));
}

}  // namespace
