// The replaced global operator new and delete behind AllocationMeter: each
// block carries its size in a header, so that a delete knows what it returns.
#include "foundation/tests/allocation_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Keeps the block behind the header aligned for any fundamental type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};
// Allocations to let through before the one that fails; none armed when
// negative.
thread_local long t_failAfter = -1;

void* Allocate(std::size_t size) noexcept {
    if (t_failAfter == 0) {
        t_failAfter = -1;
        return nullptr;
    }
    if (t_failAfter > 0) {
        --t_failAfter;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t held = g_held.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
    }
    return block + kHeader;
}

void* AllocateOrThrow(std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void Release(void* memory) noexcept {
    if (memory == nullptr) {
        return;
    }
    unsigned char* block = static_cast<unsigned char*>(memory) - kHeader;
    g_held.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

namespace orvik_test {

AllocationMeter::AllocationMeter() : m_start(g_held.load()) {
    g_peak.store(m_start);
}

std::size_t AllocationMeter::PeakBytes() const {
    return g_peak.load() - m_start;
}

void FailNextAllocation() {
    t_failAfter = 0;
}

void FailAllocationAfter(std::size_t count) {
    t_failAfter = static_cast<long>(count);
}

bool CancelAllocationFailure() {
    const bool armed = t_failAfter >= 0;
    t_failAfter = -1;
    return armed;
}

}  // namespace orvik_test

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* memory) noexcept {
    Release(memory);
}
void operator delete[](void* memory) noexcept {
    Release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    Release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    Release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    Release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    Release(memory);
}
