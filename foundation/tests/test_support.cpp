// Test-only helpers: temporary directories, Python reference runs, hex and
// random inputs.
#include "foundation/tests/test_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace orvik_test {

// Supplies the tests with scratch files, output of Python reference scripts, hex and random data,
// and a time limit. A failed setup in TempDir, WriteText or RunPython is thrown as
// std::runtime_error, so the test stops there. RunPython builds on the other two and keeps its
// files in a directory of its own. HangBound uses the process's single alarm and SIGALRM handler,
// so two of them must not overlap.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form reports a failed removal without throwing, as an exception leaving a
    // destructor would end the process.
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::File(const std::string& name) const {
    return m_path + "/" + name;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios_base::binary);
    file << text;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios_base::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string RunPython(const std::string& script, const std::string& input) {
    const TempDir work;
    WriteText(work.File("script.py"), script);
    WriteText(work.File("input"), input);
    // popen in mode "r" connects the output alone, so the input comes from a file through the
    // shell's redirection.
    const std::string command =
        "/usr/bin/python3 '" + work.File("script.py") + "' < '" + work.File("input") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot start python3");
    }
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    // Waits for the script to end. Output counts when the exit status is 0; a script killed by a
    // signal fails WIFEXITED and throws as well.
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("python3 failed: " + command);
    }
    return output;
}

std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char character : bytes) {
        // char may be signed, and a negative value shifted right would index before the table.
        // 0xe3 gives 14 and 3, hence "e3".
        const unsigned char byte = static_cast<unsigned char>(character);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // An odd last digit is dropped: "0a1" gives the single byte 0x0a. Adding to i rather than
    // subtracting from the size keeps an empty string from wrapping.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The same seed repeats the same strings, so a failure can be run again. Lengths go from 0 to
// maxLength inclusive. The alphabet must not be empty, since its size minus 1 would wrap.
std::vector<std::string> RandomByteStrings(unsigned int seed, size_t count, size_t maxLength,
                                           const std::string& alphabet) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::vector<std::string> strings;
    for (size_t i = 0; i < count; ++i) {
        std::string bytes(length(generator), '\0');
        for (char& byte : bytes) {
            byte = alphabet[pick(generator)];
        }
        strings.push_back(bytes);
    }
    return strings;
}

// A 9 in the shape accepts any digit and other characters match themselves: "99:99" takes "12:34"
// but not "1a:34".
bool HasShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '9' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// A final line feed adds no empty line: "a\nb\n" gives two lines. Carriage returns stay in the
// text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

// kinds is repeated down to depth and must not be empty unless depth is 0. "[{" at depth 2 around
// 1 gives [{"":1}]: the closing marks gather as "]}" and are reversed when joined.
std::string NestedJson(const std::string& kinds, size_t depth, const std::string& innermost) {
    std::string opening;
    std::string closing;
    for (size_t level = 0; level < depth; ++level) {
        const bool array = kinds[level % kinds.size()] == '[';
        opening += array ? "[" : R"({"":)";
        closing += array ? ']' : '}';
    }
    return opening + innermost + std::string(closing.rbegin(), closing.rend());
}

namespace {

// Runs inside a signal handler, so it keeps to write and _exit, which are allowed there. No
// destructors run, so temporary directories stay behind.
void EndHungTest(int) {
    static const char message[] = "hang bound reached: the test waited for ever\n";
    static_cast<void>(::write(STDERR_FILENO, message, sizeof message - 1));
    ::_exit(124);
}

}  // namespace

// The handler goes in before the alarm starts, as SIGALRM would otherwise end the process without
// the message.
HangBound::HangBound(unsigned int seconds) {
    struct sigaction action = {};
    action.sa_handler = EndHungTest;
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(seconds);
}

HangBound::~HangBound() {
    ::alarm(0);
    ::signal(SIGALRM, SIG_DFL);
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace orvik_test
