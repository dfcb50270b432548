// Status sheets of the base control object: the "ss" query per category and
// its items as JSON.
#include <algorithm>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/status_sheet_reader.h"

namespace OVLumo {

namespace {

// Turns the printer's binary status sheets into JSON, one exchange per category.
// GetStatusSheetInfo goes through the category definitions and calls GetStatusSheetCategory for
// each wanted one, which sends the query, checks the header and lets the item walk call back into
// DecodeStatusSheetItem. The first failure ends the run and its code is returned.
const int kReplySize = 1024;

}  // namespace

std::vector<PrinterControl::StatusSheetCategoryDefinition_t>&
PrinterControl::GetStatusSheetCategoryDefinitions() {
    return BuiltInStatusSheetCategories();
}

long PrinterControl::GetStatusSheetInfo(std::vector<picojson::value>& out, int category) {
    // A negative category asks for all. If the third sheet fails, the first two are already in
    // out. A category that no definition has gives success with nothing added.
    for (const StatusSheetCategoryDefinition_t& definition : GetStatusSheetCategoryDefinitions()) {
        if (category >= 0 && definition.category != category) {
            continue;
        }
        picojson::object sheet;
        const long result = GetStatusSheetCategory(definition, sheet);
        if (result != RESULT_SUCCESS) {
            return result;
        }
        out.push_back(picojson::value(sheet));
        if (category >= 0) {
            break;
        }
    }
    return RESULT_SUCCESS;
}

long PrinterControl::GetStatusSheetCategory(const StatusSheetCategoryDefinition_t& definition,
                                            picojson::object& out) {
    if (!open) {
        return GetNotOpenError();
    }
    const PrinterCommand query(
        std::vector<unsigned char>{'s', 's', 0x02, 0x00, 0x01, definition.category});
    std::vector<unsigned char> reply(kReplySize, 0);
    // Clamped before use: -1 counts as 0 bytes, 60 as 60 and 2000 as 1024.
    int received = 0;
    if (!SendReceiveRaw(query, reply.data(), kReplySize, &received)) {
        return RESULT_NO_REPLY;
    }
    // The zero fill behind the reply is no item: the walk ends where the
    // printer's bytes do.
    reply.resize(static_cast<size_t>(std::min(std::max(received, 0), kReplySize)));
    int count = 0;
    if (ReadStatusSheetHeader(reply.data(), reply.size(), definition.category, count) !=
        RESULT_SUCCESS) {
        return RESULT_UNEXPECTED_REPLY;
    }
    // Written only after the header has passed, so an earlier failure leaves out untouched.
    out["category"] = picojson::value(static_cast<double>(definition.category));
    out["data"] = picojson::value(picojson::array());
    // A reference into out, so the walk fills the stored array itself; do not replace that entry
    // while it runs.
    picojson::array& data = out["data"].get<picojson::array>();
    return WalkStatusSheetItems(
        reply.data(), reply.size(), count,
        [this, &definition](const unsigned char* item, picojson::object& decoded, int& consumed) {
            return DecodeStatusSheetItem(item, definition, decoded, consumed);
        },
        data);
}

long PrinterControl::DecodeStatusSheetItem(const unsigned char* item,
                                           const StatusSheetCategoryDefinition_t& definition,
                                           picojson::object& out, int& consumed) {
    return DecodeStatusSheetValue(item, definition, out, consumed);
}

}  // namespace OVLumo
