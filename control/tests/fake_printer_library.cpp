// The fake bridge: IPrinterLibrary's operations answered from the scripts of
// the active FakeBridge, and the recorded pauses.
#include "control/tests/fake_printer_library.h"

#include <algorithm>
#include <stdexcept>

#include "comm/bridge/printer_library.h"
#include "formats/istatus_reply.h"

namespace OVLumo {

// State one IPrinterLibrary object keeps between calls: the key that selects its script in the
// active FakeBridge, the mode waiting for the next Write or WriteRead, and the busy result of the
// last Open. Scripts, counters and sent commands live in the bridge under the key, so two
// connections with the same key share them.
struct PrinterConnection {
    std::string key;
    int mode = 0;
    bool inUse = false;
};

}  // namespace OVLumo

namespace controlfakes {

namespace {

// Has no lock of its own, so a test installs its fake before starting threads that use the bridge
// and ends them before destroying it.
FakeBridge* s_current = nullptr;
std::mutex s_pausesLock;
// One list for the whole process, filled both through the installed pause function and by
// SleepMilliseconds.
std::vector<int> s_pauses;

void RecordPause(int milliseconds) {
    std::lock_guard<std::mutex> guard(s_pausesLock);
    s_pauses.push_back(milliseconds);
}

// The size test comes first because std::equal reads as many bytes as the prefix holds: a 2-byte
// command against a 3-byte prefix is false without a read past its end. An empty prefix matches
// every command.
bool StartsWith(const std::vector<unsigned char>& bytes, const std::vector<unsigned char>& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The active fake; a bridge used without one is a fault of the test.
FakeBridge& Fake() {
    if (s_current == nullptr) throw std::logic_error("no FakeBridge installed");
    return *s_current;
}

// Copies the command's bytes, so the record stays valid after the caller's command is gone. An
// empty command leaves bytes empty without touching data().
SentCommand MakeSent(const OVLumo::PrinterCommand& command, Path path, int mode, bool wantsReply) {
    SentCommand sent;
    if (command.size() > 0) sent.bytes.assign(command.data(), command.data() + command.size());
    sent.waitReply = command.GetWaitReply();
    sent.path = path;
    sent.mode = mode;
    sent.wantsReply = wantsReply;
    return sent;
}

}  // namespace

FakeBridge::FakeBridge() {
    s_current = this;
}

FakeBridge::~FakeBridge() {
    s_current = nullptr;
}

FakeBridge* FakeBridge::Current() {
    return s_current;
}

// The reference stays valid while other keys are added, since map nodes do not move, but writes
// through it happen after the lock is released. To change the status while control objects are
// running, use SetStatus, which holds the lock.
FakePrinter& FakeBridge::Printer(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex);
    return printers[key].printer;
}

void FakeBridge::Reply(const std::string& key, const std::vector<unsigned char>& prefix,
                       const std::vector<unsigned char>& reply, int times) {
    std::lock_guard<std::mutex> guard(mutex);
    printers[key].rules.push_back(Rule{prefix, reply, times});
}

void FakeBridge::SetStatus(const std::string& key, const std::vector<unsigned char>& status) {
    std::lock_guard<std::mutex> guard(mutex);
    printers[key].printer.status = status;
}

std::vector<SentCommand> FakeBridge::Sent(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = printers.find(key);
    return found == printers.end() ? std::vector<SentCommand>() : found->second.sent;
}

int FakeBridge::StatusReads(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = printers.find(key);
    return found == printers.end() ? 0 : found->second.statusReads;
}

int FakeBridge::Opens(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = printers.find(key);
    return found == printers.end() ? 0 : found->second.opens;
}

int FakeBridge::Closes(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = printers.find(key);
    return found == printers.end() ? 0 : found->second.closes;
}

int FakeBridge::Releases() const {
    std::lock_guard<std::mutex> guard(mutex);
    return releases;
}

FakePrinter FakeBridge::CopyPrinter(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = printers.find(key);
    if (found != printers.end()) return found->second.printer;
    // A default FakePrinter is known and has a model name, so both are reset here. The key is not
    // added to the map.
    FakePrinter unknown;
    unknown.known = false;
    unknown.modelName.clear();
    return unknown;
}

// Runs onSend, records the command, then answers it from the key's rules. Commands that fail are
// recorded too, but one whose onSend is still blocking does not yet show in Sent.
bool FakeBridge::Exchange(const std::string& key, SentCommand command, unsigned char* reply,
                          int size, int* received) {
    // Works on a copy so that onSend runs with the lock free: the mutex is not recursive, and a
    // callback that calls Sent or SetStatus would otherwise deadlock.
    const FakePrinter printer = CopyPrinter(key);
    if (printer.onSend) printer.onSend(command);
    if (received != nullptr) *received = 0;

    std::lock_guard<std::mutex> guard(mutex);
    State& state = printers[key];
    state.sent.push_back(command);
    // Without a wanted reply the rules are neither consulted nor used up. The flags come from the
    // live entry, so a change made during onSend counts.
    if (!command.wantsReply) return state.printer.known && !state.printer.failWrites;
    for (auto rule = state.rules.begin(); rule != state.rules.end(); ++rule) {
        if (!StartsWith(command.bytes, rule->prefix)) continue;
        // A 10-byte reply into a 4-byte buffer copies 4 bytes, reports 4 received and still
        // succeeds.
        const int count = std::min<int>(size, static_cast<int>(rule->reply.size()));
        if (reply != nullptr && count > 0) std::copy_n(rule->reply.begin(), count, reply);
        if (received != nullptr) *received = count;
        // With times 2, the first match leaves 1 and the second reaches 0 and drops the rule,
        // letting a later rule with the same prefix answer next. Zero or negative times never run
        // out. Erasing invalidates the iterator, so the loop must be left right after.
        if (rule->times > 0 && --rule->times == 0) state.rules.erase(rule);
        // A matching rule with an empty reply ends the search and fails the exchange, which
        // scripts a printer that stays silent to that command.
        return count > 0;
    }
    return false;
}

void FakeBridge::CountStatusRead(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex);
    ++printers[key].statusReads;
}

void FakeBridge::CountOpen(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex);
    ++printers[key].opens;
}

void FakeBridge::CountClose(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex);
    ++printers[key].closes;
}

void FakeBridge::CountRelease() {
    std::lock_guard<std::mutex> guard(mutex);
    ++releases;
}

// Installs the recorder first, keeping the function it replaces for the destructor, then empties
// the shared list so pauses of earlier tests do not show.
RecordedPauses::RecordedPauses() : previous(OVLumo::SetPauseFunction(RecordPause)) {
    std::lock_guard<std::mutex> guard(s_pausesLock);
    s_pauses.clear();
}

RecordedPauses::~RecordedPauses() {
    OVLumo::SetPauseFunction(previous);
}

std::vector<int> RecordedPauses::Milliseconds() const {
    std::lock_guard<std::mutex> guard(s_pausesLock);
    return s_pauses;
}

MediaSettings& TestPrinterControl::GetMediaSettings() {
    throw std::logic_error("no media codec attached");
}

}  // namespace controlfakes

namespace OVLumo {

using controlfakes::Fake;
using controlfakes::MakeSent;
using controlfakes::Path;

IPrinterLibrary::IPrinterLibrary(const orvik::String& key) {
    Init(key);
}

IPrinterLibrary::~IPrinterLibrary() {
    Terminate();
}

void IPrinterLibrary::Init(const orvik::String& key) {
    m_connection.reset(new PrinterConnection());
    m_connection->key = key.ToUtf8();
}

void IPrinterLibrary::Terminate() {
    m_connection.reset();
}

void IPrinterLibrary::ReleaseLibrary() {
    Fake().CountRelease();
}

// The open is counted before the scripted exception, so a throwing Open still shows in Opens. A
// busy printer returns 0 and leaves inUse set for IsInUse.
unsigned int IPrinterLibrary::Open() {
    const controlfakes::FakePrinter printer = Fake().CopyPrinter(m_connection->key);
    Fake().CountOpen(m_connection->key);
    if (printer.throwOnOpen) throw std::runtime_error("scripted open failure");
    m_connection->inUse = printer.busy;
    return printer.known && !printer.busy ? 1 : 0;
}

// Returns 0 uncounted once Terminate has dropped the connection. Otherwise the connection object
// stays, so IsValid remains true after Close. onClose runs from a copy, outside the fake's lock.
int IPrinterLibrary::Close() {
    if (m_connection.get() == nullptr) return 0;
    const controlfakes::FakePrinter printer = Fake().CopyPrinter(m_connection->key);
    Fake().CountClose(m_connection->key);
    if (printer.onClose) printer.onClose();
    return 1;
}

void IPrinterLibrary::SetMode(int mode) {
    m_connection->mode = mode;
}

bool IPrinterLibrary::IsValid() const {
    return m_connection.get() != nullptr;
}

bool IPrinterLibrary::IsNetwork() const {
    return Fake().CopyPrinter(m_connection->key).network;
}

// The return value reports that the query worked; the answer itself is in network.
int IPrinterLibrary::IsNetwork(bool& network) const {
    network = IsNetwork();
    return 1;
}

int IPrinterLibrary::GetModelName(orvik::String& out) const {
    out = Fake().CopyPrinter(m_connection->key).modelName;
    return 1;
}

// Returns 0 and leaves out untouched when the printer is not scripted as a network one.
int IPrinterLibrary::GetIPAddress(orvik::String& out) const {
    const controlfakes::FakePrinter printer = Fake().CopyPrinter(m_connection->key);
    if (!printer.network) return 0;
    out = printer.ipAddress;
    return 1;
}

bool IPrinterLibrary::IsInUse() const {
    return m_connection->inUse;
}

// Raw sends record mode 0 and leave a mode set by SetMode waiting for the next Write or WriteRead.
bool IPrinterLibrary::WriteRaw(const PrinterCommand& command) {
    return Fake().Exchange(m_connection->key, MakeSent(command, Path::kRaw, 0, false), nullptr, 0,
                           nullptr);
}

bool IPrinterLibrary::WriteReadRaw(const PrinterCommand& command, unsigned char* reply, int size,
                                   int needReply, int* received) {
    // Only needReply equal to 1 asks for a reply. Any other value is handled as a plain write,
    // with received set to 0.
    return Fake().Exchange(m_connection->key, MakeSent(command, Path::kRaw, 0, needReply == 1),
                           reply, size, received);
}

bool IPrinterLibrary::Write(const PrinterCommand& command) {
    const int mode = m_connection->mode;
    // The mode is cleared before the exchange, so it applies to one command even if onSend throws:
    // after SetMode(2), the first Write records 2 and the next records 0.
    m_connection->mode = 0;
    return Fake().Exchange(m_connection->key, MakeSent(command, Path::kData, mode, false), nullptr,
                           0, nullptr);
}

bool IPrinterLibrary::WriteRead(const PrinterCommand& command, unsigned char* reply, int size,
                                int needReply, int* received) {
    const int mode = m_connection->mode;
    m_connection->mode = 0;
    return Fake().Exchange(m_connection->key, MakeSent(command, Path::kData, mode, needReply == 1),
                           reply, size, received);
}

// Every attempt is counted, including those that return false because no status is scripted. The
// local copy keeps the bytes alive during SetReply, and the length passed is in bytes although the
// pointer is to unsigned short.
bool IPrinterLibrary::GetStatus(IStatusReply& reply) {
    Fake().CountStatusRead(m_connection->key);
    const std::vector<unsigned char> status = Fake().CopyPrinter(m_connection->key).status;
    if (status.empty()) return false;
    return reply.SetReply(reinterpret_cast<const unsigned short*>(status.data()), status.size()) !=
           0;
}

bool IPrinterLibrary::IsSendable(const PrinterCommand& command) const {
    return IsValid() && command.size() > 0;
}

// Text exchanges are not scripted: the call reports zero length and returns 0.
int IPrinterLibrary::WriteReadText(const char*, int& length) {
    length = 0;
    return 0;
}

// Constant, whatever the script says about known or busy.
int IPrinterLibrary::IsReady() const {
    return 1;
}

// No print job is ever made; job is set to null so the caller does not keep a stale handle.
int IPrinterLibrary::CreatePrintJob(const orvik::String&, const orvik::String&,
                                    const orvik::String&, void*& job) {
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

// Returns at once; the requested time joins the list that RecordedPauses reads, in call order.
void IPrinterLibrary::SleepMilliseconds(int milliseconds) {
    controlfakes::RecordPause(milliseconds);
}

}  // namespace OVLumo
