// File streams that open wide-character paths, and whole-file helpers.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace orvik {

// The path is opened by its UTF-8 form; input is always added to the mode.
class ifstream : public std::ifstream {
public:
    ifstream(const std::wstring& path, std::ios_base::openmode mode = std::ios_base::in);
    ifstream(const wchar_t* path, std::ios_base::openmode mode = std::ios_base::in);
};

// The path is opened by its UTF-8 form; output is always added to the mode.
class ofstream : public std::ofstream {
public:
    ofstream(const std::wstring& path, std::ios_base::openmode mode = std::ios_base::out);
    ofstream(const wchar_t* path, std::ios_base::openmode mode = std::ios_base::out);
};

// 1 when the file opened and every byte was written, else 0.
int WriteFile(const std::wstring& path, const char* bytes, size_t count);
// true when the file opened and was read whole into bytes.
bool ReadFile(const std::wstring& path, std::vector<char>& bytes);
// true when the file was removed.
bool DeleteFile(const std::wstring& path);

}  // namespace orvik
