// Virtual-printer descriptions of the five printer families, for sandboxed
// tests and benchmarks: each reports its family's model text in its device
// ID, with the family's ink slots, cleaning notice, status sheets and
// default media. Identifiers are invented.
#pragma once

#include <picojson.h>

#include <string>

#include "comm/lib/tests/virtual_usb.h"
#include "control/family_model_names.h"

namespace familyrig {

enum class Family { kOstrelAD, kPravoAD, kZindarAD, kTavrin, kKelvane };

inline const Family kFamilies[] = {Family::kOstrelAD, Family::kPravoAD, Family::kZindarAD,
                                   Family::kTavrin, Family::kKelvane};

inline const char* ModelName(Family family) {
    switch (family) {
        case Family::kOstrelAD:
            return familymodels::kOstrelAD;
        case Family::kPravoAD:
            return familymodels::kPravoAD;
        case Family::kZindarAD:
            return familymodels::kZindarAD;
        case Family::kTavrin:
            return familymodels::kTavrin;
        case Family::kKelvane:
            return familymodels::kKelvane;
    }
    return "";
}

inline bool HasInkSlots(Family family) {
    return family == Family::kTavrin || family == Family::kKelvane;
}

namespace detail {

inline picojson::value Pair(double key, const std::string& hex) {
    return picojson::value(picojson::array{picojson::value(key), picojson::value(hex)});
}

inline picojson::value Json(const char* text) {
    picojson::value value;
    picojson::parse(value, text);
    return value;
}

// Default media after the 11 of the reply: the Sign layout with its name, the
// Tavrin layout with its 78-byte name, or Kelvane's without a name.
inline std::string DefaultMedium(Family family, int number) {
    const std::string first = "0" + std::to_string(number);
    std::string name = "4D3" + std::to_string(number);
    for (int i = 2; i < 78; ++i) name += "20";
    if (HasInkSlots(family)) {
        // base media, gap, two unread bytes, eleven values, winding, blank
        // area, sticking, cycle 17, mode 2, threshold 10, shading
        const std::string values =
            first + "02" + "0000" + "0303030303030303030303" + "0405061102" + "0A00" + "07";
        return family == Family::kTavrin ? values + name : values;
    }
    std::string values = first;
    for (int i = 1; i < 18; ++i) values += "05";
    return values + name;
}

}  // namespace detail

// The description of a printer of the family, its status reporting media
// amount used 10000 in unit 1.
inline picojson::object FamilyPrinter(Family family) {
    using detail::Json;
    using detail::Pair;
    picojson::object printer = commfakes::VirtualUsb::DefaultPrinter();
    const std::string model = std::string(ModelName(family)).substr(6);
    printer["device_id"] = picojson::value("MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:" + model +
                                           ";CLS:PRINTER;DES:ORVIK " + model + ";ELG:1234;");
    printer["vid"] = picojson::value("0xf00d");
    printer["pid"] = picojson::value("0x1" + std::to_string(static_cast<int>(family)) + "40");
    printer["firmware"] = picojson::value("XA0100");
    picojson::object status = printer["status"].get<picojson::object>();
    status["fields"] = picojson::value(picojson::array{Pair(73, "0110270000")});
    printer["status"] = picojson::value(status);
    picojson::array media;
    for (int number = 1; number <= 2; ++number) {
        media.push_back(picojson::value(detail::DefaultMedium(family, number)));
    }
    printer["default_media"] = picojson::value(media);
    if (family == Family::kZindarAD) {
        printer["cleaning_values"] = Json("[[128, 61]]");
    }
    if (HasInkSlots(family)) {
        // colour codes 1, 3 and 6; the third slot's lever open, the second at ink end
        printer["ink_slots"] =
            Json(R"({"common": "01000080", "slots": ["0101020332000500", "0301020314000501",)"
                 R"( "0601020300010500"]})");
        printer["status_sheets"] = Json(R"({"0": [[1, "180C1F173B3B"], [7, "C0A80105"]],)"
                                        R"( "3": [[1, "10270000"], [2, "01000001"]]})");
    }
    if (family == Family::kKelvane) {
        printer["cleaning_notice"] = Json(R"({"time": 90, "length": 30})");
    }
    return printer;
}

}  // namespace familyrig
