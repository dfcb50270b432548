// Status reading through a control object: what GetStatus adds to the
// reply, the bank and error-list replies, the serial number and the
// converter registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "formats/status_reply.h"

namespace {

using controlfakes::FakeBridge;
using controlfakes::SentCommand;
using controlfakes::TestPrinterControl;
using controltest::Bytes;
using controltest::Concat;
using controltest::KeyOf;
using controltest::PsReply;
using controltest::StatusBytes;
using controltest::ToBytes;
using OVLumo::PrinterControl;

// The bank query as the control object puts it on the wire, compared and matched as raw bytes. Its
// last byte, 0x1C, comes back as the digits 1C in a good reply; BankReplies shows that a reply
// echoing 1B is refused.
const Bytes kBankQuery = {'E', 'X', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C};
// The error-list query. The byte 0x40 comes back as the "40" of "ex40:", and a reply that begins
// "ex41:" is not accepted for it.
const Bytes kAllErrorQuery = {'e', 'x', 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00};

// Each test gets a new fake bridge. A test first describes its printers there and then makes the
// control object, whose constructor already tries to open the printer unless defer_open is passed.
// The control is a local of the test body, so it ends before the bridge it talks to.
class StatusTest : public ::testing::Test {
protected:
    std::string AddPrinter(const std::string& suffix, const Bytes& status) {
        const std::string key = KeyOf(suffix);
        bridge.Printer(key).status = status;
        return key;
    }

    FakeBridge bridge;
};

// Keeps only the bytes of each record, so that a test can compare what was sent with one of the
// query constants and need not care about the record's other contents.
std::vector<Bytes> SentBytes(const std::vector<SentCommand>& sent) {
    std::vector<Bytes> bytes;
    for (const SentCommand& command : sent) bytes.push_back(command.bytes);
    return bytes;
}

TEST_F(StatusTest, ObjectNotOpenGivesOnlyStatusAndAttributes) {
    const std::string key = AddPrinter("usb", StatusBytes(4));
    // The status stays set, so the failures below come from the refused open and not from a
    // printer that has nothing to say.
    bridge.Printer(key).known = false;
    TestPrinterControl control(key);
    picojson::object out;
    // A failing code does not mean an empty object: the attributes and a status of -1 are still
    // written, and callers can serialise the result.
    EXPECT_EQ(control.GetStatusJSON(out), OVLumo::RESULT_NO_REPLY);
    // The raw_bit value 290 is 0x122, the same bits AttributesTellNetworkFromUsb expects for a
    // plain USB printer. They are there although the object never opened.
    EXPECT_EQ(picojson::value(out).serialize(),
              R"({"attributes":{"advanced_media_settings":false,"has_default_media":false,)"
              R"("linux":true,"mac":false,"monitoring":false,"raw_bit":290,)"
              R"("suppress_communication":true,"tcpip":false,"usb":true,"windows":false},)"
              R"("status":-1,"statusRaw":-65280})");
    StatusReply reply;
    // The same closed object gives RESULT_NOT_OPEN here but RESULT_NO_REPLY through GetStatusJSON,
    // so the two codes cannot be used interchangeably.
    EXPECT_EQ(control.GetStatus(reply), OVLumo::RESULT_NOT_OPEN);
    EXPECT_TRUE(bridge.Sent(key).empty());
}

TEST_F(StatusTest, GetStatusAddsBankErrorsAndRegion) {
    StatusReplyBuilder builder;
    // Field 2 carries the error byte. Being nonzero (0x25 is 37), it makes GetStatus ask for the
    // full error list as well; field 31 is the text that ends up as the cached serial number.
    builder.Field(1, {4}).Field(2, {0x25}).TextField(31, "SN42");
    const std::string key = AddPrinter("a", builder.Bytes());
    bridge.Reply(key, kBankQuery, PsReply("EX:0000001C05;\f"));
    // After the echo and the status digits 00 the reply turns binary: one count byte, here 2, then
    // that many codes, 0x11 and 0x25, which are read as 17 and 37.
    bridge.Reply(key, kAllErrorQuery, Concat(PsReply("ex40:00"), {2, 0x11, 0x25, ';', '\f'}));
    bridge.Reply(key, ToBytes("di"), ToBytes("@QJL ID\r\nMFG:Orvik;RID:03;\f"));
    TestPrinterControl control(key);

    StatusReply reply;
    ASSERT_EQ(control.GetStatus(reply), OVLumo::RESULT_SUCCESS);
    EXPECT_EQ(reply.GetCurrentBank(), 5);
    EXPECT_EQ(reply.GetAllErrors(), std::vector<int>({17, 37}));
    EXPECT_EQ(reply.GetRegion(), "03");
    // The printer does not send these attributes; GetStatus copies them from the control object
    // into the reply.
    EXPECT_EQ(reply.GetAttributes(), control.GetAttributes());
    // Reading the status also fills the shared cache entry, so the serial number is known
    // afterwards without a query of its own.
    EXPECT_EQ(control.GetPrinterControlInfo()->GetSerialNumber(), orvik::String("SN42"));
}

TEST_F(StatusTest, NoErrorListIsAskedForWithoutAnErrorByte) {
    const std::string key = AddPrinter("a", StatusBytes(4));
    bridge.Reply(key, ToBytes("di"), ToBytes("@QJL ID\r\nRID:01;\f"));
    TestPrinterControl control(key);
    StatusReply reply;
    ASSERT_EQ(control.GetStatus(reply), OVLumo::RESULT_SUCCESS);
    // Looks through everything that was sent, because an unwanted query would otherwise go
    // unnoticed: it would get no usable answer and GetStatus would still succeed.
    for (const Bytes& bytes : SentBytes(bridge.Sent(key))) EXPECT_NE(bytes, kAllErrorQuery);
    // The bank could not be read: 0 is stored, and the status still succeeds.
    EXPECT_EQ(reply.GetCurrentBank(), 0);
}

TEST_F(StatusTest, UnreadableErrorListLeavesTheReplysListAlone) {
    StatusReplyBuilder builder;
    builder.Field(1, {4}).Field(2, {0x10});
    const std::string key = AddPrinter("a", builder.Bytes());
    bridge.Reply(key, kAllErrorQuery, PsReply("ex40:NA;\f"));
    TestPrinterControl control(key);
    StatusReply reply;
    // The value 99 tells a list left alone from one that was emptied. GetAllError itself empties
    // its vector on such a reply, as ErrorListReplies shows, so 99 survives only if GetStatus
    // stores the list on success alone.
    reply.SetAllErrors({99});
    ASSERT_EQ(control.GetStatus(reply), OVLumo::RESULT_SUCCESS);
    EXPECT_EQ(reply.GetAllErrors(), std::vector<int>({99}));
}

// The bank is two hex digits of either case behind the echo, so 1f gives 1 * 16 + 15 = 31. In the
// other rows the caller's variable keeps its -7: GetCurrentBankNo writes only when it succeeds,
// unlike GetAllError, which empties its output.
TEST_F(StatusTest, BankReplies) {
    const struct {
        const char* name;
        Bytes reply;  // empty: none
        long expected;
        int bank;
    } cases[] = {
        {"bank 5", PsReply("EX:0000001C05;\f"), 0, 5},
        {"bank 0x1F in lower case", PsReply("EX:0000001C1f;\f"), 0, 31},
        // unexpected forms
        {"not available", PsReply("EX:0000001CNA;\f"), 29, -7},
        {"digit that is not hex", PsReply("EX:0000001C0G;\f"), 29, -7},
        {"no ';' after the digits", PsReply("EX:0000001C05:\f"), 29, -7},
        {"echo of another query", PsReply("EX:0000001B05;\f"), 29, -7},
        {"wrong header", ToBytes("@BDC ST\r\nEX:0000001C05;\f"), 29, -7},
        {"no reply", {}, 29, -7},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row has a printer of its own, so nothing cached for one row can reach the next.
        const std::string key = AddPrinter(row.name, StatusBytes(4));
        if (!row.reply.empty()) bridge.Reply(key, kBankQuery, row.reply);
        TestPrinterControl control(key);
        int bank = -7;
        EXPECT_EQ(control.GetCurrentBankNo(bank), row.expected);
        EXPECT_EQ(bank, row.bank);
    }

    // The checks in front of the query decide first.
    const std::string busy = AddPrinter("printing", StatusBytes(3));
    TestPrinterControl control(busy);
    int bank = -7;
    // No bank reply is set up for this printer. A query that went out would end in 29, so the busy
    // code shows that the status check came first.
    EXPECT_EQ(control.GetCurrentBankNo(bank), OVLumo::RESULT_PRINTER_BUSY);
}

TEST_F(StatusTest, ErrorListReplies) {
    const Bytes head = PsReply("ex40:00");
    // The count byte must agree with what follows. In "count beyond the codes" it says 5, but only
    // four bytes are left, 0x11, 0x25, ';' and '\f', so the whole list is refused and not cut
    // short. 255 is the largest count one byte can hold.
    const struct {
        const char* name;
        Bytes reply;
        long expected;
        std::vector<int> errors;
    } cases[] = {
        {"two codes", Concat(head, {2, 0x11, 0x25, ';', '\f'}), 0, {17, 37}},
        {"no codes", Concat(head, {0, ';', '\f'}), 0, {}},
        {"255 codes fit the buffer",
         Concat(Concat(head, {255}), Concat(Bytes(255, 0x30), {';', '\f'})), 0,
         std::vector<int>(255, 0x30)},
        // unexpected forms give no codes at all
        {"not available after the echo", PsReply("ex40:NA;\f"), 29, {}},
        {"not available after the status", PsReply("ex40:00NA;\f"), 29, {}},
        {"status other than 00", Concat(PsReply("ex40:01"), {1, 0x11, ';', '\f'}), 29, {}},
        {"status digits not hex", Concat(PsReply("ex40:0Z"), {1, 0x11, ';', '\f'}), 29, {}},
        {"count beyond the codes", Concat(head, {5, 0x11, 0x25, ';', '\f'}), 29, {}},
        {"no end mark", Concat(head, {1, 0x11, 0x00}), 29, {}},
        {"wrong echo", Concat(PsReply("ex41:00"), {0, ';', '\f'}), 29, {}},
        {"no reply", {}, 29, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string key = AddPrinter(row.name, StatusBytes(4));
        if (!row.reply.empty()) bridge.Reply(key, kAllErrorQuery, row.reply);
        TestPrinterControl control(key);
        // The vector starts with two entries to show that a good reply replaces the contents and
        // does not append, and that a refused one leaves it empty.
        std::vector<int> errors = {1, 2};
        EXPECT_EQ(control.GetAllError(errors), row.expected);
        EXPECT_EQ(errors, row.errors);
    }
}

TEST_F(StatusTest, SerialNumberIsAskedForOnceAndOnlyWhenOpen) {
    const std::string key = AddPrinter("a", StatusBytes(4, "SN77"));
    bridge.Printer(key).network = true;
    bridge.Printer(key).ipAddress = "127.0.0.7";
    {
        TestPrinterControl closed(key, PrinterControl::defer_open);
        EXPECT_TRUE(closed.GetSerialNumber().empty());
        EXPECT_EQ(bridge.StatusReads(key), 0);
    }
    // The deferred object had to end first, because objects of one printer take turns and this
    // constructor would wait for it.
    TestPrinterControl control(key);
    EXPECT_EQ(control.GetSerialNumber(), orvik::String("SN77"));
    const int reads = bridge.StatusReads(key);
    // The printer now reports another serial number. Getting SN77 again with an unchanged read
    // count proves that the answer comes from the cache.
    bridge.Printer(key).status = StatusBytes(4, "SN88");
    EXPECT_EQ(control.GetSerialNumber(), orvik::String("SN77"));
    EXPECT_EQ(bridge.StatusReads(key), reads);
}

// Returns 12 and a single key, neither of which the default conversion gives, so a test can tell
// which converter ran. It ignores the reply.
long MarkedConverter(const StatusReply&, picojson::object& out) {
    out["marked"] = picojson::value(true);
    return 12;
}

TEST_F(StatusTest, RegisteredConverterWinsForItsPrinterOnly) {
    const std::string key = AddPrinter("a", StatusBytes(4));
    const std::string other = AddPrinter("b", StatusBytes(4));
    TestPrinterControl control(key);
    control.SetStatus2JsonFunc(key, MarkedConverter);

    picojson::object out;
    EXPECT_EQ(control.GetStatusJSON(out), 12);
    // The whole object is compared: GetStatusJSON adds neither attributes nor a status of its own
    // to what a registered converter wrote, and it passes on the converter's code 12.
    EXPECT_EQ(picojson::value(out).serialize(), R"({"marked":true})");

    StatusReply reply;
    picojson::object defaultOut;
    // A printer without a registered converter falls back to the default one, which returns 0 and
    // writes statusRaw even for a reply that was never filled.
    EXPECT_EQ(PrinterControl::ConvertStatus2JSON(other, reply, defaultOut), 0);
    EXPECT_EQ(defaultOut.count("marked"), 0u);
    EXPECT_EQ(defaultOut.count("statusRaw"), 1u);
}

TEST_F(StatusTest, MadeUpStatusCarriesTheObjectsAttributes) {
    const std::string key = AddPrinter("a", StatusBytes(4));
    bridge.Printer(key).network = true;
    bridge.Printer(key).ipAddress = "127.0.0.3";
    TestPrinterControl control(key);
    picojson::object out;
    // The 7 comes from the caller while the printer itself reports 4, so the result is not a
    // status that was read. It has no statusRaw, and its raw_bit of 273 is 0x111, the bits of a
    // plain network printer.
    EXPECT_EQ(control.MakeStatusJSON(7, out), 0);
    EXPECT_EQ(picojson::value(out).serialize(),
              R"({"attributes":{"advanced_media_settings":false,"has_default_media":false,)"
              R"("linux":true,"mac":false,"monitoring":true,"raw_bit":273,)"
              R"("suppress_communication":false,"tcpip":true,"usb":false,"windows":false},)"
              R"("status":7})");
}

}  // namespace
