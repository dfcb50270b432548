// The fake job operations.
#include "comm/lib/tests/fake_job_ops.h"

#include <algorithm>
#include <cstring>

#include "comm/lib/media_info.h"
#include "comm/lib/paper_tables.h"
#include "comm/lib/usb.h"

namespace commfakes {

// Binds static functions into the library's job table and makes the printer record current. The
// functions receive no object pointer, so they reach the test's settings through s_current, which
// the constructor sets and the destructor clears; only one object can serve at a time. Each call
// first logs its name in calls, then answers from the public fields, which a test may change
// between calls.
FakeJobOps* FakeJobOps::s_current = nullptr;

FakeJobOps::FakeJobOps() {
    s_current = this;
    printer.kind = OVS_KIND_USB | OVS_INIT_BIDIRECTIONAL;
    printer.capabilities = 3;
    printer.language = OVS_LANG_ZCMPR;
    printer.jpegSizeLimit = 3145728;
    std::strcpy(printer.model, "QX-100");
    std::strcpy(printer.address, "USB");
    ovsLibrary.currentPrinter = &printer;
    ovsLibrary.connectionAlive = 1;
    cmnSetModelPrinter(&printer);
    OVS_JOB_OPS& ops = ovsLibrary.jobOps;
    ops = OVS_JOB_OPS{};
    ops.open = Open;
    ops.close = Close;
    ops.reopen = Reopen;
    ops.write = Write;
    ops.reset = Reset;
    ops.getStatus = GetStatus;
    ops.getStatusEx = GetStatusEx;
}

FakeJobOps::~FakeJobOps() {
    // The job is cleared while the operations and the current printer are still bound, and the
    // lists hanging off printer are released before the record disappears with this object.
    if (ovsLibrary.job.phase != OVS_JOB_NONE) {
        libClearJobState();
    }
    mediaFreeSupportedMedia(&printer.supportedMedia);
    mediaClearStoredReply(&printer);
    mediaFreePaperAreaList(&printer.paperAreas);
    ovsLibrary.jobOps = OVS_JOB_OPS{};
    ovsLibrary.currentPrinter = nullptr;
    cmnResetModelState();
    s_current = nullptr;
}

int FakeJobOps::Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

void FakeJobOps::Clear() {
    // Only the records go; scripted results and any busyWrites still pending stay in force.
    calls.clear();
    written.clear();
    writeCalls = 0;
    statusCalls = 0;
}

int FakeJobOps::Open(OVS_PRINTER_INFO*, int) {
    s_current->calls.push_back("open");
    return s_current->openResult;
}

int FakeJobOps::Close(OVS_PRINTER_INFO*, int) {
    s_current->calls.push_back("close");
    return 0;
}

int FakeJobOps::Reopen(OVS_PRINTER_INFO*, int) {
    s_current->calls.push_back("reopen");
    return 0;
}

int FakeJobOps::Write(OVS_PRINTER_INFO*, const unsigned char* bytes, int length, int* written) {
    FakeJobOps& self = *s_current;
    self.calls.push_back("write");
    ++self.writeCalls;
    *written = 0;
    // A forced result wins over busyWrites, which is not used up, and leaves *written at 0.
    if (self.writeResult != 0) {
        return self.writeResult;
    }
    // Read before the counter drops, so the last busy write still answers -2.
    const bool busy = self.busyWrites > 0;
    int take = std::min(length, busy ? self.takenWhenBusy : self.acceptPerWrite);
    if (busy) {
        --self.busyWrites;
    }
    self.written.insert(self.written.end(), bytes, bytes + take);
    *written = take;
    // A partial write also answers -2: with acceptPerWrite 4 and length 10, four bytes are kept
    // and *written is 4, leaving six for the caller to send again.
    return busy || take < length ? -2 : 0;
}

int FakeJobOps::Reset(OVS_PRINTER_INFO*, int) {
    s_current->calls.push_back("reset");
    return s_current->resetResult;
}

int FakeJobOps::GetStatus(OVS_PRINTER_INFO*, OVS_STATUS* status) {
    s_current->calls.push_back("status");
    ++s_current->statusCalls;
    *status = s_current->status;
    return s_current->statusResult;
}

int FakeJobOps::GetStatusEx(OVS_PRINTER_INFO*, OVS_STATUS* status, int* printing, int* ended) {
    // statusCalls is not raised here; it counts GetStatus alone.
    s_current->calls.push_back("statusEx");
    *status = s_current->status;
    *printing = s_current->printing;
    *ended = s_current->ended;
    return s_current->statusResult;
}

}  // namespace commfakes
