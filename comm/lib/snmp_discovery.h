// Finding network printers by SNMP: broadcast probes for the IEEE 1284
// device ID, the replies turned into printer records, and the search for one
// printer by model and MAC address. Each reply taken costs up to six further
// exchanges with its printer, each on a socket of its own.
#pragma once

#include "comm/lib/printer_info.h"

// Waits of the discovery.
constexpr int SNMP_COLLECT_WAIT_MS = 100;
constexpr unsigned int SNMP_REPROBE_MS = 2000;
// Refused replies end a collect after this long, so a flood cannot hold it.
constexpr unsigned int SNMP_COLLECT_BUDGET_MS = 2000;
// The drain of a closing probe socket ends after this long.
constexpr unsigned int SNMP_DRAIN_BUDGET_MS = 1000;

// Sends both device-ID requests to port 161 of the address, opening the
// socket first when it is -1 (with SO_BROADCAST when asked). On failure the
// socket is closed and -1. 0 or -1100.
int snmpProbe(int* socket, const char* address, int broadcast);
// Reads replies until one is taken or nothing comes within 100 ms. 0 and the
// record (the caller's), -6 when no reply came, -1306 when replies came and
// none was taken, or an error (-1001, -1300).
int snmpCollect(int socket, unsigned short tcpPort, unsigned int kind, OVS_PRINTER_INFO** record);
// One reply: only one carrying the community sent and an id sent on this
// socket is looked at. With both filters, the printer must have that MAC
// address and model. 0, -6, -1306, -1300, -1001.
int snmpReadDiscoveryReply(int socket, unsigned short tcpPort, unsigned int kind, const char* mac,
                           const char* model, OVS_PRINTER_INFO** record);
// Finds the printer of a device part "model?MAC" by broadcast within
// timeLimitMs, probing again every 2000 ms. 0, -1300, -1303 or an error.
int snmpFindPrinterById(const char* devicePart, unsigned short tcpPort, unsigned int kind,
                        int timeLimitMs, OVS_PRINTER_INFO** record);
// Drains (at most one second), shuts down and closes a probe socket. 0 for -1,
// -1001, -1100 when the close fails.
int snmpProbeClose(int socket);
// Always 0: a search goes on.
int snmpIsCancelled(void);
