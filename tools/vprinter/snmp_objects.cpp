// Object identifiers of a network printer and what each one answers.
#include "tools/vprinter/snmp_objects.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vprinter {
namespace {

// Maps object identifiers to a printer's values and unpacks commands carried in the arcs of an
// identifier. Both lookups build the value objects afresh from the description, so an answer shows
// its present state. ResolveGet wants an exact match and then tries the two tunnels;
// ResolveGetNext takes the first larger identifier and relies on ValueObjects listing them in
// ascending order. A result left at kNone means there is nothing to answer.
const Oid kMaker = {1, 3, 6, 1, 4, 1, 32473};
const Oid kPwg = {1, 3, 6, 1, 4, 1, 2699};
const Oid kPrinterMib = {1, 3, 6, 1, 2, 1, 43};

const Oid kDeviceIdArcs = {1, 2, 2, 1, 1, 1, 1, 1};
const Oid kStatusArcs = {1, 2, 2, 1, 1, 1, 4, 1};
const Oid kNameArcs = {1, 1, 3, 1, 14, 4, 1, 2, 1};
const Oid kPwgDeviceIdArcs = {1, 2, 1, 2, 1, 1, 3, 1};
const Oid kInterpreterArcs = {15, 1, 1, 5, 1};
const Oid kControlTunnelArcs = {1, 2, 2, 44, 1, 1, 2, 1};
const Oid kDataTunnelArcs = {1, 2, 2, 40, 1, 1, 2};

// Bytes of the data tunnel's payload in front of the commands: length + 3,
// 08, the commands' length big-endian.
constexpr size_t kPayloadHeader = 4;
// Second byte of the payload; DataCommands refuses a payload that has another value there.
constexpr uint8_t kPayloadMark = 0x08;

Oid Join(const Oid& head, const Oid& tail) {
    Oid joined = head;
    joined.insert(joined.end(), tail.begin(), tail.end());
    return joined;
}

// The length is compared first, since std::equal reads as many arcs of oid as prefix has.
bool HasPrefix(const Oid& oid, const Oid& prefix) {
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

Message Value(const Bytes& bytes, const std::string& target) {
    Message message;
    message.bytes = bytes;
    message.target = target;
    return message;
}

// The optional prefix counts its own two bytes: an ID of 100 characters starts with 00 66, which
// is 102.
Bytes DeviceIdValue(const PrinterDescription& description) {
    Bytes value;
    if (description.network.deviceIdLengthPrefix) {
        PutBe16(value, static_cast<unsigned>(description.deviceId.size() + 2));
    }
    Append(value, description.deviceId);
    return value;
}

// The objects that hold values, in identifier order.
std::vector<std::pair<Oid, Message>> ValueObjects(const PrinterDescription& description) {
    // The order of the blocks below matters to ResolveGetNext: 43 under 1.3.6.1.2.1 comes before
    // 2699 and 32473 under 1.3.6.1.4.1, and among the maker's objects the name (1.1.3) comes
    // before the device ID and the status (1.2.2). A new object has to go in at its sorted place.
    std::vector<std::pair<Oid, Message>> objects;
    const std::vector<std::string>& interpreters = description.network.interpreters;
    for (size_t i = 0; i < interpreters.size(); ++i) {
        Oid oid = Join(kPrinterMib, kInterpreterArcs);
        // The last arc is the row, counted from 1.
        oid.push_back(static_cast<uint32_t>(i + 1));
        objects.emplace_back(oid, Value(ToBytes(interpreters[i]), "interpreter"));
    }
    if (description.network.pwgDeviceId) {
        objects.emplace_back(Join(kPwg, kPwgDeviceIdArcs),
                             Value(DeviceIdValue(description), "device_id"));
    }
    objects.emplace_back(Join(kMaker, kNameArcs), Value(ToBytes(description.name), "name"));
    if (description.network.privateDeviceId) {
        objects.emplace_back(Join(kMaker, kDeviceIdArcs),
                             Value(DeviceIdValue(description), "device_id"));
    }
    objects.emplace_back(Join(kMaker, kStatusArcs), StatusReply(description));
    return objects;
}

// The trailing arcs as bytes; false when an arc is above 255.
bool ArcsToBytes(const Oid& oid, size_t from, Bytes& out) {
    out.clear();
    for (size_t i = from; i < oid.size(); ++i) {
        if (oid[i] > 0xFF) return false;
        out.push_back(static_cast<uint8_t>(oid[i]));
    }
    return true;
}

// Two letters, a 16-bit little-endian length that matches the parameters.
SnmpObject ControlCommand(const Oid& oid, const Bytes& bytes) {
    SnmpObject object;
    // The size is tested first, as the length field is read from bytes 2 and 3. Arcs 114.106.1.0.0
    // are "rj" with length 1 and the parameter 00; one arc more or less gives kNone.
    if (bytes.size() < 4 || GetLe16(bytes.data() + 2) != bytes.size() - 4) return object;
    object.kind = SnmpObject::Kind::kControlCommand;
    object.oid = oid;
    object.command.letters.assign(bytes.begin(), bytes.begin() + 2);
    object.command.params.assign(bytes.begin() + 4, bytes.end());
    object.command.channel = Channel::kControl;
    return object;
}

SnmpObject DataCommands(const Oid& oid, const Bytes& payload) {
    SnmpObject object;
    if (payload.size() < kPayloadHeader) return object;
    const size_t length = payload.size() - kPayloadHeader;
    // The first byte counts the mark, the two length bytes and the commands, and keeps just the
    // low 8 bits. Five bytes of commands need the header 08 08 00 05, and 300 bytes need 2F 08 01
    // 2C.
    if (payload[0] != ((length + 3) & 0xFF) || payload[1] != kPayloadMark ||
        GetBe16(payload.data() + 2) != length) {
        return object;
    }
    object.kind = SnmpObject::Kind::kDataCommands;
    object.oid = oid;
    // The commands stay one run of bytes; they are not split or checked here.
    object.commands.assign(payload.begin() + kPayloadHeader, payload.end());
    return object;
}

}  // namespace

// On failure out keeps the arcs read so far, so callers should use it only after true.
bool ParseOid(const std::string& text, Oid& out) {
    out.clear();
    size_t position = !text.empty() && text[0] == '.' ? 1 : 0;
    if (position >= text.size()) return false;
    while (true) {
        uint64_t arc = 0;
        const size_t start = position;
        while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
            arc = arc * 10 + static_cast<uint64_t>(text[position] - '0');
            // Checked after every digit, so arc stays small enough for the next multiplication to
            // fit 64 bits however long the text is.
            if (arc > std::numeric_limits<uint32_t>::max()) return false;
            ++position;
        }
        // Catches an empty arc anywhere: ".", "1..3" and a dot at the end, as in "1.".
        if (position == start) return false;
        out.push_back(static_cast<uint32_t>(arc));
        if (position == text.size()) return true;
        if (text[position] != '.') return false;
        ++position;
    }
}

std::string OidText(const Oid& oid) {
    std::string text;
    for (uint32_t arc : oid) text += "." + std::to_string(arc);
    return text;
}

const std::vector<Oid>& PassedSubtrees() {
    // Built at the first call and kept, so the returned reference stays valid.
    static const std::vector<Oid> subtrees = {kMaker, kPwg, kPrinterMib};
    return subtrees;
}

SnmpObject ResolveGet(const Oid& oid, const PrinterDescription& description) {
    for (auto& [objectId, value] : ValueObjects(description)) {
        if (objectId == oid) {
            SnmpObject object;
            object.kind = SnmpObject::Kind::kValue;
            object.oid = oid;
            object.value = std::move(value);
            return object;
        }
    }
    Bytes bytes;
    // The two tunnels differ at their fourth arc, 44 against 40, so an identifier fits one at
    // most. An arc above 255 cannot be a byte and ends in kNone.
    const Oid control = Join(kMaker, kControlTunnelArcs);
    if (HasPrefix(oid, control) && ArcsToBytes(oid, control.size(), bytes)) {
        return ControlCommand(oid, bytes);
    }
    const Oid data = Join(kMaker, kDataTunnelArcs);
    if (HasPrefix(oid, data) && ArcsToBytes(oid, data.size(), bytes)) {
        return DataCommands(oid, bytes);
    }
    return {};
}

SnmpObject ResolveGetNext(const Oid& oid, const PrinterDescription& description) {
    const auto& subtrees = PassedSubtrees();
    const auto subtree = std::find_if(subtrees.begin(), subtrees.end(),
                                      [&oid](const Oid& prefix) { return HasPrefix(oid, prefix); });
    for (auto& [objectId, value] : ValueObjects(description)) {
        // Vectors compare arc by arc and a prefix counts as smaller than what it begins, so asking
        // for a subtree's root finds its first object.
        if (objectId <= oid) continue;
        // Stops a walk at the end of its subtree: after the last interpreter the next larger
        // object lies under another root, and the answer is kNone. An oid outside all three
        // subtrees finds nothing either.
        if (subtree == subtrees.end() || !HasPrefix(objectId, *subtree)) continue;
        SnmpObject object;
        object.kind = SnmpObject::Kind::kValue;
        // The answer names the object found, which the next request of a walk starts from.
        object.oid = objectId;
        object.value = std::move(value);
        return object;
    }
    return {};
}

}  // namespace vprinter
