// A verified media write holds its printer through its write and read-backs
// and no other printer: another printer's read completes meanwhile, and a
// second object for the same printer waits for the whole of it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "control/printer_control.h"
#include "control/tests/media_control_fixture.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::RecordedPauses;
using controlfakes::SentCommand;
using controltest::KeyOf;
using media_control_test::Bytes;
using media_control_test::DataCommands;
using media_control_test::IdleStatus;
using media_control_test::MediaRead;
using media_control_test::SignControl;

picojson::object Medium() {
    picojson::value value;
    picojson::parse(value, R"({"version":0,"No":3,"BaseMedia":1,"PlatenGap":2,
        "PreHeaterTemperature":30,"PlatenHeaterTemperature":40,"AfterHeaterTemperature":50,
        "DryTime":6,"DryFeed":7,"Blower":8,"Tension":9,"PaperSuction":10,"CarriageMovement":11,
        "PrintMultipleLayers":12,"MediaFeedSpeed":13,"PressureRollerLoad":14,"RemoveSkew":15,
        "PeriodicCLCycle":5,"MediaID":7,"MediaName":"Roll"})");
    return value.get<picojson::object>();
}

// A printer that stores the medium on the second read and answers every
// other read of media number 3.
void ScriptPrinter(FakeBridge& bridge, const std::string& key) {
    bridge.SetStatus(key, IdleStatus());
    Bytes command;
    Bytes record;
    MediaSettingsSign().Json2Command(0x4C, Medium(), command, &record);
    Bytes old = record;
    old[3] = 99;
    bridge.Reply(key, MediaRead(3, 0x00), media_test::HexRecordReply(old), 1);
    bridge.Reply(key, MediaRead(3, 0x00), media_test::HexRecordReply(record));
    bridge.Reply(key, MediaRead(3, 0x08), media_test::NotAvailableRecordReply({0x4C, 3, 8}));
    bridge.Reply(key, MediaRead(3, 0x80), media_test::TableReply(0x4C, 3, Bytes(224, 1)));
}

bool IsWrite(const SentCommand& sent) {
    return !sent.wantsReply && sent.bytes.size() > 8 && sent.bytes[8] == 0x1B;
}

// Holds the first media write in the bridge until released.
struct WriteGate {
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::once_flag once;

    void Hold(const SentCommand& sent) {
        if (!IsWrite(sent)) return;
        std::call_once(once, [this] {
            reached.set_value();
            released.wait();
        });
    }
};

TEST(MediaThreads, AnotherPrinterIsServedWhileAWriteIsHeld) {
    FakeBridge bridge;
    RecordedPauses pauses;
    const std::string held = KeyOf("held");
    const std::string other = KeyOf("other");
    ScriptPrinter(bridge, held);
    ScriptPrinter(bridge, other);
    WriteGate gate;
    bridge.Printer(held).onSend = [&gate](const SentCommand& sent) { gate.Hold(sent); };

    std::future<long> write = std::async(std::launch::async, [&held] {
        SignControl control(held);
        picojson::object out;
        return control.SetMedia(Medium(), out);
    });
    gate.reached.get_future().wait();
    {
        SignControl control(other);
        picojson::object out;
        EXPECT_EQ(0, control.GetMedia(3, out, nullptr, true));
    }
    gate.release.set_value();
    EXPECT_EQ(0, write.get());
}

TEST(MediaThreads, SecondObjectForThePrinterWaitsForTheReadBacks) {
    FakeBridge bridge;
    RecordedPauses pauses;
    const std::string key = KeyOf("printer");
    ScriptPrinter(bridge, key);
    WriteGate gate;
    bridge.Printer(key).onSend = [&gate](const SentCommand& sent) { gate.Hold(sent); };

    std::future<long> write = std::async(std::launch::async, [&key] {
        SignControl control(key);
        picojson::object out;
        return control.SetMedia(Medium(), out);
    });
    gate.reached.get_future().wait();
    std::future<long> init = std::async(std::launch::async, [&key] {
        SignControl control(key);
        return control.InitMedia(3);
    });
    // Give the second object time to reach the printer's lock.
    EXPECT_EQ(std::future_status::timeout, init.wait_for(std::chrono::milliseconds(50)));
    gate.release.set_value();
    EXPECT_EQ(0, write.get());
    EXPECT_EQ(0, init.get());

    const std::vector<Bytes> sent = DataCommands(bridge, key);
    ASSERT_EQ(6u, sent.size());
    // write, record, record, ExpandParam, table, then the other object's command
    EXPECT_EQ(0x1E, sent.back()[8]);
    for (size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(0x1B, sent[i][8]) << i;
    EXPECT_EQ(std::vector<int>{150}, pauses.Milliseconds());
}

}  // namespace
