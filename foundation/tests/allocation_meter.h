// Counts the bytes that operator new hands out, so that a test can bound what
// one call holds at its peak: a needless copy of a long text shows there as
// its length again. Fails one allocation on demand. Linking it replaces the
// global operator new and delete of the whole test executable.
#pragma once

#include <cstddef>

namespace orvik_test {

// Measures from its construction; one thread allocating at a time.
class AllocationMeter {
public:
    AllocationMeter();
    // The most bytes held at once since construction, beyond those held then.
    std::size_t PeakBytes() const;

private:
    std::size_t m_start;
};

// Makes the next allocation through operator new on the calling thread fail
// as memory running out would: the throwing forms raise std::bad_alloc, the
// others give a null pointer. Later ones succeed again.
void FailNextAllocation();
// The same for the allocation after the next count ones on the calling
// thread.
void FailAllocationAfter(std::size_t count);
// Disarms a failure not yet met; true when there was one.
bool CancelAllocationFailure();

// While it lives, every allocation through operator new of at least `size`
// bytes fails, on any thread, as when memory is too short for a long text.
// With `starving`, the thread where one failed finds memory short for the
// smallest allocation too, a log line's text included, until the object
// ends. Counts the allocations it failed.
class LargeAllocationFailure {
public:
    explicit LargeAllocationFailure(std::size_t size, bool starving = false);
    ~LargeAllocationFailure();
    LargeAllocationFailure(const LargeAllocationFailure&) = delete;
    LargeAllocationFailure& operator=(const LargeAllocationFailure&) = delete;

    std::size_t Failed() const;
    // Waits until it has failed count allocations; false after 5 s.
    bool WaitForFailed(std::size_t count) const;
};

}  // namespace orvik_test
