// The send operations: the bytes, flag, path and mode of each command, the
// readiness checks in front of them, the pass-through of a command given as
// text and the library codes of the spooler path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::Path;
using controlfakes::SentCommand;
using controlfakes::TestPrinterControl;
using controltest::Bytes;
using controltest::KeyOf;
using controltest::PsReply;
using controltest::StatusBytes;
using controltest::ToBytes;
using OVLumo::PrinterCommand;
using OVLumo::PrinterControl;

// gtest builds a new fixture, and with it a new bridge, for each test. Within a test the bridge
// lives on across the rows of a table, which is why the row loops give each row a printer of its
// own.
class SendTest : public ::testing::Test {
protected:
    // An idle USB printer, known to the bridge.
    std::string AddPrinter(const std::string& suffix, int status = 4) {
        // The suffix goes into both the key and the serial number, so AddPrinter("a") reports SNa.
        // No reply is set up here; a query stays unanswered until bridge.Reply is called.
        const std::string key = KeyOf(suffix);
        bridge.Printer(key).status = StatusBytes(status, "SN" + suffix);
        return key;
    }

    FakeBridge bridge;
};

struct CommandCase {
    const char* name;
    long (*run)(TestPrinterControl& control);
    Bytes bytes;
    Path path;
    bool wantsReply;
};

// The expected bytes are two letters, a 16-bit little-endian payload length and the payload. The
// bank query has length 05 00 and five bytes after it, 01 00 00 00 1C; the error query has 06 00
// and six. A change to a payload has to change its length as well.
TEST_F(SendTest, EachQueryGoesOutByteForByteWithoutWaitFlag) {
    const CommandCase cases[] = {
        {"current bank",
         [](TestPrinterControl& control) {
             int bank = 0;
             return control.GetCurrentBankNo(bank);
         },
         {'E', 'X', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C},
         Path::kData,
         true},
        {"all errors",
         [](TestPrinterControl& control) {
             std::vector<int> errors;
             return control.GetAllError(errors);
         },
         {'e', 'x', 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00},
         Path::kRaw,
         true},
        {"firmware version",
         [](TestPrinterControl& control) {
             orvik::String version;
             return control.GetFirmVersion(version);
         },
         {'v', 'i', 0x01, 0x00, 0x00},
         Path::kRaw,
         true},
        {"device information",
         [](TestPrinterControl& control) {
             std::map<orvik::String, orvik::String> pairs;
             return control.GetDeviceInfo(pairs);
         },
         {'d', 'i', 0x01, 0x00, 0x01},
         Path::kRaw,
         true},
        {"reset",
         [](TestPrinterControl& control) { return control.SendResetCommand(); },
         {'r', 's', 0x01, 0x00, 0x01},
         Path::kRaw,
         false},
    };
    for (const CommandCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        TestPrinterControl control(key);
        // The result is not looked at: no reply is set up for this printer, so the queries have
        // nothing to decode, and the test is about what went out.
        row.run(control);
        const std::vector<SentCommand> sent = bridge.Sent(key);
        // ASSERT rather than EXPECT, since sent[0] below would be out of range if nothing had been
        // sent.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, row.bytes);
        EXPECT_EQ(sent[0].waitReply, 0);
        EXPECT_EQ(sent[0].path, row.path);
        EXPECT_EQ(sent[0].wantsReply, row.wantsReply);
        EXPECT_EQ(sent[0].mode, 0);
    }
}

// Each row breaks one condition and leaves the others good, so the expected code shows which check
// stopped the call. The rows do not settle which check wins when two conditions fail at once.
TEST_F(SendTest, ChecksStopTheSendBeforeAnythingLeaves) {
    const PrinterCommand command(Bytes{'C', 'H', 0x02, 0x00, 0x00, 0x10});
    struct {
        const char* name;
        bool known;
        bool busyNode;
        bool hasStatus;
        int status;
        long expected;
    } cases[] = {
        {"printer not idle", true, false, true, 3, OVLumo::RESULT_PRINTER_BUSY},
        {"status unreadable", true, false, false, 4, OVLumo::RESULT_NO_REPLY},
        {"printer unknown", false, false, true, 4, OVLumo::RESULT_NOT_OPEN},
        {"node held elsewhere", true, true, true, 4, OVLumo::RESULT_PORT_IN_USE},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name, row.status);
        // These flags are set before the control object is made, because a constructor call
        // without defer_open opens the printer, and an unknown one has to be met there.
        bridge.Printer(key).known = row.known;
        bridge.Printer(key).busy = row.busyNode;
        if (!row.hasStatus) bridge.Printer(key).status.clear();
        TestPrinterControl control(key);
        std::vector<unsigned char> reply(1024, 0);
        EXPECT_EQ(control.Send(command), row.expected);
        EXPECT_EQ(control.SendReceive(command, reply), row.expected);
        EXPECT_EQ(control.CheckReady(), row.expected);
        EXPECT_TRUE(bridge.Sent(key).empty());
    }
}

// Status 3 makes both checks fail alike, so the difference lies in the side effect. CheckCanPrint
// has to run first: once CheckReady has stored the serial number, the test for an empty one could
// not hold.
TEST_F(SendTest, CheckReadyFillsTheSerialNumberButCheckCanPrintDoesNot) {
    const std::string key = AddPrinter("a", 3);
    bridge.Printer(key).network = true;  // a network printer makes no lock checker
    bridge.Printer(key).ipAddress = "127.0.0.5";
    TestPrinterControl control(key);
    EXPECT_EQ(control.CheckCanPrint(), OVLumo::RESULT_PRINTER_BUSY);
    EXPECT_TRUE(control.GetPrinterControlInfo()->GetSerialNumber().empty());
    EXPECT_EQ(control.CheckReady(), OVLumo::RESULT_PRINTER_BUSY);
    EXPECT_EQ(control.GetPrinterControlInfo()->GetSerialNumber(), orvik::String("SNa"));
}

TEST_F(SendTest, SendOperationsReportWhatTheBridgeDid) {
    const std::string key = AddPrinter("a");
    PrinterCommand command(Bytes{'P', 'P', 0x01, 0x00, 0x07});
    command.SetWaitReply(1);
    // A reply is matched on the leading bytes of a command, so the two letters are enough to
    // answer the whole five-byte command.
    bridge.Reply(key, {'P', 'P'}, PsReply("PP:OK;\f"));
    TestPrinterControl control(key);

    std::vector<unsigned char> reply(1024, 0);
    EXPECT_EQ(control.Send(command), OVLumo::RESULT_SUCCESS);
    EXPECT_EQ(control.SendWithoutCheck(command), OVLumo::RESULT_SUCCESS);
    EXPECT_EQ(control.SendReceive(command, reply), OVLumo::RESULT_SUCCESS);
    // The header that PsReply puts in front is 9 bytes and the text is 7, so 16 bytes are compared
    // and the rest of the buffer is left out.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 16), PsReply("PP:OK;\f"));
    unsigned char raw[64] = {};
    int received = -1;
    EXPECT_TRUE(control.SendReceiveRaw(command, raw, sizeof raw, &received));
    EXPECT_EQ(received, 16);
    // SendNoReply gives 1 for a command that went out and 0 for a failed write, so its value must
    // not be read like the result codes above.
    EXPECT_EQ(control.SendNoReply(command), 1);

    const std::vector<SentCommand> sent = bridge.Sent(key);
    // Five operations leave five entries although Send and SendReceive check the status first, so
    // status reads are not recorded as commands. The paths below follow the order of the calls
    // above.
    ASSERT_EQ(sent.size(), 5u);
    const Path paths[] = {Path::kData, Path::kData, Path::kData, Path::kRaw, Path::kRaw};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].bytes, Bytes({'P', 'P', 0x01, 0x00, 0x07})) << i;
        EXPECT_EQ(sent[i].waitReply, 1) << i;
        EXPECT_EQ(sent[i].path, paths[i]) << i;
    }

    // A command that never left is not reported as carried out; an exchange
    // that failed leaves the zero-filled reply, which the reader rejects.
    bridge.Printer(key).failWrites = true;
    EXPECT_EQ(control.Send(command), OVLumo::RESULT_NO_REPLY);
    EXPECT_EQ(control.SendWithoutCheck(command), OVLumo::RESULT_NO_REPLY);
    EXPECT_EQ(control.SendNoReply(command), 0);
    std::vector<unsigned char> empty(1024, 0);
    // RESULT_SUCCESS does not prove that a reply came, so a caller of SendReceiveWithoutCheck has
    // to look into the buffer, whereas SendReceiveRaw tells the failure by returning false.
    EXPECT_EQ(control.SendReceiveWithoutCheck(PrinterCommand(Bytes{'x', 'x'}), empty),
              OVLumo::RESULT_SUCCESS);
    EXPECT_EQ(empty, std::vector<unsigned char>(1024, 0));
    EXPECT_FALSE(control.SendReceiveRaw(PrinterCommand(Bytes{'x', 'x'}), raw, sizeof raw));
}

// The printer is idle and known, so the refusal comes from the state of the object; without
// defer_open the same command goes out in the first test.
TEST_F(SendTest, ResetNeedsAnOpenObject) {
    const std::string key = AddPrinter("a");
    TestPrinterControl control(key, PrinterControl::defer_open);
    EXPECT_EQ(control.SendResetCommand(), OVLumo::RESULT_NOT_OPEN);
    EXPECT_TRUE(bridge.Sent(key).empty());
}

// The first two characters are copied as they are and the rest is read as pairs of hex digits in
// either case: EXff0A gives E, X, FF, 0A. The length field is not checked, so vi0100, which
// announces one payload byte and has none, still goes out. Fewer than two characters, an odd
// number of digits or a pair that does not start with a digit gives 27. A leading blank is refused
// too, though scanf itself would skip it.
TEST_F(SendTest, AnyCommandTextBecomesLettersAndHexBytes) {
    struct {
        const char* text;
        long expected;
        Bytes bytes;  // sent, when expected is 0
    } cases[] = {
        // well formed
        {"vi0100", 0, {'v', 'i', 0x01, 0x00}},
        {"di", 0, {'d', 'i'}},
        {"EXff0A", 0, {'E', 'X', 0xFF, 0x0A}},
        // a pair read as "%02x" reads it: the digits up to the first non-digit
        {"vi1G", 0, {'v', 'i', 0x01}},
        // rejected
        {"vi010", 27, {}},
        {"v", 27, {}},
        {"", 27, {}},
        {"viG1", 27, {}},
        {"vi 1", 27, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const std::string key = AddPrinter(row.text);
        TestPrinterControl control(key);
        picojson::object result;
        EXPECT_EQ(PrinterControl::SendAnyCommand(control, row.text, 0, false, result),
                  row.expected);
        const std::vector<SentCommand> sent = bridge.Sent(key);
        if (row.expected != 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, row.bytes);
        EXPECT_EQ(sent[0].path, Path::kData);
        EXPECT_TRUE(result.empty());
    }
}

// Modes 0 and 1 use the data path, 2 and 3 the raw one. Modes 1 and 3 add the answer to the result
// as upper-case hex; 0 and 2 leave it out even though the printer has one ready.
TEST_F(SendTest, AnyCommandModesAndTheirReplies) {
    // The hex text stops before the end mark ;\f, so neither the mark nor what follows it is
    // given. The 9-byte header stays in: with the 10 bytes of vi:00:AB12 that makes 19 bytes, or
    // 38 hex digits.
    const Bytes reply = PsReply("vi:00:AB12;\fgarbage");
    const std::string replyHex = "404244432050530D0A76693A30303A41423132";
    struct {
        const char* name;
        int mode;
        bool answers;
        long expected;
        const char* hex;  // "reply", or null when absent
        Path path;
        bool sends;
    } cases[] = {
        {"checked send", 0, true, 0, nullptr, Path::kData, true},
        {"with reply", 1, true, 0, replyHex.c_str(), Path::kData, true},
        {"raw without reply", 2, true, 0, nullptr, Path::kRaw, true},
        {"raw with reply", 3, true, 0, replyHex.c_str(), Path::kRaw, true},
        // a failed exchange gives no reply text
        {"with reply, none came", 1, false, 28, nullptr, Path::kData, true},
        {"raw with reply, none came", 3, false, 28, nullptr, Path::kRaw, true},
        // unknown modes are refused after the text was read
        {"mode 5", 5, true, 27, nullptr, Path::kData, false},
        {"mode -1", -1, true, 27, nullptr, Path::kData, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        if (row.answers) bridge.Reply(key, ToBytes("vi"), reply);
        TestPrinterControl control(key);
        picojson::object result;
        EXPECT_EQ(PrinterControl::SendAnyCommand(control, "vi0100", row.mode, false, result),
                  row.expected);
        if (row.hex != nullptr) {
            ASSERT_TRUE(result["reply"].is<std::string>());
            EXPECT_EQ(result["reply"].get<std::string>(), row.hex);
        } else {
            EXPECT_EQ(result.count("reply"), 0u);
        }
        const std::vector<SentCommand> sent = bridge.Sent(key);
        ASSERT_EQ(sent.size(), row.sends ? 1u : 0u);
        if (row.sends) {
            EXPECT_EQ(sent[0].path, row.path);
        }
    }
}

TEST_F(SendTest, AnyCommandReplyWithoutEndMarkIsGivenWhole) {
    const std::string key = AddPrinter("a");
    // The answer fills the 1024-byte reply and holds no end mark, so the search for one has to
    // stop at the end of the buffer. The text is then 2048 characters long.
    bridge.Reply(key, ToBytes("vi"), Bytes(1024, 0xAB));
    TestPrinterControl control(key);
    picojson::object result;
    EXPECT_EQ(PrinterControl::SendAnyCommand(control, "vi0100", 3, false, result), 0);
    std::string expected;
    for (int i = 0; i < 1024; ++i) expected += "AB";
    EXPECT_EQ(result["reply"].get<std::string>(), expected);
}

// Flag 1 takes two things: the caller asks for the check, and the firmware is not listed as
// unsupported. An entry matches on the start of the version, so AB is enough to rule out AB12,
// while an empty list rules out nothing.
TEST_F(SendTest, AnyCommandWaitFlagFollowsTheFirmwareCheckWhenAsked) {
    struct {
        const char* name;
        std::vector<std::string> unsupported;
        const char* firmware;  // the "vi" answer's text
        bool ask;
        int flag;
    } cases[] = {
        {"not asked", {}, "AB12", false, 0},
        {"no unsupported list", {}, "AB12", true, 1},
        {"supported firmware", {"ZZ"}, "AB12", true, 1},
        {"unsupported firmware", {"AB"}, "AB12", true, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name);
        bridge.Reply(key, ToBytes("vi"), PsReply(std::string("vi:00:") + row.firmware + ";\f"));
        TestPrinterControl control(key);
        control.unsupportedFirmware = row.unsupported;
        picojson::object result;
        EXPECT_EQ(PrinterControl::SendAnyCommand(control,
                                                 "CH020000"
                                                 "10",
                                                 0, row.ask, result),
                  0);
        const std::vector<SentCommand> sent = bridge.Sent(key);
        ASSERT_FALSE(sent.empty());
        // The last entry is the one to compare, because the firmware check may send a vi query
        // ahead of the command.
        EXPECT_EQ(sent.back().bytes, Bytes({'C', 'H', 0x02, 0x00, 0x00, 0x10}));
        EXPECT_EQ(sent.back().waitReply, row.flag);
    }
}

// Zero and the positive codes tried count as success. The negative ones are not mapped one to one:
// -5, -7 and -9 share 26, and -10 and -1000 share 153. The function is static, so no bridge or
// printer is needed.
TEST(ConvertLibraryError, MapsLibraryCodesToResultCodes) {
    const struct {
        long code;
        long expected;
    } cases[] = {
        {0, 0},   {1, 0},   {100, 0}, {-1, 27}, {-2, 6},    {-3, 10},
        {-4, 33}, {-5, 26}, {-7, 26}, {-9, 26}, {-10, 153}, {-1000, 153},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(PrinterControl::ConvertLibraryError(row.code), row.expected) << row.code;
    }
}

// On an idle printer the call gets as far as making the job and fails there. With status 3 the
// same arguments fail with the busy code instead, so the readiness check comes before the job.
TEST_F(SendTest, PrintingAFileEndsWhereNoJobCanBeMade) {
    const std::string key = AddPrinter("a");
    TestPrinterControl control(key);
    EXPECT_EQ(control.SendPrintfile("job", 1, "/nonexistent/file.prn", 1),
              OVLumo::RESULT_OUT_OF_MEMORY);
    EXPECT_TRUE(bridge.Sent(key).empty());

    // The control object made above sees the new status, so the status is read again at the next
    // call and not kept from the first.
    bridge.Printer(key).status = StatusBytes(3);
    EXPECT_EQ(control.SendPrintfile("job", 1, "/nonexistent/file.prn", 1),
              OVLumo::RESULT_PRINTER_BUSY);
}

}  // namespace
