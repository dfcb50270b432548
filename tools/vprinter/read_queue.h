// What the host's reads of a node collect, in order: each read takes bytes
// of one delivery only, so a reply never shares a read with the next one.
#pragma once

#include <deque>
#include <optional>

#include "tools/vprinter/message.h"

namespace vprinter {

class ReadQueue {
public:
    // Queues bytes for reads from readyAt on, spread over pieces reads;
    // prefix (an unsolicited status block) shares the first read.
    void Push(const Bytes& bytes, Clock::time_point readyAt, int pieces = 1,
              const Bytes& prefix = {});

    // At most size bytes of the front delivery when it is due; leftover
    // bytes stay for the next read, as the usblp driver keeps them.
    std::optional<Bytes> Take(size_t size, Clock::time_point now);

    // When the front delivery becomes due; empty when nothing waits.
    std::optional<Clock::time_point> NextReady() const;

    bool Empty() const { return deliveries_.empty(); }
    void Clear() { deliveries_.clear(); }

private:
    struct Delivery {
        Bytes bytes;
        Clock::time_point readyAt;
    };
    std::deque<Delivery> deliveries_;
};

}  // namespace vprinter
