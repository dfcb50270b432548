// Monitoring sessions driven pass by pass: a scripted control object through
// the factory's hook and a clock whose waits end only when the test ticks.
#include "control/pseudo_printer.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "control/monitoring_clock.h"
#include "control/printer_control_factory.h"
#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "formats/status_reply.h"
#include "formats/tests/status_reply_builder.h"
#include "foundation/console.h"
#include "foundation/tests/allocation_meter.h"
#include "foundation/tests/capture_stream.h"

namespace {

using namespace std::chrono_literals;
using OVLumo::PrinterControl;

// 8 << 20 is 8,388,608 bytes. The create hook allocates a vector of this size and the short-memory
// test gives the same number to LargeAllocationFailure, so the two uses have to stay in step.
constexpr size_t kCannotHold = 8 << 20;

// What the printer answers; read by every control object the hook makes.
struct Script {
    // The fields are atomic because the test changes them while a session runs on its own thread.
    // Tests set them while the session stands in a wait, so the next pass sees the new values as a
    // whole.
    std::atomic<int> attributes{PrinterControl::ATTRIBUTE_USB |
                                PrinterControl::ATTRIBUTE_MONITORING};
    std::atomic<int> statusByte{4};
    // Returned by GetStatus after the reply has been filled, so a failing read still carries the
    // scripted status byte.
    std::atomic<long> statusResult{0};
    std::atomic<long> mediaResult{0};
    std::atomic<int> counter{1};
    std::atomic<int> statusReads{0};
    std::atomic<int> mediaReads{0};
    std::atomic<bool> throwOnCreate{false};
    std::atomic<bool> largeOnCreate{false};  // makes an allocation memory cannot hold
    std::atomic<int> bank{0};                // 0: the reply names no bank
    // GetStatus sends this as two bytes, low byte first, which gives a range of 1 to 65535; 0
    // leaves the field out of the reply.
    std::atomic<int> operationTime{0};       // field 12
    std::atomic<bool> warning{false};        // field 4 lists one warning
};

class ScriptedControl : public controlfakes::TestPrinterControl {
public:
    // Keeps a reference to the fixture's script rather than a copy. Counters and answers therefore
    // carry over from one control object to the next, and the script has to outlive them all.
    ScriptedControl(const orvik::String& key, Script& script)
        : TestPrinterControl(key, defer_open), script(script) {}

    int UpdateAttributes() override {
        // Clearing all bits first lets an attribute disappear again: once the script holds USB
        // alone, an earlier MONITORING bit would otherwise stay set.
        ClearAttribute(~0);
        SetAttribute(script.attributes);
        // as the real objects do, the capability learnt from the firmware
        if (GetPrinterControlInfo()->IsAdvancedMediaSettings()) {
            SetAttribute(ATTRIBUTE_ADVANCED_MEDIA_SETTINGS);
        }
        return GetAttributes();
    }
    bool Open() override { return true; }
    long GetMediaUpdatedCounts(std::vector<int>& counts) override {
        // The list has one entry, so the printer appears to hold a single medium. GetMedia reports
        // the same counter as updatedCount, which keeps both answers consistent.
        counts = {script.counter};
        return 0;
    }
    long GetMedia(int number, picojson::object& out, std::vector<unsigned char>*, bool) override {
        // Counted before the result is known, so failed reads count too. The object is filled even
        // when mediaResult is an error, which means the caller has to go by the return value.
        ++script.mediaReads;
        out["No"] = picojson::value(static_cast<double>(number));
        out["updatedCount"] = picojson::value(static_cast<double>(script.counter));
        out["version"] = picojson::value(1.0);
        return script.mediaResult;
    }
    long GetFirmVersion(orvik::String& out) override {
        out = "F1.00";
        return 0;
    }
    long GetAllDefaultMediaSettings(std::vector<picojson::value>&) override { return 0; }
    long GetStatus(StatusReply& reply) override {
        ++script.statusReads;
        StatusReplyBuilder builder;
        builder.Field(1, {static_cast<unsigned char>(script.statusByte)});
        const int operationTime = script.operationTime;
        // A time of 5 goes out as the bytes 5 and 0, a time of 300 as 44 and 1.
        if (operationTime != 0) {
            builder.Field(12, {static_cast<unsigned char>(operationTime & 0xFF),
                               static_cast<unsigned char>(operationTime >> 8)});
        }
        if (script.warning) {
            builder.Field(4, {0x10});
        }
        builder.Fill(reply);
        reply.SetCurrentBank(script.bank);
        reply.SetAttributes(GetAttributes());
        return script.statusResult;
    }

private:
    Script& script;
};

// Every wait ends only when the test ticks, or at once on stop.
class SteppedClock : public MonitoringClock {
public:
    // Time stands still unless a test sets elapsed: with 30 it reads one hour and 30 seconds,
    // however long the test really takes. Durations in events are therefore exact numbers.
    TimePoint Now() override { return TimePoint(1h) + std::chrono::seconds(elapsed.load()); }
    // Gives up the caller's lock for the length of the wait, as a condition variable would, so
    // that other calls on the session can get in. The condition variable passed in is not used;
    // stopped is polled instead.
    void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                 std::chrono::milliseconds duration,
                 const std::function<bool()>& stopped) override {
        lock.unlock();
        {
            std::unique_lock<std::mutex> guard(mutex);
            // Tick and WaitForFirstWait recognise a finished pass by the growth of this list, so
            // the entry has to be added before the thread starts to wait. Entries are never
            // removed.
            waits.push_back(duration);
            ++waiting;
            changed.notify_all();
            // A stop signals the caller's condition variable, not this one, hence the 1 ms
            // timeout: both a tick and a stop are noticed at the next poll.
            while (ticks == 0 && !stopped()) {
                changed.wait_for(guard, 1ms);
            }
            // Uses up one tick. A wait ended by stop may find none, and the count must not drop
            // below 0, or the next tick would be swallowed.
            ticks = ticks > 0 ? ticks - 1 : 0;
            --waiting;
        }
        // Taken again after the clock's mutex has been released, so this thread never blocks on
        // the caller's lock while holding the clock's. The caller gets its lock back held.
        lock.lock();
    }
    // Lets one waiting pass through and waits until the next pass waits.
    bool Tick() {
        // The size is noted under the same mutex that guards the tick, so the next wait cannot
        // slip in between. With one wait recorded, the tick frees it, the pass runs, and the
        // second entry makes this return true; after 5 seconds without one it returns false. Call
        // WaitForFirstWait before the first Tick, since otherwise the first wait itself would
        // count as the next one.
        std::unique_lock<std::mutex> guard(mutex);
        const size_t before = waits.size();
        ++ticks;
        return changed.wait_for(guard, 5s, [&] { return waits.size() > before; });
    }
    // Once this returns true the first pass is over and the session stands still until a tick or a
    // stop, so a test can check counters and change the script without racing it. A wait recorded
    // before the call is found too.
    bool WaitForFirstWait() {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, 5s, [&] { return !waits.empty(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::milliseconds> waits;
    int ticks = 0;
    int waiting = 0;
    std::atomic<int> elapsed{0};  // seconds the test moved the clock on
};

class PseudoPrinterTest : public ::testing::Test {
protected:
    // Clock, hook and output are all in place before a test can start a session, so no pass meets
    // the real clock or a real control object.
    void SetUp() override {
        MonitoringClock::Install(&clock);
        PrinterControlFactory::SetCreateHook(
            [this](const orvik::String& key, bool, bool) -> PrinterControl* {
                // The flags are read at each creation, so a test can let one pass fail and the
                // next succeed by changing them between ticks.
                if (script.throwOnCreate) {
                    throw std::runtime_error("scripted");
                }
                if (script.largeOnCreate) {
                    // Created for its allocation alone; it is freed at the end of the block when
                    // memory does suffice.
                    const std::vector<char> large(kCannotHold);
                }
                return new ScriptedControl(key, script);
            });
        orvik::Console::SetOutput(&output);
        orvik::Console::Start();
    }
    // Sessions end first because their passes use the clock, the hook, the script and the output,
    // which are members of this fixture. The console is stopped before its output is switched back
    // to std::cout, and the hook and clock are removed last.
    void TearDown() override {
        PseudoPrinter::EndAll();
        orvik::Console::Stop();
        orvik::Console::SetOutput(&std::cout);
        PrinterControlFactory::SetCreateHook(nullptr);
        MonitoringClock::Install(nullptr);
    }

    // The events written once there are count lines: UpdateStatus with
    // "raw" and the status byte of a converted reply, or the made-up status;
    // EndUpdate and UpdateCurrentBank with their number.
    std::vector<std::string> Events(size_t count) {
        // A timeout is recorded as a failure but does not leave the function. The result holds all
        // lines written so far, which can be fewer or more than count, so callers that take back()
        // rely on no later event having arrived.
        EXPECT_TRUE(output.WaitForLines(count, 5s));
        std::vector<std::string> events;
        for (const std::string& line : output.Lines()) {
            picojson::value value;
            // Each output line is one percent-encoded JSON object, so it is decoded before it is
            // parsed.
            picojson::parse(value, PercentDecode(line));
            const auto& object = value.get<picojson::object>();
            std::string text = object.at("eventName").get<std::string>();
            const auto& data = object.at("data");
            // Only a status converted from a reply has statusRaw. Status byte 4 thus becomes
            // "UpdateStatus:raw4", while the made-up status with value 4 becomes "UpdateStatus:4".
            if (text == "UpdateStatus" && data.contains("statusRaw")) {
                text += ":raw" + data.get("statusRaw").to_str();
            } else if (text == "UpdateStatus") {
                text += ":" + data.get("status").to_str();
            } else if (text == "EndUpdate") {
                text += ":" + data.get("returnCode").to_str();
            } else if (text == "UpdateCurrentBank") {
                text += ":" + data.get("bankNo").to_str();
            }
            events.push_back(text);
        }
        return events;
    }

    controlfakes::FakeBridge bridge;
    Script script;
    SteppedClock clock;
    CaptureStream output;
    const std::string key = controltest::KeyOf("session");
};

// The first pass accounts for four events: the made-up status, the media, the firmware version and
// the converted status. The pass with an unchanged status adds none, and the change from 4 to 3
// adds the fifth.
TEST_F(PseudoPrinterTest, FirstPassAnnouncesThenReportsOnlyChanges) {
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    EXPECT_EQ(clock.waits.front(), 10000ms);
    ASSERT_TRUE(clock.Tick());  // same status: nothing new
    script.statusByte = 3;
    ASSERT_TRUE(clock.Tick());
    const std::vector<std::string> expected = {"UpdateStatus:4", "UpdateMedia", "UpdateFirmVersion",
                                               "UpdateStatus:raw4", "UpdateStatus:raw3"};
    EXPECT_EQ(Events(expected.size()), expected);
    EXPECT_EQ(script.mediaReads, 1);  // the counter never changed after the first pass
}

TEST_F(PseudoPrinterTest, SessionResultCodes) {
    // Without a session the calls differ: a status request gives 19, an update 33, and ending
    // gives 0.
    EXPECT_EQ(PseudoPrinter::NotifyStatus(key), 19);
    EXPECT_EQ(PseudoPrinter::Update(key, true), 33);
    EXPECT_EQ(PseudoPrinter::End(key), 0);  // no session: 0, no event
    EXPECT_FALSE(PseudoPrinter::IsMonitoring(key));

    ASSERT_EQ(PseudoPrinter::Start(key, "SN-1"), 0);
    // A second Start is refused with 27, yet it still replaces the stored serial number, as the
    // next check shows.
    EXPECT_EQ(PseudoPrinter::Start(key, "SN-2"), 27);
    EXPECT_EQ(PrinterControl::GetInfo(key)->GetSerialNumber(), orvik::String("SN-2"));
    EXPECT_TRUE(PseudoPrinter::IsMonitoring(key));
    ASSERT_TRUE(clock.WaitForFirstWait());
    EXPECT_EQ(PseudoPrinter::Update(key, true), 0);
    // The session is held in its wait because nobody ticks, so the first update is still pending
    // and the second is refused with 35.
    EXPECT_EQ(PseudoPrinter::Update(key, true), 35);
    // EndPrinter before the update's pass owes it "EndUpdate" 19.
    EXPECT_EQ(PseudoPrinter::End(key), 0);
    EXPECT_FALSE(PseudoPrinter::IsMonitoring(key));
    // Four events of the first pass plus the one that closes the pending update make five.
    const std::vector<std::string> events = Events(5);
    EXPECT_EQ(events.back(), "EndUpdate:19");
}

TEST_F(PseudoPrinterTest, StatusRequestsAnswerFromTheStoredStatusOrWakeThePass) {
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    // The first pass has read the status already, so the later checks compare against this number
    // instead of 0.
    const int readsAfterFirstPass = script.statusReads;
    // "monitoring" stored: the stored status, no printer traffic
    EXPECT_EQ(PseudoPrinter::NotifyStatus(key), 0);
    EXPECT_EQ(Events(5).back(), "UpdateStatus:raw4");
    EXPECT_EQ(script.statusReads, readsAfterFirstPass);

    // without "monitoring", a request wakes the pass, which answers the update
    script.attributes = PrinterControl::ATTRIBUTE_USB;
    ASSERT_TRUE(clock.Tick());  // the attribute change is reported from a copy
    EXPECT_EQ(script.statusReads, readsAfterFirstPass);
    EXPECT_EQ(PseudoPrinter::Update(key, false), 0);
    EXPECT_EQ(PseudoPrinter::NotifyStatus(key), 0);  // refused inside with 35
    // The update and the status request share this pass: one read answers both. Five events so
    // far, one for the attribute change and "EndUpdate:0" make seven.
    ASSERT_TRUE(clock.Tick());
    EXPECT_EQ(script.statusReads, readsAfterFirstPass + 1);
    EXPECT_EQ(Events(7).back(), "EndUpdate:0");
}

TEST_F(PseudoPrinterTest, FailedMediaReadIsRetriedWithoutRepeatingTheFirstPass) {
    // The first pass goes on past the failed media read and leaves out UpdateMedia. The counter
    // stays at 1 throughout, so the second read can only come from the retry, and the retry brings
    // neither the made-up status nor the firmware version again.
    script.mediaResult = OVLumo::RESULT_PRINTER_BUSY;
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    script.mediaResult = 0;
    ASSERT_TRUE(clock.Tick());
    const std::vector<std::string> expected = {"UpdateStatus:4", "UpdateFirmVersion",
                                               "UpdateStatus:raw4", "UpdateMedia"};
    EXPECT_EQ(Events(expected.size()), expected);
    EXPECT_EQ(script.mediaReads, 2);
}

TEST_F(PseudoPrinterTest, InUseRepublishesTheStoredStatusAsBusy) {
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    // The reply still carries status byte 4 here; what changes is the result code. The event keeps
    // statusRaw 4 while its status becomes 2.
    script.statusResult = OVLumo::RESULT_PORT_IN_USE;
    ASSERT_TRUE(clock.Tick());
    ASSERT_EQ(Events(5).back(), "UpdateStatus:raw4");
    picojson::value last;
    picojson::parse(last, PercentDecode(output.Lines().back()));
    EXPECT_EQ(last.get("data").get("status").to_str(), "2");
}

TEST_F(PseudoPrinterTest, InUseWithWarningsRepublishesAsBusyWithWarnings) {
    script.warning = true;
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    script.statusResult = OVLumo::RESULT_PORT_IN_USE;
    ASSERT_TRUE(clock.Tick());
    ASSERT_EQ(Events(5).back(), "UpdateStatus:raw4");
    picojson::value last;
    picojson::parse(last, PercentDecode(output.Lines().back()));
    // The warning adds 100 to the busy status: 2 without it, 102 with it.
    EXPECT_EQ(last.get("data").get("status").to_str(), "102");
}

TEST_F(PseudoPrinterTest, BankReportedByThePrinterIsKeptWhenAReplyNamesNone) {
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    // Each new bank number gives two events, the bank itself and then a status. Going 3, 0, 2
    // yields four events after the first pass's four, since the 0 adds nothing.
    script.bank = 3;
    ASSERT_TRUE(clock.Tick());
    script.bank = 0;  // no bank in the reply: the stored one stands, nothing changes
    ASSERT_TRUE(clock.Tick());
    script.bank = 2;
    ASSERT_TRUE(clock.Tick());
    const std::vector<std::string> expected = {
        "UpdateStatus:4",      "UpdateMedia",       "UpdateFirmVersion",   "UpdateStatus:raw4",
        "UpdateCurrentBank:3", "UpdateStatus:raw4", "UpdateCurrentBank:2", "UpdateStatus:raw4"};
    EXPECT_EQ(Events(expected.size()), expected);
    // Waits briefly for a ninth line, because comparing the first eight alone would not notice a
    // late extra event.
    EXPECT_FALSE(output.WaitForLines(expected.size() + 1, 50ms));
    picojson::value last;
    picojson::parse(last, PercentDecode(output.Lines().back()));
    EXPECT_EQ(last.get("data").get("currentBank").to_str(), "2");
}

TEST_F(PseudoPrinterTest, CleaningTimeCountsFromEnteringStatusSevenToLeavingIt) {
    script.operationTime = 5;
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    script.statusByte = 7;
    ASSERT_TRUE(clock.Tick());  // entering: 0
    // The status stays 7, so the elapsed time alone causes this event. The clock reads 0 on
    // entering, then 30, then 42 on leaving, which gives "7:0", "7:30" and "4:42".
    clock.elapsed = 30;
    ASSERT_TRUE(clock.Tick());  // lasting: the seconds since
    clock.elapsed = 42;
    script.statusByte = 4;
    ASSERT_TRUE(clock.Tick());  // leaving: the seconds it lasted
    ASSERT_TRUE(output.WaitForLines(7, 5s));
    std::vector<std::string> current;
    for (const std::string& line : output.Lines()) {
        picojson::value event;
        picojson::parse(event, PercentDecode(line));
        const picojson::value& data = event.get("data");
        // Other events carry different data, and picojson's contains may only be asked of an
        // object, so the type is tested first.
        if (data.is<picojson::object>() && data.contains("statusRaw") &&
            data.contains("cleaningInfo")) {
            current.push_back(data.get("statusRaw").to_str() + ":" +
                              data.get("cleaningInfo").get("current").to_str());
        }
    }
    EXPECT_EQ(current, (std::vector<std::string>{"4:0", "7:0", "7:30", "4:42"}));
}

TEST_F(PseudoPrinterTest, SerialNumberThatCannotBeStoredStartsNoSession) {
    script.throwOnCreate = true;
    // The hook's exception reaches the caller of Start instead of being caught in a pass, and no
    // session may be left registered behind it.
    EXPECT_THROW(PseudoPrinter::Start(key, "SN"), std::runtime_error);
    EXPECT_FALSE(PseudoPrinter::IsMonitoring(key));
}

TEST_F(PseudoPrinterTest, ExceptionInAPassPausesTenSecondsAndStopEndsThePause) {
    script.throwOnCreate = true;
    ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
    ASSERT_TRUE(clock.WaitForFirstWait());
    // The failed pass goes to the same clock for its pause, so the wait is recorded like a normal
    // one. No status was read because the control object never came into being.
    EXPECT_EQ(clock.waits.front(), 10000ms);
    EXPECT_EQ(script.statusReads, 0);
    // No tick is given: End has to finish through the stopped check in the middle of the pause.
    EXPECT_EQ(PseudoPrinter::End(key), 0);
    EXPECT_TRUE(output.Lines().empty());
}

// A pass that memory fails, and then the log line about it: the session
// goes on with its next pass.
TEST_F(PseudoPrinterTest, APassFailedByShortMemoryEndsNothing) {
    // the test clock's own note of the wait must not need memory
    clock.waits.reserve(16);
    script.largeOnCreate = true;
    {
        // Allocations fail for as long as this object lives. WaitForFirstWait inside the block
        // makes sure the failing pass has reached its pause before memory is restored.
        const orvik_test::LargeAllocationFailure shortMemory(kCannotHold, true);
        ASSERT_EQ(PseudoPrinter::Start(key, ""), 0);
        ASSERT_TRUE(clock.WaitForFirstWait());
        // the pass's allocation, then the log line's text
        EXPECT_GE(shortMemory.Failed(), 2u);
    }
    script.largeOnCreate = false;
    ASSERT_TRUE(clock.Tick());
    const std::vector<std::string> events = Events(1);
    ASSERT_FALSE(events.empty());
    // The announcement comes first after the recovery, so the failed pass had written no event and
    // had not counted as the first pass.
    EXPECT_EQ(events.front(), "UpdateStatus:4");
}

}  // namespace
