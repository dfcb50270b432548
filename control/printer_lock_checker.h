// PrinterLockChecker: this process's share in another application's lock on a
// USB printer. While that application holds the printer's lock file locked,
// the checker takes one count of the printer's named semaphore without
// waiting, and gives it back when it ends; holding it lets monitoring passes
// talk to the printer on their own.
#pragma once

#include <memory>
#include <string>

class PrinterLockChecker {
public:
    // Selects the constructor that only looks and takes no count.
    struct CheckOnly {};
    static const CheckOnly check_only;

    // Builds the names for the serial number and calls Lock. An empty serial
    // number gives no names, so the checker never holds anything (the names
    // would otherwise be shared by every printer).
    // Raises OVLumo::RESULT_OUT_OF_MEMORY when the private implementation
    // cannot be made; a lock file whose existence cannot be told counts as
    // not locked. Never blocks.
    explicit PrinterLockChecker(const std::string& serialNumber);
    // As above, then Check instead of Lock.
    PrinterLockChecker(const std::string& serialNumber, const CheckOnly&);
    PrinterLockChecker(const PrinterLockChecker&) = delete;
    PrinterLockChecker& operator=(const PrinterLockChecker&) = delete;
    // Unlock: the count held goes back to the semaphore.
    virtual ~PrinterLockChecker();

    // Whether this checker holds one count of the semaphore.
    bool IsLocked() const;
    // Whether a Lock or Check found the lock file locked and the semaphore
    // present.
    bool IsChecked() const;

    // Takes one count when the lock file is locked by another process and
    // the semaphore has a count to spare. 0 held; 35 no names or a count
    // already held; 153 the lock file missing, of unknown existence,
    // unopenable (a symbolic link included) or not locked by another
    // process, the semaphore missing or at zero, or its file something other
    // than a regular file of a semaphore's size (logged once). Never blocks;
    // raises nothing.
    long Lock();
    // Gives the count back. 0 given back or none held; 35 no private implementation;
    // 153 the semaphore refused it (it is closed all the same).
    long Unlock();
    // Lock's tests without taking a count; sets the checked flag.
    void Check();

private:
    class Pimpl;

    // Raises OVLumo::RESULT_OUT_OF_MEMORY in place of std::bad_alloc.
    static std::unique_ptr<Pimpl> CreatePimpl(const std::string& serialNumber);

    std::string name;
    std::unique_ptr<Pimpl> pimpl;
    bool checked;
};
