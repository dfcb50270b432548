// The objects a network printer's SNMP agent hands to the face: the device
// ID, status and name objects of the maker's MIB, the port-monitor MIB's
// device ID, the Printer MIB's interpreter column, and the two command
// tunnels whose trailing arcs carry command bytes. Pure: the face runs the
// commands through the printer's brain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vprinter/brain.h"
#include "tools/vprinter/description.h"

namespace vprinter {

using Oid = std::vector<uint32_t>;

// ".1.3.6.1" or "1.3.6.1"; false for an empty text, an empty arc, a
// character that is no digit or an arc above 2^32 - 1.
bool ParseOid(const std::string& text, Oid& out);

// ".1.3.6.1".
std::string OidText(const Oid& oid);

// The subtrees the agent passes on, in the order of their registration.
const std::vector<Oid>& PassedSubtrees();

struct SnmpObject {
    enum class Kind {
        kNone,            // noSuchName
        kValue,           // value holds the OCTET STRING
        kControlCommand,  // command through the control channel (one leading byte, then the reply)
        kDataCommands,    // commands through the data channel (their replies, joined)
    };
    Kind kind = Kind::kNone;
    Oid oid;        // the object answered
    Message value;  // kValue, with the target that faults match
    Command command;
    Bytes commands;
};

// The object a GetRequest names.
SnmpObject ResolveGet(const Oid& oid, const PrinterDescription& description);

// The first value object after oid within oid's subtree (PassedSubtrees);
// the tunnels are not walked.
SnmpObject ResolveGetNext(const Oid& oid, const PrinterDescription& description);

}  // namespace vprinter
