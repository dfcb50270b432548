// Printer search for the request service and the process's known-printer
// list with its save file. The communication library reports each printer
// found through _linux_FindCallback, which updates the list and hands the
// printer to the service's callback as a FoundPrinter.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "comm/lib/exported_printer.h"
#include "foundation/text.h"

namespace OVLumo {

// One search result for the request service.
class FoundPrinter {
public:
    FoundPrinter(const orvik::String& id, const orvik::String& name, int type);
    FoundPrinter(const FoundPrinter& other);
    virtual ~FoundPrinter();
    FoundPrinter& operator=(const FoundPrinter& other) = default;

    // The printer key.
    orvik::String GetId() const;
    // Manufacturer, a blank and model.
    orvik::String GetName() const;
    int GetType() const;

private:
    orvik::String m_id;
    orvik::String m_name;
    int m_type;
};

// The known printers in insertion order; a key may occur more than once and
// lookups take the first. Guarded by ISearchPrinter::s_listLock, a leaf lock
// never held across a library call.
extern std::vector<_tagOVS_PRINTER_> ovs_prirnter_list;

class ISearchPrinter {
public:
    // The request service's probe, called once per printer found with a
    // vector of one entry, on the searching thread.
    typedef void (*SearchCallback)(std::vector<FoundPrinter>* printers);

    // Searches USB and the network for 20000 ms, then queries fields 2 and
    // on as network addresses, then merges the save file into the list and
    // rewrites it. 0; -1 for a null callback or a failed library search (the
    // addresses are not queried, the file is neither read nor written).
    // Holds s_searchlock throughout; the callback runs without other locks.
    static long Search(SearchCallback callback, const std::vector<orvik::String>& fields);
    // The library's find callback: lists the printer and reports it. -20, or
    // -30 for a record without address text.
    static int _linux_FindCallback(_tagOVS_PRINTER_ printer);
    // Collects a re-search's printers for the running Refresh. -20.
    static int _linux_RefreshCallback(_tagOVS_PRINTER_ printer);
    // Re-checks a USB printer before it is opened and may update the record's
    // USB device, TCP port and model id; when the printer was not where it
    // was recorded, the list becomes the printers a re-search found followed
    // by the listed ones it did not find. 0, or 36 when another process
    // holds its device node. Up to about 5 s.
    static int Refresh(_tagOVS_PRINTER_* printer);
    // Loads the save file into a still-empty list and initialises the
    // library. true when the file was read and the library initialised now.
    static bool LoadAndInit();
    static orvik::String EmptyString();

    // The first record whose key, decoded from UTF-8, is key, copied into
    // out; false when none.
    static bool FindPrinter(const orvik::String& key, _tagOVS_PRINTER_& out);
    static bool IsListEmpty();

    // One search at a time; first in the process's lock order.
    static std::mutex s_searchlock;
    // The known-printer list's leaf lock.
    static std::mutex s_listLock;

private:
    static SearchCallback s_callback;
};

}  // namespace OVLumo
