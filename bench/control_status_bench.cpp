// Printer control's status path: the default converter alone over a set of
// status replies, in replies per second.
//
//     build/normal/bench/control_status_bench [conversions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/printer_control.h"
#include "formats/status_reply.h"
#include "formats/tests/status_reply_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Replies of every shape the converter writes.
std::vector<std::vector<unsigned char>> MakeReplies() {
    std::vector<std::vector<unsigned char>> replies;
    replies.push_back(StatusReplyBuilder().Field(1, {4}).Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {4})
                          .Field(15, {5, 1, 0, 44, 100, 0, 1, 1, 45, 100, 0, 1, 2, 95, 100, 0})
                          .Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {4})
                          .Field(2, {0x10})
                          .Field(4, {0x20})
                          .Field(13, {55})
                          .Field(67, {'i'})
                          .Bytes());
    replies.push_back(
        StatusReplyBuilder().Field(1, {4}).Field(46, {1, 40, 38, 1, 50, 0, 0, 1, 0, 0}).Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {4})
                          .Field(33, {1, 0x10, 0x27})
                          .Field(73, {2, 0x64, 0x00})
                          .Field(44, {0x40, 0x06})
                          .Field(45, {3, 7})
                          .Bytes());
    replies.push_back(StatusReplyBuilder()
                          .Field(1, {3})
                          .Field(25, {0, 0, 0, 0, 0, 'P', 'o', 's', 't', 'e', 'r', 0})
                          .TextField(31, "SN7")
                          .Field(12, {0x2C, 0x01})
                          .Field(40, {0x88, 0x04})
                          .Bytes());
    return replies;
}

void RunConversions(int conversions) {
    const std::vector<std::vector<unsigned char>> replies = MakeReplies();
    std::vector<StatusReply> holders(replies.size());
    for (size_t i = 0; i < replies.size(); ++i) {
        SetReplyBytes(holders[i], replies[i]);
        holders[i].SetAttributes(0x122);
        holders[i].SetCurrentBank(1);
        holders[i].SetAllErrors({0x10});
    }
    size_t keys = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < conversions; ++i) {
        picojson::object out;
        OVLumo::PrinterControl::Status2JSON(holders[i % holders.size()], out);
        keys += out.size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "Status2JSON over %zu reply shapes: %d replies in %.3f s, %.0f replies/s, %zu keys "
        "written\n",
        replies.size(), conversions, seconds, conversions / seconds, keys);
}

}  // namespace

int main(int argc, char** argv) {
    const int conversions = argc > 1 ? std::atoi(argv[1]) : 200000;
    RunConversions(conversions);
    return 0;
}
