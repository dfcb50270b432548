// The replaced global operator new and delete behind AllocationMeter: each
// block carries its size in a header, so that a delete knows what it returns.
#include "foundation/tests/allocation_meter.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Keeps the block behind the header aligned for any fundamental type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Sum of the sizes asked for, headers left out. Atomic, since blocks may be allocated and released
// on different threads.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};
// Allocations to let through before the one that fails; none armed when
// negative.
thread_local long t_failAfter = -1;

// The largest size_t stands for no failure set: the size test in FailsForShortMemory then lets
// ordinary requests through.
constexpr std::size_t kNoFailure = static_cast<std::size_t>(-1);
std::atomic<std::size_t> g_failFrom{kNoFailure};
std::atomic<bool> g_starving{false};
std::atomic<std::size_t> g_failed{0};
// A thread starves while its mark is the current failure's; each failure
// takes a new one, so that none outlives the failure that set it.
std::atomic<unsigned> g_failure{0};
// 0 means not starved; the first LargeAllocationFailure already raises g_failure to 1.
thread_local unsigned t_starvedIn = 0;

bool FailsForShortMemory(std::size_t size) noexcept {
    const unsigned failure = g_failure.load();
    // The starvation mark is tested before the size, so a thread that has met one failure fails
    // even for a single byte.
    if (t_starvedIn != 0 && t_starvedIn == failure) {
        ++g_failed;
        return true;
    }
    if (size < g_failFrom.load()) {
        return false;
    }
    if (g_starving.load()) {
        t_starvedIn = failure;
    }
    ++g_failed;
    return true;
}

// Returns null on failure and leaves throwing to AllocateOrThrow, so both forms of operator new
// share it. The countdown comes first: armed with 2, it goes to 1, then 0, and the third call
// fails and disarms it. Such a failure is not counted in g_failed.
void* Allocate(std::size_t size) noexcept {
    if (t_failAfter == 0) {
        t_failAfter = -1;
        return nullptr;
    }
    if (t_failAfter > 0) {
        --t_failAfter;
    }
    if (FailsForShortMemory(size)) {
        return nullptr;
    }
    // The header also makes a request for 0 bytes a real block with an address of its own, as
    // operator new must give.
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    // fetch_add returns the value before the addition, so size is added again to get the total
    // including this block.
    const std::size_t held = g_held.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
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
    // Steps back to the address malloc returned. The size must be read from the header before free
    // gives the block up.
    unsigned char* block = static_cast<unsigned char*>(memory) - kHeader;
    g_held.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

namespace orvik_test {

AllocationMeter::AllocationMeter() : m_start(g_held.load()) {
    // Drops earlier peaks down to what is held now. The peak is shared by the whole process, so a
    // second meter resets it for the first one as well.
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
    // Allocate sets the countdown back to -1 when it fails a request, so a value of 0 or more
    // means the failure is still to come.
    const bool armed = t_failAfter >= 0;
    t_failAfter = -1;
    return armed;
}

LargeAllocationFailure::LargeAllocationFailure(std::size_t size, bool starving) {
    g_failed.store(0);
    g_starving.store(starving);
    ++g_failure;
    // The threshold is set last: a thread that sees it also sees the cleared count, the starving
    // choice and the new failure number.
    g_failFrom.store(size);
}

LargeAllocationFailure::~LargeAllocationFailure() {
    g_failFrom.store(kNoFailure);
    // Marks left in other threads' t_starvedIn cannot be cleared from here; a new number makes
    // them stale.
    ++g_failure;
}

std::size_t LargeAllocationFailure::Failed() const {
    return g_failed.load();
}

bool LargeAllocationFailure::WaitForFailed(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Failed() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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
// The size the compiler passes is ignored, as the header already holds it.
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
