// One network printer: the brain, description, fault plan and byte log of a
// virtual printer, reached through the SNMP agent's pass_persist requests
// and through the print jobs its LPD and raw port take.
#pragma once

#include <picojson.h>

#include <optional>
#include <string>

#include "tools/vprinter/brain.h"
#include "tools/vprinter/byte_log.h"
#include "tools/vprinter/description.h"
#include "tools/vprinter/fault_plan.h"
#include "tools/vprinter/pass_persist.h"
#include "tools/vprinter/remote_stream.h"

namespace vprinter {

class NetworkPrinter {
public:
    // name: how the log names it (its address).
    NetworkPrinter(std::string name, PrinterDescription description, ByteLog& log);

    struct AgentAnswer {
        std::string text;
        Clock::time_point readyAt;  // later than now under the delay fault
    };

    // The answer to one agent request. The agent stalls until it comes, so a
    // silence fault holds it back ("ms", default 6000) rather than dropping it.
    AgentAnswer AnswerAgent(const PassPersistRequest& request);

    // Job bytes from the LPD or the raw port (via "lpd" or "raw"): the
    // commands of remote-mode blocks take effect; replies have no way back.
    void TakeJobBytes(RemoteStream& stream, const uint8_t* data, size_t size, const char* via);

    // The first fault of mode for target that is due now (counted).
    std::optional<FaultRule> TakeFault(const std::string& mode, const std::string& target) {
        return faults_.Take(mode, target);
    }
    void AddFault(const FaultRule& rule);
    void ClearFaults() { faults_.Clear(); }

    // Replaces top-level description keys; throws std::invalid_argument.
    void Update(const picojson::object& changes);

    picojson::value State() const;
    const PrinterDescription& Description() const { return description_; }
    const std::string& Name() const { return name_; }

    void Log(const std::string& event, picojson::object fields);

private:
    // The command's reply as faults shape it; empty for commands the printer
    // only acts on.
    std::optional<Message> Run(const Command& command, const char* via);
    AgentAnswer AnswerObject(const PassPersistRequest& request);

    std::string name_;
    PrinterDescription description_;
    ByteLog& log_;
    FaultPlan faults_;
};

}  // namespace vprinter
