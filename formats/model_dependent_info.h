// CModelDependentInfo, one model's entry of the model database that comes
// with the installation as model_info.json, and the process-wide lookup.
#pragma once

#include <picojson.h>

#include <boost/unordered_set.hpp>
#include <map>
#include <mutex>
#include <string>

#include "foundation/ov_ptr.h"

// The file: {"ModelDependentInfo": [{"DeviceID": "<model name>",
// "Available3LayersMediaRID": ["<region id>", ...]}, ...]}; other keys are
// ignored. Entries live until the process ends; the lookup serialises its
// callers on a lock of its own (a leaf lock, apart from the log's).
class CModelDependentInfo {
public:
    // Keeps a pointer to entry (which must outlive this object) and reads its
    // region ids. Raises std::runtime_error when they are not an array of
    // strings.
    CModelDependentInfo(const picojson::object& entry, const std::string& deviceId);
    CModelDependentInfo(const CModelDependentInfo&) = delete;
    CModelDependentInfo& operator=(const CModelDependentInfo&) = delete;
    virtual ~CModelDependentInfo();

    // Whether the region id allows three-layer media for this model.
    virtual bool IsAvailable3LayersMedia(const std::string& regionId) const;
    // Adds the entry's "Available3LayersMediaRID" texts to the region ids.
    virtual void LoadAvailable3LayersMediaRID();

    // The model's entry, or the default entry that allows no region; never
    // null, never raises. While no entry is loaded every call reads the file
    // again, logging "file open error." when it cannot be opened. Blocks only
    // on other lookups and on the file read.
    static CModelDependentInfo* Get(const std::string& modelName);
    // Reads model_info.json from the install directory into the entries; a
    // later entry with the same "DeviceID" replaces an earlier one. Logs
    // "file open error.", "model dependent information does not exist." (no
    // top key) or "error: %s" (a value of the wrong JSON type, which ends the
    // load keeping the entries made before it); never raises. Does nothing
    // while the database holds entries: entries handed out stay valid until
    // the process ends.
    static void Load();
    // The same over the file's text, with the same messages except "file
    // open error.".
    static void LoadFromString(const std::string& text);
    // Forgets every entry and the document, so that the next Get reads the
    // file again. Entries handed out before become invalid: only for a caller
    // that knows no one holds one (tests).
    static void Unload();

private:
    // Fills the entries from the text; the message to log, or "".
    static std::string ParseDocument(const std::string& text);
    static CModelDependentInfo* GetDefault();

    static picojson::value s_orgJson;
    static std::map<std::string, ovstd::ov_ptr<CModelDependentInfo>> s_modelDependentInfoMap;
    static std::recursive_mutex s_lock;

    const picojson::object* entry;
    std::string deviceId;
    boost::unordered_set<std::string> rids;
};
