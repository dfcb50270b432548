// A virtual printer's node behaviour.
#include "tools/vprinter/printer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/vprinter/usblp_ioctl.h"

namespace vprinter {
namespace {

// Plays one printer node. Written bytes gather in inbound_, and ProcessInbound takes them apart by
// mode: through plain_ in plain mode, through the 1284.4 link in packet mode, which hands channel
// bytes back to OnChannelBytes. Commands from either path meet in HandleCommand, and their replies
// go through Deliver, where faults may hold, reshape or drop them before they wait in reads_ or in
// the link for a Read. Once Unplug sets gone_, opens, ioctls, writes and reads return goneError_
// and parsing stops.
constexpr uint8_t kDataSocket = 0x40;
constexpr uint8_t kControlSocket = 0x02;

picojson::value Number(double value) {
    return picojson::value(value);
}

// Success gives an empty text, which the log shows as no error. Text from strerror may be
// overwritten by a later call, so callers must copy it at once, as picojson::value does.
const char* ErrorName(int error) {
    switch (error) {
        case 0:
            return "";
        case EAGAIN:
            return "EAGAIN";
        case EBUSY:
            return "EBUSY";
        case ENODEV:
            return "ENODEV";
        case EIO:
            return "EIO";
        case EINVAL:
            return "EINVAL";
        case ENOTTY:
            return "ENOTTY";
    }
    return strerror(error);
}

// Writes two ints in the host's byte order, the layout a caller reads back as int[2].
void PutInts(Bytes& out, int first, int second) {
    out.resize(2 * sizeof(int));
    std::memcpy(out.data(), &first, sizeof(int));
    std::memcpy(out.data() + sizeof(int), &second, sizeof(int));
}

}  // namespace

// The parameter has been moved from by the time dot4_ is built, so channels and faults are read
// from description_. That relies on description_, faults_ and reads_ being declared before dot4_
// in the class.
Printer::Printer(int node, PrinterDescription description, ByteLog& log)
    : node_(node),
      description_(std::move(description)),
      log_(log),
      dot4_(description_.channels, faults_, reads_, *this) {
    for (const FaultRule& rule : description_.faults) faults_.Add(rule);
}

int Printer::Open(int flags) {
    int result = 0;
    // Tested first, so an open on an unplugged node doesn't use up a busy fault. The fault is
    // asked before the exclusive check, so it is taken even while another opener holds the node.
    if (gone_) {
        result = goneError_;
    } else if (faults_.Take("busy", "open") || (description_.exclusiveOpen && openCount_ > 0)) {
        result = EBUSY;
    } else {
        ++openCount_;
    }
    picojson::object fields;
    fields["nonblock"] = picojson::value((flags & O_NONBLOCK) != 0);
    fields["rdwr"] = picojson::value((flags & O_ACCMODE) == O_RDWR);
    fields["error"] = picojson::value(ErrorName(result));
    Log("open", std::move(fields));
    return result;
}

void Printer::Close() {
    if (openCount_ > 0) --openCount_;
    Log("close", {});
}

// The request is matched by type, number and direction; a known number with another direction ends
// in ENOTTY. The size encoded in the request is only logged, while outSize limits the answer.
int Printer::Ioctl(unsigned request, size_t outSize, Bytes& out) {
    const unsigned direction = _IOC_DIR(request);
    const unsigned number = _IOC_NR(request);
    int result = 0;
    out.clear();
    if (gone_) {
        result = goneError_;
    } else if (_IOC_TYPE(request) != kUsblpType) {
        result = ENOTTY;
    } else if (number == kGetDeviceIdNumber && direction == _IOC_READ) {
        // The length counts its own two bytes: an ID of 100 bytes is led by 102, sent as 00 66. A
        // small outSize cuts the bytes but leaves the full length in front, so the caller can tell
        // that the ID was cut.
        const size_t total = description_.deviceId.size() + 2;
        PutBe16(out, static_cast<unsigned>(total));
        Append(out, description_.deviceId);
        out.resize(std::min(out.size(), outSize));
    } else if ((number == kGetBusAddressNumber || number == kGetVidPidNumber) &&
               direction == _IOC_READ) {
        // Unlike the device ID, the pair isn't cut to fit: a buffer with less than two ints of
        // room is refused.
        if (outSize < 2 * sizeof(int)) {
            result = EINVAL;
        } else if (number == kGetBusAddressNumber) {
            PutInts(out, static_cast<int>(description_.busNumber),
                    static_cast<int>(description_.deviceAddress));
        } else {
            PutInts(out, static_cast<int>(description_.vendorId),
                    static_cast<int>(description_.productId));
        }
    } else if (number == kSoftResetNumber && direction == _IOC_NONE) {
        SoftReset();
    } else {
        result = ENOTTY;
    }
    picojson::object fields;
    fields["nr"] = Number(number);
    fields["dir"] = picojson::value(direction == _IOC_READ    ? "read"
                                    : direction == _IOC_WRITE ? "write"
                                    : direction == _IOC_NONE  ? "none"
                                                              : "readwrite");
    fields["size"] = Number(static_cast<double>(_IOC_SIZE(request)));
    fields["data"] = picojson::value(ToHex(out));
    fields["error"] = picojson::value(ErrorName(result));
    Log("ioctl", std::move(fields));
    return result;
}

int Printer::Write(const uint8_t* data, size_t size) {
    if (gone_) return goneError_;
    // A stalled write takes none of the bytes, so the host has to send them all again.
    if (faults_.Take("write_stall", "write")) {
        picojson::object fields;
        fields["dir"] = picojson::value("h2p");
        fields["data"] = picojson::value("");
        fields["error"] = picojson::value("EAGAIN");
        Log("write", std::move(fields));
        return EAGAIN;
    }
    // Logged before parsing, so the transfer stands in the log ahead of the commands found in it.
    // If one of those commands trips the unplug fault, this write still returns 0 and the next one
    // gets the error.
    log_.Transfer(node_, "write", "h2p", data, size);
    inbound_.insert(inbound_.end(), data, data + size);
    ProcessInbound();
    return 0;
}

int Printer::Read(size_t size, Bytes& out, bool logEmpty) {
    if (gone_) return goneError_;
    const Clock::time_point now = Clock::now();
    // Lets the link move on first, so that what it has due by now can be taken by this read.
    dot4_.Pump(now);
    // Only an empty queue gets a status, so it can't overtake or pile up behind waiting replies.
    // It goes through Deliver and is therefore subject to the same faults as a command's reply.
    if (mode_ == Mode::kPlain && description_.unsolicitedStatus && reads_.Empty()) {
        Message status = StatusReply(description_);
        status.readyAt = now;
        Deliver(Channel::kPlain, status);
    }
    std::optional<Bytes> data = reads_.Take(size, now);
    if (!data) {
        if (logEmpty) {
            picojson::object fields;
            fields["dir"] = picojson::value("p2h");
            fields["data"] = picojson::value("");
            fields["error"] = picojson::value("EAGAIN");
            Log("read", std::move(fields));
        }
        return EAGAIN;
    }
    out = std::move(*data);
    log_.Transfer(node_, "read", "p2h", out.data(), out.size());
    return 0;
}

// The earlier of the two sources, or empty when neither has anything pending.
std::optional<Clock::time_point> Printer::NextWakeup() const {
    std::optional<Clock::time_point> next = reads_.NextReady();
    std::optional<Clock::time_point> channel = dot4_.NextWakeup();
    if (channel && (!next || *channel < *next)) next = channel;
    return next;
}

void Printer::Unplug(int error) {
    // The first unplug wins; a later one neither changes the error nor logs again. An error of 0
    // becomes ENODEV, since 0 would read as success to callers.
    if (gone_) return;
    gone_ = true;
    goneError_ = error != 0 ? error : ENODEV;
    picojson::object fields;
    fields["error"] = picojson::value(ErrorName(goneError_));
    Log("unplug", std::move(fields));
}

void Printer::AddFault(const FaultRule& rule) {
    faults_.Add(rule);
    picojson::object fields;
    fields["rule"] = FaultRuleToJson(rule);
    Log("fault_added", std::move(fields));
}

void Printer::Update(const picojson::object& changes) {
    // Merges into the source JSON and parses the result before touching any member, so a throw
    // leaves the printer as it was. A given key replaces its whole old value; nested objects
    // aren't merged.
    picojson::object merged = description_.source;
    for (const auto& [key, value] : changes) merged[key] = value;
    PrinterDescription updated = ParseDescription(picojson::value(merged));
    // Without a "faults" key the current rules stay, including those from AddFault. With it they
    // are all replaced, so an empty list clears them.
    if (changes.count("faults") != 0) {
        faults_.Clear();
        for (const FaultRule& rule : updated.faults) faults_.Add(rule);
    }
    // Media, family and service data can differ from the source JSON by now, so the current ones
    // are carried over unless the changes reseed them.
    if (!UpdateReseedsMedia(changes)) updated.media = description_.media;
    if (!UpdateReseedsFamily(changes)) updated.family = description_.family;
    if (!UpdateReseedsServiceData(changes)) updated.serviceData = description_.serviceData;
    description_ = std::move(updated);
    picojson::object fields;
    fields["keys"] = picojson::value(static_cast<double>(changes.size()));
    Log("update", std::move(fields));
}

picojson::value Printer::State() const {
    picojson::object state;
    state["mode"] = picojson::value(mode_ == Mode::kPacket ? "packet" : "plain");
    state["open"] = Number(openCount_);
    state["gone"] = picojson::value(gone_);
    state["channels"] = dot4_.State();
    picojson::array rules;
    for (const FaultRule& rule : faults_.Rules()) rules.push_back(FaultRuleToJson(rule));
    state["faults"] = picojson::value(rules);
    state["media"] = description_.media->ToJson();
    state["family"] = description_.family->ToJson();
    state["service_data"] = description_.serviceData->ToJson();
    return picojson::value(state);
}

// Goes round again only when the mode has changed, because the bytes behind a switch belong to the
// other parser. With the mode unchanged, the parser has taken what it can and the rest waits for
// the next write.
void Printer::ProcessInbound() {
    while (!gone_) {
        if (mode_ == Mode::kPacket) {
            dot4_.Process(inbound_);
            if (mode_ == Mode::kPacket) return;
        } else {
            ProcessPlain();
            if (mode_ == Mode::kPlain) return;
        }
    }
}

// Plain mode: remote-mode blocks straight on the node, and the enter
// sequence, which switches to packet mode for the bytes behind it.
void Printer::ProcessPlain() {
    // The bytes move into plain_, which keeps an unfinished command, so one split over two writes
    // is completed by the second.
    plain_.Feed(inbound_.data(), inbound_.size());
    inbound_.clear();
    while (!gone_) {
        Token token = plain_.Next();
        switch (token.kind) {
            case TokenKind::kNeedMore:
                return;
            case TokenKind::kEnterPacketMode:
                if (!description_.packetMode) {
                    Log("note",
                        {{"what", picojson::value("enter sequence ignored: no packet mode")}});
                    break;
                }
                // The rest must be taken before Reset, which would lose it. Back in inbound_, it
                // is parsed as packets on ProcessInbound's next round.
                inbound_ = plain_.TakeRest();
                plain_.Reset();
                EnterPacketMode();
                return;
            case TokenKind::kCommand:
                HandleCommand(Command{token.letters, token.params, Channel::kPlain});
                break;
            case TokenKind::kJobCommand:
                LogJobCommand(Channel::kPlain, token);
                break;
            default:
                break;
        }
    }
}

// Both channel streams start empty, so nothing left from an earlier packet session runs into the
// new one. The mode is set and logged before the link enters.
void Printer::EnterPacketMode() {
    mode_ = Mode::kPacket;
    dataStream_.Reset();
    controlStream_.Reset();
    Log("mode", {{"mode", picojson::value("packet")}});
    dot4_.Enter();
}

// Runs on an exit token from the data channel and from SoftReset. Unread control-channel bytes are
// dropped; those of the data channel are kept, which is why TakeRest comes before the Reset.
void Printer::OnLeavePacketMode() {
    mode_ = Mode::kPlain;
    dot4_.Reset();
    // What followed the exit sequence on the data channel is plain-mode input,
    // ahead of node bytes not yet taken apart.
    Bytes rest = dataStream_.TakeRest();
    inbound_.insert(inbound_.begin(), rest.begin(), rest.end());
    dataStream_.Reset();
    controlStream_.Reset();
    plain_.Reset();
    Log("mode", {{"mode", picojson::value("plain")}});
}

void Printer::OnChannelBytes(uint8_t socket, const uint8_t* data, size_t size) {
    // Any socket other than the data socket is treated as control.
    const bool isData = socket == kDataSocket;
    RemoteStream& stream = isData ? dataStream_ : controlStream_;
    LogChannelBytes(socket, data, size);
    stream.Feed(data, size);
    // A command may unplug the printer and an exit token may end packet mode, so both are checked
    // before each token; after an exit, the remaining bytes are already in inbound_.
    while (!gone_ && mode_ == Mode::kPacket) {
        Token token = stream.Next();
        if (token.kind == TokenKind::kNeedMore) return;
        if (token.kind == TokenKind::kCommand) {
            HandleCommand(
                Command{token.letters, token.params, isData ? Channel::kData : Channel::kControl});
        } else if (token.kind == TokenKind::kJobCommand) {
            LogJobCommand(isData ? Channel::kData : Channel::kControl, token);
        } else if (token.kind == TokenKind::kExitPacketMode && isData) {
            OnLeavePacketMode();
        }
    }
}

// Job commands are taken without an answer; their data is in the channel
// log, so only short parameters are repeated here.
void Printer::LogJobCommand(Channel channel, const Token& token) {
    constexpr size_t kLoggedParams = 64;
    picojson::object fields;
    fields["channel"] = picojson::value(ChannelName(channel));
    fields["cmd"] = picojson::value(token.letters);
    fields["size"] = Number(static_cast<double>(token.params.size()));
    // 64 bytes are still shown and 65 are not. The size field is logged either way, so a size
    // above 0 with empty params means they were too long.
    fields["params"] =
        picojson::value(token.params.size() <= kLoggedParams ? ToHex(token.params) : "");
    Log("command", std::move(fields));
}

// What a 1284.4 channel carried, unwrapped from its packets, so that tests
// see the stream the host wrote.
void Printer::LogChannelBytes(uint8_t socket, const uint8_t* data, size_t size) {
    picojson::object fields;
    fields["socket"] = Number(socket);
    fields["data"] = picojson::value(ToHex(Bytes(data, data + size)));
    Log("channel", std::move(fields));
}

void Printer::HandleCommand(const Command& command) {
    const std::string target = CommandTarget(command);
    picojson::object fields;
    fields["channel"] = picojson::value(ChannelName(command.channel));
    fields["cmd"] = picojson::value(command.letters);
    fields["params"] = picojson::value(ToHex(command.params));
    Log("command", std::move(fields));
    // Unplugging comes before the answer, so the host gets the error instead of a reply.
    if (auto rule = faults_.Take("unplug", target)) {
        Unplug(rule->error);
        return;
    }
    const bool notAvailable = faults_.Take("na", target).has_value();
    if (notAvailable)
        Log("fault", {{"mode", picojson::value("na")}, {"command", picojson::value(target)}});
    std::optional<Message> reply = Answer(command, description_, notAvailable);
    if (!reply) return;
    reply->readyAt = Clock::now();
    Deliver(command.channel, std::move(*reply));
}

void Printer::Deliver(Channel channel, Message message) {
    // A held reply goes in front of the channel's next one, whose target and ready time the pair
    // takes on. The pair doesn't ask for another join fault, so it is sent on now.
    auto held = joined_.find(channel);
    if (held != joined_.end()) {
        // One read, or one packet, carries both replies.
        message.bytes.insert(message.bytes.begin(), held->second.bytes.begin(),
                             held->second.bytes.end());
        // With bytes put in front, the old offset would point at the wrong place.
        message.lengthOffset = -1;
        joined_.erase(held);
    } else if (faults_.Take("join", message.target)) {
        Log("fault",
            {{"mode", picojson::value("join")}, {"command", picojson::value(message.target)}});
        joined_[channel] = std::move(message);
        return;
    }
    for (const std::string& mode : faults_.ShapeReply(message)) {
        Log("fault",
            {{"mode", picojson::value(mode)}, {"command", picojson::value(message.target)}});
        // The fault is logged first, then the reply is dropped, so the log explains why no answer
        // came.
        if (mode == "silence") return;
    }
    if (channel == Channel::kPlain) {
        reads_.Push(message.bytes, message.readyAt, message.pieces,
                    message.statusBlockFirst ? StatusBlock() : Bytes{});
    } else {
        dot4_.QueueReply(channel == Channel::kData ? kDataSocket : kControlSocket, message);
    }
}

void Printer::SoftReset() {
    reads_.Clear();
    inbound_.clear();
    plain_.Reset();
    // Leaving packet mode puts the data channel's unread bytes into inbound_, so it is cleared
    // once more below; otherwise they would be parsed as plain input after the reset.
    if (mode_ == Mode::kPacket) OnLeavePacketMode();
    inbound_.clear();
}

void Printer::Log(const std::string& event, picojson::object fields) {
    log_.Write(node_, event, std::move(fields));
}

}  // namespace vprinter
