// The bridge from a printer-control object to the communication library,
// and the print-spooler stubs of this platform.
#include "comm/bridge/printer_library.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "comm/bridge/printer_command.h"
#include "comm/bridge/search_printer.h"
#include "comm/bridge/snmp_request.h"
#include "comm/lib/api.h"
#include "comm/lib/usb.h"
#include "formats/istatus_reply.h"

namespace OVLumo {

// The key itself is not kept: it serves only to find the record, and a
// request's key may be megabytes long.
struct PrinterConnection {
    _tagOVS_PRINTER_ printer;  // bytes 464..467 hold the one-shot send mode
    // Both handles use -1 for a channel that is not open. OpenChannel fills them on first use and
    // they stay open across calls until Close.
    int controlHandle = -1;
    int dataHandle = -1;
    // Result of the USB re-check in the last Open. IsInUse compares it with kBusy; a channel
    // opened later sets it back to 0.
    int lastRefresh = 0;
};

namespace {

constexpr int kReplySize = 1024;
constexpr int kTries = 10;
// Must equal what ISearchPrinter::Refresh returns for a busy node; search_printer.cpp has its own
// constant of this value, so change both together.
constexpr int kBusy = 36;
constexpr unsigned int kNetworkKind = 0x40;
constexpr unsigned int kUsbKind = 0x10;
// A handle has to be closed with the same mode it was opened with, so these two values also tell
// which handle field is meant.
constexpr int kControlMode = 1;
constexpr int kDataMode = 0;
constexpr int kNetworkExchange = 1;
constexpr int kNetworkRawJob = 0;
constexpr size_t kSendModeOffset = 464;

// SetMode stores its argument unchecked; WriteRead is where values outside this set are refused.
enum SendMode { SEND_NORMAL = 0, SEND_BLOCK = 1, SEND_RAW_JOB = 2 };

int GetSendMode(const _tagOVS_PRINTER_& printer) {
    int mode = 0;
    // memcpy reads the int from a byte offset in the record without assuming alignment or breaking
    // aliasing rules.
    std::memcpy(&mode, reinterpret_cast<const unsigned char*>(&printer) + kSendModeOffset,
                sizeof(mode));
    return mode;
}

void PutSendMode(_tagOVS_PRINTER_& printer, int mode) {
    std::memcpy(reinterpret_cast<unsigned char*>(&printer) + kSendModeOffset, &mode, sizeof(mode));
}

bool IsNetworkRecord(const _tagOVS_PRINTER_& printer) {
    return (printer.kind & kNetworkKind) != 0;
}

bool IsUsbRecord(const _tagOVS_PRINTER_& printer) {
    return (printer.kind & kUsbKind) != 0;
}

template <size_t N>
std::string Text(const char (&text)[N]) {
    // The bound N keeps a text that fills its array without a terminating zero from being read
    // past its end.
    return std::string(text, strnlen(text, N));
}

// The fields of a listed record the bridge works with; the rest stays zero.
void CopyListedRecord(_tagOVS_PRINTER_& out, const _tagOVS_PRINTER_& listed) {
    out.version = listed.version;
    out.capabilities = listed.capabilities;
    out.kind = listed.kind;
    std::memcpy(out.manufacturer, listed.manufacturer, sizeof(out.manufacturer));
    std::memcpy(out.model, listed.model, sizeof(out.model));
    std::memcpy(out.key, listed.key, sizeof(out.key));
    std::memcpy(out.address, listed.address, sizeof(out.address));
    std::memcpy(out.mac, listed.mac, sizeof(out.mac));
    std::memcpy(out.serial, listed.serial, sizeof(out.serial));
    std::memcpy(out.printerId, listed.printerId, 64);
    out.language = listed.language;
    out.usbDevice = listed.usbDevice;
    out.tcpPort = listed.tcpPort;
    out.modelId = listed.modelId;
    // A fresh copy must not start with a one-shot mode pending, or the first USB send would go out
    // as a block.
    PutSendMode(out, SEND_NORMAL);
}

// The send succeeded and, when a reply was asked for, one came.
bool Succeeded(int result, int needReply, int replyLength) {
    // With result 0 and replyLength 0, needReply 1 gives false and needReply 0 gives true. Only
    // the value 1 demands a reply.
    return result == 0 && (needReply != 1 || replyLength > 0);
}

// A failed exchange reports 0 even if the library counted bytes: ok false with replyLength 12
// stores 0.
void Report(int* received, int replyLength, bool ok) {
    if (received != nullptr) {
        *received = ok && replyLength > 0 ? replyLength : 0;
    }
}

}  // namespace

IPrinterLibrary::IPrinterLibrary(const orvik::String& key) {
    Init(key);
}

IPrinterLibrary::~IPrinterLibrary() {
    Terminate();
}

void IPrinterLibrary::Init(const orvik::String& key) {
    // On allocation failure the pointer stays null, which the methods using the record test for.
    // The old record is replaced without closing its channels, so call Terminate before a second
    // Init.
    m_connection.reset(new (std::nothrow) PrinterConnection());
    if (!m_connection) {
        return;
    }
    // An unknown key leaves this zero record in place; its empty manufacturer is what makes Open
    // return 0.
    std::memset(&m_connection->printer, 0, sizeof(m_connection->printer));
    // Whatever the save file and the library say, a list that holds records
    // after loading is looked in.
    if (ISearchPrinter::IsListEmpty()) {
        ISearchPrinter::LoadAndInit();
    }
    _tagOVS_PRINTER_ listed;
    // FindPrinter writes listed only on a match, so the uninitialised record is not read after a
    // miss. The bridge then works on its own copy, which later list changes do not reach.
    if (ISearchPrinter::FindPrinter(key, listed)) {
        CopyListedRecord(m_connection->printer, listed);
    }
}

void IPrinterLibrary::Terminate() {
    if (!m_connection) {
        return;
    }
    // Close needs both the handles and the printer record, so it has to run before the record is
    // dropped. The null pointer left behind lets the destructor follow an explicit Terminate.
    Close();
    m_connection.reset();
}

void IPrinterLibrary::ReleaseLibrary() {
    ovsReleaseLibrary();
}

unsigned int IPrinterLibrary::Open() {
    if (!m_connection) {
        return 0;
    }
    // Cleared first so that IsInUse does not keep a busy result from an earlier Open.
    m_connection->lastRefresh = 0;
    if (m_connection->printer.manufacturer[0] == 0) {
        return 0;
    }
    if (IsUsbRecord(m_connection->printer)) {
        // Refresh returns only 0 or kBusy, so other library errors still let Open succeed. No
        // channel is opened here; that waits for the first exchange.
        m_connection->lastRefresh = ISearchPrinter::Refresh(&m_connection->printer);
        if (m_connection->lastRefresh == kBusy) {
            return 0;
        }
    }
    return 1;
}

int IPrinterLibrary::Close() {
    if (!m_connection) {
        return 0;
    }
    if (m_connection->controlHandle != -1) {
        ovsCloseUsbChannel(&m_connection->printer, m_connection->controlHandle, kControlMode);
    }
    if (m_connection->dataHandle != -1) {
        ovsCloseUsbChannel(&m_connection->printer, m_connection->dataHandle, kDataMode);
    }
    // Resetting the handles makes a second Close do nothing and lets the next exchange open the
    // channel again.
    m_connection->controlHandle = -1;
    m_connection->dataHandle = -1;
    return 1;
}

void IPrinterLibrary::SetMode(int mode) {
    if (m_connection) {
        // The mode waits in the record until a USB WriteRead takes it; the network path neither
        // reads nor clears it.
        PutSendMode(m_connection->printer, mode);
    }
}

bool IPrinterLibrary::IsValid() const {
    return static_cast<bool>(m_connection);
}

bool IPrinterLibrary::IsNetwork() const {
    return m_connection && IsNetworkRecord(m_connection->printer);
}

int IPrinterLibrary::IsNetwork(bool& network) const {
    network = IsNetwork();
    return 1;
}

int IPrinterLibrary::GetModelName(orvik::String& out) const {
    if (!m_connection) {
        return 0;
    }
    std::string name = Text(m_connection->printer.manufacturer);
    if (!name.empty()) {
        name += " " + Text(m_connection->printer.model);
    }
    out = orvik::String(name);
    return 1;
}

int IPrinterLibrary::GetIPAddress(orvik::String& out) const {
    // IsNetwork is also false without a connection record, so this one test guards the access
    // below. The out text is left untouched on 0.
    if (!IsNetwork()) {
        return 0;
    }
    out = orvik::String(Text(m_connection->printer.address));
    return 1;
}

bool IPrinterLibrary::IsInUse() const {
    return m_connection && m_connection->lastRefresh == kBusy;
}

// The channel's handle, opened on demand; -1 when it cannot be opened.
static int OpenChannel(PrinterConnection& connection, int mode) {
    // A reference, so that the handle opened below is stored in the connection and reused by later
    // calls.
    int& handle = mode == kControlMode ? connection.controlHandle : connection.dataHandle;
    if (handle == -1) {
        handle = ovsOpenUsbChannel(&connection.printer, mode);
        if (handle != -1) {
            // A channel that opens shows the node is no longer busy, so the earlier Open result is
            // dropped. A handle that was already open leaves it alone.
            connection.lastRefresh = 0;
        }
    }
    return handle;
}

bool IPrinterLibrary::WriteRaw(const PrinterCommand& command) {
    unsigned char scratch[kReplySize] = {};
    // The library still needs somewhere to put a reply; needReply 0 lets an empty one count as
    // success.
    return WriteReadRaw(command, scratch, sizeof(scratch), 0);
}

bool IPrinterLibrary::WriteReadRaw(const PrinterCommand& command, unsigned char* reply, int size,
                                   int needReply, int* received) {
    // Set before the first early return, so that the caller's count is defined on each failure
    // path.
    Report(received, 0, false);
    if (!m_connection) {
        return false;
    }
    _tagOVS_PRINTER_& printer = m_connection->printer;
    int replyLength = 0;
    int result = 0;
    if (IsNetworkRecord(printer)) {
        PrinterCommand request;
        // A network printer gets the command wrapped in an SNMP request, while the USB branch
        // sends the command bytes as they are.
        if (!MakeSnmpRawRequest(command, request)) {
            return false;
        }
        result = ovsNetCommand(&printer, printer.address, request.data(), reply,
                               static_cast<int>(request.size()), size, &replyLength,
                               kNetworkExchange, kTries);
        if (result == 0 && replyLength > 0) {
            // Works in place on reply and its length. It has to run before Succeeded, which must
            // judge the extracted value and not the whole packet.
            ExtractSnmpValue(command, reply, &replyLength);
        }
    } else {
        const int handle = OpenChannel(*m_connection, kControlMode);
        if (handle == -1) {
            return false;
        }
        result = ovsControlCommand(&printer, handle, command.data(), reply,
                                   static_cast<int>(command.size()), size, &replyLength, kTries);
    }
    const bool ok = Succeeded(result, needReply, replyLength);
    Report(received, replyLength, ok);
    return ok;
}

bool IPrinterLibrary::Write(const PrinterCommand& command) {
    unsigned char scratch[kReplySize] = {};
    if (!m_connection) {
        return false;
    }
    // USB always goes through WriteRead, so a mode set by SetMode takes effect here too.
    if (!IsNetwork()) {
        return WriteRead(command, scratch, sizeof(scratch), 0);
    }
    // A network command that waits for a reply becomes an SNMP exchange and fails on an empty
    // reply. Without the wait, its unwrapped bytes go out as a raw job and only the result code
    // counts.
    if (command.GetWaitReply() != 0) {
        return WriteRead(command, scratch, sizeof(scratch), 1);
    }
    _tagOVS_PRINTER_& printer = m_connection->printer;
    int replyLength = 0;
    return ovsNetCommand(&printer, printer.address, command.data(), scratch,
                         static_cast<int>(command.size()), sizeof(scratch), &replyLength,
                         kNetworkRawJob, kTries) == 0;
}

bool IPrinterLibrary::WriteRead(const PrinterCommand& command, unsigned char* reply, int size,
                                int needReply, int* received) {
    Report(received, 0, false);
    if (!m_connection) {
        return false;
    }
    _tagOVS_PRINTER_& printer = m_connection->printer;
    int replyLength = 0;
    int result = 0;
    if (IsNetworkRecord(printer)) {
        PrinterCommand request;
        if (!MakeSnmpCommandRequest(command, request)) {
            return false;
        }
        result = ovsNetCommand(&printer, printer.address, request.data(), reply,
                               static_cast<int>(request.size()), size, &replyLength,
                               kNetworkExchange, kTries);
        if (result == 0 && replyLength > 0) {
            // Shortens the reply in place before Succeeded looks at its length, as a header alone
            // is no answer.
            StripStatusHeader(reply, &replyLength);
        }
    } else {
        // Opened before the mode is read, so a channel that cannot be opened leaves the one-shot
        // mode pending.
        const int handle = OpenChannel(*m_connection, kDataMode);
        if (handle == -1) {
            return false;
        }
        const int mode = GetSendMode(printer);
        if (mode != SEND_NORMAL) {
            // Cleared before the check and the send, so neither a bad value nor a failed send
            // affects the next call. After SetMode(2) the first call sends a raw job and the
            // second a normal command; after SetMode(7) the first returns false and the second is
            // normal.
            PutSendMode(printer, SEND_NORMAL);
            if (mode != SEND_BLOCK && mode != SEND_RAW_JOB) {
                return false;
            }
            result = ovsSendRemoteBlock(&printer, handle, command.data(),
                                        static_cast<int>(command.size()),
                                        mode == SEND_RAW_JOB ? 1 : 0, kTries);
            // A block send brings no reply and replyLength stays 0, so a caller's needReply 1
            // would turn each successful send into a failure.
            needReply = 0;
        } else {
            result = ovsRemoteCommand(&printer, handle, command.data(), reply,
                                      static_cast<int>(command.size()), size, &replyLength, kTries);
        }
    }
    const bool ok = Succeeded(result, needReply, replyLength);
    Report(received, replyLength, ok);
    return ok;
}

bool IPrinterLibrary::GetStatus(IStatusReply& reply) {
    if (!m_connection) {
        return false;
    }
    _tagOVS_PRINTER_& printer = m_connection->printer;
    // Stays -1 for a network printer, which has no USB channel; the library then has the printer
    // record to go by.
    int handle = -1;
    if (!IsNetworkRecord(printer)) {
        const int mode =
            printer.usbDevice.portMode == OVS_PORT_MODE_REMOTE ? kDataMode : kControlMode;
        handle = OpenChannel(*m_connection, mode);
        if (handle == -1) {
            return false;
        }
    }
    unsigned char buffer[kReplySize] = {};
    int length = 0;
    if (ovsGetStatusReply(handle, &printer, buffer, sizeof(buffer), &length) != 0) {
        return false;
    }
    // Caps the reported length at the buffer size, so the scan and the copy below stay inside
    // buffer.
    const int received = length < kReplySize ? length : kReplySize;
    for (int at = 0; at + 1 < received; ++at) {
        if (buffer[at] == '\r' && buffer[at + 1] == '\n') {
            // The holder takes the length word behind the header line and
            // never reads beyond the bytes received.
            unsigned short words[kReplySize / 2 + 1] = {};
            // With 40 bytes received and CR LF at 10 and 11, rest is 28, copied from byte 12. A
            // reply ending in CR LF gives 0. Only the first CR LF splits header from data.
            const int rest = received - (at + 2);
            std::memcpy(words, buffer + at + 2, static_cast<size_t>(rest));
            return reply.SetReply(words, static_cast<size_t>(rest)) != 0;
        }
    }
    return false;
}

bool IPrinterLibrary::IsSendable(const PrinterCommand& command) const {
    return m_connection && command.size() > 0;
}

int IPrinterLibrary::WriteReadText(const char* text, int& length) {
    length = 0;
    if (text == nullptr) {
        return 0;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // The + 1 sends the terminating zero along with the text.
    const PrinterCommand command(bytes, std::strlen(text) + 1);
    unsigned char reply[kReplySize] = {};
    int received = 0;
    // One byte less than the buffer keeps a zero at the end of reply, whatever the printer sends.
    if (!WriteRead(command, reply, sizeof(reply) - 1, 1, &received)) {
        return 0;
    }
    // The length includes the terminating zero: a reply of "OK" gives 3.
    length = static_cast<int>(
                 strnlen(reinterpret_cast<const char*>(reply), static_cast<size_t>(received))) +
             1;
    return 1;
}

int IPrinterLibrary::IsReady() const {
    return 1;
}

int IPrinterLibrary::CreatePrintJob(const orvik::String&, const orvik::String&,
                                    const orvik::String&, void*& job) {
    // Set to null so that a caller who ignores the 0 result does not hold an uninitialised job
    // pointer.
    job = nullptr;
    return 0;
}

int IPrinterLibrary::StartPrintJob(void*, int, int, bool) {
    return 0;
}

int IPrinterLibrary::EndPrintJob(void*) {
    return 0;
}

int IPrinterLibrary::GetPrintJobStatus(void*) {
    return 0;
}

int IPrinterLibrary::IsSpoolerPrinting() {
    return 0;
}

int IPrinterLibrary::SpoolerNoOp(void*) {
    return 0;
}

int IPrinterLibrary::SpoolerNotImplemented(void*, void*, void*, void*, void*) {
    return -999;
}

void IPrinterLibrary::SleepMilliseconds(int milliseconds) {
    // The cast comes before the multiplication, so the product is formed in the unsigned type: 250
    // becomes 250000 microseconds. milliseconds must not be negative.
    usleep(static_cast<useconds_t>(milliseconds) * 1000u);
}

}  // namespace OVLumo
