// The initialised library for tests.
#include "comm/lib/tests/library_fixture.h"

namespace commfakes {

// Starts and releases the library around a test and collects the printers reported to its
// callback. Callback finds the collector through s_current and stores under the lock that Printers
// also takes, so a test can copy the list while reports arrive.
ReportedPrinters* ReportedPrinters::s_current = nullptr;

ReportedPrinters::ReportedPrinters() {
    s_current = this;
    table.filled = 1;
    table.findCallback = Callback;
}

ReportedPrinters::~ReportedPrinters() {
    s_current = nullptr;
}

std::vector<_tagOVS_PRINTER_> ReportedPrinters::Printers() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return printers;
}

int ReportedPrinters::Callback(_tagOVS_PRINTER_ printer) {
    // A report that comes when no collector exists is dropped.
    if (s_current == nullptr) {
        return OVS_FIND_GO_ON;
    }
    std::lock_guard<std::mutex> lock(s_current->m_lock);
    s_current->printers.push_back(printer);
    return s_current->answer;
}

InitializedLibrary::InitializedLibrary(int flags) {
    ovsInitLibrary(flags, &reported.table);
}

InitializedLibrary::~InitializedLibrary() {
    ovsReleaseLibrary();
}

}  // namespace commfakes
