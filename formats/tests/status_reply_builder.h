// Builds printer status replies for tests: fields by code, duplicates,
// fields cut short and a length word that disagrees with the bytes.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "formats/istatus_reply.h"

class StatusReplyBuilder {
public:
    // A whole field: code, length byte, data. The same code may come again.
    StatusReplyBuilder& Field(int code, const std::vector<unsigned char>& data);
    StatusReplyBuilder& Field(int code, std::initializer_list<unsigned char> data);
    // A field of text bytes (no terminating zero).
    StatusReplyBuilder& TextField(int code, const std::string& text);
    // A field whose length byte claims declaredLength but carries only data.
    StatusReplyBuilder& CutField(int code, int declaredLength,
                                 const std::vector<unsigned char>& data);
    // Bytes appended as they are.
    StatusReplyBuilder& Raw(const std::vector<unsigned char>& bytes);
    // Makes the length word announce count instead of the real field length.
    StatusReplyBuilder& AnnounceLength(int count);

    // The length word (little-endian) followed by the field bytes: what a
    // holder's SetReply takes.
    std::vector<unsigned char> Bytes() const;
    // The reply as the printer sends it: "@BDC ST2\r\n" then Bytes().
    std::vector<unsigned char> Wire() const;
    // Sets Bytes() into the holder; the holder's result.
    int Fill(IStatusReply& reply) const;

private:
    std::vector<unsigned char> fields;
    int announced = -1;
};

// Sets bytes (the length word first) into the holder; the holder's result.
int SetReplyBytes(IStatusReply& reply, const std::vector<unsigned char>& bytes);
