// Printer search, the known-printer list and the found-printer results.
#include "comm/bridge/search_printer.h"

#include <cerrno>
#include <cstring>

#include "comm/bridge/save_file.h"
#include "comm/lib/api.h"
#include "foundation/logger.h"
#include "foundation/regular_file.h"

namespace OVLumo {

std::vector<_tagOVS_PRINTER_> ovs_prirnter_list;
std::mutex ISearchPrinter::s_searchlock;
std::mutex ISearchPrinter::s_listLock;
ISearchPrinter::SearchCallback ISearchPrinter::s_callback = nullptr;

namespace {

constexpr int kInitFlags = 0x52;
constexpr int kSearchTransports = 0x50;
constexpr int kSearchTimeoutMs = 20000;
constexpr int kProbeTimeoutMs = kSearchTimeoutMs / 2;
constexpr int kProbeProtocols = 0xC0;
constexpr int kFoundPrinterType = 256;
constexpr int kBusy = 36;

// The printers a Refresh on this thread collects from its re-search.
thread_local std::vector<_tagOVS_PRINTER_>* t_workList = nullptr;

std::string KeyOf(const _tagOVS_PRINTER_& record) {
    return std::string(record.key, strnlen(record.key, sizeof(record.key)));
}

template <size_t N>
void CopyText(char (&out)[N], const char (&text)[N]) {
    const size_t size = strnlen(text, N - 1);
    std::memcpy(out, text, size);
    out[size] = 0;
}

// A clean copy of a reported record: the fields the list keeps, texts
// terminated, every other byte zero.
_tagOVS_PRINTER_ CopyRecord(const _tagOVS_PRINTER_& printer) {
    _tagOVS_PRINTER_ record;
    std::memset(&record, 0, sizeof(record));
    record.version = printer.version;
    record.capabilities = printer.capabilities;
    record.kind = printer.kind;
    CopyText(record.manufacturer, printer.manufacturer);
    CopyText(record.model, printer.model);
    CopyText(record.key, printer.key);
    CopyText(record.address, printer.address);
    CopyText(record.printerId, printer.printerId);
    CopyText(record.mac, printer.mac);
    CopyText(record.serial, printer.serial);
    record.language = printer.language;
    record.usbDevice = printer.usbDevice;
    record.tcpPort = printer.tcpPort;
    record.modelId = printer.modelId;
    return record;
}

bool Contains(const std::vector<_tagOVS_PRINTER_>& list, const std::string& key) {
    for (const _tagOVS_PRINTER_& record : list) {
        if (KeyOf(record) == key) {
            return true;
        }
    }
    return false;
}

// Lists a reported printer: a changed MAC or address goes in front of the
// record with the same key, an unchanged one leaves the list as it is.
void ListPrinterNoLock(const _tagOVS_PRINTER_& record) {
    const std::string key = KeyOf(record);
    for (auto it = ovs_prirnter_list.begin(); it != ovs_prirnter_list.end(); ++it) {
        if (KeyOf(*it) != key) {
            continue;
        }
        if (std::strcmp(it->mac, record.mac) != 0 ||
            std::strcmp(it->address, record.address) != 0) {
            ovs_prirnter_list.insert(it, record);
        }
        return;
    }
    ovs_prirnter_list.push_back(record);
}

orvik::String DisplayName(const _tagOVS_PRINTER_& record) {
    return orvik::String(std::string(record.manufacturer) + " " + record.model);
}

// Probes each extra address once; a printer found reaches the find callback.
void LocateAddresses(const std::vector<orvik::String>& fields) {
    for (size_t i = 2; i < fields.size(); ++i) {
        const std::string address = fields[i].ToUtf8();
        // The library takes dotted addresses only; a longer text or one with
        // a zero byte could not be one.
        if (address.size() >= OVS_PROBE_ADDRESS_SIZE || address.find('\0') != std::string::npos) {
            continue;
        }
        OVS_PROBE_REQUEST request = {};
        request.reserved = 1;
        request.kind = OVS_PROBE_BY_ADDRESS;
        request.timeoutMs = kProbeTimeoutMs;
        request.target.byAddress.protocol = kProbeProtocols;
        std::memcpy(request.target.byAddress.address, address.data(), address.size());
        ovsLocatePrinter(&request);
    }
}

// Merges the save file's records whose keys are new, then rewrites it. A
// file that is there but cannot be read is left as it is: rewritten from
// this search's list alone, it would lose the printers only it holds.
void MergeAndSave() {
    std::vector<_tagOVS_PRINTER_> saved;
    if (LoadSaveFile(SAVE_FILE_PATH, saved) == SAVE_FILE_UNREADABLE) {
        const int error = errno;
        ORVIK_LOG(FormatString("save file cannot be read, left unchanged: %s: %s", SAVE_FILE_PATH,
                               orvik::DescribeFileError(error).c_str()));
        return;
    }
    std::vector<_tagOVS_PRINTER_> snapshot;
    {
        std::lock_guard<std::mutex> lock(ISearchPrinter::s_listLock);
        for (const _tagOVS_PRINTER_& record : saved) {
            if (!Contains(ovs_prirnter_list, KeyOf(record))) {
                ovs_prirnter_list.push_back(record);
            }
        }
        snapshot = ovs_prirnter_list;
    }
    if (!WriteSaveFile(SAVE_FILE_PATH, snapshot)) {
        const int error = errno;
        ORVIK_LOG(FormatString("save file cannot be written, left unchanged: %s: %s",
                               SAVE_FILE_PATH, std::strerror(error)));
    }
}

OVS_SYSTEM_TABLE FindCallbackTable() {
    OVS_SYSTEM_TABLE table = {};
    table.findCallback = ISearchPrinter::_linux_FindCallback;
    return table;
}

}  // namespace

FoundPrinter::FoundPrinter(const orvik::String& id, const orvik::String& name, int type)
    : m_id(id), m_name(name), m_type(type) {}

FoundPrinter::FoundPrinter(const FoundPrinter& other) = default;

FoundPrinter::~FoundPrinter() = default;

orvik::String FoundPrinter::GetId() const {
    return m_id;
}

orvik::String FoundPrinter::GetName() const {
    return m_name;
}

int FoundPrinter::GetType() const {
    return m_type;
}

long ISearchPrinter::Search(SearchCallback callback, const std::vector<orvik::String>& fields) {
    if (callback == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> search(s_searchlock);
    s_callback = callback;
    const OVS_SYSTEM_TABLE table = FindCallbackTable();
    ovsInitLibrary(kInitFlags, &table);
    if (ovsSearchPrinters(kSearchTransports, kSearchTimeoutMs) != 0) {
        return -1;
    }
    LocateAddresses(fields);
    MergeAndSave();
    return 0;
}

int ISearchPrinter::_linux_FindCallback(_tagOVS_PRINTER_ printer) {
    if (printer.address[0] == 0) {
        return OVS_FIND_STOP;
    }
    const _tagOVS_PRINTER_ record = CopyRecord(printer);
    {
        std::lock_guard<std::mutex> lock(s_listLock);
        ListPrinterNoLock(record);
    }
    std::vector<FoundPrinter> found;
    found.emplace_back(orvik::String(KeyOf(record)), DisplayName(record), kFoundPrinterType);
    // The search lock keeps the callback in place while the search runs.
    if (s_callback != nullptr) {
        s_callback(&found);
    }
    return OVS_FIND_GO_ON;
}

int ISearchPrinter::_linux_RefreshCallback(_tagOVS_PRINTER_ printer) {
    if (t_workList != nullptr) {
        t_workList->push_back(CopyRecord(printer));
    }
    return OVS_FIND_GO_ON;
}

int ISearchPrinter::Refresh(_tagOVS_PRINTER_* printer) {
    std::vector<_tagOVS_PRINTER_> work;
    std::vector<_tagOVS_PRINTER_>* const previous = t_workList;
    t_workList = &work;
    const int result = ovsCheckUsbPrinter(printer, _linux_RefreshCallback);
    t_workList = previous;
    if (result == 0) {
        return 0;
    }
    if (result == OVS_RC_DEVICE_BUSY) {
        return kBusy;
    }
    std::lock_guard<std::mutex> lock(s_listLock);
    for (const _tagOVS_PRINTER_& record : ovs_prirnter_list) {
        if (!Contains(work, KeyOf(record))) {
            work.push_back(record);
        }
    }
    ovs_prirnter_list.swap(work);
    return 0;
}

bool ISearchPrinter::LoadAndInit() {
    std::vector<_tagOVS_PRINTER_> saved;
    const SaveFileLoad load = LoadSaveFile(SAVE_FILE_PATH, saved);
    if (load == SAVE_FILE_UNREADABLE) {
        // Tried by every bridge while the list is empty.
        orvik::LogUnusableFileOnce(SAVE_FILE_PATH, errno);
    }
    if (load != SAVE_FILE_LOADED) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s_listLock);
        if (ovs_prirnter_list.empty()) {
            ovs_prirnter_list = saved;
        }
    }
    const OVS_SYSTEM_TABLE table = FindCallbackTable();
    return ovsInitLibrary(kInitFlags, &table) == 0;
}

orvik::String ISearchPrinter::EmptyString() {
    return orvik::String();
}

bool ISearchPrinter::FindPrinter(const orvik::String& key, _tagOVS_PRINTER_& out) {
    std::lock_guard<std::mutex> lock(s_listLock);
    for (const _tagOVS_PRINTER_& record : ovs_prirnter_list) {
        // Printers are announced under their decoded key, so a key byte that
        // is no UTF-8 must not keep the request from its record.
        if (orvik::String(KeyOf(record)) == key) {
            out = record;
            return true;
        }
    }
    return false;
}

bool ISearchPrinter::IsListEmpty() {
    std::lock_guard<std::mutex> lock(s_listLock);
    return ovs_prirnter_list.empty();
}

}  // namespace OVLumo
