// Fuzzes the SNMP reply parser with a walk prefix and every output, the
// envelope reader the discovery checks replies with, and the check that
// tells a request's answer from a stray datagram.
#include <cstddef>
#include <cstdint>

#include "comm/lib/snmp.h"
#include "comm/lib/tests/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    commfakes::FakeSystem system;
    int length = static_cast<int>(size > SNMP_MESSAGE_SIZE ? SNMP_MESSAGE_SIZE : size);
    OVS_SNMP_VALUE value;
    char current[SNMP_OID_TEXT_SIZE];
    if (snmpParseMessage(data, length, 0, "1.3.6.1.2.1.2.2.1.6", &value, current,
                         sizeof(current)) == 0) {
        snmpFreeValue(&value);
    }
    const unsigned char* community = nullptr;
    int communityLength = 0;
    int id = 0;
    snmpParseEnvelope(data, length, &community, &communityLength, &id);
    snmpCheckAnswer(data, length, id);
    // A leaked identifier text is a fault too.
    if (system.LiveAllocations() != 0) {
        __builtin_trap();
    }
    return 0;
}
