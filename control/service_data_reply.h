// Reader of the service-data page reply: a pure function over the bytes the
// printer sent, so it can be tested and fuzzed apart from any printer.
#pragma once

#include <cstddef>

namespace OVLumo {

// Where a page's chunk begins in the reply.
const size_t kServiceDataChunkStart = 23;

struct ServiceDataPage {
    int total = 0;
    int offset = 0;
    int length = 0;
    bool more = false;
};

// The "ex" 36 10 reply: header, "ex36", two unread bytes, the more-data
// flag, then total, offset and length (16-bit little-endian) and the chunk
// from kServiceDataChunkStart. received is how many bytes the printer sent.
// 0 with the page; 29 for another header or echo, "NA;\f" in the place of
// the flag, an empty chunk while more is announced, or a chunk that reaches
// past the received bytes.
long ParseServiceDataReply(const unsigned char* reply, size_t received, ServiceDataPage& page);

}  // namespace OVLumo
