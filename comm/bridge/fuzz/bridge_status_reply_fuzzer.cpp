// Fuzzes the bridge's framing of what a network printer answers: the input is
// the value of the printer's SNMP reply, read once as the status (the header
// line cut off, the holder given the rest) and once as the reply to a text
// command. Lengths stay within the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comm/bridge/printer_library.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/printer_info.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_system.h"
#include "comm/lib/tests/snmp_agent.h"
#include "formats/status_reply.h"

namespace {

const char* const kKey = "FUZZ-NET-0001";
const char* const kAddress = "192.0.2.30";
// The largest value that still fits one reply message.
constexpr size_t kMaxValue = 900;

// Lists the network printer once, so that the bridge finds it without a
// search or the save file.
void ListPrinter() {
    static std::once_flag listed;
    std::call_once(listed, [] {
        _tagOVS_PRINTER_ record;
        std::memset(&record, 0, sizeof(record));
        record.version = 1;
        record.kind = OVS_KIND_LPR;
        std::strcpy(record.key, kKey);
        std::strcpy(record.address, kAddress);
        std::lock_guard<std::mutex> lock(OVLumo::ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.push_back(record);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxValue) {
        return 0;
    }
    ListPrinter();
    commfakes::FakeSystem system;
    commfakes::FakeNetwork network(&system);
    const commfakes::Bytes value(data, data + size);
    network.onDatagram = [&](int socket, const commfakes::Datagram& sent) {
        const commfakes::SnmpRequest request = commfakes::DecodeRequest(sent.bytes);
        network.Deliver(socket, sent.address, 161,
                        commfakes::SnmpResponse(request.id, request.community, 0, request.oid,
                                                commfakes::BerOctets(value)));
    };
    // One bridge object for the run: making one converts the key each time,
    // and its state between calls is only the listed record.
    static OVLumo::IPrinterLibrary library(kKey);

    StatusReply status;
    if (library.GetStatus(status) && (!status.HasData() || status.GetLength() < 0 ||
                                      static_cast<size_t>(status.GetLength()) > size)) {
        std::abort();
    }

    int length = -1;
    const int read = library.WriteReadText("@BDC ST2\r\n", length);
    if (length < 0 || length > 1024 || (read == 0 && length != 0)) {
        std::abort();
    }
    return 0;
}
