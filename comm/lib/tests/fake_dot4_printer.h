// A scripted IEEE 1284.4 printer on a FakeDevice: it answers the host's
// requests as it writes them (replies go into the device's read queue, one
// packet a chunk) and passes channel data to a handler whose answer it sends
// back on the same channel, as far as the host's credit allows.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "comm/lib/tests/fake_device.h"

namespace commfakes {

// A packet with header: PSID = SSID = socket, big-endian length, credit,
// control.
Bytes Dot4Packet(unsigned char socket, const Bytes& payload, unsigned char credit = 0,
                 unsigned char control = 0);
// A reply on socket 0: command byte, result byte, further fields.
Bytes Dot4Reply(unsigned char command, unsigned char result, const Bytes& fields = {});

class FakeDot4Printer {
public:
    explicit FakeDot4Printer(FakeDevice& device);
    ~FakeDot4Printer();
    FakeDot4Printer(const FakeDot4Printer&) = delete;
    FakeDot4Printer& operator=(const FakeDot4Printer&) = delete;

    // Result bytes of the replies.
    unsigned char enterResult = 0;
    unsigned char initResult = 0;
    unsigned char getSocketIdResult = 0;
    unsigned char closeChannelResult = 0;
    unsigned char creditResult = 0;
    std::deque<unsigned char> openChannelResults;  // then 0
    // Packet sizes (host to printer, printer to host) and send credit that
    // OpenChannel answers; by default the sizes the host offered.
    int answerSendSize = -1;
    int answerReceiveSize = -1;
    int openCredit = 1;
    // Credit granted per CreditRequest, in order; then defaultGrant.
    std::deque<int> creditGrants;
    int defaultGrant = 1;
    // Requests (by command byte) that get no answer, and raw replies that
    // replace the next answer to a command.
    std::set<unsigned char> silent;
    std::map<unsigned char, std::deque<Bytes>> scriptedReplies;
    // Sends data only with credit from the host (true) or whenever it likes.
    bool honourCredit = true;
    // Called after the printer answered a request (by command byte).
    std::function<void(unsigned char command)> onCommand;
    // Answers a data packet's payload on its socket; empty: no answer.
    std::function<Bytes(unsigned char socket, const Bytes& payload)> onData;

    // Every packet the host wrote, and the payloads it sent per socket.
    std::vector<Bytes> packets;
    std::map<unsigned char, std::vector<Bytes>> data;
    int Count(unsigned char command) const;

    // Sends payload on the socket in packets of the channel's size.
    void Send(unsigned char socket, const Bytes& payload);
    // Queues bytes as one read, whatever they are.
    void SendRaw(const Bytes& bytes) { m_device.QueueRead(bytes); }

private:
    void OnWrite(const Bytes& bytes);
    void HandlePacket(const Bytes& packet);
    void HandleCommand(const Bytes& packet);
    void Answer(unsigned char command, const Bytes& reply);
    void Flush(unsigned char socket);

    FakeDevice& m_device;
    Bytes m_partial;
    std::map<unsigned char, int> m_hostCredit;
    std::map<unsigned char, int> m_receiveSize;
    std::map<unsigned char, std::deque<Bytes>> m_held;
};

}  // namespace commfakes
