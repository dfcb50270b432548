// Fuzzes the JSON arguments of the requests that take one, through the
// command table as the worker runs them: the argument parsed as an object,
// the media handlers' number rules, the cleaning map and SetMedia's write
// with its read-back compare, against a control object with the Sign media
// codec over the fake bridge. Input: one byte choosing the request, the
// argument text, a zero byte, then the printer's replies to the media reads,
// separated by zero bytes and given in turn, round and round (so that the
// record, its ExpandParam and its table can each be answered well formed;
// one reply answers every read). A handler either answers once or raises
// (the worker answers 153); an answer is UTF-8; an argument that is not one
// whole JSON object raises before anything reaches the printer.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/control_pause.h"
#include "control/printer_control_factory.h"
#include "control/tests/sign_control.h"
#include "formats/tests/status_reply_builder.h"
#include "foundation/json_parse.h"
#include "foundation/tests/capture_stream.h"
#include "foundation/text.h"
#include "service/command_table.h"
#include "service/printer_process.h"

namespace {

const char* const kKey = "FUZZ-HANDLERS-0001";
const char* const kMethods[] = {"SetMedia", "MultipleHeadCleaning", "SetPaperFeedCorrection"};
// More than SetMedia's reads at most: 8 records, 8 ExpandParams, one table.
const int kAnsweredReads = 32;

using controlfakes::SignControl;

// An idle printer with its serial number.
const std::vector<unsigned char>& IdleStatus() {
    static const std::vector<unsigned char> status =
        StatusReplyBuilder().Field(1, {4}).TextField(31, "SN4711").Bytes();
    return status;
}

void NoPause(int) {}

// The replies to the media reads: bytes split at every zero byte.
std::vector<std::vector<unsigned char>> SplitReplies(const std::string& bytes) {
    std::vector<std::vector<unsigned char>> replies(1);
    for (const char byte : bytes) {
        if (byte == '\0') {
            replies.emplace_back();
        } else {
            replies.back().push_back(static_cast<unsigned char>(byte));
        }
    }
    return replies;
}

// Done once: the control objects come from the hook, pauses are not slept,
// and the handlers' log lines (one for most inputs) are dropped.
void SetUpOnce() {
    static const bool done = [] {
        PrinterControlFactory::SetCreateHook(
            [](const orvik::String& key, bool deferOpen, bool) -> OVLumo::PrinterControl* {
                return deferOpen ? new SignControl(key, OVLumo::PrinterControl::defer_open)
                                 : new SignControl(key);
            });
        OVLumo::SetPauseFunction(NoPause);
        std::clog.rdbuf(nullptr);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    SetUpOnce();
    const std::string method = kMethods[data[0] % (sizeof(kMethods) / sizeof(kMethods[0]))];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    const std::string argument = rest.substr(0, zero);
    const std::string readBack = zero == std::string::npos ? std::string() : rest.substr(zero + 1);

    controlfakes::FakeBridge bridge;
    bridge.SetStatus(kKey, IdleStatus());
    const std::vector<std::vector<unsigned char>> replies = SplitReplies(readBack);
    for (int read = 0; read < kAnsweredReads; ++read) {
        bridge.Reply(kKey, {'E', 'X'}, replies[read % replies.size()], 1);
    }

    const PrinterProcess::Fields fields = {"1", method, kKey, argument};
    // The handler parses the field as it holds the text (bytes that are no
    // UTF-8 dropped).
    picojson::value parsed;
    bool whole = false;
    try {
        whole = ParseJson(parsed, fields[3].ToUtf8()).empty() && parsed.is<picojson::object>();
    } catch (const std::overflow_error&) {
        // a number beyond a double: not whole
    }
    bool raised = false;
    try {
        s_commandTable.at(method)(fields);
    } catch (...) {
        raised = true;
    }
    // The answer waits in the output queue; the writer never runs here. It
    // must be UTF-8 whatever the printer answered.
    const std::vector<std::string> answers = ConsoleTestPeer::TakeSerialised();
    if (answers.size() != (raised ? 0u : 1u)) {
        std::abort();
    }
    if (!whole && (!raised || !bridge.Sent(kKey).empty())) {
        std::abort();
    }
    for (const std::string& answer : answers) {
        if (!orvik::IsWellFormedUtf8(answer)) {
            std::abort();
        }
    }
    return 0;
}
