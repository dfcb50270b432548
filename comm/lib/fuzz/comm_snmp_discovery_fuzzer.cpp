// Fuzzes the reading of a discovery reply. The first byte chooses the form:
// 0 delivers the rest as the datagram itself; anything else wraps it as the
// device-ID value of a well-formed reply, so the device ID and the follow-up
// requests (answered by a scripted printer) are reached.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "comm/lib/snmp.h"
#include "comm/lib/snmp_discovery.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

// What the printer answers to the follow-up requests. Built once: encoding
// the values and ordering their OIDs cost more than the reply under test.
const std::map<std::string, commfakes::Bytes, commfakes::ArcLess>& FollowUpAnswers() {
    static const std::map<std::string, commfakes::Bytes, commfakes::ArcLess> mib = [] {
        commfakes::SnmpAgent agent("192.0.2.1");
        agent.SetOctets("1.3.6.1.2.1.2.2.1.6.1", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
        agent.SetInteger("1.3.6.1.2.1.6.13.1.3.0.0.0.0.515.0.0.0.0.0", 515);
        agent.SetString("1.3.6.1.2.1.43.15.1.1.5.1.1", "ZCM-P/R");
        agent.SetOctets(snmpOidStatus, commfakes::StatusReply({commfakes::StatusField(0x01, {4})}));
        agent.SetString(snmpOidPrinterName, "fuzzed");
        return agent.mib;
    }();
    return mib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) {
        return 0;
    }
    commfakes::FakeSystem system;
    commfakes::FakeNetwork network(&system);
    commfakes::SnmpAgent printer("192.0.2.1");
    printer.mib = FollowUpAnswers();
    commfakes::Bytes payload(data + 1, data + size);
    bool raw = data[0] == 0;
    printer.answer = [&](const commfakes::SnmpRequest& request) {
        if (request.oid == snmpOidDeviceId) {
            return std::vector<commfakes::Bytes>{
                raw ? payload
                    : commfakes::SnmpResponse(request.id, "quarto", 0, request.oid,
                                              commfakes::BerOctets(payload))};
        }
        return printer.Answer(request);
    };
    commfakes::ServeAgents(network, {&printer});
    int socket = -1;
    if (snmpProbe(&socket, "192.0.2.1", 0) != 0) {
        return 0;
    }
    OVS_PRINTER_INFO* record = nullptr;
    if (snmpCollect(socket, 515, 0x40, &record) == 0) {
        infoFree(record);
    }
    snmpProbeClose(socket);
    return 0;
}
