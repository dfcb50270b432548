// The process-wide function tables and the Linux system functions behind the
// system table.
#include "comm/lib/os_tables.h"

#include <pthread.h>
#include <sys/select.h>
#include <sys/times.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "comm/lib/sockets.h"
#include "comm/lib/usb_port.h"

// Holds the function tables through which the library reaches USB, sockets and system services,
// and defines the Linux functions behind the system table. The USB and socket tables stay zeroed
// until their fill function runs, while the system table can be used from program start. A fill
// function clears its table before setting slots, so the reserved ones stay null. The terminal
// helpers at the end share one saved copy of the terminal mode.
OVS_USB_PORT_TABLE osUsbPortTable = {};
OVS_SOCKET_TABLE osSocketTable = {};
// The initialiser is positional and must follow the order of the struct's fields; the two nulls
// are findCallback and reserved0.
OVS_SYSTEM_TABLE osSystemTable = {1,         nullptr,   nullptr,     osAlloc, osFree,
                                  osSleepUs, osClockMs, osLocalTime, osLock,  osUnlock};

namespace {

// Initialised statically, so osLock works without a call to osLockInit. The mutex is not
// recursive: a thread that locks it twice waits for itself.
pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

struct termios s_savedTerminal;
bool s_terminalSaved = false;

}  // namespace

void osFillUsbPortTable(OVS_USB_PORT_TABLE* table) {
    *table = OVS_USB_PORT_TABLE{};
    table->filled = 1;
    table->open = ovsmpOpenPortal;
    table->close = ovsmpClosePortal;
    table->read = ovsmpReadPortal;
    table->write = ovsmpWritePortal;
    table->findFirst = ovsmpFindFirst;
    table->findNext = ovsmpFindNext;
    table->findClose = ovsmpFindClose;
    table->getDeviceId = ovsmpGetDeviceId;
    table->softReset = ovsmpSoftReset;
}

void osFillSocketTable(OVS_SOCKET_TABLE* table) {
    *table = OVS_SOCKET_TABLE{};
    table->filled = 1;
    table->open = sockOpen;
    table->close = sockClose;
    table->connect = sockConnect;
    table->shutdown = sockShutdown;
    table->send = sockSend;
    table->sendTo = sockSendTo;
    table->recv = sockRecv;
    table->recvFrom = sockRecvFrom;
    table->setMulticastTtl = sockSetMulticastTtl;
    table->setBroadcast = sockSetBroadcast;
    table->setReceiveBuffer = sockSetReceiveBuffer;
}

void osFillSystemTable(OVS_SYSTEM_TABLE* table, OVS_FIND_CALLBACK findCallback) {
    *table = OVS_SYSTEM_TABLE{};
    table->filled = 1;
    table->findCallback = findCallback;
    table->alloc = osAlloc;
    table->free = osFree;
    table->sleep = osSleepUs;
    table->clock = osClockMs;
    table->localTime = osLocalTime;
    table->lock = osLock;
    table->unlock = osUnlock;
}

void* osAlloc(unsigned int size) {
    return std::malloc(size);
}

void osFree(void* block) {
    std::free(block);
}

int osSleepUs(unsigned int microseconds) {
    usleep(microseconds);
    return 0;
}

// A count of 12345 ticks gives 123450 ms, in steps of 10 ms. Unsigned arithmetic keeps a later
// reading minus an earlier one right across the wrap at 2^32 ms, about 49.7 days.
unsigned int osClockMs(void) {
    struct tms unused;
    // 100 ticks a second; the product wraps like the tick count does.
    return static_cast<unsigned int>(times(&unused)) * 10u;
}

int osLocalTime(OVS_LOCAL_TIME* out) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 11 become 2024 and 12.
    out->year = static_cast<unsigned short>(local.tm_year + 1900);
    out->month = static_cast<unsigned char>(local.tm_mon + 1);
    out->day = static_cast<unsigned char>(local.tm_mday);
    out->hour = static_cast<unsigned char>(local.tm_hour);
    out->minute = static_cast<unsigned char>(local.tm_min);
    out->second = static_cast<unsigned char>(local.tm_sec);
    return 0;
}

void osLock(void) {
    pthread_mutex_lock(&s_lock);
}

void osUnlock(void) {
    pthread_mutex_unlock(&s_lock);
}

void osLockInit(void) {
    pthread_mutex_init(&s_lock, nullptr);
}

void osLockDestroy(void) {
    pthread_mutex_destroy(&s_lock);
}

void osRestoreTerminal(void) {
    if (s_terminalSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
    }
}

void osSetRawTerminal(void) {
    // The mode is saved once, and raw mode is built from that copy; a repeated call therefore
    // cannot save raw mode as the one to restore. When standard input is no terminal, tcgetattr
    // fails and nothing changes.
    if (!s_terminalSaved) {
        if (tcgetattr(STDIN_FILENO, &s_savedTerminal) != 0) {
            return;
        }
        s_terminalSaved = true;
        atexit(osRestoreTerminal);
    }
    struct termios raw = s_savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With VMIN 1 and VTIME 0 a read blocks until one byte arrives, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

int osKbhit(void) {
    osSetRawTerminal();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    // A zero timeout makes select poll and return at once.
    struct timeval none = {0, 0};
    int ready = select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &none);
    // Restored before the result is looked at, so the failure exit below also leaves the terminal
    // in its saved mode.
    osRestoreTerminal();
    if (ready < 0) {
        std::printf("select() failed in kbhit()");
        std::exit(1);
    }
    return ready;
}

int osGetch(void) {
    osSetRawTerminal();
    unsigned char byte = 0;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    osRestoreTerminal();
    // End of input and a read error give 0, the same answer as a zero byte.
    return got == 1 ? byte : 0;
}

void osThreadExit(void) {
    pthread_exit(nullptr);
}
