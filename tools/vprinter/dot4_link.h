// The printer's side of IEEE 1284.4 on one node: command packets on socket
// 0, the data channel (socket 0x40, "ORVIK-DATA") and the control channel
// (socket 0x02, "ORVIK-CTRL"), credits both ways, and replies cut into
// packets that leave only against the credit the host granted.
#pragma once

#include <picojson.h>

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "tools/vprinter/description.h"
#include "tools/vprinter/fault_plan.h"
#include "tools/vprinter/read_queue.h"

namespace vprinter {

class Dot4Link {
public:
    class Hooks {
    public:
        virtual ~Hooks() = default;
        // Payload of a data packet on an open channel.
        virtual void OnChannelBytes(uint8_t socket, const uint8_t* data, size_t size) = 0;
        // The exit sequence or Exit: the node goes back to plain mode.
        virtual void OnLeavePacketMode() = 0;
        virtual bool InPacketMode() const = 0;
        virtual void Log(const std::string& event, picojson::object fields) = 0;
        virtual Bytes StatusBlock() const = 0;
    };

    Dot4Link(const ChannelLimits& limits, FaultPlan& faults, ReadQueue& reads, Hooks& hooks)
        : limits_(limits), faults_(faults), reads_(reads), hooks_(hooks) {}

    // The enter sequence: every channel closes, the reply 0xC5 is queued.
    void Enter();

    // Consumes the complete packets at the front of inbound; stops early when
    // a packet took the node out of packet mode (the rest stays in inbound).
    void Process(Bytes& inbound);

    // Queues a reply on a channel's socket; it leaves in packets as credit
    // allows. A reply for a channel that is not open is dropped and logged.
    void QueueReply(uint8_t socket, const Message& message);

    // Turns due replies into packets while the host's credit lasts.
    void Pump(Clock::time_point now);

    // When a waiting reply becomes due (only replies that have credit).
    std::optional<Clock::time_point> NextWakeup() const;

    // Forgets every channel (packet mode left).
    void Reset() { channels_.clear(); }

    picojson::value State() const;

private:
    struct Channel {
        unsigned maxHostToPrinter = 0;
        unsigned maxPrinterToHost = 0;
        long hostCredit = 0;     // data packets the host may still send
        long printerCredit = 0;  // data packets the printer may still send
        std::deque<Message> pending;
        bool messageStarted = false;  // the front message has sent a packet
    };

    void HandleCommand(const Bytes& packet);
    void HandleData(const Bytes& packet);
    void Reply(const std::string& name, uint8_t command, uint8_t result, const Bytes& rest);
    uint8_t ResultFor(const std::string& name, uint8_t normal);
    void OpenChannel(const Bytes& packet);
    void CloseChannel(const Bytes& packet);
    void GrantCredit(const Bytes& packet);
    void RequestCredit(const Bytes& packet);
    void GetSocketId(const Bytes& packet);
    void ProtocolError(const std::string& what, const Bytes& packet);

    const ChannelLimits& limits_;
    FaultPlan& faults_;
    ReadQueue& reads_;
    Hooks& hooks_;
    std::map<uint8_t, Channel> channels_;
};

}  // namespace vprinter
