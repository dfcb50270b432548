// Path joining, the fixed directories and small path-text utilities.
#include "foundation/paths.h"

namespace orvik {
// Joins and splits paths purely as text, without looking at the disk. The separators differ:
// joining puts in a slash, the wide split cuts at a backslash only, and the narrow name and
// directory functions share one lookup that accepts either.
const wchar_t* DIR_SEP = L"/";
}  // namespace orvik

std::wstring CombinePath(const std::wstring& directory, const std::wstring& name) {
    return directory + orvik::DIR_SEP + name;
}

std::wstring GetInstallDirectory() {
    return L"/usr/sbin/OrvikQuillon/bin/";
}

std::wstring GetDirectoryPart(const std::wstring& path) {
    const size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? path : path.substr(0, cut);
}

namespace {

// The last backslash, or failing that the last slash.
size_t FindLastSeparator(const std::string& path) {
    const size_t backslash = path.rfind('\\');
    // A backslash wins even when a slash comes later: "a\b/c" is cut after "a", which makes the
    // file name "b/c".
    return backslash != std::string::npos ? backslash : path.rfind('/');
}

}  // namespace

std::string GetFileName(const std::string& path) {
    const size_t cut = FindLastSeparator(path);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string GetDirectoryName(const std::string& path) {
    const size_t cut = FindLastSeparator(path);
    return cut == std::string::npos ? path : path.substr(0, cut + 1);
}

std::string GetTempDirectory() {
    return "/var/tmp/Orvik/ZRT Program Data/tmp/";
}

std::string RemoveTrailingSeparator(const std::string& path) {
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        // One separator goes at most: "a//" becomes "a/", and "/" becomes empty.
        return path.substr(0, path.size() - 1);
    }
    return path;
}

std::string ChangeExtension(const std::string& extension, const std::string& path) {
    // The extension brings its own dot: ".bin" turns "a.txt" into "a.bin". Without a dot in the
    // path, rfind gives npos and substr keeps it whole, so the extension is appended.
    return path.substr(0, path.rfind('.')) + extension;
}

std::string GetExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}
