// The scripted IEEE 1284.4 printer.
#include "comm/lib/tests/fake_dot4_printer.h"

#include <algorithm>
#include <string>

namespace commfakes {

namespace {

// Plays the printer's side of an IEEE 1284.4 link entirely inside the host's write calls, with no
// thread of its own. Written bytes are gathered into packets; those on socket 0 are answered as
// commands, the others go to the onData handler. Command replies enter the device's read queue
// directly, while channel data is cut into packets and held until the host's credit lets it go.
// Opening a channel sets its packet size and clears its credit, and a credit command adds to the
// credit and releases held packets.
unsigned int U16(const Bytes& bytes, size_t offset) {
    return static_cast<unsigned int>(bytes[offset]) << 8 | bytes[offset + 1];
}

void PutU16(Bytes& out, unsigned int value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

}  // namespace

Bytes Dot4Packet(unsigned char socket, const Bytes& payload, unsigned char credit,
                 unsigned char control) {
    Bytes packet = {socket, socket};
    // The length covers the 6 header bytes: a 3-byte payload gives 9, written as 00 09.
    PutU16(packet, static_cast<unsigned int>(payload.size() + 6));
    packet.push_back(credit);
    packet.push_back(control);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes Dot4Reply(unsigned char command, unsigned char result, const Bytes& fields) {
    Bytes payload = {command, result};
    payload.insert(payload.end(), fields.begin(), fields.end());
    return Dot4Packet(0, payload);
}

FakeDot4Printer::FakeDot4Printer(FakeDevice& device) : m_device(device) {
    // The handler captures this, so the printer must not move, and the device must outlive it
    // because the destructor clears the handler there.
    m_device.onWrite = [this](const Bytes& bytes) { OnWrite(bytes); };
}

FakeDot4Printer::~FakeDot4Printer() {
    m_device.onWrite = nullptr;
}

int FakeDot4Printer::Count(unsigned char command) const {
    // Byte 6 is the first after the header, where a socket 0 packet carries its command.
    return static_cast<int>(std::count_if(
        packets.begin(), packets.end(),
        [command](const Bytes& p) { return p[0] == 0 && p.size() > 6 && p[6] == command; }));
}

// Packet borders need not match write borders. A partial packet waits in m_partial for later
// writes, and one write holding two packets has both handled in order. A length field below 6
// stops the loop and leaves the bytes where they are.
void FakeDot4Printer::OnWrite(const Bytes& bytes) {
    m_partial.insert(m_partial.end(), bytes.begin(), bytes.end());
    // The enter sequence reads as a 27-byte packet on socket 0.
    while (m_partial.size() >= 4 && U16(m_partial, 2) >= 6 &&
           m_partial.size() >= U16(m_partial, 2)) {
        size_t length = U16(m_partial, 2);
        Bytes packet(m_partial.begin(), m_partial.begin() + static_cast<long>(length));
        m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<long>(length));
        // Stored before it is handled, so a callback that looks at packets or calls Count sees the
        // packet that triggered it.
        packets.push_back(packet);
        HandlePacket(packet);
    }
}

void FakeDot4Printer::HandlePacket(const Bytes& packet) {
    if (packet[0] == 0) {
        HandleCommand(packet);
        return;
    }
    unsigned char socket = packet[0];
    Bytes payload(packet.begin() + 6, packet.end());
    data[socket].push_back(payload);
    if (onData) {
        Bytes answer = onData(socket, payload);
        if (!answer.empty()) {
            Send(socket, answer);
        }
    }
}

// A scripted reply wins even over a command listed in silent, and each one is used once. Only the
// bytes sent change: the credit and size bookkeeping in HandleCommand happens whatever goes out
// here.
void FakeDot4Printer::Answer(unsigned char command, const Bytes& reply) {
    auto scripted = scriptedReplies.find(command);
    if (scripted != scriptedReplies.end() && !scripted->second.empty()) {
        m_device.QueueRead(scripted->second.front());
        scripted->second.pop_front();
        return;
    }
    if (silent.count(command) == 0) {
        m_device.QueueRead(reply);
    }
}

void FakeDot4Printer::HandleCommand(const Bytes& packet) {
    unsigned char command = packet[6];
    // The enter sequence is answered apart from the commands and returns early, so onCommand is
    // not called for it.
    if (command == 'Q') {
        Answer(command, Dot4Reply(0xC5, enterResult));
        return;
    }
    Bytes fields(packet.begin() + 7, packet.end());
    switch (command) {
        case 0x00:
            Answer(command, Dot4Reply(0x80, initResult, {0x10}));
            break;
        case 0x09: {
            std::string name(fields.begin(), fields.end());
            // The socket number depends on the name alone: "ORVIK-DATA" gets 0x40, any other name
            // 0x02. The name is repeated after it in the reply.
            Bytes reply = {static_cast<unsigned char>(name == "ORVIK-DATA" ? 0x40 : 0x02)};
            reply.insert(reply.end(), fields.begin(), fields.end());
            Answer(command, Dot4Reply(0x89, getSocketIdResult, reply));
            break;
        }
        case 0x01: {
            unsigned char result = 0;
            if (!openChannelResults.empty()) {
                result = openChannelResults.front();
                openChannelResults.pop_front();
            }
            // A negative setting echoes the host's offer, read from bytes 2 and 3 for this size
            // and 4 and 5 for the next.
            unsigned int send =
                answerSendSize >= 0 ? static_cast<unsigned int>(answerSendSize) : U16(fields, 2);
            unsigned int receive = answerReceiveSize >= 0
                                       ? static_cast<unsigned int>(answerReceiveSize)
                                       : U16(fields, 4);
            // A refused open leaves the socket's earlier size and credit alone; a successful one
            // starts again from zero credit.
            if (result == 0) {
                m_receiveSize[fields[0]] = static_cast<int>(receive);
                m_hostCredit[fields[0]] = 0;
            }
            Bytes reply = {fields[0], fields[1]};
            PutU16(reply, send);
            PutU16(reply, receive);
            PutU16(reply, static_cast<unsigned int>(openCredit));
            Answer(command, Dot4Reply(0x81, result, reply));
            break;
        }
        case 0x02:
            Answer(command, Dot4Reply(0x82, closeChannelResult, {fields[0], fields[1]}));
            break;
        case 0x03:
            Answer(command, Dot4Reply(0x83, creditResult, {fields[0], fields[1]}));
            // Added after the reply is queued, so the host reads the credit reply ahead of the
            // data it releases. With three packets held and no credit left, a credit of 2 sends
            // two and keeps one.
            m_hostCredit[fields[0]] += static_cast<int>(U16(fields, 2));
            Flush(fields[0]);
            break;
        case 0x04: {
            int grant = defaultGrant;
            if (!creditGrants.empty()) {
                grant = creditGrants.front();
                creditGrants.pop_front();
            }
            Bytes reply = {fields[0], fields[1]};
            PutU16(reply, static_cast<unsigned int>(grant));
            Answer(command, Dot4Reply(0x84, 0, reply));
            break;
        }
        // Unknown commands get no answer but still reach onCommand.
        default:
            break;
    }
    if (onCommand) {
        onCommand(command);
    }
}

void FakeDot4Printer::Send(unsigned char socket, const Bytes& payload) {
    int size = m_receiveSize.count(socket) != 0 ? m_receiveSize[socket] : 512;
    // The channel size includes the 6-byte header: at 512 a packet carries 506 bytes, so 1000
    // bytes go out as 506 and 494. The minimum of 1 keeps the loop advancing when the size is 6 or
    // less. An empty payload sends nothing.
    size_t chunk = static_cast<size_t>(std::max(size - 6, 1));
    for (size_t offset = 0; offset < payload.size(); offset += chunk) {
        size_t end = std::min(payload.size(), offset + chunk);
        m_held[socket].push_back(
            Dot4Packet(socket, Bytes(payload.begin() + static_cast<long>(offset),
                                     payload.begin() + static_cast<long>(end))));
    }
    Flush(socket);
}

void FakeDot4Printer::Flush(unsigned char socket) {
    std::deque<Bytes>& held = m_held[socket];
    // A socket without an entry starts at zero credit, so its data waits for the host. With
    // honourCredit off the count is still lowered and can go negative.
    while (!held.empty() && (!honourCredit || m_hostCredit[socket] > 0)) {
        m_device.QueueRead(held.front());
        held.pop_front();
        m_hostCredit[socket] -= 1;
    }
}

}  // namespace commfakes
