// OVLumo::IPrinterLibrary: the only road from printer control to a printer.
// Built from a printer key, it copies the printer's record from the
// known-printer list, opens the printer's channels on demand, sends command
// buffers through the communication library and reads status replies.
//
// Every operation runs on the thread of the control object that embeds the
// bridge, under that printer's mutex; the bridge takes no lock of its own.
// Library result codes stop here: callers see true/false (or 1/0), except
// that a busy USB device node shows through IsInUse().
#pragma once

#include "foundation/ov_ptr.h"
#include "foundation/text.h"

class IStatusReply;

namespace OVLumo {

class PrinterCommand;
struct PrinterConnection;

class IPrinterLibrary {
public:
    // Calls Init with the key.
    explicit IPrinterLibrary(const orvik::String& key);
    // Calls Terminate.
    virtual ~IPrinterLibrary();
    IPrinterLibrary(const IPrinterLibrary&) = delete;
    IPrinterLibrary& operator=(const IPrinterLibrary&) = delete;

    // Makes the connection record (none on allocation failure) and copies
    // the key's record from the known-printer list, loading the list first
    // when it is empty. An unknown key leaves an all-zero record copy.
    void Init(const orvik::String& key);
    // Close, then drops the connection record.
    void Terminate();
    // Releases the communication library; called once when the process stops.
    static void ReleaseLibrary();

    // 1 when the printer is known and (USB) its device re-check did not find
    // the node busy; a network printer opens without traffic. 0 otherwise.
    unsigned int Open();
    // Closes whichever channels are open; 1 (0 without a connection record).
    int Close();
    // One-shot send mode for the next USB send: 0 normal, 1 remote-mode
    // block without reply, 2 remote-mode block as a raw job.
    void SetMode(int mode);

    bool IsValid() const;
    bool IsNetwork() const;
    // Writes the network flag into network; returns 1.
    int IsNetwork(bool& network) const;
    // "manufacturer model"; the blank stays when the model is empty
    // ("manufacturer "), and the text is empty when the manufacturer is.
    // 0 without a connection record, else 1.
    int GetModelName(orvik::String& out) const;
    // Network printers only: the address text, 1. Otherwise 0.
    int GetIPAddress(orvik::String& out) const;
    // The last Open found the USB device node held by another process.
    bool IsInUse() const;

    // Sends the command through the raw (control) path and discards the reply.
    bool WriteRaw(const PrinterCommand& command);
    // Raw exchange. reply receives at most size bytes; received, when given,
    // receives how many bytes of reply hold what the printer sent (0 on
    // failure). True when the library call succeeded and, with needReply 1,
    // the reply is not empty.
    bool WriteReadRaw(const PrinterCommand& command, unsigned char* reply, int size, int needReply,
                      int* received = nullptr);
    // Sends a remote-mode command; the reply, if any, is discarded.
    bool Write(const PrinterCommand& command);
    // Remote-mode exchange; same result rule as WriteReadRaw.
    bool WriteRead(const PrinterCommand& command, unsigned char* reply, int size, int needReply,
                   int* received = nullptr);
    // Reads one status reply into the holder; the holder's SetReply result,
    // or false (holder untouched) when no reply with a CR LF came back.
    bool GetStatus(IStatusReply& reply);

    // Not used by the system; kept with the interface.
    bool IsSendable(const PrinterCommand& command) const;
    int WriteReadText(const char* text, int& length);
    int IsReady() const;

    // Print-spooler interface: stubs on this platform.
    static int CreatePrintJob(const orvik::String& printer, const orvik::String& document,
                              const orvik::String& file, void*& job);
    static int StartPrintJob(void* job, int copies, int pages, bool wait);
    static int EndPrintJob(void* job);
    static int GetPrintJobStatus(void* job);
    static int IsSpoolerPrinting();
    static int SpoolerNoOp(void* unused);
    static int SpoolerNotImplemented(void* a, void* b, void* c, void* d, void* e);
    static void SleepMilliseconds(int milliseconds);

private:
    ovstd::ov_ptr<PrinterConnection> m_connection;
};

}  // namespace OVLumo
