// IEEE 1284.4 from the printer's side.
#include "tools/vprinter/dot4_link.h"

#include <algorithm>

#include "tools/vprinter/remote_stream.h"

namespace vprinter {
namespace {

// Cuts the inbound byte stream into IEEE 1284.4 packets and answers them from one table of open
// channels. Process hands socket 0 packets to the command handlers and the others to HandleData,
// which passes the payload to the hooks. Command replies go straight into the read queue, while
// channel replies wait in the channel until Pump finds them due and covered by host credit.
// Opening a channel must come before data or QueueReply, and Enter, Init and Reset drop the whole
// table with its credit and waiting replies. Fault rules can change a result, withhold credit or
// reshape a reply.
constexpr uint8_t kDataSocket = 0x40;
constexpr uint8_t kControlSocket = 0x02;
constexpr size_t kHeaderSize = 6;

// Result values of the replies.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kAlreadyOpen = 0x06;
constexpr uint8_t kNotOpen = 0x08;
constexpr uint8_t kUnknownSocket = 0x09;
constexpr uint8_t kUnknownService = 0x0A;

// GetSocketID looks names up here by exact match, so case and trailing bytes count.
const std::map<std::string, uint8_t> kServices = {{"ORVIK-DATA", kDataSocket},
                                                  {"ORVIK-CTRL", kControlSocket}};

// The names serve as log text and as the targets that fault rules match, so renaming one changes
// which rules fire. A code added here also needs a case in HandleCommand.
const char* RequestName(uint8_t command) {
    switch (command) {
        case 0x00:
            return "Init";
        case 0x01:
            return "OpenChannel";
        case 0x02:
            return "CloseChannel";
        case 0x03:
            return "Credit";
        case 0x04:
            return "CreditRequest";
        case 0x08:
            return "Exit";
        case 0x09:
            return "GetSocketID";
    }
    return nullptr;
}

}  // namespace

void Dot4Link::Enter() {
    // Waiting replies and credit live inside the channels, so the host has to open them again
    // after entering.
    channels_.clear();
    Reply("enter", 0xC5, ResultFor("enter", kOk), {});
}

void Dot4Link::Process(Bytes& inbound) {
    while (hooks_.InPacketMode() && inbound.size() >= kHeaderSize) {
        // The big-endian length counts the header too: a packet with 4 payload bytes carries 10.
        const size_t length = GetBe16(inbound.data() + 2);
        // Such a length could not cover its own header, and a length of 0 would take nothing off
        // the input and loop forever. The next packet boundary is unknown, so all the input goes.
        if (length < kHeaderSize) {
            ProtocolError("packet length below 6; input dropped", inbound);
            inbound.clear();
            return;
        }
        // An incomplete packet stays at the front of inbound until a later call brings the rest.
        if (inbound.size() < length) return;
        const Bytes packet(inbound.begin(), inbound.begin() + static_cast<long>(length));
        // The packet is copied and removed before it is handled, so when a handler leaves packet
        // mode, inbound starts with the first byte behind it.
        inbound.erase(inbound.begin(), inbound.begin() + static_cast<long>(length));
        // Enter and exit sequences are compared whole before the socket bytes are looked at;
        // otherwise one that begins with two zero bytes would be taken for a command.
        if (packet == kEnterPacketMode) {
            Enter();
        } else if (packet == kExitPacketMode) {
            hooks_.OnLeavePacketMode();
        } else if (packet[0] == 0 && packet[1] == 0) {
            HandleCommand(packet);
        } else {
            HandleData(packet);
        }
    }
}

void Dot4Link::HandleCommand(const Bytes& packet) {
    // A bare 6-byte header has no command byte, so it takes the same path as an unknown code. The
    // check also lets the handlers read packet[6].
    const char* name = packet.size() > kHeaderSize ? RequestName(packet[6]) : nullptr;
    if (name == nullptr) {
        ProtocolError("unknown command packet", packet);
        return;
    }
    picojson::object fields;
    fields["request"] = picojson::value(name);
    hooks_.Log("dot4", std::move(fields));
    switch (packet[6]) {
        case 0x00:
            channels_.clear();
            Reply(name, 0x80, ResultFor(name, kOk), {0x10});
            break;
        case 0x01:
            OpenChannel(packet);
            break;
        case 0x02:
            CloseChannel(packet);
            break;
        case 0x03:
            GrantCredit(packet);
            break;
        case 0x04:
            RequestCredit(packet);
            break;
        case 0x08:
            // The reply is queued while the node is still in packet mode; only then does the hook
            // switch it back.
            Reply(name, 0x88, ResultFor(name, kOk), {});
            hooks_.OnLeavePacketMode();
            break;
        case 0x09:
            GetSocketId(packet);
            break;
    }
}

void Dot4Link::OpenChannel(const Bytes& packet) {
    // 6 header bytes, the command, two socket bytes and four 16-bit values make 17. Only the first
    // two values, the packet sizes at 9 and 11, are used.
    if (packet.size() < 17) return ProtocolError("OpenChannel shorter than 17 bytes", packet);
    const uint8_t socket = packet[7];
    uint8_t result = kOk;
    if (packet[7] != packet[8] || (socket != kDataSocket && socket != kControlSocket)) {
        result = kUnknownSocket;
    } else if (channels_.count(socket) != 0) {
        result = kAlreadyOpen;
    }
    // A fault rule may replace the result before any channel is touched, so a forced refusal
    // leaves the channel closed.
    result = ResultFor("OpenChannel", result);
    Bytes rest = {packet[7], packet[8]};
    if (result != kOk && result != kAlreadyOpen) {
        // A refusal keeps the length of a normal reply, with zeros for both sizes and the credit.
        Append(rest, Bytes(6, 0));
        return Reply("OpenChannel", 0x81, result, rest);
    }
    // For a channel that is already open this finds the existing entry, so the reply repeats its
    // agreed sizes while its credit and waiting replies stay as they were.
    Channel& channel = channels_[socket];
    if (result == kOk) {
        channel = Channel{};
        // The smaller side wins: a host asking for 8192 against the default limit of 4096 gets
        // 4096.
        channel.maxHostToPrinter = std::min(GetBe16(packet.data() + 9), limits_.maxHostToPrinter);
        channel.maxPrinterToHost = std::min(GetBe16(packet.data() + 11), limits_.maxPrinterToHost);
        const bool starved = faults_.Take("credit_starvation", "OpenChannel").has_value();
        channel.hostCredit = starved ? 0 : limits_.initialCredit;
    }
    PutBe16(rest, channel.maxHostToPrinter);
    PutBe16(rest, channel.maxPrinterToHost);
    // Credit is reported only for a fresh opening; a repeated one grants nothing, so it shows 0.
    PutBe16(rest, result == kOk ? static_cast<unsigned>(channel.hostCredit) : 0);
    Reply("OpenChannel", 0x81, result, rest);
}

void Dot4Link::CloseChannel(const Bytes& packet) {
    if (packet.size() < 9) return ProtocolError("CloseChannel shorter than 9 bytes", packet);
    // Nothing is erased when the two socket bytes differ. Erasing also discards the channel's
    // unsent replies, and a result fault below changes only what the host is told.
    const bool open = packet[7] == packet[8] && channels_.erase(packet[7]) != 0;
    Reply("CloseChannel", 0x82, ResultFor("CloseChannel", open ? kOk : kNotOpen),
          {packet[7], packet[8]});
}

void Dot4Link::GrantCredit(const Bytes& packet) {
    if (packet.size() < 11) return ProtocolError("Credit shorter than 11 bytes", packet);
    auto channel = channels_.find(packet[7]);
    uint8_t result = kNotOpen;
    if (channel != channels_.end()) {
        // Grants add up: 2 left and 3 granted allow 5 packets. Sending waits for the next Pump.
        channel->second.printerCredit += GetBe16(packet.data() + 9);
        result = kOk;
    }
    Reply("Credit", 0x83, ResultFor("Credit", result), {packet[7], packet[8]});
}

void Dot4Link::RequestCredit(const Bytes& packet) {
    if (packet.size() < 13) return ProtocolError("CreditRequest shorter than 13 bytes", packet);
    auto channel = channels_.find(packet[7]);
    unsigned granted = 0;
    uint8_t result = kNotOpen;
    if (channel != channels_.end()) {
        result = kOk;
        if (!faults_.Take("credit_starvation", "CreditRequest")) {
            // A request for 20 against the default creditGrant of 8 yields 8. Under starvation the
            // result is still OK but the grant stays 0.
            granted = std::min(GetBe16(packet.data() + 9), limits_.creditGrant);
        }
        channel->second.hostCredit += granted;
    }
    Bytes rest = {packet[7], packet[8]};
    PutBe16(rest, granted);
    Reply("CreditRequest", 0x84, ResultFor("CreditRequest", result), rest);
}

void Dot4Link::GetSocketId(const Bytes& packet) {
    // HandleCommand has made sure of a byte at 6, so the range is valid; a packet ending there
    // gives an empty name. The name runs to the packet's end without a terminator.
    const std::string name(packet.begin() + 7, packet.end());
    const auto service = kServices.find(name);
    // An unknown service gets socket 0 along with the error result, and the name is echoed either
    // way.
    Bytes rest = {service == kServices.end() ? uint8_t{0} : service->second};
    Append(rest, name);
    Reply("GetSocketID", 0x89,
          ResultFor("GetSocketID", service == kServices.end() ? kUnknownService : kOk), rest);
}

void Dot4Link::HandleData(const Bytes& packet) {
    auto found = channels_.find(packet[0]);
    if (packet[0] != packet[1] || found == channels_.end()) {
        return ProtocolError("data packet for a socket that is not open", packet);
    }
    Channel& channel = found->second;
    // Missing credit and oversize are only logged; the payload is still delivered. Only a packet
    // for a socket that is not open is dropped.
    if (channel.hostCredit <= 0) ProtocolError("data packet without credit", packet);
    if (packet.size() > channel.maxHostToPrinter) {
        ProtocolError("data packet above the channel's packet size", packet);
    }
    // The count is signed and may fall below zero: a packet sent at 0 leaves -1, and a later grant
    // of 8 then leaves 7.
    --channel.hostCredit;
    hooks_.OnChannelBytes(packet[0], packet.data() + kHeaderSize, packet.size() - kHeaderSize);
}

uint8_t Dot4Link::ResultFor(const std::string& name, uint8_t normal) {
    // Take uses up one of the rule's counts, so this must run just once for each reply.
    if (auto rule = faults_.Take("result", name)) {
        picojson::object fields;
        fields["mode"] = picojson::value("result");
        fields["command"] = picojson::value(name);
        hooks_.Log("fault", std::move(fields));
        return static_cast<uint8_t>(rule->result);
    }
    return normal;
}

void Dot4Link::Reply(const std::string& name, uint8_t command, uint8_t result, const Bytes& rest) {
    Message message;
    message.bytes = {0x00, 0x00};
    // The 2 stands for the command and result bytes: with two bytes in rest the length is 6 + 2 +
    // 2 = 10.
    PutBe16(message.bytes, static_cast<unsigned>(kHeaderSize + 2 + rest.size()));
    Append(message.bytes, Bytes{0x01, 0x00, command, result});
    Append(message.bytes, rest);
    message.target = name;
    // Tells the wrong_length fault where the length field lies and in which byte order.
    message.lengthOffset = 2;
    message.lengthBigEndian = true;
    // Set before shaping, because a delay fault adds to this time.
    message.readyAt = Clock::now();
    for (const std::string& mode : faults_.ShapeReply(message)) {
        picojson::object fields;
        fields["mode"] = picojson::value(mode);
        fields["command"] = picojson::value(name);
        hooks_.Log("fault", std::move(fields));
        // A silenced reply is logged but never queued; whatever the command did to the channels
        // remains.
        if (mode == "silence") return;
    }
    reads_.Push(message.bytes, message.readyAt, message.pieces,
                message.statusBlockFirst ? hooks_.StatusBlock() : Bytes{});
}

void Dot4Link::QueueReply(uint8_t socket, const Message& message) {
    auto channel = channels_.find(socket);
    if (channel == channels_.end()) {
        picojson::object fields;
        fields["what"] = picojson::value("reply for a closed channel dropped");
        fields["data"] = picojson::value(ToHex(message.bytes));
        hooks_.Log("note", std::move(fields));
        return;
    }
    channel->second.pending.push_back(message);
}

void Dot4Link::Pump(Clock::time_point now) {
    for (auto& [socket, channel] : channels_) {
        // A 512-byte limit leaves 506 bytes of payload. A limit of 6 or less falls back to one
        // byte, which keeps the unsigned subtraction from wrapping and lets each packet make
        // progress.
        const size_t payloadMax =
            channel.maxPrinterToHost > kHeaderSize ? channel.maxPrinterToHost - kHeaderSize : 1;
        // Only the front reply is looked at, so a delayed one holds back those behind it and the
        // order is kept.
        while (channel.printerCredit > 0 && !channel.pending.empty() &&
               channel.pending.front().readyAt <= now) {
            Message& message = channel.pending.front();
            const size_t size = std::min(payloadMax, message.bytes.size());
            const bool last = size == message.bytes.size();
            Bytes packet = {socket, socket};
            PutBe16(packet, static_cast<unsigned>(kHeaderSize + size));
            // The last header byte is 1 on the packet that ends a reply. With 506 bytes of
            // payload, a 1000-byte reply leaves as 506 marked 0 and 494 marked 1.
            Append(packet, Bytes{0x00, static_cast<uint8_t>(last ? 0x01 : 0x00)});
            packet.insert(packet.end(), message.bytes.begin(),
                          message.bytes.begin() + static_cast<long>(size));
            // A status block may precede only the first packet of a reply, hence the flag that
            // outlives this call when credit runs out midway.
            const bool first = !channel.messageStarted;
            reads_.Push(packet, now, message.pieces,
                        first && message.statusBlockFirst ? hooks_.StatusBlock() : Bytes{});
            --channel.printerCredit;
            if (last) {
                // message refers to this element, so it must not be used after the pop.
                channel.pending.pop_front();
                channel.messageStarted = false;
            } else {
                message.bytes.erase(message.bytes.begin(),
                                    message.bytes.begin() + static_cast<long>(size));
                channel.messageStarted = true;
            }
        }
    }
}

std::optional<Clock::time_point> Dot4Link::NextWakeup() const {
    std::optional<Clock::time_point> next;
    for (const auto& [socket, channel] : channels_) {
        // Time alone cannot release a reply without credit; a wakeup for it would achieve nothing
        // until the host sends Credit.
        if (channel.printerCredit <= 0 || channel.pending.empty()) continue;
        const Clock::time_point due = channel.pending.front().readyAt;
        if (!next || due < *next) next = due;
    }
    return next;
}

picojson::value Dot4Link::State() const {
    picojson::object state;
    for (const auto& [socket, channel] : channels_) {
        picojson::object item;
        item["max_host_to_printer"] =
            picojson::value(static_cast<double>(channel.maxHostToPrinter));
        item["max_printer_to_host"] =
            picojson::value(static_cast<double>(channel.maxPrinterToHost));
        item["host_credit"] = picojson::value(static_cast<double>(channel.hostCredit));
        item["printer_credit"] = picojson::value(static_cast<double>(channel.printerCredit));
        // Counts replies, not packets; one that is partly sent still counts.
        item["pending"] = picojson::value(static_cast<double>(channel.pending.size()));
        state[socket == kDataSocket ? "data" : "control"] = picojson::value(item);
    }
    return picojson::value(state);
}

// Only logs: the host gets no reply, and the caller decides whether to go on with the packet.
void Dot4Link::ProtocolError(const std::string& what, const Bytes& packet) {
    picojson::object fields;
    fields["what"] = picojson::value(what);
    fields["data"] = picojson::value(ToHex(packet));
    hooks_.Log("protocol_error", std::move(fields));
}

}  // namespace vprinter
