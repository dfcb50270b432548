// Feeds arbitrary bytes as a status reply (length word first) to both holders
// and runs every reader, the copy and the comparison over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/status_reply.h"
#include "formats/status_reply_light.h"

namespace {

// Drives the status reply holders with the raw input and throws most results away, since what
// counts is that each call returns on whatever bytes come in. The entry point loads a full holder,
// adds an error list and a region, and hands it to ReadEverything. It then copies the holder and
// aborts unless the copy compares equal and reports the same status. Last, a light holder is
// loaded from the raw bytes and again from the full holder. The holders are locals, so an input
// starts with fresh ones.
void ReadEverything(const StatusReply& reply) {
    std::string text;
    std::vector<int> codes;
    std::vector<double> numbers;
    std::vector<InkInfo_t> inks;
    std::vector<RemainInfo_t> tanks;
    std::vector<RemainInfo_t> parts;
    std::vector<HeaterInfo_t> heaters;
    std::vector<unsigned char> bytes;
    CleaningInfo_t cleaning;
    int first = 0;
    int second = 0;
    unsigned short word = 0;
    unsigned char byte = 0;

    reply.GetStatus();
    reply.GetError();
    reply.GetSerialNumber(text);
    reply.IsIdle();
    reply.IsError();
    reply.GetState();
    reply.GetWarnings(codes);
    reply.GetWarnings(numbers);
    reply.GetInkCount();
    reply.GetInkInfo(inks);
    // Takes the colours GetInkInfo has just stored, so it must stay behind that call.
    for (const InkInfo_t& ink : inks) {
        reply.ConvertInkColor(ink.color);
    }
    reply.GetMtRemain(tanks);
    reply.GetMainteParts(parts);
    reply.GetHeaterInfo(first, heaters);
    reply.GetPaperRemain(first, second);
    reply.GetMediaAmountUsed(first, second);
    reply.GetPaperPath(first, second);
    reply.GetPaperType(first, second);
    reply.GetPaperWidth();
    reply.GetOperationTime();
    reply.GetReplaceCartInfo(word);
    reply.GetCancelCode();
    reply.GetInkSelect();
    reply.GetJobName(text);
    reply.HasJobName();
    reply.IsJobName("job");
    reply.GetJobNameField(bytes);
    reply.IsPWEnabled();
    reply.GetHeadMode();
    reply.IsBlowerEnabled();
    // The pairs passed are (0, 0), (1, 3), (2, 6) and (3, 9).
    for (int index = 0; index <= 3; ++index) {
        reply.GetPrinterInfo2Bit(index, index * 3);
    }
    reply.GetCleaningInfo(cleaning);
    // A field code is one byte, so 0 to 255 covers present and absent fields alike. The counter is
    // an int because an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        reply.GetFieldByte(code, byte);
        reply.GetFieldWord(code, word);
        reply.GetFieldValues(code, codes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cast changes the type alone: size stays a count of bytes, which is what SetReply takes.
    const unsigned short* reply = reinterpret_cast<const unsigned short*>(data);

    StatusReply full;
    // The result is not checked. When the announced length does not fit, the readers below run
    // over a holder without fields. Input 03 00 01 01 04 announces three bytes and gives field 1
    // the value 4.
    full.SetReply(reply, size);
    // Error lists steer the state and the unit-state flags.
    full.SetAllErrors(size > 0 ? std::vector<int>{data[size - 1]} : std::vector<int>{});
    full.SetRegion("03");
    ReadEverything(full);

    StatusReply copy;
    copy.CopyFrom(full);
    // An abort is how the fuzzer learns of a broken rule that causes no crash by itself.
    if (!copy.IsEqual(full) || copy.GetStatus() != full.GetStatus()) {
        std::abort();
    }
    // Byte 4 becomes the top byte of the time, so 01 gives 16777216. This comes after the equality
    // check, which must see the copy unchanged.
    copy.SetCleaningNoticeTime(size > 4 ? static_cast<int>(data[4]) << 24 : 0);
    full.IsDifferent(copy);

    StatusReplyLight light;
    light.SetReply(reply, size);
    std::string serial;
    light.GetStatus();
    light.GetError();
    light.GetSerialNumber(serial);
    light.SetReply(full);
    light.GetStatus();
    return 0;
}
