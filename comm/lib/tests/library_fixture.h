// An initialised communication library for tests, with a find callback that
// keeps what it is handed.
#pragma once

#include <mutex>
#include <vector>

#include "comm/lib/api.h"

namespace commfakes {

// A find callback that records every printer reported to it and answers
// `answer`; table carries it for ovsInitLibrary. One at a time.
class ReportedPrinters {
public:
    ReportedPrinters();
    ~ReportedPrinters();
    ReportedPrinters(const ReportedPrinters&) = delete;
    ReportedPrinters& operator=(const ReportedPrinters&) = delete;

    std::vector<_tagOVS_PRINTER_> Printers() const;
    std::vector<_tagOVS_PRINTER_> printers;  // read once no search runs
    int answer = OVS_FIND_GO_ON;
    OVS_SYSTEM_TABLE table = {};

private:
    static int Callback(_tagOVS_PRINTER_ printer);
    static ReportedPrinters* s_current;
    mutable std::mutex m_lock;
};

// ovsInitLibrary with the built-in tables and flags (default USB, LPR and
// bidirectional) for the fixture's life; ovsReleaseLibrary at its end.
// Declare it before fakes that replace slots of the tables.
class InitializedLibrary {
public:
    explicit InitializedLibrary(int flags = 0x52);
    ~InitializedLibrary();
    InitializedLibrary(const InitializedLibrary&) = delete;
    InitializedLibrary& operator=(const InitializedLibrary&) = delete;

    ReportedPrinters reported;
};

}  // namespace commfakes
