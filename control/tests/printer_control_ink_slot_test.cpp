// The Tavrin and Kelvane families over the fake bridge: the ink slots and
// cleaning notice read with the status and their JSON, the cleaning of
// target 192, and what these families refuse or send.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "control/printer_control_kelvane.h"
#include "control/printer_control_tavrin.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "formats/status_reply.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::SentCommand;
using controltest::Bytes;
using controltest::KeyOf;
using controltest::PsReply;
using OVLumo::PrinterControl;

// The two bytes after the letters are a length, low byte first, that counts what follows them: 5
// here for 01 00 00 00 47, and 6 in the notice query, which adds 0xC0. That last byte is 192, the
// cleaning target the notice belongs to.
const Bytes kSlotQuery = {'e', 'x', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x47};
const Bytes kNoticeQuery = {'e', 'x', 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4A, 0xC0};

// Appends the lowest byte first, each cast keeping 8 bits of the shifted value: 90 becomes 5A 00
// 00 00. The string carries zero bytes, so it must be joined as a string and not through a char
// pointer.
std::string Le32(unsigned int value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
    return bytes;
}

// "ex47:" with the given total, common length and bytes, record size and
// records, then the end mark.
Bytes SlotReply(const std::string& records, int total = -1, int commonLength = 4,
                int recordSize = 8, const std::string& common = std::string("\x01\0\0\x80", 4)) {
    // A negative total asks for the matching one: the two length bytes, the common bytes and the
    // records. No slot gives 2 + 4 + 0 = 6, one slot 14, two slots 22. A caller passes its own
    // total, common length or record size to make a reply that contradicts its contents.
    if (total < 0) total = static_cast<int>(2 + common.size() + records.size());
    return PsReply("ex47:" + std::string(1, static_cast<char>(total)) +
                   std::string(1, static_cast<char>(commonLength)) + common +
                   std::string(1, static_cast<char>(recordSize)) + records + ";\f");
}

// One slot record: colour code, then the seven bytes after it.
std::string Slot(unsigned char code,
                 const std::string& rest = std::string("\x01\x02\x03\x32\0\x05\0", 7)) {
    // One code byte and seven more make the 8 bytes that SlotReply announces as its default record
    // size, so a different rest must also have seven bytes.
    return std::string(1, static_cast<char>(code)) + rest;
}

// The explicit 13 keeps the two zero bytes after the eleven letters of the echo; without it the
// string would end at the first zero. Time and length follow as four bytes each.
Bytes NoticeReply(unsigned int time, unsigned int length) {
    return PsReply(std::string("ex:0000004A\0\0", 13) + Le32(time) + Le32(length) + ";\f");
}

// INT_MAX in both fields is how a printer says that it has no notice. The value passes into the
// JSON as it is and is not turned into minutes.
const Bytes kNoNotice = NoticeReply(INT_MAX, INT_MAX);

enum class Family { kTavrin, kKelvane };

// Hands out the base class, so one table can run rows of both families through the same calls.
std::unique_ptr<PrinterControl> Make(Family family, const std::string& key) {
    if (family == Family::kTavrin) return std::make_unique<PrinterControlTavrin>(key);
    return std::make_unique<PrinterControlKelvane>(key);
}

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. After a
// failed conversion the caller still gets whatever was filled in.
picojson::object StatusJSON(const std::string& key, const StatusReply& reply) {
    picojson::object out;
    EXPECT_EQ(0, PrinterControl::ConvertStatus2JSON(key, reply, out));
    return out;
}

// Googletest builds a new fixture for each test, so replies and sent commands do not carry over
// between tests. Rows of one table do share the bridge and are kept apart by their keys, which is
// why row names must differ.
class InkSlotFamilyTest : public ::testing::Test {
protected:
    // Gives the named printer a readable status of 4. The status test later expects exactly this
    // 4, also when the slot reply is refused.
    std::string Idle(const std::string& name) {
        const std::string key = KeyOf(name);
        bridge.SetStatus(key, controltest::StatusBytes(4, "SN4711"));
        return key;
    }

    // Lives in the fixture and so outlives the control objects, which are locals of the test
    // bodies.
    FakeBridge bridge;
};

// A reply that cannot be used gives 29 and leaves out the slots, but the status already read
// remains. A well-formed reply without slots gives 0 and leaves them out too, so the result alone
// does not tell whether slots exist. The row with 3B 0C inside a record holds the bytes of the end
// mark there: the reader has to go by the total, or it would lose the second slot.
TEST_F(InkSlotFamilyTest, SlotRepliesAndTheirJSON) {
    struct {
        const char* name;
        Family family;
        Bytes reply;  // empty: unanswered
        long result;
        // The same code converts differently by family: code 1 becomes 0 on Tavrin and 13 on
        // Kelvane, while code 3 becomes 1 on both. Tavrin codes 2 and 6 both become 18.
        std::string colors;  // the converted colours; "-": no "inkSlotInfo"
    } const cases[] = {
        {"Tavrin colours", Family::kTavrin,
         SlotReply(Slot(1) + Slot(2) + Slot(3) + Slot(4) + Slot(5) + Slot(6)), 0,
         std::string("\x00\x12\x01\x02\x03\x12", 6)},
        {"Kelvane colours", Family::kKelvane, SlotReply(Slot(1) + Slot(3) + Slot(5) + Slot(2)), 0,
         std::string("\x0d\x01\x03\x0e", 4)},
        {"end mark inside a slot", Family::kTavrin,
         SlotReply(Slot(1, std::string("\x3b\x0c\0\0\0\0\0", 7)) + Slot(4)), 0,
         std::string("\x00\x02", 2)},
        {"total 6, no slots", Family::kTavrin, SlotReply(""), 0, "-"},
        {"total 3 below the common bytes", Family::kKelvane, SlotReply("", 3), 0, "-"},
        {"common length 5", Family::kTavrin, SlotReply(Slot(1), -1, 5), 29, "-"},
        {"record size 9", Family::kKelvane, SlotReply(Slot(1), -1, 4, 9), 29, "-"},
        {"other echo", Family::kTavrin,
         PsReply(std::string("ex48:\x0e\x04\0\0\0\0\x08", 12) + Slot(1) + ";\f"), 29, "-"},
        // two slots announced, one sent: the zero filler is no slot
        {"short of its total", Family::kTavrin, SlotReply(Slot(1), 22), 29, "-"},
        {"no end mark", Family::kTavrin,
         PsReply(std::string("ex47:\x0e\x04\0\0\0\0\x08", 12) + Slot(1)), 29, "-"},
        {"unanswered", Family::kKelvane, {}, 29, "-"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = Idle(row.name);
        if (!row.reply.empty()) bridge.Reply(key, kSlotQuery, row.reply);
        // Kelvane's status also asks for the notice and would return 29 without an answer.
        // Answering it here leaves the slot reply as the one cause of a 29.
        bridge.Reply(key, kNoticeQuery, kNoNotice);
        auto control = Make(row.family, key);
        StatusReply reply;
        EXPECT_EQ(row.result, control->GetStatus(reply));
        EXPECT_EQ(4, reply.GetStatus());  // the base status stays
        const picojson::object json = StatusJSON(key, reply);
        EXPECT_EQ(1u, json.count("status"));
        const auto found = json.find("inkSlotInfo");
        if (row.colors == "-") {
            EXPECT_EQ(json.end(), found);
            continue;
        }
        // Must be fatal, since the next line dereferences the iterator.
        ASSERT_NE(json.end(), found);
        const picojson::object& info = found->second.get<picojson::object>();
        // The common bytes 01 00 00 80, low byte first, are 0x80000001. Read as a signed number
        // they would come out negative.
        EXPECT_EQ(2147483649.0, info.at("commonInfo").get<double>());
        const picojson::array& slots = info.at("slotInfo").get<picojson::array>();
        // The loop indexes the expected colours by slot, so a differing count has to stop the test
        // first.
        ASSERT_EQ(row.colors.size(), slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            const picojson::object& slot = slots[i].get<picojson::object>();
            EXPECT_EQ(static_cast<unsigned char>(row.colors[i]), slot.at("color").get<double>())
                << i;
        }
    }
}

// The object serializes its keys in sorted order, so one string comparison covers names, values
// and the absence of further fields. Traced: code 3 gives colour 1, 0x28 gives remain 40 and 0x0A
// gives chargeLevel 10.
TEST_F(InkSlotFamilyTest, SlotFieldsByName) {
    const std::string key = Idle("printer");
    bridge.Reply(key, kSlotQuery,
                 SlotReply(Slot(3, std::string("\x07\x08\x09\x28\x01\x0a\x01", 7))));
    PrinterControlTavrin control(key);
    StatusReply reply;
    // No notice reply is registered, and Tavrin still returns 0: its status does not depend on the
    // notice.
    ASSERT_EQ(0, control.GetStatus(reply));
    const picojson::value json(StatusJSON(key, reply));
    EXPECT_EQ(R"({"chargeLevel":10,"chargeState":8,"color":1,"inkEnd":true,"leverOpen":true,)"
              R"("remain":40,"reserveInfo":9,"slotState":7})",
              json.get("inkSlotInfo").get("slotInfo").get(0).serialize());
}

// Seconds are rounded up to whole minutes, so 90 gives 2 and 60 gives 1, while the length stays as
// sent. All FF reads as -1 and rounds to 0. For 2147483600, adding 59 before dividing would pass
// INT_MAX; the expected result is 35791394.
TEST_F(InkSlotFamilyTest, CleaningNoticeInMinutes) {
    struct {
        const char* name;
        Bytes reply;  // empty: unanswered
        // The one sign that tells a failed notice read from a printer without a notice, since both
        // leave INT_MAX in the two JSON fields.
        long result;
        double noticeTime;
        double noticeLength;
    } const cases[] = {
        {"90 s", NoticeReply(90, 300), 0, 2, 300},
        {"60 s", NoticeReply(60, 0), 0, 1, 0},
        {"0 s", NoticeReply(0, 7), 0, 0, 7},
        {"none", kNoNotice, 0, INT_MAX, INT_MAX},
        {"all FF", NoticeReply(0xFFFFFFFFu, 0xFFFFFFFFu), 0, 0, -1},
        // no int overflow on the way to minutes
        {"near INT_MAX", NoticeReply(2147483600u, 1), 0, 35791394, 1},
        {"unanswered", {}, 29, INT_MAX, INT_MAX},
        {"not available", PsReply("ex:0000004ANA;\f"), 29, INT_MAX, INT_MAX},
        {"other echo", PsReply(std::string("ex:0000004B\0\0", 13) + Le32(90) + Le32(1) + ";\f"), 29,
         INT_MAX, INT_MAX},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = Idle(row.name);
        // The slots are answered in each row, so a 29 can come from the notice alone.
        bridge.Reply(key, kSlotQuery, SlotReply(Slot(1)));
        if (!row.reply.empty()) bridge.Reply(key, kNoticeQuery, row.reply);
        PrinterControlKelvane control(key);
        StatusReply reply;
        EXPECT_EQ(row.result, control.GetStatus(reply));
        const picojson::value json(StatusJSON(key, reply));
        EXPECT_TRUE(json.get("inkSlotInfo").is<picojson::object>());  // kept on a failed notice
        const picojson::value& notice = json.get("cleaningNoticeInfo");
        EXPECT_EQ(row.noticeTime, notice.get("noticeTime").get<double>());
        EXPECT_EQ(row.noticeLength, notice.get("noticeLength").get<double>());
    }
}

// Checks the order on Kelvane: the type is tested before anything is sent, then the notice is
// asked for, and the cleaning goes out only if there is one. No notice gives 80, an unanswered
// query 29. The command's last byte is target plus type, 192 + 8 = 0xC8. Other targets, and Tavrin
// altogether, skip the query. Type 8 is accepted, 9 and -1 are refused with 27.
TEST_F(InkSlotFamilyTest, CleaningOfTarget192TestsTheNoticeFirst) {
    struct {
        const char* name;
        Family family;
        int target;
        int type;
        Bytes notice;  // empty: unanswered
        long result;
        // The complete list in order, so a surplus command or a cleaning sent before its query
        // fails the row.
        std::vector<Bytes> sent;
    } const cases[] = {
        {"Kelvane type 9", Family::kKelvane, 192, 9, NoticeReply(90, 300), 27, {}},
        {"Kelvane no notice", Family::kKelvane, 192, 1, kNoNotice, 80, {kNoticeQuery}},
        {"Kelvane notice unanswered", Family::kKelvane, 192, 1, {}, 29, {kNoticeQuery}},
        {"Kelvane notice",
         Family::kKelvane,
         192,
         8,
         NoticeReply(90, 300),
         0,
         {kNoticeQuery, {'C', 'H', 0x02, 0x00, 0x00, 0xC8}}},
        {"Kelvane other target",
         Family::kKelvane,
         0x10,
         1,
         {},
         0,
         {{'C', 'H', 0x02, 0x00, 0x00, 0x11}}},
        {"Tavrin type 8", Family::kTavrin, 192, 8, {}, 0, {{'C', 'H', 0x02, 0x00, 0x00, 0xC8}}},
        {"Tavrin type 9", Family::kTavrin, 0x10, 9, {}, 27, {}},
        {"Tavrin type -1", Family::kTavrin, 0x10, -1, {}, 27, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = Idle(row.name);
        if (!row.notice.empty()) bridge.Reply(key, kNoticeQuery, row.notice);
        auto control = Make(row.family, key);
        EXPECT_EQ(row.result, control->HeadCleaning(row.target, row.type));
        std::vector<Bytes> sent;
        for (const SentCommand& command : bridge.Sent(key)) sent.push_back(command.bytes);
        EXPECT_EQ(row.sent, sent);
    }
}

TEST_F(InkSlotFamilyTest, FamilyOperations) {
    for (Family family : {Family::kTavrin, Family::kKelvane}) {
        const std::string key = Idle(family == Family::kTavrin ? "Tavrin" : "Kelvane");
        SCOPED_TRACE(key);
        auto control = Make(family, key);
        EXPECT_EQ(family == Family::kTavrin ? 82 : 84, control->GetModelCode());
        EXPECT_EQ(34, control->CirculateInkCartridge());
        // Has to come before the reset below, because the bridge keeps adding to the same
        // printer's list.
        EXPECT_TRUE(bridge.Sent(key).empty());
        // true even on firmware that cannot be read
        EXPECT_TRUE(control->IsAdvancedMediaSettingsSupported(orvik::String()));
        // Makes the firmware readable before the reset, whose command is expected to wait for its
        // reply.
        bridge.Reply(key, {'v', 'i'}, PsReply("vi:00:XA0100;\f"));
        EXPECT_EQ(0, control->ResetMediaAmountUsed());
        const std::vector<SentCommand> sent = bridge.Sent(key);
        ASSERT_FALSE(sent.empty());
        // Only the last command is compared, which leaves room for a firmware query before it. The
        // length 8 covers the four zeros, the 0x48 and the three zeros after it.
        EXPECT_EQ((Bytes{'E', 'X', 0x08, 0, 0, 0, 0, 0, 0x48, 0, 0, 0}), sent.back().bytes);
        EXPECT_EQ(1, sent.back().waitReply);
    }
}

}  // namespace
