// The full status reply holder: field index, values added by printer control,
// derived client state, copying and change detection.
#include "formats/status_reply.h"

#include <cstdint>
#include <cstring>

namespace {

// Whole minutes rounded up, toward zero for negative times; 64-bit so that a
// printer-supplied time near INT_MAX cannot overflow.
int64_t MinutesRoundedUp(int seconds) {
    // 60 seconds give 119 / 60 = 1 and 61 give 120 / 60 = 2, while -30 gives 29 / 60 = 0.
    return (static_cast<int64_t>(seconds) + 59) / 60;
}

// Times count as the same when they round up to the same minute: 61 and 119 both give 2, but 121
// gives 3. This keeps a running countdown from looking like a change at every second.
bool SameNoticeTime(int mine, int theirs) {
    if (mine == theirs) {
        return true;
    }
    // A notice the other holder has not read, or a zero one, is a change.
    if (theirs == INT_MAX || theirs == 0) {
        return false;
    }
    return MinutesRoundedUp(mine) == MinutesRoundedUp(theirs);
}

}  // namespace

bool operator==(const CleaningInfo_t& left, const CleaningInfo_t& right) {
    return left.operationTime == right.operationTime &&
           left.remainingTimeToCleaning == right.remainingTimeToCleaning &&
           left.current == right.current;
}

bool operator!=(const CleaningInfo_t& left, const CleaningInfo_t& right) {
    return !(left == right);
}

// Compares member by member, so a member added to Slot must be added here too or IsEqual will not
// notice when it changes.
bool operator==(const InkSlotInfo::Slot& left, const InkSlotInfo::Slot& right) {
    return left.color == right.color && left.slotState == right.slotState &&
           left.chargeState == right.chargeState && left.reserveInfo == right.reserveInfo &&
           left.remain == right.remain && left.leverOpen == right.leverOpen &&
           left.chargeLevel == right.chargeLevel && left.inkEnd == right.inkEnd;
}

bool operator==(const InkSlotInfo& left, const InkSlotInfo& right) {
    return std::memcmp(left.commonInfo, right.commonInfo, sizeof left.commonInfo) == 0 &&
           left.slotInfo == right.slotInfo;
}

bool operator!=(const InkSlotInfo& left, const InkSlotInfo& right) {
    return !(left == right);
}

StatusReply::~StatusReply() = default;

// A null reply changes nothing. Otherwise the derived data is reset whatever LoadReply returns, so
// the index matches what the buffer now holds.
int StatusReply::SetReply(const unsigned short* reply, size_t received) {
    if (reply == nullptr) {
        return 0;
    }
    const bool stored = LoadReply(reply, received);
    ResetDerived();
    return stored ? 1 : 0;
}

int StatusReply::SetReply(const IStatusReply& other) {
    if (other.GetData() == nullptr || other.GetLength() <= 0) {
        return 0;
    }
    const bool stored = StoreFields(other.GetData(), other.GetLength());
    ResetDerived();
    return stored ? 1 : 0;
}

// Has to follow every change of the buffer, because the index holds raw pointers into it. State -1
// means not yet derived, so a value given to SetState is dropped here; errors, bank and region
// stay.
void StatusReply::ResetDerived() {
    IndexFields();
    state = -1;
    warnings.clear();
}

void StatusReply::IndexFields() {
    index.clear();
    WalkStatusFields(buffer.get(), length, [this](const unsigned char* field) {
        // Byte 0 of a field is its code. If a code occurs more than once, the field visited last
        // is the one found.
        index[field[0]] = field;
        return true;
    });
}

// A field is a code byte, a length byte and then the data: bytes 1, 1, 4 give size 1 and a pointer
// to the 4. Size may be 0 even when true is returned, so callers that read data must check it. The
// pointer goes into the buffer and must not be kept across a SetReply.
bool StatusReply::FindData(int code, const unsigned char*& data, int& size) const {
    data = nullptr;
    size = 0;
    if (buffer.get() == nullptr) {
        return false;
    }
    const auto found = index.find(code);
    if (found == index.end()) {
        return false;
    }
    size = found->second[1];
    data = found->second + 2;
    return true;
}

int StatusReply::GetFieldByte(int code, unsigned char& out) const {
    out = 0;
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(code, data, size) || size < 1) {
        return -1;
    }
    out = data[0];
    return 0;
}

// Each data byte becomes one element. An empty field gives 0 and an empty vector, whereas a
// missing one gives -1.
template <class Value>
int StatusReply::CopyFieldData(int code, std::vector<Value>& out) const {
    out.clear();
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(code, data, size)) {
        return -1;
    }
    out.assign(data, data + size);
    return 0;
}

int StatusReply::GetFieldBytes(int code, std::vector<unsigned char>& out) const {
    return CopyFieldData(code, out);
}

int StatusReply::GetFieldWord(int code, unsigned short& out) const {
    out = 0;
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(code, data, size) || size < 2) {
        return -1;
    }
    // The low byte comes first: 0x34, 0x12 gives 0x1234.
    out = static_cast<unsigned short>(data[0] | (data[1] << 8));
    return 0;
}

int StatusReply::GetFieldValues(int code, std::vector<int>& out) const {
    return CopyFieldData(code, out);
}

int StatusReply::GetStatus() const {
    unsigned char value = 0;
    return GetFieldByte(1, value) == 0 ? value : STATUS_ABSENT;
}

// A missing or empty field gives -1, which no stored byte can equal, so it stays distinct from
// error 0.
int StatusReply::GetError() const {
    unsigned char value = 0;
    return GetFieldByte(2, value) == 0 ? value : -1;
}

int StatusReply::GetSerialNumber(std::string& out) const {
    out.clear();
    const unsigned char* data = nullptr;
    int size = 0;
    // Field 31 is preferred; 64 is read only when 31 is missing or has no data.
    if ((!FindData(31, data, size) || size == 0) && (!FindData(64, data, size) || size == 0)) {
        return -1;
    }
    // The text ends at the first zero byte, or fills the field if there is none. A field that
    // starts with zero therefore succeeds with an empty text.
    const void* zero = std::memchr(data, 0, size);
    const int textLength =
        zero != nullptr ? static_cast<int>(static_cast<const unsigned char*>(zero) - data) : size;
    out.assign(reinterpret_cast<const char*>(data), textLength);
    return 0;
}

int StatusReply::CopyFrom(const StatusReply& other) {
    if (SetReply(static_cast<const IStatusReply&>(other)) == 1) {
        currentBank = other.currentBank;
        allErrors = other.allErrors;
        // Must come after SetReply, which resets state to -1. GetState is used instead of the
        // member so that a state other has not derived yet is worked out now.
        state = other.GetState();
        attributes = other.attributes;
        region = other.region;
        remainingTimeToCleaning = other.remainingTimeToCleaning;
        inkSlotInfo = other.inkSlotInfo;
    }
    return 1;
}

const std::vector<int>& StatusReply::GetAllErrors() const {
    return allErrors;
}

void StatusReply::SetAllErrors(const std::vector<int>& errors) {
    allErrors = errors;
}

int StatusReply::GetCurrentBank() const {
    return currentBank;
}

void StatusReply::SetCurrentBank(int bank) {
    currentBank = bank;
}

// The derived value is cached until the next SetReply, so errors that should influence it must be
// set before the first call. Without a status field it stays -1 and is tried again on each call.
int StatusReply::GetState() const {
    if (state == -1) {
        state = DeriveState();
    }
    return state;
}

// The result is a base state from 0 to 3, plus 100 when there are warnings. Status 4 with a job
// name and a warning gives 101; without the job name it gives 103.
int StatusReply::DeriveState() const {
    const int status = GetStatus();
    if (status == STATUS_ABSENT) {
        return -1;
    }
    std::vector<int> codes;
    const bool warned = GetWarnings(codes) == 0 && !codes.empty();
    switch (status) {
        case 0:
            // Status 0 normally gives 0, but a sole error 7 or 1 turns it into 2.
            if (IsOnlyError(7) || IsOnlyError(1)) {
                return warned ? 102 : 2;
            }
            return warned ? 100 : 0;
        case 2:
        case 3:
            if (HasJobName()) {
                return warned ? 101 : 1;
            }
            return warned ? 102 : 2;
        case 4:
            if (HasJobName()) {
                return warned ? 101 : 1;
            }
            return warned ? 103 : 3;
        case 5:
            return warned ? 100 : 0;
        default:
            return warned ? 102 : 2;
    }
}

void StatusReply::SetState(int value) {
    state = value;
}

// The list from SetAllErrors takes precedence, and the reply's own error field counts only while
// that list is empty. With errors 7 and 9 listed, neither is the only one.
bool StatusReply::IsOnlyError(int code) const {
    if (allErrors.empty()) {
        return GetError() == code;
    }
    return allErrors.size() == 1 && allErrors[0] == code;
}

int StatusReply::GetAttributes() const {
    return attributes;
}

void StatusReply::SetAttributes(int value) {
    attributes = value;
}

void StatusReply::SetRegion(const std::string& value) {
    region = value;
}

std::string StatusReply::GetRegion() const {
    return region;
}

// Without a reply, info is left untouched and -1 returned, so callers must check the result before
// reading it.
int StatusReply::GetCleaningInfo(CleaningInfo_t& info) const {
    if (buffer.get() == nullptr) {
        return -1;
    }
    info.operationTime = GetOperationTime();
    info.remainingTimeToCleaning = remainingTimeToCleaning;
    info.current = currentCleaningTime;
    return 0;
}

void StatusReply::SetRemainingTimeToCleaning(int minutes) {
    remainingTimeToCleaning = minutes;
}

void StatusReply::SetCurrentCleaningTime(int seconds) {
    currentCleaningTime = seconds;
}

bool StatusReply::IsEqual(const StatusReply& other) const {
    if (attributes != other.attributes) {
        return false;
    }
    // The same pointer, which includes both being null, settles the comparison as equal; the
    // values below are then not compared.
    if (buffer.get() == other.buffer.get()) {
        return true;
    }
    if (buffer.get() == nullptr || other.buffer.get() == nullptr) {
        return false;
    }
    if (GetState() != other.GetState()) {
        return false;
    }
    // The lengths are compared first, so that memcmp never runs past the shorter buffer.
    if (length != other.length || std::memcmp(buffer.get(), other.buffer.get(), length) != 0) {
        return false;
    }
    if (currentBank != other.currentBank || allErrors != other.allErrors ||
        region != other.region) {
        return false;
    }
    CleaningInfo_t mine;
    CleaningInfo_t theirs;
    // The && chain keeps the two uninitialised structs from being compared unless both calls have
    // filled them.
    if (GetCleaningInfo(mine) == 0 && other.GetCleaningInfo(theirs) == 0 && mine != theirs) {
        return false;
    }
    if (inkSlotInfo != other.inkSlotInfo) {
        return false;
    }
    // Argument order matters: INT_MAX and 0 get their special treatment only as the other holder's
    // time.
    if (!SameNoticeTime(cleaningNoticeInfo.noticeTime, other.cleaningNoticeInfo.noticeTime)) {
        return false;
    }
    return cleaningNoticeInfo.noticeLength == other.cleaningNoticeInfo.noticeLength;
}

bool StatusReply::IsDifferent(const StatusReply& other) const {
    return !IsEqual(other);
}

void StatusReply::SetInkSlotInfo(const InkSlotInfo& value) {
    inkSlotInfo = value;
}

const InkSlotInfo& StatusReply::GetInkSlotInfo() const {
    return inkSlotInfo;
}

// bytes must point to at least sizeof(int) readable bytes in the machine's own byte order; memcpy
// lets them be unaligned.
void StatusReply::SetCleaningNoticeTimeRaw(const void* bytes) {
    std::memcpy(&cleaningNoticeInfo.noticeTime, bytes, sizeof(int));
}

void StatusReply::SetCleaningNoticeLengthRaw(const void* bytes) {
    std::memcpy(&cleaningNoticeInfo.noticeLength, bytes, sizeof(int));
}

void StatusReply::SetCleaningNoticeTime(int value) {
    cleaningNoticeInfo.noticeTime = value;
}

void StatusReply::SetCleaningNoticeLength(int value) {
    cleaningNoticeInfo.noticeLength = value;
}

// The reference is to the member itself, so it shows later changes and must not outlive this
// object.
const int& StatusReply::GetCleaningNoticeTime() const {
    return cleaningNoticeInfo.noticeTime;
}

const int& StatusReply::GetCleaningNoticeLength() const {
    return cleaningNoticeInfo.noticeLength;
}
