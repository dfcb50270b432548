// The relay the SNMP agent starts for each subtree it passes on: it joins
// the agent's pipe to a printer's relay socket in the network face, so each
// registration costs one small process instead of an interpreter.
#pragma once

#include <string>

namespace vprinter {

// Copies standard input to the socket at path and the socket's bytes to
// standard output until either side ends. 0, or 1 when the socket cannot be
// reached.
int RunRelay(const std::string& path);

}  // namespace vprinter
