// A fake job-operations table for tests of the printing entries: a printer
// record made current, the bytes of every write kept, writes that can be
// made busy, partial or failing, and a scripted status.
#pragma once

#include <string>
#include <vector>

#include "comm/lib/library.h"

namespace commfakes {

class FakeJobOps {
public:
    // Makes `printer` (a bidirectional USB printer of language 1, model
    // "QX-100", capability bits 3) current with the fake operations bound.
    // Declare it after the initialised library and the fake system.
    FakeJobOps();
    ~FakeJobOps();
    FakeJobOps(const FakeJobOps&) = delete;
    FakeJobOps& operator=(const FakeJobOps&) = delete;

    OVS_PRINTER_INFO printer = {};
    std::vector<unsigned char> written;  // every byte the printer took
    std::vector<std::string> calls;      // "open", "write", "status", "reset", "close", ...

    // Writes: up to acceptPerWrite bytes each; the next busyWrites writes
    // answer -2 after taking takenWhenBusy bytes; writeResult (when not 0)
    // answers every write without taking a byte.
    int acceptPerWrite = 1 << 30;
    int busyWrites = 0;
    int takenWhenBusy = 0;
    int writeResult = 0;
    int writeCalls = 0;

    // Status of getStatus and getStatusEx.
    OVS_STATUS status = {16, 0, 0, 0, 0, {0, 0, 0}};
    int statusResult = 0;
    int printing = 1;
    int ended = 0;
    int statusCalls = 0;

    int openResult = 0;
    int resetResult = 0;

    // Calls since the last Clear.
    int Count(const std::string& call) const;
    void Clear();

private:
    static FakeJobOps* s_current;
    static int Open(OVS_PRINTER_INFO* printer, int initFlags);
    static int Close(OVS_PRINTER_INFO* printer, int initFlags);
    static int Reopen(OVS_PRINTER_INFO* printer, int initFlags);
    static int Write(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length,
                     int* written);
    static int Reset(OVS_PRINTER_INFO* printer, int headerSent);
    static int GetStatus(OVS_PRINTER_INFO* printer, OVS_STATUS* status);
    static int GetStatusEx(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing,
                           int* ended);
};

}  // namespace commfakes
