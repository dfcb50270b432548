// Fault rules: parsing, matching with their counters, reply shaping.
#include "tools/vprinter/fault_plan.h"

#include <cerrno>
#include <set>
#include <stdexcept>

namespace vprinter {
namespace {

// Parses fault rules and decides, call by call, which of them fire. Take is the single place where
// rules are matched and their counters lowered, so asking it is itself a change of state.
// ShapeReply asks it for each mode that alters a reply and edits the message in a fixed order;
// other modes are asked for by the code they concern, as Dot4Link does with "result" and
// "credit_starvation". A mode missing from both sets is rejected at parsing.
const std::set<std::string> kModes = {
    "silence",      "delay",  "truncate", "malform", "wrong_length",      "na",          "split",
    "status_block", "result", "busy",     "unplug",  "credit_starvation", "write_stall", "join"};
// Modes of the network face's LPD and raw port.
const std::set<std::string> kNetworkModes = {"refuse", "close", "stop_reading"};

// Whether the rule's target names the command: a command's target lists its
// names "|"-joined ("ex|ex:40").
bool Names(const std::string& ruleTarget, const std::string& target) {
    size_t start = 0;
    // Each part must match whole: for "ex|ex:40", the rule "ex" matches the first part and "ex:40"
    // the second, but "ex:4" neither. The <= gives an empty target one comparison too.
    while (start <= target.size()) {
        size_t end = target.find('|', start);
        if (end == std::string::npos) end = target.size();
        if (target.compare(start, end - start, ruleTarget) == 0) return true;
        start = end + 1;
    }
    return false;
}

int ReadInt(const picojson::value& value, const std::string& key) {
    if (!value.is<double>()) throw std::invalid_argument("fault key " + key + " needs a number");
    // The fraction is cut off, so 2.9 becomes 2.
    return static_cast<int>(value.get<double>());
}

// The two names map to this platform's errno values; another error has to be given as a number.
int ReadErrno(const picojson::value& value) {
    if (value.is<double>()) return static_cast<int>(value.get<double>());
    if (value.is<std::string>()) {
        if (value.get<std::string>() == "ENODEV") return ENODEV;
        if (value.get<std::string>() == "EIO") return EIO;
    }
    throw std::invalid_argument("fault key error needs ENODEV, EIO or a number");
}

}  // namespace

// Keys left out keep the defaults of FaultRule, and an unknown key is an error, so a misspelt one
// cannot pass unnoticed. "command" and "target" set the same member; if both are given, "target"
// wins, as picojson objects are sorted by key.
FaultRule ParseFaultRule(const picojson::value& value) {
    if (!value.is<picojson::object>()) throw std::invalid_argument("a fault is an object");
    FaultRule rule;
    for (const auto& [key, item] : value.get<picojson::object>()) {
        if (key == "mode") {
            rule.mode = item.to_str();
        } else if (key == "command" || key == "target") {
            rule.target = item.to_str();
        } else if (key == "after") {
            rule.after = ReadInt(item, key);
        } else if (key == "times") {
            rule.times = ReadInt(item, key);
        } else if (key == "ms") {
            rule.ms = ReadInt(item, key);
        } else if (key == "keep") {
            rule.keep = ReadInt(item, key);
        } else if (key == "offset") {
            rule.offset = ReadInt(item, key);
        } else if (key == "value") {
            rule.value = ReadInt(item, key);
        } else if (key == "delta") {
            rule.delta = ReadInt(item, key);
        } else if (key == "pieces") {
            rule.pieces = ReadInt(item, key);
        } else if (key == "result") {
            rule.result = ReadInt(item, key);
        } else if (key == "error") {
            rule.error = ReadErrno(item);
        } else {
            throw std::invalid_argument("unknown fault key " + key);
        }
    }
    // Checked after the loop so that a rule without any "mode" key is tested too.
    if (kModes.count(rule.mode) == 0 && kNetworkModes.count(rule.mode) == 0)
        throw std::invalid_argument("unknown fault mode " + rule.mode);
    if (rule.pieces < 1) throw std::invalid_argument("split needs at least one piece");
    return rule;
}

// Gives the mode, target and counters only; ms, keep, offset and the like are left out, so the
// output does not restore a rule. Counters that Take has lowered appear as what remains.
picojson::value FaultRuleToJson(const FaultRule& rule) {
    picojson::object object;
    object["mode"] = picojson::value(rule.mode);
    if (!rule.target.empty()) object["command"] = picojson::value(rule.target);
    object["after"] = picojson::value(static_cast<double>(rule.after));
    object["times"] = picojson::value(static_cast<double>(rule.times));
    return picojson::value(object);
}

std::optional<FaultRule> FaultPlan::Take(const std::string& mode, const std::string& target) {
    // By reference, so that the lowered counters stay in the plan. The first rule in list order
    // that is ready wins.
    for (FaultRule& rule : rules_) {
        if (rule.mode != mode || rule.times == 0) continue;
        if (!rule.target.empty() && !Names(rule.target, target)) continue;
        // With after 2 and times 1, the first two matching calls pass, the third fires and later
        // ones find the rule spent. While one rule counts down, a later rule may still fire for
        // the same call.
        if (rule.after > 0) {
            --rule.after;
            continue;
        }
        // A negative times is never lowered, so such a rule fires without end.
        if (rule.times > 0) --rule.times;
        return rule;
    }
    return std::nullopt;
}

std::vector<std::string> FaultPlan::ShapeReply(Message& message) {
    std::vector<std::string> applied;
    // Returns at once, so a silenced reply uses up no count of the other rules.
    if (Take("silence", message.target)) {
        applied.push_back("silence");
        return applied;
    }
    if (auto rule = Take("delay", message.target)) {
        message.readyAt += std::chrono::milliseconds(rule->ms);
        applied.push_back("delay");
    }
    // Take runs before the other conditions, so the rule's count is spent even on a message
    // without a length field; the mode is then not reported. This step precedes truncate, which
    // could cut the field off.
    if (auto rule = Take("wrong_length", message.target);
        rule && message.lengthOffset >= 0 &&
        static_cast<size_t>(message.lengthOffset) + 2 <= message.bytes.size()) {
        uint8_t* field = message.bytes.data() + message.lengthOffset;
        const unsigned old = message.lengthBigEndian ? GetBe16(field) : GetLe16(field);
        // Unsigned arithmetic with the mask handles negative deltas: 10 with delta -3 gives 7, and
        // 0 with -1 gives 0xFFFF.
        const unsigned changed = (old + static_cast<unsigned>(rule->delta)) & 0xFFFF;
        Bytes encoded;
        if (message.lengthBigEndian) {
            PutBe16(encoded, changed);
        } else {
            PutLe16(encoded, changed);
        }
        field[0] = encoded[0];
        field[1] = encoded[1];
        applied.push_back("wrong_length");
    }
    if (auto rule = Take("malform", message.target)) {
        if (rule->offset >= 0 && static_cast<size_t>(rule->offset) < message.bytes.size()) {
            uint8_t& byte = message.bytes[rule->offset];
            // A negative value means flip every bit, so 0x81 becomes 0x7E; otherwise the low 8
            // bits of value replace the byte.
            byte =
                rule->value >= 0 ? static_cast<uint8_t>(rule->value) : static_cast<uint8_t>(~byte);
        }
        applied.push_back("malform");
    }
    if (auto rule = Take("truncate", message.target)) {
        // A negative keep means half, rounded down: 11 bytes become 5. A keep of 0 empties the
        // reply, and one beyond its size changes nothing.
        const size_t keep =
            rule->keep >= 0 ? static_cast<size_t>(rule->keep) : message.bytes.size() / 2;
        if (keep < message.bytes.size()) message.bytes.resize(keep);
        applied.push_back("truncate");
    }
    if (auto rule = Take("split", message.target)) {
        // Only noted here; the bytes stay whole, and the count reaches the read queue through
        // Push.
        message.pieces = rule->pieces;
        applied.push_back("split");
    }
    if (Take("status_block", message.target)) {
        message.statusBlockFirst = true;
        applied.push_back("status_block");
    }
    return applied;
}

}  // namespace vprinter
