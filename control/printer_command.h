// OVLumo::PrinterCommand: one printer command as the bridge sends it, the
// command bytes and whether the sender waits for the printer's reply.
#pragma once

#include <cstddef>
#include <vector>

namespace OVLumo {

class PrinterCommand {
public:
    // Every constructor leaves the wait-reply flag 0.
    PrinterCommand();
    explicit PrinterCommand(const std::vector<unsigned char>& bytes);
    PrinterCommand(const unsigned char* bytes, size_t length);
    explicit PrinterCommand(const unsigned char (&bytes)[6]);
    explicit PrinterCommand(const unsigned char (&bytes)[12]);
    PrinterCommand(const PrinterCommand& other) = default;
    PrinterCommand& operator=(const PrinterCommand& other) = default;

    // Appends the bytes of [first, last).
    void Append(const unsigned char* first, const unsigned char* last);
    void Append(std::vector<unsigned char>::const_iterator first,
                std::vector<unsigned char>::const_iterator last);
    // Appends the value's low 8 bits as one byte.
    void Append(int value);
    void Append(unsigned char value);

    size_t size() const;
    // The first command byte; null for an empty command.
    const unsigned char* data() const;

    // Any nonzero value is stored as 1: the log writes the flag as one byte
    // of 0 or 1.
    void SetWaitReply(int waitReply);
    int GetWaitReply() const;

private:
    std::vector<unsigned char> m_bytes;
    int m_waitReply;
};

}  // namespace OVLumo
