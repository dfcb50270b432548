// A stand-in for the found-printer list in tests: installs list access that
// keeps the records a search adds, in order, and frees them at the end.
#pragma once

#include <vector>

#include "comm/lib/printer_info.h"

namespace commfakes {

class FoundPrinters {
public:
    FoundPrinters();
    ~FoundPrinters();
    FoundPrinters(const FoundPrinters&) = delete;
    FoundPrinters& operator=(const FoundPrinters&) = delete;

    void Clear();
    // What add answers (0; 42 stops a search).
    int addResult = 0;
    std::vector<OVS_PRINTER_INFO*> records;

private:
    static OVS_PRINTER_INFO* Next(const OVS_PRINTER_INFO* current);
    static int Add(OVS_PRINTER_INFO* record, int report);
    static FoundPrinters* s_current;
    OVS_PRINTER_LIST_ACCESS m_saved;
};

}  // namespace commfakes
