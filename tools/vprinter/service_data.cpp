// Service-data description keys and the chunked "ex" 36 10 reply.
#include "tools/vprinter/service_data.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "tools/vprinter/brain.h"

namespace vprinter {
namespace {

// Reads the service data from a printer's description and answers the command that fetches it
// piece by piece. ParseServiceData checks the keys and builds a ServiceDataState at position 0,
// with its bytes taken from hexadecimal text or from the generator. AnswerServiceData then sends
// one chunk per call and moves the position in that state, so its replies depend on the calls
// before.
const std::set<std::string> kServiceDataKeys = {"service_data", "service_data_chunk"};
const size_t kMaxTotal = 0xFFFF;
// Command parameters: direction (4), 36, 10, FE, 00, then f.
const size_t kFollowAt = 8;
const uint8_t kServiceDataRead = 0x10;
// Reply offsets.
const int kLengthAt = 20;
// "@BDC PS\r\nex36:", the sub-command echo, the flag, three words, one byte
// before the chunk, and ";\f" behind it.
const size_t kReplyOverhead = 23 + 2;
// Taken off the packet size together with kReplyOverhead: a packet of 512 bytes leaves 512 - 6 -
// 25 = 481 for the chunk.
const size_t kPacketHeader = 6;

// A fraction is cut off, so 2.9 counts as 2. The limit is checked before the cast, which keeps the
// value within an unsigned.
unsigned ReadCount(const picojson::value& value, const std::string& key, double most) {
    if (!value.is<double>() || value.get<double>() < 0 || value.get<double>() > most) {
        throw std::invalid_argument(key + " needs a number from 0 to " +
                                    std::to_string(static_cast<unsigned long>(most)));
    }
    return static_cast<unsigned>(value.get<double>());
}

Bytes ReadData(const picojson::value& value) {
    Bytes data;
    if (value.is<std::string>()) {
        if (!FromHex(value.get<std::string>(), data)) {
            throw std::invalid_argument("service_data needs hexadecimal text");
        }
    } else if (value.is<picojson::object>()) {
        const picojson::object& object = value.get<picojson::object>();
        for (const auto& entry : object) {
            // Unknown keys are refused, so a misspelt "seed" fails instead of silently giving the
            // data of seed 0.
            if (entry.first != "size" && entry.first != "seed") {
                throw std::invalid_argument("unknown key service_data." + entry.first);
            }
        }
        const auto size = object.find("size");
        const auto seed = object.find("seed");
        if (size == object.end()) throw std::invalid_argument("service_data.size is missing");
        // The size is checked before any bytes are made, so a huge number fails without a huge
        // allocation.
        data = SeededServiceData(
            ReadCount(size->second, "service_data.size", kMaxTotal),
            seed == object.end() ? 0 : ReadCount(seed->second, "service_data.seed", 4294967295.0));
    } else {
        throw std::invalid_argument("service_data needs hexadecimal text or {size, seed}");
    }
    // Matters for hexadecimal text, whose length has not been checked so far.
    if (data.size() > kMaxTotal) throw std::invalid_argument("service_data holds over 65535 bytes");
    return data;
}

// A chunk that, with the reply around it, fits one packet to the host.
size_t ChunkSize(const ServiceDataState& state, const PrinterDescription& description) {
    // A configured chunk is used as it is, even when the reply then needs more than one packet.
    // Otherwise the result is at least 1, so that reads move on however small the packet is.
    if (state.chunk > 0) return state.chunk;
    const size_t packet = description.channels.maxPrinterToHost;
    return packet > kPacketHeader + kReplyOverhead ? packet - kPacketHeader - kReplyOverhead : 1;
}

}  // namespace

// Reports how many bytes there are, not the bytes themselves.
picojson::value ServiceDataState::ToJson() const {
    picojson::object state;
    state["size"] = picojson::value(static_cast<double>(data.size()));
    state["chunk"] = picojson::value(static_cast<double>(chunk));
    state["position"] = picojson::value(static_cast<double>(position));
    return picojson::value(state);
}

bool IsServiceDataKey(const std::string& key) {
    return kServiceDataKeys.count(key) != 0;
}

// One matching key is enough: a new "service_data_chunk" alone restarts the read position as well.
bool UpdateReseedsServiceData(const picojson::object& changes) {
    for (const auto& change : changes) {
        if (IsServiceDataKey(change.first)) return true;
    }
    return false;
}

// Missing keys leave empty data and a chunk of 0, which ChunkSize replaces by one worked out from
// the packet size.
ServiceDataState ParseServiceData(const picojson::object& description) {
    ServiceDataState state;
    const auto data = description.find("service_data");
    if (data != description.end()) state.data = ReadData(data->second);
    const auto chunk = description.find("service_data_chunk");
    if (chunk != description.end()) {
        state.chunk = ReadCount(chunk->second, "service_data_chunk", kMaxTotal);
    }
    return state;
}

Bytes SeededServiceData(size_t size, uint32_t seed) {
    Bytes data(size);
    uint32_t x = seed;
    for (uint8_t& byte : data) {
        // Unsigned arithmetic wraps at 32 bits, which is the generator's modulus. Seed 0 steps to
        // 12345 and then 3554416254 (D3DC077E hexadecimal), so the data begins 00 DC.
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

std::optional<Message> AnswerServiceData(const Command& command,
                                         const PrinterDescription& description) {
    const Bytes& params = command.params;
    // The state is changed through a const description, so the position lasts until the next
    // command. serviceData must be set before this is called.
    ServiceDataState& state = *description.serviceData;
    // A command too short to hold f restarts just like f = 0; any other value reads on.
    if (params.size() <= kFollowAt || params[kFollowAt] == 0) state.position = 0;
    const size_t total = state.data.size();
    // With 1000 bytes and chunks of 481, the reads start at 0, 481 and 962 and carry 481, 481 and
    // 38 bytes. A further read starts at 1000 and carries none.
    const size_t offset = std::min(state.position, total);
    const size_t length = std::min(ChunkSize(state, description), total - offset);
    state.position = offset + length;

    Message message;
    message.bytes = ToBytes("@BDC PS\r\n" + Echo(command));
    message.bytes.push_back(kServiceDataRead);
    // The last chunk has the flag 0, and so does an empty one behind the end.
    message.bytes.push_back(offset + length < total ? 0x01 : 0x00);
    PutLe16(message.bytes, static_cast<unsigned>(total));
    PutLe16(message.bytes, static_cast<unsigned>(offset));
    PutLe16(message.bytes, static_cast<unsigned>(length));
    message.bytes.push_back(0x00);
    message.bytes.insert(message.bytes.end(), state.data.begin() + static_cast<long>(offset),
                         state.data.begin() + static_cast<long>(offset + length));
    Append(message.bytes, std::string(";\f"));
    // The length word lies behind 14 bytes of text, the sub-command, the flag, the total and the
    // offset: 14 + 1 + 1 + 2 + 2 = 20.
    message.lengthOffset = kLengthAt;
    return message;
}

}  // namespace vprinter
