// Printer keys and serial numbers come from clients and printers; what they add
// to a file or semaphore name must not make it name anything else.
#pragma once

#include <string>

namespace OVLumo {

// The text with every "/" and every byte below 0x20 replaced by "_", so it
// can neither leave its directory nor end a name early. "." and ".." pass
// unchanged: every caller puts them beside a fixed prefix or suffix, where
// they cannot climb. Safe text comes back unchanged.
std::string MakeNameSafe(const std::string& text);

}  // namespace OVLumo
