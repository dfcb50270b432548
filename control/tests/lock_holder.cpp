// Test helper playing the application that owns a printer's lock file and
// named semaphore.
//
// usage: lock_holder LOCK_FILE absent|unlocked|shared|exclusive SEMAPHORE absent|COUNT
//
// Creates the lock file (unless absent) and takes the fcntl lock asked for,
// creates the semaphore "/SEMAPHORE" with COUNT (unless absent), writes
// "ready" on standard output and holds everything until standard input ends;
// then removes what it created. Exit 0, or 2 for bad arguments, 3 when the
// file or lock, 4 when the semaphore could not be made.
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int TakeLock(const char* path, const std::string& mode) {
    const int descriptor = ::open(path, O_RDWR | O_CREAT, 0600);
    if (descriptor < 0) {
        return -1;
    }
    if (mode == "unlocked") {
        return descriptor;
    }
    struct flock request = {};
    request.l_type = mode == "shared" ? F_RDLCK : F_WRLCK;
    request.l_whence = SEEK_SET;
    return ::fcntl(descriptor, F_SETLK, &request) == 0 ? descriptor : -1;
}

void WaitForEndOfInput() {
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    const std::string lockMode = argv[2];
    if (lockMode != "absent" && lockMode != "unlocked" && lockMode != "shared" &&
        lockMode != "exclusive") {
        return 2;
    }
    const std::string semaphoreName = std::string("/") + argv[3];
    const bool hasSemaphore = std::strcmp(argv[4], "absent") != 0;

    int descriptor = -1;
    if (lockMode != "absent") {
        descriptor = TakeLock(argv[1], lockMode);
        if (descriptor < 0) {
            return 3;
        }
    }
    sem_t* semaphore = SEM_FAILED;
    if (hasSemaphore) {
        const unsigned count = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
        semaphore = ::sem_open(semaphoreName.c_str(), O_CREAT | O_EXCL, 0600, count);
        if (semaphore == SEM_FAILED) {
            return 4;
        }
    }

    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    WaitForEndOfInput();

    if (semaphore != SEM_FAILED) {
        ::sem_close(semaphore);
        ::sem_unlink(semaphoreName.c_str());
    }
    if (descriptor >= 0) {
        ::unlink(argv[1]);
        ::close(descriptor);
    }
    return 0;
}
