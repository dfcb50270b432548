// Internals of the USB port layer shared by its files and by its unit tests:
// the system calls it makes (a seam for fake device nodes), the log writers
// and the framing kept per open handle.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct OVSMP_SYSCALLS {
    int (*stat)(const char* path, struct stat* out);
    int (*open)(const char* path, int flags);
    int (*close)(int handle);
    ssize_t (*read)(int handle, void* buffer, size_t size);
    ssize_t (*write)(int handle, const void* bytes, size_t size);
    int (*ioctl)(int handle, unsigned long request, void* argument);
};

// The real system calls unless a test installed fakes.
extern OVSMP_SYSCALLS ovsmpSyscalls;
void ovsmpUseRealSyscalls(void);

// The trusted directory the log directories live under ("/var/tmp"); every
// component below it is opened without following symbolic links.
extern const char* ovsmpLogBase;

// Opens each log whose directory exists and whose stream is not open.
void ovsmpOpenLogs(void);
void ovsmpCloseLogs(void);
bool ovsmpIsDebugLogOpen(void);
void ovsmpLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ovsmpLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every byte as "%02x " with separator after each 16th (none when 0), then
// "<open>", the bytes as text (0x21-0x7E as themselves, others "."), "<close>".
void ovsmpLogDump(const unsigned char* bytes, unsigned int count, const char* separator,
                  const char* open, const char* close);

// How a read on the handle completes: a 1284.4 packet (the default) or an
// "@BDC" reply. Set when ovsmpOpenPortal hands out the handle.
enum { OVSMP_FRAMING_PACKET = 0, OVSMP_FRAMING_REPLY = 1 };
void ovsmpSetFraming(int handle, int framing);
int ovsmpGetFraming(int handle);

// Pause through the system table's sleep.
void ovsmpPause(unsigned int milliseconds);

// The usblp requests, from direction, type 'P', number and size.
unsigned long ovsmpRequestDeviceId(unsigned int size);
unsigned long ovsmpRequestBusAddress(void);
unsigned long ovsmpRequestVidPid(void);
unsigned long ovsmpRequestSoftReset(void);
