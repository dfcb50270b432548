// Status sheets of the base control object.
// Placeholders until they are built: no categories, and 34 for the queries.
#include "control/printer_control.h"
#include "control/result_code.h"

namespace OVLumo {

std::vector<PrinterControl::StatusSheetCategoryDefinition_t>&
PrinterControl::GetStatusSheetCategoryDefinitions() {
    static std::vector<StatusSheetCategoryDefinition_t> categories;
    return categories;
}

long PrinterControl::GetStatusSheetInfo(std::vector<picojson::value>&, int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetStatusSheetCategory(const StatusSheetCategoryDefinition_t&,
                                            picojson::object&) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::DecodeStatusSheetItem(const unsigned char*,
                                           const StatusSheetCategoryDefinition_t&,
                                           picojson::object&, int&) {
    return RESULT_NOT_SUPPORTED;
}

}  // namespace OVLumo
