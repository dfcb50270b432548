// The printer's reading of a byte stream outside the 1284.4 packets: the
// data channel, the control channel and the plain (non-packet) node stream.
// It finds the remote-mode blocks and their commands and the sequences that
// enter and leave IEEE 1284.4 packet mode.
#pragma once

#include <string>

#include "tools/vprinter/bytes.h"

namespace vprinter {

enum class TokenKind {
    kNeedMore,         // the bytes so far may begin a longer token
    kEnterPacketMode,  // 00 00 00 1B 01 "@QJL 1284.4\n@QJL\n@QJL\n"
    kExitPacketMode,   // 00 00 00 1B 01 "@QJL 1284.4\n@QJL     \n"
    kReset,            // ESC "@"
    kEnterRemote,      // ESC "(" "R" 08 00 00 "REMOTE1"
    kExitRemote,       // ESC 00 00 00
    kCommand,          // two letters, 16-bit little-endian length, parameters
    kLanguage,         // ESC "(" "R" 06 00 00 "ZCMPR" (or 07 00 00 "ZCMPRJ"): a job begins
    kJobCommand,       // inside a job: ESC, command byte, 32-bit length, four letters, bytes
    kOther,            // print data or a sequence the printer skips
};

struct Token {
    TokenKind kind = TokenKind::kNeedMore;
    size_t size = 0;  // bytes it takes from the stream
    std::string letters;
    Bytes params;
};

extern const Bytes kEnterPacketMode;
extern const Bytes kExitPacketMode;

// Pure: the token at the start of data.
Token NextToken(const uint8_t* data, size_t size, bool inRemoteMode);
// Pure: whether data begins with a language entry.
bool IsLanguageEntry(const uint8_t* data, size_t size);
// Pure: the token at the start of data inside a job, where ESC commands are
// stepped over by their length.
Token NextJobToken(const uint8_t* data, size_t size);

// One stream with its remote-mode state. A control-channel stream is always
// in remote mode: it carries bare commands.
class RemoteStream {
public:
    explicit RemoteStream(bool alwaysRemote = false) : alwaysRemote_(alwaysRemote) {}

    void Feed(const uint8_t* data, size_t size) {
        buffer_.insert(buffer_.end(), data, data + size);
    }

    // Takes the next complete token (kNeedMore when none); tracks remote mode.
    Token Next();

    // Hands out the unread bytes and empties the stream.
    Bytes TakeRest();

    bool InRemoteMode() const { return alwaysRemote_ || inRemote_; }

    void Reset() {
        buffer_.clear();
        inRemote_ = false;
        inJob_ = false;
    }

private:
    bool alwaysRemote_;
    bool inRemote_ = false;
    bool inJob_ = false;  // behind a language entry, up to "endj"
    Bytes buffer_;
};

}  // namespace vprinter
