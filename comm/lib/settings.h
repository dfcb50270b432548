// The library's one setting: the SNMP community, from an optional
// "settings.json" beside model_info.json in the install directory.
#pragma once

// The community: the file's "snmpCommunity" (a string of 1 to 255 bytes),
// else "quarto". The file is read once, at the first call; a missing file
// or key gives the default, a bad value or an unparsable file is logged by
// file and problem (never the value) and gives the default. Thread-safe.
const char* ovsGetSnmpCommunity(void);
