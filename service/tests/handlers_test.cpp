// The command handlers against a scripted control object: the arguments each
// operation receives, the answers byte for byte, the short-request and
// conversion rules, and the probe of SearchPrinter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <picojson.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/bridge/search_printer.h"
#include "control/monitoring_clock.h"
#include "control/printer_control_factory.h"
#include "control/pseudo_printer.h"
#include "control/tests/control_test_support.h"
#include "control/tests/fake_printer_library.h"
#include "foundation/console.h"
#include "foundation/json_parse.h"
#include "foundation/tests/allocation_meter.h"
#include "foundation/tests/capture_stream.h"
#include "foundation/tests/test_support.h"
#include "service/command_table.h"
#include "service/printer_process.h"

namespace {

using namespace std::chrono_literals;
using OVLumo::PrinterControl;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Fields = PrinterProcess::Fields;

// What the scripted printer answers, and what reached it.
struct Script {
    // Record returns this code, so it also reaches GetAllDefaultMediaSettings in the probe, not
    // just the operations a request names.
    long code = 0;  // of every maintenance operation
    std::vector<int> errors = {0x101, 0x2A};
    long errorsCode = 0;
    long statusCode = 0;
    // A null value makes GetStatusJSON leave the member out altogether, and a string stands for a
    // member of the wrong type.
    picojson::value status = picojson::value(4.0);  // the "status" member
    bool firmwareReads = true;
    long modelCode = 0;
    std::string address;  // empty: a USB printer
    bool flushes = true;

    // Guards calls, created and lastClearCache where the control object and the create hook write
    // them; the tests reset and read some of these directly, between requests.
    std::mutex mutex;
    std::vector<std::string> calls;
    int created = 0;
    bool lastClearCache = false;

    void Call(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
};

// Stands in for the printer: each override fills its output from the script, and those whose order
// or arguments matter also log a line. GetAllError, GetFirmVersionJSON, GetModelName and
// GetIPAddress log nothing, so they do not show in the call lists the tests compare.
class ScriptedControl : public controlfakes::TestPrinterControl {
public:
    ScriptedControl(const orvik::String& key, Script& script)
        : TestPrinterControl(key, defer_open), script(script) {}

    long NozzleCheck(int pattern) override {
        return Record("NozzleCheck " + std::to_string(pattern));
    }
    long HeadCleaning(int target, int type) override {
        return Record("HeadCleaning " + std::to_string(target) + " " + std::to_string(type));
    }
    long MultipleHeadCleaning(const picojson::object& settings) override {
        // A picojson object is a sorted map, so the logged text has its keys in alphabetical order
        // whatever order the request used.
        return Record("MultipleHeadCleaning " + picojson::value(settings).serialize());
    }
    // Reads back the record as written, with the counter the answer drops.
    long SetMedia(const picojson::object& media, picojson::object& out) override {
        out = media;
        out["updatedCount"] = picojson::value(1.0);
        return Record("SetMedia " + picojson::value(media).serialize());
    }
    long SetPaperFeedCorrection(int number, int expected, int actual) override {
        return Record("SetPaperFeedCorrection " + std::to_string(number) + " " +
                      std::to_string(expected) + " " + std::to_string(actual));
    }
    long CirculateInkCartridge() override { return Record("CirculateInkCartridge"); }
    long PreheatHeater() override { return Record("PreheatHeater"); }
    long SetBuzzer(bool on) override { return Record(on ? "SetBuzzer on" : "SetBuzzer off"); }
    bool Flush() override {
        script.Call("Flush");
        return script.flushes;
    }
    void ResetInfo() override { script.Call("ResetInfo"); }
    long GetAllError(std::vector<int>& errors) override {
        // The list is filled even when the code reports a failure, which lets a test show that the
        // handler goes by the code and drops the list.
        errors = script.errors;
        return script.errorsCode;
    }
    long GetStatusJSON(picojson::object& out) override {
        script.Call("GetStatusJSON");
        // Leaving the member out is not the same as sending a bad one: the probe has to cope with
        // both, and SearchPrinter is tested with each.
        if (!script.status.is<picojson::null>()) {
            out["status"] = script.status;
        }
        out["ink"] = picojson::value("full");
        return script.statusCode;
    }
    long GetFirmVersion(orvik::String& out) override {
        script.Call("GetFirmVersion");
        // The text is set even for a failed read, so a caller that ignored code 28 would show up
        // by answering or passing on F1.00.
        out = "F1.00";
        return script.firmwareReads ? 0 : 28;
    }
    long GetAllDefaultMediaSettings(std::vector<picojson::value>& out) override {
        out.assign(1, picojson::value(1.0));
        return Record("GetAllDefaultMediaSettings");
    }
    void UpdateAdvancedMediaSettings(const orvik::String& firmware) override {
        script.Call("UpdateAdvancedMediaSettings " + firmware.ToUtf8());
    }
    void UpdateMultipleHeadCleaning(const orvik::String& firmware) override {
        script.Call("UpdateMultipleHeadCleaning " + firmware.ToUtf8());
    }
    void GetFirmVersionJSON(const orvik::String& firmware, picojson::object& out) override {
        picojson::object version;
        version["version"] = picojson::value(firmware.ToUtf8());
        out["firmVersion"] = picojson::value(version);
    }
    long GetModelName(orvik::String& out) override {
        out = "Orvik TestJet 7";
        return script.modelCode;
    }
    bool GetIPAddress(orvik::String& out) override {
        out = script.address;
        // False stands for a printer without a network address; SearchPrinter then answers without
        // "ip".
        return !script.address.empty();
    }

private:
    // Logs the call before returning the common code, so an operation scripted to fail still
    // counts as having reached the printer.
    long Record(const std::string& call) {
        script.Call(call);
        return script.code;
    }

    // A reference, because a control object lives for one request while the script belongs to the
    // fixture and collects the calls of all of them.
    Script& script;
};

Fields MakeFields(std::initializer_list<std::string> texts) {
    Fields fields;
    for (const std::string& text : texts) {
        fields.emplace_back(text);
    }
    return fields;
}

class HandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each control object the factory is asked for becomes a new ScriptedControl, which the
        // calling handler owns and deletes. The hook counts them, so a test can tell a request
        // refused before a control object was made (created stays 0) from one refused afterwards.
        PrinterControlFactory::SetCreateHook(
            [this](const orvik::String& printerKey, bool, bool clearCache) -> PrinterControl* {
                {
                    std::lock_guard<std::mutex> guard(script.mutex);
                    ++script.created;
                    script.lastClearCache = clearCache;
                }
                return new ScriptedControl(printerKey, script);
            });
        // Run finds its answers by counting lines, so nothing left over from an earlier test may
        // reach this capture; hence the queue is emptied before the output is attached and the
        // console started.
        ConsoleTestPeer::DiscardQueued();
        orvik::Console::SetOutput(&output);
        orvik::Console::Start();
    }
    void TearDown() override {
        // Sessions end first, while the hook and the captured output are still in place. The
        // console is stopped before its output is switched back, as output dies with the fixture,
        // and the hook goes too because it captures this.
        PseudoPrinter::EndAll();
        orvik::Console::Stop();
        orvik::Console::SetOutput(&std::cout);
        PrinterControlFactory::SetCreateHook(nullptr);
    }

    // Runs the request's handler as the worker would and returns its lines.
    std::vector<std::string> Run(const Fields& fields, size_t lines = 1) {
        // The capture keeps the lines of the whole test, so the count taken before the call marks
        // where this request's own lines begin.
        const size_t before = output.Lines().size();
        s_commandTable.at(fields[1].ToUtf8())(fields);
        // The answer may arrive after the handler has returned, so the lines are waited for. A
        // timeout is recorded as a failure but does not stop the test; the returned list is then
        // shorter than asked for.
        EXPECT_TRUE(output.WaitForLines(before + lines, 5s));
        std::vector<std::string> decoded;
        for (const std::string& line : output.Lines()) {
            // Answers are percent-encoded on the wire; decoding them here lets the tests compare
            // plain JSON text.
            decoded.push_back(PercentDecode(line));
        }
        return std::vector<std::string>(decoded.begin() + static_cast<long>(before), decoded.end());
    }
    std::string Answer(const Fields& fields) {
        const std::vector<std::string> lines = Run(fields);
        // The empty string for a missing line keeps a timed-out request from reading past an empty
        // list; the comparison in the test then fails as it should.
        return lines.empty() ? std::string() : lines.back();
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(script.mutex);
        // Returns a copy made under the lock, so a matcher can walk it without holding the mutex.
        return script.calls;
    }

    controlfakes::FakeBridge bridge;
    Script script;
    CaptureStream output;
    const std::string key = controltest::KeyOf("P");
};

// Builds the expected answer of a request that has a printer key but no "result". The ID is fixed
// at 1, so requests compared with it must start with the field "1"; the members stand in
// alphabetical order because the comparison is of whole strings.
std::string A3(const std::string& method, const std::string& key, long code) {
    return R"({"ID":1,"methodName":")" + method + R"(","queueName":")" + key +
           R"(","returnCode":)" + std::to_string(code) + "}";
}

TEST_F(HandlersTest, MaintenanceOperationsGetTheirArguments) {
    struct Case {
        std::vector<std::string> arguments;  // fields 1 and on, the key inserted after the method
        std::string call;
    };
    // The rows pin the conversions as well as the order of arguments. A number skips leading
    // blanks and stops at the first character that is no digit, so " 12abc" gives 12. The buzzer
    // is turned on by the exact text "1" alone: "01", "on" and "true" all turn it off. The JSON
    // row comes back with "a" before "b", showing that it was parsed and not passed through as
    // text.
    const std::vector<Case> cases = {
        {{"NozzleCheck", "3"}, "NozzleCheck 3"},
        {{"NozzleCheck", " 12abc"}, "NozzleCheck 12"},
        {{"HeadCleaning", "1", "2"}, "HeadCleaning 1 2"},
        {{"MultipleHeadCleaning", R"({"b":[1,2],"a":1})"},
         R"(MultipleHeadCleaning {"a":1,"b":[1,2]})"},
        {{"CirculateInkCartridge"}, "CirculateInkCartridge"},
        {{"PreheatHeater"}, "PreheatHeater"},
        {{"SetBuzzer", "1"}, "SetBuzzer on"},
        {{"SetBuzzer", "on"}, "SetBuzzer off"},
        {{"SetBuzzer", "true"}, "SetBuzzer off"},
        {{"SetBuzzer", "01"}, "SetBuzzer off"},
        {{"SetBuzzer", ""}, "SetBuzzer off"},
        {{"Flush"}, "Flush"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        script.calls.clear();
        Fields fields = MakeFields({"1", c.arguments[0], key});
        // Argument 0 is the method name, already placed before the key, so the rest follow from
        // index 1 and land in fields 3 and up.
        for (size_t i = 1; i < c.arguments.size(); ++i) {
            fields.emplace_back(c.arguments[i]);
        }
        // Flush answers its bool as the code, so success is 1 here and not 0; the other operations
        // answer the script's code, which is 0.
        const long code = c.arguments[0] == "Flush" ? 1 : 0;
        EXPECT_EQ(Answer(fields), A3(c.arguments[0], key, code));
        EXPECT_THAT(Calls(), ElementsAre(c.call));
    }
}

TEST_F(HandlersTest, OperationCodesAreAnsweredAndLogged) {
    // 30 is the 0x1E expected in the log line. Flush reports false, which is answered as 0, and
    // Test answers 0 although the script's code is 30, so it does not run a scripted operation.
    script.code = 30;
    script.flushes = false;
    orvik_test::StreamCapture<char> log(std::clog);
    EXPECT_EQ(Answer(MakeFields({"1", "PreheatHeater", key})), A3("PreheatHeater", key, 30));
    EXPECT_EQ(Answer(MakeFields({"1", "Flush", key})), A3("Flush", key, 0));
    EXPECT_EQ(Answer(MakeFields({"1", "Test", key, "42"})), A3("Test", key, 0));
    EXPECT_THAT(log.Text(), HasSubstr("error: #0x1E, " + key));
    // One control object for each of the three requests, Test included, though that one calls
    // nothing on it that is logged.
    EXPECT_EQ(script.created, 3);
}

TEST_F(HandlersTest, ShortRequestsAnswerFiveWithoutTouchingThePrinter) {
    // The number beside each method is the least count of fields it accepts, with the ID and the
    // method name counted in: HeadCleaning needs 5, for ID, method, key and two arguments.
    const std::vector<std::pair<std::string, size_t>> minimum = {{"GetPrinterStatus", 3},
                                                                 {"GetAllError", 3},
                                                                 {"SearchPrinter", 3},
                                                                 {"StartPrinter", 4},
                                                                 {"EndPrinter", 3},
                                                                 {"NozzleCheck", 4},
                                                                 {"HeadCleaning", 5},
                                                                 {"MultipleHeadCleaning", 4},
                                                                 {"CirculateInkCartridge", 3},
                                                                 {"PreheatHeater", 3},
                                                                 {"SetBuzzer", 4},
                                                                 {"Update", 3},
                                                                 {"Test", 3},
                                                                 {"Flush", 3}};
    orvik_test::StreamCapture<char> log(std::clog);
    for (const auto& [method, least] : minimum) {
        SCOPED_TRACE(method);
        Fields fields = MakeFields({"9", method});
        // Stops one field short of the minimum: HeadCleaning gets 4 fields, while a method with
        // minimum 3 gets just the ID and its name, without a key.
        while (fields.size() < least - 1) {
            fields.emplace_back(key);
        }
        // The answer has no "queueName", not even for methods such as NozzleCheck whose short
        // request did carry the key.
        EXPECT_EQ(Answer(fields), R"({"ID":9,"methodName":")" + method + R"(","returnCode":5})");
    }
    EXPECT_EQ(script.created, 0);
    EXPECT_TRUE(Calls().empty());
    // the two session handlers keep their own spelling of the log line
    const std::string text = log.Text();
    size_t sessionStyle = 0;
    for (size_t at = text.find("error :#0x05"); at != std::string::npos;
         at = text.find("error :#0x05", at + 1)) {
        ++sessionStyle;
    }
    // The two are StartPrinter and EndPrinter, one short request each; the blank before the colon
    // sets their line apart from the "error: " form used elsewhere.
    EXPECT_EQ(sessionStyle, 2u);
}

TEST_F(HandlersTest, ArgumentsThatDoNotConvertRaise) {
    struct Case {
        std::vector<std::string> fields;
        int controlsMade;  // conversions of step 2 come before the control object
    };
    // HeadCleaning and NozzleCheck convert their numbers with the control object already made, so
    // created is 1 for them. The JSON arguments and the number of Test are converted first, so a
    // bad one leaves it at 0. The value 1e999 is well-formed JSON but lies beyond the range of a
    // double.
    const std::vector<Case> cases = {
        {{"1", "HeadCleaning", key, "1", "x"}, 1},
        {{"1", "NozzleCheck", key, "pattern"}, 1},
        {{"1", "MultipleHeadCleaning", key, "[1,2]"}, 0},
        {{"1", "MultipleHeadCleaning", key, "not json"}, 0},
        {{"1", "MultipleHeadCleaning", key, R"({"a":1e999})"}, 0},
        {{"1", "Test", key, "test"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields[1] + " " + c.fields[3]);
        script.created = 0;
        Fields fields;
        for (const std::string& text : c.fields) {
            fields.emplace_back(text);
        }
        // The handler is called directly and not through Run, because an exception leaves no
        // answer line to wait for.
        EXPECT_ANY_THROW(s_commandTable.at(c.fields[1])(fields));
        EXPECT_EQ(script.created, c.controlsMade);
    }
    // Even where a control object was made, no operation ran: in the HeadCleaning row the first
    // argument converts, but the second raises before the call.
    EXPECT_TRUE(Calls().empty());
}

// However deep the argument nests, the parse stops at the limit: an argument
// deeper than that raises before a control object exists, like any other
// that does not parse.
TEST_F(HandlersTest, NestedArgumentsStopAtTheNestingLimit) {
    using orvik_test::NestedJson;
    // The first character decides whether the outermost value is an object. Shapes that begin with
    // an array are refused at every depth, since the argument has to be an object; the mixed
    // shapes show that both kinds of nesting count toward the limit.
    for (const char* shape : {"{", "{[", "[", "[{"}) {
        for (size_t depth :
             {kJsonNestingLimit, kJsonNestingLimit + 1, size_t{100000}, size_t{1000000}}) {
            SCOPED_TRACE(std::string(shape) + " x " + std::to_string(depth));
            script.calls.clear();
            script.created = 0;
            const std::string argument = NestedJson(shape, depth, "1");
            const Fields cleaning = MakeFields({"1", "MultipleHeadCleaning", key, argument});
            // The limit itself is still accepted and one level more is refused, so this pins the
            // boundary exactly. The far greater depths check that the parser gives up instead of
            // recursing until the stack runs out.
            if (shape[0] == '{' && depth <= kJsonNestingLimit) {
                EXPECT_EQ(Answer(cleaning), A3("MultipleHeadCleaning", key, 0));
                // The accepted argument comes back unchanged, so no level was lost between parsing
                // and the call.
                EXPECT_THAT(Calls(), ElementsAre("MultipleHeadCleaning " + argument));
            } else {
                EXPECT_ANY_THROW(s_commandTable.at("MultipleHeadCleaning")(cleaning));
                EXPECT_EQ(script.created, 0);
                EXPECT_TRUE(Calls().empty());
            }
            // the answer is 153, a correction's members never came (the
            // deepest rows only add time here)
            if (depth <= 100000) {
                const Fields correction =
                    MakeFields({"1", "SetPaperFeedCorrection", key, argument});
                EXPECT_ANY_THROW(s_commandTable.at("SetPaperFeedCorrection")(correction));
                // The count includes the MultipleHeadCleaning call made above when its argument
                // was accepted; the correction itself must not add one, whatever the depth.
                EXPECT_EQ(Calls().size(), shape[0] == '{' && depth <= kJsonNestingLimit ? 1u : 0u);
            }
        }
    }
}

// A JSON argument is acted on only when it is one JSON object in full:
// anything else raises (the answer is 153) before a control object exists.
TEST_F(HandlersTest, JsonArgumentsAreTakenOnlyWhole) {
    // Carries the three members a correction needs, and the other two methods accept it as well,
    // so a refusal below is due to the damage done to the text and not to a missing member.
    const std::string whole = R"({"No":3,"ExpectedValue":1000,"ActualValue":998})";
    // The same object without its closing brace: on its own it is a truncated argument, and rows
    // further down continue it with one more member before closing it.
    const std::string open = R"({"No":3,"ExpectedValue":1000,"ActualValue":998)";
    const std::vector<std::string> refused = {
        // cut short
        R"({"No":3,"MediaName":"Roll-Fin)",
        open,
        "",
        " ",
        // text after the object
        whole + "]]]",
        whole + " x",
        whole + " {}",
        // one member a level deeper than the limit
        open + R"(,"x":)" + orvik_test::NestedJson("[", kJsonNestingLimit, "1") + "}",
        // a number beyond a double
        open + R"(,"x":1e999})",
    };
    for (const char* method : {"MultipleHeadCleaning", "SetMedia", "SetPaperFeedCorrection"}) {
        for (const std::string& argument : refused) {
            // Shortened because the deeply nested row would otherwise flood the trace.
            SCOPED_TRACE(std::string(method) + " " + argument.substr(0, 60));
            script.created = 0;
            EXPECT_ANY_THROW(s_commandTable.at(method)(MakeFields({"1", method, key, argument})));
            EXPECT_EQ(script.created, 0);
        }
        EXPECT_TRUE(Calls().empty()) << method;
        // blanks around the object are no part of it
        script.calls.clear();
        // The same object is accepted by all three methods with blanks on both sides, which shows
        // that the refusals of text after the object concern real content only.
        Run(MakeFields({"1", method, key, " \t\r\n" + whole + " \t\r\n"}));
        EXPECT_EQ(Calls().size(), 1u) << method;
        // Clears the accepted call, so that the next method's check for an empty list sees only
        // its own calls.
        script.calls.clear();
    }
}

TEST_F(HandlersTest, PaperFeedCorrectionTakesTheLow32BitsOfA64BitValue) {
    struct Case {
        const char* expected;  // the request's ExpectedValue
        const char* call;      // nullptr: the value is refused
    };
    // The value is cut to a 64-bit integer, then its low 32 bits are read as signed. The lowest
    // value, -2^63, has only zeros there and gives 0. 9223372036854774784 is 2^63 - 1024, the
    // largest double below 2^63; its low bits are 0xFFFFFC00, which is -1024. 2^63 itself no
    // longer fits and is refused. 4294967298.5 is cut to 2^32 + 2 and gives 2.
    const std::vector<Case> cases = {
        // the ends of the 64-bit range
        {"-9223372036854775808", "SetPaperFeedCorrection 2 0 1"},
        {"9223372036854774784", "SetPaperFeedCorrection 2 -1024 1"},
        // just beyond them
        {"-9.3e18", nullptr},
        {"9223372036854775808", nullptr},
        // truncation toward zero before the low 32 bits are taken
        {"-1.9", "SetPaperFeedCorrection 2 -1 1"},
        {"4294967298.5", "SetPaperFeedCorrection 2 2 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        script.calls.clear();
        const std::string correction =
            std::string(R"({"No":258,"ExpectedValue":)") + c.expected + R"(,"ActualValue":1})";
        const Fields fields = MakeFields({"1", "SetPaperFeedCorrection", key, correction});
        if (c.call == nullptr) {
            EXPECT_ANY_THROW(s_commandTable.at("SetPaperFeedCorrection")(fields));
            EXPECT_TRUE(Calls().empty());
        } else {
            EXPECT_EQ(Answer(fields), A3("SetPaperFeedCorrection", key, 0));
            EXPECT_THAT(Calls(), ElementsAre(c.call));
        }
    }
}

TEST_F(HandlersTest, GetAllErrorAnswersTheListOrAnEmptyOne) {
    // The scripted errors 0x101 and 0x2A are answered as the decimal numbers 257 and 42, in the
    // order they were read.
    EXPECT_EQ(Answer(MakeFields({"1", "GetAllError", key})),
              R"({"ID":1,"methodName":"GetAllError","queueName":")" + key +
                  R"(","result":[257,42],"returnCode":0})");
    // The control object still fills its list, so the empty "result" comes from the handler, which
    // answers an array in both cases.
    script.errorsCode = 28;
    EXPECT_EQ(Answer(MakeFields({"1", "GetAllError", key})),
              R"({"ID":1,"methodName":"GetAllError","queueName":")" + key +
                  R"(","result":[],"returnCode":28})");
}

TEST_F(HandlersTest, SearchPrinterProbesWithAFreshCache) {
    struct Case {
        const char* name;
        // Changes only what sets the row apart; the loop puts every scripted value back to its
        // default first, so the rows do not depend on their order.
        std::function<void(Script&)> setUp;
        std::string result;  // "" for an answer without "result"
        long code;
    };
    const std::string status = R"("status":{"ink":"full","status":4})";
    // Ends in a comma, so it can be put in front of the next member; "firmVersion", "ip", "model"
    // and "status" follow each other alphabetically in the answer.
    const std::string firmware = R"("firmVersion":{"version":"F1.00"},)";
    // What fails decides what is left: unread firmware drops its member and keeps code 0, an
    // unread model drops its member and answers 28, and an unread status drops the whole result. A
    // status of -1 also drops the result, but with code 0, so a caller cannot tell by the code
    // alone.
    const std::vector<Case> cases = {
        {"USB", [](Script&) {}, "{" + firmware + R"("model":"Orvik TestJet 7",)" + status + "}", 0},
        {"network", [](Script& s) { s.address = "127.0.0.5"; },
         "{" + firmware + R"("ip":"127.0.0.5","model":"Orvik TestJet 7",)" + status + "}", 0},
        {"firmware unread", [](Script& s) { s.firmwareReads = false; },
         R"({"model":"Orvik TestJet 7",)" + status + "}", 0},
        {"model unread", [](Script& s) { s.modelCode = 28; }, "{" + firmware + status + "}", 28},
        {"status -1", [](Script& s) { s.status = picojson::value(-1.0); }, "", 0},
        {"status unread", [](Script& s) { s.statusCode = 28; }, "", 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script& s = script;
        s.code = 0;
        s.statusCode = 0;
        s.status = picojson::value(4.0);
        s.firmwareReads = true;
        s.modelCode = 0;
        s.address.clear();
        c.setUp(s);
        std::string expected =
            R"({"ID":1,"methodName":"SearchPrinter","queueName":")" + key + "\",";
        if (!c.result.empty()) {
            expected += R"("result":)" + c.result + ",";
        }
        expected += R"("returnCode":)" + std::to_string(c.code) + "}";
        EXPECT_EQ(Answer(MakeFields({"1", "SearchPrinter", key})), expected);
        // Only the clearing flag passed to the factory is checked here; the scripted control
        // object has no cache of its own.
        EXPECT_TRUE(script.lastClearCache);
    }
}

TEST_F(HandlersTest, SearchPrinterRefreshesTheFirmwareGroupOnlyWhenItReads) {
    // The firmware text read by the probe is handed to both updates, so they come after
    // GetFirmVersion. When that read fails, the default media settings and the two updates are all
    // skipped, as the shorter list below shows.
    Answer(MakeFields({"1", "SearchPrinter", key}));
    EXPECT_THAT(
        Calls(),
        ElementsAre("GetStatusJSON", "GetFirmVersion", "GetAllDefaultMediaSettings",
                    "UpdateAdvancedMediaSettings F1.00", "UpdateMultipleHeadCleaning F1.00"));
    script.calls.clear();
    script.firmwareReads = false;
    Answer(MakeFields({"1", "SearchPrinter", key}));
    EXPECT_THAT(Calls(), ElementsAre("GetStatusJSON", "GetFirmVersion"));
    // A status that is no number raises, and so does one that is absent, which the null value
    // below brings about; neither is treated as an unreadable printer. The handler is called
    // directly since no answer is made.
    script.status = picojson::value("busy");
    EXPECT_ANY_THROW(PrinterProcess::SearchPrinter(MakeFields({"1", "SearchPrinter", key})));
    script.status = picojson::value();
    EXPECT_ANY_THROW(PrinterProcess::SearchPrinter(MakeFields({"1", "SearchPrinter", key})));
}

TEST_F(HandlersTest, SessionHandlersWithoutASession) {
    // Without a session these two answer codes of their own, 19 and 33, and do not fall back on
    // making a control object.
    EXPECT_EQ(Answer(MakeFields({"1", "GetPrinterStatus", key})), A3("GetPrinterStatus", key, 19));
    EXPECT_EQ(Answer(MakeFields({"1", "Update", key})), A3("Update", key, 33));
    EXPECT_EQ(script.created, 0);
    // no session, no event, but the printer's cache is still cleared
    EXPECT_EQ(Answer(MakeFields({"1", "EndPrinter", key})), A3("EndPrinter", key, 0));
    EXPECT_THAT(Calls(), ElementsAre("ResetInfo"));
}

}  // namespace

// The search's callback, which only the discovery thread calls.
class PrinterProcessTestPeer {
public:
    // Forwards to the callback so that a test can run it on its own thread, without a search
    // taking place.
    static void OnPrinterFound(std::vector<OVLumo::FoundPrinter>* found) {
        PrinterProcess::OnPrinterFound(found);
    }
};

namespace {

// A found printer whose probe memory fails, and then the log line about it:
// the search's callback returns, so that the search goes on.
TEST_F(HandlersTest, AProbeFailedByShortMemoryEndsNothing) {
    // 8 << 20 is 8388608 bytes; the same number sizes the hook's buffer and sets up the allocation
    // failure, so the two must stay equal.
    constexpr size_t kCannotHold = 8 << 20;
    PrinterControlFactory::SetCreateHook([](const orvik::String&, bool, bool) -> PrinterControl* {
        // The allocation is meant to raise inside the factory call, as it would for a real control
        // object, so the null pointer below is there only to complete the function.
        const std::vector<char> large(kCannotHold);
        return nullptr;
    });
    // Made before the allocation failure is set up, so that preparing the list is not affected by
    // it.
    std::vector<OVLumo::FoundPrinter> found{OVLumo::FoundPrinter(key, "name", 0)};
    bool raised = false;
    {
        // The failure lasts for this block only. The outcome is kept in a plain bool and checked
        // after the block, so the test framework does not have to allocate for its own report
        // while memory is short.
        const orvik_test::LargeAllocationFailure shortMemory(kCannotHold, true);
        try {
            PrinterProcessTestPeer::OnPrinterFound(&found);
        } catch (...) {
            raised = true;
        }
    }
    EXPECT_FALSE(raised);
}

}  // namespace
