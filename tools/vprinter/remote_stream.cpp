// Tokeniser of remote-mode streams.
#include "tools/vprinter/remote_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vprinter {

// Cuts a byte stream into tokens and keeps the mode that decides how the next bytes are read.
// RemoteStream::Next picks a tokeniser from that mode, removes the token's bytes from buffer_ and
// then updates inRemote_ and inJob_, so tokens must be taken in order. The tokenisers themselves
// hold no state: they answer kNeedMore when the bytes end inside a possible token, and the same
// bytes are looked at again after the next Feed.
const Bytes kEnterPacketMode = [] {
    Bytes bytes = {0x00, 0x00, 0x00, 0x1B, 0x01};
    Append(bytes, std::string("@QJL 1284.4\n@QJL\n@QJL\n"));
    return bytes;
}();

// Equal to kEnterPacketMode for the first 21 of 27 bytes; the 22nd, a space here and a line feed
// there, tells them apart.
const Bytes kExitPacketMode = [] {
    Bytes bytes = {0x00, 0x00, 0x00, 0x1B, 0x01};
    Append(bytes, std::string("@QJL 1284.4\n@QJL     \n"));
    return bytes;
}();

namespace {

const Bytes kRemoteName = {0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'};

// The size check comes first, so memcmp stays inside sequence.
bool IsPrefixOf(const uint8_t* data, size_t size, const Bytes& sequence) {
    return size <= sequence.size() && std::memcmp(data, sequence.data(), size) == 0;
}

Token Make(TokenKind kind, size_t size) {
    Token token;
    token.kind = kind;
    token.size = size;
    return token;
}

Token NextSequence(const uint8_t* data, size_t size) {
    for (const Bytes* sequence : {&kEnterPacketMode, &kExitPacketMode}) {
        // Fewer bytes than the sequence are compared as far as they go, so a lone 00 at the end of
        // the buffer waits for more. For 00 00 00 00 1B the fourth byte differs, one byte is
        // skipped and the match starts again at the second 00.
        if (IsPrefixOf(data, std::min(size, sequence->size()), *sequence)) {
            if (size < sequence->size()) return Make(TokenKind::kNeedMore, 0);
            return Make(sequence == &kEnterPacketMode ? TokenKind::kEnterPacketMode
                                                      : TokenKind::kExitPacketMode,
                        sequence->size());
        }
    }
    return Make(TokenKind::kOther, 1);
}

Token NextEscape(const uint8_t* data, size_t size, bool inRemoteMode) {
    if (size < 2) return Make(TokenKind::kNeedMore, 0);
    if (data[1] == '@') return Make(TokenKind::kReset, 2);
    if (data[1] == '(') {
        if (size < 5) return Make(TokenKind::kNeedMore, 0);
        const size_t length = GetLe16(data + 3);
        // The token is held back until all its parameters are there, so Next removes it whole and
        // parameter bytes are not taken for tokens of their own.
        if (size < 5 + length) return Make(TokenKind::kNeedMore, 0);
        if (IsLanguageEntry(data, size)) return Make(TokenKind::kLanguage, 5 + length);
        const bool remote = data[2] == 'R' && length == kRemoteName.size() &&
                            std::memcmp(data + 5, kRemoteName.data(), length) == 0;
        return Make(remote ? TokenKind::kEnterRemote : TokenKind::kOther, 5 + length);
    }
    // Outside remote mode ESC 00 is no exit, and the escape is passed over as a single byte.
    if (data[1] == 0x00 && inRemoteMode) {
        if (size < 4) return Make(TokenKind::kNeedMore, 0);
        if (data[2] == 0x00 && data[3] == 0x00) return Make(TokenKind::kExitRemote, 4);
    }
    return Make(TokenKind::kOther, 1);
}

}  // namespace

Token NextToken(const uint8_t* data, size_t size, bool inRemoteMode) {
    if (size == 0) return Make(TokenKind::kNeedMore, 0);
    if (data[0] == 0x00) return NextSequence(data, size);
    if (data[0] == 0x1B) return NextEscape(data, size, inRemoteMode);
    // Only the first letter is checked. "rj" 01 00 00 has length 1 and makes a token of 5 bytes; a
    // command without parameters takes 4.
    if (inRemoteMode && std::isalpha(data[0])) {
        if (size < 4) return Make(TokenKind::kNeedMore, 0);
        const size_t length = GetLe16(data + 2);
        if (size < 4 + length) return Make(TokenKind::kNeedMore, 0);
        Token token = Make(TokenKind::kCommand, 4 + length);
        token.letters.assign(reinterpret_cast<const char*>(data), 2);
        token.params.assign(data + 4, data + 4 + length);
        return token;
    }
    return Make(TokenKind::kOther, 1);
}

Token RemoteStream::Next() {
    // Remote mode wins over an open job, so a stream built with alwaysRemote does not reach the
    // job tokeniser.
    Token token = inJob_ && !InRemoteMode()
                      ? NextJobToken(buffer_.data(), buffer_.size())
                      : NextToken(buffer_.data(), buffer_.size(), InRemoteMode());
    // Returns before buffer_ and the mode flags are touched, so the call can be repeated after
    // more bytes arrive.
    if (token.kind == TokenKind::kNeedMore) return token;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(token.size));
    if (token.kind == TokenKind::kEnterRemote) inRemote_ = true;
    if (token.kind == TokenKind::kExitRemote || token.kind == TokenKind::kReset) inRemote_ = false;
    if (token.kind == TokenKind::kLanguage) inJob_ = true;
    if (token.kind == TokenKind::kReset || token.kind == TokenKind::kEnterRemote ||
        (token.kind == TokenKind::kJobCommand && token.letters == "endj")) {
        inJob_ = false;
    }
    return token;
}

// The mode flags stay as they are; Reset is what clears them.
Bytes RemoteStream::TakeRest() {
    Bytes rest;
    rest.swap(buffer_);
    return rest;
}

}  // namespace vprinter
