// Small binary file reader and writers over the standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "foundation/ov_ptr.h"

// A binary input file with its size cached at open. Without a stream (the
// allocation failed) every operation reports 0 or does nothing.
class OVLumoFileIn {
public:
    OVLumoFileIn();

    // 1 when the path opened for binary input (the size is then cached), else 0.
    virtual int Open(const char* path);
    // Reads up to count bytes; 1 also at the end of the file, 0 without a stream.
    virtual int Read(char* buffer, size_t count);
    // Bytes the last Read delivered.
    virtual size_t GetReadCount() const;
    virtual bool IsOpen() const;
    virtual void Close();
    // The file's size; leaves the read position at the start. 0 when not open.
    virtual std::uint64_t GetSize();
    // Clears the stream state and moves the read position to offset.
    virtual void Seek(size_t offset);
    // The read position; 0 when not open or when the stream cannot tell.
    virtual std::uint64_t Tell();

private:
    std::uint64_t m_size;
    ovstd::ov_ptr<std::ifstream> m_stream;
};

// A binary output file, truncated at open.
class OVLumoFileOut {
public:
    OVLumoFileOut();

    // Whether the path opened for binary output; 0 without a stream.
    virtual int Open(const char* path);
    // 1 when the bytes went to the stream without error, else 0.
    virtual int Write(const char* bytes, size_t count);
    virtual void Close();

private:
    ovstd::ov_ptr<std::ofstream> m_stream;
};

// The same as OVLumoFileOut under a second name.
class OVLumoFile {
public:
    OVLumoFile();

    virtual int Open(const char* path);
    virtual int Write(const char* bytes, size_t count);
    virtual void Close();

private:
    ovstd::ov_ptr<std::ofstream> m_stream;
};
