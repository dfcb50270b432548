// cmdlog::CommandLog: the per-printer log of every command sent and reply
// received, as raw bytes in numbered files. It writes only while its
// directory exists, so creating or removing the directory switches it.
#pragma once

#include <map>
#include <mutex>

#include "foundation/ov_ptr.h"
#include "foundation/text.h"

namespace OVLumo {
class PrinterCommand;
}

namespace cmdlog {

// One printer's log. Every operation takes the log's own mutex (a leaf
// lock), so threads that share a printer's log may interleave calls.
class CommandLog {
public:
    // The log of one printer key, writing to "CmdLog". GetInstance is the
    // process's way to a log; a log of its own starts new files.
    explicit CommandLog(const orvik::String& key);
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // The key's log, created on first use; it lives to the end of the
    // process, so the pointer stays valid. Takes the registry mutex (leaf).
    // Raises std::bad_alloc when a new log cannot be made.
    static CommandLog* GetInstance(const orvik::String& key);

    // Appends the command bytes and one byte holding its wait-reply flag.
    // Nothing happens while the directory is missing or when no file opens
    // or is free; nothing is reported.
    void WriteBinary(const OVLumo::PrinterCommand& command);
    // Appends length bytes as they are; nothing for length <= 0.
    void WriteBinary(const void* bytes, int length);
    // Appends the reply bytes before the first ";\f", or all length bytes.
    void WriteBinaryReply(const void* bytes, int length);

    // The same records as one text line each in the directory's "txt" file:
    // date and time, " > ", every byte as two upper-case hex digits and a
    // blank. The command line holds the command bytes only.
    void WriteText(const OVLumo::PrinterCommand& command);
    void WriteText(const void* bytes, int length);
    void WriteTextReply(const void* bytes, int length);

    // Switches to the sub-directory of the log root; a file chosen there
    // earlier stays that directory's file.
    void SetDirectory(const orvik::String& subDirectory);
    // The current directory as a full path.
    orvik::String GetDirectoryName() const;
    void SetDirectoryName(const orvik::String& path);
    // Whether the current directory exists, reached without following a
    // symbolic link (a linked directory leaves the log off).
    bool IsEnabled() const;

private:
    using FileMap = std::map<orvik::String, orvik::String>;

    bool IsEnabledNoLock() const;
    void AppendRecord(FileMap& files, const char* extension, const void* bytes, size_t count);
    const orvik::String& GetCurrentFileNoLock(FileMap& files, const char* extension,
                                              int openedDirectory);
    orvik::String CreateFileNoLock(const char* extension, int openedDirectory) const;
    void WriteTextLine(const void* bytes, size_t count);

    orvik::String name;
    orvik::String directory;
    FileMap binaryFiles;
    FileMap textFiles;
    mutable std::mutex mutex;

    static std::map<orvik::String, ovstd::ov_ptr<CommandLog>> s_instansMap;
    static std::mutex s_instansLock;
};

// Switches a printer's log to a sub-directory for the guard's lifetime and
// then restores the directory it had (files chosen meanwhile stay chosen).
class ReplaceCommandLogDir {
public:
    ReplaceCommandLogDir(const orvik::String& key, const orvik::String& subDirectory);
    ReplaceCommandLogDir(const ReplaceCommandLogDir&) = delete;
    ReplaceCommandLogDir& operator=(const ReplaceCommandLogDir&) = delete;
    virtual ~ReplaceCommandLogDir();

private:
    orvik::String m_key;
    orvik::String m_savedDirectory;
};

}  // namespace cmdlog
