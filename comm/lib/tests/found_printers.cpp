// The found-printer list stand-in.
#include "comm/lib/tests/found_printers.h"

#include <cstddef>

namespace commfakes {

// Keeps added records in a vector that owns them and hands them out in the order they came. Next
// finds its place by pointer, and Clear frees the records before emptying the vector.
FoundPrinters* FoundPrinters::s_current = nullptr;

FoundPrinters::FoundPrinters() : m_saved(infoPrinterList) {
    s_current = this;
    infoPrinterList = {Next, Add};
}

FoundPrinters::~FoundPrinters() {
    Clear();
    infoPrinterList = m_saved;
    s_current = nullptr;
}

void FoundPrinters::Clear() {
    for (OVS_PRINTER_INFO* record : records) {
        infoFree(record);
    }
    records.clear();
}

OVS_PRINTER_INFO* FoundPrinters::Next(const OVS_PRINTER_INFO* current) {
    std::vector<OVS_PRINTER_INFO*>& records = s_current->records;
    if (current == nullptr) {
        return records.empty() ? nullptr : records.front();
    }
    // Written as i + 1 because size() - 1 would wrap on an empty vector. The last record and an
    // unknown one both end the walk with null.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        if (records[i] == current) {
            return records[i + 1];
        }
    }
    return nullptr;
}

int FoundPrinters::Add(OVS_PRINTER_INFO* record, int /*report*/) {
    // The record is kept whatever addResult says.
    s_current->records.push_back(record);
    return s_current->addResult;
}

}  // namespace commfakes
