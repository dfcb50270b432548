// Service-data threads beside other work: downloads on two printers while a
// request holds one of them, and downloads still running at stop.
#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "control/control_pause.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/ov_ptr.h"
#include "foundation/tests/allocation_meter.h"
#include "service/printer_process.h"
#include "service/tests/service_data_fixture.h"

namespace {

using namespace servicedatatest;
using ServiceDataThreadsTest = ServiceDataFixture;

bool Completed(const std::vector<Event>& events) {
    return !events.empty() && events.back().data.at("isCompleted").get<bool>();
}

TEST_F(ServiceDataThreadsTest, ChunksOfTwoPrintersTakeTurnsWithARequest) {
    controlfakes::RecordedPauses pauses;
    const Bytes first = Seeded(3000, 1);
    const Bytes second = Seeded(2000, 2);
    const std::string held = Printer("held", Serve(first, 500));
    const std::string free = Printer("free", Serve(second, 500));
    {
        // A request's control object holds the first printer.
        ovstd::ov_ptr<OVLumo::PrinterControl> request(MakeControl(held));
        EXPECT_EQ(PrinterProcess::GetServiceDataBase64({"1", "GetServiceDataBase64", held}), 0);
        EXPECT_EQ(PrinterProcess::GetServiceDataBase64({"2", "GetServiceDataBase64", free}), 0);
        ASSERT_TRUE(WaitForCompletion(free));
        EXPECT_TRUE(Events(held).empty());
    }
    ASSERT_TRUE(WaitForCompletion(held));
    for (const auto& [key, data] : {std::make_pair(held, first), std::make_pair(free, second)}) {
        Bytes stream;
        for (const Event& event : Events(key)) {
            EXPECT_EQ(event.data.at("returnCode").get<double>(), 0);
            stream.insert(stream.end(), event.bytes.begin(), event.bytes.end());
        }
        ASSERT_EQ(stream.size(), 65568u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), stream.begin())) << key;
    }
}

// Long enough that no download ends before the test stops it.
void SleepLonger(int) {
    std::this_thread::sleep_for(20ms);
}

TEST_F(ServiceDataThreadsTest, StopEndsEveryDownloadAndNothingFollows) {
    const OVLumo::PauseFunction previous = OVLumo::SetPauseFunction(SleepLonger);
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        keys.push_back(Printer("p" + std::to_string(i), Serve(Seeded(100, i), 60)));
        EXPECT_EQ(PrinterProcess::GetServiceDataBase64({"1", "GetServiceDataBase64", keys.back()}),
                  0);
    }
    // Each download is into its trailer: 258 pieces, 20 ms each.
    for (const std::string& key : keys) {
        for (int i = 0; i < 500 && Events(key).size() < 5; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    PrinterProcess::JoinServiceDataThreads();
    std::map<std::string, size_t> atStop;
    for (const std::string& key : keys) {
        const std::vector<Event> events = Events(key);
        EXPECT_FALSE(Completed(events)) << key;
        atStop[key] = events.size();
    }
    std::this_thread::sleep_for(50ms);
    for (const std::string& key : keys) {
        EXPECT_EQ(Events(key).size(), atStop[key]) << key;
    }
    OVLumo::SetPauseFunction(previous);
}

// Memory may run out at any allocation of the start: the request then fails
// as a handler that raised, and no thread is left that nothing owns.
TEST_F(ServiceDataThreadsTest, AStartThatRunsOutOfMemoryLeavesNoThreadBehind) {
    const OVLumo::PauseFunction previous = OVLumo::SetPauseFunction(SleepLonger);
    const std::string key = Printer("p", Serve(Seeded(100, 1), 60));
    size_t failed = 0;
    for (size_t count = 0;; ++count) {
        orvik_test::FailAllocationAfter(count);
        try {
            PrinterProcess::GetServiceDataBase64({"1", "GetServiceDataBase64", key});
        } catch (const std::bad_alloc&) {
            ++failed;
        }
        if (orvik_test::CancelAllocationFailure()) {
            break;
        }
    }
    PrinterProcess::JoinServiceDataThreads();
    EXPECT_GT(failed, 0u);
    OVLumo::SetPauseFunction(previous);
}

}  // namespace
