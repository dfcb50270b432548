// The once-per-search report of a shortage of file descriptors.
#include "comm/lib/descriptor_shortage.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "foundation/logger.h"

namespace {

// Logs the first EMFILE or ENFILE of a search; the atomic exchange lets one thread through, and
// errno is put back because logging may change it.
std::atomic<bool> s_reported(false);

}  // namespace

void libNoteOpenFailure(const char* what, int error) {
    if (error != EMFILE && error != ENFILE) {
        return;
    }
    if (s_reported.exchange(true)) {
        return;
    }
    const int saved = errno;
    ORVIK_LOG(FormatString("%s cannot be opened: %s", what, std::strerror(error)));
    errno = saved;
}

void libStartShortageNotes(void) {
    s_reported.store(false);
}
