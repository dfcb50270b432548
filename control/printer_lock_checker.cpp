// The cross-process printer lock: an fcntl-locked lock file and a POSIX
// named semaphore per serial number, both owned by another application;
// this process only tests the one and takes a count of the other.
#include "control/printer_lock_checker.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>
#include <boost/scoped_ptr.hpp>
#include <cerrno>
#include <new>

#include "control/result_code.h"
#include "control/safe_name.h"
#include "foundation/logger.h"
#include "foundation/regular_file.h"
#include "foundation/scoped_file_descriptor.h"

namespace {

const std::string kSemaphorePrefix = "Global_QuilAPILock_";
const std::string kLockFilePrefix = "/var/tmp/orvik/quillon/tmp/QuilAPILockFile_";
// Where the C library keeps the file of a named semaphore.
const std::string kSemaphoreDirectory = "/dev/shm/sem.";

}  // namespace

class PrinterLockChecker::Pimpl {
public:
    // No names for an empty serial number.
    explicit Pimpl(const std::string& serialNumber);
    virtual ~Pimpl() = default;

    bool CanLock() const;
    // The lock file exists and another process holds it locked exclusively.
    // A path whose existence cannot be told (a link loop planted there)
    // counts as not held and is logged as "error: %s".
    bool IsLockFileLockedByOther() const;
    // Whether the semaphore may be opened: its file is missing (the open
    // then fails as it should) or a regular file large enough to hold a
    // semaphore. Opening anything else would map a file too short for one,
    // and the first use would end the process; such a file is logged.
    bool IsSemaphoreFileSound() const;

    // Empty when no count is held.
    boost::scoped_ptr<boost::interprocess::named_semaphore> semaphore;
    std::string semaphoreName;
    boost::filesystem::path lockFile;
};

PrinterLockChecker::Pimpl::Pimpl(const std::string& serialNumber) {
    if (serialNumber.empty()) {
        return;
    }
    const std::string safeSerialNumber = OVLumo::MakeNameSafe(serialNumber);
    semaphoreName = kSemaphorePrefix + safeSerialNumber;
    lockFile = kLockFilePrefix + safeSerialNumber;
}

bool PrinterLockChecker::Pimpl::CanLock() const {
    return !semaphoreName.empty() && semaphore.get() == nullptr && !lockFile.empty();
}

bool PrinterLockChecker::Pimpl::IsLockFileLockedByOther() const {
    // Anyone may plant something at the name; that must not turn every
    // request for the printer into an error.
    try {
        if (!boost::filesystem::exists(lockFile)) {
            return false;
        }
    } catch (const boost::filesystem::filesystem_error& error) {
        ORVIK_LOG(FormatString("error: %s", error.what()));
        return false;
    }
    // The lock file lies in a shared temporary directory: a link planted at
    // its name is not followed. A shared lock conflicts only with another
    // process's exclusive one, since fcntl locks never conflict within one
    // process.
    const OVLumo::ScopedFileDescriptor file =
        orvik::OpenRegularFile(AT_FDCWD, lockFile.string(), O_RDWR | O_NOFOLLOW);
    if (!file.IsValid()) {
        if (errno != ENOENT) {
            orvik::LogUnusableFileOnce(lockFile.string(), errno);
        }
        return false;
    }
    struct flock request = {};
    request.l_type = F_RDLCK;
    request.l_whence = SEEK_SET;
    if (::fcntl(file.Get(), F_SETLK, &request) == 0) {
        request.l_type = F_UNLCK;
        ::fcntl(file.Get(), F_SETLK, &request);
        return false;
    }
    return errno == EACCES || errno == EAGAIN;
}

bool PrinterLockChecker::Pimpl::IsSemaphoreFileSound() const {
    const std::string path = kSemaphoreDirectory + semaphoreName;
    const OVLumo::ScopedFileDescriptor file =
        orvik::OpenRegularFile(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    if (!file.IsValid()) {
        if (errno == ENOENT) {
            return true;
        }
        orvik::LogUnusableFileOnce(path, errno);
        return false;
    }
    struct stat info;
    if (::fstat(file.Get(), &info) != 0) {
        orvik::LogUnusableFileOnce(path, errno);
        return false;
    }
    if (info.st_size < static_cast<off_t>(sizeof(sem_t))) {
        orvik::LogUnusableFileOnce(path, "too short for a semaphore");
        return false;
    }
    return true;
}

const PrinterLockChecker::CheckOnly PrinterLockChecker::check_only{};

PrinterLockChecker::PrinterLockChecker(const std::string& serialNumber)
    : name(serialNumber), pimpl(CreatePimpl(serialNumber)), checked(false) {
    Lock();
}

PrinterLockChecker::PrinterLockChecker(const std::string& serialNumber, const CheckOnly&)
    : name(serialNumber), pimpl(CreatePimpl(serialNumber)), checked(false) {
    Check();
}

PrinterLockChecker::~PrinterLockChecker() {
    Unlock();
}

std::unique_ptr<PrinterLockChecker::Pimpl> PrinterLockChecker::CreatePimpl(
    const std::string& serialNumber) {
    try {
        return std::unique_ptr<Pimpl>(new Pimpl(serialNumber));
    } catch (const std::bad_alloc&) {
        throw OVLumo::RESULT_OUT_OF_MEMORY;
    }
}

bool PrinterLockChecker::IsLocked() const {
    return pimpl != nullptr && pimpl->semaphore.get() != nullptr;
}

bool PrinterLockChecker::IsChecked() const {
    return checked;
}

long PrinterLockChecker::Lock() {
    if (pimpl == nullptr || !pimpl->CanLock()) {
        return OVLumo::RESULT_SEQUENCE_MISMATCH;
    }
    if (!pimpl->IsLockFileLockedByOther() || !pimpl->IsSemaphoreFileSound()) {
        return OVLumo::RESULT_UNKNOWN_ERROR;
    }
    try {
        boost::scoped_ptr<boost::interprocess::named_semaphore> semaphore(
            new boost::interprocess::named_semaphore(boost::interprocess::open_only,
                                                     pimpl->semaphoreName.c_str()));
        checked = true;
        if (!semaphore->try_wait()) {
            return OVLumo::RESULT_UNKNOWN_ERROR;
        }
        pimpl->semaphore.swap(semaphore);
        return OVLumo::RESULT_SUCCESS;
    } catch (const boost::interprocess::interprocess_exception&) {
        return OVLumo::RESULT_UNKNOWN_ERROR;
    } catch (const std::bad_alloc&) {
        return OVLumo::RESULT_UNKNOWN_ERROR;
    }
}

long PrinterLockChecker::Unlock() {
    if (pimpl == nullptr) {
        return OVLumo::RESULT_SEQUENCE_MISMATCH;
    }
    if (pimpl->semaphore.get() == nullptr) {
        return OVLumo::RESULT_SUCCESS;
    }
    long result = OVLumo::RESULT_SUCCESS;
    try {
        pimpl->semaphore->post();
    } catch (const boost::interprocess::interprocess_exception&) {
        result = OVLumo::RESULT_UNKNOWN_ERROR;
    }
    pimpl->semaphore.reset();
    return result;
}

void PrinterLockChecker::Check() {
    if (pimpl == nullptr || !pimpl->CanLock() || !pimpl->IsLockFileLockedByOther() ||
        !pimpl->IsSemaphoreFileSound()) {
        return;
    }
    try {
        boost::interprocess::named_semaphore semaphore(boost::interprocess::open_only,
                                                       pimpl->semaphoreName.c_str());
        checked = true;
    } catch (const boost::interprocess::interprocess_exception&) {
    }
}
