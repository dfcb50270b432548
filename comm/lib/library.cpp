// The library's global state and its entries for initialisation, release,
// search, location, printer selection and raw jobs.
#include "comm/lib/library.h"

#include <climits>
#include <condition_variable>
#include <cstring>

#include "comm/lib/api.h"
#include "comm/lib/descriptor_shortage.h"
#include "comm/lib/discovery_private.h"
#include "comm/lib/print_private.h"
#include "comm/lib/usb.h"

// Keeps the one ovsLibrary record and the mutex handling around it. Initialisation installs the
// USB, socket and system tables, then resets the job, model and search state; a raw job later runs
// from ovsBeginRawJob to ovsEndRawJob on a listed printer. The job phase ties the entries
// together: while it is not OVS_JOB_NONE, search, location and selection are refused. Sleeps and
// waits let go of the mutex, so ovsLibrary may have changed by the time such a call returns.
OVS_LIBRARY ovsLibrary = {};
std::mutex ovsRawJobMutex;

namespace {

constexpr int kPaperPath = 4;
constexpr int kMinRawVersion = 2;
constexpr unsigned int kTestAllocation = 10;
// The line buffers: the raster line with room for its command's header, and
// its run-length coded form, which may outgrow the line.
constexpr int kCommandLineExtra = 17;
constexpr int kCodedLineExtra = 256;

std::mutex s_libraryMutex;
// A std::mutex cannot be asked who owns it, so each thread notes its own hold here.
// OvsLibraryUnlock relies on it to do nothing in a thread that does not hold the mutex.
thread_local bool t_held = false;
std::condition_variable s_released;

int Transports(unsigned int kind) {
    return static_cast<int>(kind) & OVS_TRANSPORT_MASK;
}

bool IsBidirectional(int flags) {
    return (flags & OVS_INIT_BIDIRECTIONAL) != 0;
}

// What every initialisation does once its tables are in place.
void StartLibrary(int flags) {
    // Needs osSystemTable in place already, since the old job's buffers are freed through it.
    libClearJobState();
    ovsLibrary.currentPrinter = nullptr;
    ovsLibrary.paperPath = kPaperPath;
    cmnResetModelState();
    cmnInitByteOrder();
    ovsLibrary.initFlags = flags;
    ovsLibrary.searching = 0;
    ovsLibrary.initialized = 1;
    discInstallList();
}

// The first missing slot's code of a caller's table; 0 when complete.
int CheckSystemTable(const OVS_SYSTEM_TABLE* table) {
    if (table->findCallback == nullptr) return -1202;
    if (table->alloc == nullptr) return -1203;
    if (table->free == nullptr) return -1204;
    if (table->sleep == nullptr) return -1205;
    // The clock may be missing when the table has both lock and unlock; having just one of the two
    // does not make up for it.
    if (table->clock == nullptr && (table->lock == nullptr || table->unlock == nullptr)) {
        return -1206;
    }
    return 0;
}

// The read and find slots are required for bidirectional use only, so a write-only table passes
// without them.
int CheckUsbTable(const OVS_USB_PORT_TABLE* table, bool bidirectional) {
    if (table->open == nullptr) return -1211;
    if (table->close == nullptr) return -1212;
    if (bidirectional && table->read == nullptr) return -1213;
    if (table->write == nullptr) return -1214;
    if (bidirectional && table->findFirst == nullptr) return -1215;
    if (bidirectional && table->findNext == nullptr) return -1216;
    if (bidirectional && table->findClose == nullptr) return -1217;
    if (table->getDeviceId == nullptr) return -1218;
    if (table->softReset == nullptr) return -1219;
    return 0;
}

int CheckSocketTable(const OVS_SOCKET_TABLE* table) {
    if (table->open == nullptr) return -1221;
    if (table->close == nullptr) return -1222;
    if (table->connect == nullptr) return -1223;
    if (table->shutdown == nullptr) return -1224;
    if (table->send == nullptr) return -1228;
    if (table->sendTo == nullptr) return -1229;
    if (table->recv == nullptr) return -1230;
    if (table->recvFrom == nullptr) return -1231;
    if (table->setMulticastTtl == nullptr) return -1233;
    if (table->setBroadcast == nullptr) return -1234;
    return 0;
}

int CheckInitArguments(int flags, const OVS_USB_PORT_TABLE* usb, const OVS_SOCKET_TABLE* sockets,
                       const OVS_SYSTEM_TABLE* system) {
    // The three tests refuse both low bits together, no transport bit at all, and bits that are
    // not accepted here. 0x12 passes them (2, 0x10, 0), 0x13 fails the first and 0x02 the second.
    if ((flags & 0x03) == 0x03 || (flags & 0xD0) == 0 || (flags & 0xFA0) != 0) {
        return OVS_RC_BAD_INIT_FLAGS;
    }
    const bool wantUsb = (flags & OVS_KIND_USB) != 0;
    const bool wantSockets = (flags & OVS_NETWORK_TRANSPORTS) != 0;
    if (system == nullptr || (wantUsb && usb == nullptr) || (wantSockets && sockets == nullptr)) {
        return OVS_RC_BAD_INIT_TABLE;
    }
    // The first failing table decides the code: system, then USB, then sockets. A table is checked
    // only if the flags ask for its transport, which is also what ensures its pointer is not null.
    int result = CheckSystemTable(system);
    if (result == 0 && wantUsb) {
        result = CheckUsbTable(usb, IsBidirectional(flags));
    }
    if (result == 0 && wantSockets) {
        result = CheckSocketTable(sockets);
    }
    return result;
}

bool JobOpen() {
    return ovsLibrary.job.phase != OVS_JOB_NONE;
}

int OpenRawJob(int handle, OVS_PRINTER_INFO* printer) {
    switch (Transports(printer->kind)) {
        case OVS_KIND_USB:
            return usbAllocRawJob(handle, printer);
        case OVS_KIND_LPR:
            return discOpenNetworkJob(printer);
        // Other transports have nothing to open at this point, so the raw job counts as opened.
        default:
            return 0;
    }
}

}  // namespace

OvsLibraryLock::OvsLibraryLock() {
    s_libraryMutex.lock();
    // Set only after the lock is taken, and cleared before it is given up in the destructor, so
    // the note does not run ahead of the real hold.
    t_held = true;
}

OvsLibraryLock::~OvsLibraryLock() {
    t_held = false;
    s_libraryMutex.unlock();
}

// Remembers whether this scope really gave up the mutex. With two nested scopes the inner one
// finds t_held false and does nothing, and the outer one alone takes the mutex back.
OvsLibraryUnlock::OvsLibraryUnlock() : m_held(t_held) {
    if (m_held) {
        t_held = false;
        s_libraryMutex.unlock();
    }
}

OvsLibraryUnlock::~OvsLibraryUnlock() {
    if (m_held) {
        s_libraryMutex.lock();
        t_held = true;
    }
}

bool ovsLibraryHeld(void) {
    return t_held;
}

int libSleepUs(unsigned int microseconds) {
    // The destructor runs after the sleep's result is taken and before the caller goes on, so a
    // caller that held the mutex has it again on return.
    OvsLibraryUnlock unlocked;
    return osSleepUs(microseconds);
}

void libWaitUntil(const std::function<bool()>& ready) {
    if (ready()) {
        return;
    }
    // The caller already owns the mutex, so it is adopted, not locked a second time, which would
    // deadlock. t_held stays true during the wait; this thread runs nothing but ready() meanwhile,
    // and that with the mutex held.
    std::unique_lock<std::mutex> lock(s_libraryMutex, std::adopt_lock);
    s_released.wait(lock, ready);
    // Gives ownership back to the caller's OvsLibraryLock. Without it the unique_lock would unlock
    // here and the caller's lock would unlock again.
    lock.release();
}

void libNotifyReleased(void) {
    // Wakes every waiter, since each may wait for a different condition; those whose ready() is
    // still false go back to waiting.
    s_released.notify_all();
}

void libClearJobState(void) {
    OVS_JOB_STATE& job = ovsLibrary.job;
    // Buffers that were never made are null here and still go to the table's free, so a caller's
    // own free must accept null.
    for (unsigned char*& buffer : job.lineBuffers) {
        osSystemTable.free(buffer);
    }
    osSystemTable.free(job.pendingData);
    // Drops the freed pointers, so a second call cannot free them twice, and sets the phase back
    // to OVS_JOB_NONE.
    job = OVS_JOB_STATE{};
    ovsLibrary.jobOps = OVS_JOB_OPS{};
    ovsLibrary.connectionAlive = 1;
}

int libMakeLineBuffers(void) {
    OVS_JOB_STATE& job = ovsLibrary.job;
    // The width is the caller's paper: a line and its coded form, and every
    // count the raster path keeps of them, must fit an int.
    const long long line = static_cast<long long>(job.printWidth) * job.bytesPerPixel;
    // Testing the larger extra, 256, covers the smaller one too. A width of 2880 at 3 bytes gives
    // a line of 8640 and buffers of 8657 and 8896 bytes.
    if (line < 0 || line + kCodedLineExtra > INT_MAX) {
        return OVS_RC_GENERAL_ERROR;
    }
    const int sizes[2] = {static_cast<int>(line) + kCommandLineExtra,
                          static_cast<int>(line) + kCodedLineExtra};
    for (int i = 0; i < 2; ++i) {
        job.lineBuffers[i] = static_cast<unsigned char*>(osSystemTable.alloc(sizes[i]));
        if (job.lineBuffers[i] == nullptr) {
            // A first buffer already made stays in the job state, where libClearJobState frees it.
            return OVS_RC_NO_MEMORY;
        }
        std::memset(job.lineBuffers[i], 0xFF, static_cast<size_t>(sizes[i]));
    }
    return 0;
}

int libCheckJobAttributes(const OVS_JOB_ATTRIBUTES* attributes) {
    if (attributes->dataMode > OVS_DATA_RAW) {
        return OVS_RC_BAD_DATA_MODE;
    }
    if (attributes->dataMode != OVS_DATA_RAW) {
        return libCheckPrintAttributes(attributes);
    }
    if (attributes->version < kMinRawVersion) {
        return OVS_RC_BAD_ATTR_VERSION;
    }
    if (attributes->rawMode < 1 || attributes->rawMode > 3) {
        return OVS_RC_BAD_RAW_MODE;
    }
    // The job state is written only after the raw checks have passed, so a refused raw job leaves
    // the earlier attributes as they were.
    ovsLibrary.job.attributes = *attributes;
    ovsLibrary.job.dataMode = OVS_DATA_RAW;
    return 0;
}

int ovsInitLibrary(int flags, const OVS_SYSTEM_TABLE* system) {
    OvsLibraryLock lock;
    if (ovsLibrary.initialized != 0) {
        return OVS_RC_ALREADY_INITIALIZED;
    }
    if ((flags & OVS_KIND_USB) != 0) {
        osFillUsbPortTable(&osUsbPortTable);
    } else {
        osUsbPortTable = OVS_USB_PORT_TABLE{};
    }
    if ((flags & OVS_NETWORK_TRANSPORTS) != 0) {
        osFillSocketTable(&osSocketTable);
    } else {
        osSocketTable = OVS_SOCKET_TABLE{};
    }
    // Only findCallback is taken from the caller's table, which may be null; its other slots are
    // ignored here, unlike in ovsInitLibraryEx.
    osFillSystemTable(&osSystemTable, system != nullptr ? system->findCallback : nullptr);
    // Must follow osFillSystemTable. It makes sleeps made through the table release the library
    // mutex, so that other threads can enter meanwhile.
    osSystemTable.sleep = libSleepUs;
    ovsLibrary.usbTableOn = osUsbPortTable.filled;
    ovsLibrary.socketTableOn = osSocketTable.filled;
    ovsLibrary.systemTableOn = 1;
    discClearList();
    StartLibrary(flags);
    return 0;
}

int ovsInitLibraryEx(int flags, const OVS_USB_PORT_TABLE* usb, const OVS_SOCKET_TABLE* sockets,
                     const OVS_SYSTEM_TABLE* system, int /*reserved0*/, int /*reserved1*/) {
    OvsLibraryLock lock;
    if (ovsLibrary.initialized != 0) {
        return OVS_RC_ALREADY_INITIALIZED;
    }
    int result = CheckInitArguments(flags, usb, sockets, system);
    if (result != 0) {
        return result;
    }
    // Tries the caller's allocator once before any global table is replaced, so a failure up to
    // here leaves the library as it was.
    void* probe = system->alloc(kTestAllocation);
    if (probe == nullptr) {
        return OVS_RC_NO_MEMORY;
    }
    system->free(probe);
    // The tables are copied, so the caller's structures may go afterwards, but the functions they
    // point to must stay usable. A null table becomes one with empty slots.
    osUsbPortTable = usb != nullptr ? *usb : OVS_USB_PORT_TABLE{};
    osSocketTable = sockets != nullptr ? *sockets : OVS_SOCKET_TABLE{};
    osSystemTable = *system;
    ovsLibrary.usbTableOn = usb != nullptr ? 1 : 0;
    ovsLibrary.socketTableOn = sockets != nullptr ? 1 : 0;
    ovsLibrary.systemTableOn = 1;
    StartLibrary(flags);
    return 0;
}

int ovsReleaseLibrary(void) {
    OvsLibraryLock lock;
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    // The job ends before the list is cleared, because currentPrinter points to a listed record.
    if (JobOpen()) {
        libEndJobNoLock();
    }
    discClearList();
    ovsLibrary.currentPrinter = nullptr;
    cmnResetModelState();
    ovsLibrary.initialized = 0;
    return 0;
}

int ovsSearchPrinters(int transports, int timeoutMs) {
    OvsLibraryLock lock;
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    if (JobOpen()) {
        return OVS_RC_JOB_OPEN;
    }
    // The mutex is held for the search, so other threads can see this flag only while the search
    // lets go of it, for example in the built-in sleep.
    ovsLibrary.searching = 1;
    libStartShortageNotes();
    int result = discSearch(transports, timeoutMs);
    ovsLibrary.searching = 0;
    return result;
}

int ovsLocatePrinter(const OVS_PROBE_REQUEST* request) {
    if (request == nullptr) {
        return OVS_RC_NULL_PROBE;
    }
    OvsLibraryLock lock;
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    if (JobOpen()) {
        return OVS_RC_JOB_OPEN;
    }
    // The selection is dropped before probing, so a failed location leaves no current printer, not
    // the earlier one.
    ovsLibrary.currentPrinter = nullptr;
    cmnSetModelPrinter(nullptr);
    ovsLibrary.searching = 1;
    int result = OVS_RC_BAD_PROBE_KIND;
    if (request->kind == OVS_PROBE_BY_ID) {
        result = discProbeById(request);
    } else if (request->kind == OVS_PROBE_BY_ADDRESS) {
        result = discProbeByAddress(request);
    }
    ovsLibrary.searching = 0;
    return result;
}

int ovsCancelSearch(void) {
    OvsLibraryLock lock;
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    if (ovsLibrary.searching == 0) {
        return OVS_RC_NO_SEARCH;
    }
    return osSystemTable.lock != nullptr && osSystemTable.unlock != nullptr ? 0
                                                                            : OVS_RC_NOT_SUPPORTED;
}

int ovsSelectPrinter(const _tagOVS_PRINTER_* printer) {
    OvsLibraryLock lock;
    if (ovsLibrary.initialized == 0) {
        return OVS_RC_NOT_INITIALIZED;
    }
    if (JobOpen()) {
        return OVS_RC_JOB_OPEN;
    }
    if (printer == nullptr) {
        return OVS_RC_NULL_PRINTER;
    }
    OVS_PRINTER_INFO* selected = discLookupPrinter(printer);
    // A printer not in the list yet is built from the address the caller gave; on failure the
    // earlier selection stays.
    if (selected == nullptr) {
        int result = discPrinterFromAddress(printer, &selected);
        if (result != 0) {
            return result;
        }
    }
    if (!IsBidirectional(static_cast<int>(selected->kind))) {
        selected->jpegSizeLimit = OVS_JPEG_SIZE_UNLIMITED;
    }
    // Set before the binding, so a nonzero code from discBindJobOps still leaves this printer
    // selected.
    ovsLibrary.currentPrinter = selected;
    ovsLibrary.connectionAlive = 1;
    cmnSetModelPrinter(selected);
    return discBindJobOps(selected, &ovsLibrary.jobOps);
}

int ovsBeginRawJob(int handle, const OVS_JOB_ATTRIBUTES* attributes,
                   const _tagOVS_PRINTER_* printer) {
    OvsLibraryLock lock;
    OVS_PRINTER_INFO* current = printer != nullptr ? discLookupPrinter(printer) : nullptr;
    if (current == nullptr) {
        return OVS_RC_NO_PRINTER;
    }
    ovsLibrary.currentPrinter = current;
    if (current->language != OVS_LANG_ZCMPR && current->language != OVS_LANG_ZCMPL2) {
        return OVS_RC_LANGUAGE_UNSUPPORTED;
    }
    int result = libCheckJobAttributes(attributes);
    if (result != 0) {
        return result;
    }
    // The phase stays OVS_JOB_STARTING if a later step fails. Search, location and selection then
    // return OVS_RC_JOB_OPEN until the state is cleared, as ovsEndRawJob does.
    ovsLibrary.job.phase = OVS_JOB_STARTING;
    cmnSetJobMode(ovsLibrary.job.dataMode);
    if (ovsLibrary.job.dataMode == OVS_DATA_RASTER || ovsLibrary.job.dataMode == OVS_DATA_PALETTE) {
        result = libMakeLineBuffers();
    }
    if (result == 0) {
        result = OpenRawJob(handle, current);
    }
    // Both transport failures reach the caller as "not ready", and the connection is marked dead
    // until the job state is next cleared or a printer selected.
    if (result == OVS_RC_COMM_ERROR || result == OVS_RC_OPEN_FAILED) {
        ovsLibrary.connectionAlive = 0;
        return OVS_RC_NOT_READY;
    }
    if (result == 0) {
        ovsLibrary.job.phase = OVS_JOB_OPEN;
        ovsLibrary.job.pageOpen = 1;
    }
    return result;
}

int ovsEndRawJob(const _tagOVS_PRINTER_* printer) {
    OvsLibraryLock lock;
    // The transport comes from the record passed in, not from currentPrinter. With null no
    // connection is closed and only the job state is cleared.
    const int transport = printer != nullptr ? Transports(printer->kind) : 0;
    if (transport == OVS_KIND_USB) {
        usbFreeRawJob();
    } else if (transport == OVS_KIND_LPR) {
        discCloseNetworkJob();
    }
    libClearJobState();
    return 0;
}

int ovsCheckUsbPrinter(_tagOVS_PRINTER_* printer, OVS_FIND_CALLBACK refresh) {
    return discCheckUsbPrinter(printer, refresh);
}
