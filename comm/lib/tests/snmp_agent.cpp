// The test side of SNMPv1.
#include "comm/lib/tests/snmp_agent.h"

#include <cstdlib>
#include <sstream>

#include "comm/lib/snmp.h"
#include "comm/lib/tests/fake_remote_printer.h"

namespace commfakes {

namespace {

// Splits at the dots. An empty part counts as 0, so "1..3" gives 1, 0, 3, and an empty text gives
// no arcs.
std::vector<unsigned long long> Arcs(const std::string& dotted) {
    std::vector<unsigned long long> arcs;
    std::stringstream stream(dotted);
    std::string part;
    while (std::getline(stream, part, '.')) {
        arcs.push_back(std::strtoull(part.c_str(), nullptr, 10));
    }
    return arcs;
}

// The arc of a dotted identifier at *at, read as Arcs reads it, moving *at
// past it; false after the last. Map lookups compare identifiers often, so
// this reads in place.
bool NextArc(const std::string& dotted, size_t* at, unsigned long long* arc) {
    // After the last arc *at stands one past the size, since it always steps over a dot. For
    // "1.36" it goes 0, 2, 5, and 5 ends the reading.
    if (*at >= dotted.size()) {
        return false;
    }
    size_t end = dotted.find('.', *at);
    if (end == std::string::npos) {
        end = dotted.size();
    }
    *arc = 0;
    // Reading stops at the first character that is no digit, and the rest of the part is skipped.
    for (size_t i = *at; i < end && dotted[i] >= '0' && dotted[i] <= '9'; ++i) {
        *arc = *arc * 10 + static_cast<unsigned long long>(dotted[i] - '0');
    }
    *at = end + 1;
    return true;
}

// Writes seven bits a byte, highest group first. 515 is 4 * 128 + 3 and becomes 0x84 0x03. The
// loop runs at least once so that 0 still gets its one byte.
void PutBase128(unsigned long long value, Bytes* out) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<unsigned char>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    // The high bit says that more bytes follow, so the last group goes without it.
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
        groups[i] |= 0x80;
    }
    out->insert(out->end(), groups.begin(), groups.end());
}

// A cursor over BER elements; any overrun makes it invalid.
struct Reader {
    // A reference, so the datagram must outlive the reader. The offsets count from the start of
    // the whole datagram, which lets nested readers share it, each with a nearer end.
    const Bytes& bytes;
    size_t at;
    size_t end;
    bool ok;

    // Steps over one element and gives where its contents lie; to go inside, make another Reader
    // over that range. On failure *start and *length keep their earlier values and ok stays false,
    // so each later call fails too.
    bool Next(unsigned char* tag, size_t* start, size_t* length) {
        if (!ok || at + 2 > end) {
            return ok = false;
        }
        *tag = bytes[at];
        size_t size = bytes[at + 1];
        size_t header = 2;
        // In the long form the low seven bits count the length bytes that follow: 0x82 0x01 0x2C
        // means 300. More than four are refused, which keeps the size within 32 bits.
        if (size & 0x80) {
            size_t count = size & 0x7F;
            if (count > 4 || at + 2 + count > end) {
                return ok = false;
            }
            size = 0;
            for (size_t i = 0; i < count; ++i) {
                size = size << 8 | bytes[at + 2 + i];
            }
            header += count;
        }
        if (at + header + size > end) {
            return ok = false;
        }
        *start = at + header;
        *length = size;
        at = *start + size;
        return true;
    }
    long long Integer(size_t start, size_t length) const {
        // Starting from -1 when the sign bit is set extends the sign: 0xFF 0x7F gives -256 + 127,
        // or -129. No contents give 0.
        long long value = length > 0 && (bytes[start] & 0x80) ? -1 : 0;
        for (size_t i = 0; i < length; ++i) {
            value = value * 256 + bytes[start + i];
        }
        return value;
    }
};

std::string OidText(const Bytes& bytes, size_t start, size_t length) {
    std::string text;
    unsigned long long arc = 0;
    for (size_t i = start; i < start + length; ++i) {
        arc = arc << 7 | (bytes[i] & 0x7F);
        if (bytes[i] & 0x80) {
            continue;
        }
        // The first number holds two arcs, as BerOid packs them: 43 becomes "1.3". Empty text
        // marks that it is still to come.
        text += text.empty() ? std::to_string(arc / 40) + "." + std::to_string(arc % 40)
                             : "." + std::to_string(arc);
        arc = 0;
    }
    return text;
}

}  // namespace

Bytes BerTlv(unsigned char tag, const Bytes& contents) {
    Bytes out = {tag};
    size_t size = contents.size();
    if (size < 0x80) {
        // Sizes below 128 fit one byte. Above that, the count of length bytes comes first: 128 is
        // written 0x81 0x80.
        out.push_back(static_cast<unsigned char>(size));
    } else {
        Bytes length;
        for (; size != 0; size >>= 8) {
            length.insert(length.begin(), static_cast<unsigned char>(size & 0xFF));
        }
        out.push_back(static_cast<unsigned char>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes BerInteger(long long value) {
    Bytes contents;
    for (int i = 7; i >= 0; --i) {
        contents.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    // Drops leading bytes that only repeat the sign. 515 shrinks to 02 03, but 128 stays 00 80,
    // because 80 alone would read as -128. One byte is left for 0 and for -1.
    while (contents.size() > 1 && ((contents[0] == 0x00 && !(contents[1] & 0x80)) ||
                                   (contents[0] == 0xFF && (contents[1] & 0x80)))) {
        contents.erase(contents.begin());
    }
    return BerTlv(0x02, contents);
}

Bytes BerOctets(const Bytes& bytes) {
    return BerTlv(0x04, bytes);
}

Bytes BerString(const std::string& text) {
    return BerTlv(0x04, ToBytes(text));
}

Bytes BerOid(const std::string& dotted) {
    std::vector<unsigned long long> arcs = Arcs(dotted);
    Bytes contents;
    // The identifier needs at least two arcs, as the first two share one number: 1.3 becomes 43.
    PutBase128(arcs[0] * 40 + arcs[1], &contents);
    for (size_t i = 2; i < arcs.size(); ++i) {
        PutBase128(arcs[i], &contents);
    }
    return BerTlv(0x06, contents);
}

Bytes BerNull() {
    return {0x05, 0x00};
}

Bytes SnmpResponse(int id, const std::string& community, int errorStatus, const std::string& oid,
                   const Bytes& value) {
    // Built from the inside out, since each length depends on finished contents. The value must
    // already be an encoded element; it is put in unchanged.
    Bytes binding = BerTlv(0x30, Concat({BerOid(oid), value}));
    Bytes pdu = BerTlv(0xA2, Concat({BerInteger(id), BerInteger(errorStatus), BerInteger(0),
                                     BerTlv(0x30, binding)}));
    return BerTlv(0x30, Concat({BerInteger(0), BerString(community), pdu}));
}

SnmpRequest DecodeRequest(const Bytes& datagram) {
    SnmpRequest request;
    Reader outer = {datagram, 0, datagram.size(), true};
    unsigned char tag = 0;
    size_t start = 0;
    size_t length = 0;
    if (!outer.Next(&tag, &start, &length) || tag != 0x30) {
        return request;
    }
    // From here the results of Next go unchecked. Each reader starts with the ok of the one around
    // it, so a failure at an earlier step carries through to binding.ok.
    Reader message = {datagram, start, start + length, true};
    message.Next(&tag, &start, &length);
    request.version = static_cast<int>(message.Integer(start, length));
    message.Next(&tag, &start, &length);
    request.community.assign(datagram.begin() + static_cast<long>(start),
                             datagram.begin() + static_cast<long>(start + length));
    message.Next(&request.pduType, &start, &length);
    Reader pdu = {datagram, start, start + length, message.ok};
    pdu.Next(&tag, &start, &length);
    request.id = static_cast<int>(pdu.Integer(start, length));
    // Error status and error index are read over; the third element is the list of bindings.
    pdu.Next(&tag, &start, &length);
    pdu.Next(&tag, &start, &length);
    pdu.Next(&tag, &start, &length);
    Reader list = {datagram, start, start + length, pdu.ok};
    list.Next(&tag, &start, &length);
    Reader binding = {datagram, start, start + length, list.ok};
    binding.Next(&tag, &start, &length);
    request.oid = OidText(datagram, start, length);
    // Taken before the step, because Next gives only where the contents start, and the value is
    // kept with its tag and length.
    size_t valueAt = binding.at;
    binding.Next(&tag, &start, &length);
    if (binding.ok) {
        request.value.assign(datagram.begin() + static_cast<long>(valueAt),
                             datagram.begin() + static_cast<long>(start + length));
    }
    // The other fields may be filled even when this is false, so callers must look at it first.
    request.valid = binding.ok;
    return request;
}

// Compares arcs as numbers: 1.3.10 comes after 1.3.9, though as text it would come before. GetNext
// depends on this order.
bool ArcLess::operator()(const std::string& a, const std::string& b) const {
    size_t atA = 0;
    size_t atB = 0;
    unsigned long long arcA = 0;
    unsigned long long arcB = 0;
    for (;;) {
        const bool moreA = NextArc(a, &atA, &arcA);
        const bool moreB = NextArc(b, &atB, &arcB);
        if (!moreA || !moreB) {
            // The shorter identifier comes first when it is the start of the other. Equal ones
            // give false both ways, as a map's ordering requires.
            return !moreA && moreB;
        }
        if (arcA != arcB) {
            return arcA < arcB;
        }
    }
}

std::vector<Bytes> SnmpAgent::Answer(const SnmpRequest& request) const {
    if (!request.valid || request.community != community) {
        // No reply at all, so a wrong community looks to the sender like a silent host.
        return {};
    }
    if (request.pduType == 0xA1) {
        // GetNext wants the first identifier strictly after the one asked for, which need not
        // exist itself. The reply carries the identifier found, so a walk can go on from it; past
        // the last one comes error 2, noSuchName.
        auto next = mib.upper_bound(request.oid);
        if (next == mib.end()) {
            return {SnmpResponse(request.id, community, 2, request.oid, BerNull())};
        }
        return {SnmpResponse(request.id, community, 0, next->first, next->second)};
    }
    // Other request types are answered as an exact lookup.
    auto found = mib.find(request.oid);
    if (found == mib.end()) {
        return {SnmpResponse(request.id, community, 2, request.oid, BerNull())};
    }
    return {SnmpResponse(request.id, community, 0, found->first, found->second)};
}

std::vector<SnmpRequest> SnmpAgent::Requests() const {
    // A copy is made under the lock, so the caller can read it while further requests are
    // recorded.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

void SnmpAgent::Record(const SnmpRequest& request) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.push_back(request);
}

const char* const kNetworkDeviceId = "MFG:ORVIK;MDL:ZX-100;CMD:ZCMPR2,ZCMPL2;ELG:B14;";

std::unique_ptr<SnmpAgent> MakePrinter(const PrinterSetup& setup) {
    const std::string mac = "1.3.6.1.2.1.2.2.1.6";
    const std::string tcpPort = "1.3.6.1.2.1.6.13.1.3";
    auto agent = std::make_unique<SnmpAgent>(setup.address);
    agent->SetString(snmpOidDeviceId, setup.deviceId);
    if (setup.pwgDeviceId) {
        agent->SetString(snmpOidPwgDeviceId, setup.deviceId);
    }
    agent->SetString(snmpOidPrinterName, setup.name);
    // The first interface has an empty hardware address, so a walk of the column meets it before
    // the real one.
    agent->SetOctets(mac + ".1", {});
    agent->SetOctets(mac + ".2", setup.mac);
    // The row's index is local address, local port, remote address and remote port. Port 199 is
    // listed in either case, so the column is never empty; port 515 joins it only when LPD is on.
    agent->SetInteger(tcpPort + ".0.0.0.0.199.0.0.0.0.0", 199);
    if (setup.listensOnLpd) {
        agent->SetInteger(tcpPort + ".0.0.0.0.515.0.0.0.0.0", 515);
    }
    agent->SetOctets(snmpOidStatus, StatusReply({StatusField(0x01, {4}),
                                                 StatusField(0x1F, ToBytes(setup.serial))}));
    return agent;
}

void ServeAgents(FakeNetwork& network, const std::vector<SnmpAgent*>& agents) {
    // The handler keeps a reference to the network and plain pointers to the agents, so they must
    // outlive its use.
    network.onDatagram = [&network, agents](int socket, const Datagram& sent) {
        if (sent.port != 161) {
            return;
        }
        SnmpRequest request = DecodeRequest(sent.bytes);
        for (SnmpAgent* agent : agents) {
            // A broadcast reaches each agent, and their replies are delivered in the order of the
            // list.
            if (sent.address != agent->address && sent.address != "255.255.255.255") {
                continue;
            }
            // Recorded before answering, so requests that get no reply can be seen as well.
            agent->Record(request);
            // An agent's own answer function, if set, takes the place of the lookup in its mib.
            std::vector<Bytes> replies =
                agent->answer ? agent->answer(request) : agent->Answer(request);
            for (const Bytes& reply : replies) {
                network.Deliver(socket, agent->address, 161, reply);
            }
        }
    };
}

}  // namespace commfakes
