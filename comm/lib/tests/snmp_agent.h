// SNMPv1 for the other side of unit tests: BER pieces written independently
// of the library's writer, a decoder of the requests the library sends, and
// fake agents that answer them over a FakeNetwork.
#pragma once

#include <functional>
#include <map>
#include <memory>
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

// A network printer of ours as an agent answers for it.
extern const char* const kNetworkDeviceId;
struct PrinterSetup {
    std::string address;
    std::string deviceId = kNetworkDeviceId;
    std::string name = "Press room";
    Bytes mac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::string serial = "SER0000001";
    bool listensOnLpd = true;
    bool pwgDeviceId = false;
};

// An agent with what a network printer answers: device ID, name, an
// interface without and one with an address, its TCP ports and its status.
std::unique_ptr<SnmpAgent> MakePrinter(const PrinterSetup& setup);

// Routes the datagrams a network carries to port 161 of the agents, by
// address or to all of them for 255.255.255.255, and delivers the answers
// from the agent's address and port 161.
void ServeAgents(FakeNetwork& network, const std::vector<SnmpAgent*>& agents);

}  // namespace commfakes
