// Byte storage shared by the status reply holders.
#include "formats/istatus_reply.h"

#include <cstring>
#include <new>

#include "foundation/logger.h"

// Keeps the field bytes of one reply in a buffer the holder owns. LoadReply has FindFields check
// the length word against the bytes received; StoreFields then copies the fields, or DropReply
// empties the holder when the check fails. length is the count last stored and never exceeds the
// room allocated.
IStatusReply::~IStatusReply() = default;

bool IStatusReply::IsIdle() const {
    return GetStatus() == 4;
}

bool IStatusReply::IsError() const {
    return GetStatus() == 0;
}

const unsigned char* IStatusReply::GetData() const {
    return buffer.get();
}

int IStatusReply::GetLength() const {
    return length;
}

bool IStatusReply::HasData() const {
    return buffer.get() != nullptr;
}

bool IStatusReply::LoadReply(const unsigned short* reply, size_t received) {
    int count = 0;
    const unsigned char* fields = FindFields(reply, received, count);
    if (fields == nullptr) {
        DropReply();
        return false;
    }
    return StoreFields(fields, count);
}

const unsigned char* IStatusReply::FindFields(const unsigned short* reply, size_t received,
                                              int& count) {
    count = 0;
    if (reply == nullptr || received < 2) {
        return nullptr;
    }
    // The word may sit at any byte offset of the caller's buffer.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(reply);
    const int announced = bytes[0] | (bytes[1] << 8);
    // received is at least 2 here, so the subtraction cannot wrap. With 5 bytes received, an
    // announced 3 passes and 4 is refused.
    if (static_cast<size_t>(announced) > received - 2) {
        return nullptr;
    }
    count = announced;
    return bytes + 2;
}

bool IStatusReply::StoreFields(const unsigned char* fields, int count) {
    // Compares with the last count, not the room allocated: after replies of 10 and 4 bytes, one
    // of 6 gets a new buffer. Fields lying in the buffer itself must not exceed length, or the
    // reset would free them before the copy.
    if (count > length) {
        buffer.reset(new (std::nothrow) unsigned char[count]);
        if (buffer.get() == nullptr) {
            // Reported under the entry point callers know.
            orvik::Logger::Write("SetReply", __LINE__, "memory allocate error");
            length = 0;
            return false;
        }
    }
    if (buffer.get() == nullptr) {
        return false;
    }
    if (count > 0) {
        std::memmove(buffer.get(), fields, count);
    }
    length = count;
    return true;
}

void IStatusReply::DropReply() {
    buffer.reset();
    length = 0;
}
