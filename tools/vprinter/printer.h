// One attached virtual USB printer: its node's opens, ioctls, reads and
// writes, the plain and the IEEE 1284.4 packet mode, the command protocol
// and the fault modes that bend them.
#pragma once

#include <picojson.h>

#include <map>
#include <optional>
#include <string>

#include "tools/vprinter/brain.h"
#include "tools/vprinter/byte_log.h"
#include "tools/vprinter/description.h"
#include "tools/vprinter/dot4_link.h"
#include "tools/vprinter/fault_plan.h"
#include "tools/vprinter/read_queue.h"
#include "tools/vprinter/remote_stream.h"

namespace vprinter {

class Printer : private Dot4Link::Hooks {
public:
    Printer(int node, PrinterDescription description, ByteLog& log);

    int Node() const { return node_; }

    // 0, EBUSY (held by another opener or the busy fault) or the unplug error.
    int Open(int flags);
    void Close();

    // 0 with out filled (at most outSize bytes), or an errno value.
    int Ioctl(unsigned request, size_t outSize, Bytes& out);

    // 0 when all bytes were taken, EAGAIN under write_stall, or the unplug error.
    int Write(const uint8_t* data, size_t size);

    // 0 with bytes, EAGAIN when nothing is due, or the unplug error. A repeated
    // attempt for a waiting read passes logEmpty false to keep the log short.
    int Read(size_t size, Bytes& out, bool logEmpty);

    // When a reply that a read could take becomes due.
    std::optional<Clock::time_point> NextWakeup() const;

    // The node disappears; operations on open handles answer error.
    void Unplug(int error);
    bool IsGone() const { return gone_; }
    int GoneError() const { return goneError_; }

    void AddFault(const FaultRule& rule);
    void ClearFaults() { faults_.Clear(); }

    // Replaces the description's top-level keys given in changes; throws
    // std::invalid_argument (nothing changes then).
    void Update(const picojson::object& changes);

    picojson::value State() const;

private:
    enum class Mode { kPlain, kPacket };

    void ProcessInbound();
    void ProcessPlain();
    void LogJobCommand(Channel channel, const Token& token);
    void LogChannelBytes(uint8_t socket, const uint8_t* data, size_t size);
    void HandleCommand(const Command& command);
    void Deliver(Channel channel, Message message);
    void Log(const std::string& event, picojson::object fields) override;
    void OnChannelBytes(uint8_t socket, const uint8_t* data, size_t size) override;
    void OnLeavePacketMode() override;
    bool InPacketMode() const override { return mode_ == Mode::kPacket; }
    Bytes StatusBlock() const override { return StatusReply(description_).bytes; }
    void EnterPacketMode();
    void SoftReset();

    int node_;
    PrinterDescription description_;
    ByteLog& log_;
    FaultPlan faults_;
    // Replies held by the join fault, by channel, until the next one.
    std::map<Channel, Message> joined_;
    ReadQueue reads_;
    Dot4Link dot4_;
    Mode mode_ = Mode::kPlain;
    Bytes inbound_;  // node bytes not yet taken apart
    RemoteStream plain_;
    RemoteStream dataStream_;
    RemoteStream controlStream_{true};
    int openCount_ = 0;
    bool gone_ = false;
    int goneError_ = 0;
};

}  // namespace vprinter
