// Fault modes of a virtual printer: rules that the description or the
// control channel switch on, and their effect on replies.
#pragma once

#include <picojson.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/vprinter/message.h"

namespace vprinter {

// Modes: silence, delay, truncate, malform, wrong_length, na, split,
// status_block, result (IEEE 1284.4 reply result byte), busy (open), unplug,
// credit_starvation, write_stall, join (the reply waits and goes out in one
// piece with the next reply on its channel, such as the "ST:" answer); for
// the LPD and raw port of network printers: refuse (value: the refusal byte,
// 1 when unset), close and stop_reading, besides silence (no
// acknowledgement).
struct FaultRule {
    std::string mode;
    std::string target;  // command letters, "ex:40" or 1284.4 request name; empty: anything
    int after = 0;       // matching occasions let through before the rule acts
    int times = -1;      // occasions it acts on; -1 without end
    int ms = 0;          // delay
    int keep = -1;       // truncate: bytes kept, -1 half
    int offset = 0;      // malform: byte changed
    int value = -1;      // malform: new value, -1 the old one inverted
    int delta = 8;       // wrong_length: added to the length field
    int pieces = 2;      // split
    int result = 0;      // result
    int error = 0;       // unplug: errno of later operations (ENODEV when 0)
};

// Throws std::invalid_argument for an unknown mode, key or value type.
FaultRule ParseFaultRule(const picojson::value& value);

picojson::value FaultRuleToJson(const FaultRule& rule);

class FaultPlan {
public:
    void Add(const FaultRule& rule) { rules_.push_back(rule); }
    void Clear() { rules_.clear(); }
    const std::vector<FaultRule>& Rules() const { return rules_; }

    // The first rule of the mode that matches target and is due now; the
    // occasion is counted (after, times). Empty when none acts.
    std::optional<FaultRule> Take(const std::string& mode, const std::string& target);

    // Applies the reply-shaping modes to message. Returns the names of the
    // modes that acted; "silence" among them means the reply is dropped.
    std::vector<std::string> ShapeReply(Message& message);

private:
    std::vector<FaultRule> rules_;
};

}  // namespace vprinter
