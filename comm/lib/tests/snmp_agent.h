// SNMPv1 for the other side of unit tests: BER pieces written independently
// of the library's writer, a decoder of the requests the library sends, and
// fake agents that answer them over a FakeNetwork.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_network.h"

namespace commfakes {

// --- BER pieces ---
Bytes BerTlv(unsigned char tag, const Bytes& contents);
Bytes BerInteger(long long value);
Bytes BerOctets(const Bytes& bytes);
Bytes BerString(const std::string& text);
Bytes BerOid(const std::string& dotted);
Bytes BerNull();
// A GetResponse with one binding (value as a whole TLV).
Bytes SnmpResponse(int id, const std::string& community, int errorStatus, const std::string& oid,
                   const Bytes& value);

// A request as the library sent it; `valid` false when it did not decode.
struct SnmpRequest {
    bool valid = false;
    int version = -1;
    std::string community;
    unsigned char pduType = 0;
    int id = 0;
    std::string oid;
    Bytes value;  // the binding's value TLV
};
SnmpRequest DecodeRequest(const Bytes& datagram);

// Orders dotted identifiers by their arcs.
struct ArcLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// One agent: a MIB of value TLVs by identifier, answering Get and GetNext
// (noSuchName for what it lacks) when the community matches.
class SnmpAgent {
public:
    explicit SnmpAgent(const std::string& address) : address(address) {}
    std::string address;
    std::string community = "quarto";
    std::map<std::string, Bytes, ArcLess> mib;
    // Replaces the answer: fills the datagrams to send back (none: silence).
    std::function<std::vector<Bytes>(const SnmpRequest&)> answer;

    void SetString(const std::string& oid, const std::string& text) { mib[oid] = BerString(text); }
    void SetOctets(const std::string& oid, const Bytes& bytes) { mib[oid] = BerOctets(bytes); }
    void SetInteger(const std::string& oid, long long value) { mib[oid] = BerInteger(value); }
    // The reply the MIB gives, or nothing for another community.
    std::vector<Bytes> Answer(const SnmpRequest& request) const;
    std::vector<SnmpRequest> Requests() const;
    void Record(const SnmpRequest& request);

private:
    mutable std::mutex m_lock;
    std::vector<SnmpRequest> m_requests;
};

// Routes the datagrams a network carries to port 161 of the agents, by
// address or to all of them for 255.255.255.255, and delivers the answers
// from the agent's address and port 161.
void ServeAgents(FakeNetwork& network, const std::vector<SnmpAgent*>& agents);

}  // namespace commfakes
