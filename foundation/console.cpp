// orvik::Console: the output queue, its writer thread and the answer and
// event shapes.
#include "foundation/console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "foundation/descriptor_output.h"
#include "foundation/exception_text.h"
#include "foundation/logger.h"

namespace orvik {

namespace {

// Whether every text of the value, member names included, is well-formed
// UTF-8. Serialising changes only ASCII bytes, so the serialised form is
// then well-formed as well, and otherwise not.
bool HoldsOnlyUtf8(const picojson::value& value) {
    if (value.is<std::string>()) {
        return IsWellFormedUtf8(value.get<std::string>());
    }
    if (value.is<picojson::array>()) {
        for (const picojson::value& element : value.get<picojson::array>()) {
            if (!HoldsOnlyUtf8(element)) {
                return false;
            }
        }
    }
    if (value.is<picojson::object>()) {
        for (const auto& member : value.get<picojson::object>()) {
            if (!IsWellFormedUtf8(member.first) || !HoldsOnlyUtf8(member.second)) {
                return false;
            }
        }
    }
    return true;
}

// The value with every text made UTF-8 by the text rule. A member whose name
// is not UTF-8 is dropped whole: its name without the stray bytes could be
// another member's.
picojson::value CopyAsUtf8(const picojson::value& value) {
    if (value.is<std::string>()) {
        return picojson::value(DropInvalidUtf8(value.get<std::string>()));
    }
    if (value.is<picojson::array>()) {
        picojson::array elements;
        elements.reserve(value.get<picojson::array>().size());
        for (const picojson::value& element : value.get<picojson::array>()) {
            elements.push_back(CopyAsUtf8(element));
        }
        return picojson::value(std::move(elements));
    }
    if (value.is<picojson::object>()) {
        picojson::object members;
        for (const auto& member : value.get<picojson::object>()) {
            if (IsWellFormedUtf8(member.first)) {
                members.emplace(member.first, CopyAsUtf8(member.second));
            }
        }
        return picojson::value(std::move(members));
    }
    return value;
}

// Every text put into an answer or event is made UTF-8 where it is built, so
// this never fires; should a value still hold bytes that are not UTF-8, the
// client gets a line it can decode rather than one it cannot, and the log
// says so once.
picojson::value KeepUtf8(const picojson::value& value) {
    ORVIK_LOG("error: bytes that are not UTF-8 dropped from an output line");
    return CopyAsUtf8(value);
}

// Percent-encodes serialised text on its way to the stream a block at a
// time, so that a long answer is held neither serialised nor encoded whole.
// As String::UrlEncode, a zero byte ends the text. The serialiser writes
// into it through std::back_inserter.
class EncodedLineWriter {
public:
    using value_type = char;

    explicit EncodedLineWriter(std::ostream& output) : m_output(output) {}

    void push_back(char byte) {
        if (m_ended || byte == '\0') {
            m_ended = true;
            return;
        }
        if (m_used + kLongestEscape > sizeof(m_block)) {
            Flush();
        }
        m_used += PutUrlEncoded(static_cast<unsigned char>(byte), m_block + m_used);
    }
    void Flush() {
        m_output.write(m_block, static_cast<std::streamsize>(m_used));
        m_used = 0;
    }

private:
    static constexpr size_t kLongestEscape = 3;

    std::ostream& m_output;
    char m_block[65536];
    size_t m_used = 0;
    bool m_ended = false;
};

// Room for the longest number text: "%.17g" of a double takes 24 bytes.
constexpr size_t kNumberRoom = 32;

// picojson's text of a number: an integer below 2^53 as plain digits, any
// other number in "%.17g" form. The process keeps the C locale, so the
// decimal point is ".". Returns the length.
size_t FormatNumber(double number, char (&text)[kNumberRoom]) {
    double whole = 0;
    const bool integer = std::fabs(number) < 9007199254740992.0 && std::modf(number, &whole) == 0;
    const int length = std::snprintf(text, sizeof(text), integer ? "%.f" : "%.17g", number);
    return length > 0 ? std::min(static_cast<size_t>(length), sizeof(text) - 1) : 0;
}

// Writes the value as picojson's compact serialisation does, byte for byte,
// but makes no allocation on the way (picojson makes one for a long number's
// text): memory that runs out cannot break a line half written.
void SerializeCompact(const picojson::value& value, EncodedLineWriter& out) {
    if (value.is<picojson::object>()) {
        out.push_back('{');
        bool first = true;
        for (const auto& member : value.get<picojson::object>()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            picojson::serialize_str(member.first, std::back_inserter(out));
            out.push_back(':');
            SerializeCompact(member.second, out);
        }
        out.push_back('}');
    } else if (value.is<picojson::array>()) {
        out.push_back('[');
        bool first = true;
        for (const picojson::value& element : value.get<picojson::array>()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            SerializeCompact(element, out);
        }
        out.push_back(']');
    } else if (value.is<double>()) {
        char text[kNumberRoom];
        const size_t size = FormatNumber(value.get<double>(), text);
        for (size_t i = 0; i < size; ++i) {
            out.push_back(text[i]);
        }
    } else {
        // a text, true, false or null: picojson allocates nothing for these
        value.serialize(std::back_inserter(out));
    }
}

}  // namespace

std::deque<std::unique_ptr<picojson::value>> Console::s_outputQueue;
std::mutex Console::s_queueLock;
std::condition_variable Console::s_avail;
std::thread Console::s_outThread;
std::mutex Console::s_lock;
std::ostream* Console::s_output = &std::cout;
std::atomic<std::chrono::steady_clock::time_point> Console::s_dropAfter{
    std::chrono::steady_clock::time_point::max()};

void Console::Start() {
    if (s_outThread.joinable()) {
        return;
    }
    s_dropAfter.store(std::chrono::steady_clock::time_point::max());
    GiveUpWritingAt(std::chrono::steady_clock::time_point::max());
    s_outThread = std::thread(&Console::DoWrite);
}

void Console::Stop() {
    StopWithin(kStopWriteBound);
}

// An answer waiting here is work a printer has done: it is written, unless
// the client takes nothing for writeBound.
void Console::StopWithin(std::chrono::milliseconds writeBound) {
    if (!s_outThread.joinable()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + writeBound;
    s_dropAfter.store(deadline);
    GiveUpWritingAt(deadline);
    {
        std::lock_guard<std::mutex> guard(s_queueLock);
        s_outputQueue.push_back(nullptr);
    }
    s_avail.notify_one();
    s_outThread.join();
}

// Posting is fire-and-forget for every thread: a value that cannot be copied
// or queued is lost, and the log says so.
void Console::Post(const picojson::value& value) {
    try {
        Post(picojson::value(value));
    } catch (const std::bad_alloc& error) {
        ORVIK_LOG_OR_DROP(DescribeMemoryError(error));
    }
}

// The answers built here hold whole request fields: moving them in spares a
// copy of a long one.
void Console::Post(picojson::value&& value) {
    try {
        auto queued = std::make_unique<picojson::value>(std::move(value));
        {
            std::lock_guard<std::mutex> guard(s_queueLock);
            s_outputQueue.push_back(std::move(queued));
        }
        s_avail.notify_one();
    } catch (const std::bad_alloc& error) {
        ORVIK_LOG_OR_DROP(DescribeMemoryError(error));
    } catch (...) {
        ORVIK_LOG_OR_DROP(DescribeCurrentException());
    }
}

void Console::DoWrite() {
    std::deque<std::unique_ptr<picojson::value>> batch;
    bool running = true;
    size_t dropped = 0;
    while (running) {
        try {
            std::unique_lock<std::mutex> lock(s_queueLock);
            s_avail.wait(lock, [] { return !s_outputQueue.empty(); });
            batch.swap(s_outputQueue);
        } catch (...) {
            ORVIK_LOG_OR_DROP(DescribeCurrentException());
            continue;
        }
        // A value that fails is dropped alone; the rest of the batch goes out
        // now, since nothing may ever be posted again (the stop marker can be
        // in this very batch).
        while (!batch.empty()) {
            const std::unique_ptr<picojson::value> value = std::move(batch.front());
            batch.pop_front();
            if (!value) {
                running = false;
                continue;
            }
            if (std::chrono::steady_clock::now() >= s_dropAfter.load()) {
                ++dropped;
                continue;
            }
            try {
                WriteValue(*value);
            } catch (...) {
                ORVIK_LOG_OR_DROP(DescribeCurrentException());
            }
        }
    }
    if (dropped != 0) {
        ORVIK_LOG_OR_DROP(FormatString("stop: %zu values not written", dropped));
    }
}

void Console::WriteValue(const picojson::value& value) {
    picojson::value kept;
    const picojson::value* written = &value;
    if (!HoldsOnlyUtf8(value)) {
        kept = KeepUtf8(value);
        written = &kept;
    }
    std::lock_guard<std::mutex> guard(s_lock);
    s_output->clear();
    EncodedLineWriter writer(*s_output);
    SerializeCompact(*written, writer);
    writer.Flush();
    s_output->put('\n');
    s_output->flush();
}

void Console::WriteLine(const std::string& text) {
    std::lock_guard<std::mutex> guard(s_lock);
    // A stream left failed by one line must not swallow every later line.
    s_output->clear();
    s_output->write(text.data(), static_cast<std::streamsize>(text.size()));
    s_output->put('\n');
    s_output->flush();
}

void Console::WriteLine(const String& text) {
    WriteLine(text.ToUtf8());
}

void Console::SetOutput(std::ostream* output) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_output = output;
}

// Only a DescriptorOutput can give up a line it waits to write.
void Console::GiveUpWritingAt(std::chrono::steady_clock::time_point deadline) {
    if (auto* output = dynamic_cast<DescriptorOutput*>(s_output)) {
        output->GiveUpAt(deadline);
    }
}

void Console::FillResponse(picojson::object& answer, std::uint64_t id, std::int64_t code) {
    answer["ID"] = picojson::value(static_cast<double>(id));
    answer["returnCode"] = picojson::value(static_cast<double>(code));
}

void Console::FillResponse(picojson::object& answer, std::uint64_t id, const String& methodName,
                           std::int64_t code) {
    FillResponse(answer, id, code);
    answer["methodName"] = picojson::value(static_cast<std::string>(methodName));
}

void Console::FillResponse(picojson::object& answer, std::uint64_t id, const String& methodName,
                           std::int64_t code, const String& queueName) {
    FillResponse(answer, id, methodName, code);
    answer["queueName"] = picojson::value(static_cast<std::string>(queueName));
}

void Console::FillResponse(picojson::object& answer, std::uint64_t id, const String& methodName,
                           std::int64_t code, const String& queueName,
                           const picojson::value& result) {
    FillResponse(answer, id, methodName, code, queueName);
    answer["result"] = result;
}

// An answer or event that memory cannot hold is dropped as Post drops a
// value, with one log line under the builder's name; a text the codec
// refuses still raises.
template <class Build>
void Console::BuildAndPost(const char* function, int line, Build build) {
    try {
        Post(build());
    } catch (const std::bad_alloc& error) {
        try {
            Logger::Write(function, line, DescribeMemoryError(error));
        } catch (...) {
            // memory too short even for the log line's text
        }
    }
}

void Console::Response(std::uint64_t id, std::int64_t code) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object answer;
        FillResponse(answer, id, code);
        return picojson::value(std::move(answer));
    });
}

void Console::Response(std::uint64_t id, const String& methodName, std::int64_t code) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object answer;
        FillResponse(answer, id, methodName, code);
        return picojson::value(std::move(answer));
    });
}

void Console::Response(std::uint64_t id, const String& methodName, std::int64_t code,
                       const String& queueName) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object answer;
        FillResponse(answer, id, methodName, code, queueName);
        return picojson::value(std::move(answer));
    });
}

void Console::Response(std::uint64_t id, const String& methodName, std::int64_t code,
                       const String& queueName, const picojson::object& result) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object answer;
        FillResponse(answer, id, methodName, code, queueName, picojson::value(result));
        return picojson::value(std::move(answer));
    });
}

void Console::Response(std::uint64_t id, const String& methodName, std::int64_t code,
                       const String& queueName, const picojson::array& result) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object answer;
        FillResponse(answer, id, methodName, code, queueName, picojson::value(result));
        return picojson::value(std::move(answer));
    });
}

void Console::Response(const String& id, std::int64_t code) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object answer;
        answer["ID"] = picojson::value(static_cast<std::string>(id));
        answer["returnCode"] = picojson::value(static_cast<double>(code));
        return picojson::value(std::move(answer));
    });
}

void Console::Response(const String& id, const String& methodName, std::int64_t code) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object answer;
        answer["ID"] = picojson::value(static_cast<std::string>(id));
        answer["methodName"] = picojson::value(static_cast<std::string>(methodName));
        answer["returnCode"] = picojson::value(static_cast<double>(code));
        return picojson::value(std::move(answer));
    });
}

void Console::Event(const String& eventName) {
    BuildAndPost(__func__, __LINE__, [&] {
        picojson::object event;
        event["eventName"] = picojson::value(static_cast<std::string>(eventName));
        return picojson::value(std::move(event));
    });
}

void Console::Event(const String& eventName, const String& queueName,
                    const picojson::object& data) {
    BuildAndPost(__func__, __LINE__,
                 [&] { return MakeEvent(eventName, queueName, picojson::value(data)); });
}

void Console::Event(const String& eventName, const String& queueName, const picojson::array& data) {
    BuildAndPost(__func__, __LINE__,
                 [&] { return MakeEvent(eventName, queueName, picojson::value(data)); });
}

picojson::value Console::MakeEvent(const String& eventName, const String& queueName,
                                   picojson::value data) {
    picojson::object event;
    event["data"] = std::move(data);
    event["eventName"] = picojson::value(static_cast<std::string>(eventName));
    event["queueName"] = picojson::value(static_cast<std::string>(queueName));
    return picojson::value(std::move(event));
}

}  // namespace orvik
