// The communication library's global state: initialisation, the search, the
// current printer and the job in progress, with the job attribute record and
// the job-operation table; and the locks that serialise the library's
// callers (see comm/lib/README.md for what the library mutex covers).
#pragma once

#include <functional>
#include <mutex>

#include "comm/lib/common.h"
#include "comm/lib/job_attributes.h"
#include "comm/lib/printer_info.h"

// Job phases.
enum {
    OVS_JOB_NONE = 0,
    OVS_JOB_STARTING = 1,
    OVS_JOB_OPEN = 2,
};

// The job operations of one transport, bound to the current printer by
// discBindJobOps. A slot a transport lacks is null.
typedef struct _tagOVS_JOB_OPS {
    int (*open)(OVS_PRINTER_INFO* printer, int initFlags);
    int (*close)(OVS_PRINTER_INFO* printer, int initFlags);
    int (*reopen)(OVS_PRINTER_INFO* printer, int initFlags);
    int (*write)(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written);
    int (*reset)(OVS_PRINTER_INFO* printer, int headerSent);
    int (*pageStart)(OVS_PRINTER_INFO* printer);
    int (*pageEnd)(OVS_PRINTER_INFO* printer);
    int (*getStatus)(OVS_PRINTER_INFO* printer, OVS_STATUS* status);
    int (*getStatusEx)(OVS_PRINTER_INFO* printer, OVS_STATUS* status, int* printing, int* ended);
} OVS_JOB_OPS;

// The job in progress. Cleared at initialisation and at each job's end.
typedef struct _tagOVS_JOB_STATE {
    int phase;  // OVS_JOB_*
    int pageOpen;
    int dataMode;  // OVS_DATA_*
    OVS_JOB_ATTRIBUTES attributes;
    int headerSent;  // the job-start commands went out
    int paperWidth;  // dots
    int paperHeight;
    int printWidth;  // dots
    int printHeight;
    int areaTop;  // margins of the print area, dots; negative beyond the edge
    int areaLeft;
    int lineOffset;
    int columnOffset;
    int bytesPerPixel;
    int linesSent;      // on the open page
    int pagesEnded;     // odd or even is what counts
    int sideCountdown;  // double-sided jobs: 2 front, 1 back
    int pageWhite;      // nothing but white sent on the open page
    int cancelRequested;
    int cancelled;
    int printPermitted;
    int jpegTooLarge;
    unsigned int jpegBytesSent;
    unsigned int jpegOwed;       // of the current chunk
    unsigned char* pendingData;  // owned through the system table
    int pendingLength;
    unsigned char* lineBuffers[2];  // owned through the system table
    int whiteValue;
    int interruptedOperation;  // 1 page start, 2 page end
    int interruptedArgument;
    int lastError;
} OVS_JOB_STATE;

// The library's global state (one a process).
typedef struct _tagOVS_LIBRARY {
    int initialized;
    int initFlags;      // transports 0x10, 0x40, 0x80; 0x02 bidirectional
    int usbTableOn;     // the USB port table is installed
    int socketTableOn;  // the socket table is installed
    int systemTableOn;  // the system table is installed
    int searching;      // a search or a location runs
    int searchTransports;
    OVS_PRINTER_INFO* currentPrinter;  // a listed record, or null
    OVS_JOB_STATE job;
    OVS_JOB_OPS jobOps;
    int connectionAlive;
    int paperPath;  // 4 after initialisation
} OVS_LIBRARY;

extern OVS_LIBRARY ovsLibrary;

// The library mutex guards ovsLibrary, the found-printer list and its
// records' sessions, the USB device layer's shared flags and the remembered
// model (comm/lib/README.md lists them, and what a raw network job reaches
// without it). Lock order: a printer's mutex, ovsRawJobMutex, the library
// mutex, then leaf locks (logs, settings). No callback runs under it, and
// the library's built-in sleep lets go of it while it sleeps, so one silent
// printer does not hold up the others.

// Takes the library mutex for a scope. Not recursive: entries take it,
// the functions they call expect it held.
class OvsLibraryLock {
public:
    OvsLibraryLock();
    ~OvsLibraryLock();
    OvsLibraryLock(const OvsLibraryLock&) = delete;
    OvsLibraryLock& operator=(const OvsLibraryLock&) = delete;
};

// Lets go of the library mutex for a scope when this thread holds it (a
// callback, a sleep); takes it again at the end.
class OvsLibraryUnlock {
public:
    OvsLibraryUnlock();
    ~OvsLibraryUnlock();
    OvsLibraryUnlock(const OvsLibraryUnlock&) = delete;
    OvsLibraryUnlock& operator=(const OvsLibraryUnlock&) = delete;

private:
    bool m_held;
};

// Whether this thread holds the library mutex.
bool ovsLibraryHeld(void);

// The built-in system table's sleep: osSleepUs without the library mutex.
int libSleepUs(unsigned int microseconds);

// Waits, without the library mutex, until ready() holds; ready() is checked
// with the mutex held. For what another thread keeps across its own waits
// (an IEEE 1284.4 session in use); libNotifyReleased() wakes the waiters.
// The caller holds the library mutex.
void libWaitUntil(const std::function<bool()>& ready);
void libNotifyReleased(void);

// Held for a whole raw job (ovsSendRemoteBlock variant 1, ovsNetCommand
// transport 0), so that one job's waits never hold the library mutex and
// raw jobs do not overlap: it alone keeps a second raw job off the network
// job connection and the LPR job number while the first works on them
// without the library mutex.
extern std::mutex ovsRawJobMutex;

// A JPEG size limit that nothing reaches.
constexpr int OVS_JPEG_SIZE_UNLIMITED = 0x7FFFFFFF;

// Transport bits of the initialisation flags and of kinds.
constexpr int OVS_TRANSPORT_MASK = 0xFF0;
constexpr int OVS_NETWORK_TRANSPORTS = 0xC0;

// Checks a job's attributes and takes them into the job state. Caller holds
// the library mutex. 0; data mode above 3 -1407; raw data: version below 2
// -1013, raw mode outside 1..3 -1436. Raster, palette and JPEG jobs go
// through the printing half's checks (print_attributes.cpp): an attribute
// code of -1400..-1435, -1013 for a user paper size below version 4, or
// the print area's code.
int libCheckJobAttributes(const OVS_JOB_ATTRIBUTES* attributes);
// Frees the line buffers and the pending data, clears the job state and
// the job operations, keeps init flags, current printer and paper path,
// and marks the connection alive. Caller holds the library mutex.
void libClearJobState(void);
// Line buffers of a raster job: print width x bytes a pixel + 17 and + 256,
// white. 0; -1000 when the larger does not fit an int; -1001. Caller holds
// the library mutex.
int libMakeLineBuffers(void);
// Ends the job in progress (see ovsEndJob). Caller holds the library mutex.
int libEndJobNoLock(void);
// Reads the printer's media information (extended, else "@BDC PM" with its
// paper sources) into its record; cleared again on failure. 0, -1011,
// -1015, the request's or the reading's code. Caller holds the library
// mutex.
int libLoadMediaInfo(OVS_PRINTER_INFO* printer);
// The paper-source reply applied to the supported media.
int libLoadSourceInfo(OVS_PRINTER_INFO* printer);
