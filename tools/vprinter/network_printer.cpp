// A network printer's answers to the agent and its handling of job bytes.
#include "tools/vprinter/network_printer.h"

#include <algorithm>
#include <chrono>

#include "tools/vprinter/snmp_objects.h"

namespace vprinter {
namespace {

// The first byte of a control-tunnel value is no part of the reply: a host
// that keeps it reads a reply that begins with NUL.
constexpr uint8_t kControlLead = 0x00;

// The agent waits for every pass_persist answer and stalls until it comes,
// so a silenced answer is held back instead: past the 5-second wait of the
// hosts, unless the rule gives its own "ms".
constexpr std::chrono::milliseconds kDefaultSilence{6000};

// Returns a deadline instead of sleeping, as a sleep would stall every printer on the thread. An
// ms of 200 gives 200 milliseconds from now; 0 gives the default of 6 seconds.
Clock::time_point SilencedUntil(const FaultRule& rule) {
    return Clock::now() + (rule.ms > 0 ? std::chrono::milliseconds(rule.ms) : kDefaultSilence);
}

const char* RequestName(PassPersistRequest::Kind kind) {
    switch (kind) {
        case PassPersistRequest::Kind::kGet:
            return "get";
        case PassPersistRequest::Kind::kGetNext:
            return "getnext";
        case PassPersistRequest::Kind::kSet:
            return "set";
        case PassPersistRequest::Kind::kPing:
            return "ping";
    }
    return "?";
}

}  // namespace

// The description's rules are copied into faults_, the set that is consulted from then on and that
// AddFault extends.
NetworkPrinter::NetworkPrinter(std::string name, PrinterDescription description, ByteLog& log)
    : name_(std::move(name)), description_(std::move(description)), log_(log) {
    for (const FaultRule& rule : description_.faults) faults_.Add(rule);
}

// Pings and sets are answered at once and aren't subject to faults. A set is logged and refused
// whatever its OID.
NetworkPrinter::AgentAnswer NetworkPrinter::AnswerAgent(const PassPersistRequest& request) {
    const Clock::time_point now = Clock::now();
    switch (request.kind) {
        case PassPersistRequest::Kind::kPing:
            return AgentAnswer{kPong, now};
        case PassPersistRequest::Kind::kSet:
            Log("snmp", {{"op", picojson::value("set")}, {"oid", picojson::value(request.oid)}});
            return AgentAnswer{kNotWritable, now};
        default:
            return AnswerObject(request);
    }
}

NetworkPrinter::AgentAnswer NetworkPrinter::AnswerObject(const PassPersistRequest& request) {
    Oid oid;
    SnmpObject object;
    // A get needs the object at exactly this OID, while a getnext looks for the one that follows
    // it.
    if (ParseOid(request.oid, oid)) {
        object = request.kind == PassPersistRequest::Kind::kGet ? ResolveGet(oid, description_)
                                                                : ResolveGetNext(oid, description_);
    }
    Log("snmp", {{"op", picojson::value(RequestName(request.kind))},
                 {"oid", picojson::value(request.oid)}});
    AgentAnswer answer{kNoObject, Clock::now()};
    Bytes value;
    switch (object.kind) {
        case SnmpObject::Kind::kNone:
            // Returns before any fault is looked up, so a miss uses up no rule.
            return answer;
        case SnmpObject::Kind::kValue: {
            // Plain values don't pass through Run, so their faults are applied here. A silenced
            // value isn't shaped as well.
            if (auto rule = faults_.Take("silence", object.value.target)) {
                object.value.readyAt = SilencedUntil(*rule);
            } else {
                // Set before ShapeReply and copied back after it, so a delay put into the message
                // there reaches the answer.
                object.value.readyAt = answer.readyAt;
                faults_.ShapeReply(object.value);
            }
            value = object.value.bytes;
            answer.readyAt = object.value.readyAt;
            break;
        }
        case SnmpObject::Kind::kControlCommand: {
            if (const std::optional<Message> reply = Run(object.command, "snmp")) {
                // Added after Run has applied the faults, because lengthOffset counts from the
                // start of the reply itself. A command without a reply gives an empty value with
                // no lead byte.
                value.push_back(kControlLead);
                Append(value, reply->bytes);
                answer.readyAt = reply->readyAt;
            }
            break;
        }
        case SnmpObject::Kind::kDataCommands: {
            // One value can carry several commands. Their replies are joined in order into a
            // single octet string.
            RemoteStream stream(true);
            stream.Feed(object.commands.data(), object.commands.size());
            for (Token token = stream.Next(); token.kind != TokenKind::kNeedMore;
                 token = stream.Next()) {
                if (token.kind != TokenKind::kCommand) continue;
                const std::optional<Message> reply =
                    Run(Command{token.letters, token.params, Channel::kData}, "snmp");
                if (!reply) continue;
                Append(value, reply->bytes);
                // The joined answer waits for its slowest part: with one reply due now and one in
                // 6 seconds, all of it goes out after 6 seconds.
                answer.readyAt = std::max(answer.readyAt, reply->readyAt);
            }
            break;
        }
    }
    // Uses the OID of the object found, which for a getnext differs from the one asked for.
    answer.text = OctetAnswer(OidText(object.oid), value);
    return answer;
}

// Runs each complete command and drops its reply, so only its effects on the printer and the log
// remain. An unfinished command stays in stream for the next call, so the caller must pass the
// same stream for the whole job.
void NetworkPrinter::TakeJobBytes(RemoteStream& stream, const uint8_t* data, size_t size,
                                  const char* via) {
    stream.Feed(data, size);
    for (Token token = stream.Next(); token.kind != TokenKind::kNeedMore; token = stream.Next()) {
        if (token.kind == TokenKind::kCommand) {
            Run(Command{token.letters, token.params, Channel::kData}, via);
        }
    }
}

// Carries out one command from the agent or a job. The "na" fault is taken first because it
// changes how Answer replies; "silence" and the shaping faults work on the finished reply.
std::optional<Message> NetworkPrinter::Run(const Command& command, const char* via) {
    const std::string target = CommandTarget(command);
    Log("command", {{"channel", picojson::value(ChannelName(command.channel))},
                    {"via", picojson::value(via)},
                    {"cmd", picojson::value(command.letters)},
                    {"params", picojson::value(ToHex(command.params))}});
    const bool notAvailable = faults_.Take("na", target).has_value();
    if (notAvailable)
        Log("fault", {{"mode", picojson::value("na")}, {"command", picojson::value(target)}});
    std::optional<Message> reply = Answer(command, description_, notAvailable);
    // Without a reply there is nothing to hold back or shape, so those rules stay for a later
    // command.
    if (!reply) return reply;
    if (auto rule = faults_.Take("silence", target)) {
        Log("fault", {{"mode", picojson::value("silence")}, {"command", picojson::value(target)}});
        // The reply keeps its bytes and is only delayed, since the agent needs some answer in the
        // end.
        reply->readyAt = SilencedUntil(*rule);
        return reply;
    }
    reply->readyAt = Clock::now();
    for (const std::string& mode : faults_.ShapeReply(*reply)) {
        Log("fault", {{"mode", picojson::value(mode)}, {"command", picojson::value(target)}});
    }
    return reply;
}

void NetworkPrinter::AddFault(const FaultRule& rule) {
    faults_.Add(rule);
    Log("fault_added", {{"rule", FaultRuleToJson(rule)}});
}

void NetworkPrinter::Update(const picojson::object& changes) {
    // Starts from the current source, so keys that the update doesn't name keep their values.
    // Parsing comes before any change to the printer: a bad update throws here and leaves faults
    // and state as they were.
    picojson::object merged = description_.source;
    for (const auto& [key, value] : changes) merged[key] = value;
    PrinterDescription updated = ParseDescription(picojson::value(merged));
    // Rules added through AddFault survive an update unless it names "faults", which replaces them
    // all.
    if (changes.count("faults") != 0) {
        faults_.Clear();
        for (const FaultRule& rule : updated.faults) faults_.Add(rule);
    }
    // Parsing has seeded fresh state from the description. Unless the update concerns it, the
    // running state is carried over, so that what the host wrote isn't lost.
    if (!UpdateReseedsMedia(changes)) updated.media = description_.media;
    if (!UpdateReseedsFamily(changes)) updated.family = description_.family;
    if (!UpdateReseedsServiceData(changes)) updated.serviceData = description_.serviceData;
    description_ = std::move(updated);
    Log("update", {{"keys", picojson::value(static_cast<double>(changes.size()))}});
}

picojson::value NetworkPrinter::State() const {
    picojson::object state;
    picojson::array rules;
    for (const FaultRule& rule : faults_.Rules()) rules.push_back(FaultRuleToJson(rule));
    state["faults"] = picojson::value(rules);
    state["name"] = picojson::value(name_);
    state["media"] = description_.media->ToJson();
    state["family"] = description_.family->ToJson();
    state["service_data"] = description_.serviceData->ToJson();
    return picojson::value(state);
}

// Printers share one log, so each entry carries this printer's name.
void NetworkPrinter::Log(const std::string& event, picojson::object fields) {
    log_.Write(name_, event, std::move(fields));
}

}  // namespace vprinter
