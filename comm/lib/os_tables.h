// The three tables through which the communication library reaches the USB
// port, IPv4 sockets and the system services, and the system functions
// installed in them. Unit tests swap single slots for fakes.
#pragma once

#include "comm/lib/exported_printer.h"
#include "comm/lib/usb_device.h"

typedef struct _tagOVS_LOCAL_TIME {
    unsigned short year;  // four digits
    unsigned char month;  // 1-12
    unsigned char day;
    unsigned char hour;
    unsigned char minute;
    unsigned char second;
} OVS_LOCAL_TIME;

// Answers -20 to go on with a search, -30 to stop it.
typedef int (*OVS_FIND_CALLBACK)(_tagOVS_PRINTER_ printer);

typedef struct _tagOVS_USB_PORT_TABLE {
    int filled;
    int (*open)(OVS_USB_DEVICE* device);
    int (*close)(int handle);
    int (*read)(int handle, unsigned char* buffer, unsigned int size, unsigned int* count);
    int (*write)(int handle, const unsigned char* bytes, unsigned int size, unsigned int* count);
    int (*findFirst)(OVS_USB_DEVICE* device);
    int (*findNext)(int scan, OVS_USB_DEVICE* device);
    int (*findClose)(int scan);
    int (*getDeviceId)(int handle, unsigned char* buffer, int* length);
    int (*softReset)(int handle);
} OVS_USB_PORT_TABLE;

typedef struct _tagOVS_SOCKET_TABLE {
    int filled;
    int (*open)(int family, int kind, int protocol);
    int (*close)(int socket);
    int (*connect)(int socket, const char* address, unsigned short port);
    int (*shutdown)(int socket, int how);
    void (*reserved0)(void);
    void (*reserved1)(void);
    void (*reserved2)(void);
    int (*send)(int socket, const unsigned char* bytes, int length, int timeoutMs);
    int (*sendTo)(int socket, const unsigned char* bytes, int length, const char* address,
                  unsigned short port, int timeoutMs);
    int (*recv)(int socket, unsigned char* buffer, int size, int timeoutMs);
    int (*recvFrom)(int socket, unsigned char* buffer, int size, char* address,
                    unsigned short* port, int timeoutMs);
    void (*reserved3)(void);
    int (*setMulticastTtl)(int socket, int ttl);
    int (*setBroadcast)(int socket);
    // Appended after the fixed slots, so that tables built for those stay
    // valid; a null slot leaves the system's default buffer.
    int (*setReceiveBuffer)(int socket, int bytes);
} OVS_SOCKET_TABLE;

typedef struct _tagOVS_SYSTEM_TABLE {
    int filled;
    OVS_FIND_CALLBACK findCallback;
    void (*reserved0)(void);
    void* (*alloc)(unsigned int size);
    void (*free)(void* block);
    int (*sleep)(unsigned int microseconds);
    unsigned int (*clock)(void);  // milliseconds; only differences count
    int (*localTime)(OVS_LOCAL_TIME* out);
    void (*lock)(void);
    void (*unlock)(void);
} OVS_SYSTEM_TABLE;

// The process-wide tables. The USB port and socket tables start cleared; the
// system table starts filled (without a find callback), so the port layer's
// pauses work before the library is initialised.
extern OVS_USB_PORT_TABLE osUsbPortTable;
extern OVS_SOCKET_TABLE osSocketTable;
extern OVS_SYSTEM_TABLE osSystemTable;

// Fill a table with the built-in Linux functions (filled flag 1).
void osFillUsbPortTable(OVS_USB_PORT_TABLE* table);
void osFillSocketTable(OVS_SOCKET_TABLE* table);
void osFillSystemTable(OVS_SYSTEM_TABLE* table, OVS_FIND_CALLBACK findCallback);

// System functions. osAlloc: the C heap, null on failure. osSleepUs: usleep,
// always 0. osClockMs: times() ticks x 10 as a wrapping 32-bit count.
// osLocalTime: the local time now, always 0. osLock/osUnlock: one process-wide
// mutex that no operation uses.
void* osAlloc(unsigned int size);
void osFree(void* block);
int osSleepUs(unsigned int microseconds);
unsigned int osClockMs(void);
int osLocalTime(OVS_LOCAL_TIME* out);
void osLock(void);
void osUnlock(void);
void osLockInit(void);
void osLockDestroy(void);

// Terminal helpers that no operation of the system reaches. osSetRawTerminal
// saves the mode of standard input once and switches off canonical input and
// echo; osKbhit answers the number of ready descriptors (ends the process when
// select fails); osGetch one byte of standard input, 0 when none.
void osSetRawTerminal(void);
void osRestoreTerminal(void);
int osKbhit(void);
int osGetch(void);
void osThreadExit(void);
