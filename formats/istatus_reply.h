// IStatusReply, the holder of one printer status reply: the field bytes that
// follow the reply's 16-bit length word, and what every holder answers.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/ov_ptr.h"

// Status byte value of a holder whose reply has no status field.
constexpr int STATUS_ABSENT = -65280;

// The wire form behind the "@BDC ST2\r\n" header line: n (16-bit little-endian),
// then n bytes of fields, each a code byte, a length byte L and L data bytes.
// A holder belongs to one thread at a time.
class IStatusReply {
public:
    IStatusReply() = default;
    IStatusReply(const IStatusReply&) = delete;
    IStatusReply& operator=(const IStatusReply&) = delete;
    virtual ~IStatusReply();

    // reply points at the length word; received is how many bytes are
    // readable from there, the word included. Never reads beyond them.
    // 1: the reply is set. 0: reply is null (nothing changes), or the
    // announced length exceeds the bytes received (the holder is emptied and
    // answers as for an absent reply), or there is no buffer to hold it (an
    // empty reply in a fresh holder, or an allocation failure, which is logged).
    virtual int SetReply(const unsigned short* reply, size_t received) = 0;
    // Copies the other holder's bytes. 0 when it has none (nothing changes)
    // or on allocation failure; else 1.
    virtual int SetReply(const IStatusReply& other) = 0;

    // Field 1's byte, or STATUS_ABSENT.
    virtual int GetStatus() const = 0;
    // Field 2's byte, or -1.
    virtual int GetError() const = 0;
    // The serial number text up to its first zero byte; 0, or -1 (out empty).
    virtual int GetSerialNumber(std::string& out) const = 0;

    // Status 4; an absent status is neither idle nor in error.
    virtual bool IsIdle() const;
    // Status 0.
    virtual bool IsError() const;
    // The field bytes, null before a reply is set.
    virtual const unsigned char* GetData() const;
    virtual int GetLength() const;
    virtual bool HasData() const;

protected:
    // The common part of SetReply(reply, received) for a non-null reply: keeps
    // the fields when the announced length lies within what was received,
    // else empties the holder. true when the reply is held.
    bool LoadReply(const unsigned short* reply, size_t received);
    // Locates the n field bytes behind the length word within received bytes;
    // null when reply is null or n runs past what was received.
    static const unsigned char* FindFields(const unsigned short* reply, size_t received,
                                           int& count);
    // Makes the buffer hold count bytes from fields (which may be the buffer
    // itself). false when there is no buffer afterwards: count 0 in a fresh
    // holder, or an allocation failure (logged; buffer null, length 0).
    bool StoreFields(const unsigned char* fields, int count);
    // Releases the bytes: buffer null, length 0.
    void DropReply();

    ovstd::ov_ptr<unsigned char[]> buffer;
    int length = 0;
};

// Calls visit(field) with a pointer to the code byte of each complete field
// of fields[0..length), in order, while visit returns true. A field whose data
// would run past length ends the walk unvisited. The field at which visit
// answered false, or null when the walk ran out.
template <class Visit>
const unsigned char* WalkStatusFields(const unsigned char* fields, int length, Visit visit) {
    int offset = 0;
    while (fields != nullptr && length - offset >= 2) {
        const int fieldLength = fields[offset + 1];
        if (fieldLength > length - offset - 2) {
            return nullptr;
        }
        if (!visit(fields + offset)) {
            return fields + offset;
        }
        offset += fieldLength + 2;
    }
    return nullptr;
}
