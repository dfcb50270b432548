// A scripted printer without packet mode on a FakeDevice: it sends its
// "@BDC ST2" status reply as it arrives and answers remote-mode "PI" blocks
// with "@BDC PI" page replies. Also builders for status replies.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "comm/lib/tests/fake_device.h"

namespace commfakes {

// One status field: code, length, data.
Bytes StatusField(unsigned char code, const Bytes& data);
// "@BDC ST2\r\n", the little-endian field length, the fields.
Bytes StatusReply(std::initializer_list<Bytes> fields);
// "@BDC PI\r\n", the little-endian length of the rest, then body (body[0]
// stands at offset 11 of the reply).
Bytes PageReply(const Bytes& body);

class FakeRemotePrinter {
public:
    explicit FakeRemotePrinter(FakeDevice& device);
    ~FakeRemotePrinter();
    FakeRemotePrinter(const FakeRemotePrinter&) = delete;
    FakeRemotePrinter& operator=(const FakeRemotePrinter&) = delete;

    // Queues the status reply, split into this many reads.
    void SendStatus(const Bytes& status, size_t pieces = 1);

    // The information per "PI" kind, sent in pages of `chunk` bytes; kinds
    // listed in notAvailable answer "NA", in busy "BUSY".
    std::map<int, Bytes> information;
    int chunk = 512;
    std::set<int> notAvailable;
    std::set<int> busy;
    // The header reply stops after the page count (a reply of 24 bytes).
    bool shortHeader = false;

    // The "PI" blocks the host wrote.
    std::vector<Bytes> blocks;

private:
    void OnWrite(const Bytes& bytes);
    FakeDevice& m_device;
};

}  // namespace commfakes
