// The paced writer of job data and the status check it makes: a USB printer
// gets a second of growing pauses to take the bytes, with its status read
// every hundredth write; bytes it does not take may wait as pending data.
#include <cstring>

#include "comm/lib/common.h"
#include "comm/lib/print_private.h"
#include "comm/lib/result_codes.h"
#include "comm/lib/usb.h"

namespace {

// Sends job data through ovsLibrary.jobOps.write and looks after what the printer does not take.
// In libWritePaced, Pacing::Next decides whether another pass may run and WriteOnce makes one
// write, whose Pass value continues or ends the loop. What is left can be stored in
// ovsLibrary.job, from where libSendPending feeds it back through the same writer. The cancelled,
// printPermitted and connectionAlive marks set along the way make later calls return early.
constexpr unsigned int kBudgetMs = 1000;
constexpr unsigned int kFirstPauseMs = 10;
constexpr unsigned int kLongestPauseMs = 200;
constexpr int kNetworkPasses = 21;
constexpr int kStatusEvery = 100;
constexpr int kBusy = -2;

// Printer states in which printing may go on.
bool IsPrintingState(int state) {
    // Compares whole values, not bits: 8 and 16 pass, 24 does not.
    return state == 2 || state == 8 || state == 16 || state == 128;
}

// Runs on across calls of libWritePaced until libResetWriteCount, so many short writes also reach
// the status check.
unsigned int s_writeCount = 0;

bool IsUsb(const OVS_PRINTER_INFO* printer) {
    return (printer->kind & OVS_TRANSPORT_MASK) == OVS_KIND_USB;
}

// Replaces the pending data by a library-owned copy of bytes (which may
// point into the pending data itself).
int KeepPending(const unsigned char* bytes, int length) {
    OVS_JOB_STATE& job = ovsLibrary.job;
    unsigned char* copy = nullptr;
    if (length > 0) {
        copy = static_cast<unsigned char*>(osSystemTable.alloc(static_cast<unsigned int>(length)));
        if (copy == nullptr) {
            return OVS_RC_NO_MEMORY;
        }
        std::memcpy(copy, bytes, static_cast<size_t>(length));
    }
    // The old block is freed after the copy is complete, because bytes may point into it. A failed
    // allocation returns earlier and leaves the old pending data as it was.
    osSystemTable.free(job.pendingData);
    job.pendingData = copy;
    job.pendingLength = length;
    return 0;
}

struct Pacing {
    bool paused;
    unsigned int start;
    unsigned int pause = kFirstPauseMs;
    unsigned int budget = kBudgetMs;
    int passes = 0;

    // Whether another pass may run; takes the pause from the budget and
    // sleeps it between passes of a USB printer.
    bool Next() {
        if (!paused) {
            // Up to 21 writes with no pause between them; any waiting happens inside the write
            // itself.
            return ++passes <= kNetworkPasses;
        }
        if (passes++ == 0) {
            return true;
        }
        // Two limits apply: the clock also counts the time spent in writes, while the budget
        // counts the pauses alone.
        if (osSystemTable.clock() - start >= kBudgetMs || budget < pause) {
            return false;
        }
        budget -= pause;
        cmnSleepMs(pause, &osSystemTable);
        // The pauses run 10, 15, 22, 33, 49, 73, 109, 163, 200, 200 ms, 874 in total. The 126 ms
        // then left cannot cover another 200, so there are at most 11 writes.
        pause = pause + pause / 2 < kLongestPauseMs ? pause + pause / 2 : kLongestPauseMs;
        return true;
    }
};

enum class Pass { kGoOn, kDone, kStop };

// One write of what is left; the pass's outcome, with *result set when it
// ends the writer.
Pass WriteOnce(OVS_PRINTER_INFO* printer, const unsigned char* data, int length, int* sent,
               int* result) {
    if (++s_writeCount % kStatusEvery == 0) {
        const int status = libCheckStatus();
        if (status == OVS_RC_CANCELLED) {
            *result = OVS_RC_CANCELLED;
            return Pass::kStop;
        }
        if (status == OVS_RC_COMM_ERROR) {
            *result = OVS_RC_NOT_READY;
            return Pass::kStop;
        }
        // kDone here means no more passes, not that the data went out: libWritePaced sees *sent
        // short of length and deals with the rest. A network printer is written to regardless.
        if (status != 0 && IsUsb(printer)) {
            return Pass::kDone;
        }
    }
    int written = 0;
    const int write = ovsLibrary.jobOps.write(printer, data + *sent, length - *sent, &written);
    if (write == OVS_RC_CANCELLED) {
        ovsLibrary.job.cancelled = 1;
        *result = OVS_RC_CANCELLED;
        return Pass::kStop;
    }
    if (write != 0 && write != kBusy) {
        // Makes later calls of libWritePaced return OVS_RC_NOT_READY without trying to write.
        ovsLibrary.connectionAlive = 0;
        *result = OVS_RC_COMM_ERROR;
        return Pass::kStop;
    }
    *sent += written > 0 ? written : 0;
    return *sent >= length ? Pass::kDone : Pass::kGoOn;
}

}  // namespace

void libResetWriteCount(void) {
    s_writeCount = 0;
}

int libCheckStatus(void) {
    OVS_STATUS status;
    std::memset(&status, 0xFF, sizeof(status));
    OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    if (printer == nullptr || ovsLibrary.jobOps.getStatus == nullptr) {
        return OVS_RC_NO_JOB;
    }
    const int result = ovsLibrary.jobOps.getStatus(printer, &status);
    if (result != 0) {
        // A lost status query marks the connection dead only while a job is in progress.
        if (result == OVS_RC_COMM_ERROR && ovsLibrary.job.phase != OVS_JOB_NONE) {
            ovsLibrary.connectionAlive = 0;
        }
        return result;
    }
    if (status.state == 1 && status.error == 5) {
        ovsLibrary.job.printPermitted = 0;
    }
    if (status.cancel == -300) {
        ovsLibrary.job.cancelled = 1;
        return OVS_RC_CANCELLED;
    }
    ovsLibrary.job.lastError = status.error;
    return IsPrintingState(status.state) ? 0 : OVS_RC_NOT_READY;
}

int libWritePaced(const unsigned char* data, int length, int* sent, int keepPending) {
    *sent = 0;
    if (data == nullptr || length <= 0) {
        return OVS_RC_GENERAL_ERROR;
    }
    OVS_PRINTER_INFO* printer = ovsLibrary.currentPrinter;
    if (ovsLibrary.connectionAlive == 0 || printer == nullptr ||
        ovsLibrary.jobOps.write == nullptr) {
        return OVS_RC_NOT_READY;
    }
    // A one-way printer gets one write, and a short count is reported as OVS_RC_COMM_ERROR;
    // nothing is kept as pending.
    if ((printer->kind & OVS_INIT_BIDIRECTIONAL) == 0) {
        const int result = ovsLibrary.jobOps.write(printer, data, length, sent);
        return result == 0 && *sent == length ? 0 : OVS_RC_COMM_ERROR;
    }
    OVS_JOB_STATE& job = ovsLibrary.job;
    if (job.cancelRequested != 0 || job.cancelled != 0) {
        return OVS_RC_CANCELLED;
    }
    if (job.printPermitted == 0) {
        return OVS_RC_NOT_READY;
    }
    // Without a clock function even a USB printer falls back to counted passes without pauses.
    Pacing pacing = {IsUsb(printer) && osSystemTable.clock != nullptr,
                     osSystemTable.clock != nullptr ? osSystemTable.clock() : 0u};
    int result = 0;
    Pass pass = Pass::kGoOn;
    // The pass is tested before Next, so no pause is slept once the writer has finished.
    while (pass == Pass::kGoOn && pacing.Next()) {
        pass = WriteOnce(printer, data, length, sent, &result);
    }
    if (pass == Pass::kStop) {
        return result;
    }
    if (*sent >= length) {
        // Drops the pending data. When called from libSendPending, data is that very block and
        // must not be used after this.
        return KeepPending(nullptr, 0);
    }
    if (keepPending != 0) {
        // Of 10000 bytes with 6000 sent, the last 4000 are stored. They replace older pending
        // data, so callers must send that first, as pgcmnSend does.
        int kept = KeepPending(data + *sent, length - *sent);
        if (kept != 0) {
            return kept;
        }
    }
    // OVS_RC_NOT_READY is also the answer when the rest was stored; the caller must not offer
    // those bytes again.
    return libCheckStatus() == OVS_RC_CANCELLED ? OVS_RC_CANCELLED : OVS_RC_NOT_READY;
}

int libSendPending(void) {
    OVS_JOB_STATE& job = ovsLibrary.job;
    if (job.pendingData == nullptr || job.pendingLength <= 0) {
        return 0;
    }
    int sent = 0;
    return libWritePaced(job.pendingData, job.pendingLength, &sent, 1);
}
