// OVLumo::PrinterCommand: one printer command as the bridge sends it, the
// command bytes and whether the sender waits for the printer's reply.
// Header-only, so printer control and the bridge share it without either
// library linking the other.
#pragma once

#include <cstddef>
#include <vector>

namespace OVLumo {

class PrinterCommand {
public:
    // Every constructor leaves the wait-reply flag 0.
    PrinterCommand() : m_waitReply(0) {}
    explicit PrinterCommand(const std::vector<unsigned char>& bytes)
        : m_bytes(bytes), m_waitReply(0) {}
    PrinterCommand(const unsigned char* bytes, size_t length)
        : m_bytes(bytes, bytes + length), m_waitReply(0) {}
    explicit PrinterCommand(const unsigned char (&bytes)[6])
        : m_bytes(bytes, bytes + sizeof bytes), m_waitReply(0) {}
    explicit PrinterCommand(const unsigned char (&bytes)[12])
        : m_bytes(bytes, bytes + sizeof bytes), m_waitReply(0) {}
    PrinterCommand(const PrinterCommand& other) = default;
    PrinterCommand& operator=(const PrinterCommand& other) = default;

    // Appends the bytes of [first, last).
    void Append(const unsigned char* first, const unsigned char* last) {
        m_bytes.insert(m_bytes.end(), first, last);
    }
    void Append(std::vector<unsigned char>::const_iterator first,
                std::vector<unsigned char>::const_iterator last) {
        m_bytes.insert(m_bytes.end(), first, last);
    }
    // Appends the value's low 8 bits as one byte.
    void Append(int value) { m_bytes.push_back(static_cast<unsigned char>(value & 0xFF)); }
    void Append(unsigned char value) { m_bytes.push_back(value); }

    size_t size() const { return m_bytes.size(); }
    // The first command byte; null for an empty command.
    const unsigned char* data() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }

    // Any nonzero value is stored as 1: the log writes the flag as one byte
    // of 0 or 1.
    void SetWaitReply(int waitReply) { m_waitReply = waitReply != 0 ? 1 : 0; }
    int GetWaitReply() const { return m_waitReply; }

private:
    std::vector<unsigned char> m_bytes;
    int m_waitReply;
};

}  // namespace OVLumo
