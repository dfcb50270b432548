// The agent's pass_persist lines.
#include "tools/vprinter/pass_persist.h"

namespace vprinter {

// Cuts the agent's text into requests and formats octet answers. Line moves only the caller's
// position, and Next erases pending_ once a request has all its lines, so a request that arrived
// in part is read again from its command after the next Feed.
std::optional<std::string> PassPersistReader::Line(size_t& position) const {
    const size_t end = pending_.find('\n', position);
    if (end == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    position = end + 1;
    return line;
}

std::optional<PassPersistRequest> PassPersistReader::Next() {
    while (true) {
        size_t position = 0;
        const std::optional<std::string> command = Line(position);
        if (!command) return std::nullopt;
        PassPersistRequest request;
        size_t lines = 0;  // lines after the command
        if (*command == "PING") {
            request.kind = PassPersistRequest::Kind::kPing;
        } else if (*command == "get") {
            request.kind = PassPersistRequest::Kind::kGet;
            lines = 1;
        } else if (*command == "getnext") {
            request.kind = PassPersistRequest::Kind::kGetNext;
            lines = 1;
        } else if (*command == "set") {
            request.kind = PassPersistRequest::Kind::kSet;
            lines = 2;
        } else {
            // Drops just this line, then tries the next one as a command.
            pending_.erase(0, position);
            continue;
        }
        for (size_t i = 0; i < lines; ++i) {
            const std::optional<std::string> line = Line(position);
            if (!line) return std::nullopt;
            // The second line of a set, its value, is consumed but not kept, so it can't be taken
            // for a command.
            if (i == 0) request.oid = *line;
        }
        pending_.erase(0, position);
        return request;
    }
}

// The bytes 0x00 0x1F become "00 1f"; an empty value leaves an empty third line.
std::string OctetAnswer(const std::string& oid, const Bytes& value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text = oid + "\noctet\n";
    for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) text += ' ';
        text += kDigits[value[i] >> 4];
        text += kDigits[value[i] & 0x0F];
    }
    return text + "\n";
}

}  // namespace vprinter
