// Wide-path file streams and the whole-file helpers.
#include "foundation/file_stream.h"

#include <cstdio>

#include "foundation/text.h"

namespace orvik {

namespace {

std::string ToFileName(const std::wstring& path) {
    return WideToUtf8(path, "?");
}

}  // namespace

ifstream::ifstream(const std::wstring& path, std::ios_base::openmode mode)
    : std::ifstream(ToFileName(path), mode | std::ios_base::in) {}

// The pointer must be a null-terminated string, since a std::wstring is built from it before
// anything opens.
ifstream::ifstream(const wchar_t* path, std::ios_base::openmode mode)
    : ifstream(std::wstring(path), mode) {}

ofstream::ofstream(const std::wstring& path, std::ios_base::openmode mode)
    : std::ofstream(ToFileName(path), mode | std::ios_base::out) {}

ofstream::ofstream(const wchar_t* path, std::ios_base::openmode mode)
    : ofstream(std::wstring(path), mode) {}

int WriteFile(const std::wstring& path, const char* bytes, size_t count) {
    try {
        // Opening empties an existing file at once, so a failure after this point does not bring
        // the old content back.
        ofstream file(path, std::ios_base::binary | std::ios_base::trunc);
        if (!file.is_open()) {
            return 0;
        }
        file.write(bytes, static_cast<std::streamsize>(count));
        // A full disk shows only when the buffer goes out, so close before judging.
        file.close();
        return file.fail() ? 0 : 1;
    } catch (...) {
        return 0;
    }
}

bool ReadFile(const std::wstring& path, std::vector<char>& bytes) {
    try {
        ifstream file(path, std::ios_base::binary);
        if (!file.is_open()) {
            return false;
        }
        // A directory opens and claims an enormous size; only reading tells.
        file.peek();
        // An empty file sets only eofbit here and passes; a failed read sets badbit.
        if (file.bad()) {
            return false;
        }
        file.clear();
        file.seekg(0, std::ios_base::end);
        const std::streamoff end = file.tellg();
        file.seekg(0, std::ios_base::beg);
        const std::streamoff size = end - file.tellg();
        // A failed tellg() gives -1. If only the first fails, size is -1 - 0 = -1; if both fail,
        // size is 0 and only the stream state tells.
        if (!file || size < 0) {
            return false;
        }
        std::vector<char> content(static_cast<size_t>(size));
        // A file that shrank since it was measured gives a short read, which sets failbit and ends
        // in false.
        if (size != 0 && !file.read(content.data(), size)) {
            return false;
        }
        // The caller's vector changes only here, so every failure leaves its earlier content in
        // place.
        bytes.swap(content);
        return true;
    } catch (...) {
        return false;
    }
}

bool DeleteFile(const std::wstring& path) {
    // On POSIX, remove() also deletes an empty directory.
    return std::remove(ToFileName(path).c_str()) == 0;
}

}  // namespace orvik
