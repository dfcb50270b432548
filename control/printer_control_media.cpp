// Media and maintenance operations of the base control object.
// Placeholders until they are built: each answers 34.
#include "control/printer_control.h"
#include "control/result_code.h"

namespace OVLumo {

namespace {

const int kMediaCount = 30;

}  // namespace

int PrinterControl::GetMediaCount() {
    return kMediaCount;
}

long PrinterControl::PrintNozzleCheck(int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::NozzleCheck(int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::HeadCleaning(int, int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::MultipleHeadCleaning(const picojson::object&) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::CirculateInkCartridge() {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetCleaningValue(int, int&) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::SetCurrentBankNo(int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::WriteMedia(const picojson::object&, std::vector<unsigned char>&, bool) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::SetMedia(const picojson::object&, picojson::object&) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetMediaRecord(int, picojson::object&, std::vector<unsigned char>*, bool) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetMediaTable(int, picojson::object&, bool) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetMedia(int, picojson::object&, std::vector<unsigned char>*, bool) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::InitMedia(int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::SetPaperFeedCorrection(int, int, int) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetExpandParam(int, std::vector<unsigned char>&, bool) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::SetExpandParam(const picojson::object&, bool, std::vector<unsigned char>*) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::PreheatHeater() {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::SetBuzzer(bool) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetMediaUpdatedCounts(std::vector<int>&) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetAllDefaultMediaSettings(std::vector<picojson::value>&) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::ResetMediaAmountUsed() {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetMediaBytes(int, std::vector<unsigned char>&, int, bool) {
    return RESULT_NOT_SUPPORTED;
}

long PrinterControl::GetExpandParamJSON(int, picojson::object&, bool) {
    return RESULT_NOT_SUPPORTED;
}

}  // namespace OVLumo
