// FileExists, CopyFile and ReadNumbers.
#include "foundation/file_utils.h"

#include <cstdlib>
#include <fstream>

bool FileExists(const std::string& path) {
    std::ifstream file(path);
    return file.is_open();
}

int CopyFile(const std::string& source, const std::string& destination) {
    try {
        std::ifstream input(source, std::ios_base::binary);
        if (!input.is_open()) {
            return 0;
        }
        // Opened after the source, so a source that does not open leaves the destination
        // untouched.
        std::ofstream output(destination, std::ios_base::binary | std::ios_base::trunc);
        if (!output.is_open()) {
            return 0;
        }
        // An empty source gives operator<< nothing to insert, which it counts as failure.
        if (input.peek() != std::ifstream::traits_type::eof()) {
            output << input.rdbuf();
        }
        output.close();
        // A read error in peek() looks like an empty source and leaves output good; only
        // input.bad() shows it.
        return !output.fail() && !input.bad() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int ReadNumbers(const std::string& path, unsigned char* values, size_t maximum) {
    std::ifstream file(path);
    if (!file.is_open()) {
        return 0;
    }
    std::string word;
    for (size_t stored = 0; stored < maximum && file >> word; ++stored) {
        // Words without leading digits store 0, and larger values keep the low eight bits: "300"
        // becomes 44, "-1" becomes 255.
        values[stored] = static_cast<unsigned char>(std::atoi(word.c_str()));
    }
    // The count is not reported; entries past the last word keep their old values.
    return 1;
}
