// Paths: the separator, joining, the fixed install and temporary directories
// and small path-text utilities.
#pragma once

#include <string>

namespace orvik {
extern const wchar_t* DIR_SEP;
}  // namespace orvik

// directory + "/" + name, with no test for separators already present.
std::wstring CombinePath(const std::wstring& directory, const std::wstring& name);
// "/usr/sbin/OrvikQuillon/bin/", the directory of model_info.json.
std::wstring GetInstallDirectory();
// The text before the last backslash, or the whole text.
std::wstring GetDirectoryPart(const std::wstring& path);

std::string GetFileName(const std::string& path);
std::string GetDirectoryName(const std::string& path);
// "/var/tmp/Orvik/ZRT Program Data/tmp/".
std::string GetTempDirectory();
std::string RemoveTrailingSeparator(const std::string& path);
std::string ChangeExtension(const std::string& extension, const std::string& path);
std::string GetExtension(const std::string& path);
