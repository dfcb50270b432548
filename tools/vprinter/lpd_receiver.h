// The printer's side of a line printer daemon connection (RFC 1179): the
// "receive a printer job" command and its subcommands, the control file
// kept whole and the data file handed on as it streams. Pure: the face
// acknowledges, stores and closes.
#pragma once

#include <cstdint>
#include <string>

#include "tools/vprinter/bytes.h"

namespace vprinter {

// The moments a host waits for an acknowledgement, named for fault targets.
enum class LpdStep {
    kJob,          // 02 queue LF
    kControl,      // 02 count SP name LF
    kControlFile,  // the control file and its NUL
    kData,         // 03 count SP name LF
    kDataFile,     // a data file of known length and its NUL
};

// "lpd:job", "lpd:control", "lpd:control_file", "lpd:data", "lpd:data_file".
const char* LpdStepName(LpdStep step);

class LpdReceiver {
public:
    class Hooks {
    public:
        virtual ~Hooks() = default;
        // A step is complete; line is its command line without LF (empty
        // for the files). valid is false for a line the printer refuses.
        virtual void OnStep(LpdStep step, const std::string& line, bool valid) = 0;
        virtual void OnControlFile(const std::string& name, const Bytes& content) = 0;
        virtual void OnDataFile(const std::string& name) = 0;
        virtual void OnData(const uint8_t* data, size_t size) = 0;
    };

    explicit LpdReceiver(Hooks& hooks) : hooks_(hooks) {}

    // Consumes bytes; false once the stream broke the protocol (the
    // connection should close).
    bool Feed(const uint8_t* data, size_t size);

private:
    enum class State { kCommand, kSubcommand, kControlFile, kDataFile, kBroken };

    bool TakeLine(std::string& line);
    void OnCommand(const std::string& line);
    void OnSubcommand(const std::string& line);
    bool TakeControlFile();
    bool TakeDataFile();

    Hooks& hooks_;
    State state_ = State::kCommand;
    Bytes pending_;
    std::string fileName_;
    uint64_t remaining_ = 0;  // file bytes still expected, NUL included
    bool untilClose_ = false;
};

}  // namespace vprinter
