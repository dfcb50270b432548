// SNMP discovery of network printers: probes, replies turned into printer
// records, and the search for one printer by its device part.
#include "comm/lib/snmp_discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "comm/lib/common.h"
#include "comm/lib/discovery.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/settings.h"
#include "comm/lib/snmp.h"
#include "comm/lib/sockets.h"

namespace {

const char* const kBroadcast = "255.255.255.255";
constexpr int kDeviceIdSize = 1024;
constexpr int kKeySize = 62;
constexpr int kFieldSize = 64;
constexpr int kSerialReplySize = 1024;
// Ids kept per probe socket; a search sends two every 2000 ms.
constexpr size_t kKeptIds = 256;
// Replies taken per probe socket before the oldest ids are forgotten: far
// more than a /24 answers a whole search, a bound on what a flood of forged
// senders can make the list hold.
constexpr size_t kKeptReplies = 16384;
// The probe socket's receive buffer: both device-ID replies of every host of
// a /24 to one probe, at the about 2 KB the kernel charges each datagram.
constexpr int kProbeReceiveBuffer = 254 * 2 * 2048;
// Without a clock, reads that hear nothing count their wait as time passed,
// and a drain stops after this many datagrams.
constexpr int kDrainReadsWithoutClock = 10;

// A request id sent on a probe socket and the senders whose reply to it was
// taken: each printer answers each request once, so a copy is not a reply.
struct ProbeId {
    int id;
    std::set<std::string> senders;
};
struct ProbeSocket {
    std::deque<ProbeId> ids;
    size_t replies = 0;
};

std::mutex s_probeLock;
std::map<int, ProbeSocket> s_probeIds;

void RememberId(int socket, int id) {
    std::lock_guard<std::mutex> lock(s_probeLock);
    ProbeSocket& probe = s_probeIds[socket];
    if (probe.ids.size() == kKeptIds) {
        probe.replies -= probe.ids.front().senders.size();
        probe.ids.pop_front();
    }
    probe.ids.push_back({id, {}});
}

// Whether id was sent on the socket and sender's reply to it is the first;
// it is then counted as taken.
bool TakeId(int socket, int id, const char* sender) {
    std::lock_guard<std::mutex> lock(s_probeLock);
    auto found = s_probeIds.find(socket);
    if (found == s_probeIds.end()) {
        return false;
    }
    ProbeSocket& probe = found->second;
    auto sent = std::find_if(probe.ids.begin(), probe.ids.end(),
                             [id](const ProbeId& probeId) { return probeId.id == id; });
    if (sent == probe.ids.end() || !sent->senders.insert(sender).second) {
        return false;
    }
    ++probe.replies;
    while (probe.replies > kKeptReplies) {
        probe.replies -= probe.ids.front().senders.size();
        probe.ids.pop_front();
    }
    return true;
}

void CloseProbeSocket(int* socket) {
    {
        std::lock_guard<std::mutex> lock(s_probeLock);
        s_probeIds.erase(*socket);
    }
    snmpCloseSocket(socket);
}

unsigned int NowMs(void) {
    return osSystemTable.clock != nullptr ? osSystemTable.clock() : 0;
}

// The reply in a datagram with our community, decoded once, when it carries
// a device ID: error status 0 and a first binding whose value is an OCTET
// STRING. Whether it answers a probe is left to TakeId, so a copy that fails
// here takes nothing and the printer's own reply behind it is still taken.
// 0 with *id set, -1306, or -1001 from decoding; the caller frees *pdu
// either way.
int DecodeReply(const unsigned char* message, int length, OVS_SNMP_PDU* pdu, int* id) {
    std::memset(pdu, 0, sizeof(*pdu));
    const unsigned char* community = nullptr;
    int communityLength = 0;
    if (snmpParseEnvelope(message, length, &community, &communityLength, id) != 0) {
        return OVS_RC_REPLY_IGNORED;
    }
    const char* ours = ovsGetSnmpCommunity();
    if (communityLength != static_cast<int>(std::strlen(ours)) ||
        std::memcmp(community, ours, static_cast<size_t>(communityLength)) != 0) {
        return OVS_RC_REPLY_IGNORED;
    }
    int result = snmpParseReply(message, length, pdu);
    if (result != 0) {
        return result == OVS_RC_NO_MEMORY ? OVS_RC_NO_MEMORY : OVS_RC_REPLY_IGNORED;
    }
    if (pdu->errorStatus != 0 || pdu->count < 1 ||
        pdu->bindings[0].value.type != SNMP_TAG_OCTET_STRING) {
        return OVS_RC_REPLY_IGNORED;
    }
    return 0;
}

// The serial number from the status reply, else from the "cd" reply.
void ReadSerial(OVS_PRINTER_INFO* info) {
    OVS_SNMP_VALUE value;
    if (snmpRequestOnce(info->address, SNMP_RECEIVE_TIMEOUT_MS, snmpOidStatus, SNMP_PDU_GET,
                        &value) == 0) {
        bool read =
            value.type == SNMP_TAG_OCTET_STRING &&
            cmnGetStatusSerial(value.bytes, value.length, info->serial, sizeof(info->serial)) == 0;
        snmpFreeValue(&value);
        if (read) {
            return;
        }
    }
    std::memset(info->serial, 0, sizeof(info->serial));
    unsigned char reply[kSerialReplySize];
    unsigned char* buffer = reply;
    int length = sizeof(reply);
    if (snmpGetInfo(info, SNMP_INFO_SERIAL, &buffer, &length) != 0 ||
        cmnParseCdReply(reply, length, info->serial) != 0) {
        std::memset(info->serial, 0, sizeof(info->serial));
    }
}

void ReadName(OVS_PRINTER_INFO* info) {
    OVS_SNMP_VALUE value;
    if (snmpRequestOnce(info->address, SNMP_RECEIVE_TIMEOUT_MS, snmpOidPrinterName, SNMP_PDU_GET,
                        &value) != 0) {
        return;
    }
    if (value.type == SNMP_TAG_OCTET_STRING) {
        int length = value.length < kKeySize ? value.length : kKeySize;
        std::memcpy(info->key, value.bytes, static_cast<size_t>(length));
        info->key[length] = 0;
    }
    snmpFreeValue(&value);
}

bool IsSupported(int language) {
    return language == OVS_LANG_ZCMPR || language == OVS_LANG_ZCMPL2;
}

// The device ID of a reply, parsed into a new record with the follow-up
// requests to the sender. 0 with *record set, or -1306, -1300, -1001.
int TakeReply(const OVS_SNMP_VALUE& value, const char* sender, unsigned short tcpPort,
              unsigned int kind, const char* mac, const char* model, OVS_PRINTER_INFO* info) {
    int length = value.length < kDeviceIdSize - 1 ? value.length : kDeviceIdSize - 1;
    int level = 0;
    int language = 0;
    int modelId = 0;
    int parsed = cmnParseDeviceId(value.bytes, length, info->manufacturer, info->model, &level,
                                  &language, &modelId);
    if (parsed < 0) {
        return OVS_RC_REPLY_IGNORED;
    }
    if (parsed == 0) {
        if (snmpGetLanguageFromMib(sender, &language) != 0) {
            return OVS_RC_REPLY_IGNORED;
        }
        level = 1;
    }
    if (kind != OVS_KIND_LPR && !IsSupported(language)) {
        return OVS_RC_REPLY_IGNORED;
    }
    info->capabilities = 1u | (level == 0 || (level & 2) != 0 ? 2u : 0u);
    info->kind = kind;
    info->tcpPort = tcpPort;
    info->language = language;
    info->modelId = modelId;
    std::snprintf(info->address, sizeof(info->address), "%s", sender);
    if (snmpIsCancelled()) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    if (tcpPort != 0 && IsSupported(language) && snmpCheckTcpPort(sender, tcpPort) != 0) {
        return OVS_RC_REPLY_IGNORED;
    }
    if (snmpIsCancelled()) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    if (snmpGetMacAddress(sender, info->mac, sizeof(info->mac)) != 0) {
        return OVS_RC_REPLY_IGNORED;
    }
    if (mac != nullptr && model != nullptr &&
        (std::strcmp(info->mac, mac) != 0 || std::strcmp(info->model, model) != 0)) {
        return OVS_RC_REPLY_IGNORED;
    }
    if (IsSupported(language)) {
        ReadSerial(info);
    }
    if (snmpIsCancelled()) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    ReadName(info);
    std::string devicePart = std::string(info->model) + "?" + info->mac;
    discSetPrinterId(info, devicePart.c_str());
    return 0;
}

// A decoded PDU, freed with its holder.
struct DecodedPdu {
    OVS_SNMP_PDU pdu{};
    ~DecodedPdu() { snmpFreePdu(&pdu); }
};

// One received datagram from sender: decoded, checked, and taken or refused.
int ReadReply(int socket, const unsigned char* message, int length, const char* sender,
              unsigned short tcpPort, unsigned int kind, const char* mac, const char* model,
              OVS_PRINTER_INFO** record) {
    DecodedPdu decoded;
    int id = 0;
    int result = DecodeReply(message, length, &decoded.pdu, &id);
    if (result != 0) {
        return result;
    }
    if (!TakeId(socket, id, sender)) {
        return OVS_RC_REPLY_IGNORED;
    }
    OVS_PRINTER_INFO* info = infoCreate();
    if (info == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    result = TakeReply(decoded.pdu.bindings[0].value, sender, tcpPort, kind, mac, model, info);
    if (result != 0) {
        infoFree(info);
        return result;
    }
    *record = info;
    return 0;
}

// Splits "model?MAC", each part cut to 63 characters; false when either
// part is missing.
bool SplitDevicePart(const char* devicePart, char* model, char* mac) {
    const char* mark = std::strchr(devicePart, '?');
    if (mark == nullptr) {
        return false;
    }
    const char* macEnd = std::strchr(mark + 1, '?');
    size_t modelLength = static_cast<size_t>(mark - devicePart);
    size_t macLength =
        macEnd != nullptr ? static_cast<size_t>(macEnd - mark - 1) : std::strlen(mark + 1);
    if (modelLength == 0 || macLength == 0) {
        return false;
    }
    modelLength = std::min<size_t>(modelLength, kFieldSize - 1);
    macLength = std::min<size_t>(macLength, kFieldSize - 1);
    std::memcpy(model, devicePart, modelLength);
    model[modelLength] = 0;
    std::memcpy(mac, mark + 1, macLength);
    mac[macLength] = 0;
    return true;
}

}  // namespace

int snmpIsCancelled(void) {
    return 0;
}

int snmpProbe(int* socket, const char* address, int broadcast) {
    if (*socket == -1) {
        if (snmpOpenSocket(socket) != 0) {
            return OVS_RC_COMM_ERROR;
        }
        if (broadcast && osSocketTable.setBroadcast(*socket) != 0) {
            CloseProbeSocket(socket);
            return OVS_RC_COMM_ERROR;
        }
        // Replies arrive together while the follow-up requests of one taken
        // reply run; a socket left at the system's default drops most of a
        // large segment's. A buffer the system refuses leaves the default.
        if (osSocketTable.setReceiveBuffer != nullptr) {
            osSocketTable.setReceiveBuffer(*socket, kProbeReceiveBuffer);
        }
    }
    for (const char* oid : {snmpOidDeviceId, snmpOidPwgDeviceId}) {
        OVS_SNMP_VARBIND binding;
        std::memset(&binding, 0, sizeof(binding));
        binding.oid = const_cast<char*>(oid);
        binding.value.type = SNMP_TAG_NULL;
        int id = snmpNextRequestId();
        unsigned char message[SNMP_MESSAGE_SIZE];
        int length = 0;
        if (snmpBuildMessage(message, SNMP_PDU_GET, ovsGetSnmpCommunity(), id, &binding, 1,
                             &length) != 0 ||
            osSocketTable.sendTo(*socket, message, length, address, SNMP_PORT, 0) < 1) {
            CloseProbeSocket(socket);
            return OVS_RC_COMM_ERROR;
        }
        RememberId(*socket, id);
    }
    return 0;
}

int snmpReadDiscoveryReply(int socket, unsigned short tcpPort, unsigned int kind, const char* mac,
                           const char* model, OVS_PRINTER_INFO** record) {
    unsigned char* buffer = static_cast<unsigned char*>(osSystemTable.alloc(SNMP_MESSAGE_SIZE));
    if (buffer == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    char sender[16] = {0};
    unsigned short senderPort = 0;
    int received = osSocketTable.recvFrom(socket, buffer, SNMP_MESSAGE_SIZE, sender, &senderPort,
                                          SNMP_COLLECT_WAIT_MS);
    int result = SNMP_RC_NO_REPLY;
    if (received >= 1) {
        result = ReadReply(socket, buffer, received, sender, tcpPort, kind, mac, model, record);
    }
    osSystemTable.free(buffer);
    return result;
}

int snmpCollect(int socket, unsigned short tcpPort, unsigned int kind, OVS_PRINTER_INFO** record) {
    unsigned int start = NowMs();
    int first = snmpReadDiscoveryReply(socket, tcpPort, kind, nullptr, nullptr, record);
    int result = first;
    while (result == OVS_RC_REPLY_IGNORED && !snmpIsCancelled()) {
        // Refused replies must not hold the search beyond its own time-out.
        if (osSystemTable.clock != nullptr && NowMs() - start >= SNMP_COLLECT_BUDGET_MS) {
            return OVS_RC_REPLY_IGNORED;
        }
        result = snmpReadDiscoveryReply(socket, tcpPort, kind, nullptr, nullptr, record);
    }
    return result == SNMP_RC_NO_REPLY ? first : result;
}

int snmpFindPrinterById(const char* devicePart, unsigned short tcpPort, unsigned int kind,
                        int timeLimitMs, OVS_PRINTER_INFO** record) {
    *record = nullptr;
    char model[kFieldSize];
    char mac[kFieldSize];
    if (!SplitDevicePart(devicePart, model, mac)) {
        return OVS_RC_BAD_PRINTER_ID;
    }
    bool hasClock = osSystemTable.clock != nullptr;
    unsigned int start = NowMs();
    unsigned int silentMs = 0;  // the waits of reads that heard nothing
    int socket = -1;
    int result = snmpProbe(&socket, kBroadcast, 1);
    if (result != 0) {
        return result;
    }
    unsigned int lastProbe = start;
    while (true) {
        result = snmpReadDiscoveryReply(socket, tcpPort, kind, mac, model, record);
        if (result != OVS_RC_PRINTER_NOT_FOUND && result != OVS_RC_REPLY_IGNORED &&
            result != SNMP_RC_NO_REPLY) {
            break;
        }
        if (result == SNMP_RC_NO_REPLY) {
            silentMs += SNMP_COLLECT_WAIT_MS;
        }
        unsigned int now = hasClock ? NowMs() : silentMs;
        if (now - start >= static_cast<unsigned int>(timeLimitMs)) {
            break;
        }
        if (result == SNMP_RC_NO_REPLY && now - lastProbe >= SNMP_REPROBE_MS) {
            int probed = snmpProbe(&socket, kBroadcast, 1);
            if (probed != 0) {
                result = probed;
                break;
            }
            lastProbe = now;
        }
    }
    if (result == OVS_RC_REPLY_IGNORED || result == SNMP_RC_NO_REPLY) {
        result = OVS_RC_PRINTER_NOT_FOUND;
    }
    snmpProbeClose(socket);
    if (result != 0 && *record != nullptr) {
        infoFree(*record);
        *record = nullptr;
    }
    return result;
}

int snmpProbeClose(int socket) {
    if (socket == -1) {
        return 0;
    }
    int result = 0;
    unsigned char* buffer = static_cast<unsigned char*>(osSystemTable.alloc(SNMP_MESSAGE_SIZE));
    if (buffer == nullptr) {
        result = OVS_RC_NO_MEMORY;
    } else {
        // Late replies are drained, for one second at most.
        unsigned int start = NowMs();
        for (int reads = 0;; ++reads) {
            char sender[16];
            unsigned short port = 0;
            if (osSocketTable.recvFrom(socket, buffer, SNMP_MESSAGE_SIZE, sender, &port,
                                       SNMP_COLLECT_WAIT_MS) < 1) {
                break;
            }
            bool spent = osSystemTable.clock != nullptr ? NowMs() - start >= SNMP_DRAIN_BUDGET_MS
                                                        : reads + 1 >= kDrainReadsWithoutClock;
            if (spent) {
                break;
            }
        }
        osSystemTable.free(buffer);
    }
    osSocketTable.shutdown(socket, OVS_SOCK_SHUT_SEND);
    osSocketTable.shutdown(socket, OVS_SOCK_SHUT_RECEIVE);
    osSocketTable.shutdown(socket, OVS_SOCK_SHUT_BOTH);
    {
        std::lock_guard<std::mutex> lock(s_probeLock);
        s_probeIds.erase(socket);
    }
    if (osSocketTable.close(socket) != 0) {
        return OVS_RC_COMM_ERROR;
    }
    return result;
}
