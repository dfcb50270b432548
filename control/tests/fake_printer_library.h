// A scripted stand-in for the bridge (IPrinterLibrary) and the pause, so that
// control objects run without a communication library. Link
// orvik_control_testing instead of orvik_comm_bridge.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "control/control_pause.h"
#include "control/printer_control.h"

class MediaSettings;

namespace controlfakes {

enum class Path { kData, kRaw };

// One command as it reached the bridge.
struct SentCommand {
    std::vector<unsigned char> bytes;
    int waitReply = 0;
    Path path = Path::kData;
    int mode = 0;             // the one-shot send mode it went out with
    bool wantsReply = false;  // WriteRead / WriteReadRaw
};

// What one printer key answers. Set it up before control objects use it.
struct FakePrinter {
    bool known = true;  // Open succeeds
    bool busy = false;  // Open finds the USB node busy
    bool throwOnOpen = false;
    bool network = false;  // ipAddress is reported
    std::string ipAddress;
    std::string modelName = "Orvik TestJet 1";
    std::vector<unsigned char> status;  // a holder's SetReply bytes; empty: no status
    bool failWrites = false;            // Write and WriteRaw fail
    // Called on the sending thread, outside the fake's lock, before a command
    // is answered; may block.
    std::function<void(const SentCommand&)> onSend;
    // Called on the closing thread for every Close.
    std::function<void()> onClose;
};

// Installs the scripted printers for its lifetime (one at a time).
class FakeBridge {
public:
    FakeBridge();
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;
    virtual ~FakeBridge();

    // The key's script, made on first use; unknown keys are not known.
    FakePrinter& Printer(const std::string& key);
    // Exchanges whose command begins with prefix get reply (cut to the
    // caller's buffer); the first matching rule wins. A rule with times > 0
    // is used that often, then dropped. No rule: the exchange fails.
    void Reply(const std::string& key, const std::vector<unsigned char>& prefix,
               const std::vector<unsigned char>& reply, int times = -1);
    void SetStatus(const std::string& key, const std::vector<unsigned char>& status);

    std::vector<SentCommand> Sent(const std::string& key) const;
    int StatusReads(const std::string& key) const;
    int Opens(const std::string& key) const;
    int Closes(const std::string& key) const;
    int Releases() const;

    // The active fake, or null.
    static FakeBridge* Current();

    struct Rule {
        std::vector<unsigned char> prefix;
        std::vector<unsigned char> reply;
        int times;
    };
    struct State {
        FakePrinter printer;
        std::vector<Rule> rules;
        std::vector<SentCommand> sent;
        int statusReads = 0;
        int opens = 0;
        int closes = 0;
    };

    // For the bridge's side; all take the fake's lock.
    FakePrinter CopyPrinter(const std::string& key) const;
    bool Exchange(const std::string& key, SentCommand command, unsigned char* reply, int size,
                  int* received);
    void CountStatusRead(const std::string& key);
    void CountOpen(const std::string& key);
    void CountClose(const std::string& key);
    void CountRelease();

private:
    mutable std::mutex mutex;
    std::map<std::string, State> printers;
    int releases = 0;
};

// Records printer control's pauses instead of sleeping them, for its lifetime.
class RecordedPauses {
public:
    RecordedPauses();
    RecordedPauses(const RecordedPauses&) = delete;
    RecordedPauses& operator=(const RecordedPauses&) = delete;
    virtual ~RecordedPauses();

    std::vector<int> Milliseconds() const;

private:
    OVLumo::PauseFunction previous;
};

// A concrete control object for tests: a model code and an unsupported
// firmware list to choose; no media codec.
class TestPrinterControl : public OVLumo::PrinterControl {
public:
    explicit TestPrinterControl(const orvik::String& key) : PrinterControl(key) {}
    TestPrinterControl(const orvik::String& key, const DeferOpen& tag) : PrinterControl(key, tag) {}

    unsigned char GetModelCode() override { return modelCode; }
    // Raises std::logic_error: no codec is attached.
    MediaSettings& GetMediaSettings() override;
    void GetUnsupportedFirmwareList(std::vector<std::string>& list) override {
        list = unsupportedFirmware;
    }

    unsigned char modelCode = 0x4C;
    std::vector<std::string> unsupportedFirmware;
};

}  // namespace controlfakes
