// Status replies made up for tests.
#include "formats/tests/status_reply_builder.h"

#include <algorithm>

// The length byte comes from data.size(), which CutField narrows to one byte, so it matches the
// data for up to 255 bytes.
StatusReplyBuilder& StatusReplyBuilder::Field(int code, const std::vector<unsigned char>& data) {
    return CutField(code, static_cast<int>(data.size()), data);
}

StatusReplyBuilder& StatusReplyBuilder::Field(int code, std::initializer_list<unsigned char> data) {
    return Field(code, std::vector<unsigned char>(data));
}

StatusReplyBuilder& StatusReplyBuilder::TextField(int code, const std::string& text) {
    return Field(code, std::vector<unsigned char>(text.begin(), text.end()));
}

StatusReplyBuilder& StatusReplyBuilder::CutField(int code, int declaredLength,
                                                 const std::vector<unsigned char>& data) {
    fields.push_back(static_cast<unsigned char>(code));
    // Only the low eight bits are kept, and nothing compares them with data.size(): CutField(31,
    // 9, {'A', 'B'}) stores 31, 9, 'A', 'B'.
    fields.push_back(static_cast<unsigned char>(declaredLength));
    fields.insert(fields.end(), data.begin(), data.end());
    return *this;
}

StatusReplyBuilder& StatusReplyBuilder::Raw(const std::vector<unsigned char>& bytes) {
    fields.insert(fields.end(), bytes.begin(), bytes.end());
    return *this;
}

StatusReplyBuilder& StatusReplyBuilder::AnnounceLength(int count) {
    announced = count;
    return *this;
}

std::vector<unsigned char> StatusReplyBuilder::Bytes() const {
    // A negative announced means no override, so AnnounceLength(0) still counts as one. The vector
    // below is sized from fields, whatever count says.
    const int count = announced >= 0 ? announced : static_cast<int>(fields.size());
    // Sized once: GCC 12 at -O3 misreads an insert behind a two-byte vector
    // as an overflow.
    std::vector<unsigned char> bytes(2 + fields.size());
    // Low byte first: a count of 300 (0x012C) becomes 0x2C, 0x01.
    bytes[0] = static_cast<unsigned char>(count & 0xFF);
    bytes[1] = static_cast<unsigned char>((count >> 8) & 0xFF);
    std::copy(fields.begin(), fields.end(), bytes.begin() + 2);
    return bytes;
}

std::vector<unsigned char> StatusReplyBuilder::Wire() const {
    const std::string header = "@BDC ST2\r\n";
    std::vector<unsigned char> wire(header.begin(), header.end());
    // Bytes() returns a new vector on each call, so one named copy supplies both iterators for the
    // insert.
    const std::vector<unsigned char> bytes = Bytes();
    wire.insert(wire.end(), bytes.begin(), bytes.end());
    return wire;
}

int StatusReplyBuilder::Fill(IStatusReply& reply) const {
    // Filling leaves the builder unchanged, so one builder can fill several holders with the same
    // bytes.
    return SetReplyBytes(reply, Bytes());
}

int SetReplyBytes(IStatusReply& reply, const std::vector<unsigned char>& bytes) {
    // A vector's storage is suitably aligned for the length word.
    return reply.SetReply(reinterpret_cast<const unsigned short*>(bytes.data()), bytes.size());
}
