// The command buffer every printer command travels in.
#include "control/printer_command.h"

namespace OVLumo {

// Builds one command in a byte vector: a constructor seeds it, the Append overloads extend its
// end, and size and data expose the result to the sender. The wait-reply flag travels beside the
// bytes and is never mixed into them.
PrinterCommand::PrinterCommand() : m_waitReply(0) {}

PrinterCommand::PrinterCommand(const std::vector<unsigned char>& bytes)
    : m_bytes(bytes), m_waitReply(0) {}

PrinterCommand::PrinterCommand(const unsigned char* bytes, size_t length)
    : m_bytes(bytes, bytes + length), m_waitReply(0) {}

// The array reference keeps its length, so sizeof gives 6 here, not a pointer's size.
PrinterCommand::PrinterCommand(const unsigned char (&bytes)[6])
    : m_bytes(bytes, bytes + sizeof bytes), m_waitReply(0) {}

PrinterCommand::PrinterCommand(const unsigned char (&bytes)[12])
    : m_bytes(bytes, bytes + sizeof bytes), m_waitReply(0) {}

void PrinterCommand::Append(const unsigned char* first, const unsigned char* last) {
    // The range must not lie inside this command: reserve may move the storage before insert reads
    // it.
    m_bytes.reserve(m_bytes.size() + static_cast<size_t>(last - first));
    m_bytes.insert(m_bytes.end(), first, last);
}

void PrinterCommand::Append(std::vector<unsigned char>::const_iterator first,
                            std::vector<unsigned char>::const_iterator last) {
    m_bytes.reserve(m_bytes.size() + static_cast<size_t>(last - first));
    m_bytes.insert(m_bytes.end(), first, last);
}

void PrinterCommand::Append(int value) {
    // 0x1234 appends 0x34, and -1 appends 0xFF.
    m_bytes.push_back(static_cast<unsigned char>(value & 0xFF));
}

void PrinterCommand::Append(unsigned char value) {
    m_bytes.push_back(value);
}

size_t PrinterCommand::size() const {
    return m_bytes.size();
}

const unsigned char* PrinterCommand::data() const {
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

void PrinterCommand::SetWaitReply(int waitReply) {
    m_waitReply = waitReply != 0 ? 1 : 0;
}

int PrinterCommand::GetWaitReply() const {
    return m_waitReply;
}

}  // namespace OVLumo
