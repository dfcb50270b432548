// The node's read queue.
#include "tools/vprinter/read_queue.h"

#include <algorithm>

namespace vprinter {

// Push cuts a reply into deliveries, and Take and NextReady look at the front one alone, so
// deliveries_ holds the coming reads in the order they were pushed. The piece size is rounded up:
// 10 bytes over 3 pieces queue 4, 4 and 2, while 4 bytes over 3 pieces queue just 2 and 2.
void ReadQueue::Push(const Bytes& bytes, Clock::time_point readyAt, int pieces,
                     const Bytes& prefix) {
    const size_t count = static_cast<size_t>(std::max(1, pieces));
    const size_t step = std::max<size_t>(1, (bytes.size() + count - 1) / count);
    size_t start = 0;
    do {
        const size_t size = std::min(step, bytes.size() - start);
        Delivery delivery{start == 0 ? prefix : Bytes{}, readyAt};
        delivery.bytes.insert(delivery.bytes.end(), bytes.begin() + static_cast<long>(start),
                              bytes.begin() + static_cast<long>(start + size));
        // Empty bytes still pass the loop once, so a lone prefix is queued. With no prefix either,
        // nothing is queued, and Take never finds an empty front.
        if (!delivery.bytes.empty()) deliveries_.push_back(std::move(delivery));
        start += size;
    } while (start < bytes.size());
}

std::optional<Bytes> ReadQueue::Take(size_t size, Clock::time_point now) {
    // A front that is not yet due holds back everything behind it, even a delivery with an earlier
    // readyAt.
    if (deliveries_.empty() || deliveries_.front().readyAt > now || size == 0) return std::nullopt;
    Bytes& front = deliveries_.front().bytes;
    const size_t count = std::min(size, front.size());
    Bytes taken(front.begin(), front.begin() + static_cast<long>(count));
    front.erase(front.begin(), front.begin() + static_cast<long>(count));
    if (front.empty()) deliveries_.pop_front();
    return taken;
}

std::optional<Clock::time_point> ReadQueue::NextReady() const {
    if (deliveries_.empty()) return std::nullopt;
    return deliveries_.front().readyAt;
}

}  // namespace vprinter
