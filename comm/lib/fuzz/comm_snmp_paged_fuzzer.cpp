// Fuzzes the reading of paged information: the input, split at each "\xFF\xFE",
// gives the values of the header reply and of the pages in turn.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/lib/snmp.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/snmp_agent.h"

namespace {

// The result has at least one part, even for empty input, so values[0] can be read. A separator at
// either end, or two in a row, gives an empty part, and a 0xFF without 0xFE behind it stays data:
// 41 FF FE 42 FF splits into {41} and {42 FF}.
std::vector<commfakes::Bytes> Split(const uint8_t* data, size_t size) {
    std::vector<commfakes::Bytes> parts(1);
    for (size_t at = 0; at < size; ++at) {
        if (at + 1 < size && data[at] == 0xFF && data[at + 1] == 0xFE) {
            parts.emplace_back();
            ++at;
        } else {
            parts.back().push_back(data[at]);
        }
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    commfakes::FakeSystem system;
    commfakes::FakeNetwork network(&system);
    std::vector<commfakes::Bytes> values = Split(data, size);
    // Huge announced buffers only cost time here; the parsing is the target.
    const commfakes::Bytes& header = values[0];
    // Both numbers are two bytes, low byte first, so 13 bytes must be there before index 12 is
    // read. Bytes 00 01 give 256; 256 pages of 256 make 65536 and go on, 257 pages of 256 stop
    // here.
    if (header.size() >= 13) {
        unsigned long pages = header[9] | header[10] << 8;
        unsigned long chunk = header[11] | header[12] << 8;
        if (pages * chunk > 65536) {
            return 0;
        }
    }
    size_t next = 0;
    network.onDatagram = [&](int socket, const commfakes::Datagram& sent) {
        commfakes::SnmpRequest request = commfakes::DecodeRequest(sent.bytes);
        // A request uses up the next value; once they run out, requests get no reply, so input
        // with too few parts also tries the reader's handling of silence.
        if (next < values.size()) {
            network.Deliver(socket, sent.address, 161,
                            commfakes::SnmpResponse(request.id, "quarto", 0, request.oid,
                                                    commfakes::BerOctets(values[next++])));
        }
    };
    OVS_PRINTER_INFO printer;
    std::memset(&printer, 0, sizeof(printer));
    std::strcpy(printer.address, "192.0.2.10");
    unsigned char* buffer = nullptr;
    int length = 0;
    if (snmpGetInfoPaged(&printer, SNMP_INFO_MEDIA_EXTENDED, &buffer, &length) == 0) {
        osSystemTable.free(buffer);
    }
    return 0;
}
