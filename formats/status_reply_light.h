// StatusReplyLight, the lean status reply holder for when only the status,
// the error and the serial number matter: no index, each value found by a
// walk over the fields, the first field of a code winning.
#pragma once

#include "formats/istatus_reply.h"

class StatusReplyLight : public IStatusReply {
public:
    StatusReplyLight() = default;
    ~StatusReplyLight() override;

    int SetReply(const unsigned short* reply, size_t received) override;
    int SetReply(const IStatusReply& other) override;
    // Field 1's byte, kept once found; STATUS_ABSENT without it.
    int GetStatus() const override;
    // Field 2's byte, kept once found; -1 without it.
    int GetError() const override;
    // Field 31 only.
    int GetSerialNumber(std::string& out) const override;

    // The code byte of the first complete field with code, or null.
    const unsigned char* FindField(int code) const;
    // The first data byte of that field; -1 (out 0) without it or its byte.
    int GetFieldByte(int code, unsigned char& out) const;

private:
    void ForgetValues();

    mutable int status = STATUS_ABSENT;
    mutable int error = -1;
};
