// The model database: model_info.json parsed once into entries by model name.
#include "formats/model_dependent_info.h"

#include <cerrno>

#include "formats/key_strings.h"
#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"
#include "foundation/text.h"

picojson::value CModelDependentInfo::s_orgJson;
std::map<std::string, ovstd::ov_ptr<CModelDependentInfo>>
    CModelDependentInfo::s_modelDependentInfoMap;
// Recursive because Get calls Load while holding it, and Load locks it again; a plain mutex would
// not allow that.
std::recursive_mutex CModelDependentInfo::s_lock;

// The virtual call made here runs this class's own version even when a derived object is being
// built, since the derived part does not exist yet.
CModelDependentInfo::CModelDependentInfo(const picojson::object& entry, const std::string& deviceId)
    : entry(&entry), deviceId(deviceId) {
    LoadAvailable3LayersMediaRID();
}

CModelDependentInfo::~CModelDependentInfo() = default;

bool CModelDependentInfo::IsAvailable3LayersMedia(const std::string& regionId) const {
    return rids.find(regionId) != rids.end();
}

// Without the key the set stays empty, and IsAvailable3LayersMedia then answers false for every
// region. A value of the wrong type throws, which ParseDocument catches.
void CModelDependentInfo::LoadAvailable3LayersMediaRID() {
    const auto found = entry->find(ModelInfoDefine::KEY_AVAILABLE_3LAYERS_MEDIA_RID);
    if (found == entry->end()) {
        return;
    }
    for (const picojson::value& regionId : found->second.get<picojson::array>()) {
        rids.insert(regionId.get<std::string>());
    }
}

// The name must match a "DeviceID" exactly. The lock covers only the lookup, not the caller's
// later use of the pointer, so Unload must not run while one is in use.
CModelDependentInfo* CModelDependentInfo::Get(const std::string& modelName) {
    std::lock_guard<std::recursive_mutex> guard(s_lock);
    if (s_modelDependentInfoMap.empty()) {
        Load();
    }
    const auto found = s_modelDependentInfoMap.find(modelName);
    return found != s_modelDependentInfoMap.end() ? found->second.get() : GetDefault();
}

// emptyEntry is declared first because defaultEntry keeps a pointer to it. Neither belongs to the
// map, so the default entry survives Unload.
CModelDependentInfo* CModelDependentInfo::GetDefault() {
    static const picojson::object emptyEntry;
    static CModelDependentInfo defaultEntry(emptyEntry, std::string());
    return &defaultEntry;
}

void CModelDependentInfo::Load() {
    std::lock_guard<std::recursive_mutex> guard(s_lock);
    if (!s_modelDependentInfoMap.empty()) {
        return;
    }
    std::string message;
    try {
        const std::string path =
            orvik::WideToUtf8(CombinePath(GetInstallDirectory(), L"model_info.json"), "?");
        std::string text;
        if (!orvik::ReadRegularFile(path, text)) {
            // errno is read straight after the failed read, before logging can change it. A file
            // that simply does not exist gets only the general message below.
            if (errno != ENOENT) {
                orvik::LogUnusableFileOnce(path, errno);
            }
            ORVIK_LOG("file open error.");
            return;
        }
        // ParseDocument turns its own standard exceptions into a message; the handler below serves
        // the path building and the file read.
        message = ParseDocument(text);
    } catch (const std::exception& exception) {
        message = FormatString("error: %s", exception.what());
    }
    if (!message.empty()) {
        ORVIK_LOG(message);
    }
}

void CModelDependentInfo::LoadFromString(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(s_lock);
    if (!s_modelDependentInfoMap.empty()) {
        return;
    }
    const std::string message = ParseDocument(text);
    if (!message.empty()) {
        ORVIK_LOG(message);
    }
}

// Runs only on an empty database: entries point into the document, and a
// caller may hold any entry until the process ends.
std::string CModelDependentInfo::ParseDocument(const std::string& text) {
    try {
        // A syntax error is not reported: what was parsed before it counts.
        s_orgJson = picojson::value();
        ParseJson(s_orgJson, text);
        const picojson::object& document = s_orgJson.get<picojson::object>();
        const auto models = document.find(ModelInfoDefine::KEY_MODEL_DEPENDENT_INFO);
        // The map stays empty on this path, so the next Get tries to load again.
        if (models == document.end()) {
            return "model dependent information does not exist.";
        }
        for (const picojson::value& element : models->second.get<picojson::array>()) {
            const picojson::object& model = element.get<picojson::object>();
            const auto id = model.find(ModelInfoDefine::KEY_DEVICE_ID);
            // A model with no id or an empty one is skipped, but an id that is not a string throws
            // and ends the loop.
            if (id == model.end() || id->second.get<std::string>().empty()) {
                continue;
            }
            const std::string& deviceId = id->second.get<std::string>();
            // Made before it is stored, so a bad entry never leaves a null one.
            ovstd::ov_ptr<CModelDependentInfo> made(new CModelDependentInfo(model, deviceId));
            // For a repeated id the swap moves the earlier entry into made, which destroys it at
            // the end of this pass; the lock keeps Get from handing it out meanwhile.
            s_modelDependentInfoMap[deviceId].swap(made);
        }
    } catch (const std::exception& exception) {
        // Wrong JSON types; the entries made so far stay.
        return FormatString("error: %s", exception.what());
    }
    return std::string();
}

void CModelDependentInfo::Unload() {
    std::lock_guard<std::recursive_mutex> guard(s_lock);
    // Entries go before the document because they hold pointers into it.
    s_modelDependentInfoMap.clear();
    s_orgJson = picojson::value();
}
