// Opening a name anyone may have planted something at: what each kind of
// thing gives, that none of them holds the caller, and the once-only log.
#include "foundation/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "foundation/tests/test_support.h"

namespace {

// Far above any open here.
constexpr unsigned int kHangBoundSeconds = 20;

// Binding creates the socket's name in the file system, which is what the test needs; nothing
// listens or connects. The caller owns the descriptor returned, and -1 tells of a failure.
int BindSocket(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated. A path too
    // long for sun_path would be cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    return socket;
}

TEST(RegularFileTest, KeepsRegularFilesOnlyAndNeverWaits) {
    orvik_test::TempDir directory;
    const std::string file = directory.File("file");
    orvik_test::WriteText(file, "bytes");
    const std::string empty = directory.File("empty");
    orvik_test::WriteText(empty, "");
    const std::string fifo = directory.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string readFifo = directory.File("fifo with a reader");
    ASSERT_EQ(mkfifo(readFifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer. While a reader is held, a write-only
    // open of the FIFO can succeed at system level, so that row shows the refusal does not depend
    // on the reader being absent.
    const OVLumo::ScopedFileDescriptor reader(::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.IsValid());
    const std::string link = directory.File("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string dangling = directory.File("dangling");
    // A relative target is resolved from the link's own directory, where nothing is called
    // "absent".
    ASSERT_EQ(symlink("absent", dangling.c_str()), 0);
    const std::string socketPath = directory.File("socket");
    const OVLumo::ScopedFileDescriptor socket(BindSocket(socketPath));
    ASSERT_TRUE(socket.IsValid());
    // O_NOFOLLOW matters together with O_CREAT: a dangling link then gives ELOOP, where following
    // it would create the file it points to.
    const int append = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
    struct Row {
        const char* name;
        std::string path;
        int flags;
        int error;  // 0: opened
    };
    // Errors from the system call itself keep their errno, and NOT_REGULAR_FILE marks things that
    // are there but of the wrong kind. A directory shows both: the system allows opening it for
    // reading, so the kind is what refuses it, while opening it for writing already fails with
    // EISDIR.
    const Row rows[] = {
        {"a file", file, O_RDONLY, 0},
        {"an empty file", empty, O_RDONLY, 0},
        {"a file to append to", file, append, 0},
        {"a new file", directory.File("new"), append, 0},
        {"a link, followed", link, O_RDONLY, 0},
        {"a link, not followed", link, O_RDONLY | O_NOFOLLOW, ELOOP},
        {"a dangling link", dangling, O_RDONLY, ENOENT},
        {"a dangling link, created through", dangling, append, ELOOP},
        {"no file", directory.File("missing"), O_RDONLY, ENOENT},
        {"a FIFO to read", fifo, O_RDONLY, orvik::NOT_REGULAR_FILE},
        {"a FIFO to append to", fifo, append, orvik::NOT_REGULAR_FILE},
        {"a FIFO with a reader", readFifo, append, orvik::NOT_REGULAR_FILE},
        {"a FIFO read and written", fifo, O_RDWR, orvik::NOT_REGULAR_FILE},
        {"a directory to read", directory.path(), O_RDONLY, orvik::NOT_REGULAR_FILE},
        {"a directory to append to", directory.path(), append, EISDIR},
        {"a socket", socketPath, O_RDONLY, orvik::NOT_REGULAR_FILE},
        {"a device", "/dev/null", O_RDWR, orvik::NOT_REGULAR_FILE},
    };
    // Set after the fixtures are made and held to the end of the test. Should an open wait on a
    // FIFO, the process ends with a message instead of stalling the whole run.
    const orvik_test::HangBound bound(kHangBoundSeconds);
    for (const Row& row : rows) {
        // Cleared so that an error left by the previous row cannot pass for this row's.
        errno = 0;
        const OVLumo::ScopedFileDescriptor opened =
            orvik::OpenRegularFile(AT_FDCWD, row.path, row.flags, 0600);
        // Copied at once, since the expectations and their output may change errno.
        const int error = errno;
        EXPECT_EQ(opened.IsValid(), row.error == 0) << row.name;
        if (row.error != 0) {
            EXPECT_EQ(error, row.error) << row.name << ": " << orvik::DescribeFileError(error);
            continue;
        }
        // kept as a file that waits like any other, closed on exec
        EXPECT_EQ(::fcntl(opened.Get(), F_GETFL) & O_NONBLOCK, 0) << row.name;
        EXPECT_NE(::fcntl(opened.Get(), F_GETFD) & FD_CLOEXEC, 0) << row.name;
    }
    // nothing went into the FIFO that had a reader
    char byte;
    // A read gives 0 when no writer is connected and -1 when one is but has sent nothing. The
    // reader is non-blocking, so neither case waits; 1 would mean that a byte got in.
    EXPECT_LE(::read(reader.Get(), &byte, 1), 0);
}

TEST(RegularFileTest, OpensRelativeToADirectory) {
    orvik_test::TempDir directory;
    orvik_test::WriteText(directory.File("inside"), "x");
    const OVLumo::ScopedFileDescriptor opened(
        ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(opened.IsValid());
    // The bare name is looked up in the directory behind the descriptor, not in the working
    // directory.
    const OVLumo::ScopedFileDescriptor inside =
        orvik::OpenRegularFile(opened.Get(), "inside", O_RDONLY);
    ASSERT_TRUE(inside.IsValid());
    std::string bytes;
    EXPECT_TRUE(orvik::ReadToEnd(inside.Get(), bytes));
    EXPECT_EQ(bytes, "x");
    // "." is the directory itself, so it gets the same refusal as a directory named by its full
    // path.
    EXPECT_FALSE(orvik::OpenRegularFile(opened.Get(), ".", O_RDONLY).IsValid());
    EXPECT_EQ(errno, orvik::NOT_REGULAR_FILE);
}

TEST(RegularFileTest, EachPathIsLoggedOnce) {
    orvik_test::TempDir directory;
    const std::string first = directory.File("first");
    const std::string second = directory.File("second");
    orvik_test::StreamCapture<char> log(std::clog);
    // A marker value: finding it again after the four calls shows that logging leaves the caller's
    // errno alone.
    errno = EINTR;
    orvik::LogUnusableFileOnce(first, orvik::NOT_REGULAR_FILE);
    orvik::LogUnusableFileOnce(first, EISDIR);
    orvik::LogUnusableFileOnce(second, EISDIR);
    // A reason given as text counts against the same path as one given as an error number.
    orvik::LogUnusableFileOnce(second, "too short");
    EXPECT_EQ(errno, EINTR);
    // Four calls on two paths give two lines. The later call for a path is silent even though its
    // reason differs, so the first reason is the one that stays in the log.
    EXPECT_EQ(orvik_test::CountOf(log.Text(), "file cannot be used: "), 2) << log.Text();
    EXPECT_EQ(
        orvik_test::CountOf(log.Text(), "file cannot be used: " + first + ": not a regular file"),
        1);
    EXPECT_EQ(orvik_test::CountOf(log.Text(),
                                  "file cannot be used: " + second + ": " + std::strerror(EISDIR)),
              1);
}

// Names made from printers' keys cannot grow the remembered set without
// end: past its bound a path is logged each time rather than remembered.
TEST(RegularFileTest, RememberedPathsAreBounded) {
    orvik_test::TempDir directory;
    orvik_test::StreamCapture<char> log(std::clog);
    for (int name = 0; name < 300; ++name) {
        orvik::LogUnusableFileOnce(directory.File(std::to_string(name)), ENOENT);
    }
    EXPECT_EQ(orvik_test::CountOf(log.Text(), "file cannot be used: "), 300);
    // "0" was logged early enough to be remembered and adds nothing; "299" came past the bound and
    // is logged again, so 300 becomes 301. The bound itself is not pinned, just that it lies below
    // what the loop supplies.
    orvik::LogUnusableFileOnce(directory.File("0"), ENOENT);
    orvik::LogUnusableFileOnce(directory.File("299"), ENOENT);
    EXPECT_EQ(orvik_test::CountOf(log.Text(), "file cannot be used: "), 301);
}

}  // namespace
