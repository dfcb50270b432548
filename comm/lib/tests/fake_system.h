// A fake system table for unit tests: a virtual clock that every requested
// sleep advances (nothing really sleeps), a record of the sleeps, and heap
// allocations that can be made to fail.
#pragma once

#include <vector>

#include "comm/lib/os_tables.h"

namespace commfakes {

class FakeSystem {
public:
    // Installs the fake slots into osSystemTable; the destructor restores the
    // table as it was.
    FakeSystem();
    ~FakeSystem();
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // Requested sleeps in milliseconds (microseconds / 1000), in order.
    std::vector<unsigned int> SleepsMs() const;
    // Sum of the requested sleeps in microseconds.
    unsigned long long SleptUs() const { return m_sleptUs; }
    void ClearSleeps();

    // The virtual clock in milliseconds; sleeps advance it.
    unsigned int NowMs() const { return static_cast<unsigned int>(m_nowUs / 1000); }
    void AdvanceMs(unsigned int milliseconds) { m_nowUs += milliseconds * 1000ull; }

    // The allocation after the next `count` ones fails (0: the next one).
    void FailAllocationAfter(int count) { m_allocationsBeforeFailure = count; }
    int LiveAllocations() const { return m_live; }

private:
    static void* Alloc(unsigned int size);
    static void Free(void* block);
    static int Sleep(unsigned int microseconds);
    static unsigned int Clock();

    static FakeSystem* s_current;
    OVS_SYSTEM_TABLE m_saved;
    std::vector<unsigned int> m_sleepsUs;
    unsigned long long m_sleptUs = 0;
    unsigned long long m_nowUs = 0;
    int m_allocationsBeforeFailure = -1;
    int m_live = 0;
};

}  // namespace commfakes
