// The line protocol between the SNMP agent and the programs it passes
// subtrees to ("pass_persist"): "PING" answered "PONG"; "get" or "getnext"
// and an identifier, answered with the identifier, "octet" and the value's
// bytes in hex, or "NONE"; "set" with identifier and value, answered
// "not-writable".
#pragma once

#include <optional>
#include <string>

#include "tools/vprinter/bytes.h"

namespace vprinter {

struct PassPersistRequest {
    enum class Kind { kPing, kGet, kGetNext, kSet };
    Kind kind = Kind::kPing;
    std::string oid;
};

// Splits what the agent writes into requests. Lines it does not know are
// skipped.
class PassPersistReader {
public:
    void Feed(const char* data, size_t size) { pending_.append(data, size); }

    // The next complete request; empty when more lines are needed.
    std::optional<PassPersistRequest> Next();

private:
    std::optional<std::string> Line(size_t& position) const;

    std::string pending_;
};

// "<oid>\noctet\n<hh hh ...>\n": the agent reads hex digits in pairs
// separated by blanks, which carries NUL bytes too.
std::string OctetAnswer(const std::string& oid, const Bytes& value);

inline constexpr const char* kNoObject = "NONE\n";
inline constexpr const char* kPong = "PONG\n";
inline constexpr const char* kNotWritable = "not-writable\n";

}  // namespace vprinter
