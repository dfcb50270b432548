// Control objects on several threads: one printer's objects take turns and
// their commands never interleave, other printers go on meanwhile, and the
// registries stand concurrent first use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "control/printer_control.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "formats/status_reply.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::SentCommand;
using controlfakes::TestPrinterControl;
using controltest::Bytes;
using controltest::KeyOf;
using controltest::StatusBytes;
using OVLumo::PrinterCommand;
using OVLumo::PrinterControl;

// Bounds only the waits that should end soon. It is generous so that a slow machine is not
// mistaken for a blocked thread.
const auto kWaitLimit = std::chrono::seconds(10);

// All threads of a test share this one bridge, so each test joins its threads or waits for its
// futures before the fixture goes away.
class ThreadsTest : public ::testing::Test {
protected:
    std::string AddPrinter(const std::string& suffix) {
        const std::string key = KeyOf(suffix);
        bridge.Printer(key).status = StatusBytes(4);
        bridge.Printer(key).network = true;  // no cross-process lock in the way
        bridge.Printer(key).ipAddress = "127.0.0.8";
        return key;
    }

    FakeBridge bridge;
};

// Each thread makes one object, which holds the printer for its whole life, and sends 20 commands
// that carry the thread's number. The record must then consist of unbroken runs of 20.
TEST_F(ThreadsTest, SecondObjectWaitsAndCommandsNeverInterleave) {
    const std::string key = AddPrinter("a");
    const int kObjects = 4;
    const int kCommands = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kObjects; ++t) {
        threads.emplace_back([&key, t] {
            TestPrinterControl control(key);
            for (int i = 0; i < kCommands; ++i) {
                control.SendWithoutCheck(
                    PrinterCommand(Bytes{'T', 'T', static_cast<unsigned char>(t)}));
                // Gives the other threads a chance to push in between two sends, which they could
                // do if the printer were held per command and not per object.
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<SentCommand> sent = bridge.Sent(key);
    // Exactly 4 * 20 = 80 records also means that opening and closing the objects sent nothing.
    ASSERT_EQ(sent.size(), static_cast<size_t>(kObjects * kCommands));
    // Runs start at 0, 20, 40 and 60, and each entry is compared with the first of its run. Which
    // thread comes first is left open, so the test expects no particular number there.
    for (size_t i = 0; i < sent.size(); i += kCommands) {
        for (int j = 1; j < kCommands; ++j) {
            EXPECT_EQ(sent[i + j].bytes, sent[i].bytes) << "object's run broken at " << i + j;
        }
    }
}

TEST_F(ThreadsTest, ConstructorWaitsForTheObjectBeforeIt) {
    const std::string key = AddPrinter("a");
    std::atomic<bool> secondMade{false};
    // Declared outside the block on purpose. The destructor of a future from std::async waits for
    // its task, and inside the block it could do so while the first object still holds the
    // printer, which would never end.
    std::future<void> second;
    {
        TestPrinterControl first(key);
        second = std::async(std::launch::async, [&key, &secondMade] {
            TestPrinterControl control(key);
            secondMade = true;
        });
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        EXPECT_FALSE(secondMade);
    }
    // The first object ended with the block above, and that alone lets the second constructor go
    // on.
    ASSERT_EQ(second.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(secondMade);
}

TEST_F(ThreadsTest, OtherPrintersGoOnWhileOneIsBlockedInTheBridge) {
    const std::string blocked = AddPrinter("blocked");
    const std::string free = AddPrinter("free");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bridge.Printer(blocked).onSend = [&entered, released](const SentCommand&) {
        // A promise can be set only once, so the test may send just one command to the blocked
        // printer; a second would raise here.
        entered.set_value();
        released.wait();
    };

    std::future<long> stuck = std::async(std::launch::async, [&blocked] {
        TestPrinterControl control(blocked);
        return control.SendWithoutCheck(PrinterCommand(Bytes{'B', 'B'}));
    });
    // Waits until the first thread really is inside the bridge. Without this the other printer
    // might finish before anything was blocked, and the test would prove nothing.
    ASSERT_EQ(entered.get_future().wait_for(kWaitLimit), std::future_status::ready);

    std::future<long> other = std::async(std::launch::async, [&free] {
        TestPrinterControl control(free);
        return control.SendWithoutCheck(PrinterCommand(Bytes{'F', 'F'}));
    });
    // This must not be an ASSERT: returning before release is set would leave the destructor of
    // stuck waiting for a task that itself waits for release.
    EXPECT_EQ(other.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);

    release.set_value();
    ASSERT_EQ(stuck.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(stuck.get(), 0);
}

// A converter that registers another printer's converter while it runs.
long RegisteringConverter(const StatusReply& reply, picojson::object& out) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Reaches into the cache registry from inside a converter. The call can return only if the
    // converter runs without a lock that GetInfo needs.
    PrinterControl::GetInfo(std::string(test->name()) + " registered");
    out["registering"] = picojson::value(true);
    return PrinterControl::Status2JSON(reply, out);
}

TEST_F(ThreadsTest, RegistriesStandConcurrentFirstUse) {
    const int kThreads = 8;
    const std::string key = AddPrinter("converted");
    // Sized in advance, so each thread writes only its own element and the vectors need no lock.
    // The -1 in results marks a thread that never got an answer.
    std::vector<PrinterControl::PrinterControlInfo*> infos(kThreads, nullptr);
    std::vector<long> results(kThreads, -1);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            infos[t] = PrinterControl::GetInfo(KeyOf("shared"));
            // Even threads register a converter while odd ones look for one and find none, so
            // reads and writes of the registry meet. The deferred object is there only to call
            // SetStatus2JsonFunc; both paths must end in 0.
            if (t % 2 == 0) {
                TestPrinterControl control(key, PrinterControl::defer_open);
                control.SetStatus2JsonFunc(KeyOf("other " + std::to_string(t)),
                                           RegisteringConverter);
            }
            StatusReply reply;
            picojson::object out;
            results[t] =
                PrinterControl::ConvertStatus2JSON(KeyOf("other " + std::to_string(t)), reply, out);
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // If two threads had each made an entry on first use, their pointers would differ.
        EXPECT_EQ(infos[t], infos[0]);
        EXPECT_EQ(results[t], 0);
    }
}

}  // namespace
