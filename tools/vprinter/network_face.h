// The network face of the virtual printers: any number of network printers,
// each in its own network namespace, served by one process. Per printer it
// listens for the relays the SNMP agent starts (a Unix socket in the work
// directory) and on TCP ports 515 (LPD) and 9100 (raw), IPv4 only, since the
// agent's TCP connection table lists IPv4 listeners only. Jobs are kept in
// <work>/spool/<printer name>/. Single-threaded: the caller's poll loop
// hands it its ready descriptors.
#pragma once

#include <poll.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/vprinter/control_server.h"
#include "tools/vprinter/network_printer.h"

namespace vprinter {

class NetworkFace : public ControlTarget {
public:
    NetworkFace(std::string workDir, ByteLog& log);
    ~NetworkFace() override;
    NetworkFace(const NetworkFace&) = delete;
    NetworkFace& operator=(const NetworkFace&) = delete;

    // The relay socket of a printer: where "vprinter --relay" connects.
    std::string RelayPath(int node) const;

    // Attach takes "namespace" (the network namespace file to listen in,
    // required) and "name" (the log's and spool's name, default "net<N>").
    void Attach(int node, PrinterDescription description, const picojson::object& request) override;
    void Detach(int node, int error) override;
    void AddFault(int node, const FaultRule& rule) override;
    void ClearFaults(int node) override;
    void Update(int node, const picojson::object& changes) override;
    picojson::value State(int node) override;
    void Settle() override {}

    // Descriptors to poll, and the work for those that are ready.
    std::vector<pollfd> PollFds() const;
    void Serve(const std::vector<pollfd>& ready);

    // When a delayed agent answer becomes due; empty when none waits.
    std::optional<Clock::time_point> NextWakeup() const;

private:
    struct Peer;
    struct Connection;

    Peer& At(int node);
    void Accept(int listenFd);
    void Read(Connection& connection);
    void Flush(Connection& connection);
    void SendDue(Connection& connection);
    void Close(int fd);

    std::string workDir_;
    ByteLog& log_;
    std::map<int, std::unique_ptr<Peer>> peers_;
    std::map<int, int> listenerNode_;  // listening descriptor -> node
    std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace vprinter
