// Library discovery and the found-printer list.
#include "comm/lib/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/lib/discovery_private.h"
#include "comm/lib/media_info.h"
#include "comm/lib/net_jobs.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/usb.h"
#include "comm/lib/usb_port.h"
#include "comm/lib/usb_port_private.h"

namespace {

// Searches for printers over USB and the network and keeps the found ones in a linked list.
// discSearch runs the USB search and then discNetSearch, whose collected records go to
// discAddPrinter; that call takes ownership, merges a record with a listed one and may report it
// to the find callback. The list, its count and ovsLibrary are shared under the library mutex,
// which is let go around callbacks and network waits. Other code reaches the list through the
// hooks set by discInstallList, and the later functions choose USB or network handlers by a
// record's transport.
constexpr int kRecheckTimeoutMs = 5000;
constexpr int kRecheckFlags = 0x52;
constexpr unsigned int kReprobeMs = 2000;
// A collect step with this result sends CollectPass on to the next entry and does not count as a
// reply, so the re-probe timer keeps running.
constexpr int kNoReply = -6;
constexpr int kDefaultJpegLimit = 3145728;
constexpr int kLprPort = 515;
constexpr int kMaxAddressText = 32;

// The nodes own their records. Append and discClearList change the head and s_count together,
// since SettleByList judges a search by the count alone.
OVS_PRINTER_NODE* s_head = nullptr;
int s_count = 0;

// The find callback of a USB re-check on this thread, which takes the place
// of the system table's for that thread's re-search only.
thread_local OVS_FIND_CALLBACK t_recheckCallback = nullptr;
thread_local bool t_recheckActive = false;

// The LPR transport searches over SNMP; raw printers are never searched.
OVS_NET_SEARCH_TRANSPORT s_netTransports[2] = {
    {OVS_KIND_LPR, lprProbe, lprCollect, lprProbeClose},
    {},
};

void CopyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

// Null asks for the first record. A record that is no longer listed gives null, which ends the
// caller's walk.
OVS_PRINTER_INFO* Next(const OVS_PRINTER_INFO* current) {
    OVS_PRINTER_NODE* node = s_head;
    if (current != nullptr) {
        while (node != nullptr && node->info != current) {
            node = node->next;
        }
        node = node != nullptr ? node->next : nullptr;
    }
    return node != nullptr ? node->info : nullptr;
}

int Add(OVS_PRINTER_INFO* record, int report) {
    return discAddPrinter(record, report);
}

// Hands the record to the find callback with the library mutex released, so
// that the callback may call the library. 42 when it answered -30.
int Report(const OVS_PRINTER_INFO* record) {
    OVS_FIND_CALLBACK callback = discFindCallback();
    if (callback == nullptr) {
        return 0;
    }
    // The callback gets a copy by value, because once the mutex is released another thread may
    // free or replace the record.
    _tagOVS_PRINTER_ exported;
    discExportPrinter(&exported, record);
    int answer = 0;
    {
        OvsLibraryUnlock unlocked;
        answer = callback(exported);
    }
    return answer == OVS_FIND_STOP ? OVS_RC_SEARCH_STOPPED : 0;
}

OVS_PRINTER_NODE* FindByAddressAndKey(const OVS_PRINTER_INFO* record) {
    for (OVS_PRINTER_NODE* node = s_head; node != nullptr; node = node->next) {
        if (std::strcmp(node->info->address, record->address) == 0 &&
            std::strcmp(node->info->key, record->key) == 0) {
            return node;
        }
    }
    return nullptr;
}

OVS_PRINTER_NODE* FindByKey(const char* key) {
    for (OVS_PRINTER_NODE* node = s_head; node != nullptr; node = node->next) {
        if (std::strncmp(node->info->key, key, sizeof(node->info->key)) == 0) {
            return node;
        }
    }
    return nullptr;
}

// Appends a node for the record; -1001 (record freed) when none can be made.
int Append(OVS_PRINTER_INFO* record) {
    OVS_PRINTER_NODE* node =
        static_cast<OVS_PRINTER_NODE*>(osSystemTable.alloc(sizeof(OVS_PRINTER_NODE)));
    if (node == nullptr) {
        infoFree(record);
        return OVS_RC_NO_MEMORY;
    }
    node->info = record;
    node->next = nullptr;
    // Walking the links instead of the nodes lets one store serve both the empty list and the
    // tail, and keeps the printers in the order they were found.
    OVS_PRINTER_NODE** tail = &s_head;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node;
    ++s_count;
    return 0;
}

unsigned int Transports(unsigned int kind) {
    return kind & static_cast<unsigned int>(OVS_TRANSPORT_MASK);
}

unsigned int ElapsedMs(unsigned int start) {
    // The unsigned difference stays right when the clock wraps: a start of 4294967290 and a clock
    // of 10 give 16 ms.
    return osSystemTable.clock() - start;
}

bool TimedOut(unsigned int start, int timeoutMs) {
    // A time-out of zero or less means no limit, so such a search ends through a result or the
    // callback instead.
    return timeoutMs > 0 && ElapsedMs(start) >= static_cast<unsigned int>(timeoutMs);
}

// The result of a search or probe once the list is looked at: a list with
// printers makes "nothing found" a success, an empty one the reverse.
int SettleByList(int result) {
    // The count includes printers listed by earlier searches, so a search that finds nothing new
    // still succeeds while the list is not empty. Other errors pass through unchanged.
    if (s_count > 0 && (result == OVS_RC_PRINTER_NOT_FOUND || result == OVS_RC_REPLY_IGNORED)) {
        return 0;
    }
    if (s_count == 0 && (result == 0 || result == OVS_RC_REPLY_IGNORED)) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    return result;
}

int MakeEntries(int transports, int broadcast, const char* address, OVS_NET_DISCOVERY* entries) {
    int count = 0;
    for (const OVS_NET_SEARCH_TRANSPORT& transport : s_netTransports) {
        // Kind 0 marks an empty slot. The table has two slots, so the caller's array of two
        // entries is large enough.
        if (transport.kind == 0 || (transports & transport.kind) == 0) {
            continue;
        }
        OVS_NET_DISCOVERY& entry = entries[count++];
        entry = OVS_NET_DISCOVERY{};
        entry.probe = transport.probe;
        entry.collect = transport.collect;
        entry.close = transport.close;
        // discNetSearch closes every entry at its end, including those whose probe never ran after
        // an earlier failure; these pass -1 to their close function.
        entry.socket = -1;
        entry.userData = nullptr;
        CopyText(entry.address, sizeof(entry.address),
                 broadcast != 0 ? "255.255.255.255" : address);
    }
    return count;
}

// Every entry probes; the first failure stops the probing. 0 becomes -1300.
// The transports' socket waits (here and in collect and close) run without
// the library mutex: they touch nothing of the library's state.
int ProbeAll(OVS_NET_DISCOVERY* entries, int count, int broadcast) {
    for (int i = 0; i < count; ++i) {
        int result = 0;
        {
            OvsLibraryUnlock unlocked;
            result = entries[i].probe(&entries[i].socket, entries[i].address, broadcast);
        }
        if (result != 0) {
            return result;
        }
    }
    // Successful probing means that nothing has been found yet, and this is one of the two results
    // that keep the loop in discNetSearch going.
    return OVS_RC_PRINTER_NOT_FOUND;
}

// One pass of the collect step over the entries. Sets *finished when the
// search is over (checked after every reply, so that printers that keep
// answering cannot hold it past its time-out); *heard when any reply came.
int CollectPass(OVS_NET_DISCOVERY* entries, int count, int broadcast, unsigned int start,
                int timeoutMs, int result, bool* finished, bool* heard) {
    // The index moves on just when an entry has no reply or gives an error. After a printer was
    // added the same entry is asked again, which drains the queued answers to a broadcast.
    for (int i = 0; i < count && !*finished;) {
        OVS_PRINTER_INFO* record = nullptr;
        int reply = 0;
        {
            OvsLibraryUnlock unlocked;
            reply = entries[i].collect(entries[i].socket, &record);
        }
        if (reply == kNoReply) {
            result = OVS_RC_PRINTER_NOT_FOUND;
            ++i;
        } else if (reply == 0) {
            // A broadcast search asks the same entry again.
            *heard = true;
            record->kind |= static_cast<unsigned int>(ovsLibrary.initFlags) & 0x0F;
            // The record belongs to the list from here on and may already be freed, so it is not
            // used again. A nonzero answer, such as the callback's stop, ends the search.
            int added = discAddPrinter(record, 1);
            *finished = added != 0 || broadcast == 0;
            // A found printer still yields "not found" here to keep a broadcast search running;
            // the callers turn it into success by looking at the list count.
            result = added != 0 ? added : OVS_RC_PRINTER_NOT_FOUND;
        } else {
            *heard = true;
            // An ignored reply ends a search for a single address but not a broadcast, where other
            // printers may still answer. "Not found" ends neither.
            if (reply != OVS_RC_PRINTER_NOT_FOUND &&
                !(broadcast != 0 && reply == OVS_RC_REPLY_IGNORED)) {
                *finished = true;
            }
            result = reply;
            ++i;
        }
        if (TimedOut(start, timeoutMs)) {
            *finished = true;
        }
    }
    return result;
}

// Whether the record's USB device still stands for the printer; see
// discCheckUsbPrinter step 2.
int CheckListedDevice(const OVS_PRINTER_INFO* listed, const OVS_USB_DEVICE& wanted) {
    const OVS_USB_DEVICE* device = listed->usbDevice;
    if (device == nullptr || !ovsIsSameUsbDevice(*device, wanted)) {
        return OVS_RC_DEVICE_CHANGED;
    }
    // An open session is taken as proof that the device is there, without asking for its presence.
    if (listed->session.handle > 0 || ovsmpIsDevicePresent(device) == 0) {
        return 0;
    }
    char path[32];
    std::snprintf(path, sizeof(path), "/dev/usb/lp%u", device->nodeIndex);
    struct stat info;
    if (device->nodeIndex < OVSMP_NODE_COUNT && ovsmpSyscalls.stat(path, &info) == 0) {
        int handle = ovsmpOpenNative(path);
        // EBUSY means that the node exists but is held elsewhere, so the caller hears "busy"
        // instead of "changed". errno has to be read before another call can overwrite it.
        if (handle < 0 && errno == EBUSY) {
            return OVS_RC_DEVICE_BUSY;
        }
        if (handle >= 0) {
            // The open was just a test for EBUSY; the handle is given back and the device still
            // counts as changed.
            ovsmpCloseNative(handle, 0);
        }
    }
    return OVS_RC_DEVICE_CHANGED;
}

// A USB search whose reports go to callback (when given) on this thread.
void RecheckSearch(OVS_FIND_CALLBACK callback) {
    // The earlier values are put back at the end, so a re-check started from within another one's
    // callback does not remove the outer callback. Without a callback the current choice stays in
    // force.
    const bool wasActive = t_recheckActive;
    const OVS_FIND_CALLBACK previous = t_recheckCallback;
    if (callback != nullptr) {
        t_recheckActive = true;
        t_recheckCallback = callback;
    }
    // The search result is not looked at; discCheckUsbPrinter reads the outcome from the list.
    int budget = kRecheckTimeoutMs;
    usbFindPrinters(&budget, kRecheckFlags);
    t_recheckActive = wasActive;
    t_recheckCallback = previous;
}

}  // namespace

void discInstallList(void) {
    infoPrinterList = {Next, Add};
}

void discSetNetTransport(int slot, const OVS_NET_SEARCH_TRANSPORT* transport) {
    // slot must be 0 or 1, as it is not checked here. A null transport empties the slot, and
    // MakeEntries then skips it.
    s_netTransports[slot] = transport != nullptr ? *transport : OVS_NET_SEARCH_TRANSPORT{};
}

OVS_FIND_CALLBACK discFindCallback(void) {
    return t_recheckActive ? t_recheckCallback : osSystemTable.findCallback;
}

int discCount(void) {
    return s_count;
}

int discSearch(int transports, int timeoutMs) {
    int requested = transports & OVS_TRANSPORT_MASK;
    // A single requested transport that was not enabled at initialization refuses the whole search
    // before anything is sent.
    if ((requested & ~(ovsLibrary.initFlags & OVS_TRANSPORT_MASK)) != 0) {
        return OVS_RC_BAD_INIT_FLAGS;
    }
    int result = OVS_RC_PRINTER_NOT_FOUND;
    ovsLibrary.searchTransports = requested;
    // The USB search gets the address of this copy, so the network search runs with whatever time
    // is left in it.
    int budget = timeoutMs;
    if ((requested & OVS_KIND_USB) != 0) {
        result = usbFindPrinters(&budget, ovsLibrary.initFlags);
        // Finding no USB printer or failing to open one does not keep the network from being
        // searched; other results, such as a stop by the callback, end the search here.
        if (result != 0 && result != OVS_RC_PRINTER_NOT_FOUND && result != OVS_RC_OPEN_FAILED) {
            return result;
        }
    }
    if ((requested & OVS_NETWORK_TRANSPORTS) != 0) {
        const int network = discNetSearch(requested, budget, 1, nullptr);
        // A network that cannot be reached (no route for the broadcast) does
        // not undo what USB found; a network-only search reports it.
        if ((requested & OVS_KIND_USB) == 0 || network != OVS_RC_COMM_ERROR) {
            result = network;
        }
    }
    return SettleByList(result);
}

int discNetSearch(int transports, int timeoutMs, int broadcast, const char* address) {
    const unsigned int start = osSystemTable.clock();
    OVS_NET_DISCOVERY entries[2];
    const int count = MakeEntries(transports, broadcast, address, entries);
    if (count == 0) {
        return OVS_RC_PRINTER_NOT_FOUND;
    }
    if (!discSocketsInstalled()) {
        return OVS_RC_COMM_ERROR;
    }
    int result = ProbeAll(entries, count, broadcast);
    bool finished = false;
    bool timerRunning = false;
    unsigned int timerStart = 0;
    // These two results mean "go on"; anything else, including a failed probe, leaves the loop and
    // reaches the close step.
    while (!finished && (result == OVS_RC_PRINTER_NOT_FOUND || result == OVS_RC_REPLY_IGNORED)) {
        bool heard = false;
        result =
            CollectPass(entries, count, broadcast, start, timeoutMs, result, &finished, &heard);
        // A reply restarts the wait for silence. The first silent pass notes the time and a later
        // one probes again: silence noted at 1000 ms leads to a new probe in the first silent pass
        // at 3000 ms or later.
        if (heard) {
            timerRunning = false;
        }
        if (finished || (result != OVS_RC_PRINTER_NOT_FOUND && result != OVS_RC_REPLY_IGNORED)) {
            continue;
        }
        if (!timerRunning) {
            timerRunning = true;
            timerStart = osSystemTable.clock();
        } else if (ElapsedMs(timerStart) >= kReprobeMs) {
            timerRunning = false;
            result = ProbeAll(entries, count, broadcast);
        }
    }
    // The mutex stays released for the close calls, which use just the local entries.
    OvsLibraryUnlock unlocked;
    for (int i = 0; i < count; ++i) {
        entries[i].close(entries[i].socket);
    }
    return result;
}

int discProbeById(const OVS_PROBE_REQUEST* request) {
    // The extra byte ends the text even when the id fills its field completely.
    char text[sizeof(request->target.printerId) + 1] = {};
    std::memcpy(text, request->target.printerId, sizeof(request->target.printerId));
    std::string id = text;
    size_t parts[3];
    size_t at = 0;
    // The first three "#" split the form written by discSetPrinterId, "P#", four or more hex
    // digits, "#D#" and the device part. Further "#" characters belong to the device part.
    for (size_t& part : parts) {
        part = id.find('#', at);
        if (part == std::string::npos) {
            return OVS_RC_BAD_PRINTER_ID;
        }
        at = part + 1;
    }
    const std::string protocolText = id.substr(parts[0] + 1, parts[1] - parts[0] - 1);
    char* end = nullptr;
    const unsigned long protocol = std::strtoul(protocolText.c_str(), &end, 16);
    // The number must be nonzero and be used up to its last character, so "00G0" is refused
    // because parsing stops at the "G".
    if (id.substr(0, parts[0]) != "P" || protocolText.empty() || *end != 0 || protocol == 0 ||
        id.substr(parts[1] + 1, parts[2] - parts[1] - 1) != "D") {
        return OVS_RC_BAD_PRINTER_ID;
    }
    const std::string devicePart = id.substr(parts[2] + 1);
    OVS_PRINTER_INFO* record = nullptr;
    int result = OVS_RC_BAD_PRINTER_ID;
    // The whole transport part is compared, not a single bit, so an id that names several
    // transports matches neither branch and stays a bad id.
    if ((protocol & OVS_TRANSPORT_MASK) == OVS_KIND_USB) {
        if ((ovsLibrary.initFlags & OVS_KIND_USB) == 0) {
            return OVS_RC_TRANSPORT_DISABLED;
        }
        result = usbFindPrinterById(devicePart.c_str(), request->timeoutMs, ovsLibrary.initFlags,
                                    &record);
    } else if ((protocol & OVS_TRANSPORT_MASK) == OVS_KIND_LPR) {
        if ((ovsLibrary.initFlags & OVS_KIND_LPR) == 0) {
            return OVS_RC_TRANSPORT_DISABLED;
        }
        result = discFindNetworkPrinterById(devicePart.c_str(), request->timeoutMs, &record);
    }
    if (result != 0) {
        return result;
    }
    // discSetPrinterId masks out the low four bits of the kind, so they are filled in from the
    // initialization flags.
    record->kind = static_cast<unsigned int>(protocol) |
                   (static_cast<unsigned int>(ovsLibrary.initFlags) & 0x0F);
    result = discAddPrinter(record, 1);
    // A stop by the callback is no failure here, as the one printer asked for is already listed.
    return result == OVS_RC_SEARCH_STOPPED ? 0 : result;
}

int discProbeByAddress(const OVS_PROBE_REQUEST* request) {
    const int protocol = request->target.byAddress.protocol & OVS_TRANSPORT_MASK;
    ovsLibrary.searchTransports = protocol;
    // One byte more than the field, so an address that fills it is still terminated.
    char address[OVS_PROBE_ADDRESS_SIZE + 1] = {};
    std::memcpy(address, request->target.byAddress.address, OVS_PROBE_ADDRESS_SIZE);
    if (discIsIPv4(address) == 0) {
        return OVS_RC_BAD_ADDRESS;
    }
    if ((protocol & OVS_NETWORK_TRANSPORTS) == 0) {
        return OVS_RC_TRANSPORT_DISABLED;
    }
    int result = discNetSearch(protocol, request->timeoutMs, 0, address);
    if (result == OVS_RC_SEARCH_STOPPED) {
        result = 0;
    }
    // Differs from SettleByList in one case: with an empty list an ignored reply is returned as it
    // is instead of becoming "not found".
    if (s_count > 0 && (result == OVS_RC_PRINTER_NOT_FOUND || result == OVS_RC_REPLY_IGNORED)) {
        return 0;
    }
    return s_count == 0 && result == 0 ? OVS_RC_PRINTER_NOT_FOUND : result;
}

// Takes ownership in every case: the record is listed, or freed when its kind is 0, no node can be
// made or a listed one is kept. Callers must look the printer up again instead of using their
// pointer. For the same address and key, the lower transport value wins and a tie keeps the listed
// record.
int discAddPrinter(OVS_PRINTER_INFO* record, int report) {
    if (record->kind == 0) {
        infoFree(record);
        return OVS_RC_GENERAL_ERROR;
    }
    OVS_PRINTER_INFO* reported = record;
    OVS_PRINTER_NODE* listed = FindByAddressAndKey(record);
    if (listed == nullptr) {
        int result = Append(record);
        if (result != 0) {
            return result;
        }
    } else if (Transports(listed->info->kind) <= Transports(record->kind)) {
        // A printer found again keeps its listed record; a USB printer takes
        // the device it was found on now.
        if ((record->kind & OVS_KIND_USB) != 0 && record->usbDevice != nullptr &&
            listed->info->usbDevice != nullptr) {
            *listed->info->usbDevice = *record->usbDevice;
        }
        infoFree(record);
        reported = listed->info;
    } else {
        // The current printer may be the record about to be freed, so it is moved to the
        // replacement first; otherwise it would point to freed memory.
        if (ovsLibrary.currentPrinter == listed->info) {
            ovsLibrary.currentPrinter = record;
        }
        infoFree(listed->info);
        listed->info = record;
        dot4FreeSession(&record->session);
    }
    // Reporting comes last because the mutex is released during the callback and the list may
    // change meanwhile.
    return report == 1 ? Report(reported) : 0;
}

void discExportPrinter(_tagOVS_PRINTER_* printer, const OVS_PRINTER_INFO* record) {
    // Clearing first leaves the USB device zeroed for records without one.
    std::memset(printer, 0, sizeof(*printer));
    printer->version = 1;
    printer->capabilities = record->capabilities;
    printer->kind = record->kind;
    printer->language = record->language;
    CopyText(printer->manufacturer, sizeof(printer->manufacturer), record->manufacturer);
    CopyText(printer->model, sizeof(printer->model), record->model);
    CopyText(printer->key, sizeof(printer->key), record->key);
    CopyText(printer->address, sizeof(printer->address), record->address);
    CopyText(printer->mac, sizeof(printer->mac), record->mac);
    CopyText(printer->serial, sizeof(printer->serial), record->serial);
    CopyText(printer->printerId, sizeof(printer->printerId), record->printerId);
    if (record->usbDevice != nullptr) {
        printer->usbDevice = *record->usbDevice;
    }
    printer->tcpPort = record->tcpPort;
    printer->modelId = static_cast<uint32_t>(record->modelId);
}

void discSetPrinterId(OVS_PRINTER_INFO* record, const char* devicePart) {
    std::snprintf(record->printerId, sizeof(record->printerId), "P#%04X#D#%s",
                  record->kind & 0xFFF0u, devicePart);
}

int discIsIPv4(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    int parts = 0;
    const char* at = text;
    for (;;) {
        int digits = 0;
        int value = 0;
        // Reading at most four digits lets the check below see that a part is too long and keeps
        // value small. "1234" stops with four digits and is refused, while "255" passes.
        while (*at >= '0' && *at <= '9' && digits < 4) {
            value = value * 10 + (*at - '0');
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return 0;
        }
        ++parts;
        if (*at == 0) {
            return parts == 4 ? 1 : 0;
        }
        // After four parts only the end of the text is accepted, so a trailing dot or a fifth part
        // fails.
        if (*at != '.' || parts == 4) {
            return 0;
        }
        ++at;
    }
}

OVS_PRINTER_INFO* discLookupPrinter(const _tagOVS_PRINTER_* printer) {
    for (OVS_PRINTER_NODE* node = s_head; node != nullptr; node = node->next) {
        if (std::strncmp(node->info->model, printer->model, sizeof(printer->model)) == 0 &&
            std::strncmp(node->info->address, printer->address, sizeof(printer->address)) == 0) {
            return node->info;
        }
    }
    return nullptr;
}

int discCheckUsbPrinter(_tagOVS_PRINTER_* printer, OVS_FIND_CALLBACK callback) {
    // The lock covers the check of the list, the search and the second look; Report releases it
    // just while the callback runs.
    OvsLibraryLock lock;
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    int result = 0;
    const bool listWasEmpty = s_count == 0;
    if (!listWasEmpty) {
        OVS_PRINTER_NODE* listed = FindByKey(printer->key);
        // With other printers listed, an unknown key answers 0 without a new search.
        if (listed == nullptr) {
            return 0;
        }
        result = CheckListedDevice(listed->info, printer->usbDevice);
        if (result != OVS_RC_DEVICE_CHANGED) {
            return result;
        }
    }
    RecheckSearch(callback);
    // Looked up again because the search may have replaced or freed the record seen before.
    OVS_PRINTER_NODE* found = FindByKey(printer->key);
    if (found == nullptr || found->info->usbDevice == nullptr) {
        return 0;
    }
    if (ovsIsSameUsbDevice(*found->info->usbDevice, printer->usbDevice)) {
        // The same device gives 0 after an empty list, but still "changed" when the listed device
        // had failed its check before the search.
        return result;
    }
    // The caller's copy is brought up to date, so it can go on with the new device after
    // "changed".
    printer->usbDevice = *found->info->usbDevice;
    printer->tcpPort = found->info->tcpPort;
    printer->modelId = static_cast<uint32_t>(found->info->modelId);
    return OVS_RC_DEVICE_CHANGED;
}

void discClearList(void) {
    while (s_head != nullptr) {
        OVS_PRINTER_NODE* node = s_head;
        // The head moves on before the node is freed, so the list never starts at freed memory.
        s_head = node->next;
        discClearMedia(node->info);
        infoFree(node->info);
        osSystemTable.free(node);
    }
    s_count = 0;
}

// Frees the media data and sets defaults, so a record that stays listed can be filled again. The
// JPEG limit of 3145728 bytes (3 * 1024 * 1024) is held in two places that are reset together.
void discClearMedia(OVS_PRINTER_INFO* record) {
    mediaFreePaperAreaList(&record->paperAreas);
    mediaFreeSupportedMedia(&record->supportedMedia);
    mediaClearStoredReply(record);
    record->supportedMedia.sizeCount = 0;
    record->supportedMedia.jpegSizeLimit = kDefaultJpegLimit;
    record->supportedMedia.resolutions = OVS_MEDIA_RES_360;
    record->jpegSizeLimit = kDefaultJpegLimit;
}

int discRequestInfo(OVS_PRINTER_INFO* record, int id, unsigned char** reply, int* length) {
    if ((ovsLibrary.initFlags & OVS_INIT_BIDIRECTIONAL) == 0) {
        return OVS_RC_NOT_BIDIRECTIONAL;
    }
    // The switch compares the whole transport part, so a record with no transport or with several
    // ends in the general error.
    switch (Transports(record->kind)) {
        case OVS_KIND_USB:
            return usbGetInfo(record, ovsLibrary.initFlags, id, reply, length);
        case OVS_KIND_LPR:
            return discRequestNetworkInfo(record, id, reply, length);
        default:
            return OVS_RC_GENERAL_ERROR;
    }
}

int discBindJobOps(OVS_PRINTER_INFO* record, OVS_JOB_OPS* ops) {
    *ops = OVS_JOB_OPS{};
    // The table was cleared just before, so a failed binding leaves no functions of an earlier
    // printer in it.
    switch (Transports(record->kind)) {
        case OVS_KIND_USB:
            ops->open = usbJobOpen;
            ops->close = usbJobClose;
            ops->reopen = usbJobReopen;
            ops->write = usbJobWrite;
            ops->reset = usbJobReset;
            ops->getStatus = usbJobGetStatus;
            ops->getStatusEx = usbJobGetStatusEx;
            return 0;
        case OVS_KIND_LPR:
            return discBindNetworkJobOps(record, ops);
        default:
            return OVS_RC_GENERAL_ERROR;
    }
}

int discPrinterFromAddress(const _tagOVS_PRINTER_* printer, OVS_PRINTER_INFO** out) {
    *out = nullptr;
    const unsigned int transports = Transports(printer->kind);
    const unsigned int enabled =
        static_cast<unsigned int>(ovsLibrary.initFlags) & OVS_TRANSPORT_MASK;
    // Removing the lowest set bit leaves something just when more than one transport is set: 0x30
    // & 0x2F is 0x20. USB is refused because it has no network address.
    if ((transports & ~enabled) != 0 || (transports & OVS_KIND_USB) != 0 ||
        (transports & (transports - 1)) != 0) {
        return OVS_RC_BAD_INIT_FLAGS;
    }
    // The field may be filled without a terminator, so its length is bounded by its size. The
    // text, port included, may have at most 31 characters.
    const size_t size = strnlen(printer->address, sizeof(printer->address));
    if (size == 0 || size > static_cast<size_t>(kMaxAddressText) - 1) {
        return OVS_RC_BAD_ADDRESS;
    }
    if (printer->language != OVS_LANG_ZCMPR && printer->language != OVS_LANG_ZCMPL2) {
        return OVS_RC_BAD_LANGUAGE;
    }
    std::string address(printer->address, size);
    int port = 0;
    const size_t colon = address.find(':');
    if (colon != std::string::npos) {
        // The port is read before the address is cut at the colon, as the cut removes its digits:
        // a text ending in ":9100" gives port 9100.
        port = std::atoi(address.c_str() + colon + 1);
        address.resize(colon);
    } else if (transports == OVS_KIND_LPR) {
        // LPR has a standard port to fall back on; other transports must name theirs and are
        // refused without one.
        port = kLprPort;
    } else {
        return OVS_RC_BAD_INIT_FLAGS;
    }
    if (discIsIPv4(address.c_str()) == 0) {
        return OVS_RC_BAD_ADDRESS;
    }
    OVS_PRINTER_INFO* record = infoCreate();
    if (record == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    CopyText(record->address, sizeof(record->address), address.c_str());
    record->tcpPort = static_cast<unsigned short>(port);
    record->kind = printer->kind;
    record->capabilities = 3;
    record->jpegSizeLimit = OVS_JPEG_SIZE_UNLIMITED;
    record->language = printer->language;
    CopyText(record->model, sizeof(record->model), printer->model);
    // The add may free the new record, so its address is copied beforehand for the lookup that
    // follows.
    OVS_PRINTER_INFO wanted = {};
    CopyText(wanted.address, sizeof(wanted.address), record->address);
    // Report 0 keeps the find callback out, as the caller named the printer itself.
    int result = discAddPrinter(record, 0);
    if (result == 0) {
        // The add may have kept a record listed earlier in place of this one.
        *out = FindByAddressAndKey(&wanted)->info;
    }
    return result;
}

// The first node with this address, and this model unless model is null, decides the answer. It is
// 1 when the listed transport value is not above the given one, the same rank test by which
// discAddPrinter keeps a listed record.
int discIsListed(const char* address, const char* model, int kind) {
    for (OVS_PRINTER_NODE* node = s_head; node != nullptr; node = node->next) {
        if (std::strcmp(node->info->address, address) != 0 ||
            (model != nullptr && std::strcmp(node->info->model, model) != 0)) {
            continue;
        }
        return Transports(node->info->kind) <= Transports(static_cast<unsigned int>(kind)) ? 1 : 0;
    }
    return 0;
}

// Having no current printer, or one with another transport, counts as success with 0; otherwise
// the result of the transport's command is passed on.
int discSendContinue(void) {
    OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    if (printer == nullptr) {
        return 0;
    }
    switch (Transports(printer->kind)) {
        case OVS_KIND_USB:
            return usbMaintenanceCommand(printer, 8);
        case OVS_KIND_LPR:
            return discSendNetworkCommand(printer, 8);
        default:
            return 0;
    }
}
