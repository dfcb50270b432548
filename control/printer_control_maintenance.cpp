// Maintenance operations of the base control object: the nozzle-check job,
// head cleaning, ink circulation, the cleaning-value query, preheating and
// the buzzer.
#include <vector>

#include "control/json_numbers.h"
#include "control/media_reply_parsers.h"
#include "control/printer_control.h"
#include "control/result_code.h"
#include "formats/status_reply.h"

namespace OVLumo {

namespace {

using Bytes = std::vector<unsigned char>;

const int kReplySize = 1024;
// Library send modes for the next USB send.
const int kModeRemoteNoReply = 1;
// NozzleCheck sets this mode, while head cleaning and ink circulation set the other one. Each sets
// it directly before its Send, since the mode applies to the next send.
const int kModeRawJob = 2;
const int kInkCirculationColor = 16;
const char kStrengthKey[] = "Strength";
const char kNozzlesKey[] = "Nozzles";

const Bytes kEnterRemote = {0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00,
                            'R',  'E',  'M',  'O',  'T',  'E',  '1'};
const Bytes kExitRemote = {0x1B, 0x00, 0x00, 0x00};
const Bytes kPrintEnd = {0x0D, 0x0A, 0x0C, 0x1B, 0x40};
// The third and fourth bytes of a command give the count of the bytes after them, low byte first.
// Here 0x10 covers three zeros, the 12 characters of the name and the closing zero, so a changed
// name needs a new count.
const Bytes kJobStart = {'J', 'S', 0x10, 0x00, 0x00, 0x00, 0x00, 'N', 'o', 'z',
                         'z', 'l', 'e',  ' ',  'C',  'h',  'e',  'c', 'k', 0x00};
const Bytes kJobEnd = {'J', 'E', 0x01, 0x00, 0x00};

void Append(PrinterCommand& command, const Bytes& bytes) {
    command.Append(bytes.begin(), bytes.end());
}

// The check itself, as a job that prints and returns to remote mode: the
// print setting, the pattern, leaving remote mode, the print end, entering
// again and the job end.
void AppendNozzleCheckJob(PrinterCommand& job, unsigned char printSetting, int pattern) {
    // The first commands are remote commands, yet nothing here enters remote mode before them;
    // that is left to whoever sends the job. The job end is a remote command too, which is why the
    // mode is entered again after the print end.
    Append(job, kJobStart);
    Append(job, Bytes{'P', 'P', 0x03, 0x00, 0x00, printSetting, 0x00});
    Append(job, Bytes{'N', 'C', 0x02, 0x00, 0x00});
    job.Append(pattern);
    Append(job, kExitRemote);
    Append(job, kPrintEnd);
    Append(job, kEnterRemote);
    Append(job, kJobEnd);
}

// Keeps the low 8 bits of the sum: 0x20 and 3 give 0x23, and 0xC0 and -1 give 0xBF.
unsigned char LowByteOfSum(int a, int b) {
    return static_cast<unsigned char>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}

// Each accepted target has its low four bits clear, so a type from 0 to 15 can be added without
// changing the target part of the byte.
bool IsCleaningTarget(int target) {
    return target == 0x00 || target == 0x10 || target == 0x20 || target == 0xC0;
}

}  // namespace

long PrinterControl::NozzleCheck(int pattern) {
    PrinterCommand job;
    AppendNozzleCheckJob(job, 0x03, pattern);
    library.SetMode(kModeRawJob);
    return Send(job);
}

long PrinterControl::PrintNozzleCheck(int pattern) {
    // A job that frames itself; nothing in the system sends it.
    PrinterCommand job;
    Append(job, kEnterRemote);
    AppendNozzleCheckJob(job, 0x01, pattern);
    Append(job, kExitRemote);
    return RESULT_NOT_SENT;
}

long PrinterControl::HeadCleaning(int target, int type) {
    if (!IsCleaningTarget(target)) {
        return RESULT_INVALID_PARAMETER;
    }
    PrinterCommand command(Bytes{'C', 'H', 0x02, 0x00, 0x00});
    // The type is the caller's: summed without signed overflow, whose low
    // 8 bits are those of the sum.
    command.Append(LowByteOfSum(target, type));
    command.SetWaitReply(GetWaitReplyFlag());
    library.SetMode(kModeRemoteNoReply);
    return Send(command);
}

long PrinterControl::MultipleHeadCleaning(const picojson::object& settings) {
    const double strengthValue = RequireJsonNumber(settings, kStrengthKey);
    const auto nozzles = settings.find(kNozzlesKey);
    if (nozzles == settings.end()) {
        throw std::runtime_error(std::string("missing key ") + kNozzlesKey);
    }
    // picojson's get throws when the value is not an array, as it does below for a row that is not
    // a number, so callers must expect exceptions besides result codes.
    const picojson::array& rows = nozzles->second.get<picojson::array>();
    int strength = 0;
    if (!TruncateToInt(strengthValue, strength)) {
        return RESULT_INVALID_PARAMETER;
    }
    // Only the low byte is judged and sent: 258 becomes 2 and is accepted, while 256 becomes 0 and
    // is refused.
    strength &= 0xFF;
    if (strength < 1 || strength > 3) {
        return RESULT_INVALID_PARAMETER;
    }
    unsigned int mask = 0;
    for (const picojson::value& row : rows) {
        int number = 0;
        if (!TruncateToInt(row.get<double>(), number)) {
            return RESULT_INVALID_PARAMETER;
        }
        // The low byte is read as signed, so 200 becomes -56 and is refused, and 259 becomes 3 and
        // is accepted. The range test also keeps the shift below within 16 bits.
        const signed char cut = static_cast<signed char>(number & 0xFF);
        if (cut < 0 || cut > 15) {
            return RESULT_INVALID_PARAMETER;
        }
        // One bit for each number, so duplicates change nothing and an empty array gives 0. Rows
        // 0, 3 and 9 give 0x0209, sent as 0x09 and then 0x02.
        mask |= 1u << cut;
    }
    PrinterCommand command(Bytes{'C', 'H', 0x04, 0x00, 0x00});
    command.Append(strength);
    command.Append(static_cast<int>(mask & 0xFF));
    command.Append(static_cast<int>(mask >> 8));
    command.SetWaitReply(GetWaitReplyFlag());
    library.SetMode(kModeRemoteNoReply);
    return Send(command);
}

long PrinterControl::CirculateInkCartridge() {
    // Without a connection the status read would fail for want of it.
    if (!open) {
        return GetNotOpenError();
    }
    StatusReply reply;
    // Asks the library directly instead of the virtual GetStatus, so the further queries a family
    // adds to its status are not made here.
    if (!library.GetStatus(reply)) {
        return RESULT_NO_REPLY;
    }
    std::vector<InkInfo_t> inks;
    // The count is tested first, so that inks[0] is not read from an empty list. Without any ink
    // entry the command is still sent.
    if (reply.GetInkInfo(inks) > 0 && inks[0].color == kInkCirculationColor) {
        return RESULT_INVALID_PARAMETER;
    }
    PrinterCommand command(Bytes{'C', 'H', 0x02, 0x00, 0x00, 0x80});
    command.SetWaitReply(GetWaitReplyFlag());
    library.SetMode(kModeRemoteNoReply);
    return Send(command);
}

long PrinterControl::GetCleaningValue(int id, int& value) {
    PrinterCommand command(Bytes{'c', 'h', 0x03, 0x00, 0x01, 0x80});
    command.Append(id);
    Bytes reply(kReplySize, 0);
    SendReceiveRaw(command, reply.data(), kReplySize);
    // The result is the parser's alone. It gets the whole buffer, which was zeroed before the
    // exchange, and the id that was asked for.
    return ParseCleaningValue(reply.data(), reply.size(), id, value);
}

long PrinterControl::PreheatHeater() {
    PrinterCommand command(Bytes{'E', 'X', 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x39, 0x00});
    command.SetWaitReply(GetWaitReplyFlag());
    return Send(command);
}

long PrinterControl::SetBuzzer(bool on) {
    PrinterCommand command(Bytes{'E', 'X', 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02});
    // The flag is inverted: 0 turns the buzzer on and 1 turns it off.
    command.Append(on ? 0x00 : 0x01);
    command.SetWaitReply(GetWaitReplyFlag());
    return Send(command);
}

long PrinterControl::SetPaperFeedCorrection(int, int, int) {
    return RESULT_NOT_SUPPORTED;
}

}  // namespace OVLumo
