// The scripted printer without packet mode.
#include "comm/lib/tests/fake_remote_printer.h"

#include <algorithm>
#include <string>

namespace commfakes {

namespace {

// Builds the printer's binary replies and plays the printer's side on a FakeDevice. The
// constructor hooks OnWrite to the device's writes; a recognised 27-byte block is kept in blocks
// and answered with one queued page reply, and other writes are ignored. Page 0 asks for the page
// count and page size, later numbers for one slice of that kind's information. Two-byte numbers go
// out low byte first, so 512 is sent as 0x00, 0x02.
void PutLittleEndian16(Bytes& out, size_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

}  // namespace

Bytes StatusField(unsigned char code, const Bytes& data) {
    // Sized once: GCC 12 at -O3 misreads an insert behind a short vector as
    // an overflow.
    Bytes field(2 + data.size());
    field[0] = code;
    // The length has a single byte, so data may hold at most 255 bytes.
    field[1] = static_cast<unsigned char>(data.size());
    std::copy(data.begin(), data.end(), field.begin() + 2);
    return field;
}

Bytes StatusReply(std::initializer_list<Bytes> fields) {
    Bytes body;
    for (const Bytes& field : fields) {
        body.insert(body.end(), field.begin(), field.end());
    }
    Bytes reply = ToBytes("@BDC ST2\r\n");
    PutLittleEndian16(reply, body.size());
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

Bytes PageReply(const Bytes& body) {
    Bytes reply = ToBytes("@BDC PI\r\n");
    PutLittleEndian16(reply, body.size());
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

FakeRemotePrinter::FakeRemotePrinter(FakeDevice& device) : m_device(device) {
    m_device.onWrite = [this](const Bytes& bytes) { OnWrite(bytes); };
}

FakeRemotePrinter::~FakeRemotePrinter() {
    // The hook captured this object, so a write to the device after this point would otherwise
    // call into a destroyed printer.
    m_device.onWrite = nullptr;
}

void FakeRemotePrinter::SendStatus(const Bytes& status, size_t pieces) {
    // Rounds up, so pieces is an upper bound and must not be 0: 100 bytes in 3 pieces give 34, 34
    // and 32, but 5 bytes in 4 pieces give three reads of 2, 2 and 1.
    size_t size = (status.size() + pieces - 1) / pieces;
    for (size_t at = 0; at < status.size(); at += size) {
        size_t end = std::min(status.size(), at + size);
        m_device.QueueRead(
            Bytes(status.begin() + static_cast<long>(at), status.begin() + static_cast<long>(end)));
    }
}

void FakeRemotePrinter::OnWrite(const Bytes& bytes) {
    const Bytes enter = Concat({{0x1B, 0x28, 0x52, 0x08, 0x00, 0x00}, ToBytes("REMOTE1PI")});
    // The size is tested first, which keeps the prefix comparison and the reads of bytes 18 to 20
    // inside the block.
    if (bytes.size() != 27 || !std::equal(enter.begin(), enter.end(), bytes.begin())) {
        return;
    }
    blocks.push_back(bytes);
    int kind = bytes[18];
    size_t page = bytes[19] | bytes[20] << 8;
    // offsets 11..20 of the reply, then the answer at 21
    Bytes body(10, '.');
    if (notAvailable.count(kind) != 0) {
        Bytes text = ToBytes("NA");
        body.insert(body.end(), text.begin(), text.end());
    } else if (busy.count(kind) != 0) {
        Bytes text = ToBytes("BUSY");
        body.insert(body.end(), text.begin(), text.end());
    } else if (page == 0) {
        const Bytes& data = information[kind];
        // The page count rounds up: 1100 bytes in chunks of 512 make 3 pages. A kind without
        // information gets an empty entry and a count of 0.
        PutLittleEndian16(
            body, (data.size() + static_cast<size_t>(chunk) - 1) / static_cast<size_t>(chunk));
        PutLittleEndian16(body, static_cast<size_t>(chunk));
        if (shortHeader) {
            // The body has 14 bytes here; cutting it to 13 drops the high byte of the page size.
            // With the 11 bytes in front of the body, the reply is 24 long.
            body.resize(13);
        }
    } else {
        const Bytes& data = information[kind];
        // Pages count from 1. Of 1100 bytes, page 3 runs from 1024 to 1100 and carries 76; a page
        // past the end has start equal to end and carries none.
        size_t start = std::min(data.size(), (page - 1) * static_cast<size_t>(chunk));
        size_t end = std::min(data.size(), start + static_cast<size_t>(chunk));
        // offsets 21..28, the data length at 29, 31..34, the data from 35
        body.insert(body.end(), 8, '.');
        PutLittleEndian16(body, end - start);
        body.insert(body.end(), 4, '.');
        body.insert(body.end(), data.begin() + static_cast<long>(start),
                    data.begin() + static_cast<long>(end));
    }
    m_device.QueueRead(PageReply(body));
}

}  // namespace commfakes
