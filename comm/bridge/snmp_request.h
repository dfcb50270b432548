// SNMP GetRequests that carry printer commands to network printers, and the
// cutting of their replies.
#pragma once

#include "comm/bridge/printer_command.h"

namespace OVLumo {

// Largest SNMP message the builders make.
constexpr size_t SNMP_REQUEST_MAX = 1024;

// Appends a BER definite length: below 128 one byte, else 0x81..0x84 and
// the length's bytes, most significant first.
void PutBerLength(std::vector<unsigned char>& out, size_t length);

// A GetRequest (id 2) whose identifier under ...32473.1.2.2.40.1.1.2 carries
// the command with its 4-byte header. false (request untouched) for a
// payload of 512 bytes or more or a message above SNMP_REQUEST_MAX bytes.
bool MakeSnmpCommandRequest(const PrinterCommand& command, PrinterCommand& request);
// A GetRequest (id 1) whose identifier under ...32473.1.2.2.44.1.1.2.1
// carries the command bytes. false for a message above SNMP_REQUEST_MAX.
bool MakeSnmpRawRequest(const PrinterCommand& command, PrinterCommand& request);

// Moves a command reply that has bytes in front of its "@BDC PS\r\n" header
// (looked for within the first 512 bytes) to the start of reply; *length
// becomes the bytes moved. Never reads beyond *length. Unchanged when the
// header is at the start or absent.
void StripStatusHeader(unsigned char* reply, int* length);

// Cuts the value out of the response to MakeSnmpRawRequest's request for
// command: a GetResponse with error status 0 whose identifier is the
// request's. The value's bytes behind its first are moved to the start of
// reply and *length becomes their count. Any other reply, or a value without
// such bytes, sets *length to 0 (no reply). Never reads beyond *length.
void ExtractSnmpValue(const PrinterCommand& command, unsigned char* reply, int* length);

}  // namespace OVLumo
