// Test-only helpers for the foundation's tests and their neighbours: a
// private temporary directory, a captured log stream, and a way to ask
// Python for reference results.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace orvik_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name.
    std::string File(const std::string& name) const;

private:
    std::string m_path;
};

// Sends everything written to a stream into a buffer of its own until the
// object goes; the stream's own buffer is restored then.
template <class Char>
class StreamCapture {
public:
    explicit StreamCapture(std::basic_ostream<Char>& stream)
        : m_stream(stream), m_saved(stream.rdbuf(m_buffer.rdbuf())) {}
    ~StreamCapture() { m_stream.rdbuf(m_saved); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::basic_string<Char> Text() const { return m_buffer.str(); }

private:
    std::basic_ostream<Char>& m_stream;
    std::basic_ostringstream<Char> m_buffer;
    std::basic_streambuf<Char>* m_saved;
};

// Writes text as the whole content of the file at path; raises
// std::runtime_error when it cannot.
void WriteText(const std::string& path, const std::string& text);
// The whole content of the file at path; empty when it does not open.
std::string ReadAll(const std::string& path);

// Runs /usr/bin/python3 on script with input on its standard input and
// returns its standard output; raises std::runtime_error when Python fails.
std::string RunPython(const std::string& script, const std::string& input);

// Lower-case hexadecimal of bytes, two digits each, and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// count byte strings of up to maxLength bytes, drawn from a fixed seed so
// every run sees the same ones; each byte is drawn from alphabet.
std::vector<std::string> RandomByteStrings(unsigned int seed, size_t count, size_t maxLength,
                                           const std::string& alphabet);

// Whether text has the shape: each "9" of shape stands for one decimal
// digit, every other character for itself ("9999/99/99" fits 2026/03/07).
bool HasShape(const std::string& text, const std::string& shape);

// Ends the test process with a message when its scope is not left within
// seconds, so that a call that waits for ever fails the test at once, also
// as the sandbox's process 1 (which ignores signals it does not handle).
class HangBound {
public:
    explicit HangBound(unsigned int seconds);
    ~HangBound();
    HangBound(const HangBound&) = delete;
    HangBound& operator=(const HangBound&) = delete;
};

// How many times needle occurs in text, overlapping ones included.
int CountOf(const std::string& text, const std::string& needle);

// Splits text into lines, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// Compact JSON of depth containers around innermost, the outermost first:
// container i is an array when kinds[i % kinds.size()] is '[', else an
// object whose one member is named "" ("{[" alternates, starting with an
// object).
std::string NestedJson(const std::string& kinds, size_t depth, const std::string& innermost);

}  // namespace orvik_test
