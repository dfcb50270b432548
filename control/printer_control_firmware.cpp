// What a printer is and what it can do: firmware version and support,
// device information and region, model name, IP address and the two
// firmware-dependent capabilities.
#include <vector>

#include "control/printer_control.h"
#include "control/printer_reply_parsers.h"
#include "control/result_code.h"
#include "formats/key_strings.h"

namespace OVLumo {

namespace {

// Answers what a printer is and can do from two sources: queries sent over the open connection and
// the cache entry in info. Firmware version and device information are asked for on each call,
// while region and IP address are kept in the cache. The capability updates store flags there,
// which GetFirmVersionJSON reports without refreshing, so they must run first for current values.
// An empty version argument means "read it from the printer", and a failed read counts as
// unsupported.
const int kReplySize = 1024;
const unsigned char kVersionQuery[] = {'v', 'i', 0x01, 0x00, 0x00};
const unsigned char kDeviceInfoQuery[] = {'d', 'i', 0x01, 0x00, 0x01};

bool StartsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix does not match. The prefix "2.1" also matches "2.10", and an
    // empty prefix matches everything.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The object under key in out, made when absent or not an object.
picojson::object& ObjectAt(picojson::object& out, const std::string& key) {
    picojson::value& value = out[key];
    if (!value.is<picojson::object>()) {
        value = picojson::value(picojson::object());
    }
    // An object already present keeps its other members, so callers add to it.
    return value.get<picojson::object>();
}

}  // namespace

long PrinterControl::GetFirmVersion(orvik::String& out) {
    if (!open) {
        return GetNotOpenError();
    }
    std::vector<unsigned char> reply(kReplySize, 0);
    // The outcome of the exchange is not looked at: bytes that never arrived stay zero, and the
    // parser alone decides the result. It is given the full 1024 bytes, not the received count.
    SendReceiveRaw(PrinterCommand(kVersionQuery, sizeof kVersionQuery), reply.data(), kReplySize);
    return ParseVersionReply(reply.data(), reply.size(), out);
}

bool PrinterControl::IsSupportedFirmware(const orvik::String& firmware) {
    std::vector<std::string> unsupported;
    GetUnsupportedFirmwareList(unsupported);
    // With nothing to compare, the answer needs no query and holds even for a closed printer.
    if (unsupported.empty()) {
        return true;
    }
    orvik::String version = firmware;
    if (version.empty() && GetFirmVersion(version) != RESULT_SUCCESS) {
        return false;
    }
    const std::string bytes = version.ToUtf8();
    for (const std::string& entry : unsupported) {
        if (StartsWith(bytes, entry)) {
            return false;
        }
    }
    return true;
}

void PrinterControl::GetUnsupportedFirmwareList(std::vector<std::string>&) {}

bool PrinterControl::IsAdvancedMediaSettingsSupported(const orvik::String&) {
    return true;
}

bool PrinterControl::IsMultipleHeadCleaningSupported(const orvik::String&) {
    return true;
}

void PrinterControl::UpdateAdvancedMediaSettings(const orvik::String& firmware) {
    orvik::String version = firmware;
    // A given version skips the query; after a failed read the family check is not asked at all.
    const bool supported = (!version.empty() || GetFirmVersion(version) == RESULT_SUCCESS) &&
                           IsAdvancedMediaSettingsSupported(version);
    // The cached flag outlives this object and feeds UpdateAttributes of later ones; the bit below
    // keeps this object in step with it.
    info->SetAdvancedMediaSettings(supported);
    if (supported) {
        SetAttribute(ATTRIBUTE_ADVANCED_MEDIA_SETTINGS);
    } else {
        ClearAttribute(ATTRIBUTE_ADVANCED_MEDIA_SETTINGS);
    }
}

void PrinterControl::UpdateMultipleHeadCleaning(const orvik::String& firmware) {
    orvik::String version = firmware;
    const bool supported = (!version.empty() || GetFirmVersion(version) == RESULT_SUCCESS) &&
                           IsMultipleHeadCleaningSupported(version);
    // This capability has no attribute bit, so the cache is its one home.
    info->SetMultipleHeadCleaning(supported);
}

void PrinterControl::GetFirmVersionJSON(const orvik::String& firmware, picojson::object& out) {
    picojson::object& object = ObjectAt(out, AttributeDefine::KEY_FIRM_VERSION);
    object[AttributeDefine::KEY_FIRM] = picojson::value(firmware.ToUtf8());
    // May query the printer when no region is cached. It must stay ahead of the three-layer flag
    // below, which is worked out from the cached region.
    object[AttributeDefine::KEY_REGION_ID] = picojson::value(GetRegionID().ToUtf8());
    picojson::object& flags = ObjectAt(object, AttributeDefine::KEY_ATTRIBUTES);
    flags[AttributeDefine::KEY_HAS_DEFAULT_MEDIA] = picojson::value(info->HasDefaultMedia());
    flags[AttributeDefine::KEY_ADVANCED_MEDIA_SETTINGS] =
        picojson::value(info->IsAdvancedMediaSettings());
    flags[AttributeDefine::KEY_MULTIPLE_HEAD_CLEANING] =
        picojson::value(info->IsMultipleHeadCleaning());
    flags[AttributeDefine::KEY_THREE_LAYERS_MEDIA_PRINT] =
        picojson::value(info->IsThreeLayersMediaPrint());
}

long PrinterControl::GetDeviceInfo(std::map<orvik::String, orvik::String>& out) {
    if (!open) {
        return GetNotOpenError();
    }
    std::vector<unsigned char> reply(kReplySize, 0);
    if (!SendReceiveRaw(PrinterCommand(kDeviceInfoQuery, sizeof kDeviceInfoQuery), reply.data(),
                        kReplySize)) {
        return RESULT_NO_REPLY;
    }
    return ParseDeviceInfoReply(reply.data(), reply.size(), out);
}

long PrinterControl::GetDeviceInfoValue(const orvik::String& key, orvik::String& out) {
    std::map<orvik::String, orvik::String> pairs;
    const long result = GetDeviceInfo(pairs);
    if (result != RESULT_SUCCESS) {
        return result;
    }
    const auto found = pairs.find(key);
    // A key the printer did not report still gives success and leaves out untouched, so the caller
    // must start with a known value.
    if (found != pairs.end()) {
        out = found->second;
    }
    return RESULT_SUCCESS;
}

const orvik::String& PrinterControl::GetRegionID() {
    if (info->GetRegionID().empty()) {
        orvik::String region;
        if (GetDeviceInfoValue(orvik::String(DeviceIdDefine::KEY_RID), region) == RESULT_SUCCESS) {
            // A reply without a region stores an empty one, which reads as not cached, so the next
            // call asks again.
            info->SetRegionID(region);
        }
    }
    // The reference points into the cache entry, so its text changes when the region is set or
    // cleared; copy it to keep it.
    return info->GetRegionID();
}

void PrinterControl::ClearRegionID() {
    info->SetRegionID(orvik::String());
}

long PrinterControl::GetModelName(orvik::String& out) {
    // The library reports success as nonzero, the reverse of the result codes.
    return library.GetModelName(out) != 0 ? RESULT_SUCCESS : RESULT_NO_REPLY;
}

bool PrinterControl::GetIPAddress(orvik::String& out) {
    // The cache wins here, so an address that has since changed goes unnoticed until
    // UpdateIPAddress runs or the cache is reset.
    if (!info->GetIPAddress().empty()) {
        out = info->GetIPAddress();
        return true;
    }
    orvik::String address;
    if (library.GetIPAddress(address) != 0) {
        info->SetIPAddress(address);
        out = address;
        return true;
    }
    out.clear();
    return false;
}

bool PrinterControl::UpdateIPAddress(orvik::String& out) {
    orvik::String address;
    // The library is asked first and the cache is the fallback, the opposite order to
    // GetIPAddress. The address can be empty even on success, which is why UpdateAttributes tests
    // for that too.
    if (library.GetIPAddress(address) != 0) {
        info->SetIPAddress(address);
        out = address;
        return true;
    }
    if (!info->GetIPAddress().empty()) {
        out = info->GetIPAddress();
        return true;
    }
    // Unlike GetIPAddress, failure leaves out as the caller passed it.
    return false;
}

}  // namespace OVLumo
