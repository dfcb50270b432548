// RFC 1179 receive-job parsing.
#include "tools/vprinter/lpd_receiver.h"

#include <algorithm>
#include <cctype>

namespace vprinter {
namespace {

// Turns a byte stream that may be cut anywhere into hook calls. Feed appends each chunk to
// pending_ and runs the handler of the current state until one lacks input. The job command leads
// to the subcommand state, a file subcommand sets fileName_ and remaining_ for the file state
// behind it, and a finished file leads back to the subcommands. Data file bytes go out as they
// come, while lines and control files wait in pending_ until whole. Nothing leaves kBroken, so a
// refused stream stays refused.
constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxName = 128;
constexpr uint64_t kMaxControlFile = 64 * 1024;
constexpr uint8_t kReceiveJob = 0x02;
constexpr uint8_t kAbortJob = 0x01;
constexpr uint8_t kControlSubcommand = 0x02;
constexpr uint8_t kDataSubcommand = 0x03;

// Names become file names in the spool: no path separators, no dot files.
bool IsSafeName(const std::string& name) {
    if (name.empty() || name.size() > kMaxName || name[0] == '.') return false;
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 0x7F can be.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// "count SP name": the count as the printer's 32-bit field holds it, so a
// length of 2^32 or a multiple of it reads as 0, "until the connection
// closes".
bool ParseFileLine(const std::string& text, uint64_t& count, std::string& name) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos || blank == 0 || blank > 20) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < blank; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // Twenty digits can exceed 2^64, but that wrap leaves the low 32 bits right, so 4294967301
    // (2^32 + 5) still becomes 5.
    count = value & 0xFFFFFFFFu;
    name = text.substr(blank + 1);
    return IsSafeName(name);
}

}  // namespace

const char* LpdStepName(LpdStep step) {
    switch (step) {
        case LpdStep::kJob:
            return "lpd:job";
        case LpdStep::kControl:
            return "lpd:control";
        case LpdStep::kControlFile:
            return "lpd:control_file";
        case LpdStep::kData:
            return "lpd:data";
        case LpdStep::kDataFile:
            return "lpd:data_file";
    }
    return "lpd:?";
}

bool LpdReceiver::TakeLine(std::string& line) {
    const auto end = std::find(pending_.begin(), pending_.end(), '\n');
    if (end == pending_.end()) {
        // An unfinished line of up to 1024 bytes waits for more input; a longer one breaks the
        // stream.
        if (pending_.size() > kMaxLine) state_ = State::kBroken;
        return false;
    }
    line.assign(pending_.begin(), end);
    pending_.erase(pending_.begin(), end + 1);
    return true;
}

bool LpdReceiver::Feed(const uint8_t* data, size_t size) {
    pending_.insert(pending_.end(), data, data + size);
    bool progress = true;
    // One chunk may hold several lines and files, so handlers run until one returns false for want
    // of bytes.
    while (progress && state_ != State::kBroken) {
        std::string line;
        switch (state_) {
            case State::kCommand:
                progress = TakeLine(line);
                if (progress) OnCommand(line);
                break;
            case State::kSubcommand:
                progress = TakeLine(line);
                if (progress) OnSubcommand(line);
                break;
            case State::kControlFile:
                progress = TakeControlFile();
                break;
            case State::kDataFile:
                progress = TakeDataFile();
                break;
            case State::kBroken:
                break;
        }
    }
    return state_ != State::kBroken;
}

void LpdReceiver::OnCommand(const std::string& line) {
    const bool valid = line.size() > 1 && line[0] == kReceiveJob;
    hooks_.OnStep(LpdStep::kJob, line, valid);
    state_ = valid ? State::kSubcommand : State::kBroken;
}

void LpdReceiver::OnSubcommand(const std::string& line) {
    if (line.empty()) {
        state_ = State::kBroken;
        return;
    }
    // An abort reports no step and keeps the state, so another subcommand may follow.
    if (line[0] == kAbortJob) return;
    uint64_t count = 0;
    const bool parsed = ParseFileLine(line.substr(1), count, fileName_);
    if (line[0] == kControlSubcommand) {
        const bool valid = parsed && count > 0 && count <= kMaxControlFile;
        hooks_.OnStep(LpdStep::kControl, line, valid);
        // The extra byte is the NUL behind the file. A control file of count 0 is refused, so
        // remaining_ is at least 2 here.
        remaining_ = count + 1;
        state_ = valid ? State::kControlFile : State::kBroken;
    } else if (line[0] == kDataSubcommand) {
        // The name is announced before the step, so the hooks know the file before they answer the
        // line.
        if (parsed) hooks_.OnDataFile(fileName_);
        hooks_.OnStep(LpdStep::kData, line, parsed);
        untilClose_ = count == 0;
        remaining_ = count + 1;
        state_ = parsed ? State::kDataFile : State::kBroken;
    } else {
        state_ = State::kBroken;
    }
}

bool LpdReceiver::TakeControlFile() {
    if (pending_.size() < remaining_) return false;
    const Bytes content(pending_.begin(), pending_.begin() + static_cast<long>(remaining_ - 1));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(remaining_));
    hooks_.OnControlFile(fileName_, content);
    hooks_.OnStep(LpdStep::kControlFile, "", true);
    state_ = State::kSubcommand;
    return true;
}

bool LpdReceiver::TakeDataFile() {
    if (pending_.empty()) return false;
    // Without a length there is no closing NUL to strip and no kDataFile step; all further input
    // is file content.
    if (untilClose_) {
        hooks_.OnData(pending_.data(), pending_.size());
        pending_.clear();
        return false;
    }
    // For count 5, remaining_ starts at 6. A chunk of 4 passes on 4 bytes and leaves 2; the next 2
    // bytes give 1 byte of payload, and the NUL is dropped.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(pending_.size(), remaining_));
    const size_t payload = static_cast<size_t>(std::min<uint64_t>(take, remaining_ - 1));
    if (payload > 0) hooks_.OnData(pending_.data(), payload);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
    remaining_ -= take;
    if (remaining_ > 0) return false;
    hooks_.OnStep(LpdStep::kDataFile, "", true);
    state_ = State::kSubcommand;
    return true;
}

}  // namespace vprinter
