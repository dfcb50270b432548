// Scripted control objects behind the factory and a captured output channel
// for the service-data stream's tests.
#pragma once

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control/printer_control_factory.h"
#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/base64.h"
#include "foundation/console.h"
#include "service/printer_process.h"
#include "foundation/tests/capture_stream.h"

namespace servicedatatest {

using namespace std::chrono_literals;
using controltest::KeyOf;
using Bytes = std::vector<char>;

// What GetServiceDataBase64 of a printer answers, by offset.
using Script = std::function<long(int offset, int& length, int& total, std::string& out)>;

// Stands in for real printers so that downloads run against scripted answers and their console
// output can be read back. A test registers a script with Printer(); the create hook set in
// SetUp() then makes a ScriptedControl for that key, and its reads call the script. Events travel
// as console lines into output, where Written() and Events() parse them. The hook may run on
// download threads, so scripts is guarded by scriptsLock, and TearDown() joins those threads
// before it takes anything else down.
class ScriptedControl : public controlfakes::TestPrinterControl {
public:
    ScriptedControl(const orvik::String& key, Script script)
        : TestPrinterControl(key), script(std::move(script)) {}
    long GetServiceDataBase64(int offset, int& length, int& total, std::string& out) override {
        // Outputs are reset first, so a script that only returns an error code leaves a zero
        // length, a zero total and no text.
        length = 0;
        total = 0;
        out.clear();
        return script(offset, length, total, out);
    }

private:
    Script script;
};

// The byte at i is i * 31 + seed modulo 256, so seed 3 gives 3, 34, 65. Since 31 is odd, the
// pattern repeats only after 256 bytes.
inline Bytes Seeded(size_t size, unsigned seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return data;
}

// A printer that serves data in chunks of at most chunk bytes.
inline Script Serve(const Bytes& data, int chunk) {
    // The lambda holds its own copy of data, since a download thread may call it after the
    // caller's vector is gone.
    return [data, chunk](int offset, int& length, int& total, std::string& out) -> long {
        const int size = static_cast<int>(data.size());
        // An offset equal to size is still a success with length 0, which is how a printer with no
        // data answers its first read.
        if (offset > size) return OVLumo::RESULT_SEQUENCE_MISMATCH;
        total = size;
        // The last chunk is shorter: 1200 bytes in chunks of 481 give 481, 481 and 238.
        length = std::min(chunk, size - offset);
        unsigned count = static_cast<unsigned>(length);
        out =
            length == 0 ? std::string() : Base64Encode(data, static_cast<unsigned>(offset), &count);
        return OVLumo::RESULT_SUCCESS;
    };
}

// The same printer, with the read at one offset replaced.
inline Script ServeExcept(const Bytes& data, int chunk, int badOffset, Script bad) {
    Script good = Serve(data, chunk);
    return [=](int offset, int& length, int& total, std::string& out) {
        // The match is exact, so badOffset must be an offset the reader reaches, such as 400 for
        // the second read of 400-byte chunks.
        return offset == badOffset ? bad(offset, length, total, out)
                                   : good(offset, length, total, out);
    };
}

struct Event {
    std::string queue;
    picojson::object data;
    Bytes bytes;  // "bin" decoded
};

// A line that does not parse records a test failure and yields an empty object, so callers can go
// on with the rest.
inline picojson::object ParseLine(const std::string& line) {
    picojson::value value;
    const std::string error = picojson::parse(value, PercentDecode(line));
    EXPECT_EQ(error, "") << line;
    return value.is<picojson::object>() ? value.get<picojson::object>() : picojson::object();
}

class ServiceDataFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Lines left queued by an earlier test would otherwise end up in this test's output.
        ConsoleTestPeer::DiscardQueued();
        orvik::Console::SetOutput(&output);
        orvik::Console::Start();
        PrinterControlFactory::SetCreateHook(
            [this](const orvik::String& key, bool deferOpen, bool resetInfo) {
                EXPECT_FALSE(deferOpen);
                EXPECT_FALSE(resetInfo);
                return MakeControl(key);
            });
    }
    void TearDown() override {
        // Downloads use the hook, the scripts and the console, so their threads must end before
        // any of these is withdrawn.
        PrinterProcess::JoinServiceDataThreads();
        PrinterControlFactory::SetCreateHook(nullptr);
        orvik::Console::Stop();
        orvik::Console::SetOutput(&std::cout);
        ConsoleTestPeer::DiscardQueued();
    }

    // The caller owns the returned object. A key without a script raises, which a test can use to
    // make the factory fail.
    OVLumo::PrinterControl* MakeControl(const orvik::String& key) {
        Script script;
        {
            // The lock covers only the lookup and the copy, so a script runs without it and cannot
            // hold up another printer's lookup.
            std::lock_guard<std::mutex> guard(scriptsLock);
            const auto found = scripts.find(key.ToUtf8());
            if (found == scripts.end()) throw std::runtime_error("no script");
            script = found->second;
        }
        return new ScriptedControl(key, script);
    }

    std::string Printer(const std::string& name, Script script) {
        const std::string key = KeyOf(name);
        bridge.Printer(key);
        std::lock_guard<std::mutex> guard(scriptsLock);
        scripts[key] = std::move(script);
        return key;
    }

    // Every line written up to a marker posted now, so that everything
    // posted before the call is among them.
    std::vector<picojson::object> Written() {
        // The counter makes each marker new. The output is reread from its first line on every
        // call, and a repeated marker would end the reading too early.
        const std::string marker = "Drained" + std::to_string(++drains);
        orvik::Console::Event(marker);
        std::vector<picojson::object> lines;
        for (size_t seen = 0;;) {
            const std::vector<std::string> written = output.Lines();
            for (; seen < written.size(); ++seen) {
                lines.push_back(ParseLine(written[seen]));
                const auto name = lines.back().find("eventName");
                if (name != lines.back().end() && name->second.to_str() == marker) return lines;
            }
            if (!output.WaitForLines(written.size() + 1, 10s)) {
                ADD_FAILURE() << "the writer stopped before " << marker;
                return lines;
            }
        }
    }

    // The "PrinterServiceData" events of the key posted so far, in order.
    std::vector<Event> Events(const std::string& key) { return EventsOf(Written(), key); }

    static std::vector<Event> EventsOf(std::vector<picojson::object> lines,
                                       const std::string& key) {
        std::vector<Event> events;
        for (picojson::object& line : lines) {
            // operator[] adds a null for a missing name, which matches neither text; it also
            // changes the line, hence the parameter by value.
            if (line["eventName"].to_str() != "PrinterServiceData") continue;
            if (line["queueName"].to_str() != key) continue;
            Event event{key, line["data"].get<picojson::object>(), {}};
            if (event.data.count("bin")) Base64Decode(event.data["bin"].to_str(), event.bytes);
            events.push_back(event);
        }
        return events;
    }

    // Waits, within a bound, for the key's event with "isCompleted".
    bool WaitForCompletion(const std::string& key) {
        // There are 500 tries with 10 ms after each, so at least 5 seconds pass before the wait
        // gives up.
        for (int i = 0; i < 500; ++i) {
            const std::vector<Event> events = Events(key);
            if (!events.empty() && events.back().data.at("isCompleted").get<bool>()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    controlfakes::FakeBridge bridge;
    CaptureStream output;
    std::mutex scriptsLock;
    std::map<std::string, Script> scripts;
    int drains = 0;
};

}  // namespace servicedatatest
