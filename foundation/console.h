// orvik::Console, the only way out of the process for answers and events:
// any thread posts a JSON value, one writer thread prints it as one
// percent-encoded line.
#pragma once

#include <picojson.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/text.h"

class ConsoleTestPeer;

namespace orvik {

class Console {
public:
    // Starts the writer thread unless it already runs. Values posted before
    // are written once it runs. Raises std::system_error when no thread can
    // be started.
    static void Start();
    // How long Stop goes on writing for a client that does not read.
    static constexpr std::chrono::milliseconds kStopWriteBound{5000};

    // Lets the writer write every value posted before, then joins it; does
    // nothing when the writer does not run. Once kStopWriteBound has passed,
    // the values not yet written are dropped (and counted in the log), and a
    // DescriptorOutput output gives up the line it waits to write, so a
    // client that does not read holds the stop for the bound at most.
    // Values posted afterwards are never written. Blocks until the writer
    // has ended.
    static void Stop();
    // The same with another bound; for tests.
    static void StopWithin(std::chrono::milliseconds writeBound);

    // Queues a copy of the value; takes s_queueLock briefly, never raises:
    // a value that cannot be copied or queued is lost, with one log line.
    static void Post(const picojson::value& value);
    // The same for a value the caller is done with: it is moved, not copied.
    static void Post(picojson::value&& value);

    // Answers. Each builds the object, posts it and returns; a text that the
    // UTF-8 codec cannot convert raises, and nothing is posted then. One that
    // memory cannot hold is dropped with one log line ("memory error: %s").
    // {"ID","returnCode"}
    static void Response(std::uint64_t id, std::int64_t code);
    // {"ID","methodName","returnCode"}
    static void Response(std::uint64_t id, const String& methodName, std::int64_t code);
    // {"ID","methodName","queueName","returnCode"}
    static void Response(std::uint64_t id, const String& methodName, std::int64_t code,
                         const String& queueName);
    // {"ID","methodName","queueName","result","returnCode"}
    static void Response(std::uint64_t id, const String& methodName, std::int64_t code,
                         const String& queueName, const picojson::object& result);
    static void Response(std::uint64_t id, const String& methodName, std::int64_t code,
                         const String& queueName, const picojson::array& result);
    // The same with "ID" as text, for a request ID that is not a number.
    static void Response(const String& id, std::int64_t code);
    static void Response(const String& id, const String& methodName, std::int64_t code);

    // Events: {"eventName"}, or {"data","eventName","queueName"}. Raise as the
    // answers do.
    static void Event(const String& eventName);
    static void Event(const String& eventName, const String& queueName,
                      const picojson::object& data);
    static void Event(const String& eventName, const String& queueName,
                      const picojson::array& data);

    // Writes the text and a newline to the output and flushes, under s_lock.
    // Raises only what the output stream raises.
    static void WriteLine(const std::string& text);
    static void WriteLine(const String& text);

    // Replaces standard output as the destination of every line. Call it
    // only while the writer does not run. A DescriptorOutput gives up a line
    // it waits to write at the stop's bound; a plain stream (for tests)
    // cannot, and only the values after that line are dropped.
    static void SetOutput(std::ostream* output);

private:
    friend class ::ConsoleTestPeer;

    static void DoWrite();
    // One value as one line: serialised, the text kept to UTF-8, percent
    // encoded, written under s_lock. Raises what keeping the text to UTF-8
    // raises, before any of the line goes out, or what the output stream
    // raises; serialising allocates nothing, so memory that runs out cannot
    // break a line half written.
    static void WriteValue(const picojson::value& value);
    // Sets when a DescriptorOutput output gives up a line it waits to
    // write; nothing for another stream.
    static void GiveUpWritingAt(std::chrono::steady_clock::time_point deadline);

    static void FillResponse(picojson::object& answer, std::uint64_t id, std::int64_t code);
    static void FillResponse(picojson::object& answer, std::uint64_t id, const String& methodName,
                             std::int64_t code);
    static void FillResponse(picojson::object& answer, std::uint64_t id, const String& methodName,
                             std::int64_t code, const String& queueName);
    static void FillResponse(picojson::object& answer, std::uint64_t id, const String& methodName,
                             std::int64_t code, const String& queueName,
                             const picojson::value& result);
    // {"data", "eventName", "queueName"}.
    static picojson::value MakeEvent(const String& eventName, const String& queueName,
                                     picojson::value data);
    // Posts what build returns; drops it, with one log line as function's
    // line, when memory runs out on the way.
    template <class Build>
    static void BuildAndPost(const char* function, int line, Build build);

    // A null pointer is the writer's stop marker.
    static std::deque<std::unique_ptr<picojson::value>> s_outputQueue;
    static std::mutex s_queueLock;
    static std::condition_variable s_avail;
    static std::thread s_outThread;
    static std::mutex s_lock;
    static std::ostream* s_output;
    // When the stop's bound passes; the writer drops what it takes then.
    static std::atomic<std::chrono::steady_clock::time_point> s_dropAfter;
};

}  // namespace orvik
