// The per-printer command log: numbered files of raw command and reply bytes
// under the fixed log root, written only while their directory exists.
#include "control/command_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "control/safe_name.h"
#include "foundation/date_time.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"
#include "foundation/reply_bytes.h"
#include "foundation/scoped_file_descriptor.h"

namespace cmdlog {

namespace {

const wchar_t* const kLogRoot = L"/var/tmp/Orvik/ZRT Program Data/tmp/";
const wchar_t* const kDefaultDirectory = L"CmdLog";
const int kLastFileNumber = 998;
const unsigned char kReplyEnd[] = {';', '\f'};

// Appending and creating never follow a link planted at the file's name:
// the log tree lies in a shared temporary directory. Appending keeps only a
// regular file, so a FIFO planted there never holds the sender.
const int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
const int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
const mode_t kFileMode = 0666;

void WriteAll(int descriptor, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

// The directory, reached one component at a time without following a
// symbolic link: a link planted anywhere in the shared log tree must not
// send the log elsewhere. -1 when there is no such chain of directories.
int OpenDirectoryNoFollow(const std::string& path) {
    int current =
        ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    while (current >= 0 && start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            const std::string component = path.substr(start, end - start);
            const int next = ::openat(current, component.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(current);
            current = next;
        }
        start = end + 1;
    }
    return current;
}

size_t ClampLength(const void* bytes, int length) {
    return bytes != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
}

size_t GetReplyLength(const void* bytes, int length) {
    const size_t count = ClampLength(bytes, length);
    const int end = FindBytes(bytes, count, kReplyEnd, sizeof kReplyEnd);
    return end >= 0 ? static_cast<size_t>(end) : count;
}

}  // namespace

std::map<orvik::String, ovstd::ov_ptr<CommandLog>> CommandLog::s_instansMap;
std::mutex CommandLog::s_instansLock;

CommandLog::CommandLog(const orvik::String& key) : name(key) {
    SetDirectory(kDefaultDirectory);
}

CommandLog* CommandLog::GetInstance(const orvik::String& key) {
    std::lock_guard<std::mutex> guard(s_instansLock);
    ovstd::ov_ptr<CommandLog>& entry = s_instansMap[key];
    if (entry.get() == nullptr) {
        entry.reset(new CommandLog(key));
    }
    return entry.get();
}

void CommandLog::WriteBinary(const OVLumo::PrinterCommand& command) {
    std::vector<unsigned char> record(command.data(), command.data() + command.size());
    record.push_back(static_cast<unsigned char>(command.GetWaitReply()));
    AppendRecord(binaryFiles, "bin", record.data(), record.size());
}

void CommandLog::WriteBinary(const void* bytes, int length) {
    const size_t count = ClampLength(bytes, length);
    if (count > 0) {
        AppendRecord(binaryFiles, "bin", bytes, count);
    }
}

void CommandLog::WriteBinaryReply(const void* bytes, int length) {
    WriteBinary(bytes, static_cast<int>(GetReplyLength(bytes, length)));
}

void CommandLog::WriteText(const OVLumo::PrinterCommand& command) {
    WriteTextLine(command.data(), command.size());
}

void CommandLog::WriteText(const void* bytes, int length) {
    WriteTextLine(bytes, ClampLength(bytes, length));
}

void CommandLog::WriteTextReply(const void* bytes, int length) {
    WriteTextLine(bytes, GetReplyLength(bytes, length));
}

void CommandLog::SetDirectory(const orvik::String& subDirectory) {
    std::lock_guard<std::mutex> guard(mutex);
    directory = CombinePath(kLogRoot, subDirectory.ToWString());
    binaryFiles.emplace(directory, orvik::String());
    textFiles.emplace(directory, orvik::String());
}

orvik::String CommandLog::GetDirectoryName() const {
    std::lock_guard<std::mutex> guard(mutex);
    return directory;
}

void CommandLog::SetDirectoryName(const orvik::String& path) {
    std::lock_guard<std::mutex> guard(mutex);
    directory = path;
}

bool CommandLog::IsEnabled() const {
    std::lock_guard<std::mutex> guard(mutex);
    return IsEnabledNoLock();
}

bool CommandLog::IsEnabledNoLock() const {
    OVLumo::ScopedFileDescriptor opened(OpenDirectoryNoFollow(directory.ToUtf8()));
    return opened.IsValid();
}

// Caller must not hold the log's mutex.
void CommandLog::AppendRecord(FileMap& files, const char* extension, const void* bytes,
                              size_t count) {
    std::lock_guard<std::mutex> guard(mutex);
    OVLumo::ScopedFileDescriptor opened(OpenDirectoryNoFollow(directory.ToUtf8()));
    if (!opened.IsValid()) {
        return;
    }
    const orvik::String& fileName = GetCurrentFileNoLock(files, extension, opened.Get());
    if (fileName.empty()) {
        return;
    }
    const OVLumo::ScopedFileDescriptor file =
        orvik::OpenRegularFile(opened.Get(), fileName.ToUtf8(), kAppendFlags, kFileMode);
    if (!file.IsValid()) {
        orvik::LogUnusableFileOnce(directory.ToUtf8() + "/" + fileName.ToUtf8(), errno);
        return;
    }
    WriteAll(file.Get(), static_cast<const unsigned char*>(bytes), count);
}

// The name of the directory's file of this kind, chosen on its first write;
// empty while no number is free.
const orvik::String& CommandLog::GetCurrentFileNoLock(FileMap& files, const char* extension,
                                                      int openedDirectory) {
    orvik::String& fileName = files[directory];
    if (fileName.empty()) {
        fileName = CreateFileNoLock(extension, openedDirectory);
    }
    return fileName;
}

// Creates the lowest free "<key> NNN.<extension>" exclusively, so a name that
// is taken, even by a planted link, is passed over and never written through.
orvik::String CommandLog::CreateFileNoLock(const char* extension, int openedDirectory) const {
    const std::string key = OVLumo::MakeNameSafe(name.ToUtf8());
    for (int number = 1; number <= kLastFileNumber; ++number) {
        const std::string fileName = FormatString("%s %03d.%s", key.c_str(), number, extension);
        const int descriptor = ::openat(openedDirectory, fileName.c_str(), kCreateFlags, kFileMode);
        const int error = errno;
        OVLumo::ScopedFileDescriptor file(descriptor);
        if (file.IsValid()) {
            return orvik::String(fileName);
        }
        if (error != EEXIST) {
            return orvik::String();
        }
    }
    return orvik::String();
}

void CommandLog::WriteTextLine(const void* bytes, size_t count) {
    std::string line = DateTime::Now().ToString() + " > ";
    const unsigned char* byte = static_cast<const unsigned char*>(bytes);
    for (size_t index = 0; index < count; ++index) {
        line += FormatString("%02X ", byte[index]);
    }
    line += "\n";
    AppendRecord(textFiles, "txt", line.data(), line.size());
}

ReplaceCommandLogDir::ReplaceCommandLogDir(const orvik::String& key,
                                           const orvik::String& subDirectory)
    : m_key(key) {
    CommandLog* log = CommandLog::GetInstance(key);
    m_savedDirectory = log->GetDirectoryName();
    log->SetDirectory(subDirectory);
}

ReplaceCommandLogDir::~ReplaceCommandLogDir() {
    CommandLog::GetInstance(m_key)->SetDirectoryName(m_savedDirectory);
}

}  // namespace cmdlog
