// The port layer's communication logs: a debug log and an error log, each
// written only while its directory exists under the shared temporary tree.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "comm/lib/usb_port.h"
#include "comm/lib/usb_port_private.h"
#include "foundation/regular_file.h"

const char* ovsmpLogBase = "/var/tmp";

namespace {

struct LogPlace {
    const char* directory;  // below ovsmpLogBase
    const char* file;
    FILE* stream;
    int openError;  // of the last open that failed, until it is reported
};

LogPlace s_debugLog = {"orvik/quillon/commlib_debuglog", "zrt_communication.log", nullptr, 0};
LogPlace s_errorLog = {"orvik/quillon/commlib_errorlog", "zrt_communication_err.log", nullptr, 0};

// Guards both streams: any thread's close may meet another's write. A leaf:
// nothing else is locked while it is held.
std::mutex s_logLock;

// The log directory, reached one component at a time without following a
// symbolic link (the tree is writable by others); -1 when it does not exist.
int OpenLogDirectory(const char* directory) {
    int current = open(ovsmpLogBase, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rest = directory;
    size_t start = 0;
    while (current >= 0 && start < rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        std::string component = rest.substr(start, end - start);
        int next =
            openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(current);
        current = next;
        start = end + 1;
    }
    return current;
}

// Appends to a regular file only: no symbolic link, no FIFO that could block.
// The log is opened again at every port open, so a file that cannot be used
// is reported once.
FILE* OpenLogFile(int directory, LogPlace& log) {
    OVLumo::ScopedFileDescriptor file = orvik::OpenRegularFile(
        directory, log.file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
    if (!file.IsValid()) {
        log.openError = errno;
        return nullptr;
    }
    FILE* stream = fdopen(file.Get(), "a");
    if (stream != nullptr) {
        file.Release();
    }
    return stream;
}

void OpenLog(LogPlace& log) {
    if (log.stream != nullptr) {
        return;
    }
    int directory = OpenLogDirectory(log.directory);
    if (directory < 0) {
        return;
    }
    log.stream = OpenLogFile(directory, log);
    close(directory);
}

// Outside the lock: the process log has a lock of its own.
void ReportOpenError(LogPlace& log) {
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(s_logLock);
        std::swap(error, log.openError);
    }
    if (error != 0) {
        orvik::LogUnusableFileOnce(std::string(ovsmpLogBase) + "/" + log.directory + "/" + log.file,
                                   error);
    }
}

void CloseLog(LogPlace& log) {
    if (log.stream != nullptr) {
        std::fclose(log.stream);
        log.stream = nullptr;
    }
}

void WriteLog(LogPlace& log, const char* format, va_list arguments) {
    if (log.stream == nullptr) {
        return;
    }
    std::vfprintf(log.stream, format, arguments);
    std::fflush(log.stream);
}

}  // namespace

void ovsmpOpenLogs(void) {
    int saved = errno;
    {
        std::lock_guard<std::mutex> lock(s_logLock);
        OpenLog(s_debugLog);
        OpenLog(s_errorLog);
    }
    ReportOpenError(s_debugLog);
    ReportOpenError(s_errorLog);
    errno = saved;
}

void ovsmpCloseLogs(void) {
    int saved = errno;
    std::lock_guard<std::mutex> lock(s_logLock);
    CloseLog(s_debugLog);
    CloseLog(s_errorLog);
    errno = saved;
}

bool ovsmpIsDebugLogOpen(void) {
    std::lock_guard<std::mutex> lock(s_logLock);
    return s_debugLog.stream != nullptr;
}

void ovsmpLogDebug(const char* format, ...) {
    int saved = errno;
    va_list arguments;
    va_start(arguments, format);
    {
        std::lock_guard<std::mutex> lock(s_logLock);
        WriteLog(s_debugLog, format, arguments);
    }
    va_end(arguments);
    errno = saved;
}

void ovsmpLogError(const char* format, ...) {
    int saved = errno;
    va_list arguments;
    va_start(arguments, format);
    {
        std::lock_guard<std::mutex> lock(s_logLock);
        WriteLog(s_errorLog, format, arguments);
    }
    va_end(arguments);
    errno = saved;
}

void ovsmpLogTime(void) {
    if (!ovsmpIsDebugLogOpen()) {
        return;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    ovsmpLogDebug("%d/%02d/%02d %02d:%02d:%02d.%06d\n", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec));
}

void ovsmpLogDump(const unsigned char* bytes, unsigned int count, const char* separator,
                  const char* open, const char* close) {
    if (!ovsmpIsDebugLogOpen()) {
        return;
    }
    std::string text;
    char hex[4];
    for (unsigned int i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x ", bytes[i]);
        text += hex;
        if (separator != nullptr && (i + 1) % 16 == 0) {
            text += separator;
        }
    }
    text += open;
    for (unsigned int i = 0; i < count; ++i) {
        text += bytes[i] >= 0x21 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
    }
    text += close;
    ovsmpLogDebug("%s", text.c_str());
}
