// The SNMPv1 client of network printers: BER messages, GetRequest and
// GetNextRequest exchanges over UDP port 161, column walks, and the status,
// information and command requests that carry the printer's remote-mode
// commands as object identifiers. Results are the library's result codes.
#pragma once

#include <atomic>

#include "comm/lib/common.h"
#include "comm/lib/exported_printer.h"
#include "comm/lib/printer_info.h"

// BER tags and PDU types.
enum {
    SNMP_TAG_INTEGER = 0x02,
    SNMP_TAG_OCTET_STRING = 0x04,
    SNMP_TAG_NULL = 0x05,
    SNMP_TAG_OID = 0x06,
    SNMP_TAG_SEQUENCE = 0x30,
    SNMP_PDU_GET = 0xA0,
    SNMP_PDU_GET_NEXT = 0xA1,
    SNMP_PDU_RESPONSE = 0xA2,
};

// Codes that stay inside the SNMP modules.
enum {
    SNMP_RC_EARLIER_REPLY = -3,  // a reply to an earlier request: read on
    SNMP_RC_END_OF_WALK = -5,    // the walk left its column
    SNMP_RC_NO_REPLY = -6,       // nothing came within the wait
};

constexpr unsigned short SNMP_PORT = 161;
// One message: the request as built and the reply as received.
constexpr int SNMP_MESSAGE_SIZE = 1024;
// Longest encoded object identifier, and longest identifier text of a walk.
constexpr int SNMP_OID_MAX_BYTES = 128;
constexpr int SNMP_OID_TEXT_SIZE = 128;
// A walk gives up after this many steps.
constexpr int SNMP_WALK_MAX_STEPS = 1024;
// Wait of every send, and receive wait of every request this module makes.
constexpr int SNMP_SEND_TIMEOUT_MS = 500;
constexpr int SNMP_RECEIVE_TIMEOUT_MS = 5000;

// Information ids and command numbers the printer understands over SNMP.
enum {
    SNMP_INFO_STATUS = 10,
    SNMP_INFO_MEDIA = 14,
    SNMP_INFO_MEDIA_SOURCES = 16,
    SNMP_INFO_SERIAL = 18,
    SNMP_INFO_MEDIA_EXTENDED = 19,
    SNMP_INFO_VERSION = 20,
    SNMP_COMMAND_CONTINUE = 8,
    SNMP_COMMAND_JOB_RESET = 17,
};

// Object identifiers.
extern const char* const snmpOidDeviceId;
extern const char* const snmpOidPwgDeviceId;
extern const char* const snmpOidStatus;
extern const char* const snmpOidPrinterName;
extern const char* const snmpOidRemoteCommand;
extern const char* const snmpOidIfPhysAddress;
extern const char* const snmpOidTcpConnLocalPort;
extern const char* const snmpOidInterpreterDescription;

// A decoded value. INTEGER: `integer`; OCTET STRING and any other type:
// `bytes` points into the message it was read from; OBJECT IDENTIFIER: `oid`
// is dotted text allocated through the system table, freed by the holder
// (snmpFreeValue). NULL: nothing.
typedef struct _tagOVS_SNMP_VALUE {
    unsigned char type;
    int length;
    int integer;
    const unsigned char* bytes;
    char* oid;
} OVS_SNMP_VALUE;

typedef struct _tagOVS_SNMP_VARBIND {
    char* oid;  // allocated dotted text
    OVS_SNMP_VALUE value;
} OVS_SNMP_VARBIND;

typedef struct _tagOVS_SNMP_PDU {
    int requestId;
    int errorStatus;
    int errorIndex;
    int count;
    OVS_SNMP_VARBIND* bindings;  // allocated
} OVS_SNMP_PDU;

// Frees an object-identifier value's text and clears the value.
void snmpFreeValue(OVS_SNMP_VALUE* value);
// Frees the bindings' texts and their array.
void snmpFreePdu(OVS_SNMP_PDU* pdu);

// --- process-wide state ---

// The calling thread's message buffer, with a spare byte behind it for a
// terminator. A value that points into it stays valid until the thread's
// next request.
extern thread_local unsigned char snmpMessageBuffer[SNMP_MESSAGE_SIZE + 1];
// The request-id counter (starts at 1).
extern std::atomic<int> snmpRequestId;

// --- sockets and request ids ---

// A UDP socket through the socket table into *socket. 0 or -1100.
int snmpOpenSocket(int* socket);
// Closes a socket other than -1 and sets it to -1.
void snmpCloseSocket(int* socket);
// The counter plus one; 0x7FFFFFFF restarts it at 1 (ids 2 .. 0x7FFFFFFE, 1, 2 ..).
int snmpNextRequestId(void);

// --- building messages ---
// The writers put their element at `out`, which has `room` bytes, and answer
// the count written, or -1001 when it does not fit.

// Bytes a BER length takes (1 to 5).
int snmpLengthSize(int length);
int snmpPutLength(unsigned char* out, int room, int length);
// Bytes of the shortest two's-complement form of value (1 to 4).
int snmpIntegerBytes(int value);
int snmpPutInteger(unsigned char* out, int room, int value);
int snmpPutOctetString(unsigned char* out, int room, const unsigned char* bytes, int length);
// The contents of an object identifier for dotted text: -1001 beyond 128
// bytes or `room`, -1000 for text that is not two or more decimal arcs.
int snmpTextToOid(const char* text, unsigned char* out, int room);
int snmpPutOid(unsigned char* out, int room, const char* text);
// Puts tag and length in front of the `contentLength` bytes at out.
int snmpWrapLength(unsigned char* out, int room, unsigned char tag, int contentLength);
// The PDU with its bindings (values NULL, INTEGER, OCTET STRING or OBJECT
// IDENTIFIER; any other type is sent as NULL).
int snmpBuildPdu(unsigned char* out, int room, int pduType, int requestId,
                 const OVS_SNMP_VARBIND* bindings, int count);
// The whole message into `buffer` (SNMP_MESSAGE_SIZE bytes). 0 and the
// length, or -1001 when it does not fit.
int snmpBuildMessage(unsigned char* buffer, int pduType, const char* community, int requestId,
                     const OVS_SNMP_VARBIND* bindings, int count, int* length);

// --- reading messages ---
// The readers look only at the `available` bytes they are given; `used`
// answers the bytes their element took.

// A BER length: 0; -1001 for more than four length bytes; -1100 when the
// length bytes or the contents lie beyond the bytes available, or the length
// exceeds INT_MAX.
int snmpReadLength(const unsigned char* bytes, int available, int* length, int* used);
// An INTEGER of 1 to 4 bytes: 0, or -1100 (wrong tag, no or too many bytes).
int snmpReadInteger(const unsigned char* bytes, int available, int* value, int* used);
// Dotted text of object-identifier contents into *text (system-table block):
// 0; -1100 for empty contents, an unterminated last arc or an arc beyond 32
// bits; -1001.
int snmpOidToText(const unsigned char* bytes, int length, char** text);
// One TLV as a value (see OVS_SNMP_VALUE). 0, -1100 or -1001.
int snmpParseValue(const unsigned char* bytes, int available, OVS_SNMP_VALUE* value, int* used);
// A GetResponse PDU. 0; -1100 for another PDU or malformed contents; -3 when
// the request id is no INTEGER; -1001.
int snmpParsePdu(const unsigned char* bytes, int available, OVS_SNMP_PDU* pdu);
// The community and request id of a reply without decoding its bindings.
// 0 or -1100.
int snmpParseEnvelope(const unsigned char* message, int length, const unsigned char** community,
                      int* communityLength, int* requestId);
// The GetResponse PDU of a reply whose envelope reads, decoded whole as far
// as the message's own length; the holder frees it (snmpFreePdu). 0, -1100,
// -1001.
int snmpParseReply(const unsigned char* message, int length, OVS_SNMP_PDU* pdu);
// A reply. With expectedId other than 0, a lower id gives -3 and a higher
// -1100. Error status 2 gives -1016, any other nonzero status -1100. With a
// walk prefix, a first identifier outside the prefix's arcs gives -5. The
// first binding's identifier goes to `current` (cut to currentSize - 1) and
// its value to *value (an OBJECT IDENTIFIER's text passes to the caller).
// 0, -3, -5, -1016, -1100, -1001.
int snmpParseMessage(const unsigned char* message, int length, int expectedId,
                     const char* walkPrefix, OVS_SNMP_VALUE* value, char* current, int currentSize);

// --- requests ---

// Whether a datagram is the answer to request `id`: a message whose
// GetResponse carries that id and decodes whole. 0 when it is; -1100 when it
// is not, and is to be passed over; -1001 when decoding it ran out of memory
// or met a length of more than four bytes.
int snmpCheckAnswer(const unsigned char* message, int length, int id);

// One request of `oid` with `value` (null: NULL) and its reply. The send waits
// 500 ms; datagrams are read until timeoutMs has passed in all, and only the
// answer (snmpCheckAnswer) from the address's port 161 is taken; any other
// is passed over. 0, -1016, -1100, -1001.
int snmpRequest(int socket, const char* address, int timeoutMs, const char* oid, int pduType,
                const char* community, const OVS_SNMP_VALUE* value, OVS_SNMP_VALUE* out);
// The same on a socket opened and closed for it.
int snmpRequestOnce(const char* address, int timeoutMs, const char* oid, int pduType,
                    OVS_SNMP_VALUE* out);
// One step of a walk on the calling thread. With a prefix the walk starts
// (append: a GetRequest of prefix.1, else a GetNextRequest of the prefix);
// without one, a GetNextRequest of the current identifier. 0, -5 at the end
// of the column, -1100 for a reply that does not move the walk on or after
// 1024 steps, or the request's code.
int snmpWalkStep(int socket, const char* address, const char* prefix, int append,
                 OVS_SNMP_VALUE* out);

// --- column walks (each on a socket of its own; blocks up to 5 s a step) ---

// The first non-empty ifPhysAddress as upper-case hexadecimal into text
// (cut to size - 1 characters). 0 or a code (-5: none).
int snmpGetMacAddress(const char* address, char* text, int size);
// 0 when tcpConnLocalPort lists the port; -5 when not, or a code.
int snmpCheckTcpPort(const char* address, unsigned short port);
// The language of the first interpreter description that names one. 0 or a
// code (-5: none).
int snmpGetLanguageFromMib(const char* address, int* language);

// --- status, information and commands ---

// Up to three status requests on the socket (5 s each) decoded with the
// model id. 0, -1100 (also for a value that is no OCTET STRING), -1016.
int snmpGetStatus(int socket, const char* address, int modelId, OVS_STATUS* out);
// One status request on a socket of its own, decoded with model id 0.
int snmpGetStatusAt(const char* address, OVS_STATUS* out);
// Information by id from the printer's address. *buffer null: one is
// allocated for the reply (the caller frees it through the system table);
// otherwise *length is its capacity. *length out: the bytes copied. 0;
// -1000 unknown id; -1001; -1016; -1100 (also an empty or non-string value).
int snmpGetInfo(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length);
// Information 19, page by page on one socket; the buffer grows when the
// pages need it (*buffer null with *length 0: 512 bytes to start). On failure
// *length is 0 and a buffer allocated here is freed. 0, -1000 (page data do
// not fit), -1001, -1016, -1100.
int snmpGetInfoPaged(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length);
// The raw status reply (up to `size` bytes) for the exported record. 0 or the
// last request's code.
int snmpGetStatusRaw(const _tagOVS_PRINTER_* record, unsigned char* buffer, int size, int* length);
// Command 8 or 17: 0 when the reply holds "OK"; -1000 other numbers; -1100.
int snmpSendCommand(OVS_PRINTER_INFO* printer, int number);

// The status operations a network transport runs for its printer.
typedef struct _tagOVS_STATUS_OPS {
    int (*getStatus)(int socket, const char* address, int modelId, OVS_STATUS* out);
    int (*getStatusAt)(const char* address, OVS_STATUS* out);
    int (*getInfo)(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length);
    int (*sendCommand)(OVS_PRINTER_INFO* printer, int number);
    int modelId;
} OVS_STATUS_OPS;

// Fills ops with the SNMP operations and the model id.
void snmpInitStatusOps(OVS_STATUS_OPS* ops, int modelId);
