// A client of the test rig's network printers for sandboxed tests and
// benchmarks: starts a segment of printers (tools/sandbox/peer_network.py,
// each printer in its own namespace with snmpd and the vprinter's network
// face), reads where they are, and sends requests to the face's control
// socket. It changes the sandbox's network, so it runs only inside it.
#pragma once

#include <picojson.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace commfakes {

struct NetworkPrinter {
    int host;
    std::string address;
    std::string mac;  // as the library writes it: upper-case hexadecimal
    std::string spool;
};

struct SegmentPlan {
    int printers = 1;
    // Printers by host number, each the default description with these keys
    // replaced; when given, `printers` and `description` are not used.
    std::map<int, picojson::object> hosts;
    std::string description;  // a JSON file every printer gets; empty: the default
    std::string community;    // empty: the default
    std::vector<int> responders;
    std::vector<std::string> lprng;  // "HOST[=SIZE]"
};

class NetworkSegment {
public:
    // peerNetwork: tools/sandbox/peer_network.py; planDriver:
    // comm/lib/tests/network_plan.py (for plans with hosts).
    NetworkSegment(std::string peerNetwork, std::string vprinter, std::string planDriver = "");
    ~NetworkSegment();
    NetworkSegment(const NetworkSegment&) = delete;
    NetworkSegment& operator=(const NetworkSegment&) = delete;

    // Whether this is the sandbox's own network, where the segment and its
    // broadcasts stay: only loopback and the rig's links.
    static bool InPrivateNetwork();

    // Starts the segment and waits until every agent listens; false with the
    // reason in *error.
    bool Start(const SegmentPlan& plan, std::string* error);
    // snmpd starts the relay to a printer at its first request of a subtree,
    // which would outlast a search's 100 ms wait for replies: one request of
    // each subtree a search asks for, to every printer.
    void Warm();

    const std::vector<NetworkPrinter>& Printers() const { return m_printers; }
    // The whole line the segment printed when ready.
    const picojson::object& Ready() const { return m_ready; }

    // One control request to the face; throws std::runtime_error when refused.
    picojson::object Request(const picojson::object& request);
    void Fault(int host, const picojson::object& rule);
    void ClearFaults(int host);
    void Update(int host, const picojson::object& changes);
    // The face's byte log so far, one object a line.
    std::vector<picojson::object> Log() const;

private:
    std::string m_peerNetwork;
    std::string m_vprinter;
    std::string m_planDriver;
    std::string m_workDir;
    pid_t m_process = -1;
    int m_input = -1;  // closing it takes the segment down
    int m_socket = -1;
    std::string m_pending;
    picojson::object m_ready;
    std::vector<NetworkPrinter> m_printers;
};

}  // namespace commfakes
