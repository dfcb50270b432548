/*
 * Queries the ink slots, turns stored slots into JSON and sends the reset of the media amount.
 * ReadInkSlots parses the raw reply, converts the colours and stores the result in a StatusReply;
 * WriteInkSlotJSON later takes it from there without touching the printer. The reset shares no
 * state with these two.
 */
#include "control/ink_slot_status.h"

#include <cstdint>
#include <vector>

#include "control/family_reply_parsers.h"
#include "control/result_code.h"
#include "formats/status_reply.h"

namespace inkslots {

namespace {

const int kReplySize = 1024;

picojson::value Number(double value) {
    return picojson::value(value);
}

}  // namespace

long ReadInkSlots(OVLumo::PrinterControl& control, StatusReply& reply,
                  const std::function<unsigned char(unsigned char)>& convertColor) {
    // The 05 00 after the letters equals the number of bytes that follow it, so a longer query
    // needs another value there.
    const OVLumo::PrinterCommand query(
        std::vector<unsigned char>{'e', 'x', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x47});
    std::vector<unsigned char> bytes(kReplySize, 0);
    // A failed exchange leaves the buffer zeroed, which the parser refuses.
    control.SendReceiveRaw(query, bytes.data(), kReplySize);
    InkSlotInfo slots;
    const long result = OVLumo::ParseInkSlotReply(bytes.data(), bytes.size(), slots);
    if (result != OVLumo::RESULT_SUCCESS) {
        return result;
    }
    // The slots are changed in place before they are stored, so WriteInkSlotJSON must not convert
    // the colours again.
    for (InkSlotInfo::Slot& slot : slots.slotInfo) {
        slot.color = convertColor(slot.color);
    }
    reply.SetInkSlotInfo(slots);
    return OVLumo::RESULT_SUCCESS;
}

void WriteInkSlotJSON(const StatusReply& reply, picojson::object& out) {
    const InkSlotInfo& slots = reply.GetInkSlotInfo();
    if (slots.IsEmpty()) {
        return;
    }
    const unsigned char* common = slots.commonInfo;
    // The four bytes are joined lowest first and stay unsigned: FF FF FF FF is written as
    // 4294967295, not as -1.
    const std::uint32_t commonInfo = common[0] | (static_cast<std::uint32_t>(common[1]) << 8) |
                                     (static_cast<std::uint32_t>(common[2]) << 16) |
                                     (static_cast<std::uint32_t>(common[3]) << 24);
    picojson::array slotArray;
    for (const InkSlotInfo::Slot& slot : slots.slotInfo) {
        picojson::object item;
        item["color"] = Number(slot.color);
        item["slotState"] = Number(slot.slotState);
        item["chargeState"] = Number(slot.chargeState);
        item["reserveInfo"] = Number(slot.reserveInfo);
        item["remain"] = Number(slot.remain);
        // Just the value 1 becomes true; a 2 from the printer gives false, as does 0.
        item["leverOpen"] = picojson::value(slot.leverOpen == 1);
        item["chargeLevel"] = Number(slot.chargeLevel);
        item["inkEnd"] = picojson::value(slot.inkEnd == 1);
        slotArray.push_back(picojson::value(item));
    }
    picojson::object info;
    info["commonInfo"] = Number(commonInfo);
    info["slotInfo"] = picojson::value(slotArray);
    // insert leaves an "inkSlotInfo" that is already in the object unchanged.
    out.insert(std::make_pair("inkSlotInfo", picojson::value(info)));
}

// Returns the code of Send as it is. The 08 00 in the command again equals the count of bytes
// behind it.
long ResetMediaAmountUsed(OVLumo::PrinterControl& control) {
    OVLumo::PrinterCommand command(std::vector<unsigned char>{'E', 'X', 0x08, 0x00, 0x00, 0x00,
                                                              0x00, 0x00, 0x48, 0x00, 0x00, 0x00});
    command.SetWaitReply(control.IsSupportedFirmware(orvik::String()) ? 1 : 0);
    return control.Send(command);
}

}  // namespace inkslots
