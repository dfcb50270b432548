// Opening a file at a fixed path or in a shared directory, where anyone may
// have planted a FIFO, a device node or a directory in its place: the open
// never waits, and only a regular file is kept.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

#include "foundation/scoped_file_descriptor.h"

namespace orvik {

// The errno OpenRegularFile leaves when the name holds something other than a
// regular file (Linux has no code of its own for that).
extern const int NOT_REGULAR_FILE;

// Opens path (relative to directory, which may be AT_FDCWD) with flags plus
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC, and keeps the descriptor only when it
// holds a regular file; O_NONBLOCK is taken off again then. Otherwise the
// result is invalid and errno tells why: the open's own error, or
// NOT_REGULAR_FILE (a FIFO or socket without a reader counts as one).
OVLumo::ScopedFileDescriptor OpenRegularFile(int directory, const std::string& path, int flags,
                                             mode_t mode = 0);

// strerror's text for error, "not a regular file" for NOT_REGULAR_FILE.
std::string DescribeFileError(int error);

// Logs "file cannot be used: <path>: <why>" the first time a path is
// reported in this process; later reports of it are dropped, so a file
// tried at every request or pass fills no log. errno is kept.
void LogUnusableFileOnce(const std::string& path, int error);
// The same with the reason in words.
void LogUnusableFileOnce(const std::string& path, const std::string& reason);

// Reads the descriptor to its end into bytes. false on a read error, with
// errno set.
bool ReadToEnd(int descriptor, std::string& bytes);
// Opens path read-only as OpenRegularFile does and reads it whole into
// bytes. false when it cannot be opened or read, with errno set.
bool ReadRegularFile(const std::string& path, std::string& bytes);

}  // namespace orvik
