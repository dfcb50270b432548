// The default status-to-JSON converter: a status reply as the "status"
// object of answers and events, with its unit-state and attributes objects.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "formats/key_strings.h"
#include "formats/status_reply.h"
#include "foundation/text.h"

namespace OVLumo {

namespace {

// picojson keeps a number as a double, so an int passes through without loss of precision.
picojson::value Number(double value) {
    return picojson::value(value);
}

// Needs no PrinterControl instance, which lets the free writers below give tanks, inks and the
// wiper the same state object.
picojson::value UnitStateValue(int state) {
    picojson::object object;
    PrinterControl::MakeUnitStateJSON(state, object);
    return picojson::value(object);
}

// Remaining ink is shown in steps of 10, halves rounded away from zero.
double RoundRemain(int remain) {
    // The division is done in doubles so that the fraction survives until the rounding: 44 gives
    // 4.4 and then 40, 45 gives 4.5 and then 50, and 4 gives 0.
    return std::round(remain / 10.0) * 10.0;
}

// As in the writers below, a negative getter result and an empty list are treated alike: the key
// is left out, so a client never receives an empty array here.
void WriteWarnings(const StatusReply& reply, picojson::object& out) {
    std::vector<int> warnings;
    if (reply.GetWarnings(warnings) < 0 || warnings.empty()) return;
    picojson::array array;
    for (const int code : warnings) array.push_back(Number(code));
    out["warning"] = picojson::value(array);
}

// Unlike the ink levels, a tank's remain goes out exactly as the reply gives it, without rounding
// to tens.
void WriteTanks(const StatusReply& reply, picojson::object& out) {
    std::vector<RemainInfo_t> tanks;
    if (reply.GetMtRemain(tanks) < 0 || tanks.empty()) return;
    picojson::array array;
    for (const RemainInfo_t& tank : tanks) {
        picojson::object object;
        object["remain"] = Number(tank.remain);
        object["state"] = UnitStateValue(tank.state);
        array.push_back(picojson::value(object));
    }
    out["mtRemain"] = picojson::value(array);
}

// The colour is passed through the reply's own conversion before it is written, so the client sees
// the converted number and not the one held in InkInfo_t. Only remain is rounded; capacity keeps
// its exact value.
void WriteInks(const StatusReply& reply, picojson::object& out) {
    std::vector<InkInfo_t> inks;
    if (reply.GetInkInfo(inks) < 0 || inks.empty()) return;
    picojson::array array;
    for (const InkInfo_t& ink : inks) {
        picojson::object object;
        object["color"] = Number(reply.ConvertInkColor(ink.color));
        object["remain"] = Number(RoundRemain(ink.remain));
        object["capacity"] = Number(ink.capacity);
        object["state"] = UnitStateValue(ink.state);
        array.push_back(picojson::value(object));
    }
    out["inkInfo"] = picojson::value(array);
}

// A text of the printer's as a JSON string. Its bytes are not trusted to be
// UTF-8, and the client reads every line as UTF-8 JSON; a text with nothing
// left counts as empty.
void WriteText(const char* key, const std::string& bytes, picojson::object& out) {
    std::string text = orvik::DropInvalidUtf8(bytes);
    // Assigning only when text is left keeps the key out of the object altogether, instead of
    // showing an empty string.
    if (!text.empty()) out[key] = picojson::value(std::move(text));
}

// One buffer serves both texts. Each is written only after its own getter has reported success, so
// a failed read cannot put the job name under "serial".
void WriteTexts(const StatusReply& reply, picojson::object& out) {
    std::string bytes;
    if (reply.GetJobName(bytes) >= 0) WriteText("jobName", bytes, out);
    if (reply.GetSerialNumber(bytes) >= 0) WriteText("serial", bytes, out);
}

// Writes up to four independent keys; one value that cannot be read does not hold back the others.
// The variables first and second are reused for different pairs, so they mean something only
// inside the block whose getter has just succeeded.
void WritePaper(const StatusReply& reply, picojson::object& out) {
    int first = 0;
    int second = 0;
    if (reply.GetPaperRemain(first, second) >= 0) {
        picojson::object object;
        object["unitType"] = Number(first);
        object["remain"] = Number(second);
        out["paperRemain"] = picojson::value(object);
    }
    if (reply.GetMediaAmountUsed(first, second) >= 0) {
        picojson::object object;
        object["unitType"] = Number(first);
        object["amountUsed"] = Number(second);
        out["mediaAmountUsed"] = picojson::value(object);
    }
    const int width = reply.GetPaperWidth();
    // Zero is a width that is still written; only a negative result leaves the key out.
    if (width >= 0) out["paperWidth"] = Number(width);
    if (reply.GetPaperType(first, second) >= 0) {
        picojson::object object;
        object["paperKind"] = Number(first);
        object["paperNo"] = Number(second);
        out["paperType"] = picojson::value(object);
    }
}

// The unit and the list go out together or not at all: without a single heater, heaterUnit is
// dropped even if the getter filled it.
void WriteHeaters(const StatusReply& reply, picojson::object& out) {
    int unit = 0;
    std::vector<HeaterInfo_t> heaters;
    if (reply.GetHeaterInfo(unit, heaters) < 0 || heaters.empty()) return;
    picojson::array array;
    for (const HeaterInfo_t& heater : heaters) {
        picojson::object object;
        object["settingTemp"] = Number(heater.settingTemp);
        object["currentTemp"] = Number(heater.currentTemp);
        object["heaterState"] = Number(heater.heaterState);
        array.push_back(picojson::value(object));
    }
    out["heaterUnit"] = Number(unit);
    out["heaterInfo"] = picojson::value(array);
}

void WriteMainteParts(const StatusReply& reply, picojson::object& out) {
    std::vector<RemainInfo_t> parts;
    if (reply.GetMainteParts(parts) < 0 || parts.empty()) return;
    picojson::object wiper;
    // Only the first entry is published, whatever the length of the list. The empty check above is
    // what makes front() valid here.
    wiper["remain"] = Number(parts.front().remain);
    wiper["state"] = UnitStateValue(parts.front().state);
    picojson::object object;
    object["clothWiper"] = picojson::value(wiper);
    out["mainteParts"] = picojson::value(object);
}

// Neither value has a result code to test: the error list counts as absent when empty, and the
// bank when negative. Bank 0 is written.
void WriteAdded(const StatusReply& reply, picojson::object& out) {
    const std::vector<int>& errors = reply.GetAllErrors();
    if (!errors.empty()) {
        picojson::array array;
        for (const int code : errors) array.push_back(Number(code));
        out["allErrors"] = picojson::value(array);
    }
    if (reply.GetCurrentBank() >= 0) out["currentBank"] = Number(reply.GetCurrentBank());
}

void WriteCleaning(const StatusReply& reply, picojson::object& out) {
    CleaningInfo_t cleaning;
    if (reply.GetCleaningInfo(cleaning) < 0) return;
    // Three zeros together mean there is nothing to show, and the key is left out. One nonzero
    // value is enough to write the object.
    if (cleaning.operationTime == 0 && cleaning.remainingTimeToCleaning == 0 &&
        cleaning.current == 0) {
        return;
    }
    picojson::object object;
    object["remainingTimeToCleaning"] = Number(cleaning.remainingTimeToCleaning);
    // The running operation is described only when it has a duration. With operationTime 0 and
    // remainingTimeToCleaning 30, the object holds just remainingTimeToCleaning.
    if (cleaning.operationTime != 0) {
        object["operationTime"] = Number(cleaning.operationTime);
        object["current"] = Number(cleaning.current);
    }
    out["cleaningInfo"] = picojson::value(object);
}

// Has no test for absence, so printerInfo2 is present in each status for which Status2JSON gets
// past its HasData check.
void WritePrinterInfo2(const StatusReply& reply, picojson::object& out) {
    picojson::object object;
    object["isBlowerEnabled"] = picojson::value(reply.IsBlowerEnabled());
    object["isPWEnabled"] = picojson::value(reply.IsPWEnabled());
    object["headMode"] = Number(reply.GetHeadMode());
    out["printerInfo2"] = picojson::value(object);
}

}  // namespace

// Adds to whatever out already holds, replacing keys of the same name and leaving the rest. The
// result is success in both outcomes; a value that cannot be read shows only as a missing key.
long PrinterControl::Status2JSON(const StatusReply& reply, picojson::object& out) {
    out["statusRaw"] = Number(reply.GetStatus());
    out["status"] = Number(reply.GetState());
    picojson::object attributesObject;
    MakeAttributesJSON(reply.GetAttributes(), attributesObject);
    out[AttributeDefine::KEY_ATTRIBUTES] = picojson::value(attributesObject);
    // The raw status, the state and the attributes are written before this test, so they reach the
    // client even when the reply carries no data. The writers below rely on data being there.
    if (!reply.HasData()) {
        return RESULT_SUCCESS;
    }
    if (reply.GetError() >= 0) out["error"] = Number(reply.GetError());
    WriteWarnings(reply, out);
    WriteTanks(reply, out);
    WriteInks(reply, out);
    WriteTexts(reply, out);
    WritePaper(reply, out);
    WriteHeaters(reply, out);
    WriteMainteParts(reply, out);
    WriteAdded(reply, out);
    WriteCleaning(reply, out);
    WritePrinterInfo2(reply, out);
    return RESULT_SUCCESS;
}

void PrinterControl::MakeUnitStateJSON(int state, picojson::object& out) {
    // Normal compares the whole value with zero, while the others test single bits. A state with
    // NEAR_END and CLEANING set gives two true flags, and a bit with no name here still makes
    // Normal false.
    out[UnitStateDefine::US_Normal] = picojson::value(state == 0);
    out[UnitStateDefine::US_NearEnd] = picojson::value((state & UnitState::NEAR_END) != 0);
    out[UnitStateDefine::US_End] = picojson::value((state & UnitState::END) != 0);
    out[UnitStateDefine::US_Unlock] = picojson::value((state & UnitState::UNLOCK) != 0);
    out[UnitStateDefine::US_Unknown] = picojson::value((state & UnitState::UNKNOWN) != 0);
    out[UnitStateDefine::US_Error] = picojson::value((state & UnitState::ERROR) != 0);
    out[UnitStateDefine::US_Cleaning] = picojson::value((state & UnitState::CLEANING) != 0);
}

void PrinterControl::MakeAttributesJSON(int bits, picojson::object& out) {
    const struct {
        const std::string& key;
        int bit;
    } kBits[] = {
        {AttributeDefine::KEY_TCPIP, ATTRIBUTE_TCPIP},
        {AttributeDefine::KEY_USB, ATTRIBUTE_USB},
        {AttributeDefine::KEY_WINDOWS, ATTRIBUTE_WINDOWS},
        {AttributeDefine::KEY_MAC, ATTRIBUTE_MAC},
        {AttributeDefine::KEY_MONITORING, ATTRIBUTE_MONITORING},
        {AttributeDefine::KEY_SUPPRESS_COMMUNICATION, ATTRIBUTE_SUPPRESS_COMMUNICATION},
        {AttributeDefine::KEY_HAS_DEFAULT_MEDIA, ATTRIBUTE_HAS_DEFAULT_MEDIA},
        {AttributeDefine::KEY_ADVANCED_MEDIA_SETTINGS, ATTRIBUTE_ADVANCED_MEDIA_SETTINGS},
        {AttributeDefine::KEY_LINUX, ATTRIBUTE_LINUX},
    };
    // Each key is written whether its bit is set or not, so a client can tell false from absent. A
    // new attribute needs only a row in the table.
    for (const auto& entry : kBits) {
        out[entry.key] = picojson::value((bits & entry.bit) != 0);
    }
    // The untouched value goes along as well, so bits without a row in the table still reach the
    // client.
    out[AttributeDefine::KEY_RAW_BIT] = Number(bits);
}

}  // namespace OVLumo
