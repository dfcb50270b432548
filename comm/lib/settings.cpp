// The library's setting file, read once on first use.
#include "comm/lib/settings.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>

#include "comm/lib/settings_private.h"
#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"

namespace {

// One string is cached for the whole process and filled by the first of two routes: the getter
// reads the install directory's file on demand, while settingsLoadFrom reads a given path and
// replaces the cached value. Both rely on ReadCommunity, which turns every problem into the
// default, so callers have no error to handle. The string and its loaded mark change together
// under s_lock.
const char* const kDefaultCommunity = "quarto";
const char* const kFileName = "settings.json";
const char* const kCommunityKey = "snmpCommunity";
constexpr size_t kMaxCommunity = 255;

std::mutex s_lock;
bool s_loaded = false;
std::string s_community = kDefaultCommunity;

void LogProblem(const std::string& path, const char* problem) {
    ORVIK_LOG(FormatString("%s: %s", path.c_str(), problem));
}

// The community the file gives, or the default. Only the file's name and
// the kind of problem are logged: the value is a secret of sorts.
std::string ReadCommunity(const std::string& path) {
    std::string text;
    if (!orvik::ReadRegularFile(path, text)) {
        // The file is optional, so its absence is silent; other read errors are logged.
        if (errno != ENOENT) {
            orvik::LogUnusableFileOnce(path, errno);
        }
        return kDefaultCommunity;
    }
    picojson::value root;
    std::string error;
    try {
        error = ParseJson(root, text);
    } catch (const std::overflow_error&) {
        // picojson throws on a number too large for a double.
        error = "number out of range";
    }
    if (!error.empty() || !root.is<picojson::object>()) {
        LogProblem(path, "not a JSON object, settings ignored");
        return kDefaultCommunity;
    }
    const picojson::object& object = root.get<picojson::object>();
    const auto found = object.find(kCommunityKey);
    if (found == object.end()) {
        return kDefaultCommunity;
    }
    if (!found->second.is<std::string>()) {
        LogProblem(path, "snmpCommunity is not a string, default used");
        return kDefaultCommunity;
    }
    const std::string& value = found->second.get<std::string>();
    if (value.empty() || value.size() > kMaxCommunity) {
        LogProblem(path, "snmpCommunity needs 1 to 255 bytes, default used");
        return kDefaultCommunity;
    }
    return value;
}

// No separator is added before the file name, so the directory text has to end with one.
std::string InstallPath() {
    std::string directory;
    for (wchar_t c : GetInstallDirectory()) {
        directory.push_back(static_cast<char>(c));
    }
    return directory + kFileName;
}

}  // namespace

void settingsLoadFrom(const char* path) {
    // The file is read before the lock is taken, so other threads are not held up by it.
    std::string community = ReadCommunity(path);
    std::lock_guard<std::mutex> lock(s_lock);
    s_community = std::move(community);
    s_loaded = true;
}

const char* ovsGetSnmpCommunity(void) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!s_loaded) {
        // Read under the lock, so two threads making the first call cannot both load the file.
        s_community = ReadCommunity(InstallPath());
        s_loaded = true;
    }
    // Points into s_community, so the text lasts only until settingsLoadFrom replaces it.
    return s_community.c_str();
}
