// What a network printer adds to its description: its link address, the
// community its SNMP agent answers, which device-ID objects it serves, the
// interpreters of its Printer MIB and the TCP ports it listens on.
#pragma once

#include <picojson.h>

#include <string>
#include <vector>

namespace vprinter {

struct NetworkSettings {
    std::string mac;  // "02:..:..", empty lets the segment choose
    std::string community = "quarto";
    bool privateDeviceId = true;        // answers the maker's device-ID object
    bool pwgDeviceId = true;            // answers the port-monitor MIB's device-ID object
    bool deviceIdLengthPrefix = false;  // a 16-bit big-endian length leads the device ID
    std::vector<std::string> interpreters = {"ZCM-P/R Version 1.00", "ZCM-P/L2 Version 1.00"};
    std::vector<int> listen = {515, 9100};
};

// The "network" key of a description; throws std::invalid_argument with the
// offending key.
NetworkSettings ParseNetworkSettings(const picojson::value& value);

}  // namespace vprinter
