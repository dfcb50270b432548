// The Kelvane family: its model code, media codec, cleaning types, the ink
// slots and cleaning notice read with every status, and its status sheets.
#include "control/printer_control_kelvane.h"

#include <climits>
#include <cstdint>

#include "control/family_model_names.h"
#include "control/family_reply_parsers.h"
#include "control/ink_slot_status.h"
#include "control/result_code.h"
#include "control/status_sheet_reader.h"
#include "formats/status_reply.h"

namespace {

using OVLumo::RESULT_SUCCESS;
using Item = OVLumo::PrinterControl::StatusSheetItemDefinition_t;
using Category = OVLumo::PrinterControl::StatusSheetCategoryDefinition_t;

// The base media operations put this byte into the commands they build and hand it to the media
// codec, both through GetModelCode.
const unsigned char kKelvaneModelCode = 84;
const int kLastCleaningType = 8;
const int kNoticeTarget = 192;
const long kNoCleaningNotice = 80;
const unsigned char kOtherColor = 14;
const int kReplySize = 1024;

// The base list with more counters and a second number in category 3.
std::vector<Category> MakeCategories() {
    // The list is extended in a local copy. It must hold at least four categories, because indexes
    // 1 and 3 are used below.
    std::vector<Category> categories = OVLumo::BuiltInStatusSheetCategories();
    std::vector<Item>& counters = categories[1].items;
    for (unsigned char key = 15; key <= 18; ++key) counters.push_back({key, 1, 1, 1});
    counters.push_back({22, 1, 1, 1});
    categories[3].items.push_back({2, 1, 1, 4});
    return categories;
}

// Rounds up to whole minutes: 60 seconds give 1, and 61 give (61 + 59) / 60 = 2. INT_MAX passes
// through unchanged, because it marks a notice that was not read and must not turn into a number
// of minutes.
int NoticeMinutes(int seconds) {
    if (seconds == INT_MAX || seconds == 0) {
        return seconds;
    }
    // 64 bits: seconds near INT_MAX must not overflow on the way to minutes.
    return static_cast<int>((static_cast<std::int64_t>(seconds) + 59) / 60);
}

}  // namespace

const char* const PrinterControlKelvane::ModelName = familymodels::kKelvane;

PrinterControlKelvane::PrinterControlKelvane(const orvik::String& key) : PrinterControlSign(key) {
    SetStatus2JsonFunc(key, &PrinterControlKelvane::Status2JSON);
}

PrinterControlKelvane::PrinterControlKelvane(const orvik::String& key, const DeferOpen& tag)
    : PrinterControlSign(key, tag) {
    // Neither constructor delegates to the other, so each has to register the converter for its
    // key itself.
    SetStatus2JsonFunc(key, &PrinterControlKelvane::Status2JSON);
}

PrinterControlKelvane::~PrinterControlKelvane() = default;

unsigned char PrinterControlKelvane::GetModelCode() {
    return kKelvaneModelCode;
}

long PrinterControlKelvane::HeadCleaning(int target, int type) {
    if (type < 0 || type > kLastCleaningType) {
        return OVLumo::RESULT_INVALID_PARAMETER;
    }
    // Only this target costs an extra exchange with the printer. A failed query ends the call
    // here, before any cleaning command is sent.
    if (target == kNoticeTarget) {
        StatusReply notice;
        const long result = GetCleaningNoticeInfo(notice);
        if (result != RESULT_SUCCESS) {
            return result;
        }
        // The query can succeed and still leave INT_MAX in both values. The caller then gets this
        // family's own code and no cleaning starts; one real value is enough to go on.
        if (notice.GetCleaningNoticeTime() == INT_MAX &&
            notice.GetCleaningNoticeLength() == INT_MAX) {
            return kNoCleaningNotice;
        }
    }
    // The base method checks the target and adds the type to it, so target 192 with type 8 is sent
    // as the byte 200.
    return PrinterControlSign::HeadCleaning(target, type);
}

// Refuses at once, without the connection test and status read that the base method makes.
long PrinterControlKelvane::CirculateInkCartridge() {
    return OVLumo::RESULT_NOT_SUPPORTED;
}

bool PrinterControlKelvane::IsAdvancedMediaSettingsSupported(const orvik::String&) {
    return true;
}

// The codec belongs to this object, so the reference is valid only as long as the object is. The
// base class's media reads and writes reach the family's format through this call.
MediaSettings& PrinterControlKelvane::GetMediaSettings() {
    return mediaSettings;
}

long PrinterControlKelvane::ResetMediaAmountUsed() {
    return inkslots::ResetMediaAmountUsed(*this);
}

long PrinterControlKelvane::GetStatus(StatusReply& reply) {
    const long result = PrinterControlSign::GetStatus(reply);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    // The lambda goes through the virtual ConvertInkColorCode, so a derived class can change the
    // color mapping without replacing this method. A failure here leaves the base status in the
    // reply and skips the notice query.
    const long slots = inkslots::ReadInkSlots(
        *this, reply, [this](unsigned char code) { return ConvertInkColorCode(code); });
    if (slots != RESULT_SUCCESS) {
        return slots;
    }
    return GetCleaningNoticeInfo(reply);
}

std::vector<OVLumo::PrinterControl::StatusSheetCategoryDefinition_t>&
PrinterControlKelvane::GetStatusSheetCategoryDefinitions() {
    // Built on the first call and shared by all objects of the class. The reference is not const,
    // so a change made by one caller is seen by the others.
    static std::vector<StatusSheetCategoryDefinition_t> categories = MakeCategories();
    return categories;
}

unsigned char PrinterControlKelvane::ConvertInkColorCode(unsigned char code) {
    switch (code) {
        case 1:
            return 13;
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
            return 3;
        default:
            return kOtherColor;
    }
}

long PrinterControlKelvane::GetCleaningNoticeInfo(StatusReply& reply) {
    // Set before the query, so that each failure return below leaves the reply marked as having no
    // notice instead of holding older values.
    reply.SetCleaningNoticeTime(INT_MAX);
    reply.SetCleaningNoticeLength(INT_MAX);
    const OVLumo::PrinterCommand query(
        std::vector<unsigned char>{'e', 'x', 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4A, 0xC0});
    std::vector<unsigned char> bytes(kReplySize, 0);
    if (!SendReceiveRaw(query, bytes.data(), kReplySize)) {
        return OVLumo::RESULT_UNEXPECTED_REPLY;
    }
    int time = 0;
    int length = 0;
    // Parsed into locals first: the reply takes the two values only after the whole parse
    // succeeded.
    const long result = OVLumo::ParseCleaningNoticeReply(bytes.data(), bytes.size(), time, length);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    reply.SetCleaningNoticeTime(time);
    reply.SetCleaningNoticeLength(length);
    return RESULT_SUCCESS;
}

long PrinterControlKelvane::Status2JSON(const StatusReply& reply, picojson::object& out) {
    const long result = PrinterControl::Status2JSON(reply, out);
    // A reply without data keeps just what the default converter wrote, and its result is returned
    // as it is.
    if (result != RESULT_SUCCESS || !reply.HasData()) {
        return result;
    }
    inkslots::WriteInkSlotJSON(reply, out);
    picojson::object notice;
    notice["noticeTime"] =
        picojson::value(static_cast<double>(NoticeMinutes(reply.GetCleaningNoticeTime())));
    // The length is written as it was read; only the time is converted to minutes.
    notice["noticeLength"] = picojson::value(static_cast<double>(reply.GetCleaningNoticeLength()));
    out.insert(std::make_pair("cleaningNoticeInfo", picojson::value(notice)));
    return RESULT_SUCCESS;
}
