// Media information and job-command replies.
#include "tools/vprinter/printing_replies.h"

#include "tools/vprinter/page_data.h"

namespace vprinter {
namespace {

// Builds the "pm" replies for media information and the bare OK reply for job commands.
// AnswerMediaInfo picks by parameter count: one byte looks up a stored reply, five bytes ask for a
// page of the extended entry, and whatever finds no data ends in "pm:NA".
constexpr uint8_t kExtendedInfo = 3;
constexpr size_t kPagedRequestSize = 5;

Message Reply(const Bytes& bytes) {
    Message message;
    message.bytes = bytes;
    return message;
}

// The caller must have checked for five parameter bytes, as they are read here unchecked. 03 01 00
// 00 02 asks for page 1 in chunks of 512. The reply repeats these bytes ahead of the page.
std::optional<Bytes> PagedMediaInfo(const Command& command, const PrinterDescription& description) {
    const auto data = description.mediaReplies.find(kExtendedInfo);
    if (data == description.mediaReplies.end()) return std::nullopt;
    std::optional<Bytes> answer = PageAnswer(data->second, GetLe16(command.params.data() + 1),
                                             GetLe16(command.params.data() + 3));
    if (!answer) return std::nullopt;
    Bytes reply = ToBytes("pm:");
    Append(reply, command.params);
    Append(reply, *answer);
    Append(reply, ";\f");
    return reply;
}

}  // namespace

std::optional<Message> AnswerMediaInfo(const Command& command,
                                       const PrinterDescription& description) {
    const Bytes& params = command.params;
    if (params.size() == 1) {
        const auto reply = description.mediaReplies.find(params[0]);
        if (reply != description.mediaReplies.end()) return Reply(reply->second);
    } else if (params.size() == kPagedRequestSize && params[0] == kExtendedInfo) {
        if (std::optional<Bytes> reply = PagedMediaInfo(command, description)) return Reply(*reply);
    }
    return Reply(ToBytes("pm:NA;\f"));
}

// Repeats the command's own letters, so one function can serve several commands.
std::optional<Message> AnswerBareOk(const Command& command, const PrinterDescription&) {
    return Reply(ToBytes(command.letters + ":OK;\f"));
}

}  // namespace vprinter
