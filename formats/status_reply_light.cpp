// The lean status reply holder.
#include "formats/status_reply_light.h"

#include <cstring>

// Holds one reply and answers from its raw bytes, where a field is a code byte, a length byte and
// then the data. A setter that takes a new reply drops the remembered status and error, and their
// getters find them again on first use by walking the fields. The serial number is looked up at
// each call.
StatusReplyLight::~StatusReplyLight() = default;

int StatusReplyLight::SetReply(const unsigned short* reply, size_t received) {
    if (reply == nullptr) {
        return 0;
    }
    const bool stored = LoadReply(reply, received);
    // Runs even when loading failed, so that a status or error remembered from the previous reply
    // is not given out for the new one.
    ForgetValues();
    return stored ? 1 : 0;
}

int StatusReplyLight::SetReply(const IStatusReply& other) {
    if (other.GetData() == nullptr || other.GetLength() <= 0) {
        return 0;
    }
    if (!StoreFields(other.GetData(), other.GetLength())) {
        status = -1;
        error = -1;
        return 0;
    }
    ForgetValues();
    return 1;
}

void StatusReplyLight::ForgetValues() {
    status = STATUS_ABSENT;
    error = -1;
}

const unsigned char* StatusReplyLight::FindField(int code) const {
    return WalkStatusFields(buffer.get(), length,
                            [code](const unsigned char* field) { return field[0] != code; });
}

int StatusReplyLight::GetFieldByte(int code, unsigned char& out) const {
    out = 0;
    const unsigned char* field = FindField(code);
    if (field == nullptr || field[1] < 1) {
        return -1;
    }
    out = field[2];
    return 0;
}

int StatusReplyLight::GetStatus() const {
    unsigned char value = 0;
    if (status < 0 && GetFieldByte(1, value) == 0) {
        status = value;
    }
    return status;
}

int StatusReplyLight::GetError() const {
    unsigned char value = 0;
    if (error < 0 && GetFieldByte(2, value) == 0) {
        error = value;
    }
    return error;
}

int StatusReplyLight::GetSerialNumber(std::string& out) const {
    out.clear();
    const unsigned char* field = FindField(31);
    if (field == nullptr || field[1] == 0) {
        return -1;
    }
    const unsigned char* text = field + 2;
    // The search stops at the field's length, so a text that fills its field without a zero byte
    // is taken whole.
    const void* zero = std::memchr(text, 0, field[1]);
    const size_t textLength =
        zero != nullptr ? static_cast<const unsigned char*>(zero) - text : field[1];
    out.assign(reinterpret_cast<const char*>(text), textLength);
    return 0;
}
