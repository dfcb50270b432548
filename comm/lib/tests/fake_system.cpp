// The fake system table with its virtual clock.
#include "comm/lib/tests/fake_system.h"

#include <cstdlib>

namespace commfakes {

// Replaces four slots of the system table with functions that work on a virtual clock and a
// counted heap, reached through s_current while the object lives. Sleep and AdvanceMs move the
// clock that Clock reports, but only Sleep is logged. The destructor puts the saved table back.
FakeSystem* FakeSystem::s_current = nullptr;

FakeSystem::FakeSystem() : m_saved(osSystemTable) {
    s_current = this;
    osSystemTable.alloc = Alloc;
    osSystemTable.free = Free;
    osSystemTable.sleep = Sleep;
    osSystemTable.clock = Clock;
}

FakeSystem::~FakeSystem() {
    osSystemTable = m_saved;
    s_current = nullptr;
}

std::vector<unsigned int> FakeSystem::SleepsMs() const {
    std::vector<unsigned int> result;
    for (unsigned int us : m_sleepsUs) {
        result.push_back(us / 1000);
    }
    return result;
}

void FakeSystem::ClearSleeps() {
    m_sleepsUs.clear();
    m_sleptUs = 0;
}

void* FakeSystem::Alloc(unsigned int size) {
    FakeSystem& self = *s_current;
    // At 0 one allocation fails and the counter rests at -1, meaning no failure is due. Starting
    // from 2, two calls succeed and the third returns null.
    if (self.m_allocationsBeforeFailure == 0) {
        self.m_allocationsBeforeFailure = -1;
        return nullptr;
    }
    if (self.m_allocationsBeforeFailure > 0) {
        --self.m_allocationsBeforeFailure;
    }
    // malloc(0) may return null, which would look like a failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++self.m_live;
    }
    return block;
}

void FakeSystem::Free(void* block) {
    if (block != nullptr) {
        --s_current->m_live;
    }
    std::free(block);
}

int FakeSystem::Sleep(unsigned int microseconds) {
    FakeSystem& self = *s_current;
    self.m_sleepsUs.push_back(microseconds);
    self.m_sleptUs += microseconds;
    self.m_nowUs += microseconds;
    return 0;
}

unsigned int FakeSystem::Clock() {
    return s_current->NowMs();
}

}  // namespace commfakes
