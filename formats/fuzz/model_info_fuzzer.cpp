// Feeds arbitrary bytes as the text of model_info.json to the model database
// parser; the install directory's file is never read. Every "DeviceID" that
// the load keeps must then find an entry of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/model_dependent_info.h"
#include "foundation/json_parse.h"

namespace {

// The ids a load keeps: those of the elements before the first one of a
// wrong JSON type, with a non-empty "DeviceID" text.
std::vector<std::string> KeptIds(const std::string& text) {
    std::vector<std::string> ids;
    picojson::value document;
    try {
        ParseJson(document, text);
    } catch (const std::overflow_error&) {
        // The load gives up on the same number and keeps nothing.
        return ids;
    }
    if (!document.is<picojson::object>()) {
        return ids;
    }
    const picojson::object& top = document.get<picojson::object>();
    const auto models = top.find("ModelDependentInfo");
    if (models == top.end() || !models->second.is<picojson::array>()) {
        return ids;
    }
    for (const picojson::value& element : models->second.get<picojson::array>()) {
        if (!element.is<picojson::object>()) {
            break;
        }
        const picojson::object& model = element.get<picojson::object>();
        const auto id = model.find("DeviceID");
        if (id == model.end()) {
            continue;
        }
        if (!id->second.is<std::string>()) {
            break;
        }
        if (id->second.get<std::string>().empty()) {
            continue;
        }
        const auto rids = model.find("Available3LayersMediaRID");
        if (rids != model.end()) {
            if (!rids->second.is<picojson::array>()) {
                break;
            }
            for (const picojson::value& rid : rids->second.get<picojson::array>()) {
                if (!rid.is<std::string>()) {
                    return ids;
                }
            }
        }
        ids.push_back(id->second.get<std::string>());
    }
    return ids;
}

CModelDependentInfo* s_default = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Rejected inputs log a line each; the run would spend its time on them.
    // Without a buffer the log stays silent however often its state is
    // cleared.
    std::clog.rdbuf(nullptr);
    CModelDependentInfo::Unload();
    s_default = CModelDependentInfo::Get(std::string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CModelDependentInfo::Unload();
    CModelDependentInfo::LoadFromString(text);
    for (const std::string& id : KeptIds(text)) {
        if (CModelDependentInfo::Get(id) == s_default) {
            std::abort();
        }
    }
    return 0;
}
