// SNMP exchanges with network printers: single requests, walks of MIB-II and
// Printer MIB columns, and the status, information and command requests.
#include "comm/lib/snmp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/lib/common.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/settings.h"
#include "comm/lib/sockets.h"

// Requests are built, sent and matched to their replies in Exchange, on which single requests,
// column walks and paged transfers all rest. Remote commands travel as object identifiers: the
// command's bytes become the last arcs of a Get request, and the printer's answer comes back as a
// string value. Message buffer and walk position belong to the calling thread, while the request
// id counter is shared by all threads. A value must be used before the same thread sends its next
// request, because that request reuses the buffer.
const char* const snmpOidDeviceId = "1.3.6.1.4.1.32473.1.2.2.1.1.1.1.1";
const char* const snmpOidPwgDeviceId = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
const char* const snmpOidStatus = "1.3.6.1.4.1.32473.1.2.2.1.1.1.4.1";
const char* const snmpOidPrinterName = "1.3.6.1.4.1.32473.1.1.3.1.14.4.1.2.1";
const char* const snmpOidRemoteCommand = "1.3.6.1.4.1.32473.1.2.2.44.1.1.2";
const char* const snmpOidIfPhysAddress = "1.3.6.1.2.1.2.2.1.6";
const char* const snmpOidTcpConnLocalPort = "1.3.6.1.2.1.6.13.1.3";
const char* const snmpOidInterpreterDescription = "1.3.6.1.2.1.43.15.1.1.5.1";

// Holds the outgoing request and then each datagram received. Reads are limited to
// SNMP_MESSAGE_SIZE, which keeps the extra last byte free for a terminator.
thread_local unsigned char snmpMessageBuffer[SNMP_MESSAGE_SIZE + 1];
std::atomic<int> snmpRequestId{1};

namespace {

constexpr int kStatusAttempts = 3;
constexpr int kPagedStartSize = 512;
// Without a clock a request's re-reads are bounded by count instead.
constexpr int kReadsWithoutClock = 64;

// Paged replies: offsets inside the value (its first byte precedes the text).
constexpr int kPageCountAt = 9;
// The page count fills bytes 9 and 10 and the chunk size bytes 11 and 12, both low byte first.
constexpr int kChunkSizeAt = 11;
constexpr int kPageDataLengthAt = 17;
constexpr int kPageDataAt = 23;

// The walk of the calling thread.
struct Walk {
    char prefix[SNMP_OID_TEXT_SIZE];
    char current[SNMP_OID_TEXT_SIZE];
    // Requests made since the walk began, held against SNMP_WALK_MAX_STEPS.
    int steps;
};
// A thread has room for one walk at a time: starting a second overwrites the first, so a step's
// handler must not begin a walk of its own.
thread_local Walk t_walk;

using Command = std::vector<unsigned char>;

// Takes just the first two characters of letters. In the commands built here the first two
// parameters are the count of the bytes after them, low byte first, so that count has to change
// with the parameter list.
Command WithText(const char* letters, std::initializer_list<unsigned char> parameters) {
    Command command = {static_cast<unsigned char>(letters[0]),
                       static_cast<unsigned char>(letters[1])};
    for (unsigned char parameter : parameters) {
        command.push_back(parameter);
    }
    return command;
}

// The remote-mode bytes of an information request; empty for unknown ids.
Command InfoCommand(int id) {
    switch (id) {
        case SNMP_INFO_STATUS:
            return WithText("st", {0x01, 0x00, 0x01});
        case SNMP_INFO_MEDIA:
            return WithText("pm", {0x01, 0x00, 0x01});
        case SNMP_INFO_MEDIA_SOURCES:
            return WithText("pm", {0x01, 0x00, 0x02});
        case SNMP_INFO_SERIAL:
            return WithText("cd", {0x01, 0x00, 0x00});
        case SNMP_INFO_VERSION:
            return WithText("vi", {0x01, 0x00, 0x05});
        default:
            return Command();
    }
}

// An unknown number gives an empty command, which snmpSendCommand refuses before anything is sent.
Command ControlCommand(int number) {
    if (number == SNMP_COMMAND_CONTINUE) {
        return WithText("pe", {0x01, 0x00, 0x01});
    }
    if (number == SNMP_COMMAND_JOB_RESET) {
        // The count 0x0E is 14: the six zero bytes here plus the eight letters appended below. A
        // name of another length needs another count.
        Command command = WithText("rj", {0x0E, 0x00, 0, 0, 0, 0, 0, 0});
        for (const char* name = "ZCMPRLib"; *name != 0; ++name) {
            command.push_back(static_cast<unsigned char>(*name));
        }
        return command;
    }
    return Command();
}

// Page and chunk are split into low and high byte, so page 300 (0x012C) is sent as 44, 1. Values
// above 65535 lose their upper bits.
Command PageCommand(unsigned int page, unsigned int chunk) {
    return WithText("pm", {0x05, 0x00, 0x03, static_cast<unsigned char>(page & 0xFF),
                           static_cast<unsigned char>(page >> 8 & 0xFF),
                           static_cast<unsigned char>(chunk & 0xFF),
                           static_cast<unsigned char>(chunk >> 8 & 0xFF)});
}

// The remote-command prefix, ".1", then one arc per command byte.
std::string CommandOid(const Command& command) {
    std::string oid = std::string(snmpOidRemoteCommand) + ".1";
    // Each byte is written as a decimal arc. The status request "st", 1, 0, 1 therefore ends in
    // ".1.115.116.1.0.1".
    for (unsigned char byte : command) {
        oid += "." + std::to_string(byte);
    }
    return oid;
}

// Bytes 0x2C, 0x01 give 44 + 256 = 300. The caller must have checked that both bytes are present.
unsigned int GetU16Le(const unsigned char* bytes) {
    return static_cast<unsigned int>(bytes[0]) | static_cast<unsigned int>(bytes[1]) << 8;
}

bool StartsWith(const OVS_SNMP_VALUE& value, int at, const char* text) {
    size_t length = std::strlen(text);
    // The length test comes first, so memcmp is never run past the end of a short value.
    return value.length >= at + static_cast<int>(length) &&
           std::memcmp(value.bytes + at, text, length) == 0;
}

bool Contains(const unsigned char* bytes, int length, const char* text) {
    int size = static_cast<int>(std::strlen(text));
    // Works by length alone, so the bytes need no terminator; a text longer than the bytes skips
    // the loop and gives false.
    for (int at = 0; at + size <= length; ++at) {
        if (std::memcmp(bytes + at, text, static_cast<size_t>(size)) == 0) {
            return true;
        }
    }
    return false;
}

// -1, 0 or 1 as the arcs of a compare with those of b.
int CompareArcs(const char* a, const char* b) {
    while (*a != 0 || *b != 0) {
        if (*a == 0 || *b == 0) {
            return *a == 0 ? -1 : 1;
        }
        char* aEnd = nullptr;
        char* bEnd = nullptr;
        unsigned long long aArc = std::strtoull(a, &aEnd, 10);
        unsigned long long bArc = std::strtoull(b, &bEnd, 10);
        if (aArc != bArc) {
            return aArc < bArc ? -1 : 1;
        }
        // Steps over the dot between arcs; at the end of the text the pointer stays on the
        // terminator, which the loop test needs.
        a = *aEnd == '.' ? aEnd + 1 : aEnd;
        b = *bEnd == '.' ? bEnd + 1 : bEnd;
    }
    return 0;
}

// The wait left of a request's time-out before its next read; 0 when spent.
int RemainingMs(unsigned int start, int timeoutMs, int reads) {
    // The first read gets the full time-out without asking the clock.
    if (reads == 0) {
        return timeoutMs;
    }
    if (osSystemTable.clock == nullptr) {
        return reads < kReadsWithoutClock ? timeoutMs : 0;
    }
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // With a time-out of 1000 and 300 spent, 700 remain.
    unsigned int spent = osSystemTable.clock() - start;
    return spent >= static_cast<unsigned int>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

// One request and its reply in the thread's message buffer. Anything that
// is not the answer (another address or port, another id, bytes that do not
// decode) is passed over, so a stray datagram cannot decide the request; all
// reads share the one time-out.
int Exchange(int socket, const char* address, int timeoutMs, const char* oid, int pduType,
             const char* community, const OVS_SNMP_VALUE* value, const char* walkPrefix,
             char* current, OVS_SNMP_VALUE* out) {
    // Cleared before anything can fail, so an early return leaves an empty value rather than stack
    // contents.
    std::memset(out, 0, sizeof(*out));
    int id = snmpNextRequestId();
    OVS_SNMP_VARBIND binding;
    std::memset(&binding, 0, sizeof(binding));
    binding.oid = const_cast<char*>(oid);
    if (value != nullptr) {
        binding.value = *value;
    } else {
        binding.value.type = SNMP_TAG_NULL;
    }
    int length = 0;
    int result = snmpBuildMessage(snmpMessageBuffer, pduType, community, id, &binding, 1, &length);
    if (result != 0) {
        return result;
    }
    if (osSocketTable.sendTo(socket, snmpMessageBuffer, length, address, SNMP_PORT,
                             SNMP_SEND_TIMEOUT_MS) < 1) {
        return OVS_RC_COMM_ERROR;
    }
    // Taken after the send, so time spent sending does not shorten the wait for the reply.
    unsigned int start = osSystemTable.clock != nullptr ? osSystemTable.clock() : 0;
    for (int reads = 0;; ++reads) {
        int waitMs = RemainingMs(start, timeoutMs, reads);
        // The test starts with the second read, so even a time-out of 0 gets one attempt at
        // receiving.
        if (reads > 0 && waitMs <= 0) {
            return OVS_RC_COMM_ERROR;
        }
        char sender[16] = {0};
        unsigned short senderPort = 0;
        int received = osSocketTable.recvFrom(socket, snmpMessageBuffer, SNMP_MESSAGE_SIZE, sender,
                                              &senderPort, waitMs);
        if (received < 1) {
            return OVS_RC_COMM_ERROR;
        }
        // Addresses are compared as text, so the caller must pass the dotted form that recvFrom
        // reports; a host name would match no reply.
        if (senderPort != SNMP_PORT || std::strcmp(sender, address) != 0) {
            continue;
        }
        result = snmpCheckAnswer(snmpMessageBuffer, received, id);
        // OVS_RC_COMM_ERROR from the check means that this datagram is not the answer, so reading
        // goes on. Any other failure code belongs to the matching reply and ends the request.
        if (result == OVS_RC_COMM_ERROR) {
            continue;
        }
        if (result != 0) {
            return result;
        }
        // The reply is parsed again because the check released what it had decoded. Without a
        // walk, current is null and its size is given as 0.
        return snmpParseMessage(snmpMessageBuffer, received, id, walkPrefix, out, current,
                                current != nullptr ? SNMP_OID_TEXT_SIZE : 0);
    }
}

// A walk over its own socket: start, then every step handed to `take`,
// which answers true to end the walk with 0.
template <typename Take>
int WalkColumn(const char* address, const char* prefix, int append, Take take) {
    int socket = -1;
    if (snmpOpenSocket(&socket) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    OVS_SNMP_VALUE value;
    int result = snmpWalkStep(socket, address, prefix, append, &value);
    while (result == 0) {
        bool taken = take(value);
        // The value is released straight after take, so take has to copy whatever it wants to
        // keep.
        snmpFreeValue(&value);
        if (taken) {
            break;
        }
        // A null prefix continues the thread's walk from where the last step left it.
        result = snmpWalkStep(socket, address, nullptr, 0, &value);
    }
    snmpCloseSocket(&socket);
    return result;
}

// The checks every paged reply passes.
int CheckPage(const OVS_SNMP_VALUE& value) {
    if (value.type != SNMP_TAG_OCTET_STRING) {
        return OVS_RC_COMM_ERROR;
    }
    if (value.length <= 7 || StartsWith(value, 1, "pm:;\f") || StartsWith(value, 1, "pm:NA;\f")) {
        return OVS_RC_NOT_AVAILABLE;
    }
    if (value.length < 10 || StartsWith(value, 1, "pm:BUSY;\f")) {
        return OVS_RC_COMM_ERROR;
    }
    // A reply that passes has at least 14 bytes, so CollectPages can read the page count and chunk
    // size at bytes 9 to 12 without a check of its own.
    if (value.length <= 13) {
        return OVS_RC_NOT_AVAILABLE;
    }
    return 0;
}

int RequestPage(int socket, const char* address, unsigned int page, unsigned int chunk,
                OVS_SNMP_VALUE* value) {
    std::string oid = CommandOid(PageCommand(page, chunk));
    int result = snmpRequest(socket, address, SNMP_RECEIVE_TIMEOUT_MS, oid.c_str(), SNMP_PDU_GET,
                             ovsGetSnmpCommunity(), nullptr, value);
    if (result == 0) {
        result = CheckPage(*value);
        // Released here on a failed check, so the caller has a value to deal with only when the
        // result is 0.
        if (result != 0) {
            snmpFreeValue(value);
        }
    }
    return result;
}

// Fetches the announced pages behind the header's reply into *buffer.
int CollectPages(int socket, const char* address, unsigned char** buffer, int* capacity,
                 int* collected) {
    OVS_SNMP_VALUE value;
    int result =
        RequestPage(socket, address, 0, static_cast<unsigned int>(*capacity) & 0xFFFF, &value);
    if (result != 0) {
        return result;
    }
    // Both numbers are taken out before the loop, whose replies overwrite value.
    unsigned int pages = GetU16Le(value.bytes + kPageCountAt);
    unsigned int chunk = GetU16Le(value.bytes + kChunkSizeAt);
    // A page arrives in one message, so no page carries more than that; a
    // larger announced chunk must not make the buffer grow beyond use.
    unsigned int carried = chunk < SNMP_MESSAGE_SIZE ? chunk : SNMP_MESSAGE_SIZE;
    // Multiplied in 64 bits so that the comparison sees the true product. With 3 pages and 400
    // carried bytes, 1200 are needed and a 512-byte buffer grows.
    uint64_t needed = static_cast<uint64_t>(pages) * carried;
    if (static_cast<uint64_t>(*capacity) < needed) {
        *buffer = static_cast<unsigned char*>(cmnRealloc(
            *buffer, static_cast<unsigned int>(*capacity), static_cast<unsigned int>(needed)));
        if (*buffer == nullptr) {
            return OVS_RC_NO_MEMORY;
        }
        *capacity = static_cast<int>(needed);
    }
    // Data pages count from 1, since 0 was the header. An announced count of 0 skips the loop and
    // succeeds with nothing collected.
    for (unsigned int page = 1; page <= pages; ++page) {
        result = RequestPage(socket, address, page, chunk, &value);
        if (result != 0) {
            return result;
        }
        // Must precede the length field's read: a page can pass CheckPage with 14 bytes, while
        // that field lies at 17 and 18.
        if (value.length < kPageDataAt) {
            return OVS_RC_COMM_ERROR;
        }
        int size = static_cast<int>(GetU16Le(value.bytes + kPageDataLengthAt));
        // The announced size may not exceed what arrived. A 100-byte value has room for 77 bytes
        // of data after its 23 leading ones.
        if (size > value.length - kPageDataAt) {
            return OVS_RC_COMM_ERROR;
        }
        // The size is not held to the announced chunk, so pages could add up to more than was
        // reserved. This test keeps the copy inside the buffer.
        if (size > *capacity - *collected) {
            return OVS_RC_GENERAL_ERROR;
        }
        std::memcpy(*buffer + *collected, value.bytes + kPageDataAt, static_cast<size_t>(size));
        *collected += size;
    }
    return 0;
}

// One GetRequest from the printer's address that must answer a string.
int RequestString(const char* address, const std::string& oid, OVS_SNMP_VALUE* value) {
    int result =
        snmpRequestOnce(address, SNMP_RECEIVE_TIMEOUT_MS, oid.c_str(), SNMP_PDU_GET, value);
    if (result == 0 && value->type != SNMP_TAG_OCTET_STRING) {
        // A value of another type is released here, so callers handle a value only after a result
        // of 0.
        snmpFreeValue(value);
        return OVS_RC_COMM_ERROR;
    }
    return result;
}

}  // namespace

int snmpOpenSocket(int* socket) {
    *socket = osSocketTable.open(OVS_SOCK_FAMILY_IPV4, OVS_SOCK_DATAGRAM, OVS_SOCK_PROTO_UDP);
    return *socket < 0 ? OVS_RC_COMM_ERROR : 0;
}

void snmpCloseSocket(int* socket) {
    // Setting the socket to -1 afterwards makes a second close harmless.
    if (*socket != -1) {
        osSocketTable.close(*socket);
        *socket = -1;
    }
}

// Gives each caller the successor of the shared counter. When another thread gets in first, the
// exchange fails and reloads current, and the next id is worked out again from that.
int snmpNextRequestId(void) {
    int current = snmpRequestId.load();
    int next = 0;
    do {
        // Ids stay within 1 to 0x7FFFFFFE, so they remain positive as signed 32-bit integers;
        // after 0x7FFFFFFE comes 1. The counter starts at 1, so the first id given out is 2.
        next = current + 1 == 0x7FFFFFFF ? 1 : current + 1;
    } while (!snmpRequestId.compare_exchange_weak(current, next));
    return next;
}

// Checks the envelope and id before decoding the whole reply, so a late answer to an older request
// is turned away early. The decoded form is released at once because only the result code matters
// here.
int snmpCheckAnswer(const unsigned char* message, int length, int id) {
    const unsigned char* community = nullptr;
    int communityLength = 0;
    int replyId = 0;
    if (snmpParseEnvelope(message, length, &community, &communityLength, &replyId) != 0 ||
        replyId != id) {
        return OVS_RC_COMM_ERROR;
    }
    OVS_SNMP_PDU decoded;
    int result = snmpParseReply(message, length, &decoded);
    // Runs after a failed decode too, so snmpParseReply must leave the structure in a state that
    // can be released.
    snmpFreePdu(&decoded);
    return result;
}

int snmpRequest(int socket, const char* address, int timeoutMs, const char* oid, int pduType,
                const char* community, const OVS_SNMP_VALUE* value, OVS_SNMP_VALUE* out) {
    int result =
        Exchange(socket, address, timeoutMs, oid, pduType, community, value, nullptr, nullptr, out);
    // The end of a walk means nothing to a single request, so that code is not passed on.
    return result == SNMP_RC_END_OF_WALK ? OVS_RC_COMM_ERROR : result;
}

int snmpRequestOnce(const char* address, int timeoutMs, const char* oid, int pduType,
                    OVS_SNMP_VALUE* out) {
    int socket = -1;
    if (snmpOpenSocket(&socket) != 0) {
        // Exchange normally clears the value but is not reached without a socket, so it is done
        // here.
        std::memset(out, 0, sizeof(*out));
        return OVS_RC_COMM_ERROR;
    }
    int result =
        snmpRequest(socket, address, timeoutMs, oid, pduType, ovsGetSnmpCommunity(), nullptr, out);
    snmpCloseSocket(&socket);
    return result;
}

// A prefix starts a new walk and null continues the current one. With append, the first request is
// a Get for exactly prefix.1; all other steps are GetNext requests from the last identifier
// received.
int snmpWalkStep(int socket, const char* address, const char* prefix, int append,
                 OVS_SNMP_VALUE* out) {
    std::memset(out, 0, sizeof(*out));
    Walk& walk = t_walk;
    int pduType = SNMP_PDU_GET_NEXT;
    if (prefix != nullptr) {
        // Room for the prefix and ".1".
        if (std::strlen(prefix) + 3 > sizeof(walk.prefix)) {
            return OVS_RC_GENERAL_ERROR;
        }
        std::strcpy(walk.prefix, prefix);
        std::strcpy(walk.current, prefix);
        if (append) {
            std::strcat(walk.current, ".1");
            pduType = SNMP_PDU_GET;
        }
        walk.steps = 0;
    }
    // Counted before the request, so failed steps count as well and a very long column cannot keep
    // the walk going without limit.
    if (++walk.steps > SNMP_WALK_MAX_STEPS) {
        return OVS_RC_COMM_ERROR;
    }
    // Exchange writes the new identifier into walk.current, so the requested one is copied to keep
    // it unchanged for sending and for the comparison afterwards.
    char requested[SNMP_OID_TEXT_SIZE];
    std::memcpy(requested, walk.current, sizeof(requested));
    int result = Exchange(socket, address, SNMP_RECEIVE_TIMEOUT_MS, requested, pduType,
                          ovsGetSnmpCommunity(), nullptr, walk.prefix, walk.current, out);
    // An agent that does not move the walk forward would hold it forever.
    if (result == 0 && pduType == SNMP_PDU_GET_NEXT && CompareArcs(walk.current, requested) <= 0) {
        // Reached when the new identifier is equal or lower. A Get is exempt because it properly
        // answers with the identifier asked for.
        snmpFreeValue(out);
        return OVS_RC_COMM_ERROR;
    }
    return result;
}

// Writes the first non-empty physical address as upper-case hex digits without separators.
// Interfaces with an empty address are passed over.
int snmpGetMacAddress(const char* address, char* text, int size) {
    return WalkColumn(address, snmpOidIfPhysAddress, 1, [&](const OVS_SNMP_VALUE& value) {
        if (value.type != SNMP_TAG_OCTET_STRING || value.length < 1 || size < 1) {
            return false;
        }
        // Two digits a byte plus the terminator: a size of 13 allows (13 - 1) / 2 = 6 bytes, or 12
        // digits. A longer address is cut to whole bytes.
        int bytes = value.length < (size - 1) / 2 ? value.length : (size - 1) / 2;
        for (int i = 0; i < bytes; ++i) {
            // The limit of 3 covers two digits and a terminator, which the next pair overwrites.
            std::snprintf(text + 2 * i, 3, "%02X", value.bytes[i]);
        }
        text[2 * bytes] = 0;
        return true;
    });
}

// Answers 0 as soon as some row of the connection table has this local port. The walk starts with
// GetNext, as rows of this table are not simply numbered from 1.
int snmpCheckTcpPort(const char* address, unsigned short port) {
    return WalkColumn(address, snmpOidTcpConnLocalPort, 0, [&](const OVS_SNMP_VALUE& value) {
        return value.type == SNMP_TAG_INTEGER && value.integer == port;
    });
}

int snmpGetLanguageFromMib(const char* address, int* language) {
    return WalkColumn(address, snmpOidInterpreterDescription, 1, [&](const OVS_SNMP_VALUE& value) {
        if (value.type != SNMP_TAG_OCTET_STRING || value.length < 1) {
            return false;
        }
        // The value lies in the message buffer, whose spare byte takes the
        // terminator of a value that fills it.
        unsigned char* text = const_cast<unsigned char*>(value.bytes);
        text[value.length] = 0;
        // A description that is not recognised lets the walk go on to the next interpreter.
        return cmnLanguageFromMib(reinterpret_cast<char*>(text), language) == 1;
    });
}

// Tries up to three times, each with its own full time-out, so a silent printer can hold the
// caller for three of them. Each attempt has a new id, so a late reply to an earlier one is not
// taken for the current answer. A reply of the wrong type is not retried.
int snmpGetStatus(int socket, const char* address, int modelId, OVS_STATUS* out) {
    OVS_SNMP_VALUE value;
    int result = OVS_RC_COMM_ERROR;
    for (int attempt = 0; attempt < kStatusAttempts && result != 0; ++attempt) {
        result = snmpRequest(socket, address, SNMP_RECEIVE_TIMEOUT_MS, snmpOidStatus, SNMP_PDU_GET,
                             ovsGetSnmpCommunity(), nullptr, &value);
    }
    if (result != 0) {
        return result;
    }
    if (value.type != SNMP_TAG_OCTET_STRING) {
        snmpFreeValue(&value);
        return OVS_RC_COMM_ERROR;
    }
    return cmnParseStatusReply(value.bytes, value.length, modelId, out);
}

// Opens its own socket and asks once, for callers with just an address; the parser gets model id
// 0.
int snmpGetStatusAt(const char* address, OVS_STATUS* out) {
    OVS_SNMP_VALUE value;
    int result = RequestString(address, snmpOidStatus, &value);
    if (result != 0) {
        return result;
    }
    return cmnParseStatusReply(value.bytes, value.length, 0, out);
}

int snmpGetStatusRaw(const _tagOVS_PRINTER_* record, unsigned char* buffer, int size, int* length) {
    int socket = -1;
    snmpOpenSocket(&socket);
    OVS_SNMP_VALUE value;
    int result = OVS_RC_COMM_ERROR;
    for (int attempt = 0; attempt < kStatusAttempts && result != 0; ++attempt) {
        result = snmpRequest(socket, record->address, SNMP_RECEIVE_TIMEOUT_MS, snmpOidStatus,
                             SNMP_PDU_GET, ovsGetSnmpCommunity(), nullptr, &value);
    }
    snmpCloseSocket(&socket);
    if (result != 0) {
        return result;
    }
    if (value.type != SNMP_TAG_OCTET_STRING) {
        snmpFreeValue(&value);
        return OVS_RC_COMM_ERROR;
    }
    // A reply longer than size is cut without an error, and no terminator is added.
    int copied = value.length < size ? value.length : size;
    std::memcpy(buffer, value.bytes, static_cast<size_t>(copied));
    *length = copied;
    return 0;
}

// With a null *buffer, one is allocated to fit and passes to the caller. Otherwise *length must
// hold the size of the caller's buffer, and a longer reply is cut to it. In both cases *length
// ends as the number of bytes copied.
int snmpGetInfo(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length) {
    if (id == SNMP_INFO_MEDIA_EXTENDED) {
        return snmpGetInfoPaged(printer, id, buffer, length);
    }
    Command command = InfoCommand(id);
    if (command.empty()) {
        return OVS_RC_GENERAL_ERROR;
    }
    OVS_SNMP_VALUE value;
    int result = RequestString(printer->address, CommandOid(command), &value);
    if (result != 0) {
        return result;
    }
    // The first byte is not part of the reply.
    if (value.length < 1) {
        return OVS_RC_COMM_ERROR;
    }
    int replyLength = value.length - 1;
    if (*buffer == nullptr) {
        *buffer = static_cast<unsigned char*>(
            osSystemTable.alloc(static_cast<unsigned int>(replyLength > 0 ? replyLength : 1)));
        if (*buffer == nullptr) {
            return OVS_RC_NO_MEMORY;
        }
        *length = replyLength;
    }
    int copied = replyLength < *length ? replyLength : *length;
    std::memcpy(*buffer, value.bytes + 1, static_cast<size_t>(copied > 0 ? copied : 0));
    *length = copied;
    return 0;
}

// On entry *length is the buffer's size or, with a null buffer, the wished starting size (512 if
// not positive). On success it becomes the bytes collected, on failure 0.
int snmpGetInfoPaged(OVS_PRINTER_INFO* printer, int id, unsigned char** buffer, int* length) {
    if (id != SNMP_INFO_MEDIA_EXTENDED) {
        return OVS_RC_GENERAL_ERROR;
    }
    bool allocatedHere = false;
    if (*buffer == nullptr) {
        int size = *length > 0 ? *length : kPagedStartSize;
        *buffer = static_cast<unsigned char*>(osSystemTable.alloc(static_cast<unsigned int>(size)));
        if (*buffer == nullptr) {
            *length = 0;
            return OVS_RC_NO_MEMORY;
        }
        *length = size;
        // Remembers who owns the buffer, so that a failure releases only one allocated by this
        // call.
        allocatedHere = true;
    }
    int socket = -1;
    int collected = 0;
    int result = snmpOpenSocket(&socket);
    if (result == 0) {
        // length serves as the capacity during the transfer and may grow with the buffer; the
        // collected count replaces it only afterwards.
        result = CollectPages(socket, printer->address, buffer, length, &collected);
    }
    snmpCloseSocket(&socket);
    if (result == 0) {
        *length = collected;
        return 0;
    }
    *length = 0;
    // The pointer is tested as well because a failed growth in CollectPages leaves it null.
    if (allocatedHere && *buffer != nullptr) {
        osSystemTable.free(*buffer);
        *buffer = nullptr;
    }
    return result;
}

// Succeeds only if the reply contains "OK" somewhere after its first byte. Apart from an unknown
// number, every failure is reported as OVS_RC_COMM_ERROR, whatever the request returned.
int snmpSendCommand(OVS_PRINTER_INFO* printer, int number) {
    Command command = ControlCommand(number);
    if (command.empty()) {
        return OVS_RC_GENERAL_ERROR;
    }
    OVS_SNMP_VALUE value;
    int result = RequestString(printer->address, CommandOid(command), &value);
    if (result != 0) {
        return OVS_RC_COMM_ERROR;
    }
    bool ok = value.length > 1 && Contains(value.bytes + 1, value.length - 1, "OK");
    return ok ? 0 : OVS_RC_COMM_ERROR;
}

void snmpInitStatusOps(OVS_STATUS_OPS* ops, int modelId) {
    ops->getStatus = snmpGetStatus;
    ops->getStatusAt = snmpGetStatusAt;
    ops->getInfo = snmpGetInfo;
    ops->sendCommand = snmpSendCommand;
    // Kept beside the functions because getStatus needs a model id as an argument, while
    // getStatusAt does not.
    ops->modelId = modelId;
}
