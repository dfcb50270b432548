// OVLumoFileIn, OVLumoFileOut and OVLumoFile.
#include "foundation/lumo_file.h"

#include <new>

// Reads and writes binary files through standard streams on the heap, reporting success as 1 and
// failure as 0. The constructors allocate without throwing, so an object can exist with a null
// stream, and the methods test for that before they use it. The reader's calls share one position
// and one error state: reading moves the position on, measuring the size puts it back to the
// start. Both writer classes pass their own stream to the same three helpers.
OVLumoFileIn::OVLumoFileIn() : m_size(0), m_stream(new (std::nothrow) std::ifstream) {}

int OVLumoFileIn::Open(const char* path) {
    if (!m_stream) {
        return 0;
    }
    m_stream->open(path, std::ios_base::in | std::ios_base::binary);
    if (!m_stream->is_open()) {
        return 0;
    }
    m_size = GetSize();
    return 1;
}

int OVLumoFileIn::Read(char* buffer, size_t count) {
    if (!m_stream) {
        return 0;
    }
    // Reads of 4 from a 10-byte file leave counts of 4, 4 and 2 for GetReadCount. The short one
    // also sets the fail state, so a further Read delivers 0 bytes until Seek or GetSize clears
    // it.
    m_stream->read(buffer, static_cast<std::streamsize>(count));
    return 1;
}

size_t OVLumoFileIn::GetReadCount() const {
    return m_stream ? static_cast<size_t>(m_stream->gcount()) : 0;
}

bool OVLumoFileIn::IsOpen() const {
    return m_stream && m_stream->is_open();
}

void OVLumoFileIn::Close() {
    if (IsOpen()) {
        m_stream->close();
    }
}

std::uint64_t OVLumoFileIn::GetSize() {
    if (!IsOpen()) {
        return 0;
    }
    // A read that reached the end leaves the stream failed, and a failed
    // stream neither seeks nor tells.
    m_stream->clear();
    m_stream->seekg(0, std::ios_base::end);
    const std::streamoff end = m_stream->tellg();
    m_stream->clear();
    m_stream->seekg(0, std::ios_base::beg);
    const std::streamoff start = m_stream->tellg();
    // A failed tellg gives -1, so an end that could not be found comes out as size 0.
    return end > start ? static_cast<std::uint64_t>(end - start) : 0;
}

void OVLumoFileIn::Seek(size_t offset) {
    if (IsOpen()) {
        m_stream->clear();
        m_stream->seekg(static_cast<std::streamoff>(offset), std::ios_base::beg);
    }
}

std::uint64_t OVLumoFileIn::Tell() {
    if (!IsOpen()) {
        return 0;
    }
    // After a read that ran past the end this is -1, and Tell reports 0, not the file's length.
    const std::streamoff position = m_stream->tellg();
    return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

namespace {

int OpenForWriting(std::ofstream* stream, const char* path) {
    if (stream == nullptr) {
        return 0;
    }
    stream->open(path, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    return stream->is_open() ? 1 : 0;
}

int WriteBytes(std::ofstream* stream, const char* bytes, size_t count) {
    if (stream == nullptr) {
        return 0;
    }
    stream->write(bytes, static_cast<std::streamsize>(count));
    // The stream buffers, so 1 can mean that the bytes are still in memory.
    return stream->good() ? 1 : 0;
}

void CloseIfOpen(std::ofstream* stream) {
    if (stream != nullptr && stream->is_open()) {
        stream->close();
    }
}

}  // namespace

OVLumoFileOut::OVLumoFileOut() : m_stream(new (std::nothrow) std::ofstream) {}
int OVLumoFileOut::Open(const char* path) {
    return OpenForWriting(m_stream, path);
}
int OVLumoFileOut::Write(const char* bytes, size_t count) {
    return WriteBytes(m_stream, bytes, count);
}
void OVLumoFileOut::Close() {
    CloseIfOpen(m_stream);
}

OVLumoFile::OVLumoFile() : m_stream(new (std::nothrow) std::ofstream) {}
int OVLumoFile::Open(const char* path) {
    return OpenForWriting(m_stream, path);
}
int OVLumoFile::Write(const char* bytes, size_t count) {
    return WriteBytes(m_stream, bytes, count);
}
void OVLumoFile::Close() {
    CloseIfOpen(m_stream);
}
